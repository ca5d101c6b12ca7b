// The heap against the C library's malloc/free/realloc on three patterns:
// (a) many small objects of mixed sizes freed in scrambled order,
// (b) strings that grow by one and a half through reallocation,
// (c) a directory listing: per entry an object, a name that grows once, and
//     a pointer array that doubles; then everything is released.
// Each pattern runs on the global heap ("Krt") and on malloc ("Libc").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/heap/heap.h"

namespace {

struct Krt {
    static void* Allocate(std::size_t n) { return krtHeapAllocate(nullptr, n, 0); }
    static void* Reallocate(void* p, std::size_t n) { return krtHeapReallocate(nullptr, p, n, 0); }
    static void Free(void* p) { krtHeapFree(nullptr, p, 0); }
};

struct Libc {
    static void* Allocate(std::size_t n) { return std::malloc(n); }
    static void* Reallocate(void* p, std::size_t n) { return std::realloc(p, n); }
    static void Free(void* p) { std::free(p); }
};

// A fixed mixed-size sequence and a fixed release order.
struct Plan {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> order;
    explicit Plan(std::size_t count) {
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned roll = rng() % 100;
            sizes.push_back(roll < 60 ? 8 + rng() % 56 : roll < 95 ? 64 + rng() % 192 : 256 + rng() % 2048);
            order.push_back(i);
        }
        std::shuffle(order.begin(), order.end(), rng);
    }
};

template <class A>
void SmallObjects(benchmark::State& state) {
    const Plan plan(static_cast<std::size_t>(state.range(0)));
    std::vector<void*> live(plan.sizes.size());
    krtGetGlobalHeap();
    for (auto _ : state) {
        for (std::size_t i = 0; i < live.size(); ++i) {
            live[i] = A::Allocate(plan.sizes[i]);
            static_cast<char*>(live[i])[0] = 1;
        }
        for (std::size_t i : plan.order) A::Free(live[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class A>
void StringGrowth(benchmark::State& state) {
    constexpr int kStrings = 64;
    const auto limit = static_cast<std::size_t>(state.range(0));
    krtGetGlobalHeap();
    for (auto _ : state) {
        void* strings[kStrings];
        std::size_t capacity[kStrings];
        for (int s = 0; s < kStrings; ++s) {
            capacity[s] = 16;
            strings[s] = A::Allocate(16);
        }
        // Round robin, so that neighbours compete for the room behind them.
        for (bool growing = true; growing;) {
            growing = false;
            for (int s = 0; s < kStrings; ++s) {
                if (capacity[s] >= limit) continue;
                capacity[s] += capacity[s] / 2;
                strings[s] = A::Reallocate(strings[s], capacity[s]);
                static_cast<char*>(strings[s])[capacity[s] - 1] = 1;
                growing = true;
            }
        }
        for (void* p : strings) A::Free(p);
        benchmark::ClobberMemory();
    }
}

template <class A>
void DirectoryListing(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(11);
    std::vector<std::size_t> nameLengths(entries);
    for (auto& n : nameLengths) n = 8 + rng() % 40;
    krtGetGlobalHeap();
    for (auto _ : state) {
        std::size_t capacity = 4, count = 0;
        auto** array = static_cast<void**>(A::Allocate(capacity * sizeof(void*)));
        for (std::size_t i = 0; i < entries; ++i) {
            auto** entry = static_cast<void**>(A::Allocate(48));  // the entry object
            char* name = static_cast<char*>(A::Allocate(16));
            name = static_cast<char*>(A::Reallocate(name, nameLengths[i] + 1));  // the name grows once
            std::memset(name, 'a', nameLengths[i]);
            entry[0] = name;
            if (count == capacity) {
                capacity *= 2;
                array = static_cast<void**>(A::Reallocate(array, capacity * sizeof(void*)));
            }
            array[count++] = entry;
        }
        for (std::size_t i = 0; i < count; ++i) {
            A::Free(static_cast<void**>(array[i])[0]);
            A::Free(array[i]);
        }
        A::Free(array);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_TEMPLATE(SmallObjects, Krt)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(SmallObjects, Libc)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(StringGrowth, Krt)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(StringGrowth, Libc)->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(DirectoryListing, Krt)->Arg(200)->Arg(5000);
BENCHMARK_TEMPLATE(DirectoryListing, Libc)->Arg(200)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
