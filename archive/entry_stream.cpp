// ORVASArchive, entry side: opening, reading, writing and closing one entry
// of the current directory as the archive's byte stream.
//
// How an entry's "filedata" body holds its bytes depends on its encode type.
// A "raw" entry's body is the entry itself, so its stream is the container's
// record: reads stop at the record's end, seeks stay inside it, and the entry
// is never copied into memory, in either mode. The decoded types (ORVAS code,
// BSHF cipher, crypt32 and their combinations) build a chain of decoders over
// the underlying file at the body's first byte; their chains are set up in
// the switches of OpenFile, and until those decoders exist such entries fail
// to open.
#include <new>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/record_ids.h"


bool ORVASArchive::IsWritingEntry() const { return openEntry_ && entryWriting_; }

KRTError ORVASArchive::OnDecodeProgress(std::uint32_t done, std::uint32_t total) { return krtErrorSuccess; }

// ---------------------------------------------------------------------------
// Opening and closing

KRTError ORVASArchive::OpenFile(const char* name, const char* password, std::uint32_t streaming) {
    (void)CloseFile();  // opening a second entry closes the first; its integrity result is dropped
    if (!directory_) return krtErrorFailed;
    ArchiveEntryInfo* info = directory_->FindEntry(name);
    if (!info || info->IsDirectory()) return krtErrorFailed;

    if (directory_->rewrite) {
        // Writing: the entry's record starts here.
        info->offset = NVCFile::GetLargePosition();
        if (DescendRecord(kFileDataId) != krtErrorSuccess) return krtErrorFailed;
        switch (info->encodeType) {
        case archiveEncodeRaw:
            break;
        default:
            // The encoders of the other types are set up here.
            AscendRecord();
            return krtErrorFailed;
        }
        entryWriting_ = true;
    } else {
        // The offset is relative to the record that holds the listing; the
        // record there is entered whatever its id.
        NVCFile::SeekLarge(static_cast<std::int64_t>(info->offset), FromBegin);
        if (DescendRecord(nullptr) != krtErrorSuccess) return krtErrorFailed;
        switch (info->encodeType) {
        case archiveEncodeRaw:
            // Read straight from the record in either mode.
            break;
        default:
            // The decoder chains of the other types (and, in verified mode,
            // the decoded copy in memory) are built here.
            AscendRecord();
            return krtErrorFailed;
        }
        entryWriting_ = false;
    }
    openEntry_ = info;
    delivered_ = 0;
    checksum_[0] = checksum_[1] = checksum_[2] = checksum_[3] = 0;
    checksumIndex_ = 0;
    return krtErrorSuccess;
}

KRTError ORVASArchive::CloseFile() {
    if (!openEntry_) return krtErrorSuccess;
    KRTError result = krtErrorSuccess;
    if (entryWriting_) {
        // A raw entry's size is its record's length. The recorded length of a
        // record being written lags behind the last write until the next
        // seek, so it is brought up to date first.
        NVCFile::SeekLarge(0, FromCurrent);
        openEntry_->size = NVCFile::GetLargeLength();
    }
    openEntry_ = nullptr;
    entryWriting_ = false;
    AscendRecord();
    return result;
}

// ---------------------------------------------------------------------------
// The entry as a byte stream

std::uint32_t ORVASArchive::Read(void* buffer, std::uint32_t count) {
    // A raw entry is its record; with no entry open this is the container.
    return NVCFile::Read(buffer, count);
}

std::uint32_t ORVASArchive::Write(const void* buffer, std::uint32_t count) {
    return NVCFile::Write(buffer, count);
}

std::uint64_t ORVASArchive::GetLargeLength() {
    // A read entry reports its decoded size; a raw entry being written, the
    // length of its record.
    if (openEntry_ && !entryWriting_) return openEntry_->size;
    return NVCFile::GetLargeLength();
}

std::uint64_t ORVASArchive::SeekLarge(std::int64_t distance, int origin) {
    return NVCFile::SeekLarge(distance, origin);
}

std::uint64_t ORVASArchive::GetLargePosition() { return NVCFile::GetLargePosition(); }

std::uint32_t ORVASArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint32_t ORVASArchive::Seek(std::int32_t distance, int origin) {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

std::uint32_t ORVASArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

KRTFileObject* ORVASArchive::Duplicate() { return NVCFile::Duplicate(); }

// ---------------------------------------------------------------------------
// Undecoded view of an entry

KRTFileObject* ORVASArchive::OpenRelative(const char16_t* name, std::uint32_t flags) {
    // A container being written has no stored bytes to view yet, and a copy
    // of its record stack would write stale record headers when deleted.
    if (!directory_ || (attributes & OpenCreate)) return nullptr;
    const EString narrow(name, -1);
    const ArchiveEntryInfo* info = directory_->FindEntry(narrow.GetText());
    if (!info) return nullptr;
    KRTFileObject* copy = NVCFile::Duplicate();
    NVCFile* view = krtDynamicCast<NVCFile>(copy);
    if (!view) {
        delete copy;
        return nullptr;
    }
    // The copy stands where this archive stands: inside the open entry's
    // record when one is open, so it first leaves that record.
    if (openEntry_) view->AscendRecord();
    view->SeekLarge(static_cast<std::int64_t>(info->offset), FromBegin);
    if (view->DescendRecord(nullptr) != krtErrorSuccess) {
        delete view;
        return nullptr;
    }
    return view;
}
