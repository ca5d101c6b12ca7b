// The plain walk (see reference_heap.h): first fit along the chain of
// segments and along each free list, carved from the end of the free block.
#include "reference_heap.h"

#include <algorithm>
#include <cstring>

#include "foundation/heap/heap.h"
#include "platform/memory.h"

namespace refheap {

namespace {

constexpr std::uint32_t kBlockFree = 0x80000000u;
constexpr std::uint32_t kBlockLast = 0x40000000u;
constexpr std::uint32_t kBlockFirst = 0x20000000u;
constexpr std::uint32_t kBlockInUse = 0x10000000u;
constexpr std::uint32_t kBlockSizeMask = 0x0FFFFFFFu;
constexpr std::uint32_t kSegmentHeaderSize = 80;
constexpr std::uint32_t kBlockHeaderSize = 8;
constexpr std::uint32_t kFirstBlockOffset = kSegmentHeaderSize;
constexpr std::uint32_t kMaxSegmentSize = 0x40000000u;
constexpr std::size_t kMaxRequest = kMaxSegmentSize - 128;
constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kPage = 4096;

static_assert(sizeof(Segment) <= kSegmentHeaderSize);

struct Block {
    std::uint32_t word;
    std::uint32_t previous;
};
struct FreeLinks {
    std::uint32_t previous;
    std::uint32_t next;
};

char* SegmentBase(Segment* s) { return reinterpret_cast<char*>(s); }
Block* BlockAt(Segment* s, std::uint32_t offset) { return reinterpret_cast<Block*>(SegmentBase(s) + offset); }
std::uint32_t OffsetOf(Segment* s, const void* p) {
    return static_cast<std::uint32_t>(static_cast<const char*>(p) - SegmentBase(s));
}
std::uint32_t PayloadSize(const Block* b) { return (b->word & kBlockSizeMask) << 2; }
void SetPayloadSize(Block* b, std::uint32_t bytes) { b->word = (b->word & ~kBlockSizeMask) | (bytes >> 2); }
void* PayloadOf(Block* b) { return b + 1; }
FreeLinks* LinksOf(Block* b) { return reinterpret_cast<FreeLinks*>(b + 1); }
Block* NextBlock(Block* b) { return reinterpret_cast<Block*>(reinterpret_cast<char*>(b + 1) + PayloadSize(b)); }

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

Block* MoveFreeBlock(Segment* s, Block* b, std::int32_t delta) {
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
    return moved;
}

Segment* AcquireSegment(std::uint32_t size, std::uint32_t flags, Segment* parent, void** parentBlock) {
    *parentBlock = nullptr;
    if (parent) {
        if (size + 16u > kMaxRequest) return nullptr;
        void* block = Allocate(parent, size + 16u, krtHeapZeroFill);
        if (!block) return nullptr;
        *parentBlock = block;
        const auto aligned = (reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t{15};
        return reinterpret_cast<Segment*>(aligned);
    }
    return static_cast<Segment*>(plat::PagesAllocate(size));
}

void InitSegment(Segment* s, std::uint32_t size, std::uint32_t grow, std::uint32_t flags, Segment* parent,
                 void* parentBlock) {
    s->next = nullptr;
    s->previous = nullptr;
    s->freeList = kFirstBlockOffset;
    s->growSize = grow;
    s->lastSegment = nullptr;
    s->flags = flags;
    s->segmentSize = size;
    s->referenceCount = 1;
    s->failedRequest = 0;
    s->parentHeap = parent;
    s->parentBlock = parentBlock;
    if (parent) ++parent->referenceCount;
    const std::uint32_t payload = size - kSegmentHeaderSize - kBlockHeaderSize;
    Block* first = BlockAt(s, kFirstBlockOffset);
    first->word = kBlockFree | kBlockLast | kBlockFirst | kBlockInUse | (payload >> 2);
    first->previous = 0;
    *LinksOf(first) = FreeLinks{0, 0};
    s->freeBytes = payload;
    s->largestFree = payload;
}

void DropReference(Segment* heap);

void ReleaseSegmentMemory(Segment* s) {
    if (Segment* parent = s->parentHeap) {
        Free(parent, s->parentBlock);
        DropReference(parent);
    } else {
        plat::PagesFree(s, s->segmentSize);
    }
}

void DestroyNow(Segment* heap) {
    for (Segment* s = heap->next; s;) {
        Segment* next = s->next;
        ReleaseSegmentMemory(s);
        s = next;
    }
    ReleaseSegmentMemory(heap);
}

void DropReference(Segment* heap) {
    if (--heap->referenceCount == 0) DestroyNow(heap);
}

void UnlinkSegment(Segment* heap, Segment* s) {
    s->previous->next = s->next;
    if (s->next) {
        s->next->previous = s->previous;
    } else {
        heap->lastSegment = s->previous == heap ? nullptr : s->previous;
    }
}

void InsertAfterMain(Segment* heap, Segment* s) {
    s->previous = heap;
    s->next = heap->next;
    if (heap->next) {
        heap->next->previous = s;
    } else {
        heap->lastSegment = s;
    }
    heap->next = s;
}

void AppendSegment(Segment* heap, Segment* s) {
    Segment* last = heap->lastSegment ? heap->lastSegment : heap;
    last->next = s;
    s->previous = last;
    s->next = nullptr;
    heap->lastSegment = s;
}

void ReleaseSegment(Segment* heap, Segment* s) {
    UnlinkSegment(heap, s);
    ReleaseSegmentMemory(s);
}

Segment* NewSegment(Segment* heap, std::uint32_t size, std::uint32_t effectiveFlags, bool large) {
    const std::uint32_t flags = krtHeapNoLock | (effectiveFlags & krtHeapNoRetry);
    void* parentBlock = nullptr;
    Segment* s = AcquireSegment(size, flags, heap->parentHeap, &parentBlock);
    if (!s) return nullptr;
    InitSegment(s, size, 0, flags, heap->parentHeap, parentBlock);
    if (large) {
        s->freeList = 0;
        AppendSegment(heap, s);
    } else {
        InsertAfterMain(heap, s);
    }
    return s;
}

Block* Carve(Segment* s, Block* block, std::uint32_t b) {
    const std::uint32_t payload = PayloadSize(block);
    if ((block->word & kBlockFirst) || payload >= b + 32) {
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
    Unlink(s, block);
    block->word &= ~kBlockFree;
    s->freeBytes -= payload;
    return block;
}

Block* SearchSegment(Segment* s, std::uint32_t b) {
    Block* block = BlockAt(s, s->freeList);
    std::int64_t unseen = s->freeBytes;
    std::uint32_t biggest = 0;
    for (;;) {
        const std::uint32_t payload = PayloadSize(block);
        const std::uint32_t need = (block->word & kBlockFirst) ? b + 32 : b + kBlockHeaderSize;
        if (payload >= need) return Carve(s, block, b);
        biggest = std::max(biggest, payload);
        const std::uint32_t next = LinksOf(block)->next;
        if (!next) {
            unseen = 0;
            break;
        }
        unseen -= payload;
        if (unseen < b) break;
        block = BlockAt(s, next);
    }
    const auto bound = static_cast<std::uint32_t>(std::max<std::int64_t>(biggest, unseen));
    if (bound < s->largestFree) s->largestFree = bound;
    if (!s->failedRequest || b < s->failedRequest) s->failedRequest = b;
    return nullptr;
}

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t unit) {
    return static_cast<std::uint32_t>((value + unit - 1) / unit * unit);
}

void* AllocateLocked(Segment* heap, std::size_t size, std::uint32_t flags) {
    if (size > kMaxRequest) return nullptr;
    const std::uint32_t b = RoundUp(size ? size : 1, 8);
    Block* block = nullptr;
    if (!heap->parentHeap && size >= heap->growSize / 2) {
        const std::uint32_t segmentSize = (b + 4223u) & ~(kPage - 1);
        Segment* s = NewSegment(heap, segmentSize, flags, true);
        if (!s) return nullptr;
        Block* first = BlockAt(s, kFirstBlockOffset);
        block = Carve(s, first, (PayloadSize(first) - 29) & ~15u);
    } else {
        for (Segment* s = heap; s && s->freeList && !block; s = s->next) {
            if (s->largestFree >= b && !(s->failedRequest && b >= s->failedRequest)) block = SearchSegment(s, b);
        }
        if (!block) {
            const std::uint64_t wanted =
                heap->parentHeap ? std::uint64_t{b} + 168 : std::max<std::uint64_t>(b + 168ull, heap->growSize);
            if (wanted > kMaxSegmentSize) return nullptr;
            Segment* s = NewSegment(heap, RoundUp(wanted, kPage), flags, false);
            if (!s) return nullptr;
            block = SearchSegment(s, b);
        }
    }
    if (flags & krtHeapZeroFill) std::memset(PayloadOf(block), 0, PayloadSize(block));
    return PayloadOf(block);
}

bool EntirelyFree(Segment* s) { return (BlockAt(s, kFirstBlockOffset)->word & kBlockLast) != 0; }

void SwapWithPredecessor(Segment* heap, Segment* s) {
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

void FreeLocked(Segment* heap, Segment* s, Block* block) {
    const std::uint32_t payload = PayloadSize(block);
    Block* merged;
    Block* previous = BlockAt(s, block->previous);
    if (previous->word & kBlockFree) {
        SetPayloadSize(previous, PayloadSize(previous) + payload + kBlockHeaderSize);
        s->freeBytes += payload + kBlockHeaderSize;
        if (block->word & kBlockLast) {
            previous->word |= kBlockLast;
        } else {
            NextBlock(previous)->previous = OffsetOf(s, previous);
        }
        block->word = 0;
        merged = previous;
    } else {
        block->word |= kBlockFree;
        InsertAfterHead(s, block);
        s->freeBytes += payload;
        merged = block;
    }
    if (!(merged->word & kBlockLast)) {
        Block* next = NextBlock(merged);
        if (next->word & kBlockFree) {
            Unlink(s, next);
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
    s->largestFree = std::max(s->largestFree, PayloadSize(merged));
    s->failedRequest = 0;
    if (s == heap) return;

    if ((merged->word & (kBlockFirst | kBlockLast)) == (kBlockFirst | kBlockLast)) {
        if (!s->freeList) {
            ReleaseSegment(heap, s);
            return;
        }
        if (heap->next != s) {
            UnlinkSegment(heap, s);
            InsertAfterMain(heap, s);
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

Segment* FindSegment(Segment* heap, const void* p) {
    for (Segment* s = heap; s; s = s->next) {
        const auto offset = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(s);
        if (reinterpret_cast<std::uintptr_t>(p) >= reinterpret_cast<std::uintptr_t>(s) && offset < s->segmentSize)
            return s;
    }
    return nullptr;
}

Block* FindLiveBlock(Segment* heap, const void* p, Segment** segment) {
    if (reinterpret_cast<std::uintptr_t>(p) & 7) return nullptr;
    Segment* s = FindSegment(heap, p);
    if (!s) return nullptr;
    const std::uint32_t size = s->segmentSize;
    const std::uint32_t offset = OffsetOf(s, p);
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

}  // namespace

Segment* Create(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, Segment* parent) {
    const std::uint64_t size = initialSize ? (std::uint64_t{initialSize} + kPage - 1) / kPage * kPage : kDefaultSize;
    if (size > kMaxSegmentSize) return nullptr;
    void* parentBlock = nullptr;
    Segment* heap = AcquireSegment(static_cast<std::uint32_t>(size), flags, parent, &parentBlock);
    if (!heap) return nullptr;
    InitSegment(heap, static_cast<std::uint32_t>(size), growSize ? growSize : kDefaultSize, flags, parent,
                parentBlock);
    return heap;
}

void Destroy(Segment* heap) { DropReference(heap); }

void* Allocate(Segment* heap, std::size_t size, std::uint32_t flags) {
    if (size > kMaxRequest) return nullptr;
    return AllocateLocked(heap, size, heap->flags | flags);
}

void Free(Segment* heap, void* pointer) {
    if (!pointer) return;
    Segment* segment = nullptr;
    if (Block* block = FindLiveBlock(heap, pointer, &segment)) FreeLocked(heap, segment, block);
}

void* Reallocate(Segment* heap, void* pointer, std::size_t size, std::uint32_t flags) {
    if (!pointer) return Allocate(heap, size, flags);
    const std::uint32_t effective = heap->flags | flags;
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
                void* moved = AllocateLocked(heap, size, effective);
                if (moved) {
                    std::memmove(moved, pointer, size);
                    FreeLocked(heap, s, block);
                    return moved;
                }
            }
        } else if (Block* next = NextBlock(block); next->word & kBlockFree) {
            const std::uint32_t tail = q - b;
            Block* moved = MoveFreeBlock(s, next, -static_cast<std::int32_t>(tail));
            SetPayloadSize(block, b);
            s->freeBytes += tail;
            s->largestFree = std::max(s->largestFree, PayloadSize(moved));
            s->failedRequest = 0;
        }
        if (effective & krtHeapZeroFill) std::memset(bytes + size, 0, PayloadSize(block) - size);
        return pointer;
    }

    Block* next = (block->word & kBlockLast) ? nullptr : NextBlock(block);
    if (next && !(next->word & kBlockFree)) next = nullptr;
    const std::uint32_t room = q + (next ? PayloadSize(next) + kBlockHeaderSize : 0);
    if (room < b) {
        void* moved = AllocateLocked(heap, size, effective & ~krtHeapZeroFill);
        if (!moved) return nullptr;
        std::memmove(moved, pointer, q);
        if (effective & krtHeapZeroFill) {
            std::memset(static_cast<unsigned char*>(moved) + q, 0, PayloadSize(static_cast<Block*>(moved) - 1) - q);
        }
        FreeLocked(heap, s, block);
        return moved;
    }
    const std::uint32_t extra = b - q;
    const std::uint32_t nextPayload = PayloadSize(next);
    if (extra < nextPayload / 2) {
        MoveFreeBlock(s, next, static_cast<std::int32_t>(extra));
        SetPayloadSize(block, b);
        s->freeBytes -= extra;
    } else {
        Unlink(s, next);
        SetPayloadSize(block, q + nextPayload + kBlockHeaderSize);
        if (next->word & kBlockLast) {
            block->word |= kBlockLast;
        } else {
            NextBlock(block)->previous = OffsetOf(s, block);
        }
        s->freeBytes -= nextPayload;
    }
    if (effective & krtHeapZeroFill) std::memset(bytes + q, 0, PayloadSize(block) - q);
    return pointer;
}

std::intptr_t GetLength(Segment* heap, const void* pointer) {
    Segment* segment = nullptr;
    Block* block = pointer ? FindLiveBlock(heap, pointer, &segment) : nullptr;
    return block ? static_cast<std::intptr_t>(PayloadSize(block)) : -1;
}

}  // namespace refheap
