// The side records of the search: segment capacities in chain order under a
// max tree, and per-segment treaps of free blocks. See heap_index.h.
#include "foundation/heap/heap_index.h"

#include <algorithm>
#include <cstring>

#include "foundation/heap/heap_core.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

inline std::uint64_t KeyOf(std::uint32_t payload, std::uint32_t offset) {
    return (std::uint64_t{payload} << 32) | offset;
}
inline std::uint64_t KeyOf(const FreeNode& n) { return KeyOf(n.payload, n.offset); }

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

inline void Update(FreeNode* n, std::uint32_t t) {
    std::uint64_t m = n[t].stamp;
    if (n[t].left) m = std::max(m, n[n[t].left].maxStamp);
    if (n[t].right) m = std::max(m, n[n[t].right].maxStamp);
    n[t].maxStamp = m;
}

// Splits `t` into the nodes with keys below `key` and the rest.
void Split(FreeNode* n, std::uint32_t t, std::uint64_t key, std::uint32_t& below, std::uint32_t& rest) {
    if (!t) {
        below = rest = 0;
        return;
    }
    if (KeyOf(n[t]) < key) {
        Split(n, n[t].right, key, n[t].right, rest);
        below = t;
    } else {
        Split(n, n[t].left, key, below, n[t].left);
        rest = t;
    }
    Update(n, t);
}

// Joins two treaps whose keys do not interleave (all of `a` below `b`).
std::uint32_t Merge(FreeNode* n, std::uint32_t a, std::uint32_t b) {
    if (!a) return b;
    if (!b) return a;
    if (Priority(a) > Priority(b)) {
        n[a].right = Merge(n, n[a].right, b);
        Update(n, a);
        return a;
    }
    n[b].left = Merge(n, a, n[b].left);
    Update(n, b);
    return b;
}

std::uint32_t Search(const std::uint32_t* caps, std::uint32_t node, std::uint32_t lo, std::uint32_t hi,
                     std::uint32_t from, std::uint32_t leaves, std::uint32_t b) {
    if (hi <= from || caps[node] < b) return kNone;
    if (node >= leaves) return lo;
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t found = Search(caps, 2 * node, lo, mid, from, leaves, b);
    return found != kNone ? found : Search(caps, 2 * node + 1, mid, hi, from, leaves, b);
}

}  // namespace

bool PagedArray::Reserve(std::size_t count, std::size_t itemSize) {
    const std::size_t needed = count * itemSize;
    if (needed <= bytes) return true;
    std::size_t grown = std::max(kPage, bytes * 2);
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
    records.Release();
    order.Release();
    caps.Release();
}

// ---------------------------------------------------------------------------
// Segments in chain order.

SegmentRecord* FreeIndex::RecordOf(KRTHeap* s) const {
    return s->record ? records.As<SegmentRecord>() + s->record : nullptr;
}

bool FreeIndex::Indexed(KRTHeap* s) const {
    const SegmentRecord* r = RecordOf(s);
    return r && r->indexed;
}

std::uint32_t FreeIndex::Capacity(KRTHeap* s) const {
    const std::uint32_t head = PayloadSize(BlockAt(s, kFirstBlockOffset));
    std::uint32_t cap = head >= 40 ? head - 32 : 0;
    const SegmentRecord* r = RecordOf(s);
    if (r->indexed) {
        const FreeNode* n = nodes.As<FreeNode>();
        std::uint32_t t = r->root;
        if (t) {
            while (n[t].right) t = n[t].right;
            if (n[t].payload >= 16) cap = std::max(cap, n[t].payload - 8);
        }
    } else {
        if (s->largestFree >= 16) cap = std::max(cap, s->largestFree - 8);
        if (r->failedRequest) cap = std::min(cap, r->failedRequest - 1);
    }
    return cap;
}

