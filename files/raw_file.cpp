// ERawFile: opening with the drive-root test and the error mode, transfers,
// the 64-bit length and position with their error rules, Duplicate and
// OpenRelative. Every system call goes through platform/file.h, whose calls
// keep the Win32 meaning on every target.
#include "files/raw_file.h"

#include <cstdint>

namespace {

// 0xFFFFFFFF is the in-band failure value of the length and position calls;
// it is a real value when the last error stayed 0.
constexpr std::uint32_t kInvalidLow = 0xFFFFFFFFu;

std::uint32_t ShareModeOf(std::uint32_t flags) {
    std::uint32_t share = 0;
    if (flags & OpenShareRead) share |= plat::kFileShareRead;
    if (flags & OpenShareWrite) share |= plat::kFileShareWrite;
    return share;
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// The 16-bit form of the path join (same rules as EString::CombinePath):
// an empty name gives the base; a name starting with a separator gets the
// base's drive part ("X:" when a colon comes before any separator) in front;
// a name with a colon before any separator stands alone; any other name
// follows the base after a backslash, added only when the base is not empty
// and does not already end in a separator.
EWideString CombineWidePath(const EWideString& base, const char16_t* name) {
    if (!name || !*name) return base;
    if (IsSeparator(name[0])) {
        EWideString joined;
        const char16_t* text = base.GetText();
        for (std::uint32_t i = 0; i < base.GetLength(); ++i) {
            if (IsSeparator(text[i])) break;
            if (text[i] == u':') {
                joined = base.Left(i + 1);
                break;
            }
        }
        joined += name;
        return joined;
    }
    for (const char16_t* p = name; *p && !IsSeparator(*p); ++p) {
        if (*p == u':') return EWideString(name);
    }
    EWideString joined = base;
    std::uint32_t length = base.GetLength();
    if (length != 0 && !IsSeparator(base.GetAt(length - 1))) joined += u'\\';
    joined += name;
    return joined;
}

}  // namespace

ERawFile::~ERawFile() { Close(); }

void ERawFile::Close() {
    if (handle_ != plat::kInvalidFile) {
        plat::FileClose(handle_);
        handle_ = plat::kInvalidFile;
    }
}

KRTError ERawFile::Open(const char* path, std::uint32_t flags) {
    Close();

    std::uint32_t access = 0;
    if (flags & OpenRead) access |= plat::kFileGenericRead;
    if (flags & OpenWrite) access |= plat::kFileGenericWrite;
    std::uint32_t share = ShareModeOf(flags);
    std::uint32_t disposition = (flags & OpenCreate) ? plat::kFileCreateAlways : plat::kFileOpenExisting;

    if (!path || !*path) return krtErrorFailed;

    // A drive letter whose root is unknown or absent fails here, without a
    // CreateFileA that could touch the disk (or ask for a medium).
    if (path[1] == ':') {
        const char root[4] = {path[0], ':', '\\', '\0'};
        std::uint32_t type = plat::FileGetDriveType(root);
        if (type == plat::kDriveUnknown || type == plat::kDriveNoRootDir) return krtErrorFailed;
    }

    std::uint32_t previousMode = plat::FileSetFailCriticalErrors();
    plat::FileHandle handle = plat::FileCreate(path, access, share, disposition);
    plat::FileRestoreErrorMode(previousMode);

    if (handle == plat::kInvalidFile) {
        attributes = 0;
        return krtErrorFailed;
    }
    handle_ = handle;
    attributes = flags;
    StoreFullPath(path);
    return krtErrorSuccess;
}

void ERawFile::StoreFullPath(const char* path) {
    // First with 256 bytes; a longer full path reports the size it needs
    // (with its NUL), and the buffer grows to exactly that. The path may
    // change in between, so a second answer that still does not fit counts
    // as failure. The string's buffer is written directly: capacity n means
    // n + 1 bytes, so n bytes are offered.
    std::uint32_t size = 256;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!path_.AllocString(size)) break;
        char* buffer = path_.GetBuffer();
        char* filePart = nullptr;
        std::uint32_t result = plat::FileGetFullPathName(path, size, buffer, &filePart);
        if (result != 0 && result < size) {
            path_.ReleaseBuffer(-1);  // the stored path ends at its first NUL
            std::uint32_t index = filePart ? static_cast<std::uint32_t>(filePart - buffer) : path_.GetLength();
            fileNamePart_ = index <= path_.GetLength() ? index : path_.GetLength();
            return;
        }
        if (result == 0) break;
        size = result;
    }
    path_ = "";
    fileNamePart_ = 0;
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t count) {
    KRTFileLock guard(*this);
    std::uint32_t moved = 0;
    plat::FileRead(handle_, buffer, count, &moved);
    return moved;
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t count) {
    KRTFileLock guard(*this);
    std::uint32_t moved = 0;
    plat::FileWrite(handle_, buffer, count, &moved);
    return moved;
}

