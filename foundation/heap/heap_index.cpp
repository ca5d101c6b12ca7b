// The side records of the search: segment capacities in chain order under a
// max tree, and per-segment arrays of free blocks in list order under max
// trees. See heap_index.h.
#include "foundation/heap/heap_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/heap/heap_core.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

// The smallest index: 64 slots.
constexpr std::uint32_t kLeastSlots = 64;
// Pieces up to this size come from shared runs of pages.
constexpr std::size_t kRunBytes = std::size_t{128} << 10;

// The layout of an index of `capacity` slots (a power of two, at least 64),
// in 32-bit words: the payloads of the slots, [0, capacity); the levels of
// the max tree above them, from `capacity` on, each holding the largest
// payload of 16 entries of the level below, up to a level of one entry;
// then the block offsets of the slots. The levels take less than
// capacity / 2 words.
inline std::uint32_t OffsetsAt(std::uint32_t capacity) { return capacity + capacity / 2; }
inline std::size_t PieceBytes(std::uint32_t capacity) {
    return (std::size_t{OffsetsAt(capacity)} + capacity) * sizeof(std::uint32_t);
}

struct Levels {
    std::uint32_t start[8];
    std::uint32_t size[8];
    std::uint32_t top;  // the level of one entry
};

inline Levels LevelsOf(std::uint32_t capacity) {
    Levels l;
    std::uint32_t start = 0;
    std::uint32_t size = capacity;
    std::uint32_t level = 0;
    for (;; ++level) {
        l.start[level] = start;
        l.size[level] = size;
        if (size == 1) break;
        start += size;
        size = (size + 15) / 16;
    }
    l.top = level;
    return l;
}

// Scans of one group of 16 entries of a level. Both read all 16 words of
// the group whatever `count` says: a piece always has them (a level's last
// group is followed by the next level, the padding or the offsets), and the
// entries past `count` are left out of the answer. Payloads stay below
// 2^30, so signed comparisons order them.

// The highest k < count (1 <= count <= 16) with group[k] >= need (need >= 1),
// or -1 when there is none.
inline int HighestAtLeast(const std::uint32_t* group, std::uint32_t count, std::uint32_t need) {
#if defined(__SSE2__)
    const __m128i floor = _mm_set1_epi32(static_cast<int>(need - 1));
    const auto* v = reinterpret_cast<const __m128i*>(group);
    auto above = [&](int q) {
        return static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_loadu_si128(v + q), floor))));
    };
    const unsigned mask = (above(0) | above(1) << 4 | above(2) << 8 | above(3) << 12) & ((2u << (count - 1)) - 1);
    return mask ? 31 - std::countl_zero(mask) : -1;
#else
    for (int k = static_cast<int>(count); k-- > 0;)
        if (group[k] >= need) return k;
    return -1;
#endif
}

