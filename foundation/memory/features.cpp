// The process-wide set of enabled processor features and their detection.
#include "foundation/memory/memory.h"

#include <atomic>

#include "platform/processor.h"

static_assert(std::uint32_t{vktProcessorMMX} == std::uint32_t{plat::kFeatureMMX} &&
                  std::uint32_t{vktProcessorSSE} == std::uint32_t{plat::kFeatureSSE} &&
                  std::uint32_t{vktProcessorSSE2} == std::uint32_t{plat::kFeatureSSE2} &&
                  std::uint32_t{vktProcessorSSE3} == std::uint32_t{plat::kFeatureSSE3},
              "the platform reports features in the library's flags");

namespace {
// Relaxed is enough: the set changes only while no vector routine runs, and a
// reader that sees the old value still gets a correct (plain) result.
std::atomic<std::uint32_t> g_enabledFeatures{0};
}  // namespace

std::uint32_t krtGetEnabledProcessorFeatures() { return g_enabledFeatures.load(std::memory_order_relaxed); }

void krtSetEnabledProcessorFeatures(std::uint32_t flags) { g_enabledFeatures.store(flags, std::memory_order_relaxed); }

std::uint32_t krtDetectProcessorFeatures() { return plat::DetectProcessorFeatures(); }
