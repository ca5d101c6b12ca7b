// The side records of the search: segment capacities in chain order under a
// max tree, and per-segment treaps of free blocks. See heap_index.h.
#include "foundation/heap/heap_index.h"

#include <algorithm>
#include <cstring>

#include "foundation/heap/heap_core.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

// Upkeep operations an index may cost beyond its number of blocks before it
// is dropped for want of use.
constexpr std::uint32_t kIdleUpkeep = 256;

// A fixed pseudo-random priority per node number (independent of the keys).
inline std::uint32_t Priority(std::uint32_t node) {
    std::uint32_t x = node * 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

inline std::uint32_t MaxOf(const FreeNode* n, std::uint32_t t) { return t ? n[t].maxPayload : 0; }

// Recomputes the subtree maximum of `t` from its children.
inline void Pull(FreeNode* n, std::uint32_t t) {
    n[t].maxPayload = std::max({n[t].payload, MaxOf(n, n[t].left), MaxOf(n, n[t].right)});
}

// Recomputes the maxima from `t` up, as far as they change.
void FixUp(FreeNode* n, std::uint32_t t) {
    for (; t; t = n[t].parent) {
        const std::uint32_t old = n[t].maxPayload;
        Pull(n, t);
        if (n[t].maxPayload == old) break;
    }
}

// Rotates `x` above its parent.
void RotateUp(FreeNode* n, std::uint32_t x, std::uint32_t& root) {
    const std::uint32_t p = n[x].parent;
    const std::uint32_t g = n[p].parent;
    if (n[p].left == x) {
        const std::uint32_t b = n[x].right;
        n[p].left = b;
        if (b) n[b].parent = p;
        n[x].right = p;
    } else {
        const std::uint32_t b = n[x].left;
        n[p].right = b;
        if (b) n[b].parent = p;
        n[x].left = p;
    }
    n[p].parent = x;
    n[x].parent = g;
    if (!g) {
        root = x;
    } else if (n[g].left == p) {
        n[g].left = x;
    } else {
        n[g].right = x;
    }
    Pull(n, p);
    Pull(n, x);
}

inline std::uint64_t SlotKey(std::uint32_t record, std::uint32_t offset) {
    return (std::uint64_t{record} << 32) | offset;
}
inline std::uint32_t SlotHash(std::uint64_t key, std::uint32_t mask) {
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}

}  // namespace

bool PagedArray::Reserve(std::size_t count, std::size_t itemSize) {
    const std::size_t needed = count * itemSize;
    if (needed <= bytes) return true;
    std::size_t grown = std::max<std::size_t>(kPage, bytes * 2);
    while (grown < needed) grown *= 2;
    void* fresh = plat::PagesAllocate(grown);
    if (!fresh) return false;
    if (bytes) std::memcpy(fresh, items, bytes);
    Release();
    items = fresh;
    bytes = grown;
    return true;
}

void PagedArray::Release() {
    if (items) plat::PagesFree(items, bytes);
    items = nullptr;
    bytes = 0;
}

void FreeIndex::Release() {
    nodes.Release();
    slots.Release();
    records.Release();
    order.Release();
    caps.Release();
}

// ---------------------------------------------------------------------------
// Segments in chain order.

// Makes the tree hold at least `needed` leaves and recomputes its inner nodes
// from the leaves.
bool FreeIndex::Rebuild(std::uint32_t needed) {
    if (needed > leaves) {
        std::uint32_t grown = leaves ? leaves : 8;
        while (grown < needed) grown *= 2;
        PagedArray fresh;
        if (!fresh.Reserve(2 * std::size_t{grown}, sizeof(std::uint32_t))) return false;
        std::memset(fresh.items, 0, fresh.bytes);
        if (leaves) std::memcpy(fresh.As<std::uint32_t>() + grown, caps.As<std::uint32_t>() + leaves, leaves * 4);
        caps.Release();
        caps = fresh;
        leaves = grown;
    }
    if (!leaves) return true;
    std::uint32_t* c = caps.As<std::uint32_t>();
    for (std::uint32_t i = leaves - 1; i; --i) c[i] = std::max(c[2 * i], c[2 * i + 1]);
    return true;
}

