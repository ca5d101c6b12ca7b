// The stack heap: bump allocation in 16-byte units from a chain of segments,
// with release back to a mark.
//
// Each segment starts with a 32-byte header (the same on 32- and 64-bit
// builds; the usable area starts at header + 32, so it is stored as that
// offset); only the first segment's `current` is meaningful. The current
// segment is always the last of the chain.
#include <algorithm>
#include <cstdint>

#include "foundation/heap/heap.h"
#include "foundation/heap/heap_internal.h"
#include "platform/memory.h"

struct KRTStackHeap {
    KRTStackHeap* next;
    KRTStackHeap* current;  // first segment only: the one allocations come from
    std::uint32_t growSize;
    std::uint32_t start;     // offset of the usable area: 32
    std::uint32_t capacity;  // segment size - 32
    std::uint32_t used;
};

namespace {

using StackSegment = KRTStackHeap;
constexpr std::uint32_t kStackHeaderSize = 32;
static_assert(sizeof(StackSegment) <= kStackHeaderSize);

// Keeps every size and offset within 32 bits.
constexpr std::uint64_t kMaxStackSegment = 0x40000000u;

StackSegment* NewStackSegment(std::uint64_t size, std::uint32_t grow) {
    size = (size + 4095) / 4096 * 4096;
    if (size > kMaxStackSegment) return nullptr;
    auto* s = static_cast<StackSegment*>(krt::heap::AllocatePages(static_cast<std::size_t>(size)));
    if (!s) return nullptr;
    s->next = nullptr;
    s->current = s;
    s->growSize = grow;
    s->start = kStackHeaderSize;
    s->capacity = static_cast<std::uint32_t>(size) - kStackHeaderSize;
    s->used = 0;
    return s;
}

unsigned char* UsableStart(StackSegment* s) { return reinterpret_cast<unsigned char*>(s) + s->start; }

}  // namespace

KRTStackHeap* krtStackHeapCreate(std::uint32_t initialSize, std::uint32_t growSize) {
    return NewStackSegment(initialSize ? initialSize : 65536, growSize ? growSize : 65536);
}

// Null when the request cannot be represented or no new segment can be
// obtained; the heap is then unchanged.
void* krtStackHeapAllocate(KRTStackHeap* heap, std::size_t size) {
    if (!heap || size > kMaxStackSegment) return nullptr;
    const auto b = static_cast<std::uint32_t>((size + 15) & ~std::size_t{15});
    StackSegment* current = heap->current;
    while (std::uint64_t{current->used} + b > current->capacity) {
        const std::uint64_t wanted = std::max<std::uint64_t>(current->growSize, std::uint64_t{b} + kStackHeaderSize);
        StackSegment* grown = NewStackSegment(wanted, current->growSize);
        if (!grown) return nullptr;
        current->next = grown;
        current = grown;
        heap->current = grown;
        // "Extended stack heap.\n" goes to the library's trace, which discards it.
    }
    void* p = UsableStart(current) + current->used;
    current->used += b;
    return p;
}

void krtStackHeapLeave(KRTStackHeap* heap, void* mark) {
    if (!heap) return;
    StackSegment* current = heap->current;
    const auto address = reinterpret_cast<std::uintptr_t>(mark);
    const auto start = reinterpret_cast<std::uintptr_t>(UsableStart(current));
    if (address % 16 || address < start || address > start + current->used) return;
    current->used = static_cast<std::uint32_t>(address - start);
}

void krtStackHeapFree(KRTStackHeap* heap) {
    if (!heap) return;
    for (StackSegment* s = heap->next; s;) {
        StackSegment* next = s->next;
        krt::heap::ReleasePages(s, std::size_t{s->capacity} + kStackHeaderSize);
        s = next;
    }
    heap->next = nullptr;
    heap->current = heap;
    heap->used = 0;
}

void krtStackHeapDestroy(KRTStackHeap* heap) {
    if (!heap) return;
    krtStackHeapFree(heap);
    krt::heap::ReleasePages(heap, std::size_t{heap->capacity} + kStackHeaderSize);
}