void FreeIndex::SetLeaf(std::uint32_t position, std::uint32_t value) {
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
    rs[id] = SegmentRecord{s, 0, position, 0, 0};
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
    FreeNodes(r->root);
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
    *r = SegmentRecord{nullptr, freeRecord, 0, 0, 0};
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

KRTHeap* FreeIndex::NextCandidate(std::uint32_t b, std::uint32_t* position) const {
    if (!orderCount) return nullptr;
    const std::uint32_t* c = caps.As<std::uint32_t>();
    std::uint32_t found;
    // Most requests are served by the main segment.
    if (*position == 0 && c[leaves] >= b) {
        found = 0;
    } else {
        found = Search(c, 1, 0, leaves, *position, leaves, b);
        if (found == kNone || found >= orderCount) return nullptr;
    }
    *position = found;
    return records.As<SegmentRecord>()[order.As<std::uint32_t>()[found]].segment;
}

void FreeIndex::Refresh(KRTHeap* s) {
    if (const SegmentRecord* r = RecordOf(s)) SetLeaf(r->position, Capacity(s));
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

void FreeIndex::FreeNodes(std::uint32_t root) {
    if (!root) return;
    FreeNode* n = nodes.As<FreeNode>();
    FreeNodes(n[root].left);
    FreeNodes(n[root].right);
    n[root].left = freeNode;
    freeNode = root;
}

bool FreeIndex::Insert(SegmentRecord* r, std::uint32_t offset, std::uint32_t payload, std::uint64_t stamp) {
    const std::uint32_t t = NewNode();
    if (!t) return false;
    FreeNode* n = nodes.As<FreeNode>();
    n[t] = FreeNode{0, 0, payload, offset, stamp, stamp};
    std::uint32_t below, rest;
    Split(n, r->root, KeyOf(payload, offset), below, rest);
    r->root = Merge(n, Merge(n, below, t), rest);
    return true;
}

std::uint64_t FreeIndex::Erase(SegmentRecord* r, std::uint32_t offset, std::uint32_t payload) {
    FreeNode* n = nodes.As<FreeNode>();
    const std::uint64_t key = KeyOf(payload, offset);
    std::uint32_t below, rest, match;
    Split(n, r->root, key, below, rest);
    Split(n, rest, key + 1, match, rest);
    r->root = Merge(n, below, rest);
    if (!match) return 0;
    const std::uint64_t stamp = n[match].stamp;
    FreeNodes(match);
    return stamp;
}

void FreeIndex::Added(KRTHeap* s, std::uint32_t offset, std::uint32_t payload) {
    SegmentRecord* r = RecordOf(s);
    if (!r || !r->indexed) return;
    if (!Insert(r, offset, payload, ++stamp)) Drop(s);
}

void FreeIndex::Removed(KRTHeap* s, std::uint32_t offset, std::uint32_t payload) {
    SegmentRecord* r = RecordOf(s);
    if (r && r->indexed) Erase(r, offset, payload);
}

void FreeIndex::Changed(KRTHeap* s, std::uint32_t oldOffset, std::uint32_t oldPayload, std::uint32_t offset,
                        std::uint32_t payload) {
    SegmentRecord* r = RecordOf(s);
    if (!r || !r->indexed) return;
    const std::uint64_t kept = Erase(r, oldOffset, oldPayload);
    Insert(r, offset, payload, kept);  // reuses the node just freed
}

Block* FreeIndex::Find(KRTHeap* s, std::uint32_t need) const {
    const SegmentRecord* r = RecordOf(s);
    const FreeNode* n = nodes.As<FreeNode>();
    std::uint64_t best = 0;
    std::uint32_t bestNode = 0;  // the node itself, or a subtree holding it
    for (std::uint32_t t = r->root; t;) {
        if (n[t].payload >= need) {
            // This node and its whole right subtree fit.
            if (n[t].stamp > best) {
                best = n[t].stamp;
                bestNode = t;
            }
            const std::uint32_t right = n[t].right;
            if (right && n[right].maxStamp > best) {
                best = n[right].maxStamp;
                bestNode = right;
            }
            t = n[t].left;
        } else {
            t = n[t].right;
        }
    }
    if (!bestNode) return nullptr;
    for (std::uint32_t t = bestNode; n[t].stamp != best;) {
        t = n[t].left && n[n[t].left].maxStamp == best ? n[t].left : n[t].right;
        bestNode = t;
    }
    return BlockAt(s, n[bestNode].offset);
}

bool FreeIndex::Build(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return false;
    if (r->indexed) return true;
    std::uint64_t listed = 0;
    for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next)
        ++listed;
    // The first block after the head is the newest.
    std::uint64_t next = stamp + listed;
    stamp += listed;
    r->indexed = 1;
    r->failedRequest = 0;
    for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next) {
        if (!Insert(r, at, PayloadSize(BlockAt(s, at)), next--)) {
            Drop(s);
            return false;
        }
    }
    return true;
}