// The largest of group[0, count).
inline std::uint32_t GroupMax(const std::uint32_t* group, std::uint32_t count) {
#if defined(__SSE2__)
    if (count == 16) {
        const auto* v = reinterpret_cast<const __m128i*>(group);
        auto max = [](__m128i a, __m128i b) {
            const __m128i greater = _mm_cmpgt_epi32(a, b);
            return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
        };
        __m128i m = max(max(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                        max(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
    }
#endif
    std::uint32_t m = 0;
    for (std::uint32_t k = 0; k < count; ++k) m = std::max(m, group[k]);
    return m;
}

// Recomputes every level above the slots.
void BuildLevels(std::uint32_t* t, std::uint32_t capacity) {
    std::uint32_t start = 0;
    for (std::uint32_t size = capacity; size > 1;) {
        const std::uint32_t above = start + size;
        const std::uint32_t groups = (size + 15) / 16;
        for (std::uint32_t g = 0; g < groups; ++g) t[above + g] = GroupMax(t + start + 16 * g, std::min(16u, size - 16 * g));
        start = above;
        size = groups;
    }
}

// Sets slot `i` to `value` and brings the maxima above it up to date.
void Update(std::uint32_t* t, std::uint32_t capacity, std::uint32_t i, std::uint32_t value) {
    const std::uint32_t old = t[i];
    if (value == old) return;
    t[i] = value;
    std::uint32_t start = 0;
    std::uint32_t size = capacity;
    if (value > old) {
        // A maximum can only rise to the new value.
        while (size > 1) {
            const std::uint32_t above = start + size;
            i /= 16;
            if (t[above + i] >= value) return;
            t[above + i] = value;
            start = above;
            size = (size + 15) / 16;
        }
        return;
    }
    // A maximum that was the old value may fall: recomputed from its group.
    while (size > 1) {
        const std::uint32_t above = start + size;
        const std::uint32_t g = i / 16;
        if (t[above + g] != old) return;
        const std::uint32_t m = GroupMax(t + start + 16 * g, std::min(16u, size - 16 * g));
        if (m == old) return;
        t[above + g] = m;
        start = above;
        size = (size + 15) / 16;
        i = g;
    }
}

// The marks of a segment of `size` bytes: two words per 512 bytes, in
// bytes rounded up to a power of two (at least 64).
std::size_t MarkBytes(std::uint32_t size) {
    return std::bit_ceil(std::max<std::size_t>(64, (std::size_t{size} + 511) / 512 * 16));
}

// The slot number a listed block of 16 bytes or more keeps after its links.
inline std::uint32_t& KeptSlot(Block* b) { return reinterpret_cast<std::uint32_t*>(b + 1)[2]; }
inline std::uint32_t KeptSlot(const Block* b) { return reinterpret_cast<const std::uint32_t*>(b + 1)[2]; }

}  // namespace

bool PagedArray::Reserve(std::size_t count, std::size_t itemSize) {
    const std::size_t needed = count * itemSize;
    if (needed <= bytes) return true;
    std::size_t grown = std::max<std::size_t>(kPage, bytes * 2);
    while (grown < needed) grown *= 2;
    void* fresh = plat::PagesAllocate(grown);
    if (!fresh) return false;
    if (bytes) std::memcpy(fresh, items, bytes);
    Release();
    items = fresh;
    bytes = grown;
    return true;
}

void PagedArray::Release() {
    if (items) plat::PagesFree(items, bytes);
    items = nullptr;
    bytes = 0;
}

struct PageRun {
    void* pages;
    std::size_t bytes;
};

void FreeIndex::Release() {
    const PageRun* run = runs.As<PageRun>();
    for (std::uint32_t i = 0; i < runCount; ++i) plat::PagesFree(run[i].pages, run[i].bytes);
    runs.Release();
    runCount = 0;
    std::fill(std::begin(unusedPieces), std::end(unusedPieces), nullptr);
    std::fill(std::begin(unusedMarks), std::end(unusedMarks), nullptr);
    records.Release();
    order.Release();
    caps.Release();
}

// ---------------------------------------------------------------------------
// Segments in chain order.

// Makes the tree hold at least `needed` leaves and recomputes its inner nodes
// from the leaves.
bool FreeIndex::Rebuild(std::uint32_t needed) {
    if (needed > leaves) {
        std::uint32_t grown = leaves ? leaves : 8;
        while (grown < needed) grown *= 2;
        PagedArray fresh;
        if (!fresh.Reserve(2 * std::size_t{grown}, sizeof(std::uint32_t))) return false;
        std::memset(fresh.items, 0, fresh.bytes);
        if (leaves) std::memcpy(fresh.As<std::uint32_t>() + grown, caps.As<std::uint32_t>() + leaves, leaves * 4);
        caps.Release();
        caps = fresh;
        leaves = grown;
    }
    if (!leaves) return true;
    std::uint32_t* c = caps.As<std::uint32_t>();
    for (std::uint32_t i = leaves - 1; i; --i) c[i] = std::max(c[2 * i], c[2 * i + 1]);
    return true;
}

bool FreeIndex::AddSegment(KRTHeap* s, bool afterMain) {
    if (!freeRecord && !records.Reserve(recordCount + 1, sizeof(SegmentRecord))) return false;
    if (!order.Reserve(orderCount + 1, sizeof(std::uint32_t))) return false;
    if (orderCount + 1 > leaves && !Rebuild(orderCount + 1)) return false;
    const std::size_t markBytes = MarkBytes(s->segmentSize);
    void** unused = &unusedMarks[std::countr_zero(markBytes)];
    auto* marks = static_cast<std::uint64_t*>(TakeBytes(markBytes, unused));
    if (!marks) return false;
    // A fresh segment: the head alone, free.
    std::fill(marks, marks + markBytes / 8, std::uint64_t{0});
    std::uint32_t id;
    SegmentRecord* rs = records.As<SegmentRecord>();
    if (freeRecord) {
        id = freeRecord;
        freeRecord = rs[id].nextUnused;
    } else {
        id = recordCount++;
    }
    const std::uint32_t position = afterMain && orderCount ? 1 : orderCount;
    rs[id] = SegmentRecord{};
    rs[id].segment = s;
    rs[id].position = position;
    rs[id].freeBytes = s->freeBytes;
    rs[id].largestFree = s->largestFree;
    rs[id].head = PayloadSize(BlockAt(s, kFirstBlockOffset));
    rs[id].first = LinksOf(BlockAt(s, kFirstBlockOffset))->next;
    rs[id].marks = marks;
    MarkStart(&rs[id], kFirstBlockOffset);
    MarkFree(&rs[id], kFirstBlockOffset);
    s->record = id;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    std::memmove(o + position + 1, o + position, (orderCount - position) * 4);
    std::memmove(leaf + position + 1, leaf + position, (orderCount - position) * 4);
    o[position] = id;
    ++orderCount;
    for (std::uint32_t p = position + 1; p < orderCount; ++p) rs[o[p]].position = p;
    leaf[position] = Capacity(s);
    Rebuild(orderCount);
    return true;
}

void FreeIndex::RemoveSegment(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return;
    Drop(s);
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    SegmentRecord* rs = records.As<SegmentRecord>();
    std::memmove(o + position, o + position + 1, (orderCount - position - 1) * 4);
    std::memmove(leaf + position, leaf + position + 1, (orderCount - position - 1) * 4);
    --orderCount;
    leaf[orderCount] = 0;
    for (std::uint32_t p = position; p < orderCount; ++p) rs[o[p]].position = p;
    Rebuild(orderCount);
    const std::size_t markBytes = MarkBytes(s->segmentSize);
    GiveBytes(r->marks, &unusedMarks[std::countr_zero(markBytes)]);
    *r = SegmentRecord{};
    r->nextUnused = freeRecord;
    freeRecord = s->record;
    s->record = 0;
}

void FreeIndex::MoveAfterMain(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r || r->position <= 1) return;
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    std::rotate(o + 1, o + position, o + position + 1);
    std::rotate(leaf + 1, leaf + position, leaf + position + 1);
    SegmentRecord* rs = records.As<SegmentRecord>();
    for (std::uint32_t p = 1; p <= position; ++p) rs[o[p]].position = p;
    Rebuild(orderCount);
}

void FreeIndex::SwapWithPredecessor(KRTHeap* s) {
    if (SegmentRecord* r = RecordOf(s)) SwapWithPredecessor(r);
}

void FreeIndex::SwapWithPredecessor(SegmentRecord* r) {
    if (r->position < 1) return;
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    const std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    const std::uint32_t capHere = leaf[position];
    const std::uint32_t capBefore = leaf[position - 1];
    std::swap(o[position - 1], o[position]);
    SegmentRecord* rs = records.As<SegmentRecord>();
    rs[o[position - 1]].position = position - 1;
    rs[o[position]].position = position;
    SetLeaf(position - 1, capHere);
    SetLeaf(position, capBefore);
}

SegmentRecord* FreeIndex::SearchTree(std::uint32_t b, std::uint32_t* position) const {
    const std::uint32_t* c = caps.As<std::uint32_t>();
    std::uint32_t i = leaves + *position;
    // Up while no subtree to the right can hold b, then down to the leftmost
    // leaf that can.
    for (;;) {
        if (i == 1) return nullptr;
        if (!(i & 1) && c[i + 1] >= b) {
            ++i;
            break;
        }
        i >>= 1;
    }
    while (i < leaves) i = c[2 * i] >= b ? 2 * i : 2 * i + 1;
    if (i - leaves >= orderCount) return nullptr;
    const std::uint32_t found = i - leaves;
    *position = found;
    return records.As<SegmentRecord>() + order.As<std::uint32_t>()[found];
}

// ---------------------------------------------------------------------------
// Free blocks of a segment.

void* FreeIndex::TakeBytes(std::size_t bytes, void** unused) {
    if (void* piece = *unused) {
        *unused = *static_cast<void**>(piece);
        return piece;
    }
    const std::size_t runBytes = (std::max(bytes, kRunBytes) + kPage - 1) / kPage * kPage;
    if (!runs.Reserve(runCount + 1, sizeof(PageRun))) return nullptr;
    auto* run = static_cast<unsigned char*>(plat::PagesAllocate(runBytes));
    if (!run) return nullptr;
    runs.As<PageRun>()[runCount++] = PageRun{run, runBytes};
    // The first piece is handed out, the rest kept.
    for (std::size_t at = runBytes / bytes - 1; at >= 1; --at) GiveBytes(run + at * bytes, unused);
    return run;
}

void FreeIndex::GiveBytes(void* piece, void** unused) {
    *static_cast<void**>(piece) = *unused;
    *unused = piece;
}

std::uint32_t* FreeIndex::TakePiece(std::uint32_t capacity) {
    return static_cast<std::uint32_t*>(TakeBytes(PieceBytes(capacity), &unusedPieces[std::countr_zero(capacity)]));
}

void FreeIndex::GivePiece(std::uint32_t* piece, std::uint32_t capacity) {
    GiveBytes(piece, &unusedPieces[std::countr_zero(capacity)]);
}

std::uint32_t FreeIndex::FindBelow(const SegmentRecord* r, std::uint32_t bound, std::uint32_t need) const {
    const std::uint32_t* t = r->slots;
    // Within the group of the slot below `bound` first, then up the tree to
    // the nearest lower entry that holds enough, then down to its highest
    // slot that does.
    std::uint32_t level = 0;
    std::uint32_t start = 0;
    std::uint32_t size = r->capacity;
    std::uint32_t found;
    Levels l{};
    l.start[0] = 0;
    l.size[0] = size;
    for (std::uint32_t end = std::min(bound, size);;) {
        if (!end) return kNoSlot;
        const std::uint32_t low = (end - 1) & ~15u;
        if (const int k = HighestAtLeast(t + start + low, end - low, need); k >= 0) {
            found = low + static_cast<std::uint32_t>(k);
            break;
        }
        if (size == 1) return kNoSlot;
        start += size;
        size = (size + 15) / 16;
        ++level;
        l.start[level] = start;
        l.size[level] = size;
        end = low / 16;
    }
    while (level) {
        --level;
        // The entry above says this group holds enough.
        const std::uint32_t low = 16 * found;
        found = low + static_cast<std::uint32_t>(
                          HighestAtLeast(t + l.start[level] + low, std::min(16u, l.size[level] - low), need));
    }
    return found;
}

Block* FreeIndex::BlockIn(KRTHeap* s, const SegmentRecord* r, std::uint32_t slot) const {
    return BlockAt(s, r->slots[OffsetsAt(r->capacity) + slot]);
}

std::uint32_t FreeIndex::Largest(const SegmentRecord* r) const {
    return r->slots[LevelsOf(r->capacity).start[LevelsOf(r->capacity).top]];
}

std::uint32_t FreeIndex::SlotOf(KRTHeap* s, const SegmentRecord* r, const Block* b) const {
    // An 8-byte block has the occupied slot just below that of the block
    // before it in the list (the newest slot when that is the head).
    std::uint32_t eights = 0;
    std::uint32_t bound;
    for (const Block* at = b;; ++eights) {
        if (PayloadSize(at) >= 16) {
            bound = KeptSlot(at);
            break;
        }
        const std::uint32_t before = LinksOf(const_cast<Block*>(at))->previous;
        if (before == kFirstBlockOffset) {
            bound = r->used;
            ++eights;
            break;
        }
        at = BlockAt(s, before);
    }
    for (; eights; --eights) bound = FindBelow(r, bound, 1);
    return bound;
}

void FreeIndex::Set(KRTHeap* s, SegmentRecord* r, std::uint32_t slot, Block* b) {
    const std::uint32_t payload = PayloadSize(b);
    r->slots[OffsetsAt(r->capacity) + slot] = OffsetOf(s, b);
    Update(r->slots, r->capacity, slot, payload);
    if (payload >= 16) KeptSlot(b) = slot;
}

void FreeIndex::Add(KRTHeap* s, SegmentRecord* r, Block* b) {
    if (r->used == r->capacity) {
        // More than half in use: twice the room, so that at least half of
        // it is free after the compaction (which then pays for itself).
        const std::uint32_t capacity = 2 * r->live > r->capacity ? 2 * r->capacity : r->capacity;
        if (!Compact(s, r, capacity)) {
            Drop(s);
            return;
        }
    }
    const std::uint32_t slot = r->used++;
    ++r->live;
    Set(s, r, slot, b);
}

void FreeIndex::Remove(SegmentRecord* r, std::uint32_t slot) {
    Update(r->slots, r->capacity, slot, 0);
    --r->live;
    if (slot + 1 == r->used) --r->used;
}

bool FreeIndex::Compact(KRTHeap* s, SegmentRecord* r, std::uint32_t capacity) {
    std::uint32_t* from = r->slots;
    // Slots only move down: the same array is compacted in place.
    std::uint32_t* to = capacity == r->capacity ? from : TakePiece(capacity);
    if (!to) return false;
    const std::uint32_t* fromOffsets = from + OffsetsAt(r->capacity);
    std::uint32_t* toOffsets = to + OffsetsAt(capacity);
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < r->used; ++i) {
        const std::uint32_t payload = from[i];
        if (!payload) continue;
        const std::uint32_t offset = fromOffsets[i];
        to[n] = payload;
        toOffsets[n] = offset;
        if (payload >= 16) KeptSlot(BlockAt(s, offset)) = n;
        ++n;
    }
    std::fill(to + n, to + capacity, 0u);
    BuildLevels(to, capacity);
    if (to != from) GivePiece(from, r->capacity);
    r->slots = to;
    r->capacity = capacity;
    r->used = n;
    return true;
}

