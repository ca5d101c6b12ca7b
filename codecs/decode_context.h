// ORVASDecodeContext: a self-contained decoder over buffered bit input.
//
// A context owns an input buffer (global heap) that it fills from its source:
// a file object, another context whose byte decoder output becomes this
// context's input (decoders chain this way), or any input stream. Input follows the bit-stream
// contract of codecs/bit_stream.h: 32-bit words stored most significant byte
// first, bits taken from the top, a short fetch padded with zero bytes to a
// whole word.
//
// Life: construct with the buffer size, give it one source, begin one byte
// decoder (which reads what the decoder needs first), then decode. The
// begin called last decides which byte decoder the context runs; a context
// used as the source of another must have begun before it is first asked.
//
// Virtual slot after those of KRTObject: 5 ReadNextData.
#pragma once
#include <cstdint>

#include "codecs/streams.h"
#include "foundation/file/file_object.h"
#include "foundation/object/object.h"
#include "foundation/status/status.h"

class ORVBshfBuffer;

namespace ORVAS {
struct OrvasState;
struct SymbolModel;
}  // namespace ORVAS

class ORVASDecodeContext : public KRTObject {
    KRT_CLASS(ORVASDecodeContext, KRTObject)

public:
    explicit ORVASDecodeContext(std::uint32_t bufferSize);
    ~ORVASDecodeContext() override;
    ORVASDecodeContext(const ORVASDecodeContext&) = delete;
    ORVASDecodeContext& operator=(const ORVASDecodeContext&) = delete;

    // Each setter makes its argument the one source and clears the others.
    // Reads from the file's current position.
    void SetSourceFile(KRTFileObject* file);
    // Reads the byte decoder output of `context`.
    void SetSourceContext(ORVASDecodeContext* context);
    // Reads what `stream` delivers.
    void SetSourceStream(MBase::SInputStream* stream);
    // Whether the input buffer could be allocated (without one every fetch
    // reports the end of the input).
    bool HasInputBuffer() const { return buffer_ != nullptr; }

    // Fetches up to `size` bytes of input into `buffer`.
    virtual std::uint32_t ReadNextData(void* buffer, std::uint32_t size);

    // The next n bits (1..32) as a number, first bit most significant. When
    // the input ends first the result is 0 and the bit position is kept.
    std::uint32_t ReadBits(std::uint32_t n);

    // Makes the context an ORVAS decoder and starts the range decoder (reads
    // the first 32 bits). krtErrorFailed when the decoder's tables cannot be
    // allocated; the context then has no byte decoder.
    [[nodiscard]] KRTError BeginOrvasDecoding();
    // Decodes up to `count` bytes; fewer only at the end of stream or when the
    // input is exhausted or damaged; 0 for good after the end of stream.
    std::uint32_t DecodeOrvasBytes(void* buffer, std::uint32_t count);

    // Makes the context a BSHF decipherer keyed by `password` (8-bit text or
    // null: the default password); the next byte deciphers the first block.
    // krtErrorFailed when the cipher's buffer or key cannot be allocated;
    // the context then has no byte decoder.
    [[nodiscard]] KRTError BeginBshfDecoding(const char* password);
    // Deciphers up to `count` bytes; fewer when the input ends, the bytes of
    // a partial last block being dropped (codecs/bshf_decoding.cpp).
    std::uint32_t DecodeBshfBytes(void* buffer, std::uint32_t count);

    // The current byte decoder's output (0 when none has begun).
    std::uint32_t DecodeBytes(void* buffer, std::uint32_t count);

    // Range decoder A: the index of the next symbol in `model`, or -1 on
    // failure (no index, a range of 0, or input ended when bits were needed).
    std::int32_t DecodeIndex(ORVAS::SymbolModel& model);
    // The decoded symbol, counted in its model; kEscape for the escape and
    // ORVAS::kDecodeFailed when DecodeIndex fails.
    std::int32_t DecodeSymbol(ORVAS::SymbolModel& model);

    std::uint32_t GetOverrun() const { return overrun_; }
    // Why the byte decoder delivered fewer bytes than asked: Truncated when
    // it needed input that had ended (for BSHF, a block cut short),
    // CheckFailed when the input it had cannot be decoded (damaged data); Ok
    // while neither happened, also after an ORVAS stream's end mark. Each
    // begin clears it; the first failure is kept.
    Status GetStatus() const { return status_; }
    // Whether the ORVAS decoder has decoded its stream's end mark.
    bool HasEnded() const;

protected:
    enum class ByteDecoder { None, Orvas, Bshf };

    // Makes a word available when none is left: false at the end of input.
    bool EnsureWord();
    // n bits (0..32) or false at the end of input, the position kept then.
    bool TakeBits(std::uint32_t n, std::uint32_t& value);
    // Records the first reason decoding stopped short; returns -1, the
    // failure of DecodeIndex.
    std::int32_t Fail(StatusCode code);

    std::uint8_t* buffer_ = nullptr;
    std::uint32_t bufferSize_ = 0;
    std::uint32_t bytesLeft_ = 0;
    const std::uint8_t* readPointer_ = nullptr;
    std::uint32_t currentWord_ = 0;
    std::uint32_t bitsLeft_ = 0;
    KRTFileObject* sourceFile_ = nullptr;         // not owned
    ORVASDecodeContext* sourceContext_ = nullptr;  // not owned
    MBase::SInputStream* sourceStream_ = nullptr;  // not owned
    ByteDecoder byteDecoder_ = ByteDecoder::None;

    ORVAS::OrvasState* orvas_ = nullptr;
    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0;
    std::uint32_t overrun_ = 0;
    Status status_;

    ORVBshfBuffer* bshf_ = nullptr;  // owned; made by the first BSHF begin
    std::uint32_t bshfIndex_ = 32;   // next byte of bshf_->outputBlock; 32: none left
};
