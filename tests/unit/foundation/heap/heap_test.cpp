// The heap's fixed figures (header sizes, payload sizes, the 32768-byte
// threshold, S − 128), its release and resize rules, sub-heaps,
// the out-of-memory path and the refusal of invalid pointers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <vector>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "heap_test_support.h"

namespace {

using namespace heaptest;
using krt::heap::Block;
using krt::heap::kBlockFree;

// Each test runs on a heap of its own over counted pages; at the end the heap
// must be sound and, once destroyed, every page must be back.
class Heap : public ::testing::Test {
protected:
    void TearDown() override {
        for (KRTHeap* h : heaps_) {
            EXPECT_TRUE(Valid(h));
            krtHeapDestroy(h);
        }
        EXPECT_EQ(Pages::outstanding, 0);
        krtHeapHookNoMemory(nullptr);
        krtHeapSetGlobalFlag(0);
    }

    KRTHeap* Make(std::uint32_t initial = 0, std::uint32_t grow = 0, std::uint32_t flags = 0,
                  KRTHeap* parent = nullptr) {
        KRTHeap* h = krtHeapCreate(initial, grow, flags, parent);
        EXPECT_NE(h, nullptr);
        if (h) heaps_.push_back(h);
        return h;
    }

    CountedPages pages_;
    std::vector<KRTHeap*> heaps_;
};

std::vector<int> g_hookCalls;
int g_hookAnswerUntil = 0;  // retries answered with g_hookAnswer; later ones give up
int g_hookAnswer = 0;
int RecordingHook(int retry) {
    g_hookCalls.push_back(retry);
    return retry < g_hookAnswerUntil ? g_hookAnswer : 1;
}

TEST_F(Heap, RequestSizesRoundToPayloads) {
    KRTHeap* h = Make();
    const struct {
        std::size_t request;
        std::intptr_t payload;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {13, 16}, {100, 104}, {32767, 32768}};
    for (const auto& c : cases) {
        void* p = krtHeapAllocate(h, c.request, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(krtHeapGetLength(h, p), c.payload) << c.request;
        EXPECT_EQ(SegmentOf(h, p), h) << c.request << " belongs in the main segment";
        EXPECT_TRUE(Valid(h));
        krtHeapFree(h, p, 0);
    }
}

TEST_F(Heap, FreshSegmentLayout) {
    KRTHeap* h = Make(5000, 0);  // rounded up to 8192
    EXPECT_EQ(h->segmentSize, 8192u);
    EXPECT_EQ(h->growSize, 65536u);
    EXPECT_EQ(h->freeBytes, 8192u - 88);
    EXPECT_EQ(h->largestFree, 8192u - 88);
    EXPECT_EQ(h->referenceCount, 1u);
    EXPECT_EQ(Pages::outstanding, 1);
}

// Half the grow size or more gets a dedicated segment of S - 128 bytes
// (S = (b + 4223) rounded down to 4096), released as soon as it is freed.
TEST_F(Heap, LargeRequestsGetTheirOwnSegment) {
    KRTHeap* h = Make();
    for (std::size_t request : {std::size_t{32768}, std::size_t{40000}, std::size_t{65536}, std::size_t{1000001}}) {
        void* p = krtHeapAllocate(h, request, 0);
        ASSERT_NE(p, nullptr);
        const std::size_t b = (request + 7) & ~std::size_t{7};
        const std::size_t s = (b + 4223) & ~std::size_t{4095};
        KRTHeap* segment = SegmentOf(h, p);
        ASSERT_NE(segment, h);
        EXPECT_EQ(segment->freeList, 0u);
        EXPECT_EQ(segment->segmentSize, s);
        EXPECT_EQ(krtHeapGetLength(h, p), static_cast<std::intptr_t>(s - 128));
        EXPECT_EQ(h->lastSegment, segment);
        EXPECT_TRUE(Valid(h));
        krtHeapFree(h, p, 0);
        EXPECT_EQ(Chain(h).size(), 1u) << request;
        EXPECT_EQ(Pages::outstanding, 1);
    }
}

// With the system's pages (the default source), a released dedicated
// segment's pages come back for the next request of the same size, written
// on: a zero-filling request must still get zeros from them.
TEST(HeapPages, ReleasedMappingsComeBackForTheirSize) {
    KRTHeap* h = krtHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(h, nullptr);
    for (std::size_t request : {std::size_t{40000}, std::size_t{3} << 20}) {
        void* p = krtHeapAllocate(h, request, 0);
        ASSERT_NE(p, nullptr);
        KRTHeap* segment = SegmentOf(h, p);
        std::memset(p, 0xA5, request);
        krtHeapFree(h, p, 0);
        ASSERT_EQ(Chain(h).size(), 1u);
        void* q = krtHeapAllocate(h, request, krtHeapZeroFill);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(SegmentOf(h, q), segment) << request;
        const auto* bytes = static_cast<const unsigned char*>(q);
        EXPECT_TRUE(std::all_of(bytes, bytes + request, [](unsigned char c) { return c == 0; })) << request;
        EXPECT_TRUE(Valid(h));
        krtHeapFree(h, q, 0);
    }
    krtHeapDestroy(h);
}

#ifndef _WIN32
// At the end every kept mapping goes back to the system, also when several
// lie next to each other and go back in one call.
TEST(HeapPages, TheEndReturnsEveryKeptMapping) {
    KRTHeap* h = krtHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 24; ++i) blocks.push_back(krtHeapAllocate(h, 40000 + 4096 * (i % 3), 0));
    for (void* p : blocks) krtHeapFree(h, p, 0);  // their dedicated segments are kept for reuse
    krtHeapDestroy(h);
    krtFreeGlobalHeap();
    for (void* p : blocks) {
        unsigned char resident = 0;
        void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095});
        EXPECT_NE(mincore(page, 4096, &resident), 0) << "still mapped: " << p;
    }
}
#endif

