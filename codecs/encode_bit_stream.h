// ORVAS::MGLEncodeBitStream: the buffered bit output of the stream family,
// the writing mirror of ORVAS::MGLDecodeBitStream (codecs/bit_stream.h, whose
// bit-stream contract it keeps).
//
// Bits are packed into a 32-bit accumulator from its most significant end;
// each full word goes to the buffer most significant byte first, and a full
// buffer goes to the sink stream. `Flush` stores a partial last word with
// zero bits below its bits and writes the buffer out, so every stream is a
// whole number of words. A sink that accepts less than it is given fails the
// stream: later bits are dropped and `Flush` reports the failure.
#pragma once
#include <cstdint>

#include "codecs/streams.h"
#include "foundation/object/object.h"

namespace ORVAS {

class MGLEncodeBitStream : public KRTObject {
    KRT_CLASS_RECORD(MGLEncodeBitStream, KRTObject, KRTObject, "ORVAS::MGLEncodeBitStream")

public:
    // Allocates the buffer at once (ordinary allocator), rounded up to a
    // multiple of 4. Without a buffer the stream has failed from the start.
    MGLEncodeBitStream(MBase::SOutputStream* sink, std::uint32_t bufferSize);
    ~MGLEncodeBitStream() override;
    MGLEncodeBitStream(const MGLEncodeBitStream&) = delete;
    MGLEncodeBitStream& operator=(const MGLEncodeBitStream&) = delete;

    // The low n bits of `bits` (n = 1..32), the first most significant.
    void PutBits(std::uint32_t bits, std::uint32_t n);
    // Pads the last word and writes everything to the sink.
    [[nodiscard]] KRTError Flush();
    bool HasFailed() const { return failed_; }

private:
    void PutWord(std::uint32_t word);
    void WriteBuffer();

    std::uint32_t accumulator_ = 0;
    std::uint32_t bitCount_ = 0;
    std::uint32_t bufferSize_;
    std::uint32_t used_ = 0;
    std::uint8_t* buffer_;
    MBase::SOutputStream* sink_;  // not owned
    bool failed_ = false;
};

}  // namespace ORVAS
