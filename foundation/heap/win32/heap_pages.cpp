// Growable pages on Windows: address space reserved beyond the committed
// pages, committed in place when the pages grow.
#include "foundation/heap/heap_pages.h"

#include <windows.h>

#include "platform/memory.h"

namespace krt::heap {

void* AllocateGrowablePages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Twice the size, at most 64 MiB more: room for a few growth steps
    // without taking much of a 32-bit address space.
    const std::size_t limit = std::size_t{64} << 20;
    const std::size_t extra = bytes < limit ? bytes : limit;
    if (bytes <= ~std::size_t{0} - extra) {
        if (void* base = VirtualAlloc(nullptr, bytes + extra, MEM_RESERVE, PAGE_READWRITE)) {
            if (VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE)) return base;
            VirtualFree(base, 0, MEM_RELEASE);
        }
    }
    return plat::PagesAllocate(bytes);
}

void* GrowPages(void* pages, std::size_t oldBytes, std::size_t newBytes) {
    if (!pages || newBytes <= oldBytes) return nullptr;
    char* tail = static_cast<char*>(pages) + oldBytes;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(tail, &info, sizeof info) != sizeof info) return nullptr;
    if (info.State != MEM_RESERVE || info.AllocationBase != pages || info.RegionSize < newBytes - oldBytes)
        return nullptr;
    return VirtualAlloc(tail, newBytes - oldBytes, MEM_COMMIT, PAGE_READWRITE) ? pages : nullptr;
}

}  // namespace krt::heap
