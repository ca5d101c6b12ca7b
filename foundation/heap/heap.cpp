// The engine's memory heap: segments, blocks, free lists, coalescing, large
// requests, the spare-segment rule and sub-heaps. See heap_internal.h for the
// layouts and invariants.
#include "foundation/heap/heap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/heap/heap_core.h"
#include "foundation/heap/heap_pages.h"
#include "foundation/memory/memory.h"
#include "platform/memory.h"
#include "platform/message_box.h"

namespace krt::heap {

std::atomic<KRTHeap*> g_globalHeap{nullptr};
std::atomic<std::uint32_t> g_globalFlags{0};

namespace {

using Segment = KRTHeap;

std::atomic_flag g_globalCreating = ATOMIC_FLAG_INIT;
std::atomic<KRTHeapNoMemoryHook> g_noMemoryHook{nullptr};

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
        Guard guard(busy_);
        Kept* k = Find(bytes);
        if (k) Remove(k);
        return k;
    }
    bool Has(std::size_t bytes) {
        if (!Cacheable(bytes)) return false;
        Guard guard(busy_);
        return Find(bytes) != nullptr;
    }
    bool Keep(void* pages, std::size_t bytes) {
        if (!Cacheable(bytes)) return false;
        Kept* dropped = nullptr;
        bool kept = false;
        {
            Guard guard(busy_);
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
        Guard guard(busy_);
        inUse_ = inUse_ + added - std::min(inUse_ + added, removed);
        peak_ = std::max(peak_, inUse_);
    }
    // Returns every kept mapping to the system: in address order, mappings
    // that lie next to each other in one call where the system allows it
    // (each call costs the system a flush of its address translations).
    void Flush() {
        Kept* all = nullptr;
        {
            Guard guard(busy_);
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
    class Guard {
    public:
        explicit Guard(std::atomic_flag& flag) : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& flag_;
    };
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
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
    void* pages = g_pageCache.Take(bytes);
    if (!pages) pages = plat::PagesAllocate(bytes);
    if (pages) g_pageCache.Count(bytes, 0);
    return pages;
}

void* CachedGrowablePagesAllocate(std::size_t bytes) {
    void* pages = g_pageCache.Take(bytes);
    if (!pages) pages = AllocateGrowablePages(bytes);
    if (pages) g_pageCache.Count(bytes, 0);
    return pages;
}

// A kept mapping of the new size is already faulted in: copying into it is
// cheaper than growing and faulting in fresh pages, so growth declines then.
void* CachedPagesGrow(void* pages, std::size_t oldBytes, std::size_t newBytes) {
    if (g_pageCache.Has(newBytes)) return nullptr;
    void* grown = GrowPages(pages, oldBytes, newBytes);
    if (grown) g_pageCache.Count(newBytes, oldBytes);
    return grown;
}

void CachedPagesFree(void* pages, std::size_t bytes) {
    g_pageCache.Count(0, bytes);
    if (!g_pageCache.Keep(pages, bytes)) plat::PagesFree(pages, bytes);
}

constexpr PageSource kDefaultPages{CachedPagesAllocate, CachedPagesFree, CachedGrowablePagesAllocate,
                                   CachedPagesGrow};
PageSource g_pages = kDefaultPages;

constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kPage = 4096;

// "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\nメモリ確保を再実行しますか？"
const char kNoMemoryText[] =
    "\x83\x81\x83\x82\x83\x8A\x8A\x6D\x95\xDB\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42\n"
    "\x91\xBC\x82\xCC\x83\x41\x83\x76\x83\x8A\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93\x82\xC5\x8E\x67\x97\x70\x82"
    "\xB5\x82\xC4\x82\xA2\x82\xE9\x83\x81\x83\x82\x83\x8A\x82\xF0\x89\xF0\x95\xFA\x82\xB5\x82\xC4\x82\xAD\x82\xBE"
    "\x82\xB3\x82\xA2\x81\x42\n"
    "\x83\x81\x83\x82\x83\x8A\x8A\x6D\x95\xDB\x82\xF0\x8D\xC4\x8E\xC0\x8D\x73\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48";
// "◆ KRT メモリアロケーション ◆"
const char kNoMemoryCaption[] =
    "\x81\x9F KRT \x83\x81\x83\x82\x83\x8A\x83\x41\x83\x8D\x83\x50\x81\x5B\x83\x56\x83\x87\x83\x93 \x81\x9F";

std::atomic_ref<std::uint32_t> RefCount(Segment* s) { return std::atomic_ref<std::uint32_t>(s->referenceCount); }

// ---------------------------------------------------------------------------
// The registry of live heaps, newest first (a sub-heap before its parent).
// Its lock is taken on its own, never while waiting for a heap's lock.

std::atomic_flag g_registryBusy = ATOMIC_FLAG_INIT;
HeapSide* g_newestHeap = nullptr;

class RegistryGuard {
public:
    RegistryGuard() {
        while (g_registryBusy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RegistryGuard() { g_registryBusy.clear(std::memory_order_release); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

void Register(KRTHeap* heap) {
    RegistryGuard guard;
    HeapSide* side = heap->side;
    side->owner = heap;
    side->older = g_newestHeap;
    side->newer = nullptr;
    if (g_newestHeap) g_newestHeap->newer = side;
    g_newestHeap = side;
}

void Unregister(HeapSide* side) {
    RegistryGuard guard;
    if (!side->owner) return;
    if (side->newer) {
        side->newer->older = side->older;
    } else {
        g_newestHeap = side->older;
    }
    if (side->older) side->older->newer = side->newer;
    side->owner = nullptr;
}

// Takes a reference to a registered heap unless its destruction has begun.
bool Pin(KRTHeap* heap) {
    std::uint32_t count = RefCount(heap).load();
    while (count) {
        if (RefCount(heap).compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The segment table of a heap (sorted by address, used under the lock).

constexpr std::size_t kSidePage = 4096;

HeapSide* NewSide(bool hasLock) {
    void* page = plat::PagesAllocate(kSidePage);
    if (!page) return nullptr;
    auto* side = new (page) HeapSide;
    side->hasLock = hasLock;
    const std::size_t tableStart = (sizeof(HeapSide) + alignof(Segment*) - 1) & ~(alignof(Segment*) - 1);
    side->segments = reinterpret_cast<Segment**>(static_cast<char*>(page) + tableStart);
    side->capacity = static_cast<std::uint32_t>((kSidePage - tableStart) / sizeof(Segment*));
    return side;
}

void DeleteSide(HeapSide* side) {
    side->index.Release();
    if (side->tableBytes) plat::PagesFree(side->segments, side->tableBytes);
    side->~HeapSide();
    plat::PagesFree(side, kSidePage);
}

bool TableInsert(HeapSide* side, Segment* s) {
    if (side->count == side->capacity) {
        const std::size_t bytes = std::max<std::size_t>(kSidePage, std::size_t{side->capacity} * 2 * sizeof(Segment*));
        void* grown = plat::PagesAllocate(bytes);
        if (!grown) return false;
        std::memcpy(grown, side->segments, side->count * sizeof(Segment*));
        if (side->tableBytes) plat::PagesFree(side->segments, side->tableBytes);
        side->segments = static_cast<Segment**>(grown);
        side->tableBytes = bytes;
        side->capacity = static_cast<std::uint32_t>(bytes / sizeof(Segment*));
    }
    Segment** end = side->segments + side->count;
    Segment** at = std::upper_bound(side->segments, end, s, std::less<Segment*>());
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(Segment*));
    *at = s;
    ++side->count;
    return true;
}

void TableRemove(HeapSide* side, Segment* s) {
    Segment** end = side->segments + side->count;
    Segment** at = std::lower_bound(side->segments, end, s, std::less<Segment*>());
    if (at == end || *at != s) return;
    std::memmove(at, at + 1, static_cast<std::size_t>(end - at - 1) * sizeof(Segment*));
    --side->count;
}

// ---------------------------------------------------------------------------
// Free lists. Links are offsets from the segment start; the head is the
// segment's first block.

void Unlink(Segment* s, Block* b) {
    const FreeLinks links = *LinksOf(b);
    if (links.previous) LinksOf(BlockAt(s, links.previous))->next = links.next;
    if (links.next) LinksOf(BlockAt(s, links.next))->previous = links.previous;
}

void InsertAfterHead(Segment* s, Block* b) {
    Block* head = BlockAt(s, kFirstBlockOffset);
    const std::uint32_t offset = OffsetOf(s, b);
    FreeLinks* links = LinksOf(b);
    links->previous = kFirstBlockOffset;
    links->next = LinksOf(head)->next;
    if (links->next) LinksOf(BlockAt(s, links->next))->previous = offset;
    LinksOf(head)->next = offset;
}

// Moves the header of the free block `b` by `delta` bytes (a multiple of 8;
// its payload changes by -delta), keeping its place in the free list. The
// old and new header areas may overlap.
Block* MoveFreeBlock(FreeIndex& ix, Segment* s, Block* b, std::int32_t delta) {
    const Block header = *b;
    const FreeLinks links = *LinksOf(b);
    Block* moved = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + delta);
    moved->word = header.word;
    SetPayloadSize(moved, static_cast<std::uint32_t>(static_cast<std::int64_t>(PayloadSize(&header)) - delta));
    moved->previous = header.previous;
    *LinksOf(moved) = links;
    const std::uint32_t offset = OffsetOf(s, moved);
    if (links.previous) LinksOf(BlockAt(s, links.previous))->next = offset;
    if (links.next) LinksOf(BlockAt(s, links.next))->previous = offset;
    if (!(moved->word & kBlockLast)) NextBlock(moved)->previous = offset;
    ix.Touched(s);
    ix.Changed(s, OffsetOf(s, b), offset, PayloadSize(moved));
    return moved;
}

// ---------------------------------------------------------------------------
// Segments.

// Asks whether to try again after the `retry`-th failure to obtain memory.
bool ShouldRetry(int retry, std::uint32_t flags) {
    if (KRTHeapNoMemoryHook hook = g_noMemoryHook.load()) {
        const int answer = hook(retry);
        return answer == 0 || answer == 6;
    }
    if ((flags | g_globalFlags.load(std::memory_order_relaxed)) & krtHeapNoRetry) return false;
    return plat::ShowMessageBox(kNoMemoryText, kNoMemoryCaption, plat::kBoxYesNo) == plat::kAnswerYes;
}

// Obtains `size` bytes for a segment, from the system or from `parent`
// (a zero-filled block of size + 16, the segment aligned to 16 inside it),
// retrying as the hook or the user decide. Null on final failure.
Segment* AcquireSegment(std::uint32_t size, std::uint32_t flags, KRTHeap* parent, void** parentBlock,
                        bool large = false) {
    *parentBlock = nullptr;
    // A size the parent can never serve is not a shortage of memory: no retry.
    if (parent && size + 16u > kMaxRequest) return nullptr;
    for (int retry = 0;; ++retry) {
        if (parent) {
            if (void* block = krtHeapAllocate(parent, size + 16u, krtHeapZeroFill | (flags & krtHeapNoRetry))) {
                *parentBlock = block;
                const auto aligned = (reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t{15};
                return reinterpret_cast<Segment*>(aligned);
            }
        } else if (void* pages = large && g_pages.allocateGrowable ? g_pages.allocateGrowable(size)
                                                                  : g_pages.allocate(size)) {
            return static_cast<Segment*>(pages);
        }
        if (!ShouldRetry(retry, flags)) return nullptr;
    }
}

void InitSegment(Segment* s, std::uint32_t size, std::uint32_t grow, std::uint32_t flags, KRTHeap* parent,
                 void* parentBlock) {
    s->next = nullptr;
    s->previous = nullptr;
    s->freeList = kFirstBlockOffset;
    s->growSize = grow;
    s->lastSegment = nullptr;
    s->flags = flags;
    s->segmentSize = size;
    s->referenceCount = 1;
    s->record = 0;
    s->parentHeap = parent;
    s->parentBlock = parentBlock;
    s->side = nullptr;
    if (parent) RefCount(parent).fetch_add(1);

    const std::uint32_t payload = size - kSegmentHeaderSize - kBlockHeaderSize;
    Block* first = BlockAt(s, kFirstBlockOffset);
    first->word = kBlockFree | kBlockLast | kBlockFirst | kBlockInUse | (payload >> 2);
    first->previous = 0;
    *LinksOf(first) = FreeLinks{0, 0};
    s->freeBytes = payload;
    s->largestFree = payload;
}

void DropReference(KRTHeap* heap);

// Returns a segment's memory: pages to the system, or the block to the
// parent heap, whose reference count then falls.
void ReleaseSegmentMemory(Segment* s) {
    if (KRTHeap* parent = s->parentHeap) {
        void* block = s->parentBlock;
        krtHeapFree(parent, block, 0);
        DropReference(parent);
    } else {
        g_pages.release(s, s->segmentSize);
    }
}

void DestroyNow(KRTHeap* heap) {
    HeapSide* side = heap->side;
    if (side) Unregister(side);
    for (Segment* s = heap->next; s;) {
        Segment* next = s->next;
        ReleaseSegmentMemory(s);
        s = next;
    }
    if (side) DeleteSide(side);
    ReleaseSegmentMemory(heap);
}

void DropReference(KRTHeap* heap) {
    if (RefCount(heap).fetch_sub(1) == 1) DestroyNow(heap);
}

void UnlinkSegment(KRTHeap* heap, Segment* s) {
    s->previous->next = s->next;
    if (s->next) {
        s->next->previous = s->previous;
    } else {
        heap->lastSegment = s->previous == heap ? nullptr : s->previous;
    }
}

void InsertAfterMain(KRTHeap* heap, Segment* s) {
    s->previous = heap;
    s->next = heap->next;
    if (heap->next) {
        heap->next->previous = s;
    } else {
        heap->lastSegment = s;
    }
    heap->next = s;
}

void AppendSegment(KRTHeap* heap, Segment* s) {
    Segment* last = heap->lastSegment ? heap->lastSegment : heap;
    last->next = s;
    s->previous = last;
    s->next = nullptr;
    heap->lastSegment = s;
}

void ReleaseSegment(KRTHeap* heap, Segment* s) {
    UnlinkSegment(heap, s);
    TableRemove(heap->side, s);
    heap->side->index.RemoveSegment(s);
    ReleaseSegmentMemory(s);
}

// A further segment of `size` bytes (a multiple of 4096) for `heap`, linked
// into the chain: a large-request segment at the end (without a free list),
// a normal one directly after the main segment.
Segment* NewSegment(KRTHeap* heap, std::uint32_t size, std::uint32_t effectiveFlags, bool large) {
    const std::uint32_t flags = krtHeapNoLock | (effectiveFlags & krtHeapNoRetry);
    void* parentBlock = nullptr;
    Segment* s = AcquireSegment(size, flags, heap->parentHeap, &parentBlock, large);
    if (!s) return nullptr;
    InitSegment(s, size, 0, flags, heap->parentHeap, parentBlock);
    if (!TableInsert(heap->side, s)) {
        ReleaseSegmentMemory(s);
        return nullptr;
    }
    if (large) {
        s->freeList = 0;
        AppendSegment(heap, s);
    } else {
        if (!heap->side->index.AddSegment(s, true)) {
            TableRemove(heap->side, s);
            ReleaseSegmentMemory(s);
            return nullptr;
        }
        InsertAfterMain(heap, s);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Blocks.

// Splits `b` bytes off the end of the free block `block` (payload P >= b + 8),
// which keeps its place in the list.
inline Block* Split(Segment* s, Block* block, std::uint32_t payload, std::uint32_t b) {
    SetPayloadSize(block, payload - b - kBlockHeaderSize);
    Block* carved = NextBlock(block);
    carved->word = kBlockInUse | (b >> 2);
    carved->previous = OffsetOf(s, block);
    if (block->word & kBlockLast) {
        block->word &= ~kBlockLast;
        carved->word |= kBlockLast;
    } else {
        NextBlock(carved)->previous = OffsetOf(s, carved);
    }
    s->freeBytes -= b + kBlockHeaderSize;
    return carved;
}

// Hands out `b` bytes from the free block `block` of payload P: a split
// (first block, or P >= b + 32) leaves the free block in place and carves the
// new block from the end of its payload; otherwise the whole block is taken.
Block* Carve(FreeIndex& ix, Segment* s, Block* block, std::uint32_t b) {
    const std::uint32_t payload = PayloadSize(block);
    if (block->word & kBlockFirst) return Split(s, block, payload, b);
    if (payload >= b + 32) {
        Block* carved = Split(s, block, payload, b);
        const std::uint32_t offset = OffsetOf(s, block);
        ix.Changed(s, offset, offset, payload - b - kBlockHeaderSize);
        return carved;
    }
    Unlink(s, block);
    ix.Touched(s);
    ix.Removed(s, OffsetOf(s, block));
    block->word &= ~kBlockFree;
    s->freeBytes -= payload;
    return block;
}

// Walks one segment's free list for `b` bytes after the head, counting the
// blocks passed over in `steps`. The walk stops early once the free bytes not
// yet seen cannot hold b; then the largest-free bound is lowered to what is
// known to remain, which is still an upper bound. A stretch of the list that
// the last walk passed over and that cannot serve b is passed in one step
// (see SegmentRecord::fingerFirst).
Block* WalkSegment(FreeIndex& ix, Segment* s, std::uint32_t b, std::uint32_t* steps) {
    SegmentRecord* r = ix.RecordOf(s);
    Block* block = BlockAt(s, s->freeList);
    std::int64_t unseen = s->freeBytes;
    std::uint32_t biggest = 0;
    // What this walk passes after the head, for the next one.
    const std::uint32_t first = LinksOf(block)->next;
    std::uint32_t passedMax = 0;
    std::uint64_t passedSum = 0;
    for (;; ++*steps) {
        const std::uint32_t payload = PayloadSize(block);
        const bool head = block->word & kBlockFirst;
        const std::uint32_t need = head ? b + 32 : b + kBlockHeaderSize;
        if (payload >= need) {
            if (head) return Carve(ix, s, block, b);
            const std::uint32_t following = LinksOf(block)->next;
            const std::uint32_t offset = OffsetOf(s, block);
            Block* carved = Carve(ix, s, block, b);
            // Taken whole, the block has left the list: the stretch then
            // reaches to the block that followed it.
            const std::uint32_t target = carved == block ? following : offset;
            if (target && passedSum <= 0xFFFFFFFFu) {
                r->fingerFirst = passedSum ? first : target;
                r->fingerTarget = target;
                r->fingerMax = passedMax;
                r->fingerSum = static_cast<std::uint32_t>(passedSum);
            } else {
                r->fingerTarget = 0;
            }
            return carved;
        }
        biggest = std::max(biggest, payload);
        std::uint32_t next = LinksOf(block)->next;
        if (!head) {
            passedMax = std::max(passedMax, payload);
            passedSum += payload;
        }
        if (!next) {
            unseen = 0;
            break;
        }
        unseen -= payload;
        if (unseen < b) break;
        if (next == r->fingerFirst && r->fingerTarget && r->fingerMax < b + kBlockHeaderSize &&
            unseen - r->fingerSum >= b) {
            unseen -= r->fingerSum;
            biggest = std::max(biggest, r->fingerMax);
            passedMax = std::max(passedMax, r->fingerMax);
            passedSum += r->fingerSum;
            next = r->fingerTarget;
        }
        block = BlockAt(s, next);
    }
    // A walk that finds nothing changes nothing: the finger stays.
    const auto bound = static_cast<std::uint32_t>(std::max<std::int64_t>(biggest, unseen));
    if (bound < s->largestFree) s->largestFree = bound;
    if (!r->failedRequest || b < r->failedRequest) r->failedRequest = b;
    return nullptr;
}

// A segment's list is indexed once its walks pass over this many blocks on
// average, over a window of walks.
std::uint32_t g_indexAfterSteps = 16;
constexpr std::uint32_t kWalkWindow = 16;

// Serves `b` bytes from the first fitting block of the normal segment `s` in
// list order, or returns null when it has none. The head comes first.
Block* SearchSegment(FreeIndex& ix, Segment* s, std::uint32_t b) {
    Block* head = BlockAt(s, kFirstBlockOffset);
    if (const std::uint32_t payload = PayloadSize(head); payload >= b + 32) return Split(s, head, payload, b);
    SegmentRecord* r = ix.RecordOf(s);
    Block* block;
    if (r->indexed) {
        Block* found = ix.Find(s, b + kBlockHeaderSize);
        block = found ? Carve(ix, s, found, b) : nullptr;
    } else {
        std::uint32_t steps = 0;
        block = WalkSegment(ix, s, b, &steps);
        // Judged over windows of walks: an index pays for its upkeep only
        // when most walks that find a block are long. (A walk that finds
        // nothing lowers the segment's bound, so that the same request passes
        // the segment by from then on; a single long walk, after a change in
        // the list, leaves a finger that shortens the next ones.)
        if (block && steps >= g_indexAfterSteps) ++r->walked;
        if (++r->walks >= kWalkWindow || !g_indexAfterSteps) {
            if (2 * r->walked > r->walks || !g_indexAfterSteps) ix.Build(s);
            r->walks = 0;
            r->walked = 0;
        }
    }
    if (!block) ix.Refresh(s);
    return block;
}

void ClearFailedRequest(FreeIndex& ix, Segment* s) {
    if (SegmentRecord* r = ix.RecordOf(s)) r->failedRequest = 0;
}

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t unit) {
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

// The block of a large-request segment follows the 32-byte first block.
constexpr std::uint32_t kLargeBlockOffset = kFirstBlockOffset + kBlockHeaderSize + 32;

void* AllocateLocked(KRTHeap* heap, std::size_t size, std::uint32_t flags) {
    if (size > kMaxRequest) return nullptr;
    const std::uint32_t b = RoundUp(size ? size : 1, 8);
    Block* block = nullptr;
    // The threshold compares the requested size: 32767 bytes stay in a normal
    // segment of the default heap, 32768 bytes get their own.
    if (!heap->parentHeap && size >= heap->growSize / 2) {
        const std::uint32_t segmentSize = (b + 4223u) & ~(kPage - 1);
        Segment* s = NewSegment(heap, segmentSize, flags, true);
        if (!s) return nullptr;
        Block* first = BlockAt(s, kFirstBlockOffset);
        // S - 128 bytes; the first block keeps 32.
        block = Carve(heap->side->index, s, first, (PayloadSize(first) - 29) & ~15u);
    } else {
        FreeIndex& ix = heap->side->index;
        // The main segment (position 0) first.
        if (ix.MainCapacity() >= b) block = SearchSegment(ix, heap, b);
        std::uint32_t position = 1;
        for (Segment* s; !block && (s = ix.NextCandidate(b, &position)); ++position) block = SearchSegment(ix, s, b);
        if (!block) {
            const std::uint64_t wanted =
                heap->parentHeap ? std::uint64_t{b} + 168 : std::max<std::uint64_t>(b + 168ull, heap->growSize);
            if (wanted > kMaxSegmentSize) return nullptr;
            Segment* s = NewSegment(heap, RoundUp(wanted, kPage), flags, false);
            if (!s) return nullptr;
            block = SearchSegment(ix, s, b);
        }
    }
    // The whole payload (it may exceed b) is cleared, so that a later
    // reallocation of a zero-filling heap never uncovers old bytes.
    if (flags & krtHeapZeroFill) krtFill(PayloadOf(block), 0, PayloadSize(block));
    return PayloadOf(block);
}

// Grows the block of the large-request segment `s` to `size` bytes by
// growing the segment's pages (without copying where the system can), with
// the same outcome as moving it: a large-request segment of the size a new
// request would get, at the end of the chain. Null when the pages cannot
// grow; nothing has changed then.
void* GrowLargeSegment(KRTHeap* heap, Segment* s, std::size_t size, std::uint32_t effective) {
    if (!g_pages.grow || s->parentHeap) return nullptr;
    const std::uint32_t b = RoundUp(size, 8);
    const std::uint32_t oldSize = s->segmentSize;
    const std::uint32_t newSize = (b + 4223u) & ~(kPage - 1);
    const std::uint32_t q = PayloadSize(BlockAt(s, kLargeBlockOffset));
    Segment* previous = s->previous;
    UnlinkSegment(heap, s);
    TableRemove(heap->side, s);
    auto* grown = static_cast<Segment*>(g_pages.grow(s, oldSize, newSize));
    if (!grown) {
        s->previous = previous;
        s->next = previous->next;
        if (s->next) {
            s->next->previous = s;
        } else {
            heap->lastSegment = s;
        }
        previous->next = s;
        TableInsert(heap->side, s);  // one entry was just removed: no growth
        return nullptr;
    }
    grown->segmentSize = newSize;
    grown->flags = krtHeapNoLock | (effective & krtHeapNoRetry);
    Block* block = BlockAt(grown, kLargeBlockOffset);
    SetPayloadSize(block, newSize - kLargeBlockOffset - kBlockHeaderSize);
    AppendSegment(heap, grown);
    TableInsert(heap->side, grown);
    auto* payload = static_cast<unsigned char*>(PayloadOf(block));
    if (effective & krtHeapZeroFill) krtFill(payload + q, 0, PayloadSize(block) - q);
    return payload;
}

bool EntirelyFree(Segment* s) { return (BlockAt(s, kFirstBlockOffset)->word & kBlockLast) != 0; }

void SwapWithPredecessor(KRTHeap* heap, Segment* s) {
    heap->side->index.SwapWithPredecessor(s);
    Segment* pred = s->previous;
    Segment* before = pred->previous;
    Segment* after = s->next;
    before->next = s;
    s->previous = before;
    s->next = pred;
    pred->previous = s;
    pred->next = after;
    if (after) {
        after->previous = pred;
    } else {
        heap->lastSegment = pred;
    }
}

// Joins the released `block` with its free neighbours (the preceding one
// takes it in; a following one is absorbed) and returns the merged free
// block. With kIndexed, the segment's index follows.
template <bool kIndexed>
Block* Coalesce(FreeIndex& ix, Segment* s, Block* block) {
    const std::uint32_t payload = PayloadSize(block);
    Block* merged;
    Block* previous = BlockAt(s, block->previous);
    // The merged block's payload in the index before this release (0: none).
    std::uint32_t indexedPayload = 0;
    if (previous->word & kBlockFree) {
        if (!(previous->word & kBlockFirst)) {
            ix.Touched(s);
            if (kIndexed) indexedPayload = PayloadSize(previous);
        }
        SetPayloadSize(previous, PayloadSize(previous) + payload + kBlockHeaderSize);
        s->freeBytes += payload + kBlockHeaderSize;
        if (block->word & kBlockLast) {
            previous->word |= kBlockLast;
        } else {
            NextBlock(previous)->previous = OffsetOf(s, previous);
        }
        block->word = 0;  // no stale header stays inside a free payload
        merged = previous;
    } else {
        block->word |= kBlockFree;
        InsertAfterHead(s, block);
        s->freeBytes += payload;
        merged = block;
        if (kIndexed) {
            ix.AddNode(s, OffsetOf(s, block), payload);
            indexedPayload = payload;
        }
    }
    if (!(merged->word & kBlockLast)) {
        Block* next = NextBlock(merged);
        if (next->word & kBlockFree) {
            Unlink(s, next);
            ix.Touched(s);
            // (Upkeep may have dropped the index on the way: Removed checks.)
            if (kIndexed) ix.Removed(s, OffsetOf(s, next));
            SetPayloadSize(merged, PayloadSize(merged) + PayloadSize(next) + kBlockHeaderSize);
            s->freeBytes += kBlockHeaderSize;
            if (next->word & kBlockLast) {
                merged->word |= kBlockLast;
            } else {
                NextBlock(merged)->previous = OffsetOf(s, merged);
            }
            next->word = 0;
        }
    }
    if (kIndexed && indexedPayload && indexedPayload != PayloadSize(merged)) {
        const std::uint32_t mergedOffset = OffsetOf(s, merged);
        ix.Changed(s, mergedOffset, mergedOffset, PayloadSize(merged));
    }
    return merged;
}

__attribute__((noinline)) Block* CoalesceIndexed(FreeIndex& ix, Segment* s, Block* block) {
    return Coalesce<true>(ix, s, block);
}

void FreeLocked(KRTHeap* heap, Segment* s, Block* block) {
    FreeIndex& ix = heap->side->index;
    // Large-request segments have no record and are never searched.
    SegmentRecord* record = ix.RecordOf(s);
    Block* merged = record && record->indexed ? CoalesceIndexed(ix, s, block) : Coalesce<false>(ix, s, block);
    s->largestFree = std::max(s->largestFree, PayloadSize(merged));
    const bool empty = (merged->word & (kBlockFirst | kBlockLast)) == (kBlockFirst | kBlockLast);
    if (record) {
        record->failedRequest = 0;
        if (record->indexed) {
            // An empty segment's list is the head alone: walking it is as quick.
            if (empty) ix.Drop(s);
            ix.Raise(s);
        } else {
            ix.RaiseLeaf(record->position, s->largestFree >= 16 ? s->largestFree - 8 : 0);
        }
    }
    if (s == heap) return;

    if (empty) {
        if (!s->freeList) {
            ReleaseSegment(heap, s);
            return;
        }
        // Keep at most one empty normal segment, directly after the main one.
        // The empty segment found is usually the one that stood at the front;
        // a sub-heap's segments differ in size, so an earlier spare may have
        // been passed by a segment with more free bytes and stand further
        // back: the walk releases it wherever it is.
        if (heap->next != s) {
            UnlinkSegment(heap, s);
            InsertAfterMain(heap, s);
            ix.MoveAfterMain(s);
        }
        for (Segment* other = s->next; other && other->freeList; other = other->next) {
            if (EntirelyFree(other)) {
                ReleaseSegment(heap, other);
                break;
            }
        }
        return;
    }
    if (s->previous != heap && s->previous->freeBytes < s->freeBytes) SwapWithPredecessor(heap, s);
}

KRTHeap* CreateGlobalHeap() {
    KRTHeap* heap = g_globalHeap.load(std::memory_order_acquire);
    if (heap) return heap;
    while (g_globalCreating.test_and_set(std::memory_order_acquire)) {
    }
    heap = g_globalHeap.load(std::memory_order_acquire);
    if (!heap) {
        heap = krtHeapCreate(kDefaultSize, kDefaultSize, 0, nullptr);
        g_globalHeap.store(heap, std::memory_order_release);
    }
    g_globalCreating.clear(std::memory_order_release);
    return heap;
}

KRTHeap* ExistingOr(KRTHeap* heap) { return heap ? heap : g_globalHeap.load(std::memory_order_acquire); }

}  // namespace

// ---------------------------------------------------------------------------
// Lookup of pointers handed in from outside.

KRTHeap* FindSegment(KRTHeap* heap, const void* p) {
    HeapSide* side = heap->side;
    if (!side || !side->count) return nullptr;
    // The last segment that starts at or below p, by a binary search whose
    // steps are conditional moves rather than branches (the pointers freed
    // by a program come in no order a branch predictor could learn).
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    Segment* const* base = side->segments;
    for (std::uint32_t n = side->count; n > 1;) {
        const std::uint32_t half = n / 2;
        base = reinterpret_cast<std::uintptr_t>(base[half]) <= address ? base + half : base;
        n -= half;
    }
    Segment* s = *base;
    const auto offset = address - reinterpret_cast<std::uintptr_t>(s);
    return address >= reinterpret_cast<std::uintptr_t>(s) && offset < s->segmentSize ? s : nullptr;
}

// A pointer is taken for a live block only when it lies in one of the heap's
// segments, its header has exactly the in-use bit (plus maybe last), its
// payload stays inside the segment, and both physical neighbours agree: the
// preceding block ends exactly at this header and the following block (or
// the segment's end) starts exactly after this payload. A pointer into a
// block's middle, a freed block or another heap fails one of these checks,
// and no read leaves the heap's own segments.
Block* FindLiveBlock(KRTHeap* heap, const void* p, KRTHeap** segment) {
    if (reinterpret_cast<std::uintptr_t>(p) & 7) return nullptr;
    // The header is read below once the segment is known to hold it; asking
    // for its line now lets the search overlap the wait. (A prefetch never
    // faults.)
    __builtin_prefetch(static_cast<const char*>(p) - kBlockHeaderSize);
    Segment* s = FindSegment(heap, p);
    if (!s) return nullptr;
    const std::uint32_t size = s->segmentSize;
    const std::uint32_t offset = OffsetOf(s, p);
    // The first block (payload at 88) is never live.
    if (offset < kFirstBlockOffset + 2 * kBlockHeaderSize || offset > size - 8) return nullptr;
    Block* block = static_cast<Block*>(const_cast<void*>(p)) - 1;
    const std::uint32_t word = block->word;
    if ((word & (kBlockFree | kBlockFirst | kBlockInUse)) != kBlockInUse) return nullptr;
    const std::uint32_t payload = PayloadSize(block);
    if (payload < 8 || payload > size - offset) return nullptr;
    const std::uint32_t header = offset - kBlockHeaderSize;
    const std::uint32_t before = block->previous;
    if (before < kFirstBlockOffset || (before & 7) || before >= header) return nullptr;
    Block* previous = BlockAt(s, before);
    if ((previous->word & (kBlockLast | kBlockInUse)) != kBlockInUse) return nullptr;
    if (before + kBlockHeaderSize + PayloadSize(previous) != header) return nullptr;
    const std::uint32_t end = offset + payload;
    if (word & kBlockLast) {
        if (end != size) return nullptr;
    } else {
        if (end > size - 2 * kBlockHeaderSize || BlockAt(s, end)->previous != header) return nullptr;
    }
    *segment = s;
    return block;
}

PageSource SetPageSource(PageSource source) {
    const PageSource old = g_pages;
    g_pages = source.allocate ? source : kDefaultPages;
    if (!g_pages.release) g_pages.release = CachedPagesFree;
    return old;
}

std::uint32_t SetIndexAfterSteps(std::uint32_t steps) {
    const std::uint32_t old = g_indexAfterSteps;
    g_indexAfterSteps = steps;
    return old;
}

void* AllocatePages(std::size_t bytes) { return g_pages.allocate(bytes); }
void ReleasePages(void* pages, std::size_t bytes) { g_pages.release(pages, bytes); }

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
    if (Block* block = FindLiveBlock(heap, pointer, &segment)) FreeLocked(heap, segment, block);
}

void* krtHeapReallocate(KRTHeap* heap, void* pointer, std::size_t size, std::uint32_t flags) {
    if (!pointer) return krtHeapAllocate(heap, size, flags);
    if (!(heap = ExistingOr(heap))) return nullptr;
    const std::uint32_t effective = EffectiveFlags(heap, flags);
    HeapGuard guard(heap, effective);
    Segment* s = nullptr;
    Block* block = FindLiveBlock(heap, pointer, &s);
    if (!block || size > kMaxRequest) return nullptr;
    const std::uint32_t b = RoundUp(std::max<std::size_t>(size, 8), 8);
    const std::uint32_t q = PayloadSize(block);
    auto* bytes = static_cast<unsigned char*>(pointer);
    if (b == q) return pointer;

    if (b < q) {
        if (block->word & kBlockLast) {
            if (b <= 256 || b <= heap->growSize / 16) {
                // A failed move leaves the block as it is, which is still a
                // valid answer to a shrinking request.
                void* moved = AllocateLocked(heap, size, effective);
                if (moved) {
                    krtMove(moved, pointer, size);
                    FreeLocked(heap, s, block);
                    return moved;
                }
            }
        } else if (Block* next = NextBlock(block); next->word & kBlockFree) {
            const std::uint32_t tail = q - b;
            FreeIndex& ix = heap->side->index;
            Block* moved = MoveFreeBlock(ix, s, next, -static_cast<std::int32_t>(tail));
            SetPayloadSize(block, b);
            s->freeBytes += tail;
            s->largestFree = std::max(s->largestFree, PayloadSize(moved));
            ClearFailedRequest(ix, s);
            ix.Raise(s);
        }
        if (effective & krtHeapZeroFill) krtFill(bytes + size, 0, PayloadSize(block) - size);
        return pointer;
    }

    Block* next = (block->word & kBlockLast) ? nullptr : NextBlock(block);
    if (next && !(next->word & kBlockFree)) next = nullptr;
    const std::uint32_t room = q + (next ? PayloadSize(next) + kBlockHeaderSize : 0);
    if (room < b) {
        // A large block that grows into another large block.
        if (!s->freeList && !heap->parentHeap && size >= heap->growSize / 2) {
            if (void* grown = GrowLargeSegment(heap, s, size, effective)) return grown;
        }
        void* moved = AllocateLocked(heap, size, effective & ~krtHeapZeroFill);
        if (!moved) return nullptr;  // the old block stays valid
        krtMove(moved, pointer, q);
        if (effective & krtHeapZeroFill) {
            krtFill(static_cast<unsigned char*>(moved) + q, 0, PayloadSize(static_cast<Block*>(moved) - 1) - q);
        }
        FreeLocked(heap, s, block);
        return moved;
    }
    FreeIndex& ix = heap->side->index;
    const std::uint32_t extra = b - q;
    const std::uint32_t nextPayload = PayloadSize(next);
    if (extra < nextPayload / 2) {
        MoveFreeBlock(ix, s, next, static_cast<std::int32_t>(extra));
        SetPayloadSize(block, b);
        s->freeBytes -= extra;
    } else {
        Unlink(s, next);
        ix.Touched(s);
        ix.Removed(s, OffsetOf(s, next));
        SetPayloadSize(block, q + nextPayload + kBlockHeaderSize);
        if (next->word & kBlockLast) {
            block->word |= kBlockLast;
        } else {
            NextBlock(block)->previous = OffsetOf(s, block);
        }
        s->freeBytes -= nextPayload;
    }
    if (effective & krtHeapZeroFill) krtFill(bytes + q, 0, PayloadSize(block) - q);
    return pointer;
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
    KRTHeap* current = nullptr;
    {
        RegistryGuard registry;
        for (HeapSide* side = g_newestHeap; side && !current; side = side->older) {
            if (side->owner != guess && Pin(side->owner)) current = side->owner;
        }
    }
    while (current) {
        const std::intptr_t length = LengthIn(current, pointer);
        KRTHeap* next = nullptr;
        if (length < 0) {
            RegistryGuard registry;
            for (HeapSide* side = current->side->older; side && !next; side = side->older) {
                if (side->owner != guess && Pin(side->owner)) next = side->owner;
            }
        }
        DropReference(current);
        if (length >= 0) {
            if (next) DropReference(next);
            return length;
        }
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
    g_pageCache.Flush();
}
