// Segment pages carved from arenas on the system's large pages (page_arena.h).
#include "foundation/heap/page_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "foundation/heap/heap_core.h"
#include "platform/memory.h"

namespace krt::heap {

namespace {

constexpr std::size_t kChunk = std::size_t{64} << 10;
constexpr std::size_t kArena = plat::kLargePageBytes;
constexpr std::uint32_t kChunks = kArena / kChunk;  // 32: one bit each
static_assert(kChunks == 32);
// The largest request served: 8 chunks, so that an arena fits at least four.
constexpr std::size_t kLargestServed = 8 * kChunk;
static_assert(kLargestServed / kChunk < kChunks);

// The bits of a run of `n` chunks (n <= 8) from chunk 0.
constexpr std::uint32_t RunMask(std::uint32_t n) { return (1u << n) - 1; }
// Arenas are used once the heaps hold this much (and the first arena is
// then mostly used at once).
constexpr std::size_t kArenasAfter = std::size_t{1} << 20;

struct Arena {
    char* base;
    std::uint32_t used;  // bit i: chunk i is handed out
};

// The arenas by address, in pages of their own. Used under ProcessLock<ArenaLock>.
struct Arenas {
    PagedArray table;  // Arena
    std::uint32_t count = 0;
    std::uint32_t empty = 0;  // arenas with no chunk handed out

    Arena* Items() const { return table.As<Arena>(); }

    Arena* Find(const void* p) {
        const auto key = reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{kArena} - 1);
        Arena* items = Items();
        Arena* end = items + count;
        Arena* at = std::lower_bound(items, end, key, [](const Arena& a, std::uintptr_t k) {
            return reinterpret_cast<std::uintptr_t>(a.base) < k;
        });
        return at != end && reinterpret_cast<std::uintptr_t>(at->base) == key ? at : nullptr;
    }

    // The new arena at `base` with `used` handed out; null without memory.
    Arena* Insert(char* base, std::uint32_t used) {
        if (!table.Reserve(count + 1, sizeof(Arena))) return nullptr;
        Arena* end = Items() + count;
        Arena* at = std::upper_bound(Items(), end, base, [](char* b, const Arena& a) {
            return std::less<char*>()(b, a.base);
        });
        std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(Arena));
        *at = Arena{base, used};
        ++count;
        return at;
    }

    void Erase(Arena* a) {
        std::memmove(a, a + 1, static_cast<std::size_t>(Items() + count - a - 1) * sizeof(Arena));
        --count;
    }
};

Arenas g_arenas;

struct ArenaLock;

// The first run of `n` free chunks in `used`, or -1.
int FreeRun(std::uint32_t used, std::uint32_t n) {
    const std::uint32_t want = RunMask(n);
    for (std::uint32_t i = 0; i + n <= kChunks; ++i) {
        if (!((used >> i) & want)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void* ArenaTake(std::size_t bytes, std::size_t inUse) {
    if (!plat::kLargePagesOnRequest || bytes % kChunk || bytes > kLargestServed || inUse < kArenasAfter) return nullptr;
    const auto n = static_cast<std::uint32_t>(bytes / kChunk);
    const std::uint32_t mask = RunMask(n);
    plat::LockGuard guard(ProcessLock<ArenaLock>());
    // The lowest address first, so that the heaps stay compact.
    for (std::uint32_t i = 0; i < g_arenas.count; ++i) {
        Arena& a = g_arenas.Items()[i];
        if (a.used == ~0u) continue;
        if (const int at = FreeRun(a.used, n); at >= 0) {
            if (!a.used) --g_arenas.empty;
            a.used |= mask << at;
            return a.base + static_cast<std::size_t>(at) * kChunk;
        }
    }
    auto* base = static_cast<char*>(plat::LargePagesAllocate(kArena));
    if (!base) return nullptr;
    if (!g_arenas.Insert(base, mask)) {
        plat::LargePagesFree(base, kArena);
        return nullptr;
    }
    return base;
}

bool ArenaGive(void* pages, std::size_t bytes, std::size_t keep) {
    if (!plat::kLargePagesOnRequest || bytes % kChunk || bytes > kLargestServed) return false;
    plat::LockGuard guard(ProcessLock<ArenaLock>());
    Arena* a = g_arenas.Find(pages);
    if (!a) return false;
    const auto at = static_cast<std::uint32_t>((static_cast<char*>(pages) - a->base) / kChunk);
    const auto n = static_cast<std::uint32_t>(bytes / kChunk);
    a->used &= ~(RunMask(n) << at);
    if (a->used) return true;
    if ((std::size_t{g_arenas.empty} + 1) * kArena <= keep) {
        ++g_arenas.empty;
        return true;
    }
    char* base = a->base;
    g_arenas.Erase(a);
    plat::LargePagesFree(base, kArena);
    return true;
}

void ArenaFlush() {
    plat::LockGuard guard(ProcessLock<ArenaLock>());
    for (std::uint32_t i = g_arenas.count; i-- > 0;) {
        Arena* a = g_arenas.Items() + i;
        if (a->used) continue;
        char* base = a->base;
        g_arenas.Erase(a);
        plat::LargePagesFree(base, kArena);
    }
    g_arenas.empty = 0;
}

}  // namespace krt::heap
