// The uninstall logs: loading, the directory node, added files, writing back.
#include "app/uninstall_log.h"

#include <string_view>
#include <utility>

#include "files/memory_file.h"
#include "files/raw_file.h"
#include "foundation/encoding/encoding.h"
#include "foundation/streambuffer/stream_buffer.h"
#include "foundation/string/compare.h"
#include "platform/debug.h"

namespace {

constexpr char16_t kSetupTag[] = u"setup";
constexpr char16_t kDirectoryTag[] = u"directory";
constexpr char16_t kFileTag[] = u"file";
constexpr char16_t kPathAttribute[] = u"path";

char16_t Fold(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit; }

std::u16string Folded(const char16_t* text, std::uint32_t length) {
    std::u16string key(length, u'\0');
    for (std::uint32_t i = 0; i < length; ++i) key[i] = Fold(text[i]);
    return key;
}

std::uint32_t Length(const char16_t* text) {
    std::uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The first `count` units of `path` equal `prefix` (its whole length), with
// the letters a-z folded.
bool StartsWithNoCase(const char16_t* path, std::uint32_t pathLength, const char16_t* prefix, std::uint32_t count) {
    if (count > pathLength) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Fold(path[i]) != Fold(prefix[i])) return false;
    }
    return true;
}

const char16_t* TextOf(const EWideString& s) { return s.GetText() ? s.GetText() : u""; }

// Every "file" child of `directory`, by folded "path".
void BuildIndex(const EDescription& directory, FileIndex& index) {
    index.listed.clear();
    index.listed.reserve(directory.GetChildCount() + 1024);
    for (std::uint32_t i = 0; i < directory.GetChildCount(); ++i) {
        EDescription* child = directory.GetChild(i);
        if (!child || child->GetTag() != kFileTag) continue;
        EWideString path = child->GetAttribute(kPathAttribute);
        index.listed.insert(Folded(TextOf(path), path.GetLength()));
    }
    index.built = true;
}

// A new element `tag` with "path" = `path`, appended to `parent`; null when
// memory ran out.
EDescription* AppendElement(EDescription& parent, const char16_t* tag, const EWideString& path) {
    auto* entry = new EDescription;
    if (!entry) return nullptr;
    entry->SetTag(tag);
    if (entry->SetAttribute(kPathAttribute, TextOf(path)) != krtErrorSuccess || parent.AddChild(entry) != krtErrorSuccess) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void Report(const char* what, KRTFileObject& file) {
    EString message("uninst.log: ");
    message += what;
    if (auto* raw = krtDynamicCast<ERawFile>(&file)) {
        message += ": ";
        message += raw->GetPath();
    }
    message += "\n";
    plat::DebugOutput(message.GetText());
}

// Writes `count` bytes at the start of the file and ends it there; false when
// any step fell short.
bool WriteWhole(KRTFileObject& file, const void* bytes, std::uint32_t count) {
    file.Seek(0, FromBegin);
    if (file.GetPosition() != 0) return false;
    if (count != 0 && file.Write(bytes, count) != count) return false;
    return file.SetEndOfFile() == krtErrorSuccess;
}

}  // namespace

void LoadUninstallLog(UninstallLog& log, const EString& directory) {
    auto file = std::make_unique<ERawFile>();
    if (file->Open(directory.CombinePath(kUninstallLogName).GetText(), OpenRead | OpenWrite) != krtErrorSuccess) return;
    LoadUninstallLog(log, std::move(file), directory);
}

void LoadUninstallLog(UninstallLog& log, std::unique_ptr<KRTFileObject> file, const EString& directory) {
    if (!file) return;
    log.file = std::move(file);
    log.loaded = true;

    EStreamBuffer buffer;
    bool whole = buffer.ReadFromFile(log.file.get()) == krtErrorSuccess;
    std::uint32_t count = 0;
    const void* view = buffer.GetReadBuffer(0, &count);
    if (view && count != 0) {
        log.original = EString(static_cast<const char*>(view), static_cast<int>(count));
        whole = whole && log.original.GetLength() == count;
    } else if (buffer.GetLength() != 0) {
        whole = false;  // the bytes could not be gathered to be kept
    }
    // Written back, the tree must give every line the installer wrote: a
    // log whose bytes the tree does not hold exactly (the older dialect's
    // escapes, invalid or undeclared encodings, references or markup read
    // loosely) counts as not read completely, and so stays as it is.
    bool lossless = false;
    const bool parsed = log.document.ReadDescription(buffer, krtDescriptionReadDetect, krtEncodingUtf8, &lossless) == krtErrorSuccess;
    log.complete = parsed && whole && lossless;
    if (parsed && whole && !lossless) Report("not read without loss; it will be left unchanged", *log.file);

    EWideString path(directory.GetText() ? directory.GetText() : "");
    if (path.GetLength() != 0 && path.GetAt(path.GetLength() - 1) == u'\\') path = path.Left(path.GetLength() - 1);
    log.directoryNode = FindSetupDirectory(log.document, TextOf(path));
}

EDescription* FindSetupDirectory(const EDescription& document, const char16_t* path) {
    EDescription* setup = document.FindChild(0, kSetupTag);
    return setup ? FindDirectoryNode(*setup, path) : nullptr;
}

