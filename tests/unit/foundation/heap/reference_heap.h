// The heap's plain walk, kept as a reference: the same segments, blocks and
// rules as the engine's heap, but every search walks the chain of segments
// and each free list from its head. The differential test runs it beside the
// engine's heap and compares every decision. Single-threaded, no lock, no
// global heap, no out-of-memory dialogue; pages straight from the system.
#pragma once
#include <cstddef>
#include <cstdint>

namespace refheap {

// The segment header in the same layout as the engine's (the fields after
// the reference count are the walk's own).
struct Segment {
    Segment* next;
    Segment* previous;
    std::uint32_t freeList;
    std::uint32_t freeBytes;
    std::uint32_t largestFree;
    std::uint32_t growSize;
    Segment* lastSegment;
    std::uint32_t flags;
    std::uint32_t segmentSize;
    std::uint32_t referenceCount;
    std::uint32_t failedRequest;
    Segment* parentHeap;
    void* parentBlock;
};

Segment* Create(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags, Segment* parent);
void Destroy(Segment* heap);
void* Allocate(Segment* heap, std::size_t size, std::uint32_t flags);
void Free(Segment* heap, void* pointer);
void* Reallocate(Segment* heap, void* pointer, std::size_t size, std::uint32_t flags);
std::intptr_t GetLength(Segment* heap, const void* pointer);

}  // namespace refheap
