// Pages for segments that are likely to grow (large-request segments), and
// their growth without copying. Beside plat::PagesAllocate / PagesFree.
#pragma once
#include <cstddef>

namespace krt::heap {

// As plat::PagesAllocate, for memory that is likely to grow: where the system
// separates reserving address space from committing it (Windows), address
// space beyond `bytes` is reserved so that GrowPages can grow in place.
// Returned with plat::PagesFree.
void* AllocateGrowablePages(std::size_t bytes);

// Grows pages from plat::PagesAllocate or AllocateGrowablePages from
// `oldBytes` to `newBytes` (multiples of the page size), keeping their
// contents: in place or at an address the system chooses (Linux: mremap,
// which moves the page tables and copies nothing; Windows: commits the
// reserved address space after the pages). Returns the pages, or null when
// the system cannot; the old pages are unchanged then.
void* GrowPages(void* pages, std::size_t oldBytes, std::size_t newBytes);

}  // namespace krt::heap
