// A model of the heap's rules, written from the rules alone and sharing no
// code or layout with the engine's heap: a segment is a record with a sorted
// map of its blocks (header offset to payload size and state) and its free
// list as a sequence of offsets; every search is a linear walk of the chain
// and of the list, every neighbour is found in the map. It holds no memory of
// its own: blocks are named by their segment and payload offset. The
// differential test (heap_reference_test.cpp) runs it beside the engine's
// heap and compares every decision and the whole state.
//
// What the model decides:
// - Allocation: a request of half the grow size or more (by the requested
//   size) gets a segment of its own, (b + 4223) rounded down to 4096 bytes,
//   at the end of the chain, without a free list; its block is S - 128 bytes
//   carved from the end of the first block. Anything else takes the first
//   fitting block along the chain, skipping segments whose largest-free
//   bound is below b, walking each list from its head with the early stop;
//   failing that, a new segment of max(b + 168, grow size) (b + 168 under a
//   parent) rounded up to 4096 directly after the main segment.
// - A fitting block is split (first block, or 32 bytes to spare) from its
//   end, otherwise taken whole.
// - Release: coalescing with both neighbours, the newest free block right
//   after the head, the spare-segment rule and the swap toward the front.
// - Resizing: in place into or out of a free neighbour, or by moving.
// - Sub-heaps: segments are zero-filled blocks of size + 16 from the parent,
//   whose reference count they hold; a destroyed heap returns its segments
//   walking the chain from the main segment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace refheap {

class Heap;
struct Segment;

// A block: its segment and the offset of its payload; null segment: none.
struct Ref {
    Segment* segment = nullptr;
    std::uint32_t offset = 0;
    explicit operator bool() const { return segment != nullptr; }
};

struct BlockState {
    std::uint32_t payload;
    bool free;
};

struct Segment {
    std::uint32_t size = 0;
    bool hasFreeList = true;  // false for a large-request segment
    std::uint32_t freeBytes = 0;
    std::uint32_t largestFree = 0;  // an upper bound of the largest free payload
    std::uint32_t flags = 0;
    std::map<std::uint32_t, BlockState> blocks;  // by header offset; they tile [80, size)
    std::vector<std::uint32_t> freeList;         // header offsets in list order, the first block first
    // Sub-heaps: the parent heap and its block that holds this segment.
    Heap* parent = nullptr;
    Ref host;
};

class Heap {
public:
    // Null when the size cannot be served (as the engine's limits).
    static Heap* Create(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, Heap* parent);
    // Drops the caller's reference; the heap goes when the last one goes.
    static void Destroy(Heap* heap);

    Ref Allocate(std::size_t size, std::uint32_t flags);
    void Free(Ref block);
    Ref Reallocate(Ref block, std::size_t size, std::uint32_t flags);
    std::uint32_t Length(Ref block) const;

    // The position in the chain of the block's segment and the payload
    // offset, "-" for none: "2+4184".
    std::string Where(Ref block) const;
    // The whole state, in the words of the test's description of the
    // engine's heap.
    std::string Describe() const;

private:
    Heap() = default;
    Segment* NewSegment(std::uint32_t size, std::uint32_t flags, bool large);
    void ReleaseSegment(Segment* s);
    void ReturnMemory(Segment* s);
    void DropReference();
    Ref Search(Segment* s, std::uint32_t b);
    Ref Carve(Segment* s, std::uint32_t offset, std::uint32_t b);
    std::size_t Position(const Segment* s) const;

    std::uint32_t growSize_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t references_ = 1;
    Heap* parent_ = nullptr;
    // The chain: the main segment first.
    std::vector<std::unique_ptr<Segment>> chain_;
};

}  // namespace refheap