TEST_F(Heap, FreeingNeighboursMergesThem) {
    KRTHeap* h = Make();
    // Blocks are carved from the end of the head: x is last, y before it,
    // z before y.
    char* x = static_cast<char*>(krtHeapAllocate(h, 16, 0));
    char* y = static_cast<char*>(krtHeapAllocate(h, 24, 0));
    char* z = static_cast<char*>(krtHeapAllocate(h, 16, 0));
    ASSERT_EQ(y + 24 + 8, x);
    ASSERT_EQ(z + 16 + 8, y);
    krtHeapFree(h, x, 0);
    krtHeapFree(h, y, 0);
    Block* merged = HeaderOf(y);
    EXPECT_TRUE(merged->word & kBlockFree);
    EXPECT_EQ((merged->word & krt::heap::kBlockSizeMask) * 4, 16u + 24u + 8u);
    EXPECT_TRUE(Valid(h));
    // Freeing z now merges everything back into the head.
    krtHeapFree(h, z, 0);
    EXPECT_TRUE(EntirelyFree(h));
    EXPECT_EQ(h->freeBytes, 65536u - 88);
}

TEST_F(Heap, AtMostOneEmptySpareSegment) {
    KRTHeap* h = Make(4096, 4096);
    std::vector<void*> blocks;
    while (Chain(h).size() < 4) blocks.push_back(krtHeapAllocate(h, 1000, 0));
    std::vector<KRTHeap*> segments = Chain(h);
    ASSERT_TRUE(Valid(h));
    // Empty two further segments entirely.
    for (KRTHeap* victim : {segments[1], segments[2]}) {
        for (void*& p : blocks) {
            if (p && SegmentOf(h, p) == victim) {
                krtHeapFree(h, p, 0);
                p = nullptr;
            }
        }
        ASSERT_TRUE(Valid(h));
    }
    int empty = 0;
    for (KRTHeap* s : Chain(h)) empty += s != h && EntirelyFree(s);
    EXPECT_EQ(empty, 1);
    EXPECT_TRUE(EntirelyFree(h->next)) << "the spare stands directly after the main segment";
    EXPECT_EQ(Pages::outstanding, static_cast<int>(Chain(h).size()));
    for (void* p : blocks) krtHeapFree(h, p, 0);
}

