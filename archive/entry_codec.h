// The chains of codecs that an archive entry's encode type builds over its
// stored bytes, for reading and for writing, and SKRTFileInterface, the
// stream view of a file object on which the writing chains stand.
//
// Reading chains (top first; each reads the one beneath it):
//   "orvas_code"     ORVASDecodeContext (ORVAS)          <- body
//   "bshf_crypt"     ORVASDecodeContext (BSHF)           <- body
//   "orvas_crypt"    ORVASDecodeContext (ORVAS) <- ORVASDecodeContext (BSHF) <- body
//   "crypt32"        CRC32InputStream <- MGLDecrypt32InputStream <- body
//   "orvas_crypt32"  CRC32InputStream <- MGLORVASNDecodeContext over its
//                    MGLDecodeBitStream <- MGLDecrypt32InputStream <- body
// A reading chain is a stack of owned stages, each an input stream over the
// one beneath it, the bottom being the source it was built over ("body":
// ContainerBodySource in the archive); it reads through its top stage only
// and releases its stages top first. Its decoders read ahead in their own
// block sizes, also past the end of the entry's record.
//
// Writing chains are their mirror images (ORVASEncodeContext, BSHF
// encipherer, MGLORVASNEncodeContext over MGLEncodeBitStream,
// MGLEncrypt32OutputStream, CRC32OutputStream), stacks of owned stages over
// the file, which they write from its current position; a container being
// written keeps no cached position of its file, so nothing goes stale. They
// are finished top first, each stage's last output going into the one
// beneath. "raw" has no chain: its stream is the container's record. A chain
// owns every object in it and deletes them top-down; it never owns the file.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "archive/entry_info.h"
#include "codecs/orvas_parser.h"
#include "codecs/streams.h"
#include "foundation/file/file_object.h"
#include "foundation/object/object.h"
#include "foundation/status/status.h"

class ORVASDecodeContext;
class ORVASEncodeContext;
class MGLORVASNDecodeContext;
namespace ORVAS {
class MGLDecrypt32InputStream;
class MGLEncrypt32OutputStream;
class MGLDecodeBitStream;
class MGLEncodeBitStream;
class MGLORVASNEncodeContext;
}  // namespace ORVAS
namespace MirelCL {
class CRC32InputStream;
class CRC32OutputStream;
}  // namespace MirelCL
class NVCFile;

// Tells a system failure from data that end. Made before a transfer, it
// clears the thread's last system error; Reason then gives the system's
// reason when the transfer recorded one, `otherwise` when it did not (file
// objects that are not system files never record one).
class SystemErrorWatch {
public:
    SystemErrorWatch();
    Status Reason(StatusCode otherwise, StatusCode systemFailure = StatusCode::ReadError) const;
};

// A stage of a reading chain: an input stream over the stage beneath it
// that can tell why it delivered fewer bytes than asked.
class EntryDecodeStage : public MBase::SInputStream {
public:
    // Ok while nothing went wrong; otherwise the first reason the stage's
    // output stopped short (Truncated, CheckFailed, or a system read failure
    // with the system's code).
    virtual Status GetStatus() const = 0;
};

// The stored bytes of an entry as the bottom stage of its reading chain: the
// container's underlying file read straight on from where it stands (the
// first byte of the entry's body when the chain is built), through
// NVCFile::ReadThrough. Every byte a chain takes from the file passes here,
// so the container's cached position of its file stays true by construction.
// The container is not owned. Its status after a short read is the system's
// reason when the system reported one, otherwise Truncated (the file ended).
class ContainerBodySource final : public EntryDecodeStage {
public:
    explicit ContainerBodySource(NVCFile& container) : container_(container) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    Status GetStatus() const override { return status_; }

private:
    NVCFile& container_;
    Status status_;
};

// A file object seen as an input stream (`Read`) and, through
// GetOutputStream, as an output stream (`Write`): each passes the buffer and
// count to the file and returns the file's count. The file is not owned.
class SKRTFileInterface : public MBase::SInputStream {
    KRT_CLASS_RECORD(SKRTFileInterface, MBase::SInputStream, MBase::SInputStream, "SKRTFileInterface")

public:
    explicit SKRTFileInterface(KRTFileObject* file) : file_(file) { output_.owner = this; }
    ~SKRTFileInterface() override = default;

    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count);
    MBase::SOutputStream* GetOutputStream() { return &output_; }

