// ORVAS parsers that price their choices: prices, the block planner and the
// levels.
#include "codecs/orvas_parser.h"

#include <cstring>
#include <new>

namespace ORVAS {

// ---------------------------------------------------------------------------
// Prices

std::uint32_t PriceLog2(std::uint32_t n) {
    if (n <= 1) return 0;
    std::uint32_t k = 31;
    while (!(n >> k)) --k;
    // Mantissa in [1, 2) with 31 fraction bits; each squaring gives one bit.
    std::uint64_t m = (static_cast<std::uint64_t>(n) << 31) >> k;
    std::uint32_t result = k << kPriceShift;
    for (std::uint32_t bit = kPriceShift; bit-- > 0;) {
        m = (m * m) >> 31;
        if (m >= (1ull << 32)) {
            result |= 1u << bit;
            m >>= 1;
        }
    }
    return result;
}

// PriceLog2 of 0..kTableSize-1 (totals stay below 8192 plus a few appended
// symbols), worked out once.
static constexpr std::uint32_t kTableSize = 16384;
static const std::uint32_t* Log2Table() {
    static const std::uint32_t* table = [] {
        static std::uint32_t t[kTableSize];
        for (std::uint32_t n = 0; n < kTableSize; ++n) t[n] = PriceLog2(n);
        return t;
    }();
    return table;
}

static inline std::uint32_t Log2(std::uint32_t n) { return n < kTableSize ? Log2Table()[n] : PriceLog2(n); }

std::uint32_t SymbolPrice(const SymbolModel& model, std::int32_t symbol) {
    for (std::uint32_t i = 0; i < model.count; ++i) {
        if (model.symbols[i].symbol == symbol) return Log2(model.total) - Log2(model.symbols[i].occurrence);
    }
    return kNoPrice;
}

// The context model of the byte after `recent` (recent[0] the most recent).
static const SymbolModel& ContextModel(const OrvasState& s, const std::uint8_t* recent) {
    const SymbolModel* model = &s.pool.root;
    for (std::uint32_t depth = 0; depth < 4; ++depth) {
        const std::int16_t child = model->subModels[recent[depth] >> kOrderShift[depth]].model;
        if (child < 0) break;
        model = &s.pool.models[child];
    }
    return *model;
}

static void RecentBytes(const OrvasState& s, std::uint8_t recent[4]) {
    for (std::uint32_t back = 0; back < 4; ++back) recent[back] = s.last[(s.lastIndex + 3 - back) & 3];
}

// Literal and copy-escape prices of `x` in `model`, in one pass.
static void PriceInModel(const SymbolModel& model, const SymbolModel& root, const std::uint32_t* rootPrice,
                         std::uint32_t rootEscape, std::uint8_t x, std::uint32_t& literal, std::uint32_t& escape) {
    const std::uint32_t total = Log2(model.total);
    std::uint32_t found = 0;
    std::uint32_t escapeCount = 0;
    for (std::uint32_t i = 0; i < model.count && (found == 0 || escapeCount == 0); ++i) {
        const SymbolEntry e = model.symbols[i];
        if (e.symbol == x) found = e.occurrence;
        else if (e.symbol == kEscape) escapeCount = e.occurrence;
    }
    if (&model == &root) {
        literal = total - Log2(found);
        escape = rootEscape;
        return;
    }
    const std::uint32_t escapeHere = total - Log2(escapeCount ? escapeCount : 1);
    literal = found ? total - Log2(found) : escapeHere + rootPrice[x];
    escape = escapeHere + rootEscape;
}

static void RootPrices(const SymbolModel& root, std::uint32_t price[256], std::uint32_t& escape) {
    const std::uint32_t total = Log2(root.total);
    escape = total;
    for (std::uint32_t i = 0; i < 256; ++i) price[i] = total;
    for (std::uint32_t i = 0; i < root.count; ++i) {
        const SymbolEntry e = root.symbols[i];
        const std::uint32_t p = total - Log2(e.occurrence);
        if (e.symbol == kEscape) escape = p;
        else price[static_cast<std::uint8_t>(e.symbol)] = p;
    }
}

// Prices of the 256 byte symbols of a copy-code model.
static void CodePrices(const SymbolModel& model, std::uint32_t price[256]) {
    const std::uint32_t total = Log2(model.total);
    for (std::uint32_t i = 0; i < 256; ++i) price[i] = total + (20u << kPriceShift);
    for (std::uint32_t i = 0; i < model.count; ++i) {
        const SymbolEntry e = model.symbols[i];
        if (e.symbol >= 0) price[e.symbol] = total - Log2(e.occurrence);
    }
}

std::uint32_t LiteralPrice(const OrvasState& s, std::uint8_t x) {
    std::uint8_t recent[4];
    RecentBytes(s, recent);
    std::uint32_t rootPrice[256];
    std::uint32_t rootEscape;
    RootPrices(s.pool.root, rootPrice, rootEscape);
    std::uint32_t literal, escape;
    PriceInModel(ContextModel(s, recent), s.pool.root, rootPrice, rootEscape, x, literal, escape);
    return literal;
}

std::uint32_t CopyEscapePrice(const OrvasState& s) {
    std::uint8_t recent[4];
    RecentBytes(s, recent);
    std::uint32_t rootPrice[256];
    std::uint32_t rootEscape;
    RootPrices(s.pool.root, rootPrice, rootEscape);
    std::uint32_t literal, escape;
    PriceInModel(ContextModel(s, recent), s.pool.root, rootPrice, rootEscape, 0, literal, escape);
    return escape;
}

// ---------------------------------------------------------------------------
// Block planner

static constexpr std::uint32_t kHistory = 65536;
// Bytes after the window that a match comparison may read (never counted).
static constexpr std::uint32_t kPadding = 8;

// How many of the first `limit` bytes at `a` and `b` agree; reads up to 7
// bytes past the limit.
static inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
    std::uint32_t n = 0;
    while (n < limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const std::uint64_t diff = x ^ y;
        if (diff != 0) {
            // Little-endian loads on every target: the first differing byte
            // is the lowest set byte. Portable without relying on that:
            std::uint32_t k = 0;
            while (a[n + k] == b[n + k]) ++k;
            n += k;
            return n < limit ? n : limit;
        }
        n += 8;
    }
    return limit;
}