TEST_F(Heap, ManySegmentsOutgrowTheFirstTablePage) {
    KRTHeap* h = Make(4096, 4096);
    std::vector<void*> blocks;
    while (Chain(h).size() < 1200) blocks.push_back(krtHeapAllocate(h, 1000, 0));
    ASSERT_TRUE(Valid(h));
    for (void* p : blocks) EXPECT_EQ(krtHeapGetLength(h, p), 1000);
    for (void* p : blocks) krtHeapFree(h, p, 0);
    EXPECT_LE(Chain(h).size(), 2u);
}

TEST_F(Heap, ShrinkGivesTailToFreeNeighbourOrMovesLastBlock) {
    KRTHeap* h = Make();
    char* last = static_cast<char*>(krtHeapAllocate(h, 16, 0));
    char* block = static_cast<char*>(krtHeapAllocate(h, 16, 0));
    krtHeapFree(h, last, 0);
    std::memcpy(block, "abcdefgh", 8);
    EXPECT_EQ(krtHeapReallocate(h, block, 8, 0), block);
    EXPECT_EQ(krtHeapGetLength(h, block), 8);
    Block* neighbour = HeaderOf(block + 16);
    EXPECT_TRUE(neighbour->word & kBlockFree);
    EXPECT_EQ((neighbour->word & krt::heap::kBlockSizeMask) * 4, 24u);
    EXPECT_EQ(std::memcmp(block, "abcdefgh", 8), 0);
    EXPECT_TRUE(Valid(h));

    // The segment's last block moves instead.
    KRTHeap* other = Make();
    char* alone = static_cast<char*>(krtHeapAllocate(other, 16, 0));
    std::memcpy(alone, "ijklmnop", 8);
    char* moved = static_cast<char*>(krtHeapReallocate(other, alone, 8, 0));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, alone);
    EXPECT_EQ(krtHeapGetLength(other, moved), 8);
    EXPECT_EQ(krtHeapGetLength(other, alone), -1);
    EXPECT_EQ(std::memcmp(moved, "ijklmnop", 8), 0);
}

TEST_F(Heap, GrowInPlaceOrMove) {
    const struct {
        std::size_t neighbour;  // payload of the free block after the grown one
        std::size_t newSize;
        bool inPlace;
        std::intptr_t payload;
    } cases[] = {
        {64, 24, true, 24},   // extra 8 < 64 / 2: the neighbour gives up 8 bytes
        {16, 24, true, 40},   // extra 8 >= 16 / 2: the neighbour is absorbed whole
        {16, 41, false, 48},  // more than the room of 16 + 16 + 8: moves
    };
    for (const auto& c : cases) {
        KRTHeap* h = krtHeapCreate(0, 0, 0, nullptr);
        void* after = krtHeapAllocate(h, c.neighbour, 0);
        char* block = static_cast<char*>(krtHeapAllocate(h, 16, 0));
        void* before = krtHeapAllocate(h, 16, 0);  // keeps the grown block off the head
        krtHeapFree(h, after, 0);
        std::memcpy(block, "0123456789ABCDEF", 16);
        char* grown = static_cast<char*>(krtHeapReallocate(h, block, c.newSize, 0));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(grown == block, c.inPlace) << c.neighbour << " -> " << c.newSize;
        EXPECT_EQ(krtHeapGetLength(h, grown), c.payload);
        EXPECT_EQ(std::memcmp(grown, "0123456789ABCDEF", 16), 0);
        EXPECT_TRUE(Valid(h));
        krtHeapFree(h, grown, 0);
        krtHeapFree(h, before, 0);
        EXPECT_TRUE(EntirelyFree(h));
        krtHeapDestroy(h);
    }
}

