// The ORVAS encoder shared by both carriers: the model side that mirrors the
// decoder of codecs/orvas_model.h, the range encoder, and the parser that
// chooses between literals and copy codes.
//
// Layers, bottom-up:
//   OrvasBitSink     - where finished bits go; each carrier packs them into
//                      32-bit words, most significant bit first (the
//                      bit-stream contract of codecs/bit_stream.h).
//   range encoder    - inside OrvasEncoder. For a symbol (cum, occurrence) of
//                      a model of total T it does what both range decoders
//                      undo:
//                          low += ceil(range * cum / T)
//                          range = floor(range * occurrence / T)
//                          while range < 0x8000: one bit of low goes out,
//                                                range *= 2
//                      with a 16-bit window on low. A carry out of the window
//                      is added to the bits not yet final: the last 0 bit
//                      given out and the run of 1 bits after it stay pending
//                      until the next 0 bit (nested intervals never carry
//                      further). The stream starts with 16 zero bits (the
//                      decoders read 32 bits into a code register that must
//                      stay below the first range, 0xFFFF) and ends with the
//                      16 bits of low and one zero bit, so that a decoder
//                      always finds a word to fetch before its last symbol.
//                      Both decoders (A and B) read these streams alike.
//   model side       - OrvasEncoder's EncodeLiteral, EncodeCopy and EncodeEnd
//                      drive the same models, tree growth, history and
//                      position rings as the decoder, in the decoder's order.
//   parser           - OrvasParser::Choose picks the next operation for the
//                      bytes not yet encoded. It is the only place where the
//                      literal-or-copy choice is made; the encoder checks
//                      every copy it is given against the bytes it must
//                      produce and codes a literal when the copy would not
//                      reproduce them, so no parser can corrupt output.
//
// Byte-level use: Begin, Write any number of times, Finish (which codes the
// pending bytes, the end code, and the last bits). Operation-level use (tests
// and parsers that drive the coder themselves): Begin, EncodeLiteral /
// EncodeCopy / EncodeEnd, FinishBits.
#pragma once
#include <cstdint>

#include "codecs/orvas_model.h"
#include "foundation/object/object.h"

namespace ORVAS {

// Receives finished bits: the low `n` bits of `bits` (n = 1..32), the first
// of them most significant.
class OrvasBitSink {
public:
    virtual void PutBits(std::uint32_t bits, std::uint32_t n) = 0;

protected:
    ~OrvasBitSink() = default;
};

inline constexpr std::uint32_t kMaxCopyLength = 255;
inline constexpr std::uint32_t kMaxReference = 255;

// One coding step: a literal (length 0) or a copy code. Reference 0 repeats
// the previous byte `length` times; reference r (1..255) continues from just
// after the r-th most recent recorded occurrence of the previous byte, the
// previous byte itself being the first.
struct OrvasChoice {
    std::uint32_t reference = 0;
    std::uint32_t length = 0;
};

// How many bytes of `ahead` (available of them) the copy code (reference,
// up to kMaxCopyLength bytes) reproduces when the decoder is in `state`:
// runs, copies from the history and copies that overlap their own output,
// exactly as the decoder produces them.
std::uint32_t CopyMatchLength(const OrvasState& state, std::uint32_t reference, const std::uint8_t* ahead,
                              std::uint32_t available);

// Chooses how the next bytes are coded. `ahead` holds the `available` bytes
// not yet encoded: at least min(Lookahead(), bytes left in the input).
// `state` is the coder's state before the step (models, history, rings) and
// is the same state the decoder will have there.
class OrvasParser {
public:
    virtual ~OrvasParser() = default;
    virtual std::uint32_t Lookahead() const { return kMaxCopyLength; }
    // A new stream begins: forget anything planned for the last one.
    virtual void Reset() {}
    virtual OrvasChoice Choose(const OrvasState& state, const std::uint8_t* ahead, std::uint32_t available) = 0;
};

// The default parser: greedy. It takes the longest of the run of the
// previous byte and the copies after the `candidates` most recent
// occurrences of the previous byte, when that is at least `minimumCopy`
// bytes long, and a literal otherwise. Parsers that price their choices are
// in codecs/orvas_parser.h.
class GreedyOrvasParser final : public OrvasParser {
public:
    static constexpr std::uint32_t kCandidates = 16;
    static constexpr std::uint32_t kMinimumCopy = 4;
    explicit GreedyOrvasParser(std::uint32_t candidates = kCandidates, std::uint32_t minimumCopy = kMinimumCopy)
        : candidates_(candidates > kMaxReference ? kMaxReference : candidates),
          minimumCopy_(minimumCopy < 1 ? 1 : minimumCopy) {}
    OrvasChoice Choose(const OrvasState& state, const std::uint8_t* ahead, std::uint32_t available) override;

private:
    std::uint32_t candidates_;
    std::uint32_t minimumCopy_;
};

class OrvasEncoder {
public:
    OrvasEncoder() = default;
    ~OrvasEncoder();
    OrvasEncoder(const OrvasEncoder&) = delete;
    OrvasEncoder& operator=(const OrvasEncoder&) = delete;