bool FreeIndex::AddSegment(KRTHeap* s, bool afterMain) {
    if (!freeRecord && !records.Reserve(recordCount + 1, sizeof(SegmentRecord))) return false;
    if (!order.Reserve(orderCount + 1, sizeof(std::uint32_t))) return false;
    if (orderCount + 1 > leaves && !Rebuild(orderCount + 1)) return false;
    std::uint32_t id;
    SegmentRecord* rs = records.As<SegmentRecord>();
    if (freeRecord) {
        id = freeRecord;
        freeRecord = rs[id].root;
    } else {
        id = recordCount++;
    }
    const std::uint32_t position = afterMain && orderCount ? 1 : orderCount;
    rs[id] = SegmentRecord{s, 0, position, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s->record = id;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    std::memmove(o + position + 1, o + position, (orderCount - position) * 4);
    std::memmove(leaf + position + 1, leaf + position, (orderCount - position) * 4);
    o[position] = id;
    ++orderCount;
    for (std::uint32_t p = position + 1; p < orderCount; ++p) rs[o[p]].position = p;
    leaf[position] = Capacity(s);
    Rebuild(orderCount);
    return true;
}

void FreeIndex::RemoveSegment(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return;
    Drop(s);
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    SegmentRecord* rs = records.As<SegmentRecord>();
    std::memmove(o + position, o + position + 1, (orderCount - position - 1) * 4);
    std::memmove(leaf + position, leaf + position + 1, (orderCount - position - 1) * 4);
    --orderCount;
    leaf[orderCount] = 0;
    for (std::uint32_t p = position; p < orderCount; ++p) rs[o[p]].position = p;
    Rebuild(orderCount);
    *r = SegmentRecord{nullptr, freeRecord, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    freeRecord = s->record;
    s->record = 0;
}

void FreeIndex::MoveAfterMain(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r || r->position <= 1) return;
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    std::rotate(o + 1, o + position, o + position + 1);
    std::rotate(leaf + 1, leaf + position, leaf + position + 1);
    SegmentRecord* rs = records.As<SegmentRecord>();
    for (std::uint32_t p = 1; p <= position; ++p) rs[o[p]].position = p;
    Rebuild(orderCount);
}

void FreeIndex::SwapWithPredecessor(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r || r->position < 1) return;
    const std::uint32_t position = r->position;
    std::uint32_t* o = order.As<std::uint32_t>();
    const std::uint32_t* leaf = caps.As<std::uint32_t>() + leaves;
    const std::uint32_t capHere = leaf[position];
    const std::uint32_t capBefore = leaf[position - 1];
    std::swap(o[position - 1], o[position]);
    SegmentRecord* rs = records.As<SegmentRecord>();
    rs[o[position - 1]].position = position - 1;
    rs[o[position]].position = position;
    SetLeaf(position - 1, capHere);
    SetLeaf(position, capBefore);
}

KRTHeap* FreeIndex::SearchTree(std::uint32_t b, std::uint32_t* position) const {
    const std::uint32_t* c = caps.As<std::uint32_t>();
    std::uint32_t i = leaves + *position;
    // Up while no subtree to the right can hold b, then down to the leftmost
    // leaf that can.
    for (;;) {
        if (i == 1) return nullptr;
        if (!(i & 1) && c[i + 1] >= b) {
            ++i;
            break;
        }
        i >>= 1;
    }
    while (i < leaves) i = c[2 * i] >= b ? 2 * i : 2 * i + 1;
    if (i - leaves >= orderCount) return nullptr;
    const std::uint32_t found = i - leaves;
    *position = found;
    return records.As<SegmentRecord>()[order.As<std::uint32_t>()[found]].segment;
}

// ---------------------------------------------------------------------------
// Free blocks of a segment.

std::uint32_t FreeIndex::NewNode() {
    if (freeNode) {
        const std::uint32_t t = freeNode;
        freeNode = nodes.As<FreeNode>()[t].left;
        return t;
    }
    if (!nodes.Reserve(nodeCount + 1, sizeof(FreeNode))) return 0;
    return nodeCount++;
}

