// Library start-up and close.
#include "foundation/startup/startup.h"

#include "foundation/memory/memory.h"
#include "platform/thread.h"
#include "platform/timer.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

volatile std::int32_t g_libraryCount = 0;
plat::TlsSlot g_taskSlot = plat::kNoTlsSlot;
KRTHeap* g_imageHeap = nullptr;

constexpr std::uint32_t kLibraryVersion = 200864;  // 0x310A0

#if defined(__i386__) || defined(__x86_64__)
// Built for SSE whatever the target's baseline (i686 has none); called only
// when the processor has it.
__attribute__((target("sse"))) void RoundSseToNearest() { _mm_setcsr(_mm_getcsr() & ~0x6000u); }
#endif

// The floating-point state a task starts with: the x87 unit at its defaults,
// and with SSE enabled the rounding field of the SSE control register
// (bits 13 and 14) cleared, so SSE arithmetic rounds to nearest.
void ResetFloatingPoint() {
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("fninit");
    if (krtGetEnabledProcessorFeatures() & vktProcessorSSE) RoundSseToNearest();
#endif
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
    // The media codecs' cosine tables and the 3D routines' dispatch table
    // belong to facilities this library does not carry; their steps are left
    // out, in the same order otherwise.
    krtSetEnabledProcessorFeatures(krtDetectProcessorFeatures());
    ResetFloatingPoint();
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
    // Every block still in use is reported, then the heaps go away. The
    // heap's own walk never reads outside its segments, so no fault guard
    // is needed around it.
    krtFreeGlobalHeap();
    if (g_imageHeap) {
        krtHeapDump(g_imageHeap, 100);
        krtHeapDestroy(g_imageHeap);
    }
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
    if (plat::AtomicIncrement(&task->useCount) == 1) ResetFloatingPoint();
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
}

void vktDisableProcessorType(std::uint32_t flags) {
    krtSetEnabledProcessorFeatures(krtGetEnabledProcessorFeatures() & ~flags);
}

std::uint32_t vktGetEnabledProcessorType(void) { return krtGetEnabledProcessorFeatures(); }

KRTHeap* vktGetImageGlobalHeap(void) {
    if (!g_imageHeap) g_imageHeap = CreateImageHeap();
    return g_imageHeap;
}

std::uint32_t vktGetLibraryVersion(void) { return kLibraryVersion; }

}  // extern "C"
