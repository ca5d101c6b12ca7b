// Library start-up and close, per process and per thread.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/exception/exception.h"
#include "foundation/memory/memory.h"
#include "foundation/startup/startup.h"
#include "platform/crash.h"

namespace {

TEST(Startup, NestedOpensOnlyCountAndTheLastCloseReleases) {
    ASSERT_EQ(vktInitializeLibrary(), 1);
    KRTHeap* image = vktGetImageGlobalHeap();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(vktGetTaskRecord(), nullptr);
    EXPECT_EQ(vktGetTaskRecord()->useCount, 1);

    EXPECT_EQ(vktInitializeLibrary(), 2);
    EXPECT_EQ(vktGetImageGlobalHeap(), image);
    EXPECT_EQ(vktGetTaskRecord()->useCount, 1);  // nested opens do not open the task again
    vktCloseLibrary();
    EXPECT_EQ(vktGetImageGlobalHeap(), image);  // only counted down
    EXPECT_NE(vktGetTaskRecord(), nullptr);

    // The image heap hands out zero-filled memory.
    auto* bytes = static_cast<unsigned char*>(krtHeapAllocate(image, 64, 0));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    krtHeapFree(image, bytes, 0);

    vktCloseLibrary();
    EXPECT_EQ(vktGetTaskRecord(), nullptr);  // the slot itself is gone
    // A new image heap is made on demand after the close (and kept by the
    // next start-up, whose close destroys it).
    EXPECT_NE(vktGetImageGlobalHeap(), nullptr);
}

struct Cleanup {
    void (*function)(void*);
    int calls;
};

TEST(Startup, TaskRecordsAreCountedPerThreadAndCleanedUpAtZero) {
    ASSERT_EQ(vktInitializeLibrary(), 1);
    vktInitializeTask();
    EXPECT_EQ(vktGetTaskRecord()->useCount, 2);

    VKTTaskRecord* otherThreadsRecord = nullptr;
    std::thread other([&] {
        EXPECT_EQ(vktGetTaskRecord(), nullptr);
        vktInitializeTask();
        otherThreadsRecord = vktGetTaskRecord();
        if (otherThreadsRecord) {
            EXPECT_EQ(otherThreadsRecord->useCount, 1);
        }
        vktCloseTask();
        EXPECT_EQ(vktGetTaskRecord(), nullptr);
    });
    other.join();
    EXPECT_NE(otherThreadsRecord, nullptr);
    EXPECT_NE(otherThreadsRecord, vktGetTaskRecord());

    static Cleanup cleanup{[](void* self) { ++static_cast<Cleanup*>(self)->calls; }, 0};
    vktGetTaskRecord()->cleanup = &cleanup;
    vktCloseTask();
    EXPECT_EQ(cleanup.calls, 0);
    vktCloseLibrary();  // closes the last use of this thread's task
    EXPECT_EQ(cleanup.calls, 1);
}

TEST(Startup, ProcessorTypesAreSetExactlyOrDetected) {
    std::uint32_t saved = vktGetEnabledProcessorType();
    vktEnableProcessorType(vktProcessorSSE);
    EXPECT_EQ(vktGetEnabledProcessorType(), std::uint32_t{vktProcessorSSE});
    vktDisableProcessorType(vktProcessorSSE);
    EXPECT_EQ(vktGetEnabledProcessorType(), 0u);
    vktEnableProcessorType(0);
    EXPECT_EQ(vktGetEnabledProcessorType(), krtDetectProcessorFeatures());
    vktEnableProcessorType(saved ? saved : 0);
}

TEST(Startup, FirstTaskOfAThreadInstallsTheExceptionReport) {
    ASSERT_EQ(vktInitializeLibrary(), 1);
    EXPECT_EQ(plat::GetCrashFilter(), &krtExceptionReport);
    std::thread other([] {
        vktInitializeTask();
        EXPECT_EQ(plat::GetCrashFilter(), &krtExceptionReport);
        vktCloseTask();
    });
    other.join();
    vktCloseLibrary();
    EXPECT_EQ(plat::GetCrashFilter(), &krtExceptionReport);  // stays for the rest of the process
}

TEST(Startup, LibraryVersion) { EXPECT_EQ(vktGetLibraryVersion(), 0x310A0u); }

}  // namespace
