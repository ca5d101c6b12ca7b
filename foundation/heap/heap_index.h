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
//   free blocks other than the head: a treap in list order (keyed by a stamp
//   that grows with every insertion into a list and stays with the block
//   while it keeps its list place), each node carrying the largest payload
//   of its subtree, and a hash table from block to node. The first fitting
//   block in list order is found by descending towards the newest subtree
//   that holds a large enough payload: O(log n). A block that changes size
//   or moves its header keeps its node; only the subtree maxima above it
//   change. A segment without an index is walked as before; building an
//   index that cannot get memory leaves the segment walked.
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

struct FreeNode {
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t parent;
    std::uint32_t payload;
    std::uint32_t maxPayload;  // of the subtree
    std::uint32_t offset;
    std::uint64_t stamp;
};

struct NodeSlot {
    std::uint64_t key;  // record number << 32 | block offset; 0: empty
    std::uint32_t node;
    std::uint32_t unused;
};

struct SegmentRecord {
    KRTHeap* segment;      // null while the record is unused
    std::uint32_t root;    // the free-block index (0: empty); the next unused record while unused
    std::uint32_t position;
    // No request from this one on fits any block of the segment (0: not
    // known): set by a walk that found nothing, raised past what a block
    // that grows can serve; segments without an index only. Carving never
    // makes a block fit that did not.
    std::uint32_t failedRequest;
    std::uint32_t indexed;  // 1 when `root` is kept up to date
    std::uint32_t count;    // blocks in the index
    std::uint32_t idle;     // upkeep operations since a search last used the index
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

struct FreeIndex {
    PagedArray nodes;  // FreeNode; entry 0 is the null node
    std::uint32_t nodeCount = 1;
    std::uint32_t freeNode = 0;
    PagedArray slots;  // NodeSlot: open addressing, a power of two, at most half full
    std::uint32_t slotCount = 0;
    std::uint32_t slotsUsed = 0;
    PagedArray records;  // SegmentRecord; entry 0 means "no record"
    std::uint32_t recordCount = 1;
    std::uint32_t freeRecord = 0;
    PagedArray order;  // record numbers of the searchable segments in chain order
    std::uint32_t orderCount = 0;
    PagedArray caps;  // max tree over `order`: node 1 is the root, leaves from `leaves` on
    std::uint32_t leaves = 0;
    std::uint64_t stamp = 0;

    void Release();

    // Segments. A segment without a record (large-request segments) is never
    // searched.
    bool AddSegment(KRTHeap* s, bool afterMain);  // false: no memory, nothing changed
    void RemoveSegment(KRTHeap* s);
    void MoveAfterMain(KRTHeap* s);
    void SwapWithPredecessor(KRTHeap* s);
    // The first searchable segment at or after `position` whose capacity may
    // hold `b` bytes, with its position; null when none.
    KRTHeap* NextCandidate(std::uint32_t b, std::uint32_t* position) const;
    // The capacity kept for the main segment (position 0).
    std::uint32_t MainCapacity() const { return caps.As<std::uint32_t>()[leaves]; }
    // The capacity kept for a segment only ever needs to bound what it can
    // serve: carving leaves it alone (an indexed segment's follows its
    // largest block down), a release raises it (Raise), a search that finds
    // nothing brings it down to the segment's own bound (Refresh).
    void Raise(KRTHeap* s);
    void Refresh(KRTHeap* s);

    // Free blocks of a segment; all of them do nothing for segments without
    // an index. The head (first block) is never indexed. (Inline, in
    // heap_core.h.)
    SegmentRecord* RecordOf(KRTHeap* s) const;
    bool Indexed(KRTHeap* s) const;
    void Added(KRTHeap* s, std::uint32_t offset, std::uint32_t payload);  // newest in the list
    void Removed(KRTHeap* s, std::uint32_t offset);
    void Changed(KRTHeap* s, std::uint32_t oldOffset, std::uint32_t offset, std::uint32_t payload);
    // The first block in list order, after the head, with a payload of at
    // least `need`; null when none. Indexed segments only.
    Block* Find(KRTHeap* s, std::uint32_t need);
    // Builds the index of a segment from its free list; false (and the
    // segment stays walked) when no memory can be had.
    bool Build(KRTHeap* s);
    // Forgets the index of a segment (it is walked again).
    void Drop(KRTHeap* s);
    // Clears the finger of the segment's last walk (heap_core.h).
    void Touched(KRTHeap* s) const;

    // Checks the records against the chain and the free lists (validation).
    bool Check(KRTHeap* heap, std::string* problem) const;

    // The same for a segment known to have an index.
    void AddNode(KRTHeap* s, std::uint32_t offset, std::uint32_t payload);
    void RemoveNode(KRTHeap* s, std::uint32_t offset);
    void ChangeNode(KRTHeap* s, std::uint32_t oldOffset, std::uint32_t offset, std::uint32_t payload);

    std::uint32_t Capacity(KRTHeap* s) const;
    void SetLeaf(std::uint32_t position, std::uint32_t value);
    void RaiseLeaf(std::uint32_t position, std::uint32_t value);

private:
    KRTHeap* SearchTree(std::uint32_t b, std::uint32_t* position) const;
    void Spent(KRTHeap* s);
    bool Rebuild(std::uint32_t needed);
    std::uint32_t NewNode();
    void FreeNodes(std::uint32_t root);
    std::uint32_t Node(std::uint32_t record, std::uint32_t offset) const;
    bool MapNode(std::uint32_t record, std::uint32_t offset, std::uint32_t node);
    void UnmapNode(std::uint32_t record, std::uint32_t offset);
    bool Append(KRTHeap* s, std::uint32_t offset, std::uint32_t payload, std::uint64_t stamp);
    void Unhook(SegmentRecord* r, std::uint32_t t);
};

}  // namespace krt::heap
