// Archive benchmarks: listing a directory of 100 000 entries (loading the
// listing and copying it out), and reading a large raw entry in 64 KiB steps
// through the archive, side by side with reading the same bytes of the same
// file through ERawFile. The raw-read pair's ratio is the archive layer's cost.
//
// The large archive is written once to KRT_BENCH_ARCHIVE (default
// /tmp/krt_archive_bench.arc) with KRT_BENCH_ARCHIVE_MB MiB of entry data
// (default 1024), and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/memory_file.h"
#include "files/raw_file.h"

namespace {

constexpr std::uint32_t kStep = 64 * 1024;

// ---------------------------------------------------------------------------
// Listing

// An archive whose root lists `count` empty raw entries, named in ascending
// order (as the write side stores them) or in descending order (hand-made
// listings then need a search per entry).
void BuildListing(EMemoryFile& file, std::uint32_t count) {
    (void)file.Create(0);
    ArchiveEntryList list;
    char name[32];
    for (std::uint32_t i = 0; i < count; ++i) {
        ArchiveEntryInfo* info = new ArchiveEntryInfo;
        std::snprintf(name, sizeof name, "data\\file%06u.bin", i);
        (void)info->SetName(name, 32);
        info->size = i;
        (void)list.InsertSorted(info);
    }
    ORVASArchive archive;
    (void)archive.Open(&file, &list);
    archive.Close();
}

void ListDirectory(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    EMemoryFile file;
    BuildListing(file, count);
    for (auto _ : state) {
        file.Seek(0, FromBegin);
        ORVASArchive archive;
        if (archive.Open(&file) != krtErrorSuccess) state.SkipWithError("open failed");
        ArchiveEntryList list;
        (void)archive.GetFileEntries(list);
        benchmark::DoNotOptimize(list.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(ListDirectory)->Arg(100000)->Unit(benchmark::kMillisecond);

// Load only, and GetFileEntries only, to show where the time goes.
void LoadListing(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    EMemoryFile file;
    BuildListing(file, count);
    for (auto _ : state) {
        file.Seek(0, FromBegin);
        ORVASArchive archive;
        if (archive.Open(&file) != krtErrorSuccess) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(archive.GetCurrentDirectory()->GetCount());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(LoadListing)->Arg(100000)->Unit(benchmark::kMillisecond);

void CopyListing(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    EMemoryFile file;
    BuildListing(file, count);
    file.Seek(0, FromBegin);
    ORVASArchive archive;
    if (archive.Open(&file) != krtErrorSuccess) state.SkipWithError("open failed");
    for (auto _ : state) {
        ArchiveEntryList list;
        (void)archive.GetFileEntries(list);
        benchmark::DoNotOptimize(list.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(CopyListing)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Raw reads

struct BigArchive {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t bodyOffset = 0;  // absolute offset of the entry's bytes
    bool ready = false;

    BigArchive() {
        const char* where = std::getenv("KRT_BENCH_ARCHIVE");
        path = where && *where ? where : "/tmp/krt_archive_bench.arc";
        const char* mb = std::getenv("KRT_BENCH_ARCHIVE_MB");
        size = static_cast<std::uint64_t>(mb && *mb ? std::atoi(mb) : 1024) << 20;

        ERawFile out;
        if (out.Open(path.c_str(), OpenCreate | OpenWrite) != krtErrorSuccess) return;
        ArchiveEntryList list;
        ArchiveEntryInfo info;
        if (!info.SetName("big.bin", 7) || list.Merge(info) != krtErrorSuccess) return;
        ORVASArchive archive;
        if (archive.Open(&out, &list) != krtErrorSuccess) return;
        if (archive.OpenFile("big.bin", nullptr, 1) != krtErrorSuccess) return;
        std::vector<std::uint8_t> chunk(kStep);
        for (std::uint64_t done = 0; done < size; done += kStep) {
            for (std::uint32_t i = 0; i < kStep; i += 4096) chunk[i] = static_cast<std::uint8_t>(done >> 16);
            if (archive.Write(chunk.data(), kStep) != kStep) return;
        }
        // 64-byte header + root record; the entry's record follows the listing.
        bodyOffset = 64 + archive.GetCurrentDirectory()->FindEntry("big.bin")->offset + 16;
        (void)archive.CloseFile();  // the bytes were read; the check is not what is measured
        archive.Close();
        out.Close();
        ready = true;
    }
    ~BigArchive() { std::remove(path.c_str()); }
};

BigArchive& Big() {
    static BigArchive big;
    return big;
}

void ReadRawThroughArchive(benchmark::State& state) {
    BigArchive& big = Big();
    if (!big.ready) {
        state.SkipWithError("could not write the archive");
        return;
    }
    std::vector<std::uint8_t> buffer(kStep);
    ERawFile in;
    if (in.Open(big.path.c_str(), OpenRead | OpenShareRead) != krtErrorSuccess) state.SkipWithError("open failed");
    for (auto _ : state) {
        in.SeekLarge(0, FromBegin);
        ORVASArchive archive;
        if (archive.Open(&in) != krtErrorSuccess || archive.OpenFile("big.bin", nullptr, 1) != krtErrorSuccess) {
            state.SkipWithError("archive open failed");
            break;
        }
        std::uint64_t total = 0;
        while (std::uint32_t got = archive.Read(buffer.data(), kStep)) total += got;
        if (total != big.size) state.SkipWithError("short read");
        (void)archive.CloseFile();  // the bytes were read; the check is not what is measured
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big.size));
}
BENCHMARK(ReadRawThroughArchive)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void ReadRawThroughRawFile(benchmark::State& state) {
    BigArchive& big = Big();
    if (!big.ready) {
        state.SkipWithError("could not write the archive");
        return;
    }
    std::vector<std::uint8_t> buffer(kStep);
    ERawFile in;
    if (in.Open(big.path.c_str(), OpenRead | OpenShareRead) != krtErrorSuccess) state.SkipWithError("open failed");
    for (auto _ : state) {
        in.SeekLarge(static_cast<std::int64_t>(big.bodyOffset), FromBegin);
        std::uint64_t total = 0;
        while (total < big.size) {
            const std::uint64_t left = big.size - total;
            const std::uint32_t want = left < kStep ? static_cast<std::uint32_t>(left) : kStep;
            const std::uint32_t got = in.Read(buffer.data(), want);
            if (got == 0) break;
            total += got;
        }
        if (total != big.size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big.size));
}
BENCHMARK(ReadRawThroughRawFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
