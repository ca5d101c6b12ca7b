// The model of the heap's rules (see reference_heap.h). Written for being
// read against the rules, not for speed: linear searches, maps and vectors.
#include "reference_heap.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace refheap {

namespace {

// The figures of the rules.
constexpr std::uint32_t kHeader = 80;        // segment header; the first block starts here
constexpr std::uint32_t kBlockHeader = 8;    // before every payload
constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kZeroFill = 1;
constexpr std::uint32_t kNoLock = 2;
constexpr std::uint32_t kNoRetry = 4;
// The engine's limits for what the 28-bit size field cannot hold.
constexpr std::uint64_t kMaxSegment = 0x40000000u;
constexpr std::uint64_t kMaxRequest = kMaxSegment - 128;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// A fresh segment: one free block covers everything after the header.
std::unique_ptr<Segment> MakeSegment(std::uint32_t size, std::uint32_t flags) {
    auto s = std::make_unique<Segment>();
    s->size = size;
    s->flags = flags;
    const std::uint32_t payload = size - kHeader - kBlockHeader;
    s->blocks[kHeader] = {payload, true};
    s->freeList = {kHeader};
    s->freeBytes = payload;
    s->largestFree = payload;
    return s;
}

void ReplaceInList(Segment* s, std::uint32_t from, std::uint32_t to) {
    *std::find(s->freeList.begin(), s->freeList.end(), from) = to;
}

void RemoveFromList(Segment* s, std::uint32_t offset) {
    s->freeList.erase(std::find(s->freeList.begin(), s->freeList.end(), offset));
}

// Moves the header of the free block at `from` to `to` inside the same
// stretch: its payload takes up the difference, its list place stays.
void MoveFreeHeader(Segment* s, std::uint32_t from, std::uint32_t to) {
    BlockState block = s->blocks.at(from);
    block.payload = block.payload + from - to;
    s->blocks.erase(from);
    s->blocks[to] = block;
    ReplaceInList(s, from, to);
}

bool EntirelyFree(const Segment* s) { return s->blocks.size() == 1; }

}  // namespace

Heap* Heap::Create(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, Heap* parent) {
    const std::uint64_t size = initialSize ? RoundUp(initialSize, kPage) : kDefaultSize;
    if (size > kMaxSegment) return nullptr;
    Ref host;
    if (parent) {
        host = parent->Allocate(size + 16, kZeroFill | (flags & kNoRetry));
        if (!host) return nullptr;
        ++parent->references_;
    }
    auto* heap = new Heap;
    heap->growSize_ = growSize ? growSize : kDefaultSize;
    heap->flags_ = flags;
    heap->parent_ = parent;
    heap->chain_.push_back(MakeSegment(static_cast<std::uint32_t>(size), flags));
    heap->chain_.front()->parent = parent;
    heap->chain_.front()->host = host;
    return heap;
}

void Heap::Destroy(Heap* heap) { heap->DropReference(); }

void Heap::DropReference() {
    if (--references_ != 0) return;
    // Every segment goes, walking the chain from the main segment.
    std::vector<std::unique_ptr<Segment>> chain = std::move(chain_);
    for (auto& s : chain) ReturnMemory(s.get());
    delete this;
}

void Heap::ReturnMemory(Segment* s) {
    if (Heap* parent = s->parent) {
        parent->Free(s->host);
        parent->DropReference();
    }
}

std::size_t Heap::Position(const Segment* s) const {
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (chain_[i].get() == s) return i;
    }
    return chain_.size();
}

Segment* Heap::NewSegment(std::uint32_t size, std::uint32_t flags, bool large) {
    Ref host;
    if (parent_) {
        if (size + 16ull > kMaxRequest) return nullptr;
        host = parent_->Allocate(size + 16, kZeroFill | (flags & kNoRetry));
        if (!host) return nullptr;
        ++parent_->references_;
    }
    std::unique_ptr<Segment> s = MakeSegment(size, kNoLock | (flags & kNoRetry));
    s->parent = parent_;
    s->host = host;
    Segment* made = s.get();
    if (large) {
        s->hasFreeList = false;
        s->freeList.clear();
        chain_.push_back(std::move(s));
    } else {
        chain_.insert(chain_.begin() + 1, std::move(s));
    }
    return made;
}