PricingOrvasParser::PricingOrvasParser(std::uint32_t candidates, std::uint32_t block, std::uint32_t niceLength)
    : candidates_(candidates < 1 ? 1 : candidates > kMaxReference ? kMaxReference : candidates),
      block_(block < 1 ? 1 : block),
      niceLength_(niceLength < 2 ? 2 : niceLength) {}

PricingOrvasParser::~PricingOrvasParser() {
    delete[] bytes_;
    delete[] ordinal_;
    delete[] previousPair_;
    delete[] pairHead_;
    delete[] pairStamp_;
    delete[] ringFirst_;
    delete[] ringNext_;
    delete[] literalPrice_;
    delete[] escapePrice_;
    delete[] pathPrice_;
    delete[] step_;
    delete[] plan_;
}

bool PricingOrvasParser::Allocate() {
    const std::uint32_t window = block_ + kMaxCopyLength;
    bytes_ = new (std::nothrow) std::uint8_t[kHistory + window + kPadding];
    ordinal_ = new (std::nothrow) std::uint32_t[window];
    previousPair_ = new (std::nothrow) std::int32_t[window];
    pairHead_ = new (std::nothrow) std::int32_t[65536];
    pairStamp_ = new (std::nothrow) std::uint32_t[65536]();
    ringFirst_ = new (std::nothrow) std::uint8_t[65536];
    ringNext_ = new (std::nothrow) std::uint8_t[65536];
    literalPrice_ = new (std::nothrow) std::uint32_t[window];
    escapePrice_ = new (std::nothrow) std::uint32_t[window];
    pathPrice_ = new (std::nothrow) std::uint32_t[window + 1];
    step_ = new (std::nothrow) OrvasChoice[window + 1];
    plan_ = new (std::nothrow) OrvasChoice[window];
    return bytes_ && ordinal_ && previousPair_ && pairHead_ && pairStamp_ && ringFirst_ && ringNext_ && literalPrice_ && escapePrice_ && pathPrice_ && step_ && plan_;
}

void PricingOrvasParser::Reset() {
    planCount_ = 0;
    planNext_ = 0;
}

OrvasChoice PricingOrvasParser::Choose(const OrvasState& s, const std::uint8_t* ahead, std::uint32_t available) {
    if (planNext_ >= planCount_ || s.historyPos != expectedPos_) Plan(s, ahead, available);
    const OrvasChoice choice = plan_[planNext_++];
    expectedPos_ = static_cast<std::uint16_t>(s.historyPos + (choice.length ? choice.length : 1));
    return choice;
}

// Sorts the ring of byte b (as it stands at the block's start) by the byte
// that follows each occurrence: ringFirst_[b][x] is the smallest rank k whose
// occurrence x follows, ringNext_[b][k] the next larger such rank, 0 ending
// the list. The most recent occurrence of the history's last byte is
// followed by the window's first byte.
void PricingOrvasParser::SortRing(const OrvasState& s, std::uint8_t b, std::uint8_t first) {
    std::uint8_t* heads = ringFirst_ + b * 256u;
    std::uint8_t* next = ringNext_ + b * 256u;
    std::memset(heads, 0, 256);
    const std::uint32_t ring = s.positionIndex[b];
    for (std::uint32_t k = candidates_; k >= 1; --k) {
        const std::uint32_t source = (s.positions[b][(ring - k) & 255u] + 1u) & 0xFFFFu;
        const std::uint8_t x = source == s.historyPos ? first : s.history[source];
        next[k] = heads[x];
        heads[x] = static_cast<std::uint8_t>(k);
    }
}

