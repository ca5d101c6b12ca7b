// ORVAS::MGLDecodeBitStream: the buffered bit input of the stream family.
//
// Bit-stream contract, shared by every reader and writer of the codecs:
//   - the input is a sequence of 32-bit words, each stored most significant
//     byte first;
//   - bits are consumed from the most significant end of each word;
//   - a source that delivers a count that is not a multiple of 4 is padded
//     with zero bytes up to the next word, so every stream ends on a whole
//     word (its last word padded at its low end).
// The decode context that holds the pointer consumes bits straight from the
// current word: one bit is bit 31 of `currentWord`, after which the word is
// shifted left by one and `bitsLeft` drops by one.
#pragma once
#include <cstdint>

#include "codecs/streams.h"
#include "foundation/object/object.h"

namespace ORVAS {

class MGLDecodeBitStream : public KRTObject {
    KRT_CLASS_RECORD(MGLDecodeBitStream, KRTObject, KRTObject, "ORVAS::MGLDecodeBitStream")

public:
    // Allocates the buffer at once (ordinary allocator). A buffer that cannot
    // be had leaves a stream that reports the end of its input at once.
    MGLDecodeBitStream(MBase::SInputStream* source, std::uint32_t bufferSize);
    ~MGLDecodeBitStream() override;
    MGLDecodeBitStream(const MGLDecodeBitStream&) = delete;
    MGLDecodeBitStream& operator=(const MGLDecodeBitStream&) = delete;

    // Makes a new current word available: 0 on success, non-zero when the
    // input has ended (the stream is left unchanged then).
    int FetchWord();
    // Whether the buffer could be allocated.
    bool HasBuffer() const { return buffer_ != nullptr; }

    // One bit, fetching a word when the current one is used up. False at
    // the end of the input, with `bit` 0.
    bool TakeBit(std::uint32_t& bit) {
        if (bitsLeft == 0 && FetchWord() != 0) {
            bit = 0;
            return false;
        }
        bit = currentWord >> 31;
        currentWord <<= 1;
        --bitsLeft;
        return true;
    }

    std::uint32_t bitsLeft = 0;
    std::uint32_t currentWord = 0;

private:
    std::uint32_t bufferSize_;
    std::uint32_t bytesLeft_ = 0;
    std::uint8_t* buffer_;
    const std::uint8_t* readPointer_;
    MBase::SInputStream* source_;  // not owned
};

}  // namespace ORVAS
