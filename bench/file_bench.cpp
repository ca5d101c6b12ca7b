// File layer benchmarks: sequential write and read of a 1 GiB file through
// ERawFile in 64 KiB steps (scripts/bench_files.sh runs dd and cp on the same
// file beside it), the per-call cost of ERawFile over the bare file layer,
// and EStreamBuffer filling and draining against std::vector<char>.
//
// The file lives in /tmp (KRT_BENCH_FILE overrides the name) and is removed
// when the program ends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/raw_file.h"
#include "foundation/streambuffer/stream_buffer.h"
#include "platform/file.h"

namespace {

// Times sequential and small positioned file access, and then a memory queue against a plain
// vector. The file benchmarks share the file named by BenchFile: the write benchmark creates it
// and the read ones only open it, so registration order matters. A filter that leaves out the
// write benchmark needs a file kept from an earlier run, which KRT_BENCH_KEEP_FILE allows;
// otherwise main removes the file at the end.
constexpr std::uint32_t kStep = 64 * 1024;
// 1 GiB unless KRT_BENCH_FILE_MB names another size (the CI smoke run).
const std::uint64_t kFileSize = [] {
    const char* mb = std::getenv("KRT_BENCH_FILE_MB");
    // Unset or empty means 1024 MiB; zero or text that is no number parses as 0 and becomes 1 MiB.
    // The size is thus a whole number of 64 KiB steps, 16 for each MiB.
    const unsigned long long size = mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024;
    return std::uint64_t{size ? size : 1} << 20;
}();

std::string BenchFile() {
    const char* name = std::getenv("KRT_BENCH_FILE");
    return name && *name ? name : "/tmp/krt-file-bench.bin";
}

void BM_RawFileWrite1GiB(benchmark::State& state) {
    std::vector<char> block(kStep, 'x');
    std::string path = BenchFile();
    for (auto _ : state) {
        // The file object lives inside the loop, so opening it is timed too. Nothing here asks for
        // a sync, so part of the data may still be in the page cache when the clock stops.
        ERawFile file;
        if (file.Open(path.c_str(), OpenCreate | OpenWrite) != krtErrorSuccess) {
            state.SkipWithError("cannot create the file");
            return;
        }
        for (std::uint64_t done = 0; done < kFileSize; done += kStep) {
            if (file.Write(block.data(), kStep) != kStep) {
                state.SkipWithError("short write");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Wall-clock time is used because CPU time would leave out the waiting for the disk. The fixed
// count keeps the library from choosing its own number of passes over a large file.
BENCHMARK(BM_RawFileWrite1GiB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RawFileRead1GiB(benchmark::State& state) {
    std::vector<char> block(kStep);
    std::string path = BenchFile();
    for (auto _ : state) {
        ERawFile file;
        if (file.Open(path.c_str(), OpenRead | OpenShareRead) != krtErrorSuccess) {
            state.SkipWithError("run the write benchmark first");
            return;
        }
        std::uint64_t total = 0;
        while (std::uint32_t got = file.Read(block.data(), kStep)) total += got;
        benchmark::DoNotOptimize(total);
    }
    // The rate assumes kFileSize bytes per pass, not the total read, so a kept file must have been
    // written with the same KRT_BENCH_FILE_MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RawFileRead1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Small positioned reads from the page cache: ERawFile (lock, virtual call,
// last-error rule) against the bare platform calls underneath.
void BM_SmallReadsRawFile(benchmark::State& state) {
    ERawFile file;
    if (file.Open(BenchFile().c_str(), OpenRead | OpenShareRead) != krtErrorSuccess) {
        state.SkipWithError("run the write benchmark first");
        return;
    }
    char buffer[64];
    std::uint32_t offset = 0;
    for (auto _ : state) {
        file.Seek(static_cast<std::int32_t>(offset), FromBegin);
        benchmark::DoNotOptimize(file.Read(buffer, sizeof buffer));
        // Steps one 4 KiB page at a time and wraps at 64 MiB: after 67104768 the sum is 67108864,
        // which the mask turns into 0. That gives 16384 offsets, and a file under 64 MiB does not
        // cover them all.
        offset = (offset + 4096) & 0x3FFFFFF;
    }
}
BENCHMARK(BM_SmallReadsRawFile);

void BM_SmallReadsPlatform(benchmark::State& state) {
    plat::FileHandle handle =
        plat::FileCreate(BenchFile().c_str(), plat::kFileGenericRead, plat::kFileShareRead, plat::kFileOpenExisting);
    if (handle == plat::kInvalidFile) {
        state.SkipWithError("run the write benchmark first");
        return;
    }
    char buffer[64];
    std::uint32_t offset = 0;
    for (auto _ : state) {
        // Passed by address, so it is cleared before each call rather than reused.
        std::int32_t high = 0;
        plat::FileSetPointer(handle, static_cast<std::int32_t>(offset), &high, 0);
        std::uint32_t moved = 0;
        plat::FileRead(handle, buffer, sizeof buffer, &moved);
        benchmark::DoNotOptimize(moved);
        offset = (offset + 4096) & 0x3FFFFFF;
    }
    plat::FileClose(handle);
}
BENCHMARK(BM_SmallReadsPlatform);

// ---------------------------------------------------------------------------
// Filling with pieces of `piece` bytes up to 4 MiB, then draining in 4 KiB reads.

constexpr std::size_t kQueueBytes = 4 << 20;

void BM_StreamBufferFillDrain(benchmark::State& state) {
    const auto piece = static_cast<std::uint32_t>(state.range(0));
    std::vector<char> source(piece, 's');
    std::vector<char> sink(4096);
    for (auto _ : state) {
        EStreamBuffer buffer;
        // The piece sizes registered below all divide 4 MiB, so exactly kQueueBytes pass through:
        // 65536 rounds for 64 bytes, 64 rounds for 65536. The buffer is new in each pass, so its
        // growth is timed.
        for (std::size_t done = 0; done < kQueueBytes; done += piece) {
            void* room = buffer.GetWriteBuffer(piece);
            std::memcpy(room, source.data(), piece);
            buffer.CommitWrite(piece);
        }
        while (buffer.Read(sink.data(), 4096) != 0) benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kQueueBytes));
}
BENCHMARK(BM_StreamBufferFillDrain)->Arg(64)->Arg(4096)->Arg(65536);

void BM_VectorAppendDrain(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<char> source(piece, 's');
    std::vector<char> sink(4096);
    for (auto _ : state) {
        std::vector<char> buffer;
        for (std::size_t done = 0; done < kQueueBytes; done += piece) {
            buffer.insert(buffer.end(), source.begin(), source.end());
        }
        // Draining only moves an index and erases nothing, so the vector pays for its growth and
        // the copies but not for shifting data.
        for (std::size_t at = 0; at < buffer.size(); at += 4096) {
            std::memcpy(sink.data(), buffer.data() + at, std::min<std::size_t>(4096, buffer.size() - at));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kQueueBytes));
}
BENCHMARK(BM_VectorAppendDrain)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the shared file can be removed after the last
// benchmark. A wrong argument returns before a benchmark has run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("KRT_BENCH_KEEP_FILE")) std::remove(BenchFile().c_str());
    return 0;
}
