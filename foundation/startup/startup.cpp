// Library start-up and close.
#include "foundation/startup/startup.h"

#include "foundation/exception/exception.h"
#include "foundation/exception/texts.h"
#include "foundation/memory/memory.h"
#include "platform/crash.h"
#include "platform/debug.h"
#include "platform/fault_guard.h"
#include "platform/processor.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace {

volatile std::int32_t g_libraryCount = 0;
plat::TlsSlot g_taskSlot = plat::kNoTlsSlot;
KRTHeap* g_imageHeap = nullptr;

constexpr std::uint32_t kLibraryVersion = 200864;  // 0x310A0

// The floating-point state a task starts with: the x87 unit at its defaults,
// and with SSE enabled the rounding field of the SSE control register
// (bits 13 and 14) cleared, so SSE arithmetic rounds to nearest.
void ResetFloatingPoint() { plat::ResetFloatingPoint((krtGetEnabledProcessorFeatures() & vktProcessorSSE) != 0); }

// The 3D facilities' dispatch table of 27 vector and matrix routines would be
// filled here: the SSE variants when vktProcessorSSE is enabled, the x87
// variants otherwise. This library does not carry those facilities, so there
// is nothing to select; the step keeps its place after every change of the
// enabled features.
void SelectVectorRoutines() {}

// The heaps released at the last close, under one fault guard.
void ReleaseHeaps(void*) {
    krtFreeGlobalHeap();
    if (g_imageHeap) {
        krtHeapDump(g_imageHeap, 100);
        krtHeapDestroy(g_imageHeap);
    }
}

KRTHeap* CreateImageHeap() { return krtHeapCreate(0, 0, krtHeapZeroFill, nullptr); }

}  // namespace

VKTTaskRecord* vktGetTaskRecord() {
    if (g_taskSlot == plat::kNoTlsSlot) return nullptr;
    return static_cast<VKTTaskRecord*>(plat::TlsGet(g_taskSlot));
}

extern "C" {

std::int32_t vktInitializeLibrary(void) {
    if (g_taskSlot == plat::kNoTlsSlot) g_taskSlot = plat::TlsAllocate();
    std::int32_t count = plat::AtomicIncrement(&g_libraryCount);
    if (count != 1) return count;
    krtSetEnabledProcessorFeatures(krtDetectProcessorFeatures());
    ResetFloatingPoint();
    // The media codecs' cosine tables would be filled here; this library
    // does not carry those codecs.
    SelectVectorRoutines();
    krtGetGlobalHeap();
    if (!g_imageHeap) g_imageHeap = CreateImageHeap();
    vktInitializeTask();
    plat::RaiseTimerResolution();
    return count;
}

void vktCloseLibrary(void) {
    if (plat::AtomicDecrement(&g_libraryCount) != 0) return;
    vktCloseTask();
    plat::TlsRelease(g_taskSlot);
    g_taskSlot = plat::kNoTlsSlot;
    // Every block still in use is reported, then the heaps go away. A fault
    // there (a heap overwritten by its user) is reported to the debugger
    // output and the close completes.
    if (!plat::RunGuarded(&ReleaseHeaps, nullptr)) plat::DebugOutput(krt_exception_texts::kCloseFault);
    g_imageHeap = nullptr;
}

void vktInitializeTask(void) {
    if (g_taskSlot == plat::kNoTlsSlot) return;
    auto* task = static_cast<VKTTaskRecord*>(plat::TlsGet(g_taskSlot));
    if (!task) {
        task = static_cast<VKTTaskRecord*>(krtHeapAllocate(nullptr, sizeof(VKTTaskRecord), 0));
        if (!task) return;
        task->useCount = 0;
        task->cleanup = nullptr;
        plat::TlsSet(g_taskSlot, task);
    }
    if (plat::AtomicIncrement(&task->useCount) == 1) {
        ResetFloatingPoint();
        plat::InstallCrashFilter(&krtExceptionReport);
    }
}

void vktCloseTask(void) {
    if (g_taskSlot == plat::kNoTlsSlot) return;
    auto* task = static_cast<VKTTaskRecord*>(plat::TlsGet(g_taskSlot));
    if (!task || plat::AtomicDecrement(&task->useCount) != 0) return;
    if (task->cleanup) {
        using CleanupFunction = void (*)(void*);
        (*static_cast<CleanupFunction*>(task->cleanup))(task->cleanup);
    }
    krtHeapFree(nullptr, task, 0);
    plat::TlsSet(g_taskSlot, nullptr);
}

void vktEnableProcessorType(std::uint32_t flags) {
    krtSetEnabledProcessorFeatures(flags != 0 ? flags : krtDetectProcessorFeatures());
    SelectVectorRoutines();
}

void vktDisableProcessorType(std::uint32_t flags) {
    krtSetEnabledProcessorFeatures(krtGetEnabledProcessorFeatures() & ~flags);
    SelectVectorRoutines();
}

std::uint32_t vktGetEnabledProcessorType(void) { return krtGetEnabledProcessorFeatures(); }

KRTHeap* vktGetImageGlobalHeap(void) {
    if (!g_imageHeap) g_imageHeap = CreateImageHeap();
    return g_imageHeap;
}

std::uint32_t vktGetLibraryVersion(void) { return kLibraryVersion; }

}  // extern "C"