EDescription* FindDirectoryNode(const EDescription& node, const char16_t* path) {
    const std::uint32_t pathLength = Length(path);
    for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
        EDescription* child = node.GetChild(i);
        if (!child || child->GetTag() != kDirectoryTag) continue;
        EWideString p = child->GetAttribute(kPathAttribute);
        const std::uint32_t length = p.GetLength();
        if (length == pathLength && StartsWithNoCase(path, pathLength, TextOf(p), length)) return child;
        if (!StartsWithNoCase(path, pathLength, TextOf(p), length)) continue;
        const char16_t* rest = path + length;
        if (*rest == u'\\') ++rest;
        if (EDescription* found = FindDirectoryNode(*child, rest)) return found;
    }
    return nullptr;
}

KRTError AddFileTo(EDescription* directory, FileIndex& index, const char* name) {
    if (!directory) return krtErrorSuccess;
    if (!index.built) BuildIndex(*directory, index);
    EWideString wide(name ? name : "");
    std::u16string key = Folded(TextOf(wide), wide.GetLength());
    if (index.listed.count(key) != 0) return krtErrorSuccess;
    if (!AppendElement(*directory, kFileTag, wide)) return krtErrorFailed;
    index.listed.insert(std::move(key));
    return krtErrorSuccess;
}

bool RemoveFileFrom(EDescription* directory, FileIndex& index, const char* name) {
    if (!directory) return false;
    EWideString wide(name ? name : "");
    const std::u16string key = Folded(TextOf(wide), wide.GetLength());
    bool removed = false;
    for (std::uint32_t i = directory->GetChildCount(); i-- > 0;) {
        EDescription* child = directory->GetChild(i);
        if (!child || child->GetTag() != kFileTag) continue;
        const EWideString path = child->GetAttribute(kPathAttribute);
        if (Folded(TextOf(path), path.GetLength()) != key) continue;
        directory->DeleteChild(i);
        removed = true;
    }
    if (index.built) index.listed.erase(key);
    return removed;
}

bool RemoveEmptyDirectoryElement(EDescription* directory) {
    if (!directory || directory->GetChildCount() != 0) return false;
    EDescription* parent = directory->GetParent();
    if (!parent || parent->GetTag() != kDirectoryTag) return false;  // a top-level element stays
    for (std::uint32_t i = 0; i < parent->GetChildCount(); ++i) {
        if (parent->GetChild(i) != directory) continue;
        parent->DeleteChild(i);
        return true;
    }
    return false;
}

KRTError AddFileEntry(UninstallLog& log, const char* name) { return AddFileTo(log.directoryNode, log.files, name); }

EDescription* AddDirectoryEntry(EDescription* parent, const char* name) {
    if (!parent) return nullptr;
    EWideString wide(name ? name : "");
    for (std::uint32_t i = 0; i < parent->GetChildCount(); ++i) {
        EDescription* child = parent->GetChild(i);
        if (!child || child->GetTag() != kDirectoryTag) continue;
        EWideString path = child->GetAttribute(kPathAttribute);
        if (path.GetLength() == wide.GetLength() &&
            StartsWithNoCase(TextOf(path), path.GetLength(), TextOf(wide), wide.GetLength()))
            return child;
    }
    return AppendElement(*parent, kDirectoryTag, wide);
}

bool BuildUninstallLogText(UninstallLog& log, std::string* text) {
    text->clear();
    if (!log.loaded) return false;
    if (!log.complete) {
        if (log.file) Report("not read completely; left unchanged", *log.file);
        else plat::DebugOutput("uninst.log: not read completely; left unchanged\n");
        return false;
    }
    EMemoryFile buffer;
    if (buffer.Create(log.original.GetLength() + log.original.GetLength() / 4 + 65536) != krtErrorSuccess ||
        log.document.WriteDescription(&buffer, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8) != krtErrorSuccess) {
        plat::DebugOutput("uninst.log: the new text could not be built; left unchanged\n");
        return false;
    }
    text->assign(reinterpret_cast<const char*>(buffer.GetBuffer()), buffer.GetLength());
    const std::string_view old(log.original.GetText() ? log.original.GetText() : "", log.original.GetLength());
    if (*text == old) {
        text->clear();
        return false;
    }
    return true;
}

KRTError SaveUninstallLog(UninstallLog& log) {
    if (!log.loaded || !log.file) return krtErrorSuccess;
    // A log read only in part would be cut down to what was read: it stays
    // as the installer left it.
    if (!log.complete) {
        Report("not read completely; left unchanged", *log.file);
        return krtErrorSuccess;
    }

    EMemoryFile text;
    // Room for the old text, a quarter more and the new lines, so the text
    // is rarely moved while it grows.
    if (text.Create(log.original.GetLength() + log.original.GetLength() / 4 + 65536) != krtErrorSuccess ||
        log.document.WriteDescription(&text, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8) != krtErrorSuccess) {
        Report("the new text could not be built; left unchanged", *log.file);
        return krtErrorFailed;
    }
    if (WriteWhole(*log.file, text.GetBuffer(), text.GetLength())) return krtErrorSuccess;

    // The new text did not go through: the old one goes back in its place.
    if (WriteWhole(*log.file, log.original.GetText(), log.original.GetLength())) {
        Report("the new text could not be written; the old text was written back", *log.file);
    } else {
        Report("the new text could not be written, nor the old text written back", *log.file);
    }
    return krtErrorFailed;
}
