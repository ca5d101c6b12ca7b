// Side records that shorten the search for a fitting block without changing
// which block is found.
//
// The search takes the first segment in chain order (main segment, then the
// normal segments) that holds a fitting block, and in it the first fitting
// block in free-list order. The list starts with the segment's first block;
// every other free block enters it directly after the head, so the rest of
// the list is ordered newest first. Two records answer the same question
// without walking:
//
// - Segment choice: the normal segments in chain order, each with a capacity
//   (an upper bound of the largest request it can serve, brought down when a
//   search there finds nothing), under a max tree.
//   The first position whose capacity reaches a request is found in O(log n).
//
// - Block choice: a segment whose list walks grow long gets an index of its
//   free blocks other than the head: an array of slots in list order, the
//   oldest first, each the payload (0 for an empty slot) and the offset of a
//   block, under a max tree of fanout 16. A block entering the list is the
//   newest: it takes the next slot. A block that changes size or moves its
//   header keeps its slot. The first fitting block in list order is the
//   highest slot with a large enough payload: found by scanning at most two
//   cache lines per level of the tree (three levels for 4 096 slots). A full
//   array is compacted (and doubled when more than half of it is in use).
//   A listed block of 16 bytes or more keeps its slot number in its payload,
//   after the list links; an 8-byte block (which can serve no request) has
//   no room for it and takes the occupied slot just below that of the block
//   before it in the list. A segment without an index is walked as before;
//   an index that cannot get memory is dropped and the segment walked.
//
// Everything here lives in pages of its own beside the heap and is used under
// the heap's lock; segment headers keep only the number of their record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct KRTHeap;

namespace krt::heap {

struct Block;

// A growable array of plain items in pages of its own.
struct PagedArray {
    void* items = nullptr;
    std::size_t bytes = 0;
    // Makes room for `count` items of `itemSize` bytes, keeping the contents.
    bool Reserve(std::size_t count, std::size_t itemSize);
    void Release();
    template <class T>
    T* As() const {
        return static_cast<T*>(items);
    }
};

struct SegmentRecord {
    KRTHeap* segment;  // null while the record is unused
    // The free-block index (null: none): `capacity` payloads (0: empty
    // slot), then the levels of the max tree, then `capacity` offsets; see
    // heap_index.cpp.
    std::uint32_t* slots;
    std::uint32_t capacity;
    std::uint32_t used;  // slots taken since the last compaction; those above are empty
    std::uint32_t live;  // occupied slots
    std::uint32_t nextUnused;  // the next unused record, while unused
    std::uint32_t position;
    // The segment's figures that searches and releases read, kept here
    // and written through to the header: the header and the head of every
    // segment lie at the same offsets in their pages and so compete for the
    // same few cache sets. Equal to the header's free bytes and largest
    // free, the head's payload and the head's next link.
    std::uint32_t freeBytes;
    std::uint32_t largestFree;
    std::uint32_t head;
    std::uint32_t first;
    // Two bits per 8 bytes of the segment, in pairs of words per 512
    // bytes (word 2g: a block header starts here; word 2g + 1: a free
    // one): a pointer handed in is known for a block's payload, and a
    // released block's neighbours for free or not, without reading their
    // headers (which usually lie in other cache lines, often other pages).
    std::uint64_t* marks;
    // No request from this one on fits any block of the segment (0: not
    // known): set by a walk that found nothing, raised past what a block
    // that grows can serve; segments without an index only. Carving never
    // makes a block fit that did not.
    std::uint32_t failedRequest;
    std::uint32_t indexed;  // 1 when `slots` is kept up to date
    std::uint32_t walked;   // long walks in the current window
    std::uint32_t walks;    // walks in the current window
    // Where the last walk went (segments without an index): the list from
    // `fingerFirst` up to, not including, `fingerTarget` (0: no finger) held
    // blocks whose largest payload is `fingerMax` and whose payloads add up
    // to `fingerSum`. Blocks only enter the list directly after the head,
    // before that stretch; any other change to the list or to a listed
    // block's size clears the finger, so a walk that reaches `fingerFirst`
    // with a request none of the stretch can serve goes straight on to
    // `fingerTarget`, with the same outcome as passing block by block.
    std::uint32_t fingerFirst;
    std::uint32_t fingerTarget;
    std::uint32_t fingerMax;
    std::uint32_t fingerSum;
};

// The marks of the block header at `offset` (SegmentRecord::marks).
inline std::uint64_t& StartWord(SegmentRecord* r, std::uint32_t offset) { return r->marks[(offset >> 9) * 2]; }
inline std::uint64_t& FreeWord(SegmentRecord* r, std::uint32_t offset) { return r->marks[(offset >> 9) * 2 + 1]; }
inline std::uint64_t MarkBit(std::uint32_t offset) { return std::uint64_t{1} << ((offset >> 3) & 63); }
inline bool IsStart(const SegmentRecord* r, std::uint32_t offset) {
    return (r->marks[(offset >> 9) * 2] & MarkBit(offset)) != 0;
}
inline bool IsFree(const SegmentRecord* r, std::uint32_t offset) {
    return (r->marks[(offset >> 9) * 2 + 1] & MarkBit(offset)) != 0;
}
inline void MarkStart(SegmentRecord* r, std::uint32_t offset) { StartWord(r, offset) |= MarkBit(offset); }
inline void MarkFree(SegmentRecord* r, std::uint32_t offset) { FreeWord(r, offset) |= MarkBit(offset); }
// The header at `offset` is gone (merged into its predecessor).
inline void Unmark(SegmentRecord* r, std::uint32_t offset) {
    StartWord(r, offset) &= ~MarkBit(offset);
    FreeWord(r, offset) &= ~MarkBit(offset);
}
inline void UnmarkFree(SegmentRecord* r, std::uint32_t offset) { FreeWord(r, offset) &= ~MarkBit(offset); }

// A slot number that names no slot.
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

struct FreeIndex {
    PagedArray records;  // SegmentRecord; entry 0 means "no record"
    std::uint32_t recordCount = 1;
    std::uint32_t freeRecord = 0;
    PagedArray order;  // record numbers of the searchable segments in chain order
    std::uint32_t orderCount = 0;
    PagedArray caps;  // max tree over `order`: node 1 is the root, leaves from `leaves` on
    std::uint32_t leaves = 0;
    // The memory of the block indexes: pieces of one size per capacity
    // (kept for reuse when an index goes), carved from runs of pages that
    // are listed in `runs` and returned by Release.
    PagedArray runs;  // PageRun
    std::uint32_t runCount = 0;
    void* unusedPieces[32] = {};  // by log2 of the capacity
    void* unusedMarks[40] = {};   // by log2 of the size