TEST_F(Heap, ZeroFillOnAllocateAndGrow) {
    KRTHeap* h = Make(0, 0, krtHeapZeroFill);
    auto* dirty = static_cast<unsigned char*>(krtHeapAllocate(h, 200, 0));
    std::memset(dirty, 0xFF, 200);
    krtHeapFree(h, dirty, 0);
    auto* p = static_cast<unsigned char*>(krtHeapAllocate(h, 200, 0));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0x5A, 200);
    // Grows twice (moving), keeping the old bytes and clearing the new ones.
    for (std::size_t size : {std::size_t{232}, std::size_t{5000}}) {
        p = static_cast<unsigned char*>(krtHeapReallocate(h, p, size, 0));
        ASSERT_NE(p, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], i < 200 ? 0x5A : 0) << size << " at " << i;
    }
    // A shrink keeps the front and clears what follows the requested size.
    p = static_cast<unsigned char*>(krtHeapReallocate(h, p, 100, 0));
    for (std::intptr_t i = 100; i < krtHeapGetLength(h, p); ++i) ASSERT_EQ(p[i], 0) << i;
    krtHeapFree(h, p, 0);

    // Per call on an ordinary heap.
    KRTHeap* plain = Make();
    auto* q = static_cast<unsigned char*>(krtHeapAllocate(plain, 64, 0));
    std::memset(q, 0xFF, 64);
    krtHeapFree(plain, q, 0);
    q = static_cast<unsigned char*>(krtHeapAllocate(plain, 64, krtHeapZeroFill));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], 0) << i;
}

TEST_F(Heap, InvalidPointersChangeNothing) {
    KRTHeap* h = Make();
    KRTHeap* other = Make();
    // Ascending addresses: head | k2 | m | k1 | f | live (carved from the end).
    char* live = static_cast<char*>(krtHeapAllocate(h, 64, 0));
    char* f = static_cast<char*>(krtHeapAllocate(h, 32, 0));
    char* k1 = static_cast<char*>(krtHeapAllocate(h, 32, 0));
    char* m = static_cast<char*>(krtHeapAllocate(h, 32, 0));
    char* k2 = static_cast<char*>(krtHeapAllocate(h, 32, 0));
    char* foreign = static_cast<char*>(krtHeapAllocate(other, 32, 0));
    krtHeapFree(h, f, 0);   // between two live blocks: keeps a header with the free bit
    krtHeapFree(h, k2, 0);  // joins the head
    krtHeapFree(h, m, 0);   // joins the head too: its header is gone
    // A payload that looks like a block header inside a live block.
    const std::uint32_t fake[2] = {krt::heap::kBlockInUse | 2, 0};
    std::memcpy(live + 16, fake, 8);
    int onStack = 0;

    const void* candidates[] = {
        live + 8, live + 24, live + 1, f, m, k2, foreign, &onStack,
        reinterpret_cast<char*>(h) + 88,  // the first block is never handed out
        reinterpret_cast<char*>(h) + 8,   // inside the segment header
        reinterpret_cast<char*>(h) + h->segmentSize - 8,
    };
    for (const void* candidate : candidates) {
        const auto before = Snapshot(h);
        void* p = const_cast<void*>(candidate);
        krtHeapFree(h, p, 0);
        EXPECT_EQ(krtHeapReallocate(h, p, 100, 0), nullptr);
        // (A live block of another heap has a length whatever heap is named.)
        EXPECT_EQ(krtHeapGetLength(h, p), p == foreign ? 32 : -1);
        EXPECT_TRUE(Snapshot(h) == before) << "changed by " << candidate;
    }
    EXPECT_EQ(krtHeapGetLength(h, live), 64);
    EXPECT_EQ(krtHeapGetLength(h, nullptr), -1);
    krtHeapFree(h, live, 0);
    krtHeapFree(h, k1, 0);
    krtHeapFree(other, foreign, 0);
}

