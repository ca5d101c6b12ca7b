// The registry of live heaps: a list through the heaps' side records.
#include "foundation/heap/heap_registry.h"

#include "foundation/heap/heap_core.h"
#include "platform/lock.h"

namespace krt::heap {

namespace {

HeapSide* g_newestHeap = nullptr;

struct Registry;

plat::RecursiveLock& RegistryLock() { return ProcessLock<Registry>(); }

// Takes a reference to a registered heap unless its destruction has begun.
bool Pin(KRTHeap* heap) {
    std::uint32_t count = RefCount(heap).load();
    while (count) {
        if (RefCount(heap).compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
}

}  // namespace

void Register(KRTHeap* heap) {
    plat::LockGuard guard(RegistryLock());
    HeapSide* side = heap->side;
    side->owner = heap;
    side->older = g_newestHeap;
    side->newer = nullptr;
    if (g_newestHeap) g_newestHeap->newer = side;
    g_newestHeap = side;
}

void Unregister(HeapSide* side) {
    plat::LockGuard guard(RegistryLock());
    if (!side->owner) return;
    if (side->newer) {
        side->newer->older = side->older;
    } else {
        g_newestHeap = side->older;
    }
    if (side->older) side->older->newer = side->newer;
    side->owner = nullptr;
}

KRTHeap* PinOlder(HeapSide* side, KRTHeap* skip) {
    plat::LockGuard guard(RegistryLock());
    for (side = side ? side->older : g_newestHeap; side; side = side->older) {
        if (side->owner != skip && Pin(side->owner)) return side->owner;
    }
    return nullptr;
}

}  // namespace krt::heap
