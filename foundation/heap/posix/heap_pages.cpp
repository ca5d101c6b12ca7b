// Growable pages on POSIX systems: mremap where there is one.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include "foundation/heap/heap_pages.h"

#include <sys/mman.h>

#include "platform/memory.h"

namespace krt::heap {

void* AllocateGrowablePages(std::size_t bytes) { return plat::PagesAllocate(bytes); }

void* GrowPages(void* pages, std::size_t oldBytes, std::size_t newBytes) {
#if defined(__linux__)
    if (!pages || newBytes <= oldBytes) return nullptr;
    void* moved = mremap(pages, oldBytes, newBytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    return nullptr;
#endif
}

}  // namespace krt::heap