TEST_F(Heap, RequestsOfAGibibyteFailCleanly) {
    KRTHeap* h = Make();
    g_hookCalls.clear();
    krtHeapHookNoMemory(RecordingHook);
    void* p = krtHeapAllocate(h, 100, 0);
    for (std::size_t size : {std::size_t{1} << 30, (std::size_t{1} << 30) - 127, ~std::size_t{0}}) {
        EXPECT_EQ(krtHeapAllocate(h, size, 0), nullptr) << size;
        EXPECT_EQ(krtHeapReallocate(h, p, size, 0), nullptr) << size;
    }
    EXPECT_EQ(krtHeapGetLength(h, p), 104) << "the old block stays";
    EXPECT_TRUE(g_hookCalls.empty()) << "not a shortage of memory";
    EXPECT_EQ(krtHeapCreate(0x7FFFFFFF, 0, 0, nullptr), nullptr);
    krtHeapFree(h, p, 0);
}

TEST_F(Heap, HookDecidesRetries) {
    const struct {
        int answer;
        int refusals;
        bool succeeds;
        std::vector<int> calls;
    } cases[] = {
        {0, 2, true, {0, 1}},
        {6, 1, true, {0}},
        {1, 3, false, {0}},
        {7, 3, false, {0}},
    };
    KRTHeap* h = Make();
    krtHeapHookNoMemory(RecordingHook);
    for (const auto& c : cases) {
        g_hookCalls.clear();
        g_hookAnswer = c.answer;
        g_hookAnswerUntil = 100;
        Pages::refuse = c.refusals;
        const auto before = Snapshot(h);
        void* p = krtHeapAllocate(h, 40000, 0);
        EXPECT_EQ(p != nullptr, c.succeeds) << c.answer;
        EXPECT_EQ(g_hookCalls, c.calls) << c.answer;
        if (!p) {
            EXPECT_TRUE(Snapshot(h) == before) << "a failed request leaves the heap as it was";
        }
        krtHeapFree(h, p, 0);
        Pages::refuse = 0;
    }
}

TEST_F(Heap, NoRetryFailsAtOnceWithoutHook) {
    KRTHeap* h = Make();
    Pages::refuse = 1;
    EXPECT_EQ(krtHeapAllocate(h, 40000, krtHeapNoRetry), nullptr);
    Pages::refuse = 1;
    krtHeapSetGlobalFlag(krtHeapNoRetry);
    EXPECT_EQ(krtHeapGetGlobalFlag(), static_cast<std::uint32_t>(krtHeapNoRetry));
    EXPECT_EQ(krtHeapAllocate(h, 40000, 0), nullptr);
    Pages::refuse = 1;
    EXPECT_EQ(krtHeapCreate(0, 0, 0, nullptr), nullptr);
    krtHeapSetGlobalFlag(0);
    Pages::refuse = 1;
    EXPECT_EQ(krtHeapCreate(0, 0, krtHeapNoRetry, nullptr), nullptr);
}

TEST_F(Heap, MovingReallocFailureKeepsOldBlock) {
    KRTHeap* h = Make(4096, 4096);
    krtHeapHookNoMemory(RecordingHook);
    g_hookAnswerUntil = 0;
    char* p = static_cast<char*>(krtHeapAllocate(h, 1000, 0));
    std::memset(p, 0x33, 1000);
    Pages::refuse = 100;
    const auto before = Snapshot(h);
    EXPECT_EQ(krtHeapReallocate(h, p, 3000, 0), nullptr);  // needs a new segment
    EXPECT_TRUE(Snapshot(h) == before);
    Pages::refuse = 0;
    EXPECT_EQ(krtHeapGetLength(h, p), 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0x33);
    krtHeapFree(h, p, 0);
}

