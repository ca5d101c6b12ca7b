// ORVASEncodeContext: the output buffer, chaining, and the BSHF encipherer.
#include "codecs/encode_context.h"

#include <cstring>

#include "codecs/bshf.h"
#include "foundation/heap/heap.h"

ORVASEncodeContext::ORVASEncodeContext(std::uint32_t bufferSize) {
    if (bufferSize != 0) buffer_ = static_cast<std::uint8_t*>(krtHeapAllocate(krtGetGlobalHeap(), bufferSize, 0));
    bufferSize_ = buffer_ ? bufferSize : 0;
}

ORVASEncodeContext::~ORVASEncodeContext() {
    if (buffer_) krtHeapFree(krtGetGlobalHeap(), buffer_, 0);
    delete bshf_;
}

void ORVASEncodeContext::SetSinkFile(KRTFileObject* file) {
    sinkFile_ = file;
    sinkContext_ = nullptr;
}

void ORVASEncodeContext::SetSinkContext(ORVASEncodeContext* context) {
    sinkContext_ = context;
    sinkFile_ = nullptr;
}

std::uint32_t ORVASEncodeContext::WriteNextData(const void* buffer, std::uint32_t size) {
    if (sinkFile_) return sinkFile_->Write(buffer, size);
    if (sinkContext_) return sinkContext_->EncodeBytes(buffer, size);
    return 0;
}

void ORVASEncodeContext::FlushOutput() {
    if (bufferUsed_ != 0 && !failed_ && WriteNextData(buffer_, bufferUsed_) != bufferUsed_) failed_ = true;
    bufferUsed_ = 0;
}

void ORVASEncodeContext::Output(const std::uint8_t* bytes, std::uint32_t count) {
    while (count > 0 && !failed_) {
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
    bshfPending_ = 0;
    byteEncoder_ = ByteEncoder::Bshf;
    return krtErrorSuccess;
}

std::uint32_t ORVASEncodeContext::EncodeBshfBytes(const void* buffer, std::uint32_t count) {
    if (byteEncoder_ != ByteEncoder::Bshf || failed_) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t at = 0;
    while (at < count) {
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
    if (bshfPending_ != 0) {
        std::memset(bshf_->inputBlock + bshfPending_, 0, ORVBshfBuffer::kBlockSize - bshfPending_);
        bshf_->EncodeBlock();
        Output(bshf_->outputBlock, ORVBshfBuffer::kBlockSize);
        bshfPending_ = 0;
    }
    FlushOutput();
    return failed_ ? krtErrorFailed : krtErrorSuccess;
}

std::uint32_t ORVASEncodeContext::EncodeBytes(const void* buffer, std::uint32_t count) {
    switch (byteEncoder_) {
        case ByteEncoder::Bshf:
            return EncodeBshfBytes(buffer, count);
        case ByteEncoder::None:
            break;
    }
    return 0;
}

KRTError ORVASEncodeContext::FinishEncoding() {
    switch (byteEncoder_) {
        case ByteEncoder::Bshf:
            return FinishBshfEncoding();
        case ByteEncoder::None:
            break;
    }
    return krtErrorFailed;
}
