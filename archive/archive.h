// ORVASArchive: a directory tree of files stored in one container.
//
// On-disk layout inside the container (numbers little-endian):
//   root record body:  "DirEntry" record (the root listing), then one
//                      "filedata" record per entry of the root
//   file entry:        its "filedata" body holds the stored bytes; for a
//                      "raw" entry the body is the file itself
//   subdirectory:      its "filedata" body starts with its own "DirEntry"
//                      record, followed by the "filedata" records of its
//                      entries
//   entry offset:      position of the entry's "filedata" record header,
//                      relative to the body of the record that holds the
//                      listing (root body, or the subdirectory's body)
//
// The archive keeps a stack of directories that moves together with the
// container's stack of records: each ArchiveDirectory corresponds to one open
// record. A read archive has an empty base directory below the root (it
// corresponds to no record); a created archive has the root at the bottom.
//
// While an entry is open (OpenFile .. CloseFile), the byte-stream slots act on
// the entry instead of the container.
//
// The archive and its directories are implemented in archive.cpp, the
// entry-stream members (OpenFile to OnDecodeProgress) in entry_stream.cpp.
//
// Virtual slots: 5 to 10 and 12 to 14 are the entry-stream forms, 11, 16 and
// 17 are NVCFile's, 15 is OpenRelative, 18 is OnDecodeProgress.
#pragma once
#include <cstdint>
#include <memory>

#include "archive/container.h"
#include "archive/entry_codec.h"
#include "archive/entry_info.h"
#include "foundation/status/status.h"

class ArchiveEntryList;
class ArchiveDirectory;

class ORVASArchive : public NVCFile {
    KRT_CLASS(ORVASArchive, NVCFile)

public:
    ORVASArchive() = default;
    ~ORVASArchive() override;

    // Opens the archive held in `file` (which must outlive the archive). When
    // `file` was opened with OpenCreate and `entries` is given, a new archive
    // is created whose root lists copies of `entries`; otherwise the archive
    // is read and its root listing loaded.
    [[nodiscard]] KRTError Open(KRTFileObject* file, const ArchiveEntryList* entries = nullptr);
    // Closes the open entry, writes the listings of created directories once
    // more with their final sizes and offsets, and closes the container.
    void Close();

    // Merges deep copies of the current directory's entries into `list`: an
    // item that compares equal (ASCII case folded) gets the new information
    // and keeps its text; other entries are inserted in order.
    [[nodiscard]] KRTError GetFileEntries(ArchiveEntryList& list);
    // Makes the named subdirectory current. Reading: loads its listing.
    // Creating (`entries` given, archive being created): starts its
    // "filedata" record and writes a first listing of copies of `entries`.
    // On failure the archive stays at the current directory.
    [[nodiscard]] KRTError DescendDirectory(const char* name, const ArchiveEntryList* entries = nullptr);
    // Makes the parent directory current (rewriting a created listing first).
    [[nodiscard]] KRTError AscendDirectory();
    // The current directory; null when closed.
    ArchiveDirectory* GetCurrentDirectory() const { return directory_; }

    // Opens the named entry of the current directory as the archive's byte
    // stream: for reading in a read archive, for writing in a directory being
    // created (the entry must already be listed there). `password` is 8-bit
    // text or null; `streaming` non-zero decodes as the entry is read, 0
    // decodes the whole entry at open and checks it. An entry that is still
    // open is closed first.
    [[nodiscard]] KRTError OpenFile(const char* name, const char* password, std::uint32_t streaming);
    // Closes the open entry: 0, or 1 when a read entry fails its integrity
    // check, or when an entry being written could not be written whole (an
    // encoder's output or its checksum did not reach the file). With no entry
    // open, does nothing and returns 0.
    [[nodiscard]] KRTError CloseFile();
    // The information of the open entry; null when none is open.
    const ArchiveEntryInfo* GetOpenEntry() const { return openEntry_; }

    // The reason of the most recent failure of Open, GetFileEntries,
    // DescendDirectory, AscendDirectory, OpenFile, CloseFile (a failed
    // integrity check, or an entry not written whole) or of a Read that
    // delivered fewer bytes than the open entry still holds; success while
    // none has failed. A call that succeeds leaves it as it is, and so does
    // the close of an entry that another call does first (whose integrity
    // result is dropped).
    Status GetLastStatus() const { return lastStatus_; }

    // While an entry is open these act on it. A decoded entry read in
    // streaming mode cannot be sought: a seek that would move fails (returns
    // 0) and moves nothing; its position is the count of bytes delivered.
    KRTFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t GetLength() override;
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
    std::uint64_t GetLargePosition() override;
    // A separate container view positioned at the start of the stored,
    // undecoded bytes of the named entry of the current directory; null when
    // there is no such entry. `flags` is not used.
    KRTFileObject* OpenRelative(const char16_t* name, std::uint32_t flags) override;

