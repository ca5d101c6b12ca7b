// The heap against a model of its rules (reference_heap.h), which shares
// none of its code: long random runs of allocations, reallocations and frees
// on a heap and one of its sub-heaps, applied to both side by side. Every
// returned block must sit in the same segment (by chain position) at the
// same offset, with the same length, and carry the bytes it should; every
// few hundred steps the whole state must agree: the chain, each segment's
// figures, every block and the free lists in list order, and no live block
// may have lost a byte. KRT_HEAP_REFERENCE_STEPS scales the runs.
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
using heaptest::Where;

unsigned long Steps(unsigned long fallback) {
    const char* value = std::getenv("KRT_HEAP_REFERENCE_STEPS");
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The state of the engine's heap in the words of refheap::Heap::Describe,
// read through the layout (heap_internal.h): per segment its size, whether
// it has a free list, its free bytes, flags and reference count; every
// block's offset, payload and state bits (8 free, 4 last, 2 first, 1 in
// use); the free list in list order.
std::string Describe(KRTHeap* heap) {
    std::string out;
    char line[160];
    int index = 0;
    for (KRTHeap* s = heap; s; s = s->next, ++index) {
        std::snprintf(line, sizeof line, "segment %d: size %u list %s free %u flags %u refs %u\n", index,
                      s->segmentSize, s->freeList ? "yes" : "no", s->freeBytes, s->flags, s->referenceCount);
        out += line;
        const char* base = reinterpret_cast<const char*>(s);
        std::uint32_t blocks = 0;
        for (std::uint32_t offset = kFirstBlockOffset;; ++blocks) {
            const auto* b = reinterpret_cast<const Block*>(base + offset);
            const std::uint32_t payload = (b->word & kBlockSizeMask) << 2;
            std::snprintf(line, sizeof line, " %u: %u %X\n", offset, payload, b->word >> 28);
            out += line;
            if ((b->word & kBlockLast) || payload == 0 || offset + kBlockHeaderSize + payload >= s->segmentSize) break;
            offset += kBlockHeaderSize + payload;
        }
        out += " list";
        // At most one entry per block: a damaged list shows as too long.
        for (std::uint32_t offset = s->freeList, n = 0; offset && n <= blocks; ++n) {
            out += " " + std::to_string(offset);
            offset = reinterpret_cast<const FreeLinks*>(base + offset + kBlockHeaderSize)->next;
        }
        out += "\n";
    }
    return out;
}

// Whether `bytes` bytes from `p` all equal `value`; the first that does not
// is described in the failure.
::testing::AssertionResult AllBytes(const void* p, std::size_t bytes, unsigned char value) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (c[i] != value) {
            return ::testing::AssertionFailure() << "byte " << i << " of " << bytes << " is " << int{c[i]}
                                                 << ", not " << int{value};
        }
    }
    return ::testing::AssertionSuccess();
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

struct LiveBlock {
    bool child;
    void* ours;
    refheap::Ref theirs;
    unsigned char tag;  // every byte of the block
};

class Twin {
public:
    Twin(std::uint32_t initial, std::uint32_t grow)
        : ours_(krtHeapCreate(initial, grow, 0, nullptr)), theirs_(refheap::Heap::Create(initial, grow, 0, nullptr)) {
        NewChild();
    }
    ~Twin() {
        DestroyChild();
        krtHeapDestroy(ours_);
        refheap::Heap::Destroy(theirs_);
    }

    void NewChild() {
        oursChild_ = krtHeapCreate(4096, 8192, 0, ours_);
        theirsChild_ = refheap::Heap::Create(4096, 8192, 0, theirs_);
    }
    void DestroyChild() {
        krtHeapDestroy(oursChild_);
        refheap::Heap::Destroy(theirsChild_);
        std::erase_if(live_, [](const LiveBlock& b) { return b.child; });
    }

    KRTHeap* Ours(bool child) const { return child ? oursChild_ : ours_; }
    refheap::Heap* Theirs(bool child) const { return child ? theirsChild_ : theirs_; }

