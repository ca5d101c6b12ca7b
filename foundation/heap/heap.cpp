// The engine's memory heap: the exported interface. The heap's parts:
// allocator.cpp (blocks), segment_chain.cpp (segments), segment_table.cpp
// (pointer lookup), heap_registry.cpp (live heaps), page_cache.cpp (pages),
// heap_index.cpp (search records); heap_internal.h has the layouts.
#include "foundation/heap/heap.h"

#include <algorithm>
#include <atomic>

#include "foundation/heap/allocator.h"
#include "foundation/heap/heap_core.h"
#include "foundation/heap/heap_registry.h"
#include "foundation/heap/page_cache.h"
#include "foundation/heap/segment_chain.h"
#include "foundation/heap/segment_table.h"
#include "platform/lock.h"

namespace krt::heap {

std::atomic<KRTHeap*> g_globalHeap{nullptr};
std::atomic<std::uint32_t> g_globalFlags{0};

namespace {

struct GlobalHeapCreation;

// Creating the global heap on first use is serialised here, though the
// library start-up creates it before other threads run.
KRTHeap* CreateGlobalHeap() {
    KRTHeap* heap = g_globalHeap.load(std::memory_order_acquire);
    if (heap) return heap;
    plat::LockGuard guard(ProcessLock<GlobalHeapCreation>());
    heap = g_globalHeap.load(std::memory_order_acquire);
    if (!heap) {
        heap = krtHeapCreate(kDefaultSize, kDefaultSize, 0, nullptr);
        g_globalHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

KRTHeap* ExistingOr(KRTHeap* heap) { return heap ? heap : g_globalHeap.load(std::memory_order_acquire); }

}  // namespace

}  // namespace krt::heap

using namespace krt::heap;

// ---------------------------------------------------------------------------
// The exported interface.

KRTHeap* krtHeapCreate(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, KRTHeap* parent) {
    const std::uint64_t size = initialSize ? (std::uint64_t{initialSize} + kPage - 1) / kPage * kPage : kDefaultSize;
    if (size > kMaxSegmentSize) return nullptr;
    HeapSide* side = NewSide(!(flags & krtHeapNoLock));
    if (!side) return nullptr;
    void* parentBlock = nullptr;
    KRTHeap* heap = AcquireSegment(static_cast<std::uint32_t>(size), flags, parent, &parentBlock);
    if (!heap) {
        DeleteSide(side);
        return nullptr;
    }
    InitSegment(heap, static_cast<std::uint32_t>(size), growSize ? growSize : kDefaultSize, flags, parent,
                parentBlock);
    heap->side = side;
    if (!TableInsert(side, heap) || !side->index.AddSegment(heap, false)) {
        heap->side = nullptr;
        DeleteSide(side);
        ReleaseSegmentMemory(heap);
        return nullptr;
    }
    TableNoteRecord(side, heap);
    Register(heap);
    return heap;
}

void krtHeapDestroy(KRTHeap* heap) {
    heap = ExistingOr(heap);
    if (!heap) return;
    // The caller's reference is gone: whatever still holds the heap alive
    // (segments of sub-heaps), it is no longer the global heap.
    KRTHeap* expected = heap;
    g_globalHeap.compare_exchange_strong(expected, nullptr);
    DropReference(heap);
}

void* krtHeapAllocate(KRTHeap* heap, std::size_t size, std::uint32_t flags) {
    if (!heap && !(heap = CreateGlobalHeap())) return nullptr;
    if (size > kMaxRequest) return nullptr;
    const std::uint32_t effective = EffectiveFlags(heap, flags);
    HeapGuard guard(heap, effective);
    return AllocateLocked(heap, size, effective);
}

void krtHeapFree(KRTHeap* heap, void* pointer, std::uint32_t flags) {
    if (!pointer || !(heap = ExistingOr(heap))) return;
    HeapGuard guard(heap, EffectiveFlags(heap, flags));
    KRTHeap* segment = nullptr;
    std::uint32_t record = 0;
    if (Block* block = FindLiveBlock(heap, pointer, &segment, &record)) FreeLocked(heap, segment, record, block);
}

void* krtHeapReallocate(KRTHeap* heap, void* pointer, std::size_t size, std::uint32_t flags) {
    if (!pointer) return krtHeapAllocate(heap, size, flags);
    if (!(heap = ExistingOr(heap))) return nullptr;
    const std::uint32_t effective = EffectiveFlags(heap, flags);
    HeapGuard guard(heap, effective);
    return ReallocateLocked(heap, pointer, size, effective);
}

namespace {

// The payload size of the live block at `pointer` in `heap`, or -1.
std::intptr_t LengthIn(KRTHeap* heap, const void* pointer) {
    HeapGuard guard(heap, EffectiveFlags(heap, 0));
    KRTHeap* segment = nullptr;
    Block* block = FindLiveBlock(heap, pointer, &segment);
    return block ? static_cast<std::intptr_t>(PayloadSize(block)) : -1;
}

}  // namespace

// The heap argument is only a first guess: the block is looked up in the heap
// it belongs to, whichever that is, and validated there.
std::intptr_t krtHeapGetLength(KRTHeap* heap, const void* pointer) {
    if (!pointer || (reinterpret_cast<std::uintptr_t>(pointer) & 7)) return -1;
    KRTHeap* guess = ExistingOr(heap);
    if (guess) {
        if (const std::intptr_t length = LengthIn(guess, pointer); length >= 0) return length;
    }
    // Every other live heap, each held by a reference while it is searched,
    // so that it cannot go away meanwhile.
    KRTHeap* current = PinOlder(nullptr, guess);
    while (current) {
        const std::intptr_t length = LengthIn(current, pointer);
        if (length >= 0) {
            DropReference(current);
            return length;
        }
        // The next one is pinned while `current` still holds its place.
        KRTHeap* next = PinOlder(current->side, guess);
        DropReference(current);
        current = next;
    }
    return -1;
}

void krtHeapLock(KRTHeap* heap) {
    if (!heap && !(heap = CreateGlobalHeap())) return;
    if (heap->side && heap->side->hasLock) heap->side->lock.Enter();
}

void krtHeapUnlock(KRTHeap* heap) {
    if (!(heap = ExistingOr(heap))) return;
    if (heap->side && heap->side->hasLock) heap->side->lock.Leave();
}

std::uint32_t krtHeapSetGlobalFlag(std::uint32_t flags) {
    g_globalFlags.store(flags);
    return flags;
}

std::uint32_t krtHeapGetGlobalFlag(void) { return g_globalFlags.load(); }

KRTHeapNoMemoryHook krtHeapHookNoMemory(KRTHeapNoMemoryHook hook) {
    g_noMemoryHook.store(hook);
    return hook;
}

KRTHeap* krtGetGlobalHeap(void) { return CreateGlobalHeap(); }

void krtFreeGlobalHeap(void) {
    if (KRTHeap* heap = g_globalHeap.load(std::memory_order_acquire)) {
        krtHeapDump(heap, 100);
        krtHeapDestroy(heap);
    }
    FlushPageCache();
}

