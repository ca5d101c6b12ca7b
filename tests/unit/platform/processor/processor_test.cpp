// The fault guard, the memory probe and the processor probes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>

#include "platform/fault_guard.h"
#include "platform/processor.h"

namespace {

volatile int g_reached = 0;  // stores stay in order around the fault

// The address comes from a volatile, so that the compiler cannot see the
// fault coming and drop what leads up to it.
volatile std::uintptr_t g_unmapped = 16;

void WriteToNull(void*) {
    g_reached = 1;
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
    g_reached = 2;
}

void Trap(void*) {
    g_reached = 1;
    __builtin_trap();
}

void Nested(void* result) {
    *static_cast<bool*>(result) = plat::RunGuarded(&WriteToNull, nullptr);
    g_reached = 3;  // the inner fault ends only the inner guard
}

TEST(FaultGuard, FaultsEndTheGuardedCallAndNothingElse) {
    struct Case {
        const char* name;
        void (*function)(void*);
    } faults[] = {{"access violation", &WriteToNull}, {"illegal instruction", &Trap}};
    for (const Case& c : faults) {
        g_reached = 0;
        EXPECT_FALSE(plat::RunGuarded(c.function, nullptr)) << c.name;
        EXPECT_EQ(g_reached, 1) << c.name;
    }

    int value = 0;
    EXPECT_TRUE(plat::RunGuarded([](void* p) { *static_cast<int*>(p) = 7; }, &value));
    EXPECT_EQ(value, 7);

    bool inner = true;
    g_reached = 0;
    EXPECT_TRUE(plat::RunGuarded(&Nested, &inner));
    EXPECT_FALSE(inner);
    EXPECT_EQ(g_reached, 3);
    // The guard can be used again after a fault.
    EXPECT_FALSE(plat::RunGuarded(&WriteToNull, nullptr));
}

TEST(FaultGuard, ReadMemoryTellsReadableFromUnreadable) {
    const char text[] = "readable";
    char copy[sizeof text] = {};
    EXPECT_TRUE(plat::ReadMemory(copy, text, sizeof text));
    EXPECT_STREQ(copy, text);
    char byte = 'x';
    EXPECT_FALSE(plat::ReadMemory(&byte, reinterpret_cast<const void*>(std::uintptr_t{16}), 1));
    EXPECT_EQ(byte, 'x');
    EXPECT_TRUE(plat::ReadMemory(&byte, nullptr, 0));
}

TEST(Processor, FeaturesHangTogether) {
    const std::uint32_t features = plat::DetectProcessorFeatures();
    EXPECT_EQ(features & 0x05u, 0u);  // 0x01 and 0x04 are never detected
    if (features & (plat::kFeatureSSE2 | plat::kFeatureSSE3)) {
        EXPECT_TRUE(features & plat::kFeatureSSE);
    }
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    if (std::string(layout.instructionPointer) == "RIP") {
        // 64-bit x86: MMX, SSE and SSE2 belong to the architecture.
        EXPECT_EQ(features & 0x1Au, 0x1Au);
        EXPECT_TRUE(plat::HasStreamingStores());
    }
    if (!plat::HasStreamingStores()) {
        EXPECT_EQ(features, 0u);
    }
    EXPECT_EQ(plat::DetectProcessorFeatures(), features);
}

TEST(Processor, ResetFloatingPointRoundsToNearest) {
    const bool sse = (plat::DetectProcessorFeatures() & plat::kFeatureSSE) != 0;
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    plat::ResetFloatingPoint(sse);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile double one = 1.0;
    const double third = one / 3.0;  // computed now, in the reset rounding mode
    constexpr double nearest = 1.0 / 3.0;
    EXPECT_EQ(third, nearest);
}

TEST(Processor, RegisterLayoutOfTheReport) {
    const plat::CrashRegisterLayout& layout = plat::GetCrashRegisterLayout();
    EXPECT_EQ(layout.digits, 2 * static_cast<int>(sizeof(void*)));
    ASSERT_GT(layout.generalCount, layout.stackPointer);
    const std::string ip = layout.instructionPointer;
    if (ip == "EIP") {
        const char* names[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP"};
        ASSERT_EQ(layout.generalCount, 8);
        for (int i = 0; i < 8; ++i) EXPECT_STREQ(layout.general[i], names[i]);
        EXPECT_STREQ(layout.general[layout.stackPointer], "ESP");
    } else if (ip == "RIP") {
        ASSERT_EQ(layout.generalCount, 16);
        EXPECT_STREQ(layout.general[0], "RAX");
        EXPECT_STREQ(layout.general[layout.stackPointer], "RSP");
        EXPECT_STREQ(layout.general[15], "R15");
    }
}

}  // namespace
