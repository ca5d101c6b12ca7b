// Heap internals: segment and block layouts, the per-heap side record, and
// the validation walk used by tests and debugging.
//
// Terms. A heap is identified by its main segment. A segment is one piece of
// memory (pages from the system, or a block of a parent heap) that starts with
// an 80-byte header, followed directly by its blocks, which tile the rest of
// the segment exactly: [header + 80, header + segmentSize). A block is an
// 8-byte header and a payload (multiple of 8, at least 8, 8-byte aligned).
//
// Block header (the same 8 bytes on 32- and 64-bit builds):
//   word     bit 31 free, bit 30 last block, bit 29 first block, bit 28 in use
//            (set on every block, allocated or free), bits 27..0 payload / 4
//   previous offset of the physically preceding block's header from the
//            segment start; 0 (the segment header) for the first block
// A free block holds two more 32-bit offsets in the first 8 payload bytes:
// the previous and the next block of the segment's free list (0 = none).
//
// Invariants of a normal segment (checked by ValidateHeap):
//   free bytes    = sum of the payloads of the free blocks
//   largest free >= the largest free payload
//   the first block is always free and is the head of the free list; the
//   list holds every free block exactly once; no two free blocks are
//   neighbours.
// A large-request segment has no free list (freeList 0): a free first block
// of 32 bytes and one allocated block of segmentSize - 128 bytes.
//
// Chain: main segment, then the normal segments, then the large-request
// segments (appended at the end). Only the main segment's lastSegment and
// side fields are used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/heap/heap.h"
#include "foundation/heap/heap_index.h"
#include "platform/lock.h"

namespace krt::heap {

constexpr std::uint32_t kBlockFree = 0x80000000u;
constexpr std::uint32_t kBlockLast = 0x40000000u;
constexpr std::uint32_t kBlockFirst = 0x20000000u;
constexpr std::uint32_t kBlockInUse = 0x10000000u;
constexpr std::uint32_t kBlockSizeMask = 0x0FFFFFFFu;

constexpr std::uint32_t kSegmentHeaderSize = 80;
constexpr std::uint32_t kBlockHeaderSize = 8;
constexpr std::uint32_t kFirstBlockOffset = kSegmentHeaderSize;
// The largest segment whose first payload (size - 88) fits the 28-bit field.
constexpr std::uint32_t kMaxSegmentSize = 0x40000000u;
// The largest request that can be served: its dedicated segment
// ((b + 4223) rounded down to 4096) stays within kMaxSegmentSize.
constexpr std::size_t kMaxRequest = kMaxSegmentSize - 128;

struct Block {
    std::uint32_t word;
    std::uint32_t previous;
};
static_assert(sizeof(Block) == kBlockHeaderSize);

struct FreeLinks {
    std::uint32_t previous;
    std::uint32_t next;
};

// Lives beside the main segment (the lock does not fit the 80-byte header on
// 64-bit builds): the re-entrant lock, the address-sorted table of the
// heap's segments, through which every pointer handed in from outside is
// checked before its header is read, and the search records. All are used
// under the lock.
//
// The record takes one page of its own, with the first table entries inline
// after it; a larger table gets pages of its own. (Pages rather than the C++
// allocator: a global heap that is never freed at exit is not a leak.)
// What the segment table keeps of a segment beside its address, so that
// finding a block's segment reads none of the segments' headers (which all
// sit at the same offset in their pages and so compete for the same few
// cache sets).
struct SegmentFacts {
    std::uint32_t size;      // segmentSize
    std::uint32_t record;    // the search record number (KRTHeap::record)
    std::uint64_t* marks;    // the record's block marks (null without a record)
};

// Bytes per table entry: the address and the facts.
constexpr std::size_t kTableEntryBytes = sizeof(KRTHeap*) + sizeof(SegmentFacts);

struct HeapSide {
    plat::RecursiveLock lock;
    bool hasLock = false;
    KRTHeap** segments = nullptr;  // sorted by address
    SegmentFacts* facts = nullptr;  // beside `segments`, in the same order
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    std::size_t tableBytes = 0;    // size of the table's own pages; 0 while inline
    // The entry the last lookup found (below `count` whenever `count` is not
    // 0). Releases come in runs within one segment (a structure is released
    // in the order it was built), so it is tried before the search.
    std::uint32_t lastFound = 0;
    FreeIndex index;               // the search records
    // The registry of live heaps (for krtHeapGetLength, which finds a
    // block's heap from the block): neighbours in it, under its own lock.
    KRTHeap* owner = nullptr;
    HeapSide* newer = nullptr;
    HeapSide* older = nullptr;
};

}  // namespace krt::heap

// A segment header; the main segment is the heap. The field order is part of the
// exported layout;
// on 32-bit builds the fields take 56 bytes, on 64-bit builds exactly 80.
struct KRTHeap {
    KRTHeap* next;
    KRTHeap* previous;
    std::uint32_t freeList;     // offset of the list head (the first block), 0 for none
    std::uint32_t freeBytes;
    std::uint32_t largestFree;
    std::uint32_t growSize;     // main segment only
    KRTHeap* lastSegment;       // main segment only
    std::uint32_t flags;
    std::uint32_t segmentSize;
    std::uint32_t referenceCount;
    // The number of the segment's search record in the heap's FreeIndex (0:
    // none, for large-request segments). (Sits in the alignment gap of the
    // 64-bit layout.)
    std::uint32_t record;
    KRTHeap* parentHeap;
    void* parentBlock;
    krt::heap::HeapSide* side;  // main segment only; null in other segments
};
static_assert(sizeof(KRTHeap) <= krt::heap::kSegmentHeaderSize, "segment header exceeds 80 bytes");

namespace krt::heap {

// Walks every segment and block of `heap` (null: the global heap, if any) and
// checks the invariants above. Returns true when all hold; otherwise false,
// with a description of the first violation in `problem`. Takes the lock.
bool ValidateHeap(KRTHeap* heap, std::string* problem);

// The source of system pages; tests replace it to make acquisition fail.
struct PageSource {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* pages, std::size_t bytes);
    // For large-request segments; when null, they take `allocate` and their
    // blocks move by copying.
    void* (*allocateGrowable)(std::size_t bytes);
    // Grows pages keeping their contents (in place or moved); null when it
    // cannot, leaving them unchanged.
    void* (*grow)(void* pages, std::size_t oldBytes, std::size_t newBytes);
};
// Installs `source` (a null `allocate` restores the default: the platform's
// pages behind a cache of released mappings, growable pages for large
// requests) and returns the old one.
PageSource SetPageSource(PageSource source);

// Sets how many blocks a walk of a segment's free list must pass over to
// count as long; when most walks of a window of 16 are long, the list gets
// an index (default 4; 0 indexes every segment at its first walk). Returns
// the old value. Not synchronised: for tests.
std::uint32_t SetIndexAfterSteps(std::uint32_t steps);

// Pages through the current source (the heap's segments and the stack heap).
void* AllocatePages(std::size_t bytes);
void ReleasePages(void* pages, std::size_t bytes);

}  // namespace krt::heap