std::uint64_t ERawFile::GetLargeLength() {
    KRTFileLock guard(*this);
    plat::FileSetLastError(0);
    std::uint32_t high = 0;
    std::uint32_t low = plat::FileGetSize(handle_, &high);
    if (low == kInvalidLow && plat::FileGetLastError() != 0) low = 0;
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::uint32_t ERawFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t ERawFile::SeekLarge(std::int64_t distance, int origin) {
    KRTFileLock guard(*this);
    plat::FileSetLastError(0);
    auto high = static_cast<std::int32_t>(static_cast<std::uint64_t>(distance) >> 32);
    auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(distance));
    std::uint32_t result = plat::FileSetPointer(handle_, low, &high, origin);
    if (result == kInvalidLow && plat::FileGetLastError() != 0) return 0;
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | result;
}

std::uint32_t ERawFile::Seek(std::int32_t distance, int origin) {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

std::uint64_t ERawFile::GetLargePosition() { return SeekLarge(0, FromCurrent); }

Status ERawFile::SeekTo(std::uint64_t position) {
    KRTFileLock guard(*this);
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return {StatusCode::ReadError, plat::kFileErrorInvalidParameter};
    const std::uint64_t reached = SeekLarge(static_cast<std::int64_t>(position), FromBegin);
    // SeekLarge clears the thread's last error first: a code now is its own.
    const std::uint32_t error = plat::FileGetLastError();
    if (error != 0) return StatusFromSystemError(error, StatusCode::ReadError);
    return reached == position ? Status{} : Status{StatusCode::ReadError};
}

std::uint32_t ERawFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

KRTError ERawFile::SetEndOfFile() {
    return plat::FileSetEnd(handle_) ? krtErrorSuccess : krtErrorFailed;
}

KRTFileObject* ERawFile::Duplicate() {
    KRTFileLock guard(*this);
    ERawFile* copy = new ERawFile;
    if (!copy) return nullptr;
    copy->path_ = path_;
    copy->fileNamePart_ = fileNamePart_;

    if ((attributes & OpenRead) && !path_.IsEmpty()) {
        std::uint32_t access = plat::kFileGenericRead;
        if (attributes & OpenWrite) access |= plat::kFileGenericWrite;
        copy->handle_ = plat::FileCreate(path_.GetText(), access, ShareModeOf(attributes), plat::kFileOpenExisting);
    }
    if (copy->handle_ == plat::kInvalidFile && handle_ != plat::kInvalidFile) {
        copy->handle_ = plat::FileDuplicate(handle_);
    }
    if (copy->handle_ == plat::kInvalidFile) {
        // A copy without a handle would fail every call while looking open.
        delete copy;
        return nullptr;
    }
    copy->attributes = attributes;
    return copy;
}

KRTFileObject* ERawFile::OpenRelative(const char16_t* name, std::uint32_t flags) {
    EString directory = path_.GetDirectoryPart();
    EWideString base(directory.GetText() ? directory.GetText() : "");
    EWideString joined = CombineWidePath(base, name);
    EString path(joined.GetText() ? joined.GetText() : u"");

    ERawFile* file = new ERawFile;
    if (!file) return nullptr;
    if (file->Open(path.GetText(), flags) != krtErrorSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}
