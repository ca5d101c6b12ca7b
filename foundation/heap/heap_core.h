// Private helpers shared by the heap's sources: block access, the heap's
// lock guard, process-wide locks and state, and the hot parts of the search
// records.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "foundation/heap/heap_internal.h"
#include "platform/lock.h"

namespace krt::heap {

using Segment = KRTHeap;

constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kPage = 4096;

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

inline std::atomic_ref<std::uint32_t> RefCount(KRTHeap* s) {
    return std::atomic_ref<std::uint32_t>(s->referenceCount);
}

// A lock for process-wide state, one per `Tag`: made on first use and never
// destroyed, because the heaps are used from static constructors and
// destructors of other files, before and after this library's own run.
template <class Tag>
plat::RecursiveLock& ProcessLock() {
    alignas(plat::RecursiveLock) static unsigned char storage[sizeof(plat::RecursiveLock)];
    static plat::RecursiveLock* const lock = new (storage) plat::RecursiveLock;
    return *lock;
}

// The hot parts of the search records (heap_index.h).

inline SegmentRecord* FreeIndex::RecordOf(KRTHeap* s) const {
    return s->record ? records.As<SegmentRecord>() + s->record : nullptr;
}

inline SegmentRecord* FreeIndex::Before(const SegmentRecord* r) const {
    return records.As<SegmentRecord>() + order.As<std::uint32_t>()[r->position - 1];
}

inline void FreeIndex::Touched(KRTHeap* s) const {
    if (SegmentRecord* r = RecordOf(s)) r->fingerTarget = 0;
}

// A short order is scanned; a long one searched through the tree.
inline SegmentRecord* FreeIndex::NextCandidate(std::uint32_t b, std::uint32_t* position) const {
    const std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    std::uint32_t p = *position;
    if (orderCount <= 8) {
        while (p < orderCount && leaf[p] < b) ++p;
        if (p >= orderCount) return nullptr;
    } else {
        if (p >= orderCount) return nullptr;
        if (leaf[p] < b) return SearchTree(b, position);
    }
    *position = p;
    return records.As<SegmentRecord>() + order.As<std::uint32_t>()[p];
}

inline void FreeIndex::RaiseLeaf(std::uint32_t position, std::uint32_t value) {
    std::uint32_t* c = caps.As<std::uint32_t>();
    for (std::uint32_t i = leaves + position; i && c[i] < value; i >>= 1) c[i] = value;
}

inline std::uint32_t FreeIndex::Capacity(KRTHeap* s) const { return Capacity(s, RecordOf(s)); }

inline std::uint32_t FreeIndex::Capacity(KRTHeap*, const SegmentRecord* r) const {
    const std::uint32_t head = r->head;
    std::uint32_t cap = head >= 40 ? head - 32 : 0;
    if (r->indexed) {
        const std::uint32_t largest = Largest(r);
        if (largest >= 16) cap = std::max(cap, largest - 8);
    } else {
        if (r->largestFree >= 16) cap = std::max(cap, r->largestFree - 8);
        if (r->failedRequest) cap = std::min(cap, r->failedRequest - 1);
    }
    return cap;
}

inline void FreeIndex::SetLeaf(std::uint32_t position, std::uint32_t value) {
    std::uint32_t* c = caps.As<std::uint32_t>();
    std::uint32_t i = leaves + position;
    if (c[i] == value) return;
    c[i] = value;
    for (i >>= 1; i; i >>= 1) {
        const std::uint32_t m = std::max(c[2 * i], c[2 * i + 1]);
        if (c[i] == m) break;
        c[i] = m;
    }
}

inline void FreeIndex::Raise(KRTHeap* s, const SegmentRecord* r) { RaiseLeaf(r->position, Capacity(s, r)); }

inline void FreeIndex::Refresh(KRTHeap* s, const SegmentRecord* r) { SetLeaf(r->position, Capacity(s, r)); }

}  // namespace krt::heap
