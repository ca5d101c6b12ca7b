// Operating-system files: thin wrappers with the meaning (and the values) of
// the Win32 kernel file calls, so that ERawFile follows one algorithm on every
// target.
//
// Paths are 8-bit Shift-JIS text. On POSIX they keep backslash separators in
// the program's own logic; this layer converts a path to UTF-8 and every
// backslash to '/' only when it calls the system, and the full path names it
// hands back are Shift-JIS with backslashes.
//
// Every call that fails records a Win32 error code (kFileError* below) as the
// calling thread's last file error; calls that succeed leave it alone, as on
// Windows. The length and position calls report failure in-band
// (0xFFFFFFFF) and need that last error to tell a failure from a real value.
//
// Sharing on POSIX. The system has no share modes; FileCreate keeps their
// meaning with open file description locks (F_OFD_SETLK) on marker bytes far
// beyond any real data (from offset 0x7FFFFFFF00000000):
//   - an open with read access holds a "reads" marker, with write access a
//     "writes" marker; without OpenShareRead-style sharing it holds a "denies
//     read" marker, without share-write a "denies write" marker;
//   - a new open fails with kFileErrorSharingViolation when it wants read (or
//     write) access that a holder denies, or denies access that a holder has.
//   That is exactly the Win32 rule for data access. What is kept: the rule
//   among every open made through this layer, in any process, for as long as
//   the open file description lives (a handle from FileDuplicate shares it).
//   What is not: the locks are advisory, so programs that do not follow this
//   protocol are not stopped and do not stop us; opens with neither read nor
//   write access take no part (as on Windows); a file system without these
//   locks opens without sharing checks. A short flock() around the check and
//   the marking keeps two concurrent opens from both passing.
#pragma once
#include <cstdint>

namespace plat {

// A Win32 HANDLE value on Windows, a file descriptor on POSIX.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;  // INVALID_HANDLE_VALUE

// Desired access, share mode and creation disposition, with Win32's values.
enum : std::uint32_t {
    kFileGenericRead = 0x80000000u,
    kFileGenericWrite = 0x40000000u,
    kFileShareRead = 1,
    kFileShareWrite = 2,
    kFileCreateNew = 1,     // only a file that does not exist yet (never through a link)
    kFileCreateAlways = 2,
    kFileOpenExisting = 3,
};

// Drive types of FileGetDriveType (GetDriveTypeA).
enum : std::uint32_t {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,
    kDriveRemovable = 2,
    kDriveFixed = 3,
};

// Last-error codes this layer reports (Win32 values).
enum : std::uint32_t {
    kFileErrorNone = 0,
    kFileErrorFileNotFound = 2,
    kFileErrorPathNotFound = 3,
    kFileErrorTooManyOpenFiles = 4,
    kFileErrorAccessDenied = 5,
    kFileErrorInvalidHandle = 6,
    kFileErrorNotEnoughMemory = 8,
    kFileErrorGeneral = 31,
    kFileErrorSharingViolation = 32,
    kFileErrorInvalidParameter = 87,
    kFileErrorFileExists = 80,
    kFileErrorDiskFull = 112,
    kFileErrorNegativeSeek = 131,
    kFileErrorInvalidName = 123,
    kFileErrorDirNotEmpty = 145,
    kFileErrorCantAccessFile = 1920,  // a link that cannot be followed
};

// GetDriveTypeA of a root name such as "C:\". POSIX has no drive letters:
// every root counts as a fixed drive, so the drive test never refuses there.
std::uint32_t FileGetDriveType(const char* rootName);

// SetErrorMode(SEM_FAILCRITICALERRORS): no system dialog for a drive without
// a medium. Returns the previous mode for FileRestoreErrorMode. No-ops on POSIX.
std::uint32_t FileSetFailCriticalErrors();
void FileRestoreErrorMode(std::uint32_t previous);

// CreateFileA(path, access, share, no security attributes, disposition,
// FILE_ATTRIBUTE_NORMAL, no template). kInvalidFile on failure. The handle is
// not inherited by child processes. A directory cannot be opened as a file.
FileHandle FileCreate(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
bool FileClose(FileHandle handle);

// ReadFile / WriteFile with the whole count; `*moved` receives the number of
// bytes moved (0 on failure).
bool FileRead(FileHandle handle, void* buffer, std::uint32_t count, std::uint32_t* moved);
bool FileWrite(FileHandle handle, const void* buffer, std::uint32_t count, std::uint32_t* moved);

// GetFileSize: the low 32 bits, the high ones in `*high`; on failure
// 0xFFFFFFFF with a last error (and `*high` unchanged).
std::uint32_t FileGetSize(FileHandle handle, std::uint32_t* high);

// SetFilePointer with a 64-bit distance split into `low` and `*high` (never
// null); returns the low 32 bits of the new position and stores the high
// ones in `*high`. On failure (a position before the start, a bad origin)
// 0xFFFFFFFF with a last error, and the position does not move.
std::uint32_t FileSetPointer(FileHandle handle, std::int32_t low, std::int32_t* high, int origin);

// SetEndOfFile: the file ends at the current position.
bool FileSetEnd(FileHandle handle);

// GetFullPathNameA: writes the full path (with its NUL) to `buffer` when
// `size` bytes suffice and returns its length without the NUL; otherwise
// returns the size needed including the NUL. 0 on failure. `*filePart`
// (may be null) receives the start of the file-name part inside `buffer`, or
// null when the path ends in a separator. On POSIX a relative path is joined
// to the current directory; "." and ".." parts and repeated separators are
// resolved by name, as on Windows.
std::uint32_t FileGetFullPathName(const char* path, std::uint32_t size, char* buffer, char** filePart);

// DuplicateHandle within the current process, same access, inheritable. The
// copy shares the file position (and, on POSIX, the sharing markers).
FileHandle FileDuplicate(FileHandle handle);

// The calling thread's last error (GetLastError / SetLastError).
std::uint32_t FileGetLastError();
void FileSetLastError(std::uint32_t error);

}  // namespace plat
