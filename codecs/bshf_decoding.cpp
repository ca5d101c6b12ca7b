// The BSHF byte decoder of ORVASDecodeContext: gathers 32 stored bytes from
// the context's input, deciphers them in its ORVBshfBuffer and hands out the
// plain bytes.
//
// The input buffer is used as plain bytes here, never padded to words: a
// stored BSHF stream is a whole number of 32-byte blocks, and a block cut
// short by the end of the input is dropped, not completed.
#include <cstring>

#include "codecs/bshf.h"
#include "codecs/decode_context.h"

KRTError ORVASDecodeContext::BeginBshfDecoding(const char* password) {
    byteDecoder_ = ByteDecoder::None;
    if (!bshf_) bshf_ = new ORVBshfBuffer;
    if (!bshf_) return krtErrorFailed;
    if (bshf_->SetPassword(password) != krtErrorSuccess) return krtErrorFailed;
    bshfIndex_ = ORVBshfBuffer::kBlockSize;
    status_ = {};
    byteDecoder_ = ByteDecoder::Bshf;
    return krtErrorSuccess;
}

std::uint32_t ORVASDecodeContext::DecodeBshfBytes(void* buffer, std::uint32_t count) {
    if (!bshf_ || byteDecoder_ != ByteDecoder::Bshf) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t delivered = 0;
    while (delivered < count) {
        if (bshfIndex_ == ORVBshfBuffer::kBlockSize) {
            std::uint32_t gathered = 0;
            while (gathered < ORVBshfBuffer::kBlockSize) {
                if (bytesLeft_ == 0) {
                    readPointer_ = buffer_;
                    std::uint32_t got = bufferSize_ ? ReadNextData(buffer_, bufferSize_) : 0;
                    // A source cannot have written past the buffer; more is
                    // taken as a fault of its count.
                    if (got > bufferSize_) got = bufferSize_;
                    bytesLeft_ = got;
                    // The partial block is dropped; the next call gathers
                    // anew. Input that ends inside a block was cut short.
                    if (got == 0) {
                        if (gathered != 0 && status_.Ok()) status_ = Status{StatusCode::Truncated};
                        return delivered;
                    }
                }
                std::uint32_t n = ORVBshfBuffer::kBlockSize - gathered;
                if (n > bytesLeft_) n = bytesLeft_;
                std::memcpy(bshf_->inputBlock + gathered, readPointer_, n);
                readPointer_ += n;
                bytesLeft_ -= n;
                gathered += n;
            }
            bshf_->DecodeBlock();
            bshfIndex_ = 0;
        }
        std::uint32_t n = ORVBshfBuffer::kBlockSize - bshfIndex_;
        if (n > count - delivered) n = count - delivered;
        std::memcpy(out + delivered, bshf_->outputBlock + bshfIndex_, n);
        bshfIndex_ += n;
        delivered += n;
    }
    return delivered;
}
