// File-system operations on paths: what a file is (without following links),
// renames that replace, removal, directories, durability and free space.
//
// Paths are 8-bit Shift-JIS with backslashes, as in platform/file.h, and
// every call that fails records a Win32 error code as the thread's last file
// error (FileGetLastError).
//
// Durability. A file's data are durable after FileFlush of its handle and
// then FlushFileSystem of a directory on its volume; a rename or removal is
// durable after FlushFileSystem of a directory on its volume. Each system
// does the cheap thing: Windows waits in FileFlush (FlushFileBuffers) and
// renames with write-through, so FlushFileSystem has nothing left to do;
// POSIX only starts the write-back in FileFlush and waits once for the whole
// file system in FlushFileSystem (syncfs), instead of once per file.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace plat {

enum class PathKind : std::uint8_t {
    Missing,    // nothing of that name
    File,       // a plain file
    Directory,  // a plain directory
    Link,       // a symbolic link, junction or other reparse point (never followed)
    Other,      // a device, FIFO, socket
};

struct PathInfo {
    PathKind kind = PathKind::Missing;
    bool readOnly = false;      // the read-only attribute (POSIX: no write permission for the owner)
    std::uint64_t size = 0;     // of a file
};

// What `path` names, without following a link in its last component. False
// (with a last error) only when that cannot be told; a missing path is
// success with kind Missing.
bool PathGetInfo(const char* path, PathInfo* info);

// Renames `from` to `to` on the same volume, replacing a file at `to`;
// Windows: MoveFileExW with replace-existing and write-through.
bool PathRename(const char* from, const char* to);

// Gives the file `existing` a second name `newPath` (a hard link) on the
// same volume; false where the file system has no links.
bool PathLink(const char* existing, const char* newPath);

// Removes a file (not a directory). A read-only file is removed too.
bool FileDelete(const char* path);

// Creates one directory (its parent must exist) / removes an empty one.
bool DirectoryCreate(const char* path);
bool DirectoryRemove(const char* path);

// Starts (POSIX) or completes (Windows) making the file's data durable.
bool FileFlush(FileHandle handle);
// Makes everything written on the volume of `directory` durable (POSIX:
// syncfs); nothing to do on Windows.
bool FlushFileSystem(const char* directory);

// Bytes free for the caller on the volume of `directory`.
bool VolumeFreeSpace(const char* directory, std::uint64_t* bytes);

}  // namespace plat
