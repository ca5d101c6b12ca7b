// ORVASArchive, entry side: opening, reading, writing and closing one entry
// of the current directory as the archive's byte stream.
//
// Entry states: none open; a raw entry open (its stream is the container's
// record: reads stop at the record's end, seeks stay inside it, and it is
// never copied into memory, in either mode); a decoded entry read in
// streaming mode (a decode chain exists); a decoded entry held in memory
// (verified mode); an entry open for writing (raw, or an encode chain). The
// chains themselves are archive/entry_codec.h.
//
// Integrity: "orvas_code", "bshf_crypt" and "orvas_crypt" carry the XOR
// checksum of their decoded bytes (byte p into checksum[p mod 4]) in the last
// 4 bytes of the record body; the crypt32 types carry a CRC-32 in bytes 0 to
// 3 of their extra information. A streaming reader's check at CloseFile
// covers exactly the bytes delivered.
//
// A reading chain takes the stored bytes through a ContainerBodySource, which
// keeps the container's cached position of the underlying file true; a
// writing chain writes the file directly, and a container being written
// caches no position. No caller has to remember anything after a chain call.
#include <memory>
#include <new>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/record_ids.h"
#include "files/memory_file.h"

namespace {

// Verified mode decodes in steps of this size, reporting progress after each.
constexpr std::uint32_t kVerifyStep = 16384;

bool IsKnownEncodeType(std::uint32_t type) { return ArchiveEncodeTypeName(type) != nullptr; }

}  // namespace

bool ORVASArchive::IsWritingEntry() const { return openEntry_ && entryWriting_; }

KRTError ORVASArchive::OnDecodeProgress(std::uint32_t done, std::uint32_t total) { return krtErrorSuccess; }

// ---------------------------------------------------------------------------
// Opening and closing

void ORVASArchive::ReleaseEntryState() {
    decoder_.Release();
    encoder_.Release();
    memoryCopy_.reset();
}

Status ORVASArchive::ShortReadReason(Status reason, StatusCode damaged) const {
    if (reason.code != StatusCode::Truncated && reason.code != StatusCode::CheckFailed) return reason;
    if (entryCut_) return Status{StatusCode::Truncated};
    return Status{reason.code == StatusCode::Truncated ? damaged : reason.code};
}

bool ORVASArchive::StoredChecksumEquals(const std::uint8_t (&expected)[4]) {
    std::uint8_t stored[4] = {};
    NVCFile::SeekLarge(-4, FromEnd);
    // A body shorter than 4 bytes has no checksum.
    if (NVCFile::GetLargeLength() < 4 || NVCFile::Read(stored, 4) != 4) return false;
    return stored[0] == expected[0] && stored[1] == expected[1] && stored[2] == expected[2] &&
           stored[3] == expected[3];
}

KRTError ORVASArchive::DecodeIntoMemory(const ArchiveEntryInfo& info) {
    // The memory copy holds at most 4 GiB - 1 bytes: a larger entry fails
    // instead of being cut to the low 32 bits of its size.
    if (info.size > 0xFFFFFFFFu) return Failed({StatusCode::NoMemory});
    const auto n = static_cast<std::uint32_t>(info.size);
    std::unique_ptr<EMemoryFile> memory(new EMemoryFile);
    const std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kVerifyStep]);
    if (!memory || !work || memory->Create(n) != krtErrorSuccess) return Failed({StatusCode::NoMemory});
    EntryXorChecksum checksum;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t k = n - done < kVerifyStep ? n - done : kVerifyStep;
        const std::uint32_t got = decoder_.Read(work.get(), k);
        if (got < k) return Failed(ShortReadReason(decoder_.GetReadStatus(), StatusCode::CheckFailed));
        if (memory->Write(work.get(), k) != k) return Failed({StatusCode::NoMemory});
        checksum.Add(work.get(), k);
        done += k;
        const KRTError progress = OnDecodeProgress(done, n);
        if (progress != krtErrorSuccess) {
            lastStatus_ = Status{StatusCode::Cancelled};
            return progress;
        }
    }
    const bool crc = decoder_.HasCrc();
    Status check = crc ? decoder_.CheckCrc() : Status{};
    // The XOR checksum follows the encoded data: the chain goes first.
    decoder_.Release();
    if (!crc && !StoredChecksumEquals(checksum.sum)) check = Status{StatusCode::CheckFailed};
    if (!check.Ok()) return Failed(check);
    memory->Seek(0, FromBegin);
    memoryCopy_ = std::move(memory);
    return krtErrorSuccess;
}

