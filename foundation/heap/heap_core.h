// Private helpers shared by the heap's sources: block access, the lock guard
// and the lookup of a live block from a pointer handed in from outside.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/heap/heap_internal.h"

namespace krt::heap {

inline char* SegmentBase(KRTHeap* s) { return reinterpret_cast<char*>(s); }
inline Block* BlockAt(KRTHeap* s, std::uint32_t offset) { return reinterpret_cast<Block*>(SegmentBase(s) + offset); }
inline std::uint32_t OffsetOf(KRTHeap* s, const void* p) {
    return static_cast<std::uint32_t>(static_cast<const char*>(p) - SegmentBase(s));
}
inline std::uint32_t PayloadSize(const Block* b) { return (b->word & kBlockSizeMask) << 2; }
inline void SetPayloadSize(Block* b, std::uint32_t bytes) { b->word = (b->word & ~kBlockSizeMask) | (bytes >> 2); }
inline void* PayloadOf(Block* b) { return b + 1; }
inline FreeLinks* LinksOf(Block* b) { return reinterpret_cast<FreeLinks*>(b + 1); }
// The physically following block; only for a block without the last bit.
inline Block* NextBlock(Block* b) {
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(b + 1) + PayloadSize(b));
}

extern std::atomic<KRTHeap*> g_globalHeap;
extern std::atomic<std::uint32_t> g_globalFlags;

inline std::uint32_t EffectiveFlags(KRTHeap* heap, std::uint32_t callFlags) {
    return heap->flags | callFlags | g_globalFlags.load(std::memory_order_relaxed);
}

// Holds the heap's lock for a scope unless the heap has none or the effective
// flags say krtHeapNoLock.
class HeapGuard {
public:
    HeapGuard(KRTHeap* heap, std::uint32_t effectiveFlags)
        : lock_(heap->side && heap->side->hasLock && !(effectiveFlags & krtHeapNoLock) ? &heap->side->lock
                                                                                          : nullptr) {
        if (lock_) lock_->Enter();
    }
    ~HeapGuard() {
        if (lock_) lock_->Leave();
    }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;

private:
    plat::RecursiveLock* lock_;
};

// The segment of `heap` whose block area holds `p`, or null.
KRTHeap* FindSegment(KRTHeap* heap, const void* p);

// The header of the live (allocated) block whose payload starts at `p`, or
// null when `p` is anything else. Reads only memory inside the heap's own
// segments. Call under the lock.
Block* FindLiveBlock(KRTHeap* heap, const void* p, KRTHeap** segment);

}  // namespace krt::heap