    // Both answers name the same block (or none), of the same length.
    ::testing::AssertionResult Agree(bool child, void* ours, refheap::Ref theirs) {
        const std::string a = Where(Ours(child), ours);
        const std::string b = Theirs(child)->Where(theirs);
        if (a != b) return ::testing::AssertionFailure() << "heap gave " << a << ", the model " << b;
        if (ours && static_cast<std::int64_t>(krtHeapGetLength(Ours(child), ours)) !=
                        static_cast<std::int64_t>(Theirs(child)->Length(theirs)))
            return ::testing::AssertionFailure() << "lengths differ at " << a;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Same() {
        for (bool child : {false, true}) {
            const std::string a = Describe(Ours(child));
            const std::string b = Theirs(child)->Describe();
            if (a != b) {
                std::size_t at = 0;
                while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
                const std::size_t from = at > 200 ? at - 200 : 0;
                return ::testing::AssertionFailure()
                       << (child ? "sub-heap" : "heap") << " differs:\n--- heap\n"
                       << a.substr(from, 400) << "\n--- model\n"
                       << b.substr(from, 400);
            }
            std::string problem;
            if (!ValidateHeap(Ours(child), &problem)) return ::testing::AssertionFailure() << problem;
        }
        // No header or link was written into a live payload.
        for (const LiveBlock& block : live_) {
            const auto length = static_cast<std::size_t>(krtHeapGetLength(Ours(block.child), block.ours));
            if (auto same = AllBytes(block.ours, length, block.tag); !same) return same << " at " << block.ours;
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
            const auto tag = static_cast<unsigned char>(rng());
            const bool zeroFill = rng() % 16 == 0;
            const std::uint32_t flags = zeroFill ? std::uint32_t{krtHeapZeroFill} : 0u;
            if (live_.empty() || roll < (growing ? 45u : 15u)) {
                const std::size_t size = PickSize(rng);
                void* ours = krtHeapAllocate(Ours(child), size, flags);
                const refheap::Ref theirs = Theirs(child)->Allocate(size, flags);
                ASSERT_TRUE(Agree(child, ours, theirs)) << "step " << step << ": allocate " << size;
                if (ours) {
                    const std::size_t b = (std::max<std::size_t>(size, 1) + 7) / 8 * 8;
                    if (zeroFill) {
                        ASSERT_TRUE(AllBytes(ours, b, 0)) << "step " << step << ": zero-filled allocate";
                    }
                    Fill({child, ours, theirs, tag});
                }
            } else if (roll < 75) {
                const std::size_t at = rng() % live_.size();
                krtHeapFree(Ours(live_[at].child), live_[at].ours, 0);
                Theirs(live_[at].child)->Free(live_[at].theirs);
                live_[at] = live_.back();
                live_.pop_back();
            } else {
                const std::size_t at = rng() % live_.size();
                const LiveBlock block = live_[at];
                const auto length = static_cast<std::size_t>(krtHeapGetLength(Ours(block.child), block.ours));
                const unsigned kind = rng() % 3;
                const std::size_t size = kind == 0   ? PickSize(rng)
                                         : kind == 1 ? length + length / 2 + 1
                                                     : rng() % (length + 1);
                void* ours = krtHeapReallocate(Ours(block.child), block.ours, size, flags);
                const refheap::Ref theirs = Theirs(block.child)->Reallocate(block.theirs, size, flags);
                ASSERT_TRUE(Agree(block.child, ours, theirs)) << "step " << step << ": reallocate to " << size;
                if (ours) {
                    // The bytes up to the smaller size come along; with zero
                    // filling, those past them up to the end of a payload
                    // that changed size are zero.
                    const std::size_t kept = std::min(length, size);
                    ASSERT_TRUE(AllBytes(ours, kept, block.tag)) << "step " << step << ": reallocate keeps the bytes";
                    const auto now = static_cast<std::size_t>(krtHeapGetLength(Ours(block.child), ours));
                    const std::size_t b = (std::max<std::size_t>(size, 8) + 7) / 8 * 8;
                    if (zeroFill && b != length) {
                        ASSERT_TRUE(AllBytes(static_cast<unsigned char*>(ours) + kept, now - kept, 0))
                            << "step " << step << ": zero-filled reallocate";
                    }
                    live_[at] = live_.back();
                    live_.pop_back();
                    Fill({block.child, ours, theirs, tag});
                }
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
        while (!live_.empty()) {
            krtHeapFree(Ours(live_.back().child), live_.back().ours, 0);
            Theirs(live_.back().child)->Free(live_.back().theirs);
            live_.pop_back();
            if (live_.size() % 500 == 0) {
                ASSERT_TRUE(Same()) << "release, " << live_.size() << " left";
            }
        }
        ASSERT_TRUE(Same()) << "all released";
    }

private:
    // Fills a block with its tag and keeps it.
    void Fill(const LiveBlock& block) {
        std::memset(block.ours, block.tag, static_cast<std::size_t>(krtHeapGetLength(Ours(block.child), block.ours)));
        live_.push_back(block);
    }

    KRTHeap* ours_;
    refheap::Heap* theirs_;
    KRTHeap* oursChild_ = nullptr;
    refheap::Heap* theirsChild_ = nullptr;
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

TEST_P(HeapReference, SameDecisionsAsTheModel) {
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
