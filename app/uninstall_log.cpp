// The uninstall logs: loading, the directory node, added files, writing back.
#include "app/uninstall_log.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "files/raw_file.h"
#include "foundation/encoding/encoding.h"
#include "foundation/heap/heap.h"
#include "foundation/string/compare.h"
#include "platform/debug.h"

namespace {

constexpr char16_t kSetupTag[] = u"setup";
constexpr char16_t kDirectoryTag[] = u"directory";
constexpr char16_t kFileTag[] = u"file";
constexpr char16_t kPathAttribute[] = u"path";

char16_t Fold(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit; }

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

// A file object that appends everything written to a string: the log's new
// text is built where it is kept, not in a memory file and copied again.
// A write the string cannot hold moves nothing, which the writer reports.
class StringFile : public KRTFileObject {
public:
    explicit StringFile(std::string& text) : text_(text) {}

    KRTFileObject* Duplicate() override { return nullptr; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void* bytes, std::uint32_t count) override {
        try {
            text_.append(static_cast<const char*>(bytes), count);
        } catch (const std::bad_alloc&) {
            refused_ = true;
            return 0;
        } catch (const std::length_error&) {
            refused_ = true;
            return 0;
        }
        return count;
    }
    // Whether memory ran out for a write.
    bool Refused() const { return refused_; }
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(text_.size()); }
    std::uint32_t Seek(std::int32_t, int) override { return GetLength(); }
    std::uint32_t GetPosition() override { return GetLength(); }

private:
    std::string& text_;
    bool refused_ = false;
};

