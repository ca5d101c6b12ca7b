// ORVASArchive, directory side: opening and closing, loading and writing
// listings, moving through the directory tree.
//
// "DirEntry" record body (numbers little-endian):
//   4              count
//   count entries, each:
//     8  size          decoded length of the content
//     4  attribute     attrDirectory, attrUTF8Name, others carried
//     4  encode type
//     8  offset        of the entry's "filedata" record header
//     8  time stamp
//     4  extra length, then that many bytes
//     4  name length (including the NUL as written), then the name:
//        UTF-8 with attrUTF8Name, otherwise Shift-JIS
#include <cstring>
#include <new>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/record_ids.h"
#include "foundation/memory/byte_order.h"
#include "foundation/encoding/encoding.h"

namespace {

// The fixed part of an entry record, up to and including the extra length.
constexpr std::uint32_t kEntryFixedBytes = 8 + 4 + 4 + 8 + 8 + 4;
// The smallest whole entry record: the fixed part and a name length.
constexpr std::uint32_t kEntryMinimumBytes = kEntryFixedBytes + 4;

// Sets the entry's name from `length` stored bytes, cut at their first NUL;
// UTF-8 names become Shift-JIS (through UTF-16).
bool SetStoredName(ArchiveEntryInfo& info, const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t used = 0;
    while (used < length && bytes[used] != 0) ++used;
    if (!(info.attribute & attrUTF8Name)) return info.SetName(reinterpret_cast<const char*>(bytes), used);
    const std::size_t bound = krtDecodedUnitsBound(krtEncodingUtf8, used);
    char16_t* wide = new (std::nothrow) char16_t[bound + 1];
    if (!wide) return false;
    const std::size_t units = krtDecodeBytes(krtEncodingUtf8, bytes, used, wide);
    wide[units] = 0;
    const EString narrow(wide, static_cast<int>(units));
    delete[] wide;
    if (units != 0 && narrow.GetText() == nullptr) return false;
    return info.SetName(narrow.GetText(), narrow.GetLength());
}

}  // namespace

ORVASArchive::~ORVASArchive() { Close(); }

void ORVASArchive::PushDirectory(ArchiveDirectory* directory) {
    directory->parent = directory_;
    directory_ = directory;
}

void ORVASArchive::PopDirectory() {
    ArchiveDirectory* directory = directory_;
    directory_ = directory->parent;
    delete directory;
}

// ---------------------------------------------------------------------------
// Opening and closing