void PricingOrvasParser::Plan(const OrvasState& s, const std::uint8_t* ahead, std::uint32_t available) {
    const std::uint32_t window = available < block_ + kMaxCopyLength ? available : block_ + kMaxCopyLength;
    // Steps starting before `planned` are taken; all of them at the input's end.
    const std::uint32_t planned = window == available ? window : block_;

    // The bytes: history oldest first, then the window. Position i of the
    // window is bytes_[kHistory + i].
    std::uint8_t* bytes = bytes_;
    const std::uint32_t head = s.historyPos;
    std::memcpy(bytes, s.history + head, kHistory - head);
    std::memcpy(bytes + (kHistory - head), s.history, head);
    std::memcpy(bytes + kHistory, ahead, window);
    std::memset(bytes + kHistory + window, 0, kPadding);
    const std::uint8_t* at = bytes + kHistory;

    // For each window position q: how many equal bytes precede it in the
    // window, and the previous q' with the same pair (at[q'], at[q'+1]).
    std::uint32_t seen[256] = {};
    ++stamp_;
    for (std::uint32_t q = 0; q < window; ++q) {
        ordinal_[q] = seen[at[q]]++;
        if (q + 1 == window) break;
        const std::uint32_t key = (static_cast<std::uint32_t>(at[q]) << 8) | at[q + 1];
        previousPair_[q] = pairStamp_[key] == stamp_ ? pairHead_[key] : -1;
        pairHead_[key] = static_cast<std::int32_t>(q);
        pairStamp_[key] = stamp_;
    }
    bool ringSorted[256] = {};

    // Prices frozen at the block's start.
    std::uint32_t rootPrice[256];
    std::uint32_t rootEscape;
    RootPrices(s.pool.root, rootPrice, rootEscape);
    std::uint32_t referencePrice[256], runLengthPrice[256], copyLengthPrice[256];
    CodePrices(s.referenceModel, referencePrice);
    CodePrices(s.runLengthModel, runLengthPrice);
    CodePrices(s.copyLengthModel, copyLengthPrice);
    for (std::uint32_t i = 0; i < window; ++i) {
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i);
        const std::uint8_t recent[4] = {at[k - 1], at[k - 2], at[k - 3], at[k - 4]};
        PriceInModel(ContextModel(s, recent), s.pool.root, rootPrice, rootEscape, at[i], literalPrice_[i],
                     escapePrice_[i]);
    }

    pathPrice_[0] = 0;
    for (std::uint32_t i = 1; i <= window; ++i) pathPrice_[i] = 0xFFFFFFFFu;

    // Per position: the cheapest reference among the copies of each match
    // length (bestOfLength), then the cheapest for every length up to it.
    std::uint32_t bestOfLength[kMaxCopyLength + 1];
    std::uint32_t referenceOfLength[kMaxCopyLength + 1];
    for (std::uint32_t n = 0; n <= kMaxCopyLength; ++n) bestOfLength[n] = 0xFFFFFFFFu;

    std::uint32_t skipTo = 0;
    for (std::uint32_t i = 0; i < window; ++i) {
        const std::uint32_t here = pathPrice_[i];
        {
            const std::uint32_t p = here + literalPrice_[i];
            if (p < pathPrice_[i + 1]) {
                pathPrice_[i + 1] = p;
                step_[i + 1] = {};
            }
        }
        // Inside a copy of at least niceLength bytes nothing else is tried.
        if (i < skipTo) continue;
        const std::uint32_t limit = window - i < kMaxCopyLength ? window - i : kMaxCopyLength;
        const std::uint8_t previous = at[static_cast<std::ptrdiff_t>(i) - 1];
        const std::uint32_t escape = here + escapePrice_[i];

        // The run of the previous byte.
        std::uint32_t run = 0;
        while (run < limit && at[i + run] == previous) ++run;
        for (std::uint32_t n = 1; n <= run; ++n) {
            const std::uint32_t p = escape + referencePrice[0] + runLengthPrice[n];
            if (p < pathPrice_[i + n]) {
                pathPrice_[i + n] = p;
                step_[i + n] = {0, n};
            }
        }

        // Copies after the recent occurrences of the previous byte that the
        // next byte follows: first those inside the window (the previous
        // byte itself first), then those of the history's ring.
        std::uint32_t longest = 0;
        std::uint32_t longestPrice = 0xFFFFFFFFu;
        std::uint32_t lastDistance = 0;
        const std::uint32_t inWindow = i > 0 ? ordinal_[i - 1] + 1 : 0;
        std::int32_t occurrence = static_cast<std::int32_t>(i) - 1;
        std::uint32_t ringRank = 0;
        if (inWindow < candidates_) {
            if (!ringSorted[previous]) {
                SortRing(s, previous, at[0]);
                ringSorted[previous] = true;
            }
            ringRank = ringFirst_[previous * 256u + at[i]];
        }
        const std::uint8_t* ringNext = ringNext_ + previous * 256u;
        for (;;) {
            std::uint32_t r, distance;
            if (occurrence >= 0) {
                r = inWindow - ordinal_[occurrence];
                distance = i - static_cast<std::uint32_t>(occurrence) - 1;
                occurrence = previousPair_[occurrence];
                if (distance == 0) distance = kHistory;
            } else if (ringRank != 0) {
                r = inWindow + ringRank;
                const std::uint32_t source =
                    (s.positions[previous][(s.positionIndex[previous] - ringRank) & 255u] + 1u) & 0xFFFFu;
                ringRank = ringNext[ringRank];
                // Its distance from the write position, 1..65536, at the
                // block's start and i bytes later.
                const std::uint32_t atStart = (head - source) & 0xFFFFu;
                distance = (((atStart == 0 ? kHistory : atStart) + i - 1) & 0xFFFFu) + 1;
            } else {
                break;
            }
            if (r > candidates_) break;
            if (distance == lastDistance) continue;
            lastDistance = distance;
            const std::uint8_t* from = at + i - distance;
            const std::uint32_t p = referencePrice[r];
            // A copy no longer than the longest so far and no cheaper than it
            // gains nothing.
            if (p >= longestPrice && from[longest] != at[i + longest]) continue;
            const std::uint32_t n = MatchLength(from, at + i, limit);
            if (n == 0) continue;
            if (p < bestOfLength[n]) {
                bestOfLength[n] = p;
                referenceOfLength[n] = r;
            }
            if (n > longest || (n == longest && p < longestPrice)) {
                longest = n;
                longestPrice = p;
                if (n == limit) break;  // no later candidate is longer
            }
        }
        std::uint32_t best = 0xFFFFFFFFu;
        std::uint32_t bestReference = 0;
        for (std::uint32_t n = longest; n >= 1; --n) {
            if (bestOfLength[n] < best) {
                best = bestOfLength[n];
                bestReference = referenceOfLength[n];
            }
            bestOfLength[n] = 0xFFFFFFFFu;
            const std::uint32_t p = escape + best + copyLengthPrice[n];
            if (p < pathPrice_[i + n]) {
                pathPrice_[i + n] = p;
                step_[i + n] = {bestReference, n};
            }
        }
        const std::uint32_t reach = run > longest ? run : longest;
        if (reach >= niceLength_) skipTo = i + reach;
    }

    // Walk back from the window's end; keep the steps that start in the block.
    std::uint32_t count = 0;
    for (std::uint32_t j = window; j > 0;) {
        const OrvasChoice step = step_[j];
        j -= step.length ? step.length : 1;
        plan_[count++] = step;
    }
    // plan_ holds the steps last first; reverse, then cut at the block.
    for (std::uint32_t a = 0, b = count; a + 1 < b; ++a, --b) {
        const OrvasChoice t = plan_[a];
        plan_[a] = plan_[b - 1];
        plan_[b - 1] = t;
    }
    std::uint32_t kept = 0;
    for (std::uint32_t start = 0; kept < count && start < planned; ++kept)
        start += plan_[kept].length ? plan_[kept].length : 1;
    planCount_ = kept;
    planNext_ = 0;
    expectedPos_ = s.historyPos;
}

// ---------------------------------------------------------------------------
// Levels

std::unique_ptr<OrvasParser> MakeOrvasParser(int level) {
    if (level < kMinLevel) level = kMinLevel;
    if (level > kMaxLevel) level = kMaxLevel;
    struct Setting {
        std::uint32_t candidates;
        std::uint32_t block;   // 0: greedy
        std::uint32_t length;  // greedy: the shortest copy taken; planned: the nice length
    };
    static constexpr Setting kSettings[kMaxLevel] = {
        {4, 0, 4},       {8, 4096, 16},   {16, 4096, 32},  {32, 2048, 64},  {48, 2048, 96},
        {64, 1024, 128}, {96, 1024, 192}, {160, 1024, 255}, {255, 1024, 255},
    };
    const Setting& setting = kSettings[level - 1];
    if (setting.block == 0) {
        return std::unique_ptr<OrvasParser>(new (std::nothrow)
                                                GreedyOrvasParser(setting.candidates, setting.length));
    }
    std::unique_ptr<PricingOrvasParser> parser(new (std::nothrow)
                                                   PricingOrvasParser(setting.candidates, setting.block, setting.length));
    if (!parser || !parser->Allocate()) return nullptr;
    return parser;
}

}  // namespace ORVAS
