// Virtual memory: whole pages from the operating system.
#pragma once
#include <cstddef>

namespace plat {

// Commits `bytes` (a multiple of the page size) of zero-filled pages, readable
// and writable; returns null when the system refuses.
void* PagesAllocate(std::size_t bytes);

// Returns pages obtained by PagesAllocate; `bytes` is the size that was asked for.
void PagesFree(void* pages, std::size_t bytes);

}  // namespace plat