void Heap::ReleaseSegment(Segment* s) {
    const std::size_t at = Position(s);
    std::unique_ptr<Segment> gone = std::move(chain_[at]);
    chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(at));
    ReturnMemory(gone.get());
}

// Hands out b bytes from the free block at `offset`.
Ref Heap::Carve(Segment* s, std::uint32_t offset, std::uint32_t b) {
    BlockState& block = s->blocks.at(offset);
    const std::uint32_t payload = block.payload;
    if (offset == kHeader || payload >= b + 32) {
        // Split: the free block keeps the front and its list place; the new
        // block is the end of the old payload.
        block.payload = payload - b - kBlockHeader;
        const std::uint32_t carved = offset + payload - b;
        s->blocks[carved] = {b, false};
        s->freeBytes -= b + kBlockHeader;
        return {s, carved + kBlockHeader};
    }
    block.free = false;
    RemoveFromList(s, offset);
    s->freeBytes -= payload;
    return {s, offset + kBlockHeader};
}

// The walk of one segment's free list for b bytes. The remainder (free
// bytes not yet seen) starts at all the segment's free bytes, so that after
// an early stop it still bounds every block not seen: the lowered
// largest-free bound must stay an upper bound, since later searches pass the
// segment by it.
Ref Heap::Search(Segment* s, std::uint32_t b) {
    std::int64_t remainder = s->freeBytes;
    std::uint32_t biggest = 0;
    for (std::size_t i = 0; i < s->freeList.size(); ++i) {
        const std::uint32_t offset = s->freeList[i];
        const std::uint32_t payload = s->blocks.at(offset).payload;
        const std::uint32_t need = offset == kHeader ? b + 32 : b + kBlockHeader;
        if (payload >= need) return Carve(s, offset, b);
        biggest = std::max(biggest, payload);
        remainder -= payload;
        if (remainder < b) break;
    }
    // At the end of the list the remainder is 0; after an early stop it
    // bounds every block not seen.
    const std::uint32_t bound = static_cast<std::uint32_t>(std::max<std::int64_t>(biggest, remainder));
    if (bound < s->largestFree) s->largestFree = bound;
    return {};
}

Ref Heap::Allocate(std::size_t size, std::uint32_t flags) {
    if (size > kMaxRequest) return {};
    flags |= flags_;
    const std::uint32_t b = static_cast<std::uint32_t>(RoundUp(size ? size : 1, 8));
    // The requested size decides: 32767 bytes stay in a normal segment of the
    // default heap, 32768 bytes get their own.
    if (!parent_ && size >= growSize_ / 2) {
        const std::uint32_t segmentSize = (b + 4223u) / kPage * kPage;
        Segment* s = NewSegment(segmentSize, flags, true);
        if (!s) return {};
        const std::uint32_t first = s->blocks.at(kHeader).payload;
        return Carve(s, kHeader, (first - 29) / 16 * 16);
    }
    for (const auto& s : chain_) {
        if (!s->hasFreeList) break;
        if (s->largestFree < b) continue;
        if (Ref found = Search(s.get(), b)) return found;
    }
    const std::uint64_t wanted = parent_ ? b + 168ull : std::max<std::uint64_t>(b + 168ull, growSize_);
    if (wanted > kMaxSegment) return {};
    Segment* s = NewSegment(static_cast<std::uint32_t>(RoundUp(wanted, kPage)), flags, false);
    if (!s) return {};
    return Search(s, b);
}

void Heap::Free(Ref ref) {
    Segment* s = ref.segment;
    auto block = s->blocks.find(ref.offset - kBlockHeader);
    const std::uint32_t payload = block->second.payload;
    auto merged = block;
    if (auto previous = std::prev(block); previous->second.free) {
        previous->second.payload += payload + kBlockHeader;
        s->freeBytes += payload + kBlockHeader;
        s->blocks.erase(block);
        merged = previous;
    } else {
        block->second.free = true;
        s->freeList.insert(s->freeList.begin() + 1, block->first);  // newest first, after the head
        s->freeBytes += payload;
    }
    if (auto next = std::next(merged); next != s->blocks.end() && next->second.free) {
        RemoveFromList(s, next->first);
        merged->second.payload += next->second.payload + kBlockHeader;
        s->freeBytes += kBlockHeader;
        s->blocks.erase(next);
    }
    s->largestFree = std::max(s->largestFree, merged->second.payload);
    if (s == chain_.front().get()) return;

    if (EntirelyFree(s)) {
        if (!s->hasFreeList) {
            ReleaseSegment(s);
            return;
        }
        // At most one empty normal segment stays, directly after the main one:
        // any other (the former spare, wherever segments of other sizes have
        // pushed it) goes.
        if (const std::size_t at = Position(s); at != 1) {
            std::unique_ptr<Segment> moved = std::move(chain_[at]);
            chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(at));
            chain_.insert(chain_.begin() + 1, std::move(moved));
        }
        for (std::size_t i = 2; i < chain_.size();) {
            if (chain_[i]->hasFreeList && EntirelyFree(chain_[i].get())) {
                ReleaseSegment(chain_[i].get());
            } else {
                ++i;
            }
        }
        return;
    }
    const std::size_t at = Position(s);
    if (at > 1 && chain_[at - 1]->freeBytes < s->freeBytes) std::swap(chain_[at - 1], chain_[at]);
}