TEST_F(Heap, SubHeapsHoldTheirParent) {
    KRTHeap* parent = krtHeapCreate(0, 0, 0, nullptr);
    KRTHeap* child = krtHeapCreate(4096, 4096, 0, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(child) % 16, 0u);
    EXPECT_EQ(child->parentHeap, parent);
    EXPECT_EQ(parent->referenceCount, 2u);
    std::vector<void*> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(krtHeapAllocate(child, 1000, 0));
    // A sub-heap has no large-request segments: every segment is b + 168 or more.
    blocks.push_back(krtHeapAllocate(child, 20000, 0));
    const auto segments = Chain(child).size();
    EXPECT_GT(segments, 3u);
    EXPECT_EQ(parent->referenceCount, 1u + segments);
    for (KRTHeap* s : Chain(child)) EXPECT_NE(s->freeList, 0u);
    EXPECT_TRUE(Valid(child));
    EXPECT_TRUE(Valid(parent));
    EXPECT_EQ(Pages::outstanding, 1) << "child segments live in the parent";

    krtHeapDestroy(parent);  // the child still holds it
    EXPECT_EQ(parent->referenceCount, segments);
    for (void* p : blocks) krtHeapFree(child, p, 0);
    EXPECT_TRUE(Valid(child));
    krtHeapDestroy(child);
    EXPECT_EQ(Pages::outstanding, 0);
}

// A destroyed sub-heap returns its segments walking its chain from the main
// segment, so the parent's free list (newest first after the head) holds
// the main segment's block behind the later segment's.
TEST_F(Heap, SubHeapGivesBackItsMainSegmentFirst) {
    KRTHeap* parent = Make();
    KRTHeap* child = krtHeapCreate(4096, 8192, 0, parent);
    ASSERT_NE(child, nullptr);
    // Live neighbours, so that neither returned block merges with another.
    void* after = krtHeapAllocate(parent, 64, 0);
    ASSERT_NE(krtHeapAllocate(child, 5000, 0), nullptr);  // a second segment
    void* before = krtHeapAllocate(parent, 64, 0);
    ASSERT_EQ(Chain(child).size(), 2u);
    auto* base = reinterpret_cast<char*>(parent);
    const auto offsetOf = [&](void* payload) {
        return static_cast<std::uint32_t>(reinterpret_cast<char*>(HeaderOf(payload)) - base);
    };
    const std::vector<std::uint32_t> expected = {offsetOf(child->next->parentBlock), offsetOf(child->parentBlock)};
    krtHeapDestroy(child);
    std::vector<std::uint32_t> list;
    for (std::uint32_t at = parent->freeList; at && list.size() < 8;) {
        list.push_back(at);
        at = reinterpret_cast<krt::heap::FreeLinks*>(base + at + krt::heap::kBlockHeaderSize)->next;
    }
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(list.begin() + 1, list.end()), expected);
    krtHeapFree(parent, after, 0);
    krtHeapFree(parent, before, 0);
}

// A pointer is looked up in the segment that holds it, whichever segment
// the lookup before found, and while the table of segments shrinks and
// grows between lookups: a released segment's former range holds no block.
TEST_F(Heap, PointersAreFoundInTheirOwnSegmentAsSegmentsComeAndGo) {
    KRTHeap* h = Make();
    // A large request's block: its segment's page-rounded size less 128.
    const auto largePayload = [](std::intptr_t b) { return ((b + 4223) & ~std::intptr_t{4095}) - 128; };
    std::vector<void*> normal;
    for (int i = 0; i < 8; ++i) normal.push_back(krtHeapAllocate(h, 20000, 0));  // a few normal segments
    void* large[3];
    for (void*& p : large) p = krtHeapAllocate(h, 40000, 0);  // each in a segment of its own
    for (void* p : normal) ASSERT_NE(p, nullptr);
    for (void* p : large) ASSERT_NE(p, nullptr);
    // Every lookup changes segment.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < normal.size(); ++i) {
            EXPECT_EQ(krtHeapGetLength(h, normal[i]), 20000) << i;
            EXPECT_EQ(krtHeapGetLength(h, large[i % 3]), largePayload(40000)) << i;
        }
    }
    // The lookup just before each release found the segment released.
    for (int i : {2, 0}) {
        EXPECT_EQ(krtHeapGetLength(h, large[i]), largePayload(40000));
        krtHeapFree(h, large[i], 0);
        EXPECT_EQ(krtHeapGetLength(h, large[i]), -1) << i;
        const auto before = Snapshot(h);
        krtHeapFree(h, large[i], 0);
        EXPECT_TRUE(Snapshot(h) == before) << i;
        EXPECT_EQ(krtHeapGetLength(h, normal.back()), 20000);
    }
    large[0] = krtHeapAllocate(h, 50000, 0);
    ASSERT_NE(large[0], nullptr);
    EXPECT_EQ(krtHeapGetLength(h, large[0]), largePayload(50000));
    EXPECT_EQ(krtHeapGetLength(h, large[1]), largePayload(40000));
    for (void* p : normal) EXPECT_EQ(krtHeapGetLength(h, p), 20000);
    for (void* p : normal) krtHeapFree(h, p, 0);
    krtHeapFree(h, large[0], 0);
    krtHeapFree(h, large[1], 0);
}

