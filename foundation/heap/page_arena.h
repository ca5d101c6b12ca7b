// Segment pages carved from arenas on the system's large pages.
//
// A heap of thousands of segments released at random reads a block header
// on a different page on almost every release: on ordinary pages most of
// those reads also miss the processor's address translations (a walk of the
// page tables before the load can even start). Once the heaps hold a
// megabyte, segments of whole 64 KiB chunks (the default segment size and
// its multiples up to 512 KiB) are carved from arenas of 2 MiB, aligned to
// 2 MiB and asked for as one large page each; every block of an arena then
// shares one translation. Small heaps (a process that never holds
// kArenasAfter bytes of segments at once) keep ordinary mappings, so that a
// large page is only ever faulted in for a heap that fills it.
//
// The arenas change where a segment's pages lie, never the segment's size
// or anything the heap decides. Chunks given back are reused first, lowest
// address first; arenas whose chunks are all free are kept for reuse within
// the page cache's budget (the heaps' peak in use) and returned to the
// system beyond it (and by ArenaFlush). Where the system has no large pages
// on request (Windows without a privilege), there are no arenas.
#pragma once
#include <cstddef>

namespace krt::heap {

// Pages for `bytes` (a multiple of the page size) from an arena; null when
// arenas do not serve this size, the heaps are still small (`inUse`: the
// bytes of pages handed out and not given back), or no arena can be had.
void* ArenaTake(std::size_t bytes, std::size_t inUse);

// Gives back pages of `bytes`; false (nothing done) when they did not come
// from an arena. Arenas left with no chunk in use are kept while they hold
// at most `keep` bytes together.
bool ArenaGive(void* pages, std::size_t bytes, std::size_t keep);

// Returns the arenas whose chunks are all free to the system.
void ArenaFlush();

}  // namespace krt::heap
