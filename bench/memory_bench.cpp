// krtFill and krtMove against memset and memcpy, at 64 B, 4 KiB, 1 MiB and
// 64 MiB. "Streaming" runs with the processor's SSE enabled (the state after
// library start-up); "Plain" with the feature set 0.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"

namespace {

// Times krtFill against memset and krtMove against memcpy, all over the four sizes that Sizes
// registers. Fill and Move take a feature mask and hold a Features object while they run, which
// applies the mask before the loop and sets the features to 0 on leaving. The same code is thus
// measured with and without SSE.
void Sizes(benchmark::internal::Benchmark* b) {
    for (long size : {64L, 4096L, 1L << 20, 64L << 20}) b->Arg(size);
}

// The mask is cut down to what the processor reports, so on a machine without SSE the Streaming
// runs equal the Plain ones. The destructor sets 0 and does not restore an earlier setting.
struct Features {
    explicit Features(std::uint32_t flags) { krtSetEnabledProcessorFeatures(flags & krtDetectProcessorFeatures()); }
    ~Features() { krtSetEnabledProcessorFeatures(0); }
};

void Memset(benchmark::State& state) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Fill(benchmark::State& state, std::uint32_t flags) {
    Features features(flags);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        krtFill(buffer.data(), 0, buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Both vectors are filled before the loop, so their pages are already touched and first-access
    // faults stay out of the timing.
    std::vector<unsigned char> from(n, 1), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Move(benchmark::State& state, std::uint32_t flags) {
    Features features(flags);
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> from(n, 1), to(n);
    for (auto _ : state) {
        krtMove(to.data(), from.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Memset)->Apply(Sizes);
// The last argument is handed to Fill as flags, and the middle one only names the variant.
BENCHMARK_CAPTURE(Fill, Streaming, vktProcessorSSE)->Apply(Sizes);
BENCHMARK_CAPTURE(Fill, Plain, 0)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK_CAPTURE(Move, Streaming, vktProcessorSSE)->Apply(Sizes);
BENCHMARK_CAPTURE(Move, Plain, 0)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