    // Slot 18: called during a verified open with the bytes decoded so far and
    // the entry's size; a non-zero result stops the open with that value.
    [[nodiscard]] virtual KRTError OnDecodeProgress(std::uint32_t done, std::uint32_t total);

    // The ORVAS compression level of the entries written from now on: 1
    // (fastest) to 9 (smallest); 0, the default, is the coder's built-in
    // greedy parse. Every level writes the same format.
    void SetCompressionLevel(int level) { compressionLevel_ = level; }
    int GetCompressionLevel() const { return compressionLevel_; }

    // Reproducible archives: the multipliers of the crypt32 entries written
    // from now on are drawn from a sequence that starts at `seed` (the n-th
    // such entry gets the n-th draw), instead of a fresh one from the clock,
    // so the same entries written in the same order give the same bytes.
    void SetMultiplierSeed(std::uint64_t seed) {
        multiplierSeed_ = seed;
        seededMultipliers_ = true;
        entriesWritten_ = 0;
    }
    // The seed of the crypt32 multiplier of the `ordinal`-th entry (from 1)
    // written since SetMultiplierSeed, raw or encoded, by OpenFile or
    // WriteEncodedFile; false when the multipliers are not seeded.
    bool GetEntryMultiplierSeed(std::uint64_t ordinal, std::uint64_t* seed) const;
    // The ordinal the next entry written will have.
    std::uint64_t GetNextEntryOrdinal() const { return entriesWritten_ + 1; }

    // Writes the named entry of a directory being created from its stored
    // form, made beforehand by an EntryEncoder (on any thread) with the
    // compression level and multiplier seed that OpenFile would have used:
    // `encoded` is the information that encoder finished (decoded size,
    // extra information), `stored` holds the stored bytes from its current
    // position to its end. The archive is then byte for byte what OpenFile,
    // Write and CloseFile would have made. krtErrorFailed when the entry is
    // not listed here, is a directory, has another encode type, or the bytes
    // do not all reach the file.
    [[nodiscard]] KRTError WriteEncodedFile(const char* name, const ArchiveEntryInfo& encoded, KRTFileObject* stored);

private:
    // Reads the "DirEntry" record at the current position of the current
    // record and pushes its directory.
    [[nodiscard]] KRTError LoadDirectory();
    // Writes the current directory as a "DirEntry" record at the current
    // position.
    [[nodiscard]] KRTError WriteDirectory();
    void PushDirectory(ArchiveDirectory* directory);
    void PopDirectory();
    bool IsWritingEntry() const;
    // Verified mode: decodes the whole entry through the chain into a memory
    // copy and checks it; the chain is released either way.
    [[nodiscard]] KRTError DecodeIntoMemory(const ArchiveEntryInfo& info);
    // The 4 bytes at the end of the open record against `expected`.
    bool StoredChecksumEquals(const std::uint8_t (&expected)[4]);
    // Releases the chains and the memory copy after a failed open.
    void ReleaseEntryState();
    // Closes an entry still open before another call goes on, dropping its
    // integrity result and leaving GetLastStatus as it was.
    void DropOpenEntry();
    // The reason a read of the open entry came short, from the chain's (or
    // the raw record's) reason. The data running out, or failing to decode,
    // is Truncated when the file ends inside the entry's record; otherwise
    // data that run out have run past their record, as damaged data do
    // (`damaged`). System failures and a wrong password stay as they are.
    Status ShortReadReason(Status reason, StatusCode damaged) const;
    // Keeps `status` as the last failure's reason; returns krtErrorFailed.
    KRTError Failed(Status status) {
        lastStatus_ = status;
        return krtErrorFailed;
    }

    ArchiveDirectory* directory_ = nullptr;  // top of the directory stack
    Status lastStatus_;                      // see GetLastStatus

    // Entry-stream state (see entry_stream.cpp).
    ArchiveEntryInfo* openEntry_ = nullptr;  // owned by the current directory
    bool entryWriting_ = false;              // opened in a directory being created
    bool entryCut_ = false;                  // the file ends inside the open entry's record
    std::uint64_t delivered_ = 0;            // decoded bytes delivered since the open
    EntryXorChecksum checksum_;              // running XOR checksum of decoded bytes
    EntryDecodeChain decoder_;               // a decoded entry read in streaming mode
    int compressionLevel_ = 0;
    bool seededMultipliers_ = false;
    std::uint64_t multiplierSeed_ = 0;
    std::uint64_t entriesWritten_ = 0;       // file entries written since SetMultiplierSeed
    EntryEncoder encoder_;                   // an encoded entry being written
    std::unique_ptr<KRTFileObject> memoryCopy_;  // a decoded entry opened in verified mode (an EMemoryFile)
};
