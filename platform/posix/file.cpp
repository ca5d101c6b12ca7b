// Operating-system files on POSIX, with the meaning of the Win32 calls:
// Shift-JIS paths with backslashes, share modes kept by open file
// description locks (see platform/file.h), Win32 last-error codes.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "platform/posix/file_errors.h"
#include "platform/posix/text.h"

namespace plat::posix {

namespace {
thread_local std::uint32_t tLastError = 0;
}  // namespace

std::uint32_t FromErrno(int error) {
    switch (error) {
        case ENOENT: return kFileErrorFileNotFound;
        case ENOTDIR: return kFileErrorPathNotFound;
        case ENAMETOOLONG: return kFileErrorInvalidName;
        case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return kFileErrorAccessDenied;
        case EBADF: return kFileErrorInvalidHandle;
        case ENOMEM: return kFileErrorNotEnoughMemory;
        case EMFILE: case ENFILE: return kFileErrorTooManyOpenFiles;
        case EINVAL: return kFileErrorInvalidParameter;
        case ENOSPC: case EDQUOT: case EFBIG: return kFileErrorDiskFull;
        case EAGAIN: return kFileErrorSharingViolation;
        case EEXIST: return kFileErrorFileExists;
        case ENOTEMPTY: return kFileErrorDirNotEmpty;
        case ELOOP: return kFileErrorCantAccessFile;
        default: return kFileErrorGeneral;
    }
}

void FailWith(std::uint32_t error) { tLastError = error; }
void FailWithErrno() { tLastError = FromErrno(errno); }

std::string SystemPath(const char* path) {
    std::string utf8 = SjisToUtf8(path);
    for (char& c : utf8) {
        if (c == '\\') c = '/';
    }
    return utf8;
}

std::uint32_t LastError() { return tLastError; }

}  // namespace plat::posix

