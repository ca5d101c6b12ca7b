// File-system operations on POSIX (see platform/file_system.h).
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_errors.h"

namespace plat {

// A path that does not exist is a successful answer, not an error: the caller gets true with the
// freshly reset info. False means the state could not be learned, with the reason in the thread's
// last file error.
bool PathGetInfo(const char* path, PathInfo* info) {
    *info = PathInfo{};
    struct stat status {};
    // lstat does not follow a symbolic link, so a link is reported as itself, even when its target
    // is gone.
    if (lstat(posix::SystemPath(path).c_str(), &status) != 0) {
        if (errno == ENOENT) return true;
        posix::FailWithErrno();
        return false;
    }
    if (S_ISLNK(status.st_mode)) info->kind = PathKind::Link;
    else if (S_ISREG(status.st_mode)) info->kind = PathKind::File;
    else if (S_ISDIR(status.st_mode)) info->kind = PathKind::Directory;
    else info->kind = PathKind::Other;
    // Root may write anything: the owner's write bit stands for the
    // read-only attribute, which the program honours whoever runs it.
    info->readOnly = (status.st_mode & S_IWUSR) == 0;
    info->size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    return true;
}

// An existing file at the new name is replaced in one step. Between two file systems rename fails
// instead of copying.
bool PathRename(const char* from, const char* to) {
    if (rename(posix::SystemPath(from).c_str(), posix::SystemPath(to).c_str()) == 0) return true;
    posix::FailWithErrno();
    return false;
}

// Makes a hard link, a second name for the same file. Unlike PathRename it fails when the new name
// is already taken.
bool PathLink(const char* existing, const char* newPath) {
    if (link(posix::SystemPath(existing).c_str(), posix::SystemPath(newPath).c_str()) == 0) return true;
    posix::FailWithErrno();
    return false;
}

bool FileDelete(const char* path) {
    if (unlink(posix::SystemPath(path).c_str()) == 0) return true;
    posix::FailWithErrno();
    return false;
}

bool DirectoryCreate(const char* path) {
    // The process's umask takes bits away from 0777; with 022 the directory gets 0755.
    if (mkdir(posix::SystemPath(path).c_str(), 0777) == 0) return true;
    posix::FailWithErrno();
    return false;
}

bool DirectoryRemove(const char* path) {
    if (rmdir(posix::SystemPath(path).c_str()) == 0) return true;
    posix::FailWithErrno();
    return false;
}

// True means only that writing has begun, not that the data has reached the disk. Offset 0 with
// length 0 covers the whole file.
bool FileFlush(FileHandle handle) {
    // Starts the write-back now, so that FlushFileSystem finds little left.
    if (sync_file_range(static_cast<int>(handle), 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return true;
    if (errno == ESPIPE || errno == EINVAL) return true;  // not a file with pages to write back
    posix::FailWithErrno();
    return false;
}

// Any directory on the volume will do: syncfs writes out the entire file system that holds it and
// waits for that.
bool FlushFileSystem(const char* directory) {
    int fd = open(posix::SystemPath(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        posix::FailWithErrno();
        return false;
    }
    const bool flushed = syncfs(fd) == 0;
    // The error is recorded before close, which may overwrite errno.
    if (!flushed) posix::FailWithErrno();
    close(fd);
    return flushed;
}

// Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
// give 4096000. On failure the output is left untouched.
bool VolumeFreeSpace(const char* directory, std::uint64_t* bytes) {
    struct statvfs volume {};
    if (statvfs(posix::SystemPath(directory).c_str(), &volume) != 0) {
        posix::FailWithErrno();
        return false;
    }
    *bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    return true;
}

}  // namespace plat