// Returns a whole subtree's nodes to the pool (the map entries stay).
void FreeIndex::FreeNodes(std::uint32_t root) {
    if (!root) return;
    FreeNode* n = nodes.As<FreeNode>();
    FreeNodes(n[root].left);
    FreeNodes(n[root].right);
    n[root].left = freeNode;
    freeNode = root;
}

std::uint32_t FreeIndex::Node(std::uint32_t record, std::uint32_t offset) const {
    if (!slotCount) return 0;
    const NodeSlot* t = slots.As<NodeSlot>();
    const std::uint32_t mask = slotCount - 1;
    const std::uint64_t key = SlotKey(record, offset);
    for (std::uint32_t i = SlotHash(key, mask);; i = (i + 1) & mask) {
        if (t[i].key == key) return t[i].node;
        if (!t[i].key) return 0;
    }
}

bool FreeIndex::MapNode(std::uint32_t record, std::uint32_t offset, std::uint32_t node) {
    if (2 * (std::uint64_t{slotsUsed} + 1) > slotCount) {
        const std::uint32_t grown = slotCount ? 2 * slotCount : 256;
        PagedArray fresh;
        if (!fresh.Reserve(grown, sizeof(NodeSlot))) return false;
        std::memset(fresh.items, 0, fresh.bytes);
        NodeSlot* to = fresh.As<NodeSlot>();
        const NodeSlot* from = slots.As<NodeSlot>();
        for (std::uint32_t i = 0; i < slotCount; ++i) {
            if (!from[i].key) continue;
            std::uint32_t j = SlotHash(from[i].key, grown - 1);
            while (to[j].key) j = (j + 1) & (grown - 1);
            to[j] = from[i];
        }
        slots.Release();
        slots = fresh;
        slotCount = grown;
    }
    NodeSlot* t = slots.As<NodeSlot>();
    const std::uint32_t mask = slotCount - 1;
    const std::uint64_t key = SlotKey(record, offset);
    std::uint32_t i = SlotHash(key, mask);
    while (t[i].key) i = (i + 1) & mask;
    t[i] = NodeSlot{key, node, 0};
    ++slotsUsed;
    return true;
}

void FreeIndex::UnmapNode(std::uint32_t record, std::uint32_t offset) {
    NodeSlot* t = slots.As<NodeSlot>();
    const std::uint32_t mask = slotCount - 1;
    const std::uint64_t key = SlotKey(record, offset);
    std::uint32_t i = SlotHash(key, mask);
    while (t[i].key != key) {
        if (!t[i].key) return;
        i = (i + 1) & mask;
    }
    // Backward-shift deletion keeps every probe sequence unbroken.
    t[i].key = 0;
    for (std::uint32_t j = (i + 1) & mask; t[j].key; j = (j + 1) & mask) {
        const std::uint32_t home = SlotHash(t[j].key, mask);
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            t[i] = t[j];
            t[j].key = 0;
            i = j;
        }
    }
    --slotsUsed;
}

// Adds a block whose stamp is above every stamp in the segment's treap.
bool FreeIndex::Append(KRTHeap* s, std::uint32_t offset, std::uint32_t payload, std::uint64_t stamp) {
    const std::uint32_t t = NewNode();
    if (!t) return false;
    if (!MapNode(s->record, offset, t)) {
        nodes.As<FreeNode>()[t].left = freeNode;
        freeNode = t;
        return false;
    }
    FreeNode* n = nodes.As<FreeNode>();
    SegmentRecord* r = RecordOf(s);
    n[t] = FreeNode{0, 0, 0, payload, payload, offset, stamp};
    ++r->count;
    if (!r->root) {
        r->root = t;
        return true;
    }
    std::uint32_t u = r->root;
    while (n[u].right) u = n[u].right;
    n[u].right = t;
    n[t].parent = u;
    for (std::uint32_t v = u; v && n[v].maxPayload < payload; v = n[v].parent) n[v].maxPayload = payload;
    while (n[t].parent && Priority(t) > Priority(n[t].parent)) RotateUp(n, t, r->root);
    return true;
}

