// ORVAS parsers that price their choices, and the compression levels.
//
// Terms:
//   price      - the bits a step costs in the models as they stand: a symbol
//                of occurrence f in a model of total T costs log2(T / f).
//                Prices are fixed point, kPriceOne per bit, worked out with
//                integer arithmetic only, so every platform parses alike.
//   literal    - its price in the context model of its position, or, when
//                the model lacks it, the model's escape plus its price in
//                the root.
//   copy       - the escape of the context model (none at the root), the
//                root's escape, the reference code and the length in the
//                run or copy length model.
//   candidates - the run of the previous byte, and the copy after each of
//                the most recent occurrences of the previous byte whose
//                continuation matches the input, every length from 1 to its
//                match length (at most 255).
//   block      - PricingOrvasParser plans a block of input at a time: the
//                cheapest path of literals and copies through the block and
//                up to 255 bytes past it, with prices frozen at the block's
//                start (the models as they stand when the plan is made).
//                Only the steps that start inside the block are taken; the
//                next block is planned with the models those steps left, so
//                prices follow the models block by block.
//
// Levels (kMinLevel..kMaxLevel): 1 is greedy (the longest copy of 4
// candidates), 2 and above plan blocks with more candidates (8 up to 255)
// and smaller blocks (4096 down to 1024 bytes) as the level rises. A level's
// output depends only on the input. A parser serves one stream at a time
// (each begin starts it afresh); encoders working at once need one each.
#pragma once
#include <cstdint>
#include <memory>

#include "codecs/orvas_encoder.h"

namespace ORVAS {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 6;

inline constexpr std::uint32_t kPriceShift = 12;
inline constexpr std::uint32_t kPriceOne = 1u << kPriceShift;

// log2(n) in price units, for n >= 1 (integer arithmetic only).
std::uint32_t PriceLog2(std::uint32_t n);

// The price of symbol `symbol` in `model`, or of its escape; a symbol the
// model lacks has no price (kNoPrice).
inline constexpr std::uint32_t kNoPrice = 0xFFFFFFFFu;
std::uint32_t SymbolPrice(const SymbolModel& model, std::int32_t symbol);

// The price of coding `x` as a literal next, and of the escapes that start a
// copy code, in `state` as it stands.
std::uint32_t LiteralPrice(const OrvasState& state, std::uint8_t x);
std::uint32_t CopyEscapePrice(const OrvasState& state);

class PricingOrvasParser final : public OrvasParser {
public:
    // `candidates`: the most recent occurrences tried (1..255); `block`: the
    // bytes planned at a time; `niceLength`: a copy or run at least this
    // long is taken without pricing the positions it covers.
    PricingOrvasParser(std::uint32_t candidates, std::uint32_t block, std::uint32_t niceLength);
    ~PricingOrvasParser() override;
    PricingOrvasParser(const PricingOrvasParser&) = delete;
    PricingOrvasParser& operator=(const PricingOrvasParser&) = delete;

    // Allocates the planning tables; false when they cannot be had.
    bool Allocate();

    std::uint32_t Lookahead() const override { return block_ + kMaxCopyLength; }
    void Reset() override;
    OrvasChoice Choose(const OrvasState& state, const std::uint8_t* ahead, std::uint32_t available) override;

private:
    void Plan(const OrvasState& state, const std::uint8_t* ahead, std::uint32_t available);
    void SortRing(const OrvasState& state, std::uint8_t b, std::uint8_t first);

    std::uint32_t candidates_;
    std::uint32_t block_;
    std::uint32_t niceLength_;

    // The history unrolled (65536 bytes, oldest first) followed by the window.
    std::uint8_t* bytes_ = nullptr;
    std::uint32_t* ordinal_ = nullptr;       // equal bytes before each window position
    std::int32_t* previousPair_ = nullptr;   // previous window position of the same byte pair, -1 for none
    std::int32_t* pairHead_ = nullptr;       // 65536 byte pairs: the latest position while building
    std::uint32_t* pairStamp_ = nullptr;     // the plan that set pairHead_
    std::uint32_t stamp_ = 0;
    std::uint8_t* ringFirst_ = nullptr;      // [b][x]: the first rank of b's ring followed by x
    std::uint8_t* ringNext_ = nullptr;       // [b][k]: the next rank followed by the same byte
    std::uint32_t* literalPrice_ = nullptr;
    std::uint32_t* escapePrice_ = nullptr;
    std::uint32_t* pathPrice_ = nullptr;  // cheapest price to reach each window position
    OrvasChoice* step_ = nullptr;         // the step that reaches it
    OrvasChoice* plan_ = nullptr;
    std::uint32_t planCount_ = 0;
    std::uint32_t planNext_ = 0;
    std::uint16_t expectedPos_ = 0;  // history position the next planned step starts at
};

// The parser of a level (clamped to kMinLevel..kMaxLevel); null when its
// tables cannot be allocated.
std::unique_ptr<OrvasParser> MakeOrvasParser(int level);

}  // namespace ORVAS
