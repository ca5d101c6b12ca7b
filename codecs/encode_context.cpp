// ORVASEncodeContext: the output buffer, chaining, the bit output of the
// ORVAS encoder, and the BSHF encipherer.
#include "codecs/encode_context.h"

#include <cstring>
#include <new>

#include "codecs/bshf.h"
#include "codecs/codec_trace.h"
#include "codecs/word_input.h"
#include "foundation/heap/heap.h"

// Runs bytes through one of two encoders and collects the result in a buffer bound for a sink.
// ORVAS codes come back as bits through bitOutput_ and PutBits, while BSHF gathers input into
// blocks; both end in Output, then FlushOutput and WriteNextData. byteEncoder_ says which calls
// are accepted, and failed_, once set, stays set and stops output. Finishing is required, because
// destruction frees the buffer without writing it.
ORVASEncodeContext::ORVASEncodeContext(std::uint32_t bufferSize) {
    const std::uint32_t size = ORVAS::RoundBufferSize(bufferSize);
    if (size != 0) buffer_ = static_cast<std::uint8_t*>(krtHeapAllocate(krtGetGlobalHeap(), size, 0));
    bufferSize_ = buffer_ ? size : 0;
    bitOutput_.owner = this;
}

ORVASEncodeContext::~ORVASEncodeContext() {
    if (buffer_) krtHeapFree(krtGetGlobalHeap(), buffer_, 0);
    delete orvas_;
    delete bshf_;
}

void ORVASEncodeContext::SetSinkFile(KRTFileObject* file) {
    sinkFile_ = file;
    sinkContext_ = nullptr;
    sinkStream_ = nullptr;
}

void ORVASEncodeContext::SetSinkContext(ORVASEncodeContext* context) {
    sinkContext_ = context;
    sinkFile_ = nullptr;
    sinkStream_ = nullptr;
}

void ORVASEncodeContext::SetSinkStream(MBase::SOutputStream* stream) {
    sinkStream_ = stream;
    sinkFile_ = nullptr;
    sinkContext_ = nullptr;
}

// Each setter clears the other two pointers, so at most one is set and the order of these tests
// does not matter. With no sink the result is 0, which FlushOutput treats as a failure.
std::uint32_t ORVASEncodeContext::WriteNextData(const void* buffer, std::uint32_t size) {
    if (sinkFile_) return sinkFile_->Write(buffer, size);
    if (sinkContext_) return sinkContext_->EncodeBytes(buffer, size);
    if (sinkStream_) return sinkStream_->Write(buffer, size);
    // "警告：WriteNextData 関数がオーバーライドされていません。\n"
    ORVASTrace("\x8C\x78\x8D\x90\x81\x46WriteNextData \x8A\xD6\x90\x94\x82\xAA\x83\x49\x81\x5B\x83\x6F\x81\x5B"
               "\x83\x89\x83\x43\x83\x68\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42\n");
    return 0;
}

void ORVASEncodeContext::PutBits(std::uint32_t bits, std::uint32_t n) {
    // Room for n bits in the accumulator, the rest starting the next word.
    const std::uint32_t room = 32 - bitCount_;
    const std::uint32_t first = n < room ? n : room;
    const std::uint32_t rest = n - first;
    const std::uint32_t head = rest == 32 ? 0 : bits >> rest;  // the first `first` bits
    // With bitCount_ 28 and the 8 bits 0xAB, first and rest are both 4: 0xA completes this word
    // and 0xB starts the next. The mask drops bits above the low n. first is 32 only for a whole
    // word at a boundary, where the shift would be undefined.
    bitAccumulator_ = first == 32 ? head : (bitAccumulator_ << first) | (head & ((1u << first) - 1u));
    bitCount_ += first;
    if (bitCount_ == 32) {
        const std::uint8_t word[4] = {static_cast<std::uint8_t>(bitAccumulator_ >> 24),
                                      static_cast<std::uint8_t>(bitAccumulator_ >> 16),
                                      static_cast<std::uint8_t>(bitAccumulator_ >> 8),
                                      static_cast<std::uint8_t>(bitAccumulator_)};
        Output(word, 4);
        bitAccumulator_ = 0;
        bitCount_ = 0;
    }
    if (rest != 0) {
        bitAccumulator_ = bits & ((1u << rest) - 1u);
        bitCount_ = rest;
    }
}

void ORVASEncodeContext::FlushBits() {
    // With 5 bits waiting, 27 zero bits complete the word and PutBits outputs it. At a boundary
    // nothing is written.
    if (bitCount_ != 0) PutBits(0, 32 - bitCount_);
}

KRTError ORVASEncodeContext::BeginOrvasEncoding(ORVAS::OrvasParser* parser) {
    // Cleared first, so a begin that fails leaves no encoder active and later writes return 0.
    byteEncoder_ = ByteEncoder::None;
    if (!buffer_) return krtErrorFailed;
    if (!orvas_) orvas_ = new (std::nothrow) ORVAS::OrvasEncoder;
    if (!orvas_) return krtErrorFailed;
    // Bits left from an earlier encoding must not lead the new stream.
    bitAccumulator_ = 0;
    bitCount_ = 0;
    if (orvas_->Begin(&bitOutput_, parser) != krtErrorSuccess) return krtErrorFailed;
    byteEncoder_ = ByteEncoder::Orvas;
    return krtErrorSuccess;
}