// The heap named is only a first guess: a live block has its length asked
// through any heap or none, and a freed one has none anywhere.
TEST_F(Heap, GetLengthFindsTheBlocksOwnHeap) {
    krtFreeGlobalHeap();
    Pages::outstanding = 0;  // it may have come from the platform's pages
    KRTHeap* parent = Make();
    KRTHeap* child = Make(4096, 4096, 0, parent);
    KRTHeap* unrelated = Make();
    void* inChild = krtHeapAllocate(child, 100, 0);
    void* inParent = krtHeapAllocate(parent, 40, 0);
    void* inGlobal = krtHeapAllocate(nullptr, 24, 0);
    KRTHeap* global = krtGetGlobalHeap();
    for (KRTHeap* asked : {static_cast<KRTHeap*>(nullptr), global, parent, child, unrelated}) {
        EXPECT_EQ(krtHeapGetLength(asked, inChild), 104) << asked;
        EXPECT_EQ(krtHeapGetLength(asked, inParent), 40) << asked;
        EXPECT_EQ(krtHeapGetLength(asked, inGlobal), 24) << asked;
    }
    krtHeapFree(child, inChild, 0);
    krtHeapFree(parent, inParent, 0);
    krtHeapFree(nullptr, inGlobal, 0);
    for (KRTHeap* asked : {static_cast<KRTHeap*>(nullptr), global, parent, child, unrelated}) {
        EXPECT_EQ(krtHeapGetLength(asked, inChild), -1) << asked;
        EXPECT_EQ(krtHeapGetLength(asked, inParent), -1) << asked;
        EXPECT_EQ(krtHeapGetLength(asked, inGlobal), -1) << asked;
    }
    // The child's segment is a live block of the parent, named by its start.
    EXPECT_GT(krtHeapGetLength(nullptr, child->parentBlock), 4096);
    krtFreeGlobalHeap();
}

TEST_F(Heap, VerifyHeapChain) {
    KRTHeap* h = Make(4096, 4096);
    std::vector<void*> blocks;
    while (Chain(h).size() < 3) blocks.push_back(krtHeapAllocate(h, 1000, 0));
    EXPECT_EQ(krtVerifyHeapChain(h), 0);
    KRTHeap* second = h->next;
    KRTHeap* third = second->next;
    third->previous = h;
    EXPECT_EQ(krtVerifyHeapChain(h), 1);
    third->previous = second;
    KRTHeap* last = h->lastSegment;
    h->lastSegment = second;
    EXPECT_EQ(krtVerifyHeapChain(h), 1);
    h->lastSegment = last;
    second->next = second;  // a cycle is reported, not followed forever
    EXPECT_EQ(krtVerifyHeapChain(h), 1);
    second->next = third;
    EXPECT_EQ(krtVerifyHeapChain(h), 0);
    for (void* p : blocks) krtHeapFree(h, p, 0);
}

TEST_F(Heap, LockIsReentrant) {
    KRTHeap* h = Make();
    krtHeapLock(h);
    krtHeapLock(h);
    void* p = krtHeapAllocate(h, 10, 0);
    krtHeapFree(h, p, 0);
    krtHeapUnlock(h);
    krtHeapUnlock(h);
    KRTHeap* unlocked = Make(0, 0, krtHeapNoLock);
    EXPECT_FALSE(unlocked->side->hasLock);
    krtHeapLock(unlocked);  // no lock: nothing happens
    krtHeapUnlock(unlocked);
}

