// The heap's blocks: the search for a fitting block, carving, release with
// coalescing and the spare-segment rule, and resizing. Called under the
// heap's lock (or for a heap without one) with the effective flags.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/heap/heap_internal.h"

namespace krt::heap {

// A block of at least `size` bytes (rounded up to 8), from the first segment
// in chain order that holds a fitting block, or from a segment of its own
// for a large request; null when no memory can be had.
void* AllocateLocked(KRTHeap* heap, std::size_t size, std::uint32_t flags);

// Releases the live block `block` of segment `s` (whose search record number
// is `record`, when the caller knows it).
void FreeLocked(KRTHeap* heap, KRTHeap* s, Block* block);
void FreeLocked(KRTHeap* heap, KRTHeap* s, std::uint32_t record, Block* block);

// Resizes the live block at `pointer` (in place where the rules allow,
// otherwise by moving it); null when `pointer` is not a live block of
// `heap`, or when a move finds no memory (the old block stays valid then).
void* ReallocateLocked(KRTHeap* heap, void* pointer, std::size_t size, std::uint32_t effective);

}  // namespace krt::heap