std::uint32_t ORVASEncodeContext::EncodeOrvasBytes(const void* buffer, std::uint32_t count) {
    if (byteEncoder_ != ByteEncoder::Orvas || failed_) return 0;
    orvas_->Write(buffer, count);
    // A sink failure during Write shows only in failed_, so it is tested again here.
    return failed_ ? 0 : count;
}

KRTError ORVASEncodeContext::FinishOrvasEncoding() {
    if (byteEncoder_ != ByteEncoder::Orvas) return krtErrorFailed;
    // A second finish now fails instead of ending the stream twice.
    byteEncoder_ = ByteEncoder::None;
    const KRTError finished = orvas_->Finish();
    // The order matters: Finish may still emit bits, FlushBits turns the partial word into bytes,
    // and only then can FlushOutput send everything.
    FlushBits();
    FlushOutput();
    return failed_ || finished != krtErrorSuccess ? krtErrorFailed : krtErrorSuccess;
}

void ORVASEncodeContext::FlushOutput() {
    // An empty buffer never reaches the sink. The count is reset even after a failure, which
    // discards those bytes.
    if (bufferUsed_ != 0 && !failed_ && WriteNextData(buffer_, bufferUsed_) != bufferUsed_) failed_ = true;
    bufferUsed_ = 0;
}

void ORVASEncodeContext::Output(const std::uint8_t* bytes, std::uint32_t count) {
    while (count > 0 && !failed_) {
        // The buffer is emptied as soon as it fills, so n is at least 1 and the loop advances.
        // With 48 of 64 bytes used, a 32-byte block is split: 16 bytes fill the buffer, and 16
        // follow after the flush.
        std::uint32_t n = bufferSize_ - bufferUsed_;
        if (n > count) n = count;
        std::memcpy(buffer_ + bufferUsed_, bytes, n);
        bufferUsed_ += n;
        bytes += n;
        count -= n;
        if (bufferUsed_ == bufferSize_) FlushOutput();
    }
}

KRTError ORVASEncodeContext::BeginBshfEncoding(const char* password) {
    byteEncoder_ = ByteEncoder::None;
    if (!buffer_) return krtErrorFailed;
    if (!bshf_) bshf_ = new ORVBshfBuffer;
    if (!bshf_) return krtErrorFailed;
    if (bshf_->SetPassword(password) != krtErrorSuccess) return krtErrorFailed;
    // Drops a partial block left by an encoding that was never finished.
    bshfPending_ = 0;
    byteEncoder_ = ByteEncoder::Bshf;
    return krtErrorSuccess;
}

std::uint32_t ORVASEncodeContext::EncodeBshfBytes(const void* buffer, std::uint32_t count) {
    if (byteEncoder_ != ByteEncoder::Bshf || failed_) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t at = 0;
    while (at < count) {
        // With 20 bytes pending and 50 arriving, 12 complete the first block, 32 make a second and
        // 6 stay pending for the next call.
        std::uint32_t n = ORVBshfBuffer::kBlockSize - bshfPending_;
        if (n > count - at) n = count - at;
        std::memcpy(bshf_->inputBlock + bshfPending_, in + at, n);
        bshfPending_ += n;
        at += n;
        if (bshfPending_ == ORVBshfBuffer::kBlockSize) {
            bshf_->EncodeBlock();
            Output(bshf_->outputBlock, ORVBshfBuffer::kBlockSize);
            bshfPending_ = 0;
        }
    }
    return failed_ ? 0 : count;
}

KRTError ORVASEncodeContext::FinishBshfEncoding() {
    if (byteEncoder_ != ByteEncoder::Bshf) return krtErrorFailed;
    byteEncoder_ = ByteEncoder::None;
    // Six pending bytes get 26 zeros, overwriting whatever the block held before. Input that ends
    // on a block boundary gets no extra block.
    if (bshfPending_ != 0) {
        std::memset(bshf_->inputBlock + bshfPending_, 0, ORVBshfBuffer::kBlockSize - bshfPending_);
        bshf_->EncodeBlock();
        Output(bshf_->outputBlock, ORVBshfBuffer::kBlockSize);
        bshfPending_ = 0;
    }
    FlushOutput();
    return failed_ ? krtErrorFailed : krtErrorSuccess;
}

// A context whose sink is another context enters here, so a receiver with no active encoder
// returns 0 and the sending context fails.
std::uint32_t ORVASEncodeContext::EncodeBytes(const void* buffer, std::uint32_t count) {
    switch (byteEncoder_) {
        case ByteEncoder::Orvas:
            return EncodeOrvasBytes(buffer, count);
        case ByteEncoder::Bshf:
            return EncodeBshfBytes(buffer, count);
        case ByteEncoder::None:
            break;
    }
    return 0;
}

// The finish functions reset byteEncoder_, so calling this again without a new begin returns
// krtErrorFailed.
KRTError ORVASEncodeContext::FinishEncoding() {
    switch (byteEncoder_) {
        case ByteEncoder::Orvas:
            return FinishOrvasEncoding();
        case ByteEncoder::Bshf:
            return FinishBshfEncoding();
        case ByteEncoder::None:
            break;
    }
    return krtErrorFailed;
}