namespace plat {

using posix::FailWith;
using posix::FailWithErrno;
using posix::FromErrno;

namespace {

std::string ToSystemPath(const char* path) { return posix::SystemPath(path); }


// ---------------------------------------------------------------------------
// File positions. The position of a regular file opened here is kept in this
// table, so that a seek costs no system call and reads and writes go to
// their place with pread/pwrite. Descriptors that share their offset with
// another (FileDuplicate) and those that cannot seek use the system's offset
// (-1 in the table).

constexpr int kTrackedDescriptors = 4096;
std::atomic<std::int64_t> gPositions[kTrackedDescriptors];

std::atomic<std::int64_t>* TrackedPosition(FileHandle handle) {
    if (handle < 0 || handle >= kTrackedDescriptors) return nullptr;
    std::atomic<std::int64_t>& slot = gPositions[handle];
    return slot.load(std::memory_order_relaxed) >= 0 ? &slot : nullptr;
}

void Track(int fd, bool tracked) {
    if (fd >= 0 && fd < kTrackedDescriptors) gPositions[fd].store(tracked ? 0 : -1, std::memory_order_relaxed);
}

// Hands the position back to the system's offset (before the descriptor is
// shared) and stops tracking it.
bool Untrack(int fd) {
    std::atomic<std::int64_t>* position = TrackedPosition(fd);
    if (!position) return true;
    bool synced = lseek(fd, position->load(std::memory_order_relaxed), SEEK_SET) >= 0;
    Track(fd, false);
    return synced;
}

// ---------------------------------------------------------------------------
// Sharing markers (the protocol is described in platform/file.h).
//
// Role r occupies kSlots bytes from kMarkerBase + r * kSlots. A descriptor
// that can read marks a role with a shared lock on its first free byte
// (shared locks of many holders sit on the same byte); a write-only one can
// take only exclusive locks and so takes a byte of its own. "Someone else
// holds role r" is an F_OFD_GETLK probe with an exclusive lock over the
// role's bytes: any lock of another open file description conflicts with it.

constexpr off_t kMarkerBase = 0x7FFFFFFF00000000;
constexpr int kSlots = 64;
enum Role { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

enum class Probe { kFree, kHeld, kUnsupported };

Probe RoleHeldByOthers(int fd, Role role) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + role * kSlots;
    lock.l_len = kSlots;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return Probe::kUnsupported;
    return lock.l_type == F_UNLCK ? Probe::kFree : Probe::kHeld;
}

bool MarkRole(int fd, Role role, short type) {
    for (int slot = 0; slot < kSlots; ++slot) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = kMarkerBase + role * kSlots + slot;
        lock.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
    }
    errno = EAGAIN;  // every slot taken by write-only holders: count it as sharing
    return false;
}

// Checks the new open against every holder and marks it; 0 or a Win32 error.
std::uint32_t ApplySharing(int fd, std::uint32_t access, std::uint32_t share) {
    bool reads = access & kFileGenericRead;
    bool writes = access & kFileGenericWrite;
    if (!reads && !writes) return kFileErrorNone;  // no data access: no part in sharing

    if (writes && (share & (kFileShareRead | kFileShareWrite)) == 0) {
        // Sharing nothing conflicts with every holder that has data access
        // (each holds a "reads" or "writes" marker) and is refused by every
        // later one (each wants a marker byte): one exclusive lock over all
        // the roles is the whole check and the whole mark, in one atomic
        // step, so no guard is needed. (Exclusive locks need write access.)
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kMarkerBase;
        lock.l_len = 4 * kSlots;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kFileErrorNone;
        if (errno == EAGAIN || errno == EACCES) return kFileErrorSharingViolation;
        return kFileErrorNone;  // no locks on this file system: open without sharing checks
    }

    // Serialise check-and-mark with other opens of the same file. The guard
    // is held for microseconds; wait up to about a second for it.
    bool guarded = false;
    for (int tries = 0;; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            guarded = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;  // no flock here: go on unguarded
        if (tries >= 200) return kFileErrorSharingViolation;
        usleep(5000);
    }

    std::uint32_t result = kFileErrorNone;
    const struct {
        bool applies;
        Role conflicting;
    } checks[] = {
        {reads, kDeniesRead},
        {writes, kDeniesWrite},
        {!(share & kFileShareRead), kReads},
        {!(share & kFileShareWrite), kWrites},
    };
    bool supported = true;
    for (const auto& check : checks) {
        if (!check.applies) continue;
        Probe probe = RoleHeldByOthers(fd, check.conflicting);
        if (probe == Probe::kUnsupported) {
            supported = false;  // no locks on this file system: open without sharing checks
            break;
        }
        if (probe == Probe::kHeld) {
            result = kFileErrorSharingViolation;
            break;
        }
    }
    if (supported && result == kFileErrorNone) {
        short type = reads ? F_RDLCK : F_WRLCK;
        const struct {
            bool applies;
            Role role;
        } marks[] = {
            {reads, kReads},
            {writes, kWrites},
            {!(share & kFileShareRead), kDeniesRead},
            {!(share & kFileShareWrite), kDeniesWrite},
        };
        for (const auto& mark : marks) {
            if (mark.applies && !MarkRole(fd, mark.role, type)) {
                result = FromErrno(errno);
                break;
            }
        }
    }
    if (guarded) flock(fd, LOCK_UN);
    return result;
}

// ---------------------------------------------------------------------------

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::uint32_t FileGetDriveType(const char*) { return kDriveFixed; }

std::uint32_t FileSetFailCriticalErrors() { return 0; }

void FileRestoreErrorMode(std::uint32_t) {}

FileHandle FileCreate(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    if (!path || !*path) {
        FailWith(kFileErrorPathNotFound);
        return kInvalidFile;
    }
    if (disposition != kFileCreateAlways && disposition != kFileOpenExisting && disposition != kFileCreateNew) {
        FailWith(kFileErrorInvalidParameter);
        return kInvalidFile;
    }
    const bool createNew = disposition == kFileCreateNew;
    bool create = disposition == kFileCreateAlways;
    bool reads = access & kFileGenericRead;
    bool writes = access & kFileGenericWrite;
    std::string system = ToSystemPath(path);

    if (!reads && !writes) {
        // Neither read nor write: a handle only for length and attributes.
        if (create) {
            int made = OpenRetrying(system.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (made < 0) {
                FailWithErrno();
                return kInvalidFile;
            }
            close(made);
        }
        int fd = OpenRetrying(system.c_str(), O_PATH | O_CLOEXEC, 0);
        if (fd < 0) FailWithErrno();
        Track(fd, false);
        return fd < 0 ? kInvalidFile : fd;
    }

    // Never O_TRUNC here: the file is cut only after the sharing check
    // passed, so a refused open cannot destroy the data of another holder.
    // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared below.
    int flags = (reads && writes ? O_RDWR : reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NONBLOCK;
    if (create) flags |= O_CREAT;
    if (createNew) flags |= O_CREAT | O_EXCL;
    int fd = OpenRetrying(system.c_str(), flags, 0666);
    if (fd < 0) {
        FailWithErrno();
        return kInvalidFile;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        FailWith(kFileErrorAccessDenied);  // as CreateFileA on a directory
        return kInvalidFile;
    }
    // O_NONBLOCK means nothing for a regular file's data; anything else
    // (a FIFO, a device) gets its blocking transfers back.
    const bool regular = S_ISREG(info.st_mode);
    if (!regular) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    if (std::uint32_t error = ApplySharing(fd, access, share)) {
        close(fd);
        FailWith(error);
        return kInvalidFile;
    }
    // A file that is already empty (a new one, most of all) needs no cut.
    if (create && !(regular && info.st_size == 0) &&
        (writes ? ftruncate(fd, 0) : truncate(system.c_str(), 0)) != 0) {
        FailWithErrno();
        close(fd);
        return kInvalidFile;
    }
    Track(fd, regular);
    return fd;
}

bool FileClose(FileHandle handle) {
    Track(static_cast<int>(handle), false);
    if (handle < 0 || close(static_cast<int>(handle)) != 0) {
        FailWith(kFileErrorInvalidHandle);
        return false;
    }
    return true;
}

bool FileRead(FileHandle handle, void* buffer, std::uint32_t count, std::uint32_t* moved) {
    *moved = 0;
    if (handle < 0) {
        FailWith(kFileErrorInvalidHandle);
        return false;
    }
    // A regular file delivers the whole count unless it ends; the loop only
    // covers interrupted and capped transfers.
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    std::atomic<std::int64_t>* position = TrackedPosition(handle);
    std::int64_t at = position ? position->load(std::memory_order_relaxed) : 0;
    while (done < count) {
        ssize_t got = position ? pread(static_cast<int>(handle), bytes + done, count - done, at + done)
                               : read(static_cast<int>(handle), bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done) break;  // what moved before the error counts
            FailWithErrno();
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    if (position) position->store(at + done, std::memory_order_relaxed);
    *moved = done;
    return true;
}

bool FileWrite(FileHandle handle, const void* buffer, std::uint32_t count, std::uint32_t* moved) {
    *moved = 0;
    if (handle < 0) {
        FailWith(kFileErrorInvalidHandle);
        return false;
    }
    auto* bytes = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    std::atomic<std::int64_t>* position = TrackedPosition(handle);
    std::int64_t at = position ? position->load(std::memory_order_relaxed) : 0;
    bool ok = true;
    while (done < count) {
        ssize_t put = position ? pwrite(static_cast<int>(handle), bytes + done, count - done, at + done)
                               : write(static_cast<int>(handle), bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            FailWithErrno();
            ok = false;
            break;
        }
        if (put == 0) break;
        done += static_cast<std::uint32_t>(put);
    }
    if (position) position->store(at + done, std::memory_order_relaxed);
    *moved = done;
    return ok;
}

std::uint32_t FileGetSize(FileHandle handle, std::uint32_t* high) {
    struct stat info {};
    if (handle < 0 || fstat(static_cast<int>(handle), &info) != 0) {
        if (handle < 0) FailWith(kFileErrorInvalidHandle); else FailWithErrno();
        return 0xFFFFFFFFu;
    }
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    *high = static_cast<std::uint32_t>(size >> 32);
    return static_cast<std::uint32_t>(size);
}

std::uint32_t FileSetPointer(FileHandle handle, std::int32_t low, std::int32_t* high, int origin) {
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: FailWith(kFileErrorInvalidParameter); return 0xFFFFFFFFu;
    }
    if (handle < 0) {
        FailWith(kFileErrorInvalidHandle);
        return 0xFFFFFFFFu;
    }
    std::int64_t distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high)) << 32) | static_cast<std::uint32_t>(low));
    if (std::atomic<std::int64_t>* tracked = TrackedPosition(handle)) {
        std::int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = tracked->load(std::memory_order_relaxed);
        } else if (whence == SEEK_END) {
            struct stat info {};
            if (fstat(static_cast<int>(handle), &info) != 0) {
                FailWithErrno();
                return 0xFFFFFFFFu;
            }
            base = info.st_size;
        }
        // The system's rules: a result before the start is refused, the
        // position stays; overflow counts the same.
        std::int64_t result;
        if (__builtin_add_overflow(base, distance, &result) || result < 0) {
            FailWith(kFileErrorNegativeSeek);
            return 0xFFFFFFFFu;
        }
        tracked->store(result, std::memory_order_relaxed);
        *high = static_cast<std::int32_t>(static_cast<std::uint64_t>(result) >> 32);
        return static_cast<std::uint32_t>(result);
    }
    off_t position = lseek(static_cast<int>(handle), distance, whence);
    if (position < 0) {
        // lseek refuses a negative result with EINVAL and leaves the offset.
        FailWith(errno == EINVAL ? kFileErrorNegativeSeek : FromErrno(errno));
        return 0xFFFFFFFFu;
    }
    *high = static_cast<std::int32_t>(static_cast<std::uint64_t>(position) >> 32);
    return static_cast<std::uint32_t>(position);
}

