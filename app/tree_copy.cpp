// The tree copy: every file of the archive written below the install directory.
#include "app/tree_copy.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "app/uninstall_log.h"
#include "app/copy_progress.h"
#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"
#include "platform/ansi.h"
#include "platform/debug.h"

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

// True when the name, as the system will spell it, is one component a file
// system can hold: checked after the conversion from the ANSI code page,
// which turns an invalid pair such as 0x81 0x2F into two characters, the
// second a real '/'. No separator, no ':', not "." or "..", not empty, and
// none of the characters that Windows file names cannot hold (the controls
// and < > " | ? *), so that a name behaves the same on every system.
bool IsWritableName(const char* name) {
    if (!EString::IsPlainName(name)) return false;
    EWideString wide(name);
    const std::uint32_t length = wide.GetLength();
    if (length == 0 || wide == u"." || wide == u"..") return false;
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t unit = wide.GetAt(i);
        if (unit < 0x20) return false;
        switch (unit) {
            case u'\\': case u'/': case u':': case u'<': case u'>': case u'"': case u'|': case u'?': case u'*':
                return false;
            default: break;
        }
    }
    return true;
}

}  // namespace

int CopyTree(ORVASArchive& archive, EString directory, CopyListener* listener) {
    // The log of this level stays open (read-write, unshared) until the
    // level returns, also while its subdirectories run.
    UninstallLog log;
    LoadUninstallLog(log, directory);

    ArchiveEntryList listing;
    (void)archive.GetFileEntries(listing);  // an empty listing just has nothing to copy

    for (std::uint32_t i = 0; i < listing.GetCount(); ++i) {
        EFileName* item = listing.GetItem(i);
        if (!item || !item->info) continue;
        const char* name = item->GetText();
        // A name that is not one plain component would write outside the
        // directory it is listed in: such an entry fails the copy.
        if (!IsWritableName(name)) return 1;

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
        EString path = directory.CombinePath(name);
        if (output.Open(path.GetText(), OpenCreate | OpenWrite) != krtErrorSuccess) return 1;
        if (!CopyEntry(archive, output, item->info->size, listener)) return 1;
        // A failed integrity check at the close is not a failure of the
        // copy (the bytes are written), but it is worth a note.
        if (archive.CloseFile() != krtErrorSuccess) {
            EString message("CopyTree: integrity check failed at close: ");
            message += path;
            message += "\n";
            plat::DebugOutput(message.GetText());
        }
        if (AddFileEntry(log, name) != krtErrorSuccess) {
            plat::DebugOutput("CopyTree: uninst.log: out of memory; the file is not recorded\n");
        }
        if (listener) listener->FileDone();
    }
    // Only a level that completed writes its log back.
    (void)SaveUninstallLog(log);  // a failure is reported on the debug output and does not fail the copy
    return 0;
}
