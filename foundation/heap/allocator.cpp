// The heap's blocks: free lists, carving, the search for a fitting block,
// release with coalescing and the spare-segment rule, and resizing. See
// heap_internal.h for the layouts and invariants, heap_index.h for the
// records that shorten the search without changing its outcome.
#include "foundation/heap/allocator.h"

#include <algorithm>

#include "foundation/heap/heap_core.h"
#include "foundation/heap/page_cache.h"
#include "foundation/heap/segment_chain.h"
#include "foundation/heap/segment_table.h"
#include "foundation/memory/memory.h"

namespace krt::heap {

namespace {

// ---------------------------------------------------------------------------
// Free lists. Links are offsets from the segment start; the head is the
// segment's first block.

// Every segment's header and head lie at the same offsets in their pages
// and so compete for the same few cache sets; the figures the hot paths read
// are kept in the segment's record (`r`, null for a large-request segment,
// whose header is used directly), and the header is only written.

void Unlink(Segment* s, SegmentRecord* r, Block* b) {
    const FreeLinks links = *LinksOf(b);
    if (links.previous) LinksOf(BlockAt(s, links.previous))->next = links.next;
    if (links.next) LinksOf(BlockAt(s, links.next))->previous = links.previous;
    if (r && links.previous == kFirstBlockOffset) r->first = links.next;
}

void InsertAfterHead(Segment* s, SegmentRecord* r, Block* b) {
    Block* head = BlockAt(s, kFirstBlockOffset);
    const std::uint32_t offset = OffsetOf(s, b);
    FreeLinks* links = LinksOf(b);
    links->previous = kFirstBlockOffset;
    links->next = r ? r->first : LinksOf(head)->next;
    if (links->next) LinksOf(BlockAt(s, links->next))->previous = offset;
    LinksOf(head)->next = offset;
    if (r) r->first = offset;
}

// Free bytes gained (or, with a negative `delta`, spent) in the segment.
inline void Gain(Segment* s, SegmentRecord* r, std::int64_t delta) {
    if (r) {
        r->freeBytes = static_cast<std::uint32_t>(r->freeBytes + delta);
        s->freeBytes = r->freeBytes;
    } else {
        s->freeBytes = static_cast<std::uint32_t>(s->freeBytes + delta);
    }
}

// The largest-free bound rises to cover a free block of `payload` bytes.
inline void Cover(Segment* s, SegmentRecord* r, std::uint32_t payload) {
    if (r) {
        if (payload > r->largestFree) {
            r->largestFree = payload;
            s->largestFree = payload;
        }
    } else {
        s->largestFree = std::max(s->largestFree, payload);
    }
}

// Clears the finger of the last walk of a segment (`r` null: none).
inline void Touched(SegmentRecord* r) {
    if (r) r->fingerTarget = 0;
}

// Moves the header of the free block `b` by `delta` bytes (a multiple of 8;
// its payload changes by -delta), keeping its place in the free list. The
// old and new header areas may overlap.
Block* MoveFreeBlock(FreeIndex& ix, Segment* s, Block* b, std::int32_t delta) {
    SegmentRecord* r = ix.RecordOf(s);
    const bool indexed = r && r->indexed;
    const std::uint32_t slot = indexed ? ix.SlotOf(s, r, b) : kNoSlot;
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
    if (r && links.previous == kFirstBlockOffset) r->first = offset;
    if (r) {
        Unmark(r, OffsetOf(s, b));
        MarkStart(r, offset);
        MarkFree(r, offset);
    }
    if (!(moved->word & kBlockLast)) NextBlock(moved)->previous = offset;
    Touched(r);
    if (indexed) ix.Set(s, r, slot, moved);
    return moved;
}

// ---------------------------------------------------------------------------
// Blocks.

// Splits `b` bytes off the end of the free block `block` (payload P >= b + 8),
// which keeps its place in the list.
inline Block* Split(Segment* s, SegmentRecord* r, Block* block, std::uint32_t payload, std::uint32_t b) {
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
    Gain(s, r, -std::int64_t{b + kBlockHeaderSize});
    if (r) {
        MarkStart(r, OffsetOf(s, carved));
        if (block->word & kBlockFirst) r->head = payload - b - kBlockHeaderSize;
    }
    return carved;
}

// Hands out `b` bytes from the free block `block` of payload P: a split
// (first block, or P >= b + 32) leaves the free block in place and carves the
// new block from the end of its payload; otherwise the whole block is taken.
// `r` is the segment's record (null for a large-request segment).
Block* Carve(FreeIndex& ix, Segment* s, SegmentRecord* r, Block* block, std::uint32_t b) {
    const std::uint32_t payload = PayloadSize(block);
    if (block->word & kBlockFirst) return Split(s, r, block, payload, b);
    const bool indexed = r && r->indexed;
    // (A block that can serve a request keeps its slot in its payload.)
    const std::uint32_t slot = indexed ? ix.SlotOf(s, r, block) : kNoSlot;
    if (payload >= b + 32) {
        Block* carved = Split(s, r, block, payload, b);
        if (indexed) ix.Set(s, r, slot, block);
        return carved;
    }
    if (indexed) ix.Remove(r, slot);
    Unlink(s, r, block);
    Touched(r);
    if (r) UnmarkFree(r, OffsetOf(s, block));
    block->word &= ~kBlockFree;
    Gain(s, r, -std::int64_t{payload});
    return block;
}

// Walks one segment's free list for `b` bytes after the head, counting the
// blocks passed over in `steps`. The walk stops early once the free bytes not
// yet seen cannot hold b; then the largest-free bound is lowered to what is
// known to remain, which is still an upper bound. A stretch of the list that
// the last walk passed over and that cannot serve b is passed in one step
// (see SegmentRecord::fingerFirst).
Block* WalkSegment(FreeIndex& ix, Segment* s, SegmentRecord* r, std::uint32_t b, std::uint32_t* steps) {
    // The head, which the caller found too small, is passed from the record.
    const std::uint32_t first = r->first;
    std::int64_t unseen = r->freeBytes;
    std::uint32_t biggest = r->head;
    std::uint32_t payload = r->head;  // of the block just passed
    std::uint32_t next = first;
    // What this walk passes after the head, for the next one.
    std::uint32_t passedMax = 0;
    std::uint64_t passedSum = 0;
    for (;;) {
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
        ++*steps;
        Block* block = BlockAt(s, next);
        payload = PayloadSize(block);
        if (payload >= b + kBlockHeaderSize) {
            const std::uint32_t following = LinksOf(block)->next;
            Block* carved = Carve(ix, s, r, block, b);
            // Taken whole, the block has left the list: the stretch then
            // reaches to the block that followed it.
            const std::uint32_t target = carved == block ? following : next;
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
        passedMax = std::max(passedMax, payload);
        passedSum += payload;
        next = LinksOf(block)->next;
    }
    // A walk that finds nothing changes nothing: the finger stays.
    const auto bound = static_cast<std::uint32_t>(std::max<std::int64_t>(biggest, unseen));
    if (bound < r->largestFree) {
        r->largestFree = bound;
        s->largestFree = bound;
    }
    if (!r->failedRequest || b < r->failedRequest) r->failedRequest = b;
    return nullptr;
}

// A segment's list is indexed once most walks of a window pass over this
// many blocks. Every block passed is a cache miss once the blocks outgrow
// the caches, and the index finds a block in about three lines of its own
// (its upkeep costs about as much per release), so four steps already
// pay for it.
std::uint32_t g_indexAfterSteps = 4;
constexpr std::uint32_t kWalkWindow = 16;

// Serves `b` bytes from the first fitting block of the normal segment of
// record `r` in list order, or returns null when it has none. The head comes
// first.
Block* SearchSegment(FreeIndex& ix, SegmentRecord* r, std::uint32_t b) {
    Segment* s = r->segment;
    // The header's figures change below, whichever block serves: their
    // line is asked for now, to arrive while the index is searched.
    __builtin_prefetch(s, 1);
    if (const std::uint32_t payload = r->head; payload >= b + 32)
        return Split(s, r, BlockAt(s, kFirstBlockOffset), payload, b);
    Block* block;
    if (r->indexed) {
        const std::uint32_t slot = ix.FindBelow(r, r->used, b + kBlockHeaderSize);
        block = slot != kNoSlot ? Carve(ix, s, r, ix.BlockIn(s, r, slot), b) : nullptr;
        // The index knows the largest block: the capacity follows it down,
        // so that requests it cannot serve pass the segment by.
        if (block) ix.Refresh(s, r);
    } else {
        std::uint32_t steps = 0;
        block = WalkSegment(ix, s, r, b, &steps);
        // Judged over windows of walks: an index pays for its upkeep only
        // when most walks are long; a single long walk, after a change in the
        // list, leaves a finger that shortens the next ones. Walks that find
        // nothing count too, from twice the length, once the chain holds
        // more than 64 segments: in a fragmented segment whose bound is
        // stale after its largest block was carved, every smaller request
        // walks the list in vain once, and every release there opens it
        // again; with many segments (their blocks beyond the caches, every
        // step a miss) most of the time of random frees and allocations went
        // there. The index knows the largest block exactly. (In a chain
        // that fits the caches, walking is cheaper than the index's upkeep.)
        if ((block || ix.orderCount > 64) && steps >= (block ? 1u : 2u) * g_indexAfterSteps) ++r->walked;
        if (++r->walks >= kWalkWindow || !g_indexAfterSteps) {
            if (2 * r->walked > r->walks || !g_indexAfterSteps) ix.Build(s);
            r->walks = 0;
            r->walked = 0;
        }
    }
    if (!block) ix.Refresh(s, r);
    return block;
}

// The free block `block` of `s` has grown (a release merged into it, or a
// shrunk neighbour gave it its tail); no other free block changed but by
// shrinking or leaving. A request fails in `s` when no block fits it, so
// the requests that failed before and that this block cannot serve still
// fail: the smallest failed request rises past the largest request the
// block serves (b + 8 <= payload, b + 32 for the first block) instead of
// being forgotten, and the segment is searched again only for what may fit.
void Grew(SegmentRecord* r, Block* block) {
    if (!r || !r->failedRequest) return;
    const std::uint32_t payload = PayloadSize(block);
    const std::uint32_t spare = (block->word & kBlockFirst) ? 32 : kBlockHeaderSize;
    const std::uint32_t serves = payload > spare ? payload - spare : 0;
    if (serves >= r->failedRequest) r->failedRequest = serves + 1;
}

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t unit) {
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

// The block of a large-request segment follows the 32-byte first block.
constexpr std::uint32_t kLargeBlockOffset = kFirstBlockOffset + kBlockHeaderSize + 32;

// Grows the block of the large-request segment `s` to `size` bytes by
// growing the segment's pages (without copying where the system can), with
// the same outcome as moving it: a large-request segment of the size a new
// request would get, at the end of the chain. Null when the pages cannot
// grow; nothing has changed then.
void* GrowLargeSegment(KRTHeap* heap, Segment* s, std::size_t size, std::uint32_t effective) {
    if (!CanGrowSegmentPages() || s->parentHeap) return nullptr;
    const std::uint32_t b = RoundUp(size, 8);
    const std::uint32_t oldSize = s->segmentSize;
    const std::uint32_t newSize = (b + 4223u) & ~(kPage - 1);
    const std::uint32_t q = PayloadSize(BlockAt(s, kLargeBlockOffset));
    Segment* previous = s->previous;
    UnlinkSegment(heap, s);
    TableRemove(heap->side, s);
    auto* grown = static_cast<Segment*>(GrowSegmentPages(s, oldSize, newSize));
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

// Joins the released `block` with its free neighbours (the preceding one
// takes it in; a following one is absorbed) and returns the merged free
// block. With kIndexed, the segment's index (record `r`) follows.
template <bool kIndexed>
Block* Coalesce(FreeIndex& ix, Segment* s, SegmentRecord* r, Block* block) {
    const std::uint32_t payload = PayloadSize(block);
    const std::uint32_t offset = OffsetOf(s, block);
    const std::uint32_t before = block->previous;
    // The neighbours' headers are read only when they are free (the marks
    // tell; a large-request segment has none).
    Block* previous = BlockAt(s, before);
    const bool joinPrevious = r ? IsFree(r, before) : (previous->word & kBlockFree) != 0;
    const bool previousListed = joinPrevious && before != kFirstBlockOffset;
    Block* next = nullptr;
    if (!(block->word & kBlockLast)) {
        const std::uint32_t end = offset + kBlockHeaderSize + payload;
        if (r ? IsFree(r, end) : (BlockAt(s, end)->word & kBlockFree) != 0) next = BlockAt(s, end);
    }
    // Slots are read while the list and the sizes are as the index knows
    // them (an 8-byte block's slot follows from its list neighbours).
    std::uint32_t slot = kNoSlot;
    if (kIndexed) {
        if (previousListed) slot = ix.SlotOf(s, r, previous);
        if (next) ix.Remove(r, ix.SlotOf(s, r, next));
    }
    if (previousListed || next) Touched(r);
    Block* merged;
    if (joinPrevious) {
        SetPayloadSize(previous, PayloadSize(previous) + payload + kBlockHeaderSize);
        Gain(s, r, payload + kBlockHeaderSize);
        if (block->word & kBlockLast) {
            previous->word |= kBlockLast;
        } else {
            NextBlock(previous)->previous = OffsetOf(s, previous);
        }
        block->word = 0;  // no stale header stays inside a free payload
        if (r) Unmark(r, offset);
        merged = previous;
    } else {
        block->word |= kBlockFree;
        if (r) MarkFree(r, offset);
        InsertAfterHead(s, r, block);
        Gain(s, r, payload);
        merged = block;
    }
    if (next) {
        if (r) Unmark(r, OffsetOf(s, next));
        Unlink(s, r, next);
        SetPayloadSize(merged, PayloadSize(merged) + PayloadSize(next) + kBlockHeaderSize);
        Gain(s, r, kBlockHeaderSize);
        if (next->word & kBlockLast) {
            merged->word |= kBlockLast;
        } else {
            NextBlock(merged)->previous = OffsetOf(s, merged);
        }
        next->word = 0;
    }
    if (r && merged == previous && !previousListed) r->head = PayloadSize(merged);
    if (kIndexed) {
        if (!joinPrevious) {
            ix.Add(s, r, merged);
        } else if (slot != kNoSlot) {
            ix.Set(s, r, slot, merged);
        }
    }
    return merged;
}

// Swaps the normal segment of record `r` with its predecessor in the chain,
// which is not the main segment (as SwapWithPredecessor of
// segment_chain.h). The neighbours come from the search order, which
// follows the chain, so that the headers are only written (the segment
// after the last normal one, a large-request segment or none, is read).
void SwapForward(KRTHeap* heap, FreeIndex& ix, SegmentRecord* r) {
    const std::uint32_t position = r->position;
    Segment* s = r->segment;
    Segment* pred = ix.At(position - 1)->segment;
    Segment* before = ix.At(position - 2)->segment;
    Segment* after = position + 1 < ix.orderCount ? ix.At(position + 1)->segment : s->next;
    RelinkSwapped(heap, before, pred, s, after);
    ix.SwapWithPredecessor(r);
}

__attribute__((noinline)) Block* CoalesceIndexed(FreeIndex& ix, Segment* s, SegmentRecord* r, Block* block) {
    return Coalesce<true>(ix, s, r, block);
}

}  // namespace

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
        block = Carve(heap->side->index, s, nullptr, first, (PayloadSize(first) - 29) & ~15u);
    } else {
        FreeIndex& ix = heap->side->index;
        // The main segment (position 0) first.
        if (ix.MainCapacity() >= b) block = SearchSegment(ix, ix.RecordOf(heap), b);
        std::uint32_t position = 1;
        for (SegmentRecord* r; !block && (r = ix.NextCandidate(b, &position)); ++position)
            block = SearchSegment(ix, r, b);
        if (!block) {
            const std::uint64_t wanted =
                heap->parentHeap ? std::uint64_t{b} + 168 : std::max<std::uint64_t>(b + 168ull, heap->growSize);
            if (wanted > kMaxSegmentSize) return nullptr;
            Segment* s = NewSegment(heap, RoundUp(wanted, kPage), flags, false);
            if (!s) return nullptr;
            block = SearchSegment(ix, ix.RecordOf(s), b);
        }
    }
    // The whole payload (it may exceed b) is cleared, so that a later
    // reallocation of a zero-filling heap never uncovers old bytes.
    if (flags & krtHeapZeroFill) krtFill(PayloadOf(block), 0, PayloadSize(block));
    return PayloadOf(block);
}

void FreeLocked(KRTHeap* heap, Segment* s, Block* block) {
    FreeLocked(heap, s, s->record, block);
}

void FreeLocked(KRTHeap* heap, Segment* s, std::uint32_t recordNumber, Block* block) {
    FreeIndex& ix = heap->side->index;
    // Large-request segments have no record and are never searched.
    SegmentRecord* record = recordNumber ? ix.records.As<SegmentRecord>() + recordNumber : nullptr;
    Block* merged =
        record && record->indexed ? CoalesceIndexed(ix, s, record, block) : Coalesce<false>(ix, s, record, block);
    Cover(s, record, PayloadSize(merged));
    const bool empty = (merged->word & (kBlockFirst | kBlockLast)) == (kBlockFirst | kBlockLast);
    if (record) {
        if (record->indexed) {
            // An empty segment's list is the head alone: walking it is as quick.
            if (empty) ix.Drop(s);
            ix.Raise(s, record);
        } else {
            // The capacity of FreeIndex::Capacity, from the header alone (the
            // bound covers the head too).
            Grew(record, merged);
            std::uint32_t capacity = record->largestFree >= 16 ? record->largestFree - 8 : 0;
            if (record->failedRequest) capacity = std::min(capacity, record->failedRequest - 1);
            ix.RaiseLeaf(record->position, capacity);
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
    if (record) {
        // The predecessor in the chain is the one before in the search order.
        if (record->position > 1 && ix.Before(record)->freeBytes < record->freeBytes) SwapForward(heap, ix, record);
    } else if (s->previous != heap && s->previous->freeBytes < s->freeBytes) {
        SwapWithPredecessor(heap, s);
    }
}

void* ReallocateLocked(KRTHeap* heap, void* pointer, std::size_t size, std::uint32_t effective) {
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
            SegmentRecord* r = ix.RecordOf(s);
            Gain(s, r, tail);
            Cover(s, r, PayloadSize(moved));
            Grew(r, moved);
            if (r) ix.Raise(s, r);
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
    SegmentRecord* r = ix.RecordOf(s);
    const std::uint32_t extra = b - q;
    const std::uint32_t nextPayload = PayloadSize(next);
    if (extra < nextPayload / 2) {
        MoveFreeBlock(ix, s, next, static_cast<std::int32_t>(extra));
        SetPayloadSize(block, b);
        Gain(s, r, -std::int64_t{extra});
    } else {
        if (r && r->indexed) ix.Remove(r, ix.SlotOf(s, r, next));
        if (r) Unmark(r, OffsetOf(s, next));
        Unlink(s, r, next);
        ix.Touched(s);
        SetPayloadSize(block, q + nextPayload + kBlockHeaderSize);
        if (next->word & kBlockLast) {
            block->word |= kBlockLast;
        } else {
            NextBlock(block)->previous = OffsetOf(s, block);
        }
        Gain(s, r, -std::int64_t{nextPayload});
    }
    if (effective & krtHeapZeroFill) krtFill(bytes + q, 0, PayloadSize(block) - q);
    return pointer;
}

std::uint32_t SetIndexAfterSteps(std::uint32_t steps) {
    const std::uint32_t old = g_indexAfterSteps;
    g_indexAfterSteps = steps;
    return old;
}

}  // namespace krt::heap