KRTError ORVASArchive::Open(KRTFileObject* file, const ArchiveEntryList* entries) {
    Close();
    if (!file) return Failed({StatusCode::NotFound});
    if ((file->attributes & OpenCreate) && entries) {
        NVCFileHeader header;
        InitFileHeader(&header, nvcFileArchive, nullptr);
        const SystemErrorWatch watch;
        if (NVCFile::Open(file, &header) != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        ArchiveDirectory* root = new ArchiveDirectory;
        if (!root) return Failed({StatusCode::NoMemory});
        root->rewrite = true;
        PushDirectory(root);
        if (root->MergeAll(*entries) != krtErrorSuccess) return Failed({StatusCode::NoMemory});
        if (WriteDirectory() != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        return krtErrorSuccess;
    }
    const SystemErrorWatch watch;
    if (NVCFile::Open(file, nullptr) != krtErrorSuccess) return Failed(watch.Reason(StatusCode::Malformed));
    // The base level corresponds to no record; the root is pushed on it.
    ArchiveDirectory* base = new ArchiveDirectory;
    if (!base) return Failed({StatusCode::NoMemory});
    PushDirectory(base);
    return LoadDirectory();
}

void ORVASArchive::Close() {
    DropOpenEntry();  // closing the archive drops an open entry's integrity result
    while (directory_) {
        if (directory_->rewrite) {
            NVCFile::SeekLarge(0, FromBegin);
            if (WriteDirectory() != krtErrorSuccess) break;
        }
        PopDirectory();
        if (!directory_) break;
        if (AscendRecord() != krtErrorSuccess) break;
    }
    while (directory_) PopDirectory();
    NVCFile::Close();
}

// ---------------------------------------------------------------------------
// Listings

KRTError ORVASArchive::LoadDirectory() {
    // A listing cut short by the end of the file reads as malformed unless
    // the system reported a failure.
    const SystemErrorWatch watch;
    if (DescendRecord(nullptr) != krtErrorSuccess) return Failed(watch.Reason(StatusCode::Malformed));
    if (std::memcmp(GetRecordId(), kDirEntryId, sizeof kDirEntryId) != 0) {
        (void)AscendRecord();  // leaving a record reports no failure of its own
        return Failed({StatusCode::Malformed});
    }
    ArchiveDirectory* directory = new ArchiveDirectory;
    if (!directory) {
        (void)AscendRecord();  // leaving a record reports no failure of its own
        return Failed({StatusCode::NoMemory});
    }
    // Every failure below leaves both stacks as they were before the call.
    auto fail = [&](StatusCode code) {
        delete directory;
        (void)AscendRecord();  // leaving a record reports no failure of its own
        return Failed(watch.Reason(code));
    };
    auto remaining = [&]() {
        const std::uint64_t length = NVCFile::GetLargeLength();
        const std::uint64_t position = NVCFile::GetLargePosition();
        return length > position ? length - position : 0;
    };

    std::uint8_t countBytes[4];
    if (NVCFile::Read(countBytes, sizeof countBytes) != sizeof countBytes) return fail(StatusCode::Malformed);
    const std::uint32_t count = krtLoad32(countBytes);
    // A count that the rest of the record cannot hold even with the smallest
    // entries is refused before anything is reserved for it.
    if (count > remaining() / kEntryMinimumBytes) return fail(StatusCode::Malformed);
    if (directory->SetCapacity(count) != krtErrorSuccess) return fail(StatusCode::NoMemory);

    for (std::uint32_t index = 0; index < count; ++index) {
        ArchiveEntryInfo* info = new (std::nothrow) ArchiveEntryInfo;
        if (!info) return fail(StatusCode::NoMemory);
        // Fields that the record does not provide stay zero.
        std::uint8_t fixed[kEntryFixedBytes] = {};
        NVCFile::Read(fixed, sizeof fixed);
        info->size = krtLoad64(fixed);
        info->attribute = krtLoad32(fixed + 8);
        info->encodeType = krtLoad32(fixed + 12);
        info->offset = krtLoad64(fixed + 16);
        std::memcpy(&info->timeStamp, fixed + 24, sizeof info->timeStamp);
        const std::uint32_t extraLength = krtLoad32(fixed + 32);

        // Lengths larger than what is left of the record are refused before
        // any allocation; the listing is damaged.
        StatusCode failure = StatusCode::Ok;
        if (extraLength > remaining())
            failure = StatusCode::Malformed;
        else if (!info->SetExtra(nullptr, extraLength))
            failure = StatusCode::NoMemory;
        if (failure == StatusCode::Ok && extraLength != 0) NVCFile::Read(info->extra, extraLength);
        std::uint8_t nameLengthBytes[4] = {};
        std::uint32_t nameLength = 0;
        if (failure == StatusCode::Ok) {
            NVCFile::Read(nameLengthBytes, sizeof nameLengthBytes);
            nameLength = krtLoad32(nameLengthBytes);
            if (nameLength > remaining()) failure = StatusCode::Malformed;
        }
        if (failure == StatusCode::Ok && nameLength != 0) {
            std::uint8_t* name = new (std::nothrow) std::uint8_t[nameLength];
            failure = StatusCode::NoMemory;
            if (name) {
                std::memset(name, 0, nameLength);
                NVCFile::Read(name, nameLength);
                if (SetStoredName(*info, name, nameLength)) failure = StatusCode::Ok;
                delete[] name;
            }
        }
        if (failure != StatusCode::Ok) {
            delete info;
            return fail(failure);
        }
        if (directory->InsertSorted(info) != krtErrorSuccess) return fail(StatusCode::NoMemory);
    }
    PushDirectory(directory);
    (void)AscendRecord();  // leaving a record reports no failure of its own
    return krtErrorSuccess;
}

KRTError ORVASArchive::WriteDirectory() {
    if (DescendRecord(kDirEntryId) != krtErrorSuccess) return krtErrorFailed;
    const ArchiveDirectory& directory = *directory_;
    bool ok = true;
    auto put = [&](const void* bytes, std::uint32_t length) {
        if (ok && length != 0) ok = NVCFile::Write(bytes, length) == length;
    };

    std::uint32_t count = 0;
    for (std::uint32_t index = 0; index < directory.GetCount(); ++index)
        if (directory.GetItem(index)->info) ++count;
    std::uint8_t countBytes[4];
    krtStore32(countBytes, count);
    put(countBytes, sizeof countBytes);

    for (std::uint32_t index = 0; index < directory.GetCount() && ok; ++index) {
        const ArchiveEntryInfo* info = directory.GetItem(index)->info;
        if (!info) continue;
        std::uint8_t fixed[kEntryFixedBytes];
        krtStore64(fixed, info->size);
        krtStore32(fixed + 8, info->attribute | attrUTF8Name);
        krtStore32(fixed + 12, info->encodeType);
        krtStore64(fixed + 16, info->offset);
        std::memcpy(fixed + 24, &info->timeStamp, sizeof info->timeStamp);
        // The crypt32 types always carry 8 bytes of extra information (CRC
        // and multiplier); before they are known, 8 zero bytes hold the room.
        const bool padExtra = (info->encodeType & 0x20000000) != 0 && info->extraLength < 8;
        krtStore32(fixed + 32, padExtra ? 8 : info->extraLength);
        put(fixed, sizeof fixed);
        if (padExtra) {
            const std::uint8_t zeros[8] = {};
            put(zeros, sizeof zeros);
        } else {
            put(info->extra, info->extraLength);
        }

        std::uint8_t nameLengthBytes[4];
        if (info->nameLength == 0) {
            krtStore32(nameLengthBytes, 0);
            put(nameLengthBytes, sizeof nameLengthBytes);
            continue;
        }
        // Names are written as UTF-8 (through UTF-16) with their NUL.
        const EWideString wide(info->name, -1);
        const std::size_t bytes = krtEncodeUnits(krtEncodingUtf8, wide.GetText(), wide.GetLength(), nullptr, 0);
        char* utf8 = bytes < 0xFFFFFFFFu ? new (std::nothrow) char[bytes + 1] : nullptr;
        if (!utf8 || (wide.GetLength() != 0 && wide.GetText() == nullptr)) {
            delete[] utf8;
            ok = false;
            break;
        }
        krtEncodeUnits(krtEncodingUtf8, wide.GetText(), wide.GetLength(), utf8, bytes);
        utf8[bytes] = '\0';
        krtStore32(nameLengthBytes, static_cast<std::uint32_t>(bytes + 1));
        put(nameLengthBytes, sizeof nameLengthBytes);
        put(utf8, static_cast<std::uint32_t>(bytes + 1));
        delete[] utf8;
    }
    (void)AscendRecord();  // leaving a record reports no failure of its own
    return ok ? krtErrorSuccess : krtErrorFailed;
}

// ---------------------------------------------------------------------------
// Moving through the tree

KRTError ORVASArchive::GetFileEntries(ArchiveEntryList& list) {
    if (!directory_) return Failed({StatusCode::NotFound});
    if (list.MergeAll(*directory_) != krtErrorSuccess) return Failed({StatusCode::NoMemory});
    return krtErrorSuccess;
}

KRTError ORVASArchive::DescendDirectory(const char* name, const ArchiveEntryList* entries) {
    DropOpenEntry();  // moving closes the open entry; its integrity result is dropped
    if (!directory_) return Failed({StatusCode::NotFound});
    ArchiveEntryInfo* info = directory_->FindEntry(name);
    if (!info || !info->IsDirectory()) return Failed({StatusCode::NotFound});

    if (attributes & OpenCreate) {
        // In an archive being written a subdirectory is only ever created;
        // without its list there is nothing to read, and seeking to read
        // would move the write position back into written data.
        if (!entries) return Failed({StatusCode::NotFound});
        info->offset = NVCFile::GetLargePosition();
        const SystemErrorWatch watch;
        if (DescendRecord(kFileDataId) != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        ArchiveDirectory* directory = new ArchiveDirectory;
        if (!directory) {
            (void)AscendRecord();  // leaving a record reports no failure of its own
            return Failed({StatusCode::NoMemory});
        }
        directory->name = info->GetName();
        directory->rewrite = true;
        if (directory->MergeAll(*entries) != krtErrorSuccess) {
            delete directory;
            (void)AscendRecord();  // leaving a record reports no failure of its own
            return Failed({StatusCode::NoMemory});
        }
        PushDirectory(directory);
        // A first listing; sizes and offsets are written again when the
        // directory is left.
        if (WriteDirectory() != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        return krtErrorSuccess;
    }

    const SystemErrorWatch watch;
    NVCFile::SeekLarge(static_cast<std::int64_t>(info->offset), FromBegin);
    if (DescendRecord(nullptr) != krtErrorSuccess) return Failed(watch.Reason(StatusCode::Malformed));
    if (LoadDirectory() != krtErrorSuccess) {  // its reason is kept
        // Leave the entered record again: the archive stays where it was.
        (void)AscendRecord();  // leaving a record reports no failure of its own
        return krtErrorFailed;
    }
    directory_->name = info->GetName();
    return krtErrorSuccess;
}

KRTError ORVASArchive::AscendDirectory() {
    DropOpenEntry();  // moving closes the open entry; its integrity result is dropped
    if (!directory_) return krtErrorSuccess;
    if (directory_->rewrite) {
        NVCFile::SeekLarge(0, FromBegin);
        const SystemErrorWatch watch;
        if (WriteDirectory() != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
    }
    PopDirectory();
    return AscendRecord();
}
