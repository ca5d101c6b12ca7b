// The index of a segment's free blocks against the model of the rules, on
// the workloads that stress what the index keeps: 8-byte free blocks (which
// cannot hold their slot number and take it from their list neighbours)
// growing in place, free blocks whose headers move when a neighbour is
// resized, and lists long enough for the slot array to be compacted and
// doubled. Every decision must name the block the model names, and the
// validation walk (which checks the index slot by slot against the list)
// must pass every few steps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "heap_test_support.h"
#include "reference_heap.h"

namespace {

using namespace krt::heap;
using heaptest::Where;

struct Pair {
    void* ours;
    refheap::Ref theirs;
};

struct IndexRun {
    const char* name;
    std::uint32_t indexAfter;  // SetIndexAfterSteps
    unsigned eightInHundred;   // requests of at most 8 bytes, per hundred
    unsigned long seed;
};

void PrintTo(const IndexRun& run, std::ostream* out) { *out << run.name; }

class HeapIndex : public ::testing::TestWithParam<IndexRun> {};

TEST_P(HeapIndex, SameDecisionsAsTheModel) {
    const IndexRun& run = GetParam();
    const std::uint32_t old = SetIndexAfterSteps(run.indexAfter);
    KRTHeap* ours = krtHeapCreate(0, 0, 0, nullptr);
    refheap::Heap* theirs = refheap::Heap::Create(0, 0, 0, nullptr);
    ASSERT_NE(ours, nullptr);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(run.seed));
    std::vector<Pair> live;
    auto pick = [&] { return rng() % 100 < run.eightInHundred ? rng() % 9 : 9 + rng() % 120; };
    for (unsigned long step = 0; step < 20000; ++step) {
        // Fill up to some thousands of blocks, then churn.
        const unsigned roll = rng() % 100;
        std::string what;
        void* got = nullptr;
        refheap::Ref expected;
        if (live.empty() || (live.size() < 2500 && roll < 60) || roll < 40) {
            const std::size_t size = pick();
            got = krtHeapAllocate(ours, size, 0);
            expected = theirs->Allocate(size, 0);
            what = "allocate " + std::to_string(size);
            live.push_back({got, expected});
        } else if (roll < 85) {
            const std::size_t at = rng() % live.size();
            krtHeapFree(ours, live[at].ours, 0);
            theirs->Free(live[at].theirs);
            live[at] = live.back();
            live.pop_back();
            what = "free";
        } else {
            // Resizing by a little moves the header of a free neighbour.
            Pair& block = live[rng() % live.size()];
            const auto length = static_cast<std::size_t>(krtHeapGetLength(ours, block.ours));
            const std::size_t size = rng() % 2 ? length + 8 * (1 + rng() % 3) : length - std::min<std::size_t>(length, 8);
            got = krtHeapReallocate(ours, block.ours, size, 0);
            expected = theirs->Reallocate(block.theirs, size, 0);
            what = "reallocate to " + std::to_string(size);
            block = {got, expected};
        }
        if (got || expected) {
            ASSERT_EQ(Where(ours, got), theirs->Where(expected)) << "step " << step << ": " << what;
        }
        if (step % 8 == 7) {
            std::string problem;
            ASSERT_TRUE(ValidateHeap(ours, &problem)) << "step " << step << " (" << what << "): " << problem;
        }
    }
    for (const Pair& block : live) {
        krtHeapFree(ours, block.ours, 0);
        theirs->Free(block.theirs);
    }
    EXPECT_TRUE(heaptest::Valid(ours));
    krtHeapDestroy(ours);
    refheap::Heap::Destroy(theirs);
    SetIndexAfterSteps(old);
}

INSTANTIATE_TEST_SUITE_P(Runs, HeapIndex,
                         ::testing::Values(IndexRun{"EightByteBlocksIndexedAtOnce", 0, 50, 1},
                                           IndexRun{"EightByteBlocksIndexedWhenLong", 16, 50, 2},
                                           IndexRun{"MostlyEightByteBlocks", 0, 90, 3},
                                           IndexRun{"SmallBlocks", 0, 5, 4}),
                         [](const ::testing::TestParamInfo<IndexRun>& info) { return std::string(info.param.name); });

}  // namespace
