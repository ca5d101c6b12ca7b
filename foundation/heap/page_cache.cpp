// The cache of released mappings and the page source in front of it.
#include "foundation/heap/page_cache.h"

#include <algorithm>
#include <functional>

#include "foundation/heap/heap_core.h"
#include "foundation/heap/page_arena.h"
#include "platform/lock.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

// Released mappings are kept for reuse, so that a workload that builds and
// releases many segments, grows large blocks again and again, or makes and
// drops a large text over and over, does not map, fault in and unmap the
// same pages on every round. A mapping is reused for a request of exactly
// its size. The cache holds at most as much as the heaps once had in use at
// the same time (at least 32 MiB, at most 256 MiB; 64 MiB on 32-bit builds):
// a program never keeps more mapped than its own peak, and one that builds
// and releases a large structure again finds its pages ready. When a
// mapping does not fit the budget, the mappings kept longest ago make room
// (whatever their size), so that the cache follows the sizes in use now.
// The heap's own rules (chain, spare segment) are unaffected. Reused pages
// are not zero: nothing in the heap relies on fresh pages being zero (zero
// filling is always explicit). A kept mapping holds its links in its first
// bytes.
class PageCache {
public:
    void* Take(std::size_t bytes) {
        if (!Cacheable(bytes)) return nullptr;
        plat::LockGuard guard(ProcessLock<PageCache>());
        Kept* k = Find(bytes);
        if (k) Remove(k);
        return k;
    }
    bool Has(std::size_t bytes) {
        if (!Cacheable(bytes)) return false;
        plat::LockGuard guard(ProcessLock<PageCache>());
        return Find(bytes) != nullptr;
    }
    bool Keep(void* pages, std::size_t bytes) {
        if (!Cacheable(bytes)) return false;
        Kept* dropped = nullptr;
        bool kept = false;
        {
            plat::LockGuard guard(ProcessLock<PageCache>());
            const std::size_t budget = std::clamp(peak_, kLeast, kMost);
            if (bytes <= budget) {
                while (held_ + bytes > budget && oldest_) {
                    Kept* old = oldest_;
                    Remove(old);
                    old->newer = dropped;  // a list of its own now
                    dropped = old;
                }
                Kept* k = static_cast<Kept*>(pages);
                k->bytes = bytes;
                Kept*& head = Bucket(bytes);
                k->previousSame = nullptr;
                k->nextSame = head;
                if (head) head->previousSame = k;
                head = k;
                k->older = newest_;
                k->newer = nullptr;
                if (newest_) {
                    newest_->newer = k;
                } else {
                    oldest_ = k;
                }
                newest_ = k;
                held_ += bytes;
                kept = true;
            }
        }
        while (dropped) {
            Kept* next = dropped->newer;
            plat::PagesFree(dropped, dropped->bytes);
            dropped = next;
        }
        return kept;
    }
    // Counts mappings handed out (`added`) and given back (`removed`), for
    // the peak in use.
    void Count(std::size_t added, std::size_t removed) {
        added = Cacheable(added) ? added : 0;
        removed = Cacheable(removed) ? removed : 0;
        if (!added && !removed) return;
        plat::LockGuard guard(ProcessLock<PageCache>());
        inUse_ = inUse_ + added - std::min(inUse_ + added, removed);
        peak_ = std::max(peak_, inUse_);
    }
    // Bytes of the mappings handed out and not given back.
    std::size_t InUse() {
        plat::LockGuard guard(ProcessLock<PageCache>());
        return inUse_;
    }
    // How much may be kept for reuse: as much as the heaps once had in use.
    std::size_t Budget() {
        plat::LockGuard guard(ProcessLock<PageCache>());
        return std::clamp(peak_, kLeast, kMost);
    }
    // Returns every kept mapping to the system: in address order, mappings
    // that lie next to each other in one call where the system allows it
    // (each call costs the system a flush of its address translations).
    void Flush() {
        Kept* all = nullptr;
        {
            plat::LockGuard guard(ProcessLock<PageCache>());
            all = oldest_;
            for (Kept*& head : heads_) head = nullptr;
            large_ = newest_ = oldest_ = nullptr;
            held_ = 0;
        }
        all = SortByAddress(all);
        while (all) {
            auto* start = reinterpret_cast<unsigned char*>(all);
            std::size_t bytes = all->bytes;
            Kept* next = all->newer;
            while (plat::kPagesFreeSpansMappings && next && reinterpret_cast<unsigned char*>(next) == start + bytes) {
                bytes += next->bytes;
                next = next->newer;
            }
            plat::PagesFree(start, bytes);
            all = next;
        }
    }

private:
    // The head of a kept mapping: the mappings of its size (newest first),
    // all kept mappings by age, and its size.
    struct Kept {
        Kept* previousSame;
        Kept* nextSame;
        Kept* older;
        Kept* newer;
        std::size_t bytes;
    };
    // A list linked through `newer` in address order (a merge sort; no
    // memory of its own).
    static Kept* SortByAddress(Kept* list) {
        if (!list || !list->newer) return list;
        Kept* slow = list;
        for (Kept* fast = list->newer; fast && fast->newer; fast = fast->newer->newer) slow = slow->newer;
        Kept* second = slow->newer;
        slow->newer = nullptr;
        Kept* a = SortByAddress(list);
        Kept* b = SortByAddress(second);
        Kept* head = nullptr;
        Kept** tail = &head;
        while (a && b) {
            Kept*& lower = std::less<Kept*>()(a, b) ? a : b;
            *tail = lower;
            tail = &lower->newer;
            lower = lower->newer;
        }
        *tail = a ? a : b;
        return head;
    }
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kLargest = std::size_t{1} << 20;  // a list per size up to here
    static constexpr std::size_t kLeast = std::size_t{32} << 20;
    static constexpr std::size_t kMost = std::size_t{sizeof(void*) >= 8 ? 256 : 64} << 20;
    static constexpr std::size_t kBuckets = kLargest / kPageSize;
    static bool Cacheable(std::size_t bytes) { return bytes && bytes <= kMost && bytes % kPageSize == 0; }
    // Larger mappings share one list.
    Kept*& Bucket(std::size_t bytes) { return bytes <= kLargest ? heads_[bytes / kPageSize - 1] : large_; }
    Kept* Find(std::size_t bytes) {
        Kept* k = Bucket(bytes);
        while (k && k->bytes != bytes) k = k->nextSame;
        return k;
    }
    void Remove(Kept* k) {
        if (k->previousSame) {
            k->previousSame->nextSame = k->nextSame;
        } else {
            Bucket(k->bytes) = k->nextSame;
        }
        if (k->nextSame) k->nextSame->previousSame = k->previousSame;
        if (k->older) {
            k->older->newer = k->newer;
        } else {
            oldest_ = k->newer;
        }
        if (k->newer) {
            k->newer->older = k->older;
        } else {
            newest_ = k->older;
        }
        held_ -= k->bytes;
    }
    Kept* heads_[kBuckets] = {};
    Kept* large_ = nullptr;
    Kept* newest_ = nullptr;
    Kept* oldest_ = nullptr;
    std::size_t held_ = 0;
    std::size_t inUse_ = 0;
    std::size_t peak_ = 0;
};
PageCache g_pageCache;

