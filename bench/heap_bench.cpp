// The heap against the C library's malloc/free/realloc and mimalloc on these
// patterns:
// (a) many small objects of mixed sizes freed in scrambled order, for 1 000
//     to 1 000 000 objects (the growth of the cost with the number of blocks),
// (b) strings that grow by one and a half through reallocation,
// (c) a directory listing: per entry an object, a name that grows once, and
//     a pointer array that doubles; then everything is released,
// (d) an uninstall log read into a tag tree: 200 000 elements, each a node,
//     a name and a value string and a child array that doubles, then the
//     whole tree released,
// (e) churn: n live objects, then 2n times one released at random and a new
//     one of another size allocated (reuse of fragmented free space).
// Each pattern runs on the global heap ("Krt"), on malloc ("Libc") and on
// mimalloc ("Mimalloc", loaded at run time from libmimalloc.so.2; skipped
// when it is not installed).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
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

struct MimallocLibrary {
    void* (*malloc)(std::size_t) = nullptr;
    void* (*realloc)(void*, std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    MimallocLibrary() {
        void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(library, "mi_malloc"));
        realloc = reinterpret_cast<void* (*)(void*, std::size_t)>(dlsym(library, "mi_realloc"));
        free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
        if (!malloc || !realloc || !free) malloc = nullptr;
    }
};
const MimallocLibrary g_mimalloc;

struct Mimalloc {
    static void* Allocate(std::size_t n) { return g_mimalloc.malloc(n); }
    static void* Reallocate(void* p, std::size_t n) { return g_mimalloc.realloc(p, n); }
    static void Free(void* p) { g_mimalloc.free(p); }
};

// False (and the benchmark skipped) when the allocator is not there.
template <class A>
bool Available(benchmark::State& state) {
    if constexpr (std::is_same_v<A, Mimalloc>) {
        if (!g_mimalloc.malloc) {
            state.SkipWithError("libmimalloc.so.2 not installed");
            return false;
        }
    }
    krtGetGlobalHeap();
    return true;
}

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
    if (!Available<A>(state)) return;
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
    if (!Available<A>(state)) return;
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
    if (!Available<A>(state)) return;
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

// A tag tree as the description reader builds it: per element a node object,
// a name that starts small and grows once, a value string, and the parent's
// child array that doubles; elements nest up to 8 deep. Then the whole tree
// is released, children first.
template <class A>
void LogShaped(benchmark::State& state) {
    const auto elements = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(13);
    struct Shape {
        std::uint16_t name, value, depth;
    };
    std::vector<Shape> shapes(elements);
    for (auto& e : shapes) {
        e.name = static_cast<std::uint16_t>(4 + rng() % 20);
        e.value = static_cast<std::uint16_t>(rng() % 4 == 0 ? 0 : 8 + rng() % 120);
        e.depth = static_cast<std::uint16_t>(1 + rng() % 8);
    }
    struct Node {
        char* name;
        char* value;
        Node** children;
        std::size_t count, capacity;
    };
    if (!Available<A>(state)) return;
    for (auto _ : state) {
        std::vector<Node*> path;
        auto* root = static_cast<Node*>(A::Allocate(sizeof(Node)));
        *root = Node{nullptr, nullptr, nullptr, 0, 0};
        path.push_back(root);
        for (const Shape& e : shapes) {
            while (path.size() > e.depth) path.pop_back();
            Node* parent = path.back();
            auto* node = static_cast<Node*>(A::Allocate(sizeof(Node)));
            *node = Node{static_cast<char*>(A::Allocate(8)), nullptr, nullptr, 0, 0};
            node->name = static_cast<char*>(A::Reallocate(node->name, e.name + 1u));
            std::memset(node->name, 'n', e.name);
            if (e.value) {
                node->value = static_cast<char*>(A::Allocate(e.value + 1u));
                std::memset(node->value, 'v', e.value);
            }
            if (parent->count == parent->capacity) {
                parent->capacity = parent->capacity ? 2 * parent->capacity : 4;
                parent->children =
                    static_cast<Node**>(A::Reallocate(parent->children, parent->capacity * sizeof(Node*)));
            }
            parent->children[parent->count++] = node;
            path.push_back(node);
        }
        // Release depth first, children before their parent.
        std::vector<Node*> stack{root};
        while (!stack.empty()) {
            Node* n = stack.back();
            if (n->count) {
                stack.push_back(n->children[--n->count]);
                continue;
            }
            stack.pop_back();
            A::Free(n->children);
            A::Free(n->name);
            A::Free(n->value);
            A::Free(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// n live objects of mixed sizes; then 2n times: one released at random and a
// new one allocated; then all released.
template <class A>
void Churn(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(5);
    std::vector<std::size_t> sizes(3 * count);
    std::vector<std::size_t> victims(2 * count);
    for (auto& n : sizes) {
        const unsigned roll = rng() % 100;
        n = roll < 60 ? 8 + rng() % 56 : roll < 95 ? 64 + rng() % 192 : 256 + rng() % 2048;
    }
    for (auto& v : victims) v = rng() % count;
    std::vector<void*> live(count);
    if (!Available<A>(state)) return;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) live[i] = A::Allocate(sizes[i]);
        for (std::size_t k = 0; k < victims.size(); ++k) {
            A::Free(live[victims[k]]);
            live[victims[k]] = A::Allocate(sizes[count + k]);
            static_cast<char*>(live[victims[k]])[0] = 1;
        }
        for (void* p : live) A::Free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define KRT_HEAP_BENCH(name, ...)                                        \
    BENCHMARK_TEMPLATE(name, Krt)->__VA_ARGS__->Unit(benchmark::kMicrosecond);  \
    BENCHMARK_TEMPLATE(name, Libc)->__VA_ARGS__->Unit(benchmark::kMicrosecond); \
    BENCHMARK_TEMPLATE(name, Mimalloc)->__VA_ARGS__->Unit(benchmark::kMicrosecond)

KRT_HEAP_BENCH(SmallObjects, Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000));
KRT_HEAP_BENCH(StringGrowth, Arg(4096)->Arg(65536));
KRT_HEAP_BENCH(DirectoryListing, Arg(200)->Arg(5000));
KRT_HEAP_BENCH(LogShaped, Arg(200000));
KRT_HEAP_BENCH(Churn, Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000));

}  // namespace

BENCHMARK_MAIN();