void FreeIndex::Drop(KRTHeap* s) {
    SegmentRecord* r = RecordOf(s);
    if (!r) return;
    FreeNodes(r->root);
    r->root = 0;
    r->indexed = 0;
    r->failedRequest = 0;
}

// ---------------------------------------------------------------------------
// Validation.

namespace {

bool Problem(std::string* problem, const char* text) {
    if (problem) *problem = text;
    return false;
}

// In-order walk: keys ascend and every subtree maximum is right.
bool CheckTree(const FreeNode* n, std::uint32_t t, std::uint64_t& lastKey, std::uint32_t& count) {
    if (!t) return true;
    if (!CheckTree(n, n[t].left, lastKey, count)) return false;
    if (count && KeyOf(n[t]) <= lastKey) return false;
    lastKey = KeyOf(n[t]);
    ++count;
    std::uint64_t m = n[t].stamp;
    if (n[t].left) m = std::max(m, n[n[t].left].maxStamp);
    if (n[t].right) m = std::max(m, n[n[t].right].maxStamp);
    if (m != n[t].maxStamp) return false;
    return CheckTree(n, n[t].right, lastKey, count);
}

const FreeNode* Lookup(const FreeNode* n, std::uint32_t t, std::uint64_t key) {
    while (t && KeyOf(n[t]) != key) t = key < KeyOf(n[t]) ? n[t].left : n[t].right;
    return t ? n + t : nullptr;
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
        if (caps.As<std::uint32_t>()[leaves + position] != Capacity(s))
            return Problem(problem, "segment capacity out of date");
        // The capacity bounds every request the segment can serve.
        std::uint32_t fit = 0;
        for (std::uint32_t at = kFirstBlockOffset; at; at = LinksOf(BlockAt(s, at))->next) {
            const std::uint32_t payload = PayloadSize(BlockAt(s, at));
            const std::uint32_t spare = at == kFirstBlockOffset ? 32 : 8;
            if (payload >= spare + 8) fit = std::max(fit, payload - spare);
        }
        if (fit > Capacity(s)) return Problem(problem, "segment capacity below a fitting block");
        ++position;
        if (!r->indexed) {
            if (r->root) return Problem(problem, "index kept for a walked segment");
            continue;
        }
        const FreeNode* n = nodes.As<FreeNode>();
        std::uint64_t lastKey = 0;
        std::uint32_t count = 0;
        if (!CheckTree(n, r->root, lastKey, count)) return Problem(problem, "free-block index out of order");
        std::uint32_t listed = 0;
        std::uint64_t previousStamp = ~std::uint64_t{0};
        for (std::uint32_t at = LinksOf(BlockAt(s, kFirstBlockOffset))->next; at; at = LinksOf(BlockAt(s, at))->next) {
            const FreeNode* node = Lookup(n, r->root, KeyOf(PayloadSize(BlockAt(s, at)), at));
            if (!node) return Problem(problem, "free block missing from the index");
            if (node->stamp >= previousStamp) return Problem(problem, "index stamps differ from list order");
            previousStamp = node->stamp;
            ++listed;
        }
        if (listed != count) return Problem(problem, "index holds blocks not on the free list");
    }
    if (position != orderCount) return Problem(problem, "search order longer than the chain");
    return true;
}

}  // namespace krt::heap