// The log's new text, the declaration naming UTF-8 and every node; false
// (and `text` empty) when it could not be built.
bool WriteText(UninstallLog& log, std::string& text) {
    text.clear();
    try {
        // Room for the old text, a quarter more and the new lines, so the
        // text is rarely moved while it grows.
        text.reserve(static_cast<std::size_t>(log.originalLength) + log.originalLength / 4 + 65536);
    } catch (const std::exception&) {
        log.outOfMemory = true;
        return false;
    }
    StringFile file(text);
    const bool written =
        log.document.WriteDescription(&file, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8) == krtErrorSuccess;
    if (file.Refused()) log.outOfMemory = true;
    if (!written) std::string().swap(text);
    return written;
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

// Reads the rest of `file` into `text` in as few reads as the file allows:
// the length it reports (and one byte more, to see the end) is the first
// room, which grows by half while reads fill it. The bytes live in the C++
// library's memory, which a large block gives back to the system when it
// goes: the log's bytes are needed only while the tree is built.
enum class ReadResult { Whole, NoMemory, TooLong };
ReadResult ReadRest(KRTFileObject& file, std::string& text) {
    const std::uint32_t at = file.GetPosition();
    const std::uint32_t size = file.GetLength();
    std::uint64_t room = static_cast<std::uint64_t>(size > at ? size - at : 0) + 1;
    text.clear();
    try {
        for (;;) {
            if (room > 0x7FFFFFF0u) return ReadResult::TooLong;
            const std::size_t length = text.size();
            text.resize(static_cast<std::size_t>(room));
            const std::uint32_t want = static_cast<std::uint32_t>(room - length);
            std::uint32_t got = file.Read(&text[length], want);
            if (got > want) got = want;  // a misbehaving file object cannot overrun the room
            text.resize(length + got);
            if (got < want) return ReadResult::Whole;
            room = static_cast<std::uint64_t>(text.size()) + text.size() / 2 + 1;
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::string().swap(text);
    return ReadResult::NoMemory;
}

// Whether the file holds exactly `text` from its start (the log, still open
// unshared, holds what was read from it), compared a piece at a time.
bool FileHolds(KRTFileObject& file, const std::string& text, std::uint32_t fileLength) {
    if (text.size() != fileLength) return false;
    file.Seek(0, FromBegin);
    if (file.GetPosition() != 0) return false;
    char piece[16384];
    for (std::size_t done = 0; done < text.size();) {
        const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::size_t>(sizeof piece, text.size() - done));
        if (file.Read(piece, want) != want || std::memcmp(piece, text.data() + done, want) != 0) return false;
        done += want;
    }
    return true;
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

// ---------------------------------------------------------------------------
// FileIndex

FileIndex::~FileIndex() { krtHeapFree(nullptr, slots_, 0); }

void FileIndex::Reset() {
    krtHeapFree(nullptr, slots_, 0);
    slots_ = nullptr;
    mask_ = 0;
    count_ = 0;
    built_ = false;
}

std::uint32_t FileIndex::Hash(const char16_t* text, std::uint32_t length) {
    // FNV-1a over the folded units, both bytes of each.
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i) {
        const char16_t unit = Fold(text[i]);
        hash = (hash ^ (unit & 0xFFu)) * 16777619u;
        hash = (hash ^ (unit >> 8)) * 16777619u;
    }
    return hash;
}

FileIndex::Slot* FileIndex::Probe(const char16_t* text, std::uint32_t length, std::uint32_t hash) const {
    for (std::uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
        Slot* slot = &slots_[i];
        if (!slot->text) return slot;
        if (slot->hash == hash && slot->length == length && StartsWithNoCase(slot->text, length, text, length)) return slot;
    }
}

KRTError FileIndex::Reserve(std::uint32_t count) {
    // At most two thirds full, so a probe ends after a few slots.
    std::uint64_t want = 16;
    while (2 * want < 3 * static_cast<std::uint64_t>(count)) want *= 2;
    if (slots_ && want <= static_cast<std::uint64_t>(mask_) + 1) return krtErrorSuccess;
    if (want > (1u << 28)) return krtErrorFailed;  // beyond any log a 32-bit length can hold
    auto* fresh = static_cast<Slot*>(krtHeapAllocate(nullptr, want * sizeof(Slot), krtHeapZeroFill));
    if (!fresh) return krtErrorFailed;
    Slot* old = slots_;
    const std::uint32_t oldSlots = old ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = static_cast<std::uint32_t>(want - 1);
    for (std::uint32_t i = 0; i < oldSlots; ++i) {
        if (old[i].text) *Probe(old[i].text, old[i].length, old[i].hash) = old[i];
    }
    krtHeapFree(nullptr, old, 0);
    return krtErrorSuccess;
}

bool FileIndex::Contains(const char16_t* text, std::uint32_t length) const {
    return slots_ && Probe(text, length, Hash(text, length))->text != nullptr;
}

KRTError FileIndex::Insert(const char16_t* text, std::uint32_t length) {
    if (Reserve(count_ + 1) != krtErrorSuccess) return krtErrorFailed;
    const std::uint32_t hash = Hash(text, length);
    Slot* slot = Probe(text, length, hash);
    if (slot->text) return krtErrorSuccess;  // listed twice in the log: one slot
    *slot = Slot{text, length, hash};
    ++count_;
    return krtErrorSuccess;
}

KRTError FileIndex::Build(const EDescription& directory) {
    Reset();
    // Room for the children and a patch's worth of new files at once.
    if (Reserve(directory.GetChildCount() + 1024) != krtErrorSuccess) return krtErrorFailed;
    for (std::uint32_t i = 0; i < directory.GetChildCount(); ++i) {
        const EDescription* child = directory.GetChild(i);
        if (!child || child->GetTag() != kFileTag) continue;
        // A "file" without "path" (or with a null value) lists the empty name.
        const EWideString* path = child->FindValue(kPathAttribute);
        if (Insert(path ? TextOf(*path) : u"", path ? path->GetLength() : 0) != krtErrorSuccess) return krtErrorFailed;
    }
    built_ = true;
    return krtErrorSuccess;
}

// ---------------------------------------------------------------------------
// Loading

void LoadUninstallLog(UninstallLog& log, const EString& directory) {
    auto file = std::make_unique<ERawFile>();
    if (file->Open(directory.CombinePath(kUninstallLogName).GetText(), OpenRead | OpenWrite) != krtErrorSuccess) return;
    LoadUninstallLog(log, std::move(file), directory);
}

void LoadUninstallLog(UninstallLog& log, std::unique_ptr<KRTFileObject> file, const EString& directory) {
    if (!file) return;
    log.file = std::move(file);
    log.loaded = true;

    std::string bytes;
    const ReadResult read = ReadRest(*log.file, bytes);
    const bool whole = read == ReadResult::Whole;
    if (read == ReadResult::NoMemory) log.outOfMemory = true;
    log.originalLength = static_cast<std::uint32_t>(bytes.size());
    // Written back, the tree must give every line the installer wrote: a
    // log whose bytes the tree does not hold exactly (the older dialect's
    // escapes, invalid or undeclared encodings, references or markup read
    // loosely) counts as not read completely, and so stays as it is.
    // The bytes are parsed in place and let go once the tree holds them: the
    // text is held once as bytes and once decoded only while it is built.
    bool lossless = false;
    const bool parsed = log.document.ReadDescription(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                     krtDescriptionReadDetect, krtEncodingUtf8, &lossless) == krtErrorSuccess;
    std::string().swap(bytes);  // the tree holds the text now; the file keeps the bytes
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
    if (!index.Built() && index.Build(*directory) != krtErrorSuccess) return krtErrorFailed;
    EWideString wide(name ? name : "");
    if (index.Contains(TextOf(wide), wide.GetLength())) return krtErrorSuccess;
    EDescription* entry = AppendElement(*directory, kFileTag, wide);
    if (!entry) return krtErrorFailed;
    // The index points at the new element's own value, which stays in place.
    const EWideString* path = entry->FindValue(kPathAttribute);
    if (!path) return krtErrorFailed;
    return index.Insert(TextOf(*path), path->GetLength());
}

bool RemoveFileFrom(EDescription* directory, FileIndex& index, const char* name) {
    if (!directory) return false;
    const EWideString wide(name ? name : "");
    bool removed = false;
    for (std::uint32_t i = directory->GetChildCount(); i-- > 0;) {
        EDescription* child = directory->GetChild(i);
        if (!child || child->GetTag() != kFileTag) continue;
        const EWideString* path = child->FindValue(kPathAttribute);
        const std::uint32_t length = path ? path->GetLength() : 0;
        if (length != wide.GetLength() || !StartsWithNoCase(TextOf(wide), length, path ? TextOf(*path) : u"", length))
            continue;
        directory->DeleteChild(i);
        removed = true;
    }
    // The index points at the values of the children: it is built again
    // when it is next asked.
    if (removed) index.Reset();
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
    if (!WriteText(log, *text)) {
        plat::DebugOutput("uninst.log: the new text could not be built; left unchanged\n");
        return false;
    }
    if (log.file && FileHolds(*log.file, *text, log.originalLength)) {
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

    std::string text;
    if (!WriteText(log, text)) {
        Report("the new text could not be built; left unchanged", *log.file);
        return krtErrorFailed;
    }
    // The old text, to be put back should the new one not go through.
    std::string old;
    log.file->Seek(0, FromBegin);
    if (log.file->GetPosition() != 0 || ReadRest(*log.file, old) != ReadResult::Whole || old.size() != log.originalLength) {
        Report("the old text could not be read again; left unchanged", *log.file);
        return krtErrorFailed;
    }
    if (WriteWhole(*log.file, text.data(), static_cast<std::uint32_t>(text.size()))) return krtErrorSuccess;

    // The new text did not go through: the old one goes back in its place.
    if (WriteWhole(*log.file, old.data(), static_cast<std::uint32_t>(old.size()))) {
        Report("the new text could not be written; the old text was written back", *log.file);
    } else {
        Report("the new text could not be written, nor the old text written back", *log.file);
    }
    return krtErrorFailed;
}