bool FreeIndex::Build(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return false;
    if (r->indexed) return true;
    std::uint32_t count = 0;
    std::uint32_t last = 0;
    for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next) {
        last = at;
        ++count;
    }
    std::uint32_t capacity = kLeastSlots;
    while (capacity < 2 * std::uint64_t{count}) capacity *= 2;
    std::uint32_t* t = TakePiece(capacity);
    if (!t) return false;
    r->slots = t;
    r->capacity = capacity;
    r->used = 0;
    r->live = 0;
    r->indexed = 1;
    r->failedRequest = 0;
    r->fingerTarget = 0;
    std::fill(t, t + OffsetsAt(capacity), 0u);
    // Oldest first (from the end of the list), so that slots follow the list.
    for (std::uint32_t at = last; at && at != kFirstBlockOffset; at = LinksOf(BlockAt(s, at))->previous) {
        Block* b = BlockAt(s, at);
        const std::uint32_t slot = r->used++;
        t[slot] = PayloadSize(b);
        t[OffsetsAt(capacity) + slot] = at;
        if (PayloadSize(b) >= 16) KeptSlot(b) = slot;
    }
    r->live = r->used;
    BuildLevels(t, capacity);
    return true;
}

void FreeIndex::Drop(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return;
    if (r->slots) GivePiece(r->slots, r->capacity);
    r->slots = nullptr;
    r->capacity = 0;
    r->used = 0;
    r->live = 0;
    r->indexed = 0;
    r->failedRequest = 0;
    r->walked = 0;
    r->walks = 0;
    r->fingerTarget = 0;
}

