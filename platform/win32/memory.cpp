// Whole pages from VirtualAlloc.
#include "platform/memory.h"

#include <windows.h>

namespace plat {

void* PagesAllocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Read-write only: nothing ever runs from heap memory, and executable data
    // pages would only weaken data-execution prevention.
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void PagesFree(void* pages, std::size_t) {
    if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace plat
