// Reading one large entry of each encode type through the archive, side by
// side with the "raw" entry of the same bytes: the ratio to raw is each
// chain's cost. The entries are written once to KRT_BENCH_TYPES_ARCHIVE
// (default /tmp/krt_entry_types_bench.arc), KRT_BENCH_ENTRY_MB MiB each
// (default 256) of text-like data with repeats, and read in 64 KiB steps in
// streaming mode; the file is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"

namespace {

constexpr std::uint32_t kStep = 64 * 1024;
constexpr std::uint32_t kTypes[] = {archiveEncodeRaw,        archiveEncodeOrvasCode, archiveEncodeBshfCrypt,
                                    archiveEncodeOrvasCrypt, archiveEncodeCrypt32,   archiveEncodeOrvasCrypt32};

std::string ArchivePath() {
    const char* path = std::getenv("KRT_BENCH_TYPES_ARCHIVE");
    return path ? path : "/tmp/krt_entry_types_bench.arc";
}

std::uint64_t EntryBytes() {
    const char* mb = std::getenv("KRT_BENCH_ENTRY_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 256) << 20;
}

// One 64 KiB block of the entry's content, varied by its index.
void FillBlock(std::vector<char>& block, std::uint64_t index) {
    static const char* words[] = {"archive ", "entry ", "the ", "patch ", "decoder ", "\n", "model ", "copy "};
    std::uint32_t x = static_cast<std::uint32_t>(index * 2654435761u + 1);
    std::size_t at = 0;
    while (at < block.size()) {
        x = x * 1664525u + 1013904223u;
        const char* w = words[(x >> 24) % 8];
        for (; *w && at < block.size(); ++w) block[at++] = *w;
    }
}

bool WriteArchive() {
    ERawFile file;
    if (file.Open(ArchivePath().c_str(), OpenCreate | OpenRead | OpenWrite) != krtErrorSuccess) return false;
    ArchiveEntryList list;
    for (std::uint32_t type : kTypes) {
        ArchiveEntryInfo* info = new ArchiveEntryInfo;
        info->encodeType = type;
        const char* name = ArchiveEncodeTypeName(type);
        if (!info->SetName(name, static_cast<std::uint32_t>(std::strlen(name))) || list.InsertSorted(info) != krtErrorSuccess)
            return false;
    }
    ORVASArchive archive;
    if (archive.Open(&file, &list) != krtErrorSuccess) return false;
    std::vector<char> block(kStep);
    for (std::uint32_t type : kTypes) {
        if (archive.OpenFile(ArchiveEncodeTypeName(type), "bench", 1) != krtErrorSuccess) return false;
        for (std::uint64_t at = 0; at < EntryBytes(); at += kStep) {
            FillBlock(block, at / kStep % 512);  // repeats every 32 MiB
            if (archive.Write(block.data(), kStep) != kStep) return false;
        }
        if (archive.CloseFile() != krtErrorSuccess) return false;
    }
    archive.Close();
    return true;
}

bool Prepared() {
    static const bool ready = [] {
        const bool written = WriteArchive();
        std::atexit([] { std::remove(ArchivePath().c_str()); });
        return written;
    }();
    return ready;
}

void BM_ReadEntry(benchmark::State& state) {
    const std::uint32_t type = kTypes[state.range(0)];
    state.SetLabel(ArchiveEncodeTypeName(type));
    if (!Prepared()) {
        state.SkipWithError("the archive cannot be written");
        return;
    }
    std::vector<char> buffer(kStep);
    std::uint64_t total = 0;
    for (auto _ : state) {
        ERawFile file;
        ORVASArchive archive;
        if (file.Open(ArchivePath().c_str(), OpenRead | OpenShareRead) != krtErrorSuccess ||
            archive.Open(&file) != krtErrorSuccess || archive.OpenFile(ArchiveEncodeTypeName(type), "bench", 1) != krtErrorSuccess) {
            state.SkipWithError("the entry cannot be opened");
            return;
        }
        total = 0;
        while (const std::uint32_t got = archive.Read(buffer.data(), kStep)) total += got;
        if (archive.CloseFile() != krtErrorSuccess || total != EntryBytes()) {
            state.SkipWithError("the entry does not read back whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ReadEntry)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
