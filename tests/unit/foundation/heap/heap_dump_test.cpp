// krtHeapDump writes one line per live block to the debug output (standard
// error here; the program turns that output on itself).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "heap_test_support.h"

namespace {

// The debug output reads KRT_DEBUG_OUTPUT once, at its first use: set it
// before anything in the program can write there.
const bool kDebugOutputOn = setenv("KRT_DEBUG_OUTPUT", "1", 1) == 0;

std::string Dump(KRTHeap* heap, int maxLines) {
    ::testing::internal::CaptureStderr();
    krtHeapDump(heap, maxLines);
    return ::testing::internal::GetCapturedStderr();
}

std::string Line(const void* payload, int size, const unsigned char* bytes, int shown) {
    char head[64];
    std::snprintf(head, sizeof head, "block %08llXH (%d bytes) :",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(payload)), size);
    std::string line = head;
    for (int i = 0; i < shown; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
        line += byte;
    }
    return line + "\n";
}

const char kHeading[] = "KRT の解放されていないメモリブロックがあります\n";

TEST(HeapDump, LinesForLiveBlocksOnly) {
    ASSERT_TRUE(kDebugOutputOn) << "KRT_DEBUG_OUTPUT could not be set";
    KRTHeap* heap = krtHeapCreate(0, 0, 0, nullptr);
    EXPECT_EQ(Dump(heap, 100), "") << "no live blocks: nothing at all";

    // Addresses ascend: b | a (a is the segment's last block).
    auto* a = static_cast<unsigned char*>(krtHeapAllocate(heap, 24, 0));
    auto* gone = static_cast<unsigned char*>(krtHeapAllocate(heap, 8, 0));
    auto* b = static_cast<unsigned char*>(krtHeapAllocate(heap, 16, 0));
    krtHeapFree(heap, gone, 0);
    for (int i = 0; i < 24; ++i) a[i] = static_cast<unsigned char>(0xA0 + i);
    for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(i);

    // a shows 16 of its 24 bytes; nothing is read past the segment's end.
    const std::string expected = std::string(kHeading) + Line(b, 16, b, 16) + Line(a, 24, a, 16);
    EXPECT_EQ(Dump(heap, 100), expected);
    EXPECT_EQ(Dump(heap, 1), std::string(kHeading) + Line(b, 16, b, 16));
    EXPECT_EQ(Dump(heap, 0), "");

    // An 8-byte last block: the line stops at the segment's end.
    KRTHeap* small = krtHeapCreate(0, 0, 0, nullptr);
    auto* tail = static_cast<unsigned char*>(krtHeapAllocate(small, 8, 0));
    std::memcpy(tail, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    EXPECT_EQ(Dump(small, 100), std::string(kHeading) + Line(tail, 8, tail, 8));

    krtHeapFree(heap, a, 0);
    krtHeapFree(heap, b, 0);
    krtHeapFree(small, tail, 0);
    krtHeapDestroy(heap);
    krtHeapDestroy(small);
}

}  // namespace
