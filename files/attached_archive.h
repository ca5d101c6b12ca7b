// EAttachedArchiveFile: the archive that rides at the end of a program file,
// seen as a read-only file object of exactly the archive's bytes.
//
// On systems whose programs are not PE images the publisher's tool appends
// the archive to the patch program and ends the file with a fixed trailer:
//
//   offset  size  field
//   0       8     magic "KRTATTA1"
//   8       8     u64 file offset of the archive's first byte
//   16      8     u64 length of the archive in bytes
//   (24 bytes; little-endian; the trailer's last byte is the file's last byte)
//
// A trailer is valid when offset + length <= file length − 24; the tool
// writes offset + length == file length − 24 (the archive directly in front
// of the trailer). Attaching again replaces an attached archive that ends
// right at its trailer, so the file does not grow with every attachment.
//
// The patch's manifest (patch/manifest.h) may ride directly in front of the
// archive, in a block of its own that ends exactly where the archive starts:
//
//   [program][manifest][manifest trailer][archive][archive trailer]
//
//   manifest trailer (24 bytes, little-endian)
//   0       8     magic "KRTMANI1"
//   8       8     u64 file offset of the manifest's first byte
//   16      8     u64 length of the manifest in bytes
//
// with offset + length == the manifest trailer's own offset == the archive's
// offset − 24. The archive trailer stays the file's last 24 bytes and means
// what it meant without a manifest, so a reader that knows nothing of
// manifests finds the same archive. No manifest trailer in front of the
// archive: none is carried. A manifest trailer whose block does not end
// there is damage, not absence. Attaching again strips the manifest block
// together with the archive.
//
// The window reads through the underlying file: before each read it seeks the
// file to the window's position, so a caller that moves the underlying file
// in between does not disturb the window. Like the executable-resource
// window (files/exe_image.h) it cannot be written, duplicated, or used to open
// related files, so an archive opened on it behaves the same on every system.
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"

// A trailer's layout and its encoding, shared by the reader and the tool:
// the magic of `Kind` (8 bytes), then the block's offset and length.
template <class Kind>
struct KRTAttachedTrailerOf {
    static constexpr std::uint32_t kSize = 24;
    static constexpr const char* kMagic = Kind::kMagic;

    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    void Encode(std::uint8_t out[kSize]) const;
    // True when `in` begins with the magic; fills offset and length.
    bool Decode(const std::uint8_t in[kSize]);
};

struct KRTAttachedArchiveKind {
    static constexpr char kMagic[9] = "KRTATTA1";
};
struct KRTAttachedManifestKind {
    static constexpr char kMagic[9] = "KRTMANI1";
};

// The archive's trailer, the last bytes of the file.
using KRTAttachedTrailer = KRTAttachedTrailerOf<KRTAttachedArchiveKind>;
// The manifest's trailer: the same layout, its own magic.
using KRTAttachedManifestTrailer = KRTAttachedTrailerOf<KRTAttachedManifestKind>;

class EAttachedArchiveFile : public KRTFileObject {
    KRT_CLASS(EAttachedArchiveFile, KRTFileObject)

public:
    EAttachedArchiveFile() = default;
    ~EAttachedArchiveFile() override = default;
    EAttachedArchiveFile(const EAttachedArchiveFile&) = delete;
    EAttachedArchiveFile& operator=(const EAttachedArchiveFile&) = delete;

    // Finds the trailer at the end of `file` (opened for reading; not owned,
    // it must outlive the window) and opens the window on the archive.
    // krtErrorFailed when there is no valid trailer; the window stays closed.
    [[nodiscard]] KRTError Open(KRTFileObject* file);
    void Close();

    // The window as the trailer declared it.
    std::uint64_t GetArchiveOffset() const { return offset_; }

    // Looks for the manifest block in front of the open window. Success with
    // `present` false when no manifest trailer stands there; success with
    // `present` and the manifest's place in the file; krtErrorFailed when a
    // manifest trailer stands there but its block does not end at it, or
    // the file cannot be read.
    [[nodiscard]] KRTError FindManifest(std::uint64_t* offset, std::uint64_t* length, bool* present);

    KRTFileObject* Duplicate() override;  // always null
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;  // always 0
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(GetLargeLength()); }
    std::uint32_t Seek(std::int32_t distance, int origin) override {
        return static_cast<std::uint32_t>(SeekLarge(distance, origin));
    }
    std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(GetLargePosition()); }
    std::uint64_t GetLargeLength() override { return length_; }
    // Clamped to the window: below 0 gives 0, past the end gives the length.
    std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
    std::uint64_t GetLargePosition() override { return position_; }

private:
    KRTFileObject* underlying_ = nullptr;  // not owned
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;  // invariant: position_ <= length_
};