// Takes node `t` out of the treap (it is not freed).
void FreeIndex::Unhook(SegmentRecord* r, std::uint32_t t) {
    FreeNode* n = nodes.As<FreeNode>();
    while (n[t].left && n[t].right) {
        const std::uint32_t child = Priority(n[t].left) > Priority(n[t].right) ? n[t].left : n[t].right;
        RotateUp(n, child, r->root);
    }
    const std::uint32_t child = n[t].left ? n[t].left : n[t].right;
    const std::uint32_t p = n[t].parent;
    if (child) n[child].parent = p;
    if (!p) {
        r->root = child;
    } else if (n[p].left == t) {
        n[p].left = child;
    } else {
        n[p].right = child;
    }
    krt::heap::FixUp(n, p);
}

void FreeIndex::AddNode(KRTHeap* s, std::uint32_t offset, std::uint32_t payload) {
    if (!Append(s, offset, payload, ++stamp)) {
        Drop(s);
    } else {
        Spent(s);
    }
}

// Counts one upkeep of an index that no search has used since; an index
// that costs more upkeep than its blocks are worth is dropped (it is built
// again when walks grow long again).
void FreeIndex::Spent(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (++r->idle > r->count + kIdleUpkeep) Drop(s);
}

void FreeIndex::RemoveNode(KRTHeap* s, std::uint32_t offset) {
    SegmentRecord* r = RecordOf(s);
    const std::uint32_t t = Node(s->record, offset);
    if (!t) return;
    UnmapNode(s->record, offset);
    Unhook(r, t);
    --r->count;
    nodes.As<FreeNode>()[t].left = freeNode;
    freeNode = t;
    Spent(s);
}

void FreeIndex::ChangeNode(KRTHeap* s, std::uint32_t oldOffset, std::uint32_t offset, std::uint32_t payload) {
    const std::uint32_t t = Node(s->record, oldOffset);
    if (!t) return;
    if (offset != oldOffset) {
        UnmapNode(s->record, oldOffset);
        MapNode(s->record, offset, t);  // the slot just freed makes room
    }
    FreeNode* n = nodes.As<FreeNode>();
    n[t].offset = offset;
    n[t].payload = payload;
    krt::heap::FixUp(n, t);
    Spent(s);
}

Block* FreeIndex::Find(KRTHeap* s, std::uint32_t need) {
    SegmentRecord* r = RecordOf(s);
    r->idle = 0;
    const FreeNode* n = nodes.As<FreeNode>();
    std::uint32_t t = r->root;
    if (!t || n[t].maxPayload < need) return nullptr;
    // Newest first: the right subtree, then the node, then the left subtree.
    for (;;) {
        const std::uint32_t right = n[t].right;
        if (right && n[right].maxPayload >= need) {
            t = right;
        } else if (n[t].payload >= need) {
            return BlockAt(s, n[t].offset);
        } else {
            t = n[t].left;
        }
    }
}

bool FreeIndex::Build(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return false;
    if (r->indexed) return true;
    r->indexed = 1;
    r->failedRequest = 0;
    r->fingerTarget = 0;
    r->idle = 0;
    // Oldest first (from the end of the list), so that every block is the
    // newest when it is added.
    std::uint32_t last = 0;
    for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next)
        last = at;
    for (std::uint32_t at = last; at && at != kFirstBlockOffset; at = LinksOf(BlockAt(s, at))->previous) {
        if (!Append(s, at, PayloadSize(BlockAt(s, at)), ++stamp)) {
            Drop(s);
            return false;
        }
    }
    return true;
}

void FreeIndex::Drop(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return;
    if (r->root) {
        // Unmap every node of the segment, then return them.
        for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next)
            UnmapNode(s->record, at);
        FreeNodes(r->root);
    }
    r->root = 0;
    r->indexed = 0;
    r->failedRequest = 0;
    r->count = 0;
    r->idle = 0;
    r->walked = 0;
    r->walks = 0;
    r->fingerTarget = 0;
}

