// Segments: obtaining their memory (from the system or a parent heap, with
// the out-of-memory retry), initialising them, their place in the heap's
// chain, and returning them.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/heap/heap_internal.h"

namespace krt::heap {

extern std::atomic<KRTHeapNoMemoryHook> g_noMemoryHook;

// Obtains `size` bytes for a segment, from the system or from `parent`
// (a zero-filled block of size + 16, the segment aligned to 16 inside it),
// retrying as the hook or the user decide. Null on final failure. `large`:
// pages that may grow (a large-request segment).
KRTHeap* AcquireSegment(std::uint32_t size, std::uint32_t flags, KRTHeap* parent, void** parentBlock,
                        bool large = false);

// Fills the header of a fresh segment: one free block covers the rest.
void InitSegment(KRTHeap* s, std::uint32_t size, std::uint32_t grow, std::uint32_t flags, KRTHeap* parent,
                 void* parentBlock);

// Returns a segment's memory: pages to the system, or the block to the
// parent heap, whose reference count then falls.
void ReleaseSegmentMemory(KRTHeap* s);

// Drops one reference to a heap; the last one returns all its segments.
void DropReference(KRTHeap* heap);

// The chain: main segment, normal segments, large-request segments.
void UnlinkSegment(KRTHeap* heap, KRTHeap* s);
void InsertAfterMain(KRTHeap* heap, KRTHeap* s);
void AppendSegment(KRTHeap* heap, KRTHeap* s);
// Moves `s` one place toward the front of the chain.
void SwapWithPredecessor(KRTHeap* heap, KRTHeap* s);
// The links of that move, its four segments given: `before`, `pred`, `s`,
// `after` (null when `s` is the last) become `before`, `s`, `pred`, `after`.
void RelinkSwapped(KRTHeap* heap, KRTHeap* before, KRTHeap* pred, KRTHeap* s, KRTHeap* after);
// Unlinks a further segment and returns its memory.
void ReleaseSegment(KRTHeap* heap, KRTHeap* s);

// A further segment of `size` bytes (a multiple of 4096) for `heap`, linked
// into the chain: a large-request segment at the end (without a free list),
// a normal one directly after the main segment. Null when no memory can be
// had; nothing has changed then.
KRTHeap* NewSegment(KRTHeap* heap, std::uint32_t size, std::uint32_t effectiveFlags, bool large);

// Whether the segment's first block covers it all.
bool EntirelyFree(KRTHeap* s);

}  // namespace krt::heap
