// Test support for the heap: a page source that counts and can refuse, and
// helpers that look at segments and blocks through the internal layout.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/heap/heap.h"
#include "foundation/heap/heap_internal.h"
#include "platform/memory.h"

namespace heaptest {

// Pages outstanding and a number of coming requests to refuse.
struct Pages {
    static inline int outstanding = 0;
    static inline int refuse = 0;
    static inline int requests = 0;

    static void* Allocate(std::size_t bytes) {
        ++requests;
        if (refuse > 0) {
            --refuse;
            return nullptr;
        }
        void* p = plat::PagesAllocate(bytes);
        if (p) ++outstanding;
        return p;
    }
    static void Release(void* p, std::size_t bytes) {
        --outstanding;
        plat::PagesFree(p, bytes);
    }
};

// Installs the counting page source for a test's lifetime.
class CountedPages {
public:
    CountedPages() : old_(krt::heap::SetPageSource({Pages::Allocate, Pages::Release})) {
        Pages::outstanding = 0;
        Pages::refuse = 0;
        Pages::requests = 0;
    }
    ~CountedPages() { krt::heap::SetPageSource(old_); }

private:
    krt::heap::PageSource old_;
};

inline ::testing::AssertionResult Valid(KRTHeap* heap) {
    std::string problem;
    if (krt::heap::ValidateHeap(heap, &problem)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

inline krt::heap::Block* HeaderOf(void* p) { return static_cast<krt::heap::Block*>(p) - 1; }

inline std::vector<KRTHeap*> Chain(KRTHeap* heap) {
    std::vector<KRTHeap*> chain;
    for (KRTHeap* s = heap; s; s = s->next) chain.push_back(s);
    return chain;
}

// The segment whose block area holds `p`, or null.
inline KRTHeap* SegmentOf(KRTHeap* heap, const void* p) {
    for (KRTHeap* s : Chain(heap)) {
        auto* base = reinterpret_cast<const char*>(s);
        if (static_cast<const char*>(p) >= base && static_cast<const char*>(p) < base + s->segmentSize) return s;
    }
    return nullptr;
}

inline bool EntirelyFree(KRTHeap* s) {
    auto* first = reinterpret_cast<krt::heap::Block*>(reinterpret_cast<char*>(s) + krt::heap::kFirstBlockOffset);
    return (first->word & krt::heap::kBlockLast) != 0;
}

// A byte copy of every segment, to show that an operation changed nothing.
inline std::vector<std::vector<char>> Snapshot(KRTHeap* heap) {
    std::vector<std::vector<char>> image;
    for (KRTHeap* s : Chain(heap)) {
        auto* base = reinterpret_cast<const char*>(s);
        image.emplace_back(base, base + s->segmentSize);
    }
    return image;
}

// The chain position of the segment holding `p` and the offset in it, in
// the words of refheap::Heap::Where; "-" for null.
inline std::string Where(KRTHeap* heap, const void* p) {
    if (!p) return "-";
    int index = 0;
    for (KRTHeap* s = heap; s; s = s->next, ++index) {
        const auto base = reinterpret_cast<std::uintptr_t>(s);
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (at >= base && at - base < s->segmentSize) return std::to_string(index) + "+" + std::to_string(at - base);
    }
    return "outside";
}

}  // namespace heaptest
