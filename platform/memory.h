// Virtual memory: whole pages from the operating system.
#pragma once
#include <cstddef>

namespace plat {

// Commits `bytes` (a multiple of the page size) of zero-filled pages, readable
// and writable; returns null when the system refuses.
void* PagesAllocate(std::size_t bytes);

// Returns pages obtained by PagesAllocate; `bytes` is the size that was asked for.
void PagesFree(void* pages, std::size_t bytes);

// Whether one PagesFree may return several mappings that lie next to each
// other, as one range (Linux unmaps by address range; Windows releases one
// reservation per call).
#ifdef _WIN32
inline constexpr bool kPagesFreeSpansMappings = false;
#else
inline constexpr bool kPagesFreeSpansMappings = true;
#endif

}  // namespace plat