void* CachedPagesAllocate(std::size_t bytes) {
    void* pages = ArenaTake(bytes, g_pageCache.InUse());
    if (!pages) pages = g_pageCache.Take(bytes);
    if (!pages) pages = plat::PagesAllocate(bytes);
    if (pages) g_pageCache.Count(bytes, 0);
    return pages;
}

void* CachedGrowablePagesAllocate(std::size_t bytes) {
    void* pages = g_pageCache.Take(bytes);
    if (!pages) pages = plat::GrowablePagesAllocate(bytes);
    if (pages) g_pageCache.Count(bytes, 0);
    return pages;
}

// A kept mapping of the new size is already faulted in: copying into it is
// cheaper than growing and faulting in fresh pages, so growth declines then.
void* CachedPagesGrow(void* pages, std::size_t oldBytes, std::size_t newBytes) {
    if (g_pageCache.Has(newBytes)) return nullptr;
    void* grown = plat::PagesGrow(pages, oldBytes, newBytes);
    if (grown) g_pageCache.Count(newBytes, oldBytes);
    return grown;
}

void CachedPagesFree(void* pages, std::size_t bytes) {
    g_pageCache.Count(0, bytes);
    if (ArenaGive(pages, bytes, g_pageCache.Budget())) return;
    if (!g_pageCache.Keep(pages, bytes)) plat::PagesFree(pages, bytes);
}

constexpr PageSource kDefaultPages{CachedPagesAllocate, CachedPagesFree, CachedGrowablePagesAllocate,
                                   CachedPagesGrow};
PageSource g_pages = kDefaultPages;

}  // namespace

void* AllocateSegmentPages(std::size_t bytes, bool growable) {
    return growable && g_pages.allocateGrowable ? g_pages.allocateGrowable(bytes) : g_pages.allocate(bytes);
}

bool CanGrowSegmentPages() { return g_pages.grow != nullptr; }

void* GrowSegmentPages(void* pages, std::size_t oldBytes, std::size_t newBytes) {
    return g_pages.grow(pages, oldBytes, newBytes);
}

void FlushPageCache() {
    g_pageCache.Flush();
    ArenaFlush();
}

PageSource SetPageSource(PageSource source) {
    const PageSource old = g_pages;
    g_pages = source.allocate ? source : kDefaultPages;
    if (!g_pages.release) g_pages.release = CachedPagesFree;
    return old;
}

void* AllocatePages(std::size_t bytes) { return g_pages.allocate(bytes); }
void ReleasePages(void* pages, std::size_t bytes) { g_pages.release(pages, bytes); }

}  // namespace krt::heap