KRTError ORVASArchive::OpenFile(const char* name, const char* password, std::uint32_t streaming) {
    DropOpenEntry();  // opening a second entry closes the first; its integrity result is dropped
    if (!directory_) return Failed({StatusCode::NotFound});
    ArchiveEntryInfo* info = directory_->FindEntry(name);
    if (!info || info->IsDirectory()) return Failed({StatusCode::NotFound});
    const std::uint32_t type = info->encodeType;

    if (directory_->rewrite) {
        // Writing: the entry's record starts here.
        if (!IsKnownEncodeType(type)) return Failed({StatusCode::UnsupportedType});
        info->offset = NVCFile::GetLargePosition();
        const SystemErrorWatch watch;
        if (DescendRecord(kFileDataId) != krtErrorSuccess)
            return Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        std::uint64_t seed = 0;
        const bool seeded = GetEntryMultiplierSeed(++entriesWritten_, &seed);
        if (type != archiveEncodeRaw && encoder_.Start(*info, GetUnderlyingFile(), password, compressionLevel_,
                                                   seeded ? &seed : nullptr) != krtErrorSuccess) {
            ReleaseEntryState();
            (void)AscendRecord();  // the empty record stays; the open fails
            return Failed({StatusCode::NoMemory});  // the types are known: only memory can fail the start
        }
        entryWriting_ = true;
    } else {
        // The offset is relative to the record that holds the listing; the
        // record there is entered whatever its id.
        const SystemErrorWatch watch;
        NVCFile::SeekLarge(static_cast<std::int64_t>(info->offset), FromBegin);
        if (DescendRecord(nullptr) != krtErrorSuccess) return Failed(watch.Reason(StatusCode::Malformed));
        entryCut_ = IsRecordCut();
        if (type != archiveEncodeRaw) {
            // The chain starts at the first byte of the body, where the
            // underlying file now stands.
            const Status built = decoder_.Build(*info, std::make_unique<ContainerBodySource>(*this), password);
            KRTError result = built.Ok() ? krtErrorSuccess : Failed(built);
            if (result == krtErrorSuccess && streaming == 0) result = DecodeIntoMemory(*info);
            if (result != krtErrorSuccess) {
                ReleaseEntryState();
                (void)AscendRecord();  // back at the directory, as before the call
                return result;
            }
        }
        entryWriting_ = false;
    }
    openEntry_ = info;
    delivered_ = 0;
    checksum_.Reset();
    return krtErrorSuccess;
}

void ORVASArchive::DropOpenEntry() {
    // Not a call of the caller's: its failure is not the last one.
    const Status kept = lastStatus_;
    (void)CloseFile();  // the integrity result is dropped
    lastStatus_ = kept;
}

