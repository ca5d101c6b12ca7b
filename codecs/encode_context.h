// ORVASEncodeContext: the writing mirror of ORVASDecodeContext, with the
// ORVAS encoder (codecs/orvas_encoder.h) and the BSHF encipherer.
//
// A context owns an output buffer (global heap). Its byte encoder turns the
// bytes written to it into output, which collects in the buffer and goes to
// the sink whenever the buffer is full and when encoding finishes. The sink
// is a file object, another context, whose byte encoder then takes this
// context's output as its input (encoders chain this way, the outer one
// finished first), or any output stream.
//
// Life: construct with the buffer size, give it one sink, begin one byte
// encoder, write, finish once. A sink that accepts less than it was given
// fails the context: from then on it accepts nothing and finishing reports
// the failure, so lost output is never reported as written.
//
// Output follows the bit-stream contract of codecs/bit_stream.h: bits are
// packed into a 32-bit accumulator from its most significant end, each full
// word stored most significant byte first; finishing stores a partial last
// word with zero bits below its bits, so an ORVAS stream is a whole number of
// words. (BSHF output is whole 32-byte blocks and never uses the
// accumulator.)
//
// Virtual slot after those of KRTObject: 5 WriteNextData.
#pragma once
#include <cstdint>

#include "codecs/orvas_encoder.h"
#include "codecs/streams.h"
#include "foundation/file/file_object.h"
#include "foundation/object/object.h"

class ORVBshfBuffer;

class ORVASEncodeContext : public KRTObject {
    KRT_CLASS(ORVASEncodeContext, KRTObject)

public:
    explicit ORVASEncodeContext(std::uint32_t bufferSize);
    ~ORVASEncodeContext() override;
    ORVASEncodeContext(const ORVASEncodeContext&) = delete;
    ORVASEncodeContext& operator=(const ORVASEncodeContext&) = delete;

    // Writes at the file's current position; clears the sink context.
    void SetSinkFile(KRTFileObject* file);
    // Gives the output to `context`'s byte encoder; clears the sink file.
    void SetSinkContext(ORVASEncodeContext* context);
    // Writes the output to `stream`; clears the sink file and context.
    void SetSinkStream(MBase::SOutputStream* stream);

    // Hands `size` bytes of output to the sink; returns how many it took.
    virtual std::uint32_t WriteNextData(const void* buffer, std::uint32_t size);

    // Makes the context an ORVAS encoder (range coder of decoder A; any ORVAS
    // decoder reads its output). `parser` chooses literals and copies; null
    // is the built-in greedy parser; a parser given is not owned and must
    // live until finishing. krtErrorFailed when the encoder's tables cannot
    // be allocated or the context has no output buffer.
    [[nodiscard]] KRTError BeginOrvasEncoding(ORVAS::OrvasParser* parser = nullptr);
    // Codes `count` bytes (some wait in the encoder's lookahead until more
    // come or encoding finishes); returns count, or 0 once the context has
    // failed or finished.
    std::uint32_t EncodeOrvasBytes(const void* buffer, std::uint32_t count);
    // Codes the waiting bytes and the end of stream, pads the last word and
    // writes all output to the sink. krtErrorFailed when any output did not
    // reach the sink.
    [[nodiscard]] KRTError FinishOrvasEncoding();

    // Makes the context a BSHF encipherer keyed by `password` (8-bit text or
    // null: the default password). krtErrorFailed when the cipher's buffer
    // or key cannot be allocated, or the context has no output buffer.
    [[nodiscard]] KRTError BeginBshfEncoding(const char* password);
    // Enciphers `count` bytes, whole blocks going to the output; returns
    // count, or 0 once the context has failed or finished.
    std::uint32_t EncodeBshfBytes(const void* buffer, std::uint32_t count);
    // Completes a pending partial block with zero bytes, enciphers it and
    // writes all output to the sink. krtErrorFailed when any output did not
    // reach the sink.
    [[nodiscard]] KRTError FinishBshfEncoding();

    // The current byte encoder (0 when none has begun, or after finishing).
    std::uint32_t EncodeBytes(const void* buffer, std::uint32_t count);
    [[nodiscard]] KRTError FinishEncoding();

    bool HasFailed() const { return failed_; }

protected:
    enum class ByteEncoder { None, Orvas, Bshf };

    // The bit output of the ORVAS encoder.
    struct BitOutput final : ORVAS::OrvasBitSink {
        ORVASEncodeContext* owner = nullptr;
        void PutBits(std::uint32_t bits, std::uint32_t n) override { owner->PutBits(bits, n); }
    };
    void PutBits(std::uint32_t bits, std::uint32_t n);
    // Stores a partial last word, its bits at the most significant end.
    void FlushBits();

    // Appends to the output buffer, writing it out whenever it fills.
    void Output(const std::uint8_t* bytes, std::uint32_t count);
    void FlushOutput();

    std::uint8_t* buffer_ = nullptr;
    std::uint32_t bufferSize_ = 0;
    std::uint32_t bufferUsed_ = 0;
    KRTFileObject* sinkFile_ = nullptr;         // not owned
    ORVASEncodeContext* sinkContext_ = nullptr;  // not owned
    MBase::SOutputStream* sinkStream_ = nullptr;   // not owned
    ByteEncoder byteEncoder_ = ByteEncoder::None;
    bool failed_ = false;

    std::uint32_t bitAccumulator_ = 0;
    std::uint32_t bitCount_ = 0;
    ORVAS::OrvasEncoder* orvas_ = nullptr;  // owned; made by the first ORVAS begin
    BitOutput bitOutput_;

    ORVBshfBuffer* bshf_ = nullptr;  // owned
    std::uint32_t bshfPending_ = 0;  // plain bytes gathered in bshf_->inputBlock
};