    void Release();

    // Segments. A segment without a record (large-request segments) is never
    // searched.
    bool AddSegment(KRTHeap* s, bool afterMain);  // false: no memory, nothing changed
    void RemoveSegment(KRTHeap* s);
    void MoveAfterMain(KRTHeap* s);
    void SwapWithPredecessor(KRTHeap* s);
    void SwapWithPredecessor(SegmentRecord* r);
    // The record at `position` of the search order.
    SegmentRecord* At(std::uint32_t position) const {
        return records.As<SegmentRecord>() + order.As<std::uint32_t>()[position];
    }
    // The record of the first searchable segment at or after `position`
    // whose capacity may hold `b` bytes, with its position; null when none.
    SegmentRecord* NextCandidate(std::uint32_t b, std::uint32_t* position) const;
    // The capacity kept for the main segment (position 0).
    std::uint32_t MainCapacity() const { return caps.As<std::uint32_t>()[leaves]; }
    // The capacity kept for a segment only ever needs to bound what it can
    // serve: carving leaves it alone (an indexed segment's follows its
    // largest block down), a release raises it (Raise), a search that finds
    // nothing brings it down to the segment's own bound (Refresh).
    // (`r` is the record of `s`.)
    void Raise(KRTHeap* s, const SegmentRecord* r);
    void Refresh(KRTHeap* s, const SegmentRecord* r);

    SegmentRecord* RecordOf(KRTHeap* s) const;  // null for large-request segments
    // The record of the segment before `r`'s in the search order (the chain).
    SegmentRecord* Before(const SegmentRecord* r) const;
    // Clears the finger of the segment's last walk (heap_core.h).
    void Touched(KRTHeap* s) const;

    // Free blocks of an indexed segment (`r` is its record). The head (first
    // block) is never indexed.
    //
    // The slot of the listed block `b`, read from the block or, for an 8-byte
    // block, from its predecessors in the list: so it must be asked before
    // the block grows out of 8 bytes or the list around it changes.
    std::uint32_t SlotOf(KRTHeap* s, const SegmentRecord* r, const Block* b) const;
    // `b` has just entered the list after the head: the next slot. Without
    // memory for a compaction that must grow the array, the index is dropped
    // and the segment walked.
    void Add(KRTHeap* s, SegmentRecord* r, Block* b);
    void Remove(SegmentRecord* r, std::uint32_t slot);
    // The block of `slot` now has the header `b` (resized or moved).
    void Set(KRTHeap* s, SegmentRecord* r, std::uint32_t slot, Block* b);
    // The highest slot below `bound` whose payload is at least `need`
    // (need >= 1), or kNoSlot.
    std::uint32_t FindBelow(const SegmentRecord* r, std::uint32_t bound, std::uint32_t need) const;
    Block* BlockIn(KRTHeap* s, const SegmentRecord* r, std::uint32_t slot) const;
    // The largest payload in the index (0 when empty).
    std::uint32_t Largest(const SegmentRecord* r) const;
    // Builds the index of a segment from its free list; false (and the
    // segment stays walked) when no memory can be had.
    bool Build(KRTHeap* s);
    // Forgets the index of a segment (it is walked again).
    void Drop(KRTHeap* s);

    // Checks the records against the chain and the free lists (validation).
    bool Check(KRTHeap* heap, std::string* problem) const;

    std::uint32_t Capacity(KRTHeap* s) const;
    std::uint32_t Capacity(KRTHeap* s, const SegmentRecord* r) const;
    void SetLeaf(std::uint32_t position, std::uint32_t value);
    void RaiseLeaf(std::uint32_t position, std::uint32_t value);

private:
    SegmentRecord* SearchTree(std::uint32_t b, std::uint32_t* position) const;
    bool Rebuild(std::uint32_t needed);
    void* TakeBytes(std::size_t bytes, void** unused);
    void GiveBytes(void* piece, void** unused);
    std::uint32_t* TakePiece(std::uint32_t capacity);
    void GivePiece(std::uint32_t* piece, std::uint32_t capacity);
    // Moves the occupied slots of `r` to the bottom of an array of
    // `capacity` slots, in order; false when no memory (nothing changed).
    bool Compact(KRTHeap* s, SegmentRecord* r, std::uint32_t capacity);
};

}  // namespace krt::heap
