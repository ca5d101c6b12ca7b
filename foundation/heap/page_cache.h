// Where the heap's pages come from: the page source (by default the system's
// pages behind a cache of released mappings; tests install their own with
// SetPageSource, heap_internal.h).
#pragma once
#include <cstddef>

namespace krt::heap {

// Pages for a segment from the current source; `growable` for large-request
// segments, whose pages may later grow (GrowSegmentPages). Null when refused.
void* AllocateSegmentPages(std::size_t bytes, bool growable);

// Whether the current source can grow pages.
bool CanGrowSegmentPages();

// Grows pages from AllocateSegmentPages keeping their contents (in place or
// moved); null when they cannot grow, leaving them unchanged. Only when
// CanGrowSegmentPages().
void* GrowSegmentPages(void* pages, std::size_t oldBytes, std::size_t newBytes);

// Returns every kept mapping to the system (at the end of the global heap).
void FlushPageCache();

}  // namespace krt::heap