    // Resets the coder for a new stream written to `sink`; null `parser`
    // means the built-in greedy one (a parser given is not owned). Tables are
    // allocated by the first begin and reused. krtErrorFailed when they
    // cannot be had; the encoder then takes nothing.
    [[nodiscard]] KRTError Begin(OrvasBitSink* sink, OrvasParser* parser = nullptr);

    // Queues `count` bytes and codes those the parser can decide on. Returns
    // count, or 0 when the encoder has not begun or has finished.
    std::uint32_t Write(const void* buffer, std::uint32_t count);
    // Codes every pending byte, the end code and the last bits.
    [[nodiscard]] KRTError Finish();

    // Operation level. A copy's reference and length are 0..255 (other
    // values are ignored); it produces what the decoder produces, nothing
    // for a length of 0.
    void EncodeLiteral(std::uint8_t x);
    void EncodeCopy(std::uint32_t reference, std::uint32_t length);
    void EncodeEnd();
    // Gives out the last bits (low, one zero bit); the carrier pads the word.
    void FinishBits();

    bool IsActive() const { return active_; }
    const OrvasState& State() const { return *state_; }

private:
    void EncodeSymbol(SymbolModel& model, std::int32_t symbol);
    // Codes entry i of `model`, `cum` being the sum of the counts before it.
    void EncodeEntry(SymbolModel& model, std::uint32_t i, std::uint32_t cum);
    // The low n bits of `bits` (n = 1..16), first most significant, as if
    // given one at a time: a 0 bit becomes pending and releases what was
    // pending before; 1 bits after it wait with it.
    void Emit(std::uint32_t bits, std::uint32_t n);
    void ReleasePending();
    // Finished bits: the low n bits of `bits` (n = 1..32).
    void Final(std::uint32_t bits, std::uint32_t n);
    void FinalRun(std::uint32_t bit, std::uint64_t count);
    void EncodeCopyEscape();
    void Produce(std::uint8_t x);
    // Codes queued bytes while at least `keep` remain after the step's start.
    void Drain(std::uint32_t keep);

    OrvasState* state_ = nullptr;
    OrvasBitSink* sink_ = nullptr;
    OrvasParser* parser_ = nullptr;
    GreedyOrvasParser greedy_;
    bool active_ = false;

    // Range encoder.
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0xFFFF;
    bool hasPending_ = false;
    std::uint32_t pendingBit_ = 0;
    std::uint64_t pendingOnes_ = 0;
    std::uint64_t out_ = 0;  // finished bits not yet given to the sink
    std::uint32_t outBits_ = 0;

    // Bytes written but not yet coded: queue_[queueStart_, queueEnd_).
    std::uint8_t* queue_ = nullptr;
    std::uint32_t queueSize_ = 0;
    std::uint32_t queueStart_ = 0;
    std::uint32_t queueEnd_ = 0;
};

}  // namespace ORVAS