KRTError ORVASArchive::CloseFile() {
    if (!openEntry_) {
        ReleaseEntryState();
        return krtErrorSuccess;
    }
    KRTError result = krtErrorSuccess;
    if (entryWriting_) {
        if (encoder_.IsStarted()) {
            // The encoder sets the size and writes the XOR checksum after the
            // encoded data.
            const SystemErrorWatch watch;
            if (encoder_.Finish(*openEntry_) != krtErrorSuccess)
                result = Failed(watch.Reason(StatusCode::WriteError, StatusCode::WriteError));
        } else {
            // A raw entry's size is its record's length. The recorded length
            // of a record being written lags behind the last write until the
            // next seek, so it is brought up to date first.
            NVCFile::SeekLarge(0, FromCurrent);
            openEntry_->size = NVCFile::GetLargeLength();
        }
    } else if (decoder_.IsBuilt()) {
        const bool crc = decoder_.HasCrc();
        Status check = crc ? decoder_.CheckCrc() : Status{};
        // The XOR checksum follows the encoded data: the chain goes first.
        decoder_.Release();
        if (!crc && !StoredChecksumEquals(checksum_.sum)) check = Status{StatusCode::CheckFailed};
        if (!check.Ok()) result = Failed(check);
    }
    ReleaseEntryState();
    openEntry_ = nullptr;
    entryWriting_ = false;
    entryCut_ = false;
    (void)AscendRecord();  // leaving a record fixes its length when it was written
    return result;
}

bool ORVASArchive::GetEntryMultiplierSeed(std::uint64_t ordinal, std::uint64_t* seed) const {
    // Each entry draws from its own point of the seeded sequence.
    *seed = multiplierSeed_ + 0x9E3779B97F4A7C15ull * ordinal;
    return seededMultipliers_;
}

KRTError ORVASArchive::WriteEncodedFile(const char* name, const ArchiveEntryInfo& encoded, KRTFileObject* stored) {
    DropOpenEntry();  // as OpenFile: an entry still open is closed first
    if (!directory_ || !directory_->rewrite || !stored) return krtErrorFailed;
    ArchiveEntryInfo* info = directory_->FindEntry(name);
    if (!info || info->IsDirectory() || info->encodeType != encoded.encodeType || !IsKnownEncodeType(info->encodeType)) {
        return krtErrorFailed;
    }
    // The crypt32 types keep their multiplier and CRC-32 in the extra
    // information; the others leave the listing's as it is.
    if (EntryHasCrc(info->encodeType) && !info->SetExtra(encoded.extra, encoded.extraLength)) return krtErrorFailed;
    ++entriesWritten_;
    info->offset = NVCFile::GetLargePosition();
    if (DescendRecord(kFileDataId) != krtErrorSuccess) return krtErrorFailed;
    KRTError result = krtErrorSuccess;
    std::uint8_t block[16384];
    for (;;) {
        const std::uint32_t got = stored->Read(block, sizeof block);
        if (got == 0) break;
        if (NVCFile::Write(block, got) != got) {
            result = krtErrorFailed;
            break;
        }
    }
    // A raw entry's size is its record's length (brought up to date by a
    // seek); an encoded one's is the decoded size its encoder counted.
    if (info->encodeType == archiveEncodeRaw) {
        NVCFile::SeekLarge(0, FromCurrent);
        info->size = NVCFile::GetLargeLength();
    } else {
        info->size = encoded.size;
    }
    (void)AscendRecord();  // leaving a record fixes its length when it was written
    return result;
}

// ---------------------------------------------------------------------------
// The entry as a byte stream

std::uint32_t ORVASArchive::Read(void* buffer, std::uint32_t count) {
    if (memoryCopy_) return memoryCopy_->Read(buffer, count);
    if (!decoder_.IsBuilt()) {
        // A raw entry is its record; with no entry open (or one being
        // written) this is the container.
        if (!openEntry_ || entryWriting_) return NVCFile::Read(buffer, count);
        const std::uint64_t position = NVCFile::GetLargePosition();
        const std::uint64_t left = openEntry_->size > position ? openEntry_->size - position : 0;
        const SystemErrorWatch watch;
        const std::uint32_t got = NVCFile::Read(buffer, count);
        if (got < count && got < left)
            lastStatus_ = ShortReadReason(watch.Reason(StatusCode::Truncated), StatusCode::Malformed);
        return got;
    }
    const std::uint64_t left = openEntry_->size - delivered_;
    if (count > left) count = static_cast<std::uint32_t>(left);
    if (count == 0) return 0;
    std::uint32_t got = decoder_.Read(buffer, count);
    if (got > count) got = count;
    if (got < count) lastStatus_ = ShortReadReason(decoder_.GetReadStatus(), StatusCode::CheckFailed);
    if (!decoder_.HasCrc()) checksum_.Add(buffer, got);
    delivered_ += got;
    return got;
}

