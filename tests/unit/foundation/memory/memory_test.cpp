// krtFill and krtMove on both paths, against a byte-by-byte reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"

namespace {

// Restores the enabled feature set after each test.
class Memory : public ::testing::Test {
protected:
    // GoogleTest calls TearDown after a failed assertion or a skip too, so a test that stops
    // halfway still leaves the feature set as it found it. The detection test below relies on
    // this, since it expects an enabled set of 0.
    void TearDown() override { krtSetEnabledProcessorFeatures(saved_); }

    // The feature sets to run with: none, and SSE when the processor has it.
    static std::vector<std::uint32_t> FeatureSets() {
        // The empty set needs no processor support, so the non-SSE path is tested on every
        // machine.
        std::vector<std::uint32_t> sets{0};
        if (krtDetectProcessorFeatures() & vktProcessorSSE) sets.push_back(vktProcessorSSE);
        return sets;
    }

private:
    // Read while the fixture is constructed, before the test body can change the set.
    std::uint32_t saved_ = krtGetEnabledProcessorFeatures();
};

std::vector<unsigned char> Pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    // The factor 7 is odd, so the bytes repeat only after 256 positions. The shifts used below are
    // not multiples of 256, so a copy that lands in the wrong place changes the data.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
}

// The sizes cover zero, both sides of the 128-byte streaming threshold, and lengths that leave odd
// tails, such as 4101.
const std::size_t kSizes[] = {0, 1, 3, 7, 8, 15, 16, 31, 127, 128, 129, 300, 512, 513, 1000, 4096 + 5, 70000};

TEST_F(Memory, PathSelection) {
    krtSetEnabledProcessorFeatures(0);
    EXPECT_FALSE(krtUsesStreamingPath(1 << 20));
    if (!(krtDetectProcessorFeatures() & vktProcessorSSE)) GTEST_SKIP() << "no SSE";
    krtSetEnabledProcessorFeatures(vktProcessorSSE);
    EXPECT_FALSE(krtUsesStreamingPath(127));
    EXPECT_TRUE(krtUsesStreamingPath(128));
    krtSetEnabledProcessorFeatures(vktProcessorMMX | vktProcessorSSE2);  // SSE itself is what counts
    EXPECT_FALSE(krtUsesStreamingPath(128));
}

TEST_F(Memory, DetectionReportsOnlyKnownFlags) {
    const std::uint32_t found = krtDetectProcessorFeatures();
    EXPECT_EQ(found & ~std::uint32_t{0x3A}, 0u);
    // SSE2 and SSE3 build on SSE, so neither may be reported without it.
    if (!(found & vktProcessorSSE)) {
        EXPECT_EQ(found & (vktProcessorSSE2 | vktProcessorSSE3), 0u);
    }
    EXPECT_EQ(krtGetEnabledProcessorFeatures(), 0u) << "detection must not enable anything";
}

// Every size at every alignment: the bytes inside are the value, the guard
// bytes around are untouched.
TEST_F(Memory, FillMatchesReference) {
    for (std::uint32_t features : FeatureSets()) {
        krtSetEnabledProcessorFeatures(features);
        for (std::size_t size : kSizes) {
            for (std::size_t offset = 0; offset < 16; ++offset) {
                // Of the 64 extra bytes 16 lie in front. At the largest offset, 15, there are
                // still 33 guard bytes behind the filled range.
                std::vector<unsigned char> buffer(size + 64, 0xEE);
                krtFill(buffer.data() + 16 + offset, 0x1A5, size);  // only the low byte counts
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    // For size 0 no index is inside, so the whole buffer must keep 0xEE.
                    const bool inside = i >= 16 + offset && i < 16 + offset + size;
                    ASSERT_EQ(buffer[i], inside ? 0xA5 : 0xEE)
                        << "features " << features << " size " << size << " offset " << offset << " at " << i;
                }
            }
        }
    }
}

// Disjoint and overlapping copies in both directions, for source and
// destination alignments that do and do not match.
TEST_F(Memory, MoveMatchesMemmove) {
    for (std::uint32_t features : FeatureSets()) {
        krtSetEnabledProcessorFeatures(features);
        for (std::size_t size : kSizes) {
            for (std::ptrdiff_t shift : {-300, -33, -16, -1, 1, 5, 16, 17, 300, 100000}) {
                for (std::size_t offset : {0u, 3u, 8u}) {
                    // The source starts at 100008 at most and the largest shift puts the
                    // destination at 200008, so both ranges end at least 56 bytes before the end
                    // of the buffer.
                    const std::size_t room = size + 2 * 100000 + 64;
                    std::vector<unsigned char> actual = Pattern(room);
                    std::vector<unsigned char> expected = actual;
                    const std::size_t src = 100000 + offset;
                    const std::size_t dst = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(src) + shift);
                    krtMove(actual.data() + dst, actual.data() + src, size);
                    std::memmove(expected.data() + dst, expected.data() + src, size);
                    // Comparing the whole buffers also catches writes outside the destination
                    // range.
                    ASSERT_EQ(actual, expected)
                        << "features " << features << " size " << size << " shift " << shift << " offset " << offset;
                }
            }
        }
    }
}

TEST_F(Memory, MoveOneByteUpIsBackwardAndEqualPointersDoNothing) {
    for (std::uint32_t features : FeatureSets()) {
        krtSetEnabledProcessorFeatures(features);
        std::vector<unsigned char> v = Pattern(301);
        const std::vector<unsigned char> before = v;
        // Copying upward from the first byte would overwrite v[1] before it is read and spread
        // v[0] over the whole range.
        krtMove(v.data() + 1, v.data(), 300);
        EXPECT_EQ(v[0], before[0]);
        for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(v[i + 1], before[i]) << i;
        std::vector<unsigned char> same = Pattern(300);
        krtMove(same.data(), same.data(), 300);
        EXPECT_EQ(same, Pattern(300));
    }
}

}  // namespace
