// Randomized allocate / free / reallocate runs with the full validation walk
// after every step. The sequence is deterministic; KRT_HEAP_STRESS_STEPS
// scales it and KRT_HEAP_STRESS_SEED replays another sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "heap_test_support.h"

namespace {

using namespace heaptest;

// Drives one heap through random allocations, frees and reallocations while a vector of live
// blocks records what it should hold. Each block is filled with its tag byte, which is read back
// before a free, around a reallocation and at the end, so a stray write into a live payload shows
// up. The heap's own structures are validated after every step. The tests vary segment sizes,
// parent and default seed, then expect no pages outstanding.
unsigned long EnvOr(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

struct Live {
    unsigned char* p;
    std::size_t size;
    unsigned char tag;
};

// Sizes mostly small, some medium, a few large enough for their own segment.
std::size_t PickSize(std::mt19937& rng, std::uint32_t grow) {
    const unsigned roll = rng() % 100;
    if (roll < 70) return rng() % 64;
    if (roll < 93) return 64 + rng() % 1024;
    if (roll < 98) return 1024 + rng() % (grow / 2);
    // With a grow size of 4096 this gives 2048 to 10239 bytes.
    return grow / 2 + rng() % (2 * grow);
}

// Covers the requested size only, not the rounded-up payload. A failed ASSERT leaves just this
// function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void Check(const Live& block) {
    for (std::size_t i = 0; i < block.size; ++i) {
        ASSERT_EQ(block.p[i], block.tag) << "block " << static_cast<void*>(block.p) << " byte " << i;
    }
}

void StressRun(std::uint32_t initial, std::uint32_t grow, std::uint32_t flags, KRTHeap* parent, unsigned long seed,
         unsigned long steps) {
    KRTHeap* heap = krtHeapCreate(initial, grow, flags, parent);
    ASSERT_NE(heap, nullptr);
    std::mt19937 rng(seed);
    std::vector<Live> live;
    // A grow argument of 0 selects the heap's default, so the effective value is read back;
    // PickSize would otherwise take a remainder by zero.
    grow = heap->growSize;
    for (unsigned long step = 0; step < steps; ++step) {
        const unsigned action = rng() % 10;
        if (action < 4 || live.empty()) {
            // Braces evaluate left to right, so size and tag are drawn in a fixed order and a seed
            // replays the same run.
            Live block{nullptr, PickSize(rng, grow), static_cast<unsigned char>(rng())};
            block.p = static_cast<unsigned char*>(krtHeapAllocate(heap, block.size, 0));
            ASSERT_NE(block.p, nullptr);
            // The length is signed, with -1 for no block, so the size is cast rather than the
            // length.
            ASSERT_GE(krtHeapGetLength(heap, block.p), static_cast<std::intptr_t>(block.size));
            std::memset(block.p, block.tag, block.size);
            live.push_back(block);
        } else if (action < 7) {
            const std::size_t at = rng() % live.size();
            ASSERT_NO_FATAL_FAILURE(Check(live[at]));
            krtHeapFree(heap, live[at].p, 0);
            live[at] = live.back();
            live.pop_back();
        } else {
            Live& block = live[rng() % live.size()];
            ASSERT_NO_FATAL_FAILURE(Check(block));
            const std::size_t size = rng() % 2 ? PickSize(rng, grow) : block.size + rng() % 64;
            auto* p = static_cast<unsigned char*>(krtHeapReallocate(heap, block.p, size, 0));
            ASSERT_NE(p, nullptr);
            block.p = p;
            // Only the bytes common to both sizes must survive: growing 100 to 140 checks 100,
            // shrinking 100 to 30 checks 30. The refill below then covers the whole new size.
            block.size = std::min(block.size, size);
            ASSERT_NO_FATAL_FAILURE(Check(block));
            block.size = size;
            std::memset(block.p, block.tag, size);
        }
        std::string problem;
        ASSERT_TRUE(krt::heap::ValidateHeap(heap, &problem)) << "step " << step << ": " << problem;
        ASSERT_EQ(krtVerifyHeapChain(heap), 0) << "step " << step;
    }
    for (const Live& block : live) {
        ASSERT_NO_FATAL_FAILURE(Check(block));
        krtHeapFree(heap, block.p, 0);
    }
    EXPECT_TRUE(Valid(heap));
    // Everything is free again: the main segment whole, at most one spare.
    EXPECT_TRUE(EntirelyFree(heap));
    EXPECT_LE(Chain(heap).size(), 2u);
    krtHeapDestroy(heap);
}

TEST(HeapStress, DefaultSizes) {
    CountedPages pages;
    StressRun(0, 0, 0, nullptr, EnvOr("KRT_HEAP_STRESS_SEED", 1), EnvOr("KRT_HEAP_STRESS_STEPS", 4000));
    EXPECT_EQ(Pages::outstanding, 0);
}

// Small segments make segment creation, the spare rule and the swaps frequent.
TEST(HeapStress, SmallSegments) {
    CountedPages pages;
    StressRun(4096, 4096, 0, nullptr, EnvOr("KRT_HEAP_STRESS_SEED", 2), EnvOr("KRT_HEAP_STRESS_STEPS", 4000));
    EXPECT_EQ(Pages::outstanding, 0);
}

TEST(HeapStress, SubHeap) {
    CountedPages pages;
    KRTHeap* parent = krtHeapCreate(0, 16384, 0, nullptr);
    StressRun(4096, 8192, 0, parent, EnvOr("KRT_HEAP_STRESS_SEED", 3), EnvOr("KRT_HEAP_STRESS_STEPS", 3000));
    EXPECT_TRUE(Valid(parent));
    // Each child segment held a reference to the parent; only its own is left.
    EXPECT_EQ(parent->referenceCount, 1u);
    krtHeapDestroy(parent);
    EXPECT_EQ(Pages::outstanding, 0);
}

}  // namespace
