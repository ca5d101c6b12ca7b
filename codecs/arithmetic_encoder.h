// ORVAS::MGLORVASNEncodeContext: the ORVAS encoder of the stream family, the
// writing mirror of MGLORVASNDecodeContext (codecs/arithmetic_decoder.h).
//
// An MBase::SOutputStream whose slot 5 `Write` is its byte encoder; its bits
// go to an ORVAS::MGLEncodeBitStream. The coder is the one of
// codecs/orvas_encoder.h (range coder of decoder B: decoders A and B read
// the same streams). Objects are made bottom-up (bit stream over its sink,
// encoder over the bit stream, BeginEncoding) and, after FinishEncoding and
// the bit stream's Flush, destroyed top-down by their owner; neither owns
// the one beneath it.
#pragma once
#include <cstdint>

#include "codecs/encode_bit_stream.h"
#include "codecs/orvas_encoder.h"
#include "codecs/streams.h"

namespace ORVAS {

class MGLORVASNEncodeContext : public MBase::SOutputStream {
    KRT_CLASS_RECORD(MGLORVASNEncodeContext, MBase::SOutputStream, MBase::SOutputStream,
                     "ORVAS::MGLORVASNEncodeContext")

public:
    explicit MGLORVASNEncodeContext(MGLEncodeBitStream* bitStream);
    ~MGLORVASNEncodeContext() override;
    MGLORVASNEncodeContext(const MGLORVASNEncodeContext&) = delete;
    MGLORVASNEncodeContext& operator=(const MGLORVASNEncodeContext&) = delete;

    // Prepares the encoder; `parser` as for OrvasEncoder::Begin (null: the
    // built-in greedy parser; not owned). krtErrorFailed when its tables
    // cannot be allocated or there is no bit stream; `Write` then takes
    // nothing.
    [[nodiscard]] KRTError BeginEncoding(OrvasParser* parser = nullptr);
    // Codes `count` bytes; returns count, or 0 before BeginEncoding, after
    // FinishEncoding, or once the bit stream has failed.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // Codes the waiting bytes, the end of stream and the last bits into the
    // bit stream (which the owner flushes next).
    [[nodiscard]] KRTError FinishEncoding();

    const OrvasEncoder& Encoder() const { return encoder_; }

private:
    struct BitOutput final : OrvasBitSink {
        MGLEncodeBitStream* stream = nullptr;
        void PutBits(std::uint32_t bits, std::uint32_t n) override { stream->PutBits(bits, n); }
    };

    MGLEncodeBitStream* bitStream_;  // not owned
    BitOutput bitOutput_;
    OrvasEncoder encoder_;
};

}  // namespace ORVAS
