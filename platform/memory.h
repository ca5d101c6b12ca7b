// Virtual memory: whole pages from the operating system.
#pragma once
#include <cstddef>

namespace plat {

// Commits `bytes` (a multiple of the page size) of zero-filled pages, readable
// and writable; returns null when the system refuses.
void* PagesAllocate(std::size_t bytes);

// Returns pages obtained by PagesAllocate or GrowablePagesAllocate; `bytes` is
// their size now (after any PagesGrow).
void PagesFree(void* pages, std::size_t bytes);

// Whether one PagesFree may return several mappings that lie next to each
// other, as one range (Linux unmaps by address range; Windows releases one
// reservation per call).
#ifdef _WIN32
inline constexpr bool kPagesFreeSpansMappings = false;
#else
inline constexpr bool kPagesFreeSpansMappings = true;
#endif

// As PagesAllocate, for memory that is likely to grow: where the system
// separates reserving address space from committing it (Windows), address
// space beyond `bytes` is reserved so that PagesGrow can grow in place.
void* GrowablePagesAllocate(std::size_t bytes);

// Grows pages from PagesAllocate or GrowablePagesAllocate from `oldBytes` to
// `newBytes` (multiples of the page size), keeping their contents: in place
// or at an address the system chooses (Linux: mremap, which moves the page
// tables and copies nothing; Windows: commits the reserved address space
// after the pages). Returns the pages, or null when the system cannot; the
// old pages are unchanged then.
void* PagesGrow(void* pages, std::size_t oldBytes, std::size_t newBytes);

// Memory for a large table that is touched all over: at least `bytes`,
// readable and writable, contents unspecified; backed by the system's large
// pages where it grants them on request (Linux: transparent huge pages,
// aligned to 2 MiB and asked for with madvise), ordinary pages otherwise.
// Null when refused. Returned with TablePagesFree and the same size.
void* TablePagesAllocate(std::size_t bytes);
void TablePagesFree(void* pages, std::size_t bytes);

// Whole large pages for memory that stays in use and is touched at random:
// `bytes` (a multiple of kLargePageBytes) of zero-filled pages aligned to
// kLargePageBytes, asked for as large pages (Linux: transparent huge pages
// with madvise; the system may still give ordinary ones). Null when refused
// or where the system has no large pages on request (kLargePagesOnRequest
// false: Windows, where they need a privilege). Returned with
// LargePagesFree and the same size.
#if defined(__linux__)
inline constexpr bool kLargePagesOnRequest = true;
#else
inline constexpr bool kLargePagesOnRequest = false;
#endif
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
void* LargePagesAllocate(std::size_t bytes);
void LargePagesFree(void* pages, std::size_t bytes);

}  // namespace plat
