// The heap against the plain walk it replaces (reference_heap.cpp): long
// random runs of allocations, reallocations and frees on a heap and one of
// its sub-heaps, applied to both side by side. Every returned block must sit
// in the same segment (by chain position) at the same offset, with the same
// length; every few hundred steps the whole state must agree: the chain, each
// segment's figures, and every block header, free-list link and the bytes
// the dump shows of each live block. KRT_HEAP_REFERENCE_STEPS scales the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heap_test_support.h"
#include "reference_heap.h"

namespace {

using namespace krt::heap;

unsigned long Steps(unsigned long fallback) {
    const char* value = std::getenv("KRT_HEAP_REFERENCE_STEPS");
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The position in the chain of the segment holding `p` and the offset in it;
// "-" for null.
template <class S>
std::string Where(S* heap, const void* p) {
    if (!p) return "-";
    int index = 0;
    for (S* s = heap; s; s = s->next, ++index) {
        const auto base = reinterpret_cast<std::uintptr_t>(s);
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (at >= base && at - base < s->segmentSize) return std::to_string(index) + "+" + std::to_string(at - base);
    }
    return "outside";
}

// Everything a decision leaves behind, without absolute addresses. The bytes
// of the blocks in `hosts` (those that hold a sub-heap's segment, whose
// header is full of addresses) are left out.
template <class S>
std::string Describe(S* heap, const std::vector<const void*>& hosts = {}) {
    std::string out;
    char line[160];
    int index = 0;
    for (S* s = heap; s; s = s->next, ++index) {
        std::snprintf(line, sizeof line, "segment %d: size %u list %u free %u flags %u refs %u\n", index,
                      s->segmentSize, s->freeList, s->freeBytes, s->flags, s->referenceCount);
        out += line;
        const char* base = reinterpret_cast<const char*>(s);
        for (std::uint32_t offset = kFirstBlockOffset;;) {
            const auto* b = reinterpret_cast<const Block*>(base + offset);
            const std::uint32_t payload = (b->word & kBlockSizeMask) << 2;
            std::snprintf(line, sizeof line, " %u: %08X %u", offset, b->word, b->previous);
            out += line;
            if (b->word & kBlockFree) {
                const auto* links = reinterpret_cast<const FreeLinks*>(b + 1);
                std::snprintf(line, sizeof line, " links %u %u", links->previous, links->next);
                out += line;
            } else if (std::find(hosts.begin(), hosts.end(), b + 1) != hosts.end()) {
                out += " (sub-heap segment)";
            } else {
                // What the dump shows: up to 16 bytes from the payload on.
                const std::uint32_t start = offset + kBlockHeaderSize;
                const std::uint32_t shown = std::min<std::uint32_t>(16, s->segmentSize - start);
                for (std::uint32_t i = 0; i < shown; ++i) {
                    std::snprintf(line, sizeof line, " %02X", static_cast<unsigned char>(base[start + i]));
                    out += line;
                }
            }
            out += "\n";
            if ((b->word & kBlockLast) || payload == 0) break;
            offset += kBlockHeaderSize + payload;
        }
    }
    return out;
}

// The block sizes of a long-lived program: mostly small, some medium, a few
// of their own segment and a few of several hundred KiB.
std::size_t PickSize(std::mt19937& rng) {
    const unsigned roll = rng() % 1000;
    if (roll < 550) return rng() % 65;
    if (roll < 850) return 64 + rng() % 960;
    if (roll < 950) return 1024 + rng() % 15360;
    if (roll < 990) return 16384 + rng() % 49152;
    return 65536 + rng() % (400 * 1024);
}

struct Pair {
    void* ours;
    refheap::Segment* theirs;
};

struct LiveBlock {
    bool child;
    void* ours;
    void* theirs;
};

class Twin {
public:
    Twin(std::uint32_t initial, std::uint32_t grow) {
        parent_ = {krtHeapCreate(initial, grow, 0, nullptr), refheap::Create(initial, grow, 0, nullptr)};
        NewChild();
    }
    ~Twin() {
        DestroyChild();
        krtHeapDestroy(Ours(false));
        refheap::Destroy(parent_.theirs);
    }

    void NewChild() {
        child_ = {krtHeapCreate(4096, 8192, 0, Ours(false)), refheap::Create(4096, 8192, 0, parent_.theirs)};
    }
    void DestroyChild() {
        krtHeapDestroy(Ours(true));
        refheap::Destroy(child_.theirs);
        std::erase_if(live_, [](const LiveBlock& b) { return b.child; });
    }

    KRTHeap* Ours(bool child) const { return static_cast<KRTHeap*>(child ? child_.ours : parent_.ours); }
    refheap::Segment* Theirs(bool child) const { return child ? child_.theirs : parent_.theirs; }

    // Checks one returned pair and fills both blocks with the same bytes.
    ::testing::AssertionResult Agree(bool child, void* ours, void* theirs, unsigned char tag) {
        const std::string a = Where(Ours(child), ours);
        const std::string b = Where(Theirs(child), theirs);
        if (a != b) return ::testing::AssertionFailure() << "heap gave " << a << ", the walk " << b;
        const std::intptr_t length = krtHeapGetLength(Ours(child), ours);
        if (ours && length != refheap::GetLength(Theirs(child), theirs))
            return ::testing::AssertionFailure() << "lengths differ at " << a;
        if (ours) {
            std::memset(ours, tag, static_cast<std::size_t>(length));
            std::memset(theirs, tag, static_cast<std::size_t>(length));
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Same() {
        std::vector<const void*> oursHosts, theirsHosts;
        for (KRTHeap* s = Ours(true); s; s = s->next) oursHosts.push_back(s->parentBlock);
        for (refheap::Segment* s = Theirs(true); s; s = s->next) theirsHosts.push_back(s->parentBlock);
        for (bool child : {false, true}) {
            const std::string a = Describe(Ours(child), child ? std::vector<const void*>{} : oursHosts);
            const std::string b = Describe(Theirs(child), child ? std::vector<const void*>{} : theirsHosts);
            if (a != b) {
                std::size_t at = 0;
                while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
                const std::size_t from = at > 200 ? at - 200 : 0;
                return ::testing::AssertionFailure()
                       << (child ? "sub-heap" : "heap") << " differs:\n--- heap\n"
                       << a.substr(from, 400) << "\n--- walk\n"
                       << b.substr(from, 400);
            }
            std::string problem;
            if (!ValidateHeap(Ours(child), &problem)) return ::testing::AssertionFailure() << problem;
        }
        return ::testing::AssertionSuccess();
    }

    void Run(unsigned long seed, unsigned long steps) {
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
        for (unsigned long step = 0; step < steps; ++step) {
            // Phases of growth and of shrinking, so that segments fill, empty,
            // move to the front and are released.
            const bool growing = (step / 1500) % 3 != 2;
            const unsigned roll = rng() % 100;
            const bool child = rng() % 4 == 0;
            const unsigned char tag = static_cast<unsigned char>(rng());
            const std::uint32_t flags = rng() % 16 == 0 ? std::uint32_t{krtHeapZeroFill} : 0u;
            if (live_.empty() || roll < (growing ? 45u : 15u)) {
                const std::size_t size = PickSize(rng);
                void* ours = krtHeapAllocate(Ours(child), size, flags);
                void* theirs = refheap::Allocate(Theirs(child), size, flags);
                ASSERT_TRUE(Agree(child, ours, theirs, tag)) << "step " << step << ": allocate " << size;
                if (ours) live_.push_back({child, ours, theirs});
            } else if (roll < 75) {
                const std::size_t at = rng() % live_.size();
                krtHeapFree(Ours(live_[at].child), live_[at].ours, 0);
                refheap::Free(Theirs(live_[at].child), live_[at].theirs);
                live_[at] = live_.back();
                live_.pop_back();
            } else {
                LiveBlock& block = live_[rng() % live_.size()];
                const std::intptr_t length = krtHeapGetLength(Ours(block.child), block.ours);
                const unsigned kind = rng() % 3;
                const std::size_t size = kind == 0   ? PickSize(rng)
                                         : kind == 1 ? static_cast<std::size_t>(length + length / 2 + 1)
                                                     : static_cast<std::size_t>(rng() % (length + 1));
                void* ours = krtHeapReallocate(Ours(block.child), block.ours, size, flags);
                void* theirs = refheap::Reallocate(Theirs(block.child), block.theirs, size, flags);
                ASSERT_TRUE(Agree(block.child, ours, theirs, tag)) << "step " << step << ": reallocate to " << size;
                if (ours) block = {block.child, ours, theirs};
            }
            if (rng() % 5000 == 0) {
                DestroyChild();
                NewChild();
            }
            if (step % 250 == 249) {
                ASSERT_TRUE(Same()) << "step " << step;
            }
        }
        ASSERT_TRUE(Same()) << "end";
        // Everything back, in random order.
        std::shuffle(live_.begin(), live_.end(), rng);
        for (std::size_t i = 0; i < live_.size(); ++i) {
            krtHeapFree(Ours(live_[i].child), live_[i].ours, 0);
            refheap::Free(Theirs(live_[i].child), live_[i].theirs);
            if (i % 500 == 0) {
                ASSERT_TRUE(Same()) << "release " << i;
            }
        }
        live_.clear();
        ASSERT_TRUE(Same()) << "all released";
    }

private:
    Pair parent_{};
    Pair child_{};
    std::vector<LiveBlock> live_;
};

struct RunSetup {
    const char* name;
    std::uint32_t initial;
    std::uint32_t grow;
    std::uint32_t indexAfter;  // the walk length that counts as long (SetIndexAfterSteps)
    unsigned long seed;
    unsigned long steps;
};

void PrintTo(const RunSetup& setup, std::ostream* out) { *out << setup.name; }

class HeapReference : public ::testing::TestWithParam<RunSetup> {};

TEST_P(HeapReference, SameDecisionsAsThePlainWalk) {
    const RunSetup& setup = GetParam();
    const std::uint32_t old = SetIndexAfterSteps(setup.indexAfter);
    {
        Twin twin(setup.initial, setup.grow);
        twin.Run(setup.seed, Steps(setup.steps));
    }
    SetIndexAfterSteps(old);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HeapReference,
    ::testing::Values(RunSetup{"DefaultSizes", 0, 0, 64, 1, 12000}, RunSetup{"DefaultSizesIndexed", 0, 0, 0, 2, 12000},
                      RunSetup{"SmallSegments", 4096, 4096, 16, 3, 12000},
                      RunSetup{"SmallSegmentsIndexed", 4096, 4096, 0, 4, 12000},
                      RunSetup{"LargeMainSegment", 1 << 20, 16384, 4, 5, 12000},
                      RunSetup{"DefaultThreshold", 0, 0, 16, 6, 12000}),
    [](const ::testing::TestParamInfo<RunSetup>& info) { return std::string(info.param.name); });

}  // namespace
