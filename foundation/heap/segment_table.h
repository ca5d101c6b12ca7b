// A heap's side record (HeapSide, heap_internal.h) and its table of
// segments sorted by address, through which every pointer handed in from
// outside is found and checked before its header is read. Used under the
// heap's lock.
#pragma once
#include <cstdint>

#include "foundation/heap/heap_internal.h"

namespace krt::heap {

// A side record in a page of its own, with the first table entries inline
// after it; null when no page can be had.
HeapSide* NewSide(bool hasLock);
void DeleteSide(HeapSide* side);

// Adds a segment to the table; false when the table cannot grow (nothing
// changed then). Removing a segment never needs memory.
bool TableInsert(HeapSide* side, KRTHeap* s);
void TableRemove(HeapSide* side, KRTHeap* s);

// Records the search record number and the block marks of `s`
// (FreeIndex::AddSegment) beside it.
void TableNoteRecord(HeapSide* side, KRTHeap* s);

// The segment of `heap` whose block area holds `p`, or null; with what the
// table keeps of it (read without touching the segment's header).
KRTHeap* FindSegment(KRTHeap* heap, const void* p);
KRTHeap* FindSegment(KRTHeap* heap, const void* p, SegmentFacts* facts);

// The header of the live (allocated) block whose payload starts at `p`, or
// null when `p` is anything else. Reads only memory inside the heap's own
// segments.
// With `record`, also its segment's search record number (0: none).
Block* FindLiveBlock(KRTHeap* heap, const void* p, KRTHeap** segment, std::uint32_t* record = nullptr);

}  // namespace krt::heap
