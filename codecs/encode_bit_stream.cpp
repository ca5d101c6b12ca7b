// ORVAS::MGLEncodeBitStream: buffered 32-bit word output over an output stream.
#include "codecs/encode_bit_stream.h"

#include <new>

#include "codecs/word_input.h"

namespace ORVAS {

// Packs bit fields into 32-bit words and passes them through a buffer to the sink. PutBits fills
// the accumulator, PutWord moves each full word into the buffer, and WriteBuffer hands the bytes
// over. failed_ is never cleared, so one short write stops all later output. Flush must come last,
// since the destructor only frees the buffer.
MGLEncodeBitStream::MGLEncodeBitStream(MBase::SOutputStream* sink, std::uint32_t bufferSize)
    : bufferSize_(RoundBufferSize(bufferSize)), sink_(sink) {
    buffer_ = bufferSize_ ? new (std::nothrow) std::uint8_t[bufferSize_] : nullptr;
    if (!buffer_) {
        bufferSize_ = 0;
        failed_ = true;
    }
}

MGLEncodeBitStream::~MGLEncodeBitStream() { delete[] buffer_; }

void MGLEncodeBitStream::WriteBuffer() {
    if (used_ != 0 && !failed_ && (!sink_ || sink_->Write(buffer_, used_) != used_)) failed_ = true;
    used_ = 0;
}

void MGLEncodeBitStream::PutWord(std::uint32_t word) {
    if (failed_) return;
    buffer_[used_] = static_cast<std::uint8_t>(word >> 24);
    buffer_[used_ + 1] = static_cast<std::uint8_t>(word >> 16);
    buffer_[used_ + 2] = static_cast<std::uint8_t>(word >> 8);
    buffer_[used_ + 3] = static_cast<std::uint8_t>(word);
    used_ += 4;
    // bufferSize_ is a multiple of 4, so used_ lands exactly on it and the next word has room.
    if (used_ == bufferSize_) WriteBuffer();
}

void MGLEncodeBitStream::PutBits(std::uint32_t bits, std::uint32_t n) {
    if (n == 0 || n > 32) return;
    const std::uint32_t room = 32 - bitCount_;
    const std::uint32_t first = n < room ? n : room;
    const std::uint32_t rest = n - first;
    const std::uint32_t head = rest == 32 ? 0 : bits >> rest;
    // Shifting by 32 is undefined, so a whole word replaces the accumulator instead.
    accumulator_ = first == 32 ? head : (accumulator_ << first) | (head & ((1u << first) - 1u));
    bitCount_ += first;
    if (bitCount_ == 32) {
        PutWord(accumulator_);
        accumulator_ = 0;
        bitCount_ = 0;
    }
    if (rest != 0) {
        accumulator_ = bits & ((1u << rest) - 1u);
        bitCount_ = rest;
    }
}

KRTError MGLEncodeBitStream::Flush() {
    // At a word boundary nothing is added; padding by 32 - 0 bits would append a zero word.
    if (bitCount_ != 0) PutBits(0, 32 - bitCount_);
    WriteBuffer();
    return failed_ ? krtErrorFailed : krtErrorSuccess;
}

}  // namespace ORVAS
