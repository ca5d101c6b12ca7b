// The ORVAS code's symbol models, model tree and copy codes.
#include "codecs/orvas_model.h"

#include <cstring>
#include <new>

#include "platform/memory.h"

namespace ORVAS {

void ResetModel(SymbolModel& model) {
    model.total = 257;
    model.count = 257;
    for (std::uint32_t i = 0; i < 256; ++i) model.symbols[i] = {1, static_cast<std::int16_t>(i)};
    model.symbols[256] = {1, kEscape};
    for (std::uint32_t b = 0; b < kBlockCount; ++b) model.blockSums[b] = b < 16 ? 16 : 1;
    for (SubModelSlot& slot : model.subModels) slot = {0, -1};
}

void SumBlocks(SymbolModel& model) {
    for (std::uint16_t& sum : model.blockSums) sum = 0;
    for (std::uint32_t i = 0; i < model.count; ++i)
        model.blockSums[i >> kBlockShift] = static_cast<std::uint16_t>(model.blockSums[i >> kBlockShift] + model.symbols[i].occurrence);
}

std::uint32_t MoveCountedSymbol(SymbolModel& model, std::uint32_t index) {
    const SymbolEntry entry = model.symbols[index];
    // Entries with an equal count stay ahead of the one that grew.
    while (index > 0 && model.symbols[index - 1].occurrence < entry.occurrence) {
        model.symbols[index] = model.symbols[index - 1];
        --index;
    }
    model.symbols[index] = entry;
    return index;
}

void HalveCounts(SymbolModel& model) {
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < model.count; ++i) {
        SymbolEntry& entry = model.symbols[i];
        entry.occurrence = static_cast<std::uint16_t>((entry.occurrence + 1u) / 2u);
        total += entry.occurrence;
    }
    model.total = total;
    SumBlocks(model);
    for (SubModelSlot& slot : model.subModels) slot.counter = static_cast<std::uint16_t>(slot.counter / 2u);
}

void AppendSymbol(SymbolModel& model, std::int16_t symbol) {
    // A model holds at most 256 bytes and one escape: an array model starts
    // from a copy of distinct entries plus the escape and gains only symbols
    // it did not have (decoding found it absent there).
    if (model.count >= 260) return;
    model.symbols[model.count] = {1, symbol};
    ++model.blockSums[model.count >> kBlockShift];
    ++model.count;
    ++model.total;
}

// The tables (about 3.5 MB, mostly the model pool, touched model by model)
// sit on large pages where the system grants them: a handful of page faults
// instead of hundreds, and fewer address translation misses.
OrvasState* NewOrvasState() {
    void* memory = plat::TablePagesAllocate(sizeof(OrvasState));
    return memory ? new (memory) OrvasState : nullptr;
}

void DeleteOrvasState(OrvasState* state) {
    if (!state) return;
    state->~OrvasState();
    plat::TablePagesFree(state, sizeof(OrvasState));
}

void ResetForDecoding(OrvasState& state) {
    state.pool.used = 0;
    ResetModel(state.pool.root);
    std::memset(state.last, 0, sizeof state.last);
    state.lastIndex = 0;
}

void ResetHistory(OrvasState& state) {
    std::memset(state.history, 0, sizeof state.history);
    std::memset(state.positionIndex, 0, sizeof state.positionIndex);
    std::memset(state.positions, 0, sizeof state.positions);
    state.historyPos = 0;
    ResetModel(state.referenceModel);
    ResetModel(state.runLengthModel);
    ResetModel(state.copyLengthModel);
    state.copyLeft = 0;
    state.copyFrom = -1;
    state.ended = false;
}

// The byte `back` places before the next one (0 = the most recent).
static std::uint8_t RecentByte(const OrvasState& s, std::uint32_t back) {
    return s.last[(s.lastIndex + 3 - back) & 3];
}

void GrowTree(OrvasState& s, SymbolModel& model, std::uint32_t depth, std::uint8_t literal) {
    SubModelSlot& counted = model.subModels[literal >> kOrderShift[depth]];
    counted.counter = static_cast<std::uint16_t>(counted.counter + 1);
    if (counted.counter < kOrderThreshold[depth]) return;

    SymbolModel* node = &s.pool.root;
    for (std::uint32_t j = 0; j <= depth; ++j) {
        SubModelSlot& slot = node->subModels[RecentByte(s, j) >> kOrderShift[j]];
        if (slot.model >= 0) {
            node = &s.pool.models[slot.model];
            continue;
        }
        // A new model inherits the frequent symbols of the model in which the
        // literal was decoded, their counts divided by 16, plus an escape.
        const std::uint32_t index = s.pool.used++;
        slot.model = static_cast<std::int16_t>(index);
        SymbolModel& created = s.pool.models[index];
        std::uint32_t count = 0;
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < model.count; ++i) {
            const SymbolEntry entry = model.symbols[i];
            const std::uint16_t scaled = static_cast<std::uint16_t>(entry.occurrence / 16u);
            if (entry.symbol == kEscape || scaled == 0) continue;
            created.symbols[count++] = {scaled, entry.symbol};
            total += scaled;
        }
        created.symbols[count++] = {1, kEscape};
        created.count = count;
        created.total = total + 1;
        SumBlocks(created);
        for (SubModelSlot& sub : created.subModels) sub = {0, -1};
        return;
    }
}

void StartCopy(OrvasState& s, std::int16_t reference, std::int16_t length) {
    s.copyLeft = length;
    if (reference == 0) {
        s.copyFrom = -1;
        return;
    }
    const std::uint8_t previous = s.history[static_cast<std::uint16_t>(s.historyPos - 1)];
    const std::uint32_t ring = (s.positionIndex[previous] - static_cast<std::uint32_t>(reference)) & 255;
    s.copyFrom = static_cast<std::int32_t>((s.positions[previous][ring] + 1) & 0xFFFF);
}

}  // namespace ORVAS