private:
    class OutputView final : public MBase::SOutputStream {
    public:
        std::uint32_t Write(const void* buffer, std::uint32_t count) override { return owner->Write(buffer, count); }
        SKRTFileInterface* owner = nullptr;
    };

    KRTFileObject* file_;  // not owned
    OutputView output_;
};

// The XOR checksum of an entry's decoded bytes: byte p goes into sum[p mod 4].
struct EntryXorChecksum {
    std::uint8_t sum[4] = {};
    std::uint32_t index = 0;

    void Add(const void* bytes, std::uint32_t count);
    void Reset() { *this = EntryXorChecksum{}; }
};

// Which integrity data an encode type carries.
bool EntryHasXorChecksum(std::uint32_t encodeType);  // "orvas_code", "bshf_crypt", "orvas_crypt"
bool EntryHasCrc(std::uint32_t encodeType);          // "crypt32", "orvas_crypt32"
// Whether the type has a chain: any of the six but "raw".
bool IsKnownDecodedType(std::uint32_t encodeType);

// The reading chain of one entry.
class EntryDecodeChain {
public:
    // Bytes asked of the stage beneath per refill by the ORVAS and BSHF
    // contexts and by the bit stream.
    static constexpr std::uint32_t kInputBufferSize = 65536;
    // The most stages a chain has: "orvas_crypt32" with its source.
    static constexpr std::uint32_t kMaxStages = 4;

    EntryDecodeChain() = default;
    ~EntryDecodeChain() { Release(); }
    EntryDecodeChain(const EntryDecodeChain&) = delete;
    EntryDecodeChain& operator=(const EntryDecodeChain&) = delete;

    // Builds the chain of `entry`'s encode type over `source`, the entry's
    // stored bytes from the first byte of its body on, which becomes the
    // bottom stage (taken in every case). `password` is 8-bit text or null.
    // Fails, with no chain left: UnsupportedType for "raw" and unknown types
    // (which have none), Malformed for a crypt32 entry with fewer than 8
    // bytes of extra information (no multiplier to decipher with), NoMemory
    // when any part cannot be allocated.
    [[nodiscard]] Status Build(const ArchiveEntryInfo& entry, std::unique_ptr<EntryDecodeStage> source,
                               const char* password);
    bool IsBuilt() const { return depth_ != 0; }
    bool HasCrc() const { return crc_ != nullptr; }

    // Up to `count` decoded bytes from the top stage; fewer only when the
    // stored data end early or are damaged.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // Why a Read delivered fewer bytes than the entry still holds: a system
    // read failure (with its code) from the bottom stage; else the reason of
    // the topmost stage that has one (Truncated: the input ended; CheckFailed:
    // damaged data, or coded data whose end mark comes before the entry's
    // size); else Truncated (the stored bytes ended).
    // A crypt32 entry whose key cannot be the one it was written with gives
    // WrongPassword instead of any reason but a system failure.
    Status GetReadStatus() const;
    // Crypt32 types: Ok when the CRC-32 of the bytes read so far equals the
    // one stored with the entry; otherwise WrongPassword when the key cannot
    // be the one the entry was written with, CheckFailed when it may be.
    Status CheckCrc() const;

    // Deletes the stages, top first.
    void Release();

private:
    // Makes `stage` the new top; false (and nothing pushed) for null.
    bool Push(std::unique_ptr<EntryDecodeStage> stage);
    EntryDecodeStage* Top() const { return depth_ ? stages_[depth_ - 1].get() : nullptr; }

    // stages_[0] is the source; stages_[i] reads stages_[i - 1].
    std::array<std::unique_ptr<EntryDecodeStage>, kMaxStages> stages_;
    std::uint32_t depth_ = 0;
    const MirelCL::CRC32InputStream* crc_ = nullptr;  // inside the top stage of the crypt32 types
    std::uint32_t storedCrc_ = 0;
    // Crypt32 types: false when the multiplier the key gives is even. Every
    // multiplier written is odd, so such a key cannot be the writer's. This
    // finds the wrong keys whose CRC-32 differs from the writer's key's in the
    // lowest bit, half of them; the format has no other key check.
    bool keyFits_ = true;
};

// A stage of a writing chain: an output stream into the stage beneath it
// that holds back part of its output until it is finished.
class EntryEncodeStage : public MBase::SOutputStream {
public:
    // Writes out what the stage still holds (the end of a coded stream, a
    // last partial block) into the stage beneath; false when any output of
    // the stage did not reach it.
    virtual bool Finish() = 0;
};