Ref Heap::Reallocate(Ref ref, std::size_t size, std::uint32_t flags) {
    if (!ref) return Allocate(size, flags);
    if (size > kMaxRequest) return {};
    flags |= flags_;
    Segment* s = ref.segment;
    const std::uint32_t header = ref.offset - kBlockHeader;
    auto block = s->blocks.find(header);
    const std::uint32_t q = block->second.payload;
    const std::uint32_t b = static_cast<std::uint32_t>(RoundUp(std::max<std::size_t>(size, 8), 8));
    if (b == q) return ref;
    auto next = std::next(block);
    const bool last = next == s->blocks.end();
    const bool nextFree = !last && next->second.free;

    if (b < q) {
        if (last) {
            if (b <= 256 || b <= growSize_ / 16) {
                if (Ref moved = Allocate(size, flags)) {
                    Free(ref);
                    return moved;
                }
            }
        } else if (nextFree) {
            // The tail joins the free neighbour, whose header moves down.
            const std::uint32_t tail = q - b;
            block->second.payload = b;
            MoveFreeHeader(s, next->first, next->first - tail);
            s->freeBytes += tail;
            // Its payload grew: the largest-free bound must still hold it.
            s->largestFree = std::max(s->largestFree, s->blocks.at(header + kBlockHeader + b).payload);
        }
        return ref;
    }

    const std::uint32_t room = q + (nextFree ? next->second.payload + kBlockHeader : 0);
    if (room < b) {
        Ref moved = Allocate(size, flags & ~kZeroFill);
        if (!moved) return {};
        Free(ref);
        return moved;
    }
    const std::uint32_t extra = b - q;
    const std::uint32_t nextPayload = next->second.payload;
    if (extra < nextPayload / 2) {
        block->second.payload = b;
        MoveFreeHeader(s, next->first, next->first + extra);
        s->freeBytes -= extra;
    } else {
        RemoveFromList(s, next->first);
        block->second.payload = q + nextPayload + kBlockHeader;
        s->blocks.erase(next);
        s->freeBytes -= nextPayload;
    }
    return ref;
}

std::uint32_t Heap::Length(Ref ref) const { return ref.segment->blocks.at(ref.offset - kBlockHeader).payload; }

std::string Heap::Where(Ref ref) const {
    if (!ref) return "-";
    return std::to_string(Position(ref.segment)) + "+" + std::to_string(ref.offset);
}

std::string Heap::Describe() const {
    std::string out;
    char line[160];
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        const Segment* s = chain_[i].get();
        std::snprintf(line, sizeof line, "segment %u: size %u list %s free %u flags %u refs %u\n",
                      static_cast<unsigned>(i), s->size, s->hasFreeList ? "yes" : "no", s->freeBytes, s->flags,
                      i == 0 ? references_ : 1u);
        out += line;
        for (auto it = s->blocks.begin(); it != s->blocks.end(); ++it) {
            const unsigned bits = (it->second.free ? 8u : 0u) | (std::next(it) == s->blocks.end() ? 4u : 0u) |
                                  (it->first == kHeader ? 2u : 0u) | 1u;
            std::snprintf(line, sizeof line, " %u: %u %X\n", it->first, it->second.payload, bits);
            out += line;
        }
        out += " list";
        for (std::uint32_t offset : s->freeList) out += " " + std::to_string(offset);
        out += "\n";
    }
    return out;
}

}  // namespace refheap
