// The registry of live heaps, newest first (a sub-heap before its parent),
// through which krtHeapGetLength finds the heap of a block whatever heap it
// is given. Its lock is taken on its own, never while waiting for a heap's
// lock.
#pragma once

#include "foundation/heap/heap_internal.h"

namespace krt::heap {

// Adds a heap whose side record is set.
void Register(KRTHeap* heap);

// Removes a heap (once its destruction has begun); a side not registered is
// left alone.
void Unregister(HeapSide* side);

// The first registered heap older than `side` (null: from the newest) other
// than `skip` whose destruction has not begun, pinned by a reference (the
// caller drops it with DropReference); null when there is none.
KRTHeap* PinOlder(HeapSide* side, KRTHeap* skip);

}  // namespace krt::heap