// ---------------------------------------------------------------------------
// Validation.

namespace {

bool Problem(std::string* problem, const char* text) {
    if (problem) *problem = text;
    return false;
}

}  // namespace

bool FreeIndex::Check(KRTHeap* heap, std::string* problem) const {
    std::uint32_t position = 0;
    const std::uint32_t* o = order.As<std::uint32_t>();
    for (KRTHeap* s = heap; s; s = s->next) {
        if (!s->freeList) {
            if (s->record) return Problem(problem, "large segment with a search record");
            continue;
        }
        const SegmentRecord* r = RecordOf(s);
        if (!r || r->segment != s) return Problem(problem, "segment without its search record");
        if (position >= orderCount || o[position] != s->record || r->position != position)
            return Problem(problem, "search order differs from the chain");
        if (r->freeBytes != s->freeBytes || r->largestFree != s->largestFree ||
            r->head != PayloadSize(BlockAt(s, kFirstBlockOffset)) ||
            r->first != LinksOf(BlockAt(s, kFirstBlockOffset))->next)
            return Problem(problem, "segment figures in the record differ from the header");
        if (caps.As<std::uint32_t>()[leaves + position] < Capacity(s))
            return Problem(problem, "segment capacity below its bound");
        // The capacity bounds every request the segment can serve.
        std::uint32_t fit = 0;
        for (std::uint32_t at = kFirstBlockOffset; at; at = LinksOf(BlockAt(s, at))->next) {
            const std::uint32_t payload = PayloadSize(BlockAt(s, at));
            const std::uint32_t spare = at == kFirstBlockOffset ? 32 : 8;
            if (payload >= spare + 8) fit = std::max(fit, payload - spare);
        }
        if (fit > Capacity(s)) return Problem(problem, "segment bound below a fitting block");
        // The marks name every block header and say which are free.
        std::uint32_t marked = 0;
        for (std::uint32_t at = kFirstBlockOffset;;) {
            Block* b = BlockAt(s, at);
            if (!IsStart(r, at) || IsFree(r, at) != ((b->word & kBlockFree) != 0))
                return Problem(problem, "block marks differ from the blocks");
            ++marked;
            if (b->word & kBlockLast) break;
            at += kBlockHeaderSize + PayloadSize(b);
        }
        std::uint32_t starts = 0;
        for (std::size_t w = 0; w < MarkBytes(s->segmentSize) / 8; w += 2) {
            starts += static_cast<std::uint32_t>(std::popcount(r->marks[w]));
            if (r->marks[w + 1] & ~r->marks[w]) return Problem(problem, "free mark without a block");
        }
        if (starts != marked) return Problem(problem, "block mark without a block");
        ++position;
        if (!r->indexed) {
            if (r->slots) return Problem(problem, "index kept for a walked segment");
            if (r->fingerTarget) {
                // The stretch lies in the list as recorded.
                std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next;
                while (at && at != r->fingerFirst) at = LinksOf(BlockAt(s, at))->next;
                std::uint32_t most = 0;
                std::uint64_t sum = 0;
                while (at && at != r->fingerTarget) {
                    const std::uint32_t payload = PayloadSize(BlockAt(s, at));
                    most = std::max(most, payload);
                    sum += payload;
                    at = LinksOf(BlockAt(s, at))->next;
                }
                if (!at || most != r->fingerMax || sum != r->fingerSum)
                    return Problem(problem, "walk finger differs from the list");
            }
            continue;
        }
        // The slots hold the listed blocks in list order, the oldest lowest,
        // and nothing else; the maxima above them agree.
        const std::uint32_t* t = r->slots;
        const std::uint32_t* offsets = t + OffsetsAt(r->capacity);
        std::uint32_t listed = 0;
        std::uint32_t previousSlot = r->used;
        for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next) {
            Block* b = BlockAt(s, at);
            const std::uint32_t slot = SlotOf(s, r, b);
            if (slot == kNoSlot || slot >= previousSlot) return Problem(problem, "index slots differ from list order");
            if (offsets[slot] != at || t[slot] != PayloadSize(b)) return Problem(problem, "free block missing from the index");
            previousSlot = slot;
            ++listed;
        }
        std::uint32_t occupied = 0;
        for (std::uint32_t i = 0; i < r->capacity; ++i) {
            if (t[i] && i >= r->used) return Problem(problem, "index slot above the used ones");
            occupied += t[i] != 0;
        }
        if (listed != r->live || occupied != r->live) return Problem(problem, "index holds blocks not on the free list");
        const Levels l = LevelsOf(r->capacity);
        for (std::uint32_t level = 1; level <= l.top; ++level) {
            for (std::uint32_t g = 0; g < l.size[level]; ++g) {
                std::uint32_t m = 0;
                for (std::uint32_t k = 16 * g; k < std::min(16 * g + 16, l.size[level - 1]); ++k)
                    m = std::max(m, t[l.start[level - 1] + k]);
                if (t[l.start[level] + g] != m) return Problem(problem, "index maxima differ from the slots");
            }
        }
    }
    if (position != orderCount) return Problem(problem, "search order longer than the chain");
    return true;
}

}  // namespace krt::heap
