// The process-wide set of enabled processor features and their detection.
#include "foundation/memory/memory.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define KRT_X86 1
#endif

namespace {
// Relaxed is enough: the set changes only while no vector routine runs, and a
// reader that sees the old value still gets a correct (plain) result.
std::atomic<std::uint32_t> g_enabledFeatures{0};
}  // namespace

std::uint32_t krtGetEnabledProcessorFeatures() { return g_enabledFeatures.load(std::memory_order_relaxed); }

void krtSetEnabledProcessorFeatures(std::uint32_t flags) { g_enabledFeatures.store(flags, std::memory_order_relaxed); }

std::uint32_t krtDetectProcessorFeatures() {
    std::uint32_t flags = 0;
#if KRT_X86
    // __get_cpuid fails on a processor without the identification
    // instruction (it tests the ID flag first); such a processor has none of
    // the features. Every vendor is treated alike.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (edx & (1u << 23)) flags |= vktProcessorMMX;
        // The systems we run on save the SSE state on task switches, so a
        // reported SSE unit works; SSE2 and SSE3 count only with SSE.
        if (edx & (1u << 25)) {
            flags |= vktProcessorSSE;
            if (edx & (1u << 26)) flags |= vktProcessorSSE2;
            if (ecx & 1u) flags |= vktProcessorSSE3;
        }
    }
#endif
    return flags;
}
