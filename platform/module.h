// The path of the running executable.
#pragma once
#include <cstdint>

namespace plat {

// Writes the executable's full path (8-bit, Shift-JIS, backslash separators
// on every system) into `buffer` of `size` bytes, NUL-terminated and cut to
// fit, like GetModuleFileNameA. Returns the number of bytes written without
// the NUL, or 0 on failure.
std::uint32_t GetModulePath(char* buffer, std::uint32_t size);

}  // namespace plat
