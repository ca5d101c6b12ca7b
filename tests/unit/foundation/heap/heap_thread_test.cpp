// Several threads allocate, resize and free on the global heap at once; the
// global heap is created by whichever thread comes first.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "heap_test_support.h"

namespace {

// Each thread keeps a private list of live blocks filled with its own byte value, so a block
// handed to two threads, or written past its end into another's, shows up as a wrong byte when its
// owner next picks it. The main thread looks at the heap's structure only after the joins, when
// nothing changes it any more.
TEST(HeapThreads, SharedGlobalHeap) {
    krtFreeGlobalHeap();
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // A fixed seed per thread repeats its random sequence from run to run; only the
            // interleaving varies.
            std::mt19937 rng(100 + t);
            std::vector<std::pair<unsigned char*, std::size_t>> live;
            const auto tag = static_cast<unsigned char>(t + 1);
            for (int step = 0; step < 20000; ++step) {
                const unsigned action = rng() % 3;
                if (action == 0 || live.empty()) {
                    // Size 0 is drawn too and must still yield a non-null block.
                    const std::size_t size = rng() % 300;
                    auto* p = static_cast<unsigned char*>(krtHeapAllocate(nullptr, size, 0));
                    if (!p) { ++failures[t]; continue; }
                    std::memset(p, tag, size);
                    live.emplace_back(p, size);
                } else {
                    const std::size_t at = rng() % live.size();
                    auto [p, size] = live[at];
                    for (std::size_t i = 0; i < size; ++i) failures[t] += p[i] != tag;
                    if (action == 1) {
                        krtHeapFree(nullptr, p, 0);
                        // Order in the list is irrelevant, so the last entry fills the gap.
                        live[at] = live.back();
                        live.pop_back();
                    } else {
                        const std::size_t grown = size + rng() % 100;
                        p = static_cast<unsigned char*>(krtHeapReallocate(nullptr, p, grown, 0));
                        // On failure live[at] still holds the old pointer and size, so the old
                        // block stays in use and is freed later.
                        if (!p) { ++failures[t]; continue; }
                        std::memset(p, tag, grown);
                        live[at] = {p, grown};
                    }
                }
            }
            // Without this the entirely-free check after the joins could not hold.
            for (auto [p, size] : live) krtHeapFree(nullptr, p, 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    KRTHeap* global = krtGetGlobalHeap();
    EXPECT_TRUE(heaptest::Valid(global));
    EXPECT_TRUE(heaptest::EntirelyFree(global));
    EXPECT_EQ(krtVerifyHeapChain(global), 0);
    krtFreeGlobalHeap();
}

}  // namespace
