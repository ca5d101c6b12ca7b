// ORVAS::MGLDecodeBitStream: buffered 32-bit word input over an input stream.
#include "codecs/bit_stream.h"

#include <new>

#include "codecs/word_input.h"

namespace ORVAS {

// Hands out a byte source as 32-bit words, refilling buffer_ whenever bytesLeft_ reaches zero.
// Without a buffer the size becomes 0, so FetchWord never reads the source.
MGLDecodeBitStream::MGLDecodeBitStream(MBase::SInputStream* source, std::uint32_t bufferSize)
    : bufferSize_(RoundBufferSize(bufferSize)), source_(source) {
    buffer_ = bufferSize_ ? new (std::nothrow) std::uint8_t[bufferSize_] : nullptr;
    if (!buffer_) bufferSize_ = 0;
    readPointer_ = buffer_;
}

MGLDecodeBitStream::~MGLDecodeBitStream() { delete[] buffer_; }

int MGLDecodeBitStream::FetchWord() {
    if (bytesLeft_ == 0) {
        readPointer_ = buffer_;
        std::uint32_t delivered = 0;
        if (source_ && bufferSize_) delivered = source_->Read(buffer_, bufferSize_);
        bytesLeft_ = PadToWord(buffer_, bufferSize_, delivered);
        if (bytesLeft_ == 0) return 1;
    }
    // Taking 4 bytes relies on bytesLeft_ being a multiple of 4, which padding ensures: 6
    // delivered bytes count as 8, two words.
    currentWord = LoadWord(readPointer_);
    readPointer_ += 4;
    bytesLeft_ -= 4;
    bitsLeft = 32;
    return 0;
}

}  // namespace ORVAS
