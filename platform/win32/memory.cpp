// Whole pages from VirtualAlloc; growth into address space reserved beyond
// the committed pages.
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

void* GrowablePagesAllocate(std::size_t bytes) {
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
    return PagesAllocate(bytes);
}

void* PagesGrow(void* pages, std::size_t oldBytes, std::size_t newBytes) {
    if (!pages || newBytes <= oldBytes) return nullptr;
    char* tail = static_cast<char*>(pages) + oldBytes;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(tail, &info, sizeof info) != sizeof info) return nullptr;
    if (info.State != MEM_RESERVE || info.AllocationBase != pages || info.RegionSize < newBytes - oldBytes)
        return nullptr;
    return VirtualAlloc(tail, newBytes - oldBytes, MEM_COMMIT, PAGE_READWRITE) ? pages : nullptr;
}

// Large pages on Windows need a privilege that a program does not hold by
// default: ordinary pages.
void* TablePagesAllocate(std::size_t bytes) { return PagesAllocate(bytes); }

void TablePagesFree(void* pages, std::size_t bytes) { PagesFree(pages, bytes); }

void* LargePagesAllocate(std::size_t) { return nullptr; }

void LargePagesFree(void*, std::size_t) {}

}  // namespace plat
