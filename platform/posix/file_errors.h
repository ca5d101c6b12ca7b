// Shared by the POSIX file layer's sources: the thread's last file error in
// Win32 codes, and the system spelling of a Shift-JIS path.
#pragma once
#include <cstdint>
#include <string>

namespace plat::posix {

// The Win32 code for an errno value.
std::uint32_t FromErrno(int error);
// Records `error` (a Win32 code) as the calling thread's last file error.
void FailWith(std::uint32_t error);
// Records the code for the current errno.
void FailWithErrno();
// The calling thread's last file error.
std::uint32_t LastError();
// UTF-8, every backslash a '/'. The conversion goes through UTF-16 first,
// so a trail byte 0x5C of a two-byte character is never taken for a
// separator.
std::string SystemPath(const char* path);

}  // namespace plat::posix
