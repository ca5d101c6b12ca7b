// The side record and segment table of a heap, and the lookup of pointers
// handed in from outside.
#include "foundation/heap/segment_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/heap/heap_core.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

constexpr std::size_t kSidePage = 4096;

}  // namespace

HeapSide* NewSide(bool hasLock) {
    void* page = plat::PagesAllocate(kSidePage);
    if (!page) return nullptr;
    auto* side = new (page) HeapSide;
    side->hasLock = hasLock;
    const std::size_t tableStart = (sizeof(HeapSide) + alignof(Segment*) - 1) & ~(alignof(Segment*) - 1);
    side->segments = reinterpret_cast<Segment**>(static_cast<char*>(page) + tableStart);
    side->capacity = static_cast<std::uint32_t>((kSidePage - tableStart) / kTableEntryBytes);
    side->facts = reinterpret_cast<SegmentFacts*>(side->segments + side->capacity);
    return side;
}

void DeleteSide(HeapSide* side) {
    side->index.Release();
    if (side->tableBytes) plat::PagesFree(side->segments, side->tableBytes);
    side->~HeapSide();
    plat::PagesFree(side, kSidePage);
}

bool TableInsert(HeapSide* side, Segment* s) {
    if (side->count == side->capacity) {
        const std::size_t bytes = std::max<std::size_t>(kSidePage, std::size_t{side->capacity} * 2 * kTableEntryBytes);
        void* grown = plat::PagesAllocate(bytes);
        if (!grown) return false;
        const auto capacity = static_cast<std::uint32_t>(bytes / kTableEntryBytes);
        auto* segments = static_cast<Segment**>(grown);
        auto* facts = reinterpret_cast<SegmentFacts*>(segments + capacity);
        std::memcpy(segments, side->segments, side->count * sizeof(Segment*));
        std::memcpy(facts, side->facts, side->count * sizeof(SegmentFacts));
        if (side->tableBytes) plat::PagesFree(side->segments, side->tableBytes);
        side->segments = segments;
        side->facts = facts;
        side->tableBytes = bytes;
        side->capacity = capacity;
    }
    Segment** end = side->segments + side->count;
    Segment** at = std::upper_bound(side->segments, end, s, std::less<Segment*>());
    const auto i = static_cast<std::size_t>(at - side->segments);
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(Segment*));
    std::memmove(side->facts + i + 1, side->facts + i, (side->count - i) * sizeof(SegmentFacts));
    *at = s;
    side->facts[i] = SegmentFacts{s->segmentSize, s->record, nullptr};
    ++side->count;
    side->lastFound = 0;
    return true;
}

void TableRemove(HeapSide* side, Segment* s) {
    Segment** end = side->segments + side->count;
    Segment** at = std::lower_bound(side->segments, end, s, std::less<Segment*>());
    if (at == end || *at != s) return;
    const auto i = static_cast<std::size_t>(at - side->segments);
    std::memmove(at, at + 1, static_cast<std::size_t>(end - at - 1) * sizeof(Segment*));
    std::memmove(side->facts + i, side->facts + i + 1, (side->count - i - 1) * sizeof(SegmentFacts));
    --side->count;
    side->lastFound = 0;
}

void TableNoteRecord(HeapSide* side, Segment* s) {
    Segment** end = side->segments + side->count;
    Segment** at = std::lower_bound(side->segments, end, s, std::less<Segment*>());
    if (at == end || *at != s) return;
    SegmentFacts& facts = side->facts[at - side->segments];
    facts.record = s->record;
    facts.marks = s->record ? side->index.RecordOf(s)->marks : nullptr;
}

KRTHeap* FindSegment(KRTHeap* heap, const void* p) {
    SegmentFacts facts;
    return FindSegment(heap, p, &facts);
}

