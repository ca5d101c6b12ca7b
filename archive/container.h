// NVCFile: the record container of the engine's data files.
//
// A container is a 64-byte file header followed by a tree of tagged records.
// Every record is a 16-byte header (8-byte id, 64-bit body length) and a body
// that may hold further records; records of one level follow each other with
// no count or terminator, a level ends where its enclosing body ends. The last
// 16 bytes of the file header are the header of the root record, whose body
// is the rest of the file.
//
// NVCFile is itself a file object over another one (the underlying object,
// not owned). It keeps a stack of open records; every Read, Write, seek,
// length and position is relative to the body of the innermost open record.
//
// Position of the underlying object: a container opened for reading takes it
// to be where its own last call left it, instead of asking the underlying
// object before every transfer (for an operating-system file that question is
// a system call per Read, as costly as a sizeable part of the read itself).
// A reader that must read the underlying object past the end of the
// innermost record (a decoder reading ahead in its own block sizes) does so
// through ReadThrough, which keeps that position true. Whoever moves the
// underlying object in any other way while the container is open calls
// ForgetUnderlyingPosition afterwards. A container being written always asks.
//
// Virtual slots after the fifteen of KRTFileObject:
//   16 DescendRecord  17 AscendRecord
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"

// Byte layout of the file header (all numbers little-endian):
//   0  8  magic "Ondri" 0x1A 0x00 0x00
//   8  4  fileId
//  12  4  reserved, must be 0
//  16 32  description, NUL-padded ASCII
//  48  8  root record id (zeros)
//  56  8  root record length
// InitFileHeader treats 16..63 as one 48-byte description area; closing a
// created container overwrites 48..63 with the root record header.
struct NVCFileHeader {
    std::uint8_t magic[8];
    std::uint32_t fileId;
    std::uint32_t reserved;
    std::uint8_t description[32];
    std::uint8_t rootId[8];
    std::uint64_t rootLength;
};
static_assert(sizeof(NVCFileHeader) == 64, "the file header is 64 bytes on disk");

// The 16 bytes in front of every record body. A length of all ones means the
// body runs to the end of the underlying object.
struct NVCRecordHeader {
    std::uint8_t id[8];
    std::uint64_t length;
};
static_assert(sizeof(NVCRecordHeader) == 16, "a record header is 16 bytes on disk");

inline constexpr std::uint64_t nvcLengthToEnd = ~std::uint64_t{0};

// File ids of the engine's container kinds.
enum : std::uint32_t {
    nvcFileArchive = 0x02000400,
    nvcFileRasterImage = 0x03000100,
    nvcFileSurfaceAttribute = 0x03001100,
    nvcFileModelObject = 0x03001200,
};

// The diagnostic trace hook that receives the container's header failures.
// The default routine discards every text; a test may install its own.
using NVCTraceHook = void (*)(const char* text);
NVCTraceHook NVCSetTraceHook(NVCTraceHook hook);

class NVCFile : public KRTFileObject {
    KRT_CLASS(NVCFile, KRTFileObject)

public:
    NVCFile() = default;
    ~NVCFile() override;
    NVCFile(const NVCFile&) = delete;
    NVCFile& operator=(const NVCFile&) = delete;

    // Fills the 64-byte header: magic, file id, reserved 0, and at most 41
    // characters of description from offset 16 (the default text of the file
    // id when `description` is null), zeros up to offset 63.
    static void InitFileHeader(NVCFileHeader* header, std::uint32_t fileId, const char* description);

    // Closes what was open, then opens over `file` (which must outlive the
    // container): in write mode when `file` was opened with OpenCreate and a
    // header is given (the header is written at the current position), else
    // in read mode (the header is read and checked there).
    [[nodiscard]] KRTError Open(KRTFileObject* file, const NVCFileHeader* header = nullptr);
    // Ascends out of every open record (writing back record lengths of a
    // created container), deletes an owned underlying object, forgets it.
    void Close();

    // Slot 16. Write mode: writes a header for a new record `id` and enters
    // it. Read mode: enters the next record whose id is `id` (skipping the
    // bodies of others), or the next record whatever its id when null.
    [[nodiscard]] virtual KRTError DescendRecord(const void* id);
    // Slot 17. Leaves the innermost record, writing back its final length when
    // it was being written; the position is then just past its body.
    [[nodiscard]] virtual KRTError AscendRecord();

    KRTFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t GetLength() override;
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override;
    [[nodiscard]] KRTError SetEndOfFile() override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
    std::uint64_t GetLargePosition() override;

    // The header read by Open in read mode.
    const NVCFileHeader& GetFileHeader() const { return header_; }
    // The object the container reads and writes; null when closed.
    KRTFileObject* GetUnderlyingFile() const { return underlying_; }
    // Makes the next call ask the underlying object for its position again.
    void ForgetUnderlyingPosition() { positionKnown_ = false; }
    // Reads the underlying object straight on from where it stands, not cut
    // at the end of the innermost record, and moves the container's record of
    // that position along. 0 when closed.
    std::uint32_t ReadThrough(void* buffer, std::uint32_t count);

    // Number of open records, the root included; 0 when closed.
    std::uint32_t GetRecordDepth() const;
    // The absolute position, in the underlying object, of the innermost open
    // record's body (0 for the root); a record is identified by it.
    std::uint64_t GetRecordBodyStart() const { return top_ ? top_->bodyStart : 0; }
    // The id of the innermost open record (zeros for the root); null when
    // closed.
    const std::uint8_t* GetRecordId() const;
    // Whether the innermost record, entered for reading, claims a length
    // that the record holding it (in the end, the file) has no room for: its
    // body is cut short. A length of all ones is not a claim.
    bool IsRecordCut() const;

private:
    // One open record. `id` and `length` sit next to each other in the order
    // of NVCRecordHeader, so a frame is written back in one 16-byte write.
    struct RecordFrame {
        RecordFrame* next;       // the enclosing record; null for the root
        bool writing;            // the body is being written; its length grows
        std::uint64_t bodyStart; // absolute position of the body in the underlying object
        NVCRecordHeader record;  // id and body length
        bool cut;                // the stored length was cut to the room there is
    };

    bool IsWriteMode() const { return (attributes & OpenCreate) != 0; }
    bool PushFrame(bool writing, std::uint64_t bodyStart, const NVCRecordHeader& record, bool cut = false);
    void PopFrame();
    std::uint64_t RelativePosition();
    std::uint64_t CutToRecord(std::uint32_t count);
    // The underlying object's absolute position, from the cache when known.
    std::uint64_t UnderlyingPosition();
    // Records that the underlying object now stands at `absolute` (kept only
    // in read mode).
    void KnowUnderlyingPosition(std::uint64_t absolute);
    std::uint64_t SeekUnderlying(std::uint64_t absolute);

    KRTFileObject* underlying_ = nullptr;
    KRTFileObject* ownedUnderlying_ = nullptr;
    RecordFrame* top_ = nullptr;
    NVCFileHeader header_{};
    std::uint64_t knownPosition_ = 0;  // absolute; valid while positionKnown_
    bool positionKnown_ = false;
};
