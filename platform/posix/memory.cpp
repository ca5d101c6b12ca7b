// Whole pages from mmap; growth by mremap where there is one.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace plat {

namespace {
[[maybe_unused]] constexpr std::size_t kPageSize = 4096;  // not used by sanitized builds
}

void* PagesAllocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void PagesFree(void* pages, std::size_t bytes) {
    if (pages) munmap(pages, bytes);
}

void* GrowablePagesAllocate(std::size_t bytes) { return PagesAllocate(bytes); }

void* PagesGrow(void* pages, std::size_t oldBytes, std::size_t newBytes) {
#if defined(__linux__)
    if (!pages || newBytes <= oldBytes) return nullptr;
    void* moved = mremap(pages, oldBytes, newBytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    return nullptr;
#endif
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Transparent huge pages back only whole 2 MiB stretches aligned to 2 MiB.
namespace {
std::size_t TableBytes(std::size_t bytes) { return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes; }
}  // namespace

void* TablePagesAllocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* memory = std::aligned_alloc(kLargePageBytes, TableBytes(bytes));
    if (memory) madvise(memory, TableBytes(bytes), MADV_HUGEPAGE);  // a hint; ordinary pages otherwise
    return memory;
}

void TablePagesFree(void* pages, std::size_t) { std::free(pages); }
#else
void* TablePagesAllocate(std::size_t bytes) {
    return PagesAllocate((bytes + kPageSize - 1) / kPageSize * kPageSize);
}

void TablePagesFree(void* pages, std::size_t bytes) { PagesFree(pages, (bytes + kPageSize - 1) / kPageSize * kPageSize); }
#endif

#if defined(__linux__)
// Mapped with one large page more than asked, the stretches before the
// first aligned address and after the pages then given back.
void* LargePagesAllocate(std::size_t bytes) {
    if (bytes == 0 || bytes % kLargePageBytes) return nullptr;
    auto* mapped = static_cast<char*>(PagesAllocate(bytes + kLargePageBytes));
    if (!mapped) return nullptr;
    const std::size_t before =
        (kLargePageBytes - reinterpret_cast<std::uintptr_t>(mapped) % kLargePageBytes) % kLargePageBytes;
    if (before) munmap(mapped, before);
    munmap(mapped + before + bytes, kLargePageBytes - before);
#if defined(MADV_HUGEPAGE)
    madvise(mapped + before, bytes, MADV_HUGEPAGE);  // a request; ordinary pages otherwise
#endif
    return mapped + before;
}

void LargePagesFree(void* pages, std::size_t bytes) { PagesFree(pages, bytes); }
#else
void* LargePagesAllocate(std::size_t) { return nullptr; }
void LargePagesFree(void*, std::size_t) {}
#endif

}  // namespace plat
