// Segment pages from arenas on large pages: which requests they serve, that
// the chunks handed out are whole, distinct and given back, and that a heap
// large enough to use them keeps every figure and gives all its pages back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/heap/heap.h"
#include "foundation/heap/heap_internal.h"
#include "foundation/heap/page_arena.h"
#include "platform/memory.h"

namespace {

using namespace krt::heap;

constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kKeep = 32 * kMiB;

TEST(PageArena, ServesWholeChunksOfLargeHeapsOnly) {
    // (Windows: no large pages on request, no arenas.)
    const std::size_t large = plat::kLargePagesOnRequest ? 64 * kMiB : 0;
    EXPECT_EQ(ArenaTake(kChunk, 0), nullptr) << "a small heap keeps ordinary mappings";
    EXPECT_EQ(ArenaTake(kChunk + 4096, large), nullptr) << "not whole chunks";
    EXPECT_EQ(ArenaTake(16 * kChunk, large), nullptr) << "larger than an arena serves";
    void* outside = plat::PagesAllocate(kChunk);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(ArenaGive(outside, kChunk, kKeep)) << "pages that came from elsewhere";
    plat::PagesFree(outside, kChunk);
    if (!plat::kLargePagesOnRequest) {
        EXPECT_EQ(ArenaTake(kChunk, 64 * kMiB), nullptr);
        return;
    }

    // More than one arena's worth, in runs of one and two chunks: every
    // piece lies whole inside one 2 MiB-aligned arena, and none overlaps
    // another (each is filled with its own byte and read back).
    struct Piece {
        unsigned char* at;
        std::size_t bytes;
    };
    std::vector<Piece> pieces;
    for (int i = 0; i < 48; ++i) {
        const std::size_t bytes = (i % 3 == 2 ? 2 : 1) * kChunk;
        auto* p = static_cast<unsigned char*>(ArenaTake(bytes, large));
        ASSERT_NE(p, nullptr);
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        EXPECT_EQ(address % kChunk, 0u);
        EXPECT_EQ(address / (2 * kMiB), (address + bytes - 1) / (2 * kMiB)) << "a piece across two arenas";
        std::memset(p, i + 1, bytes);
        pieces.push_back({p, bytes});
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        for (std::size_t at = 0; at < piece.bytes; at += 4096)
            ASSERT_EQ(piece.at[at], static_cast<unsigned char>(i + 1)) << "pieces " << i << " overlap";
    }
    // Given back, a chunk is handed out again before any new arena.
    ASSERT_TRUE(ArenaGive(pieces[5].at, pieces[5].bytes, kKeep));
    EXPECT_EQ(ArenaTake(kChunk, large), pieces[5].at);
    for (const Piece& piece : pieces) EXPECT_TRUE(ArenaGive(piece.at, piece.bytes, kKeep));
    ArenaFlush();
}

// A heap of a few hundred segments (its later ones from arenas) keeps the
// validation walk's figures at every stage and, released and flushed, holds
// no arena: every chunk came back.
TEST(PageArena, AHeapThatFillsArenasStaysSoundAndGivesThemBack) {
    KRTHeap* heap = krtHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(krtHeapAllocate(heap, 30000, 0));  // two per segment
    std::string problem;
    EXPECT_TRUE(ValidateHeap(heap, &problem)) << problem;
    for (std::size_t i = 0; i < blocks.size(); i += 2) krtHeapFree(heap, blocks[i], 0);
    EXPECT_TRUE(ValidateHeap(heap, &problem)) << problem;
    for (std::size_t i = 1; i < blocks.size(); i += 2) krtHeapFree(heap, blocks[i], 0);
    EXPECT_TRUE(ValidateHeap(heap, &problem)) << problem;
    krtHeapDestroy(heap);
    ArenaFlush();
    if (plat::kLargePagesOnRequest) {
        // Nothing is left in an arena: a fresh take opens a new one, which
        // lies at a 2 MiB boundary.
        void* p = ArenaTake(kChunk, 64 * kMiB);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), 0u);
        EXPECT_TRUE(ArenaGive(p, kChunk, kKeep));
        ArenaFlush();
    }
}

}  // namespace