bool FileSetEnd(FileHandle handle) {
    if (handle < 0) {
        FailWith(kFileErrorInvalidHandle);
        return false;
    }
    std::atomic<std::int64_t>* tracked = TrackedPosition(handle);
    off_t position = tracked ? tracked->load(std::memory_order_relaxed) : lseek(static_cast<int>(handle), 0, SEEK_CUR);
    if (position < 0 || ftruncate(static_cast<int>(handle), position) != 0) {
        FailWithErrno();
        return false;
    }
    return true;
}

std::uint32_t FileGetFullPathName(const char* path, std::uint32_t size, char* buffer, char** filePart) {
    if (filePart) *filePart = nullptr;
    if (!path || !*path) {
        FailWith(kFileErrorInvalidName);
        return 0;
    }
    // The whole path in Shift-JIS with backslashes: a relative path is put
    // after the current directory.
    std::string whole;
    if (path[0] != '\\' && path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) {
            FailWithErrno();
            return 0;
        }
        bool converted = posix::Utf8ToSjis(cwd, whole);
        std::free(cwd);
        if (!converted) {
            FailWith(kFileErrorInvalidName);  // a directory name code page 932 cannot spell
            return 0;
        }
        for (char& c : whole) {
            if (c == '/') c = '\\';  // '/' is never a trail byte
        }
        whole += '\\';
    }
    whole += path;

    // Split at separators (stepping over two-byte characters), resolving "."
    // and ".." by name and dropping empty parts.
    std::vector<std::string> parts;
    std::string part;
    bool endsInSeparator = false;
    auto finishPart = [&] {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (std::size_t i = 0; i < whole.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(whole[i]);
        if (c == '\\' || c == '/') {
            finishPart();
            endsInSeparator = true;
            continue;
        }
        endsInSeparator = false;
        part += static_cast<char>(c);
        if (IsLeadByte(c) && i + 1 < whole.size()) part += whole[++i];
    }
    bool lastIsDot = part == "." || part == "..";
    finishPart();

    std::string full = "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) full += '\\';
        full += parts[i];
    }
    // A trailing separator stays; a path that ends in "." or ".." names a
    // directory and gets none, as on Windows.
    bool trailing = endsInSeparator && !parts.empty() && !lastIsDot;
    if (trailing) full += '\\';

    std::uint32_t length = static_cast<std::uint32_t>(full.size());
    if (!buffer || size < length + 1) return length + 1;
    std::memcpy(buffer, full.c_str(), length + 1);
    // The file-name part is the last name (found by length: a trail byte
    // 0x5C at its end or inside it is not a separator).
    if (filePart && !trailing && !parts.empty()) *filePart = buffer + length - parts.back().size();
    return length;
}

FileHandle FileDuplicate(FileHandle handle) {
    if (handle < 0) {
        FailWith(kFileErrorInvalidHandle);
        return kInvalidFile;
    }
    // The copy shares the offset: from now on both use the system's.
    if (!Untrack(static_cast<int>(handle))) {
        FailWithErrno();
        return kInvalidFile;
    }
    int copy = dup(static_cast<int>(handle));  // inheritable: no close-on-exec
    if (copy < 0) {
        FailWithErrno();
        return kInvalidFile;
    }
    Track(copy, false);
    return copy;
}

std::uint32_t FileGetLastError() { return posix::LastError(); }

void FileSetLastError(std::uint32_t error) { posix::FailWith(error); }

}  // namespace plat
