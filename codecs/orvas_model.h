// The ORVAS code's models and byte-level method, shared by both decoders.
//
// Terms:
//   symbol model  - a frequency table of up to 260 entries (occurrence count,
//                   symbol), ordered by non-increasing count; symbol -1 is the
//                   escape, 0..255 are byte values. Invariant:
//                   total = sum of the counts of entries 0..count-1.
//   sub-context   - a byte b at order o seen through b >> shift(o); each model
//                   has 128 sub-context slots (counter, child model index).
//   model pool    - the order-0 root and 2048 array models given out in order;
//                   0 <= used <= 2048, a child index k names array model k.
//
// A byte is predicted by the model found by walking from the root through
// the sub-contexts of up to four preceding bytes. Its escape falls back to
// the root, whose escape introduces a copy code: a run of the previous byte
// (reference 0) or a copy from just after the r-th most recent occurrence of
// the previous byte, and the escape of the reference model ends the stream.
//
// The range decoder is a parameter: `Coder::DecodeSymbol(SymbolModel&)`
// returns the symbol (kEscape for the escape) or kDecodeFailed when no index
// can be decoded. The two carriers differ only there. A failure is kept apart
// from the escape so that a failed reference code never passes for the end
// of stream.
#pragma once
#include <cstdint>

namespace ORVAS {

struct SymbolEntry {
    std::uint16_t occurrence;
    std::int16_t symbol;
};

struct SubModelSlot {
    std::uint16_t counter;
    std::int16_t model;  // array-model index, -1 for none
};

// Entries are summed in blocks of 16 for the decoders' search.
inline constexpr std::uint32_t kBlockShift = 4;
inline constexpr std::uint32_t kBlockCount = 17;  // 260 entries

struct SymbolModel {
    std::uint32_t total;
    std::uint32_t count;
    SymbolEntry symbols[260];
    SubModelSlot subModels[128];
    // blockSums[b] = the sum of the counts of entries 16 b to 16 b + 15 that
    // are in use; 0 past them. Kept by every model operation.
    std::uint16_t blockSums[kBlockCount];
};

inline constexpr std::int16_t kEscape = -1;
inline constexpr std::int32_t kDecodeFailed = -2;
inline constexpr std::uint32_t kModelCount = 2048;
inline constexpr std::uint32_t kHalvingTotal = 0x2000;

struct ModelPool {
    std::uint32_t used;
    SymbolModel root;
    SymbolModel models[kModelCount];
};

// Every table of one decoder. Allocated once, reused by later begins.
struct OrvasState {
    ModelPool pool;
    std::uint8_t last[4];
    std::uint32_t lastIndex;
    std::uint8_t history[65536];
    std::uint16_t historyPos;
    std::uint32_t positionIndex[256];
    std::uint32_t positions[256][256];
    std::int32_t copyLeft;
    std::int32_t copyFrom;  // history position, or -1 for a run of the previous byte
    SymbolModel referenceModel;
    SymbolModel runLengthModel;
    SymbolModel copyLengthModel;
    bool ended;
};

// The entry whose interval holds v: the first index i < count with
// v < occurrence(0) + ... + occurrence(i); `cum` receives the sum of the
// counts before it. Returns `count` when v is not below the total of the
// entries in use (only damaged input gives such a v).
inline std::uint32_t FindCumulative(const SymbolModel& model, std::uint32_t v, std::uint32_t& cum) {
    // total is the sum of the counts in use: below it, the walks below end
    // inside the entries in use without a bound check.
    if (v >= model.total) return model.count;
    // Whole blocks of 16 first, then the entries of the block that holds v.
    std::uint32_t sum = 0;
    std::uint32_t block = 0;
    for (;; ++block) {
        const std::uint32_t next = sum + model.blockSums[block];
        if (v < next) break;
        sum = next;
    }
    const SymbolEntry* entry = model.symbols + (block << kBlockShift);
    for (;; ++entry) {
        const std::uint32_t next = sum + entry->occurrence;
        if (v < next) break;
        sum = next;
    }
    cum = sum;
    return static_cast<std::uint32_t>(entry - model.symbols);
}

// FindCumulative for v = floor(x / range) (range 1..0xFFFF), without the
// division: v < s exactly when x < s * range, and every such product stays
// below 2^30 (totals below 2^14).
inline std::uint32_t FindCumulativeScaled(const SymbolModel& model, std::uint32_t x, std::uint32_t range,
                                          std::uint32_t& cum) {
    if (x >= model.total * range) return model.count;
    std::uint32_t sum = 0;
    std::uint32_t block = 0;
    for (;; ++block) {
        const std::uint32_t next = sum + model.blockSums[block];
        if (x < next * range) break;
        sum = next;
    }
    const SymbolEntry* entry = model.symbols + (block << kBlockShift);
    for (;; ++entry) {
        const std::uint32_t next = sum + entry->occurrence;
        if (x < next * range) break;
        sum = next;
    }
    cum = sum;
    return static_cast<std::uint32_t>(entry - model.symbols);
}

// The index of `symbol` among the entries in use, `cum` the sum of the
// counts before it; `count` when the model lacks it.
inline std::uint32_t FindSymbol(const SymbolModel& model, std::int32_t symbol, std::uint32_t& cum) {
    const std::uint32_t count = model.count;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const SymbolEntry entry = model.symbols[i];
        if (entry.symbol == symbol) {
            cum = sum;
            return i;
        }
        sum += entry.occurrence;
    }
    return count;
}

void ResetModel(SymbolModel& model);
// Moves entry `index`, whose count has just grown, ahead of the entries
// with a smaller count (CountSymbol's rare case); returns its new index.
std::uint32_t MoveCountedSymbol(SymbolModel& model, std::uint32_t index);
// Sets blockSums from the entries in use.
void SumBlocks(SymbolModel& model);
void HalveCounts(SymbolModel& model);