// ---------------------------------------------------------------------------
// Validation.

namespace {

bool Problem(std::string* problem, const char* text) {
    if (problem) *problem = text;
    return false;
}

// In-order walk: stamps ascend, parents, maxima and priorities agree.
bool CheckTree(const FreeNode* n, std::uint32_t t, std::uint32_t parent, std::uint64_t& lastStamp,
               std::uint32_t& count) {
    if (!t) return true;
    if (n[t].parent != parent) return false;
    if (parent && Priority(t) > Priority(parent)) return false;
    if (!CheckTree(n, n[t].left, t, lastStamp, count)) return false;
    if (count && n[t].stamp <= lastStamp) return false;
    lastStamp = n[t].stamp;
    ++count;
    if (n[t].maxPayload != std::max({n[t].payload, MaxOf(n, n[t].left), MaxOf(n, n[t].right)})) return false;
    return CheckTree(n, n[t].right, t, lastStamp, count);
}

}  // namespace

bool FreeIndex::Check(KRTHeap* heap, std::string* problem) const {
    std::uint32_t position = 0;
    const std::uint32_t* o = order.As<std::uint32_t>();
    for (KRTHeap* s = heap; s; s = s->next) {
        if (!s->freeList) {
            if (s->record) return Problem(problem, "large segment with a search record");
            continue;
        }
        const SegmentRecord* r = RecordOf(s);
        if (!r || r->segment != s) return Problem(problem, "segment without its search record");
        if (position >= orderCount || o[position] != s->record || r->position != position)
            return Problem(problem, "search order differs from the chain");
        if (caps.As<std::uint32_t>()[leaves + position] < Capacity(s))
            return Problem(problem, "segment capacity below its bound");
        // The capacity bounds every request the segment can serve.
        std::uint32_t fit = 0;
        for (std::uint32_t at = kFirstBlockOffset; at; at = LinksOf(BlockAt(s, at))->next) {
            const std::uint32_t payload = PayloadSize(BlockAt(s, at));
            const std::uint32_t spare = at == kFirstBlockOffset ? 32 : 8;
            if (payload >= spare + 8) fit = std::max(fit, payload - spare);
        }
        if (fit > Capacity(s)) return Problem(problem, "segment bound below a fitting block");
        ++position;
        if (!r->indexed) {
            if (r->root) return Problem(problem, "index kept for a walked segment");
            if (r->fingerTarget) {
                // The stretch lies in the list as recorded.
                std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next;
                while (at && at != r->fingerFirst) at = LinksOf(BlockAt(s, at))->next;
                std::uint32_t most = 0;
                std::uint64_t sum = 0;
                while (at && at != r->fingerTarget) {
                    const std::uint32_t payload = PayloadSize(BlockAt(s, at));
                    most = std::max(most, payload);
                    sum += payload;
                    at = LinksOf(BlockAt(s, at))->next;
                }
                if (!at || most != r->fingerMax || sum != r->fingerSum)
                    return Problem(problem, "walk finger differs from the list");
            }
            continue;
        }
        const FreeNode* n = nodes.As<FreeNode>();
        std::uint64_t lastStamp = 0;
        std::uint32_t count = 0;
        if (!CheckTree(n, r->root, 0, lastStamp, count)) return Problem(problem, "free-block index out of order");
        std::uint32_t listed = 0;
        std::uint64_t previousStamp = ~std::uint64_t{0};
        for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next) {
            const std::uint32_t t = Node(s->record, at);
            if (!t || n[t].offset != at || n[t].payload != PayloadSize(BlockAt(s, at)))
                return Problem(problem, "free block missing from the index");
            if (n[t].stamp >= previousStamp) return Problem(problem, "index stamps differ from list order");
            previousStamp = n[t].stamp;
            ++listed;
        }
        if (listed != count) return Problem(problem, "index holds blocks not on the free list");
    }
    if (position != orderCount) return Problem(problem, "search order longer than the chain");
    return true;
}

}  // namespace krt::heap