KRTHeap* FindSegment(KRTHeap* heap, const void* p, SegmentFacts* found) {
    HeapSide* side = heap->side;
    if (!side || !side->count) return nullptr;
    // The last segment that starts at or below p, by a binary search whose
    // steps are conditional moves rather than branches (the pointers freed
    // by a program come in no order a branch predictor could learn).
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    // Segments do not overlap: a segment whose range holds p is the one.
    {
        const std::uint32_t i = side->lastFound;
        Segment* s = side->segments[i];
        if (__builtin_expect(address - reinterpret_cast<std::uintptr_t>(s) < side->facts[i].size, 1)) {
            *found = side->facts[i];
            return s;
        }
    }
    Segment* const* base = side->segments;
    for (std::uint32_t n = side->count; n > 1;) {
        const std::uint32_t half = n / 2;
        base = reinterpret_cast<std::uintptr_t>(base[half]) <= address ? base + half : base;
        n -= half;
    }
    Segment* s = *base;
    const auto i = static_cast<std::uint32_t>(base - side->segments);
    const SegmentFacts facts = side->facts[i];
    const auto offset = address - reinterpret_cast<std::uintptr_t>(s);
    if (address < reinterpret_cast<std::uintptr_t>(s) || offset >= facts.size) return nullptr;
    side->lastFound = i;
    *found = facts;
    return s;
}

// A pointer is taken for a live block only when it lies in one of the heap's
// segments, a block header starts just before it (the marks of a normal
// segment say so; in a large-request segment both physical neighbours must
// agree: the preceding block ends exactly at this header and the following
// block, or the segment's end, starts exactly after this payload), that
// header has exactly the in-use bit (plus maybe last), and its payload stays
// inside the segment. A pointer into a block's middle, a freed block or
// another heap fails one of these checks, and no read leaves the heap's own
// segments.
Block* FindLiveBlock(KRTHeap* heap, const void* p, KRTHeap** segment, std::uint32_t* record) {
    if (reinterpret_cast<std::uintptr_t>(p) & 7) return nullptr;
    // The header is read below once the segment is known to hold it; asking
    // for its line now lets the search overlap the wait. (A prefetch never
    // faults.)
    __builtin_prefetch(static_cast<const char*>(p) - kBlockHeaderSize);
    SegmentFacts facts;
    Segment* s = FindSegment(heap, p, &facts);
    if (!s) return nullptr;
    // A release writes the header's figures and the head's link: both lines
    // are asked for now, to arrive while the block is checked.
    __builtin_prefetch(s, 1);
    __builtin_prefetch(reinterpret_cast<char*>(s) + kFirstBlockOffset, 1);
    const std::uint32_t size = facts.size;
    const std::uint32_t offset = OffsetOf(s, p);
    // The first block (payload at 88) is never live.
    if (offset < kFirstBlockOffset + 2 * kBlockHeaderSize || offset > size - 8) return nullptr;
    const std::uint32_t header = offset - kBlockHeaderSize;
    // In a normal segment the marks say whether a block header starts here:
    // then it is the heap's own header, and its bits say whether the block
    // is live.
    const std::uint64_t* marks = facts.marks;
    if (marks && !(marks[(header >> 9) * 2] & MarkBit(header))) return nullptr;
    Block* block = static_cast<Block*>(const_cast<void*>(p)) - 1;
    const std::uint32_t word = block->word;
    if ((word & (kBlockFree | kBlockFirst | kBlockInUse)) != kBlockInUse) return nullptr;
    const std::uint32_t payload = PayloadSize(block);
    if (payload < 8 || payload > size - offset) return nullptr;
    if (marks) {
        *segment = s;
        if (record) *record = facts.record;
        return block;
    }
    // A large-request segment: both physical neighbours must agree.
    const std::uint32_t before = block->previous;
    if (before < kFirstBlockOffset || (before & 7) || before >= header) return nullptr;
    Block* previous = BlockAt(s, before);
    if ((previous->word & (kBlockLast | kBlockInUse)) != kBlockInUse) return nullptr;
    if (before + kBlockHeaderSize + PayloadSize(previous) != header) return nullptr;
    const std::uint32_t end = offset + payload;
    if (word & kBlockLast) {
        if (end != size) return nullptr;
    } else {
        if (end > size - 2 * kBlockHeaderSize || BlockAt(s, end)->previous != header) return nullptr;
    }
    *segment = s;
    if (record) *record = facts.record;
    return block;
}

}  // namespace krt::heap
