// Segments of a heap: their memory, their headers and their chain.
#include "foundation/heap/segment_chain.h"

#include "foundation/heap/heap_core.h"
#include "foundation/heap/heap_registry.h"
#include "foundation/heap/page_cache.h"
#include "foundation/heap/segment_table.h"
#include "platform/message_box.h"

namespace krt::heap {

// Null until a hook is installed; ShouldRetry then falls back on the flags and the message box.
std::atomic<KRTHeapNoMemoryHook> g_noMemoryHook{nullptr};

namespace {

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

// Asks whether to try again after the `retry`-th failure to obtain memory.
bool ShouldRetry(int retry, std::uint32_t flags) {
    // The hook is loaded once into a local, so clearing it meanwhile cannot turn the call into one
    // through null. When set it decides alone: neither krtHeapNoRetry nor the box is consulted.
    if (KRTHeapNoMemoryHook hook = g_noMemoryHook.load()) {
        const int answer = hook(retry);
        return answer == 0 || answer == 6;
    }
    if ((flags | g_globalFlags.load(std::memory_order_relaxed)) & krtHeapNoRetry) return false;
    return plat::ShowMessageBox(kNoMemoryText, kNoMemoryCaption, plat::kBoxYesNo) == plat::kAnswerYes;
}

void DestroyNow(KRTHeap* heap) {
    // The side record goes first, while the main segment that points to it still exists.
    if (HeapSide* side = heap->side) {
        Unregister(side);
        DeleteSide(side);
    }
    // The chain is walked from the main segment, and each segment's memory
    // returned as it is passed: under a parent the blocks go back in that
    // order, which decides where they stand in the parent's free list. The
    // successor is read first, since a returned block takes the parent's
    // links (or the page cache's) in its first bytes.
    for (Segment* s = heap; s;) {
        Segment* next = s->next;
        // Each segment of a child heap holds its own reference to the parent, so the parent
        // outlives this loop until the last block is back.
        ReleaseSegmentMemory(s);
        s = next;
    }
}

}  // namespace

Segment* AcquireSegment(std::uint32_t size, std::uint32_t flags, KRTHeap* parent, void** parentBlock, bool large) {
    *parentBlock = nullptr;
    // A size the parent can never serve is not a shortage of memory: no retry.
    if (parent && size + 16u > kMaxRequest) return nullptr;
    // There is no limit on attempts; the first failure is reported as 0.
    for (int retry = 0;; ++retry) {
        if (parent) {
            if (void* block = krtHeapAllocate(parent, size + 16u, krtHeapZeroFill | (flags & krtHeapNoRetry))) {
                *parentBlock = block;
                // The block's address is rounded up to 16: 0x1008 becomes 0x1010, while 0x1010
                // stays. The 16 extra bytes cover the shift, and the unrounded pointer is kept
                // because krtHeapFree needs it.
                const auto aligned = (reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t{15};
                return reinterpret_cast<Segment*>(aligned);
            }
        } else if (void* pages = AllocateSegmentPages(size, large)) {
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
    // Taken per segment, not per heap; ReleaseSegmentMemory gives it back.
    if (parent) RefCount(parent).fetch_add(1);

    const std::uint32_t payload = size - kSegmentHeaderSize - kBlockHeaderSize;
    Block* first = BlockAt(s, kFirstBlockOffset);
    // The payload is stored in units of four bytes, 4000 as 1000. This block has kBlockInUse set
    // beside kBlockFree and kBlockFirst, so FindLiveBlock rejects it as a live block yet accepts
    // it as the predecessor of one.
    first->word = kBlockFree | kBlockLast | kBlockFirst | kBlockInUse | (payload >> 2);
    first->previous = 0;
    *LinksOf(first) = FreeLinks{0, 0};
    s->freeBytes = payload;
    s->largestFree = payload;
}

void ReleaseSegmentMemory(Segment* s) {
    if (KRTHeap* parent = s->parentHeap) {
        // Read before the free, since the segment's header lies inside that block.
        void* block = s->parentBlock;
        krtHeapFree(parent, block, 0);
        // Only after the free: dropping the last reference destroys the parent.
        DropReference(parent);
    } else {
        ReleasePages(s, s->segmentSize);
    }
}

void DropReference(KRTHeap* heap) {
    // fetch_sub returns the old count, so 1 means this was the last reference. Destroying a child
    // can in turn destroy its parent.
    if (RefCount(heap).fetch_sub(1) == 1) DestroyNow(heap);
}

void UnlinkSegment(KRTHeap* heap, Segment* s) {
    // `s` must not be the main segment, whose previous link is null.
    s->previous->next = s->next;
    if (s->next) {
        s->next->previous = s->previous;
    } else {
        // lastSegment is null, not the main segment, when no further segment remains.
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

void SwapWithPredecessor(KRTHeap* heap, Segment* s) {
    heap->side->index.SwapWithPredecessor(s);
    // The predecessor must not be the main segment: there would be nothing before it to relink.
    RelinkSwapped(heap, s->previous->previous, s->previous, s, s->next);
}

void RelinkSwapped(KRTHeap* heap, Segment* before, Segment* pred, Segment* s, Segment* after) {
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

void ReleaseSegment(KRTHeap* heap, Segment* s) {
    UnlinkSegment(heap, s);
    TableRemove(heap->side, s);
    heap->side->index.RemoveSegment(s);
    // Last, because the steps above still use the segment.
    ReleaseSegmentMemory(s);
}

Segment* NewSegment(KRTHeap* heap, std::uint32_t size, std::uint32_t effectiveFlags, bool large) {
    const std::uint32_t flags = krtHeapNoLock | (effectiveFlags & krtHeapNoRetry);
    void* parentBlock = nullptr;
    Segment* s = AcquireSegment(size, flags, heap->parentHeap, &parentBlock, large);
    if (!s) return nullptr;
    // Must precede any release below, which reads the parent, block and size from the header.
    InitSegment(s, size, 0, flags, heap->parentHeap, parentBlock);
    if (!TableInsert(heap->side, s)) {
        ReleaseSegmentMemory(s);
        return nullptr;
    }
    if (large) {
        s->freeList = 0;
        AppendSegment(heap, s);
    } else {
        // The chain is linked only after this succeeds, so a failure has just the table entry and
        // the memory to undo.
        if (!heap->side->index.AddSegment(s, true)) {
            TableRemove(heap->side, s);
            ReleaseSegmentMemory(s);
            return nullptr;
        }
        // TableInsert stored record 0 and no marks; without this update FindLiveBlock would check
        // the segment by its neighbours, as a large-request one.
        TableNoteRecord(heap->side, s);
        InsertAfterMain(heap, s);
    }
    return s;
}

// The first block is never handed out, so it is also the last only when no other block exists.
bool EntirelyFree(Segment* s) { return (BlockAt(s, kFirstBlockOffset)->word & kBlockLast) != 0; }

}  // namespace krt::heap
