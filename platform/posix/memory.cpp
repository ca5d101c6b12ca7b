// Whole pages from mmap.
#include "platform/memory.h"

#include <sys/mman.h>

namespace plat {

void* PagesAllocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void PagesFree(void* pages, std::size_t bytes) {
    if (pages) munmap(pages, bytes);
}

}  // namespace plat