TEST_F(Heap, GlobalHeapIsCreatedOnFirstUseAndFreed) {
    krtFreeGlobalHeap();
    Pages::outstanding = 0;  // it may have come from the platform's pages
    EXPECT_EQ(krtVerifyHeapChain(nullptr), 0);
    krtHeapFree(nullptr, &g_hookAnswer, 0);  // no global heap: ignored
    EXPECT_EQ(krtHeapReallocate(nullptr, &g_hookAnswer, 8, 0), nullptr);
    void* p = krtHeapAllocate(nullptr, 40, 0);
    KRTHeap* global = krtGetGlobalHeap();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(krtGetGlobalHeap(), global);
    EXPECT_EQ(SegmentOf(global, p), global);
    EXPECT_EQ(krtHeapGetLength(nullptr, p), 40);
    EXPECT_EQ(global->segmentSize, 65536u);
    EXPECT_EQ(global->growSize, 65536u);
    krtHeapFree(nullptr, p, 0);
    krtFreeGlobalHeap();
    EXPECT_EQ(Pages::outstanding, 0);
    EXPECT_NE(krtGetGlobalHeap(), nullptr);
    krtHeapDestroy(nullptr);  // null is the global heap
    EXPECT_EQ(Pages::outstanding, 0);
}

// ---------------------------------------------------------------------------

class StackHeap : public ::testing::Test {
protected:
    CountedPages pages_;
};

TEST_F(StackHeap, BumpsInSixteenByteUnitsAndLeavesToMarks) {
    KRTStackHeap* s = krtStackHeapCreate(0, 0);
    ASSERT_NE(s, nullptr);
    auto* a = static_cast<char*>(krtStackHeapAllocate(s, 1));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(a, reinterpret_cast<char*>(s) + 32);
    auto* b = static_cast<char*>(krtStackHeapAllocate(s, 17));
    EXPECT_EQ(b, a + 16);
    auto* c = static_cast<char*>(krtStackHeapAllocate(s, 16));
    EXPECT_EQ(c, b + 32);
    char outside[32];
    for (void* ignored : {static_cast<void*>(b + 8), static_cast<void*>(c + 64), static_cast<void*>(outside)}) {
        krtStackHeapLeave(s, ignored);
        EXPECT_EQ(krtStackHeapAllocate(s, 0), c + 16) << "mark " << ignored << " must be ignored";
    }
    krtStackHeapLeave(s, b);
    EXPECT_EQ(krtStackHeapAllocate(s, 16), b);
    krtStackHeapDestroy(s);
    krtStackHeapDestroy(nullptr);
    EXPECT_EQ(Pages::outstanding, 0);
}

TEST_F(StackHeap, GrowsFreesAndFailsCleanly) {
    KRTStackHeap* s = krtStackHeapCreate(4096, 4096);
    char* first = static_cast<char*>(krtStackHeapAllocate(s, 4000));
    char* second = static_cast<char*>(krtStackHeapAllocate(s, 100));  // does not fit: a new segment
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second < first || second >= first + 4096);
    char* big = static_cast<char*>(krtStackHeapAllocate(s, 10000));  // a segment of 10000 + 32 rounded up
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 10000);
    EXPECT_EQ(Pages::outstanding, 3);

    Pages::refuse = 1;
    EXPECT_EQ(krtStackHeapAllocate(s, 9000), nullptr);
    EXPECT_EQ(krtStackHeapAllocate(s, std::size_t{1} << 31), nullptr);
    EXPECT_EQ(krtStackHeapAllocate(s, 16), big + 10000) << "a failure changes nothing";

    krtStackHeapFree(s);
    EXPECT_EQ(Pages::outstanding, 1);
    EXPECT_EQ(krtStackHeapAllocate(s, 16), first);
    krtStackHeapDestroy(s);
    EXPECT_EQ(Pages::outstanding, 0);
    Pages::refuse = 1;
    EXPECT_EQ(krtStackHeapCreate(0, 0), nullptr);
}

}  // namespace