std::uint32_t ORVASArchive::Write(const void* buffer, std::uint32_t count) {
    if (encoder_.IsStarted()) return encoder_.Write(buffer, count);
    // A decoded entry being read takes no bytes; a raw one writes its record,
    // and with no entry open this is the container.
    if (decoder_.IsBuilt() || memoryCopy_) return 0;
    return NVCFile::Write(buffer, count);
}

std::uint64_t ORVASArchive::GetLargeLength() {
    if (memoryCopy_) return memoryCopy_->GetLargeLength();
    if (encoder_.IsStarted()) return encoder_.GetDelivered();
    // A read entry reports its decoded size; a raw entry being written, the
    // length of its record.
    if (openEntry_ && !entryWriting_) return openEntry_->size;
    return NVCFile::GetLargeLength();
}

std::uint64_t ORVASArchive::SeekLarge(std::int64_t distance, int origin) {
    if (memoryCopy_) return memoryCopy_->SeekLarge(distance, origin);
    if (decoder_.IsBuilt() || encoder_.IsStarted()) {
        // The chain reads (or writes) the underlying file straight on: only a
        // seek that stays where the stream stands succeeds.
        const std::uint64_t position = GetLargePosition();
        std::uint64_t base = position;
        if (origin == FromBegin) base = 0;
        if (origin == FromEnd) base = GetLargeLength();
        const std::uint64_t target = base + static_cast<std::uint64_t>(distance);
        return target == position ? position : 0;
    }
    return NVCFile::SeekLarge(distance, origin);
}

std::uint64_t ORVASArchive::GetLargePosition() {
    if (memoryCopy_) return memoryCopy_->GetLargePosition();
    if (decoder_.IsBuilt()) return delivered_;
    if (encoder_.IsStarted()) return encoder_.GetDelivered();
    return NVCFile::GetLargePosition();
}

std::uint32_t ORVASArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint32_t ORVASArchive::Seek(std::int32_t distance, int origin) {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

std::uint32_t ORVASArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

KRTFileObject* ORVASArchive::Duplicate() {
    // A deep copy of the decoded entry, positioned at 0.
    if (memoryCopy_) {
        KRTFileObject* copy = memoryCopy_->Duplicate();
        if (copy) copy->SeekLarge(0, FromBegin);
        return copy;
    }
    return NVCFile::Duplicate();
}

// ---------------------------------------------------------------------------
// Undecoded view of an entry

KRTFileObject* ORVASArchive::OpenRelative(const char16_t* name, std::uint32_t flags) {
    // A container being written has no stored bytes to view yet, and a copy
    // of its record stack would write stale record headers when deleted.
    if (!directory_ || (attributes & OpenCreate)) return nullptr;
    const EString narrow(name, -1);
    const ArchiveEntryInfo* info = directory_->FindEntry(narrow.GetText());
    if (!info) return nullptr;
    std::unique_ptr<KRTFileObject> copy(NVCFile::Duplicate());
    NVCFile* view = krtDynamicCast<NVCFile>(copy.get());
    if (!view) return nullptr;
    // The copy stands where this archive stands: inside the open entry's
    // record when one is open, so it first leaves that record.
    if (openEntry_) (void)view->AscendRecord();  // the copy leaves the record the archive stands in
    view->SeekLarge(static_cast<std::int64_t>(info->offset), FromBegin);
    if (view->DescendRecord(nullptr) != krtErrorSuccess) return nullptr;
    return copy.release();
}
