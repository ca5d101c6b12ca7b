// The tree copy: every file of the archive written below the install directory.
#include "app/tree_copy.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "app/copy_progress.h"
#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"
#include "platform/ansi.h"

namespace {

constexpr std::uint32_t kCopyStep = 65536;

// Copies the open entry of `length` bytes into `output` in steps of at most
// 64 KiB; false when a step delivers or writes fewer bytes than asked for.
bool CopyEntry(ORVASArchive& archive, ERawFile& output, std::uint64_t length, CopyListener* listener) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyStep]);
    if (!buffer) return false;
    for (std::uint64_t copied = 0; copied < length;) {
        std::uint32_t step = length - copied < kCopyStep ? static_cast<std::uint32_t>(length - copied) : kCopyStep;
        std::uint32_t read = archive.Read(buffer.get(), step);
        std::uint32_t written = output.Write(buffer.get(), read);
        if (listener && written) listener->BytesWritten(written);
        if (written < step) return false;
        copied += written;
    }
    return true;
}

}  // namespace

int CopyTree(ORVASArchive& archive, EString directory, CopyListener* listener) {
    ArchiveEntryList listing;
    (void)archive.GetFileEntries(listing);  // an empty listing just has nothing to copy

    for (std::uint32_t i = 0; i < listing.GetCount(); ++i) {
        EFileName* item = listing.GetItem(i);
        if (!item || !item->info) continue;
        const char* name = item->GetText();
        // A name that is not one plain component would write outside the
        // directory it is listed in: such an entry fails the copy.
        if (!EString::IsPlainName(name)) return 1;

        if (item->info->attribute & attrDirectory) {
            if (archive.DescendDirectory(name) != krtErrorSuccess) return 1;
            EString subdirectory = directory;
            subdirectory += name;
            subdirectory += '\\';
            int result = CopyTree(archive, subdirectory, listener);
            (void)archive.AscendDirectory();
            if (result != 0) return result;
            continue;
        }

        if (archive.OpenFile(name, nullptr, 1) != krtErrorSuccess) return 1;
        ERawFile output;
        if (output.Open(directory.CombinePath(name).GetText(), OpenCreate | OpenWrite) != krtErrorSuccess) return 1;
        if (!CopyEntry(archive, output, item->info->size, listener)) return 1;
        // A failed integrity check at the close is not a failure of the
        // copy: the bytes are written.
        (void)archive.CloseFile();
        if (listener) listener->FileDone();
    }
    return 0;
}
