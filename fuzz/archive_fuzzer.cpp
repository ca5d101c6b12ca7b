// Fuzz target: an archive read from the input bytes. Opens it on a memory
// file and walks its whole directory tree, opening and reading every entry
// of every encode type (in both modes, with no password and with the golden
// archive's, in odd steps, with seeks, duplicates and undecoded views), then
// walks the raw record tree of the container. A damaged body, a wrong
// password or a cut archive must give short reads and failed checks, never a
// fault. Each entry is read up to 1 MiB; verified mode (which decodes the
// whole entry at open) is tried on entries of at most 1 MiB.
//
// Seeds in tests/fuzz/archive_fuzzer/: hand-made containers, and
// seed_golden.arc, the golden archive of every encode type
// (tests/unit/archive/golden/).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/memory_file.h"
#include "foundation/heap/heap.h"

namespace {

// A listing may name the same subdirectory record many times, so a walk of
// a small input can still be exponential; the budget bounds the work.
struct Budget {
    int steps = 4000;
    bool Take() { return steps-- > 0; }
};

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::uint64_t kReadLimit = 1u << 20;
// The golden archive's password (Shift-JIS).
const char kGoldenPassword[] = "\x83\x94\x83\x46\x83\x8b\x83\x82\x83\x41 golden";

void ReadEntry(ORVASArchive& archive, const char* name, const char* password, std::uint32_t streaming,
               std::uint32_t step) {
    if (archive.OpenFile(name, password, streaming) != krtErrorSuccess) {
        Check(archive.GetOpenEntry() == nullptr);
        return;
    }
    std::vector<std::uint8_t> buffer(step);
    std::uint64_t total = 0;
    for (;;) {
        const std::uint32_t got = archive.Read(buffer.data(), step);
        Check(got <= step);
        if (got == 0) break;
        total += got;
        if (total >= kReadLimit) break;
    }
    // A decoded entry never delivers more than its listed size (a raw one
    // is bounded by its record instead).
    const ArchiveEntryInfo* info = archive.GetOpenEntry();
    Check(info->encodeType == archiveEncodeRaw || total <= info->size);
    Check(total == archive.GetLargePosition());
    archive.SeekLarge(-7, FromEnd);
    archive.Seek(3, FromCurrent);
    archive.Read(buffer.data(), step);
    if (KRTFileObject* copy = archive.Duplicate()) {
        copy->Seek(0, FromBegin);
        copy->Read(buffer.data(), step);
        delete copy;
    }
    (void)archive.CloseFile();  // a damaged entry may fail its check; only the state matters here
    Check(archive.GetOpenEntry() == nullptr);
}

void Walk(ORVASArchive& archive, Budget& budget, int depth) {
    ArchiveEntryList list;
    if (archive.GetFileEntries(list) != krtErrorSuccess) return;
    for (std::uint32_t i = 0; i < list.GetCount() && budget.Take(); ++i) {
        const EFileName* item = list.GetItem(i);
        const char* name = item->GetText() ? item->GetText() : "";
        Check(archive.GetCurrentDirectory()->FindEntry(name) != nullptr);
        const EWideString wide(name, -1);
        if (KRTFileObject* view = archive.OpenRelative(wide.GetText(), 0)) {
            std::uint8_t bytes[64];
            view->Read(bytes, sizeof bytes);
            delete view;
        }
        if (item->info->IsDirectory()) {
            const std::uint32_t records = archive.GetRecordDepth();
            if (archive.DescendDirectory(name) == krtErrorSuccess) {
                Walk(archive, budget, depth + 1);
                (void)archive.AscendDirectory();
            }
            Check(archive.GetRecordDepth() == records);
        } else {
            const bool small = item->info->size <= kReadLimit;
            for (const char* password : {static_cast<const char*>(nullptr), kGoldenPassword}) {
                ReadEntry(archive, name, password, 1, 65536);
                if (small) ReadEntry(archive, name, password, 0, 7 + static_cast<std::uint32_t>(depth));
            }
        }
    }
}

void WalkRecords(NVCFile& container, Budget& budget) {
    while (budget.Take() && container.DescendRecord(nullptr) == krtErrorSuccess) {
        std::uint8_t bytes[16];
        container.Read(bytes, sizeof bytes);
        container.Seek(0, FromBegin);
        WalkRecords(container, budget);
        (void)container.AscendRecord();
    }
}

}  // namespace

// The global heap is made once, before the first input, so that it does not
// count as memory taken by an input, and released at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    krtGetGlobalHeap();
    std::atexit(krtFreeGlobalHeap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(size)) != krtErrorSuccess) return 0;
    if (size) file.Write(data, static_cast<std::uint32_t>(size));

    file.Seek(0, FromBegin);
    {
        ORVASArchive archive;
        if (archive.Open(&file) == krtErrorSuccess) {
            Budget budget;
            Walk(archive, budget, 0);
        }
    }
    file.Seek(0, FromBegin);
    {
        NVCFile container;
        if (container.Open(&file) == krtErrorSuccess) {
            Budget budget;
            WalkRecords(container, budget);
        }
    }
    return 0;
}
