// The Windows system boundary of the library's 8-bit text: every text that
// goes to a system function or comes back from one passes through these two
// conversions (code page 932, never the system's ANSI code page) and the
// system's "W" function is called. The library's own texts stay Shift-JIS.
//
//   CreateFileW(plat::win32::SjisToWide(path).c_str(), ...)
//   std::string name = plat::win32::WideToSjis(buffer);
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat::win32 {

// Shift-JIS to UTF-16; a null text gives an empty string. Bytes that are not
// valid code page 932 convert as platform/ansi.h says (never cut short).
std::wstring SjisToWide(const char* text);
std::wstring SjisToWide(std::string_view text);

// UTF-16 to Shift-JIS; what the code page cannot hold becomes '?'.
std::string WideToSjis(const wchar_t* text);
std::string WideToSjis(std::wstring_view text);

// Copies `text` into `buffer` of `size` bytes, NUL-terminated, cut to fit at
// a character boundary (a lead byte is never left without its trail byte).
// Returns the bytes copied without the NUL.
std::size_t CopySjis(std::string_view text, char* buffer, std::size_t size);

}  // namespace plat::win32
