// The full validation walk of a heap (for tests and debugging).
#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/heap/heap_core.h"
#include "foundation/heap/segment_table.h"

namespace krt::heap {

namespace {

// Gives back false in every case, so a check can report and leave in a single return statement. A
// null `problem` skips building the text.
bool Fail(std::string* problem, const std::string& text, const void* where) {
    if (problem) {
        char address[32];
        std::snprintf(address, sizeof address, " at %p", where);
        *problem = text + address;
    }
    return false;
}

// Works in two passes: the first steps through the blocks by their sizes and tallies the free
// ones, the second follows the free list and compares it with those tallies. The order of the
// checks matters, since each one keeps the later reads and subtractions in range.
bool ValidateSegment(KRTHeap* heap, KRTHeap* s, std::string* problem) {
    const std::uint32_t size = s->segmentSize;
    // The minimum is 80 + 2 * 8 = 96 bytes, room for one block with the smallest payload. It also
    // keeps the unsigned `size - 2 * kBlockHeaderSize` below from wrapping.
    if (size < kSegmentHeaderSize + 2 * kBlockHeaderSize) return Fail(problem, "segment too small", s);
    std::uint64_t freeSum = 0;
    std::uint32_t largest = 0;
    std::uint32_t freeCount = 0;
    std::uint32_t offset = kFirstBlockOffset;
    std::uint32_t previous = 0;
    bool previousFree = false;
    for (;;) {
        if (offset > size - 2 * kBlockHeaderSize) return Fail(problem, "block header outside segment", s);
        Block* b = BlockAt(s, offset);
        const std::uint32_t payload = PayloadSize(b);
        const bool first = offset == kFirstBlockOffset;
        if (!(b->word & kBlockInUse)) return Fail(problem, "block without in-use bit", b);
        if (((b->word & kBlockFirst) != 0) != first) return Fail(problem, "first bit wrong", b);
        if (payload < 8 || payload % 8) return Fail(problem, "bad payload size", b);
        // Written as a subtraction because the offset check above guarantees `size - offset` is at
        // least 16, so it cannot wrap, while a sum with a damaged payload is avoided.
        if (payload > size - offset - kBlockHeaderSize) return Fail(problem, "payload past segment end", b);
        if (b->previous != previous) return Fail(problem, "wrong back link", b);
        const bool isFree = (b->word & kBlockFree) != 0;
        if (first && !isFree) return Fail(problem, "first block not free", b);
        if (isFree) {
            if (previousFree) return Fail(problem, "two free neighbours", b);
            freeSum += payload;
            largest = std::max(largest, payload);
            ++freeCount;
        }
        previousFree = isFree;
        // In a large-request segment the first block gives 80 + 8 + 32 = 120, and the second gives
        // 120 + 8 + (size - 128) = size, exactly the segment's end.
        const std::uint32_t end = offset + kBlockHeaderSize + payload;
        if (b->word & kBlockLast) {
            if (end != size) return Fail(problem, "last block does not end the segment", b);
            break;
        }
        // The next turn would reject this offset too, but here the report names the block that
        // lacks the bit.
        if (end == size) return Fail(problem, "block ends the segment without last bit", b);
        previous = offset;
        offset = end;
    }
    if (freeSum != s->freeBytes) return Fail(problem, "free bytes differ from free payloads", s);
    if (s->freeList == 0) {
        // A large-request segment: the 32-byte first block and one block.
        if (s == heap) return Fail(problem, "main segment without free list", s);
        if (freeCount != 1) return Fail(problem, "large segment with more free blocks", s);
        return true;
    }
    if (s->freeList != kFirstBlockOffset) return Fail(problem, "free list head is not the first block", s);
    // The field is an upper bound, so a value above the true largest payload passes.
    if (s->largestFree < largest) return Fail(problem, "largest-free bound below a free payload", s);
    // The list: starts at the head, back links agree, only free blocks, each
    // free block once (the count matches the walk above).
    std::uint32_t listed = 0;
    std::uint32_t before = 0;
    for (std::uint32_t at = kFirstBlockOffset; at; at = LinksOf(BlockAt(s, at))->next) {
        // Checked before the block at `at` is read, since a damaged link could lead outside the
        // segment. With a size of 4096, offsets 80 to 4080 in steps of 8 pass.
        if (at < kFirstBlockOffset || at > size - 2 * kBlockHeaderSize || at % 8)
            return Fail(problem, "free link outside segment", s);
        Block* b = BlockAt(s, at);
        if (!(b->word & kBlockFree)) return Fail(problem, "allocated block on free list", b);
        if (LinksOf(b)->previous != before) return Fail(problem, "free list back link wrong", b);
        // Limits the walk to the number of free blocks, whatever the links hold.
        if (++listed > freeCount) return Fail(problem, "free list longer than free blocks", s);
        before = at;
    }
    if (listed != freeCount) return Fail(problem, "free block missing from free list", s);
    return true;
}

}  // namespace

// Follows the chain from the main segment and stops at the first violation. Having no heap at all
// counts as valid.
bool ValidateHeap(KRTHeap* heap, std::string* problem) {
    heap = heap ? heap : g_globalHeap.load(std::memory_order_acquire);
    if (!heap) return true;
    HeapGuard guard(heap, EffectiveFlags(heap, 0));
    if (heap->previous) return Fail(problem, "main segment has a predecessor", heap);
    std::uint32_t segments = 1;
    bool largeSeen = false;
    KRTHeap* s = heap;
    for (;;) {
        SegmentFacts facts{};
        if (FindSegment(heap, s, &facts) != s) return Fail(problem, "segment missing from table", s);
        // A segment without a record must have null marks in the table.
        if (facts.size != s->segmentSize || facts.record != s->record ||
            facts.marks != (s->record ? heap->side->index.RecordOf(s)->marks : nullptr))
            return Fail(problem, "segment table facts differ from the header", s);
        if (s != heap && s->side) return Fail(problem, "side record in a further segment", s);
        if (s->freeList == 0) {
            largeSeen = true;
        } else if (largeSeen) {
            return Fail(problem, "normal segment after a large one", s);
        }
        if (!ValidateSegment(heap, s, problem)) return false;
        if (!s->next) break;
        if (s->next->previous != s) return Fail(problem, "chain back link wrong", s->next);
        s = s->next;
        ++segments;
    }
    // A null `lastSegment` stands for the main segment itself.
    if (s != (heap->lastSegment ? heap->lastSegment : heap)) return Fail(problem, "last segment wrong", s);
    // Every chained segment was found in the table above, so equal counts mean the table holds no
    // others.
    if (heap->side && segments != heap->side->count) return Fail(problem, "table and chain differ", heap);
    if (heap->side) {
        std::string text;
        if (!heap->side->index.Check(heap, &text)) return Fail(problem, text, heap);
    }
    return true;
}

}  // namespace krt::heap
