// EAttachedArchiveFile: trailer parsing and the read-only window over the
// archive appended to a program file.
#include "files/attached_archive.h"

#include <cstring>

#include "foundation/memory/byte_order.h"

// The magic is copied without the terminating zero of its nine-byte array, so the two 64-bit
// fields start at 8 and 16 and fill the 24 bytes exactly.
template <class Kind>
void KRTAttachedTrailerOf<Kind>::Encode(std::uint8_t out[kSize]) const {
    std::memcpy(out, kMagic, 8);
    krtStore64(out + 8, offset);
    krtStore64(out + 16, length);
}

// Checks the magic alone and leaves both fields untouched on a mismatch. The ranges are left to
// Open and FindManifest, which know where the trailer stands.
template <class Kind>
bool KRTAttachedTrailerOf<Kind>::Decode(const std::uint8_t in[kSize]) {
    if (std::memcmp(in, kMagic, 8) != 0) return false;
    offset = krtLoad64(in + 8);
    length = krtLoad64(in + 16);
    return true;
}

// The member bodies are in this source file, not the header, so a further kind of trailer needs
// its own line here to link elsewhere.
template struct KRTAttachedTrailerOf<KRTAttachedArchiveKind>;
template struct KRTAttachedTrailerOf<KRTAttachedManifestKind>;

KRTError EAttachedArchiveFile::FindManifest(std::uint64_t* offset, std::uint64_t* length, bool* present) {
    *offset = *length = 0;
    *present = false;
    if (underlying_ == nullptr) return krtErrorFailed;
    constexpr std::uint32_t size = KRTAttachedManifestTrailer::kSize;
    if (offset_ < size) return krtErrorSuccess;  // no room for a trailer: none carried
    const std::uint64_t trailerAt = offset_ - size;
    std::uint8_t bytes[size];
    // The lock spans the seek and the read, because both depend on the file's one shared position.
    underlying_->Lock();
    const bool read = underlying_->SeekLarge(static_cast<std::int64_t>(trailerAt), FromBegin) == trailerAt &&
                      underlying_->Read(bytes, size) == size;
    underlying_->Unlock();
    if (!read) return krtErrorFailed;
    KRTAttachedManifestTrailer trailer;
    // Without the magic these bytes are simply whatever precedes the archive, so the result is
    // success with `present` still false.
    if (!trailer.Decode(bytes)) return krtErrorSuccess;
    // Exactly in front of its trailer (compared without overflow).
    if (trailer.offset > trailerAt || trailer.length != trailerAt - trailer.offset) return krtErrorFailed;
    *offset = trailer.offset;
    *length = trailer.length;
    *present = true;
    return krtErrorSuccess;
}

// Closing first and setting the fields only after the last check leaves the window closed on every
// failure. In a file of 1000 bytes the trailer is at 976; offset 900 passes with length 76 and
// fails with 77.
KRTError EAttachedArchiveFile::Open(KRTFileObject* file) {
    Close();
    if (file == nullptr) return krtErrorFailed;
    const std::uint64_t fileLength = file->GetLargeLength();
    if (fileLength < KRTAttachedTrailer::kSize) return krtErrorFailed;
    const std::uint64_t trailerAt = fileLength - KRTAttachedTrailer::kSize;
    std::uint8_t bytes[KRTAttachedTrailer::kSize];
    if (file->SeekLarge(static_cast<std::int64_t>(trailerAt), FromBegin) != trailerAt ||
        file->Read(bytes, sizeof bytes) != sizeof bytes) {
        return krtErrorFailed;
    }
    KRTAttachedTrailer trailer;
    if (!trailer.Decode(bytes)) return krtErrorFailed;
    // Written without overflow: both parts must fit in front of the trailer.
    if (trailer.offset > trailerAt || trailer.length > trailerAt - trailer.offset) return krtErrorFailed;

    underlying_ = file;
    offset_ = trailer.offset;
    length_ = trailer.length;
    position_ = 0;
    attributes = OpenRead;
    return krtErrorSuccess;
}

void EAttachedArchiveFile::Close() {
    underlying_ = nullptr;
    offset_ = length_ = position_ = 0;
    attributes = 0;
}

KRTFileObject* EAttachedArchiveFile::Duplicate() { return nullptr; }

std::uint32_t EAttachedArchiveFile::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EAttachedArchiveFile::Read(void* buffer, std::uint32_t count) {
    if (underlying_ == nullptr) return 0;
    Lock();
    // Relies on position_ <= length_, or the subtraction would wrap. With length 100 and position
    // 90, a request for 32 becomes 10; the cast loses nothing because the difference is below
    // `count`.
    if (count > length_ - position_) count = static_cast<std::uint32_t>(length_ - position_);
    std::uint32_t got = 0;
    if (count != 0) {
        const std::uint64_t at = offset_ + position_;
        underlying_->Lock();
        if (underlying_->SeekLarge(static_cast<std::int64_t>(at), FromBegin) == at) {
            got = underlying_->Read(buffer, count);
        }
        underlying_->Unlock();
        // Advances by the bytes delivered, so after a short read the next one continues at the
        // first missing byte, and a failed seek moves nothing.
        position_ += got;
    }
    Unlock();
    return got;
}

std::uint64_t EAttachedArchiveFile::SeekLarge(std::int64_t distance, int origin) {
    if (underlying_ == nullptr) return 0;
    Lock();
    // length_ is below 2^63 (it lies within a file), so these sums are exact
    // unless the distance itself is extreme; clamp before adding then.
    std::int64_t base = 0;
    if (origin == FromCurrent) base = static_cast<std::int64_t>(position_);
    if (origin == FromEnd) base = static_cast<std::int64_t>(length_);
    std::int64_t target;
    // From any base within the window, a distance greater than the length ends at a limit, so no
    // sum is needed. Adding 1 before negating keeps the smallest 64-bit value from overflowing:
    // with length 100, -101 gives 100 and clamps to 0, while -100 gives 99 and is added normally.
    if (distance > 0 && static_cast<std::uint64_t>(distance) > length_) {
        target = static_cast<std::int64_t>(length_);
    } else if (distance < 0 && static_cast<std::uint64_t>(-(distance + 1)) >= length_) {
        target = 0;
    } else {
        target = base + distance;
    }
    if (target < 0) target = 0;
    if (static_cast<std::uint64_t>(target) > length_) target = static_cast<std::int64_t>(length_);
    position_ = static_cast<std::uint64_t>(target);
    const std::uint64_t result = position_;
    Unlock();
    return result;
}