// The writing chain of one entry: a stack of owned stages like the reading
// chain's, the file at the bottom, written through the top stage and
// finished and released top first.
class EntryEncodeChain {
public:
    // Output buffer of the ORVAS and BSHF contexts and of the bit stream.
    static constexpr std::uint32_t kOutputBufferSize = 16384;

    EntryEncodeChain() = default;
    ~EntryEncodeChain() { Release(); }
    EntryEncodeChain(const EntryEncodeChain&) = delete;
    EntryEncodeChain& operator=(const EntryEncodeChain&) = delete;

    // Builds the chain of `entry`'s encode type writing to `file` at its
    // current position. Crypt32 types: the entry's extra information becomes
    // 8 bytes, a fresh multiplier's stored form in bytes 4 to 7. krtErrorFailed,
    // with no chain left, for "raw" and unknown types and when memory runs out.
    // `level` chooses the ORVAS parser (0: the built-in greedy one; 1 to 9:
    // the parser of that compression level). `multiplierSeed`, when given,
    // seeds the draw of a crypt32 multiplier instead of the clock.
    [[nodiscard]] KRTError Build(ArchiveEntryInfo& entry, KRTFileObject* file, const char* password,
                                 int level = 0, const std::uint64_t* multiplierSeed = nullptr);
    bool IsBuilt() const { return depth_ != 0; }
    bool HasCrc() const { return crc_ != nullptr; }

    // Hands `count` bytes to the outermost encoder; returns how many it took
    // (all, or 0 once any part of the chain has failed).
    std::uint32_t Write(const void* buffer, std::uint32_t count);
    // Finishes every encoder from the outermost in, so all output reaches the
    // file. Crypt32 types: the CRC-32 of the bytes written goes to bytes 0 to
    // 3 of the extra information. krtErrorFailed when any output was lost.
    // The chain is deleted either way.
    [[nodiscard]] KRTError Finish(ArchiveEntryInfo& entry);

    void Release();

    // The most stages a chain has: "orvas_crypt32" with its file.
    static constexpr std::uint32_t kMaxStages = 4;

private:
    // Makes `stage` the new top; false (and nothing pushed) for null.
    bool Push(std::unique_ptr<EntryEncodeStage> stage);
    EntryEncodeStage* Top() const { return depth_ ? stages_[depth_ - 1].get() : nullptr; }

    bool failed_ = false;
    // stages_[0] writes the file; stages_[i] writes into stages_[i - 1].
    std::array<std::unique_ptr<EntryEncodeStage>, kMaxStages> stages_;
    std::uint32_t depth_ = 0;
    const MirelCL::CRC32OutputStream* crc_ = nullptr;  // inside the top stage of the crypt32 types
    std::unique_ptr<ORVAS::OrvasParser> parser_;  // null: the coder's built-in parse; outlives the stages
};

// The stored form of one entry written to a file from its current position:
// the writing chain of its encode type and, for the types that carry it, the
// XOR checksum of the bytes handed in, right after the encoded data. The
// archive writes its own entries through one; a writer that encodes entries
// on several threads gives each its own over a memory file and hands the
// result to ORVASArchive::WriteEncodedFile, which stores the same bytes.
class EntryEncoder {
public:
    EntryEncoder() = default;
    EntryEncoder(const EntryEncoder&) = delete;
    EntryEncoder& operator=(const EntryEncoder&) = delete;

    // Builds the chain (EntryEncodeChain::Build) and starts counting.
    [[nodiscard]] KRTError Start(ArchiveEntryInfo& entry, KRTFileObject* file, const char* password, int level = 0,
                                 const std::uint64_t* multiplierSeed = nullptr);
    bool IsStarted() const { return chain_.IsBuilt(); }
    // Hands `count` bytes to the chain; returns how many it took.
    std::uint32_t Write(const void* buffer, std::uint32_t count);
    // Bytes taken since Start.
    std::uint64_t GetDelivered() const { return delivered_; }
    // Finishes the chain, writes the XOR checksum where the type carries one
    // and sets `entry.size` to the bytes taken. krtErrorFailed when any output
    // was lost. The chain is deleted either way.
    [[nodiscard]] KRTError Finish(ArchiveEntryInfo& entry);
    void Release();

private:
    EntryEncodeChain chain_;
    KRTFileObject* file_ = nullptr;  // not owned
    bool crc_ = false;
    EntryXorChecksum checksum_;
    std::uint64_t delivered_ = 0;
};
