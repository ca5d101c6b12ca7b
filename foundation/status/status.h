// Status: the reason an operation of the archive, the codecs, the patch or
// the tools did not succeed.
//
// KRTError stays the result of the exported functions and the object model;
// the layers above them say *what* happened with a Status, so that a message
// can name the file and the reason. A Status is a code and, for the codes
// that come from the system, the system's own error number (a Win32 error
// code on every target, as platform/file.h reports them).
//
// A default Status is success. `Ok()` is the only test for success; a
// failure keeps its code as it travels up, the file it concerns is added by
// the caller that knows it.
#pragma once
#include <cstdint>

enum class StatusCode : std::uint8_t {
    Ok = 0,
    NotFound,         // no such entry, file or directory
    Truncated,        // the data end before their declared length
    CheckFailed,      // the check value of the data does not match
    WrongPassword,    // an enciphered entry does not decipher with the password given
    UnsupportedType,  // an encode type this program does not know
    Malformed,        // the structure of an archive or a document is invalid
    TooDeep,          // directories nested beyond the limit
    NoMemory,         // memory ran out
    ReadError,        // the system failed a read (system code attached)
    WriteError,       // the system failed a write (system code attached)
    InUse,            // another program holds the file open
    NoSpace,          // the disk is full
    AccessDenied,     // no permission, or a read-only file
    PathMissing,      // a directory on the way does not exist
    LinkRefused,      // a symbolic link or reparse point where a plain file or directory must be
    BadName,          // an entry name no file system can hold safely
    Cancelled,        // the user stopped it
};

struct [[nodiscard]] Status {
    StatusCode code = StatusCode::Ok;
    std::uint32_t systemError = 0;  // the system's error code, where one applies

    constexpr Status() = default;
    constexpr Status(StatusCode c, std::uint32_t system = 0) : code(c), systemError(system) {}

    constexpr bool Ok() const { return code == StatusCode::Ok; }
    constexpr explicit operator bool() const { return Ok(); }
    friend constexpr bool operator==(const Status& a, const Status& b) { return a.code == b.code; }
};

// The status of a failed file-system call from its Win32 error code:
// sharing and lock violations are InUse, a full disk NoSpace, access denied
// AccessDenied, a missing path PathMissing, a missing file NotFound; any
// other code keeps `otherwise` (ReadError or WriteError) with the code.
Status StatusFromSystemError(std::uint32_t systemError, StatusCode otherwise);

// A short English description for logs and the tool ("the check value does
// not match"); never null.
const char* StatusText(StatusCode code);
