// Fuzz target: a program file read from the input bytes, as the patch program
// reads its own executable. Parses it as a PE image and selects a range of
// resources; reads, seeks and re-reads every window found. Also looks for an
// appended archive trailer.
//
// Checks beyond "no crash, no out-of-bounds access":
//   - a window lies within the input and within 32-bit offsets, and its bytes
//     are the input's bytes at the window offset;
//   - reads never deliver more than the window holds, seeks stay in it;
//   - a failed OpenResource leaves no window;
//   - the appended window, when a trailer is accepted, also reads exactly
//     the declared bytes of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/attached_archive.h"
#include "files/exe_image.h"
#include "files/memory_file.h"
#include "foundation/heap/heap.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckWindow(KRTFileObject& window, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const std::uint64_t length = window.GetLargeLength();
    Check(offset <= size && length <= size - offset);
    // Whole window in uneven steps.
    std::vector<std::uint8_t> buffer(4099);
    std::uint64_t done = 0;
    Check(window.SeekLarge(0, FromBegin) == 0);
    for (;;) {
        const std::uint32_t got = window.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        Check(got <= length - done);
        if (got == 0) break;
        Check(std::memcmp(buffer.data(), data + offset + done, got) == 0);
        done += got;
    }
    Check(done == length);
    // Seeks are clamped to the window.
    Check(window.Seek(-1, FromBegin) == 0);
    Check(window.Seek(1, FromEnd) == length);
    Check(window.Seek(-3, FromCurrent) == (length >= 3 ? length - 3 : 0));
    const std::uint32_t got = window.Read(buffer.data(), 16);
    Check(got == (length >= 3 ? 3 : 0));
    Check(window.Write(buffer.data(), 1) == 0);
    Check(window.Duplicate() == nullptr);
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
    if (size > (1u << 22)) return 0;
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(size)) != krtErrorSuccess) return 0;
    Check(file.Write(data, static_cast<std::uint32_t>(size)) == size);
    file.Seek(0, FromBegin);

    EXEImageFileObject image;
    if (image.OpenPEImageFile(&file) == krtErrorSuccess) {
        struct Query {
            const char* type;
            const char* name;
            std::uint16_t language;
        };
        const char* id1 = EXEImageFileObject::ResourceId(1);
        std::vector<Query> queries = {
            {"RT_RCDATA", "IDR_ARCHIVE", 0},
            {"RT_RCDATA", "IDR_ARCHIVE", 1033},
            {"RT_RCDATA", "IDR_ARCHIVE", 1041},
            {"\x83" "f\x81[\x83^", "\x96\xBC\x91O", 0},  // "データ", "名前"
            {"", "", 0},
        };
        for (std::uint16_t type : {1, 2, 3, 4, 5, 6, 10, 14, 16, 24}) {
            queries.push_back({EXEImageFileObject::ResourceId(type), id1, 0});
            queries.push_back({EXEImageFileObject::ResourceId(type), id1, 1033});
            queries.push_back({EXEImageFileObject::ResourceId(type), "IDR_ARCHIVE", 0});
        }
        for (const Query& q : queries) {
            if (image.OpenResource(q.type, q.name, q.language) != krtErrorSuccess) {
                Check(image.GetLength() == 0 && image.GetPosition() == 0);
                continue;
            }
            CheckWindow(image, data, size, image.GetWindowOffset());
        }
        image.Close();
    }

    EAttachedArchiveFile attached;
    if (attached.Open(&file) == krtErrorSuccess) CheckWindow(attached, data, size, attached.GetArchiveOffset());
    return 0;
}