// Adds 1 to entry `index`'s count, moves it towards the front past every
// preceding entry whose count is now smaller (entries with an equal count
// stay ahead of it), and halves the counts once the total reaches 8192.
inline void CountSymbol(SymbolModel& model, std::uint32_t index) {
    SymbolEntry& entry = model.symbols[index];
    entry.occurrence = static_cast<std::uint16_t>(entry.occurrence + 1);
    if (index != 0 && model.symbols[index - 1].occurrence < entry.occurrence) index = MoveCountedSymbol(model, index);
    // The entries it passed had its old count: only its new place gains 1.
    ++model.blockSums[index >> kBlockShift];
    if (++model.total >= kHalvingTotal) HalveCounts(model);
}
void AppendSymbol(SymbolModel& model, std::int16_t symbol);

// Allocates the tables with the ordinary allocator; null when they cannot be
// had. Released with DeleteOrvasState.
OrvasState* NewOrvasState();
void DeleteOrvasState(OrvasState* state);

// A stream begins in two halves around the start of the range coder: first
// ResetForDecoding empties the model pool and the last four bytes, then the
// range coder starts, then ResetHistory clears the history, the occurrence
// rings, the reference and length models and any copy in progress.
void ResetForDecoding(OrvasState& state);
void ResetHistory(OrvasState& state);

// The sub-context shift of order o (0..3).
inline constexpr std::uint32_t kOrderShift[4] = {1, 3, 4, 5};
inline constexpr std::uint32_t kOrderThreshold[4] = {1, 8, 16, 32};

// Produces the byte x: into `last`, `positions`, `history` and the output.
inline void ProduceByte(OrvasState& s, std::uint8_t x, std::uint8_t* out) {
    s.last[s.lastIndex] = x;
    s.lastIndex = (s.lastIndex + 1) & 3;
    std::uint32_t& ring = s.positionIndex[x];
    s.positions[x][ring] = s.historyPos;
    ring = (ring + 1) & 255;
    s.history[s.historyPos] = x;
    s.historyPos = static_cast<std::uint16_t>(s.historyPos + 1);
    *out = x;
}

// Finds the context model of the next byte; `depth` receives its order.
inline SymbolModel& FindContextModel(OrvasState& s, std::uint32_t& depth) {
    SymbolModel* model = &s.pool.root;
    depth = 0;
    while (depth < 4) {
        const std::uint32_t c = s.last[(s.lastIndex + 3 - depth) & 3] >> kOrderShift[depth];
        const std::int16_t child = model->subModels[c].model;
        if (child < 0) break;
        model = &s.pool.models[child];
        ++depth;
    }
    return *model;
}
// After a literal was coded in `model` at `depth`: counts it, and once the
// count reaches the order's threshold creates the missing context models
// along the path of the recent bytes (each inheriting the frequent symbols
// of `model`, their counts divided by 16, plus an escape).
void GrowTree(OrvasState& s, SymbolModel& model, std::uint32_t depth, std::uint8_t literal);
// Sets up the copy of a decoded copy code (reference r, length L).
void StartCopy(OrvasState& s, std::int16_t reference, std::int16_t length);

// Decodes up to n bytes; fewer only at the end of stream or on failure.
template <class Coder>
std::uint32_t DecodeOrvasBytes(OrvasState& s, Coder& coder, std::uint8_t* out, std::uint32_t n) {
    if (s.ended) return 0;
    std::uint32_t produced = 0;
    while (produced < n) {
        if (s.copyLeft > 0) {
            std::uint32_t m = n - produced;
            if (static_cast<std::uint32_t>(s.copyLeft) < m) m = static_cast<std::uint32_t>(s.copyLeft);
            std::uint8_t x = s.history[static_cast<std::uint16_t>(s.historyPos - 1)];
            for (std::uint32_t k = 0; k < m; ++k) {
                if (s.copyFrom >= 0) {
                    x = s.history[s.copyFrom];
                    s.copyFrom = (s.copyFrom + 1) & 0xFFFF;
                }
                ProduceByte(s, x, out + produced++);
            }
            s.copyLeft -= static_cast<std::int32_t>(m);
            continue;
        }
        std::uint32_t depth = 0;
        SymbolModel& model = FindContextModel(s, depth);
        std::int32_t symbol = coder.DecodeSymbol(model);
        if (symbol == kDecodeFailed) return produced;
        bool copyCode = false;
        if (symbol == kEscape) {
            if (&model == &s.pool.root) {
                copyCode = true;
            } else {
                symbol = coder.DecodeSymbol(s.pool.root);
                if (symbol == kDecodeFailed) return produced;
                if (symbol == kEscape) {
                    copyCode = true;
                } else {
                    AppendSymbol(model, static_cast<std::int16_t>(symbol));
                }
            }
        }
        if (!copyCode) {
            ProduceByte(s, static_cast<std::uint8_t>(symbol), out + produced++);
            if (s.pool.used < kModelCount && depth < 4)
                GrowTree(s, model, depth, static_cast<std::uint8_t>(symbol));
            continue;
        }
        const std::int32_t reference = coder.DecodeSymbol(s.referenceModel);
        if (reference == kEscape) {
            s.ended = true;
            return produced;
        }
        if (reference == kDecodeFailed) return produced;
        const std::int32_t length =
            coder.DecodeSymbol(reference == 0 ? s.runLengthModel : s.copyLengthModel);
        if (length < 0) return produced;  // a failure, or an escape where a length belongs
        StartCopy(s, static_cast<std::int16_t>(reference), static_cast<std::int16_t>(length));
    }
    return produced;
}

}  // namespace ORVAS
