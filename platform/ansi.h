// Conversion between the library's 8-bit text, Shift-JIS (code page 932 on
// every target, whatever code page the system runs with), and UTF-16, with
// the semantics of MultiByteToWideChar and WideCharToMultiByte for code page
// 932 (the code page's default character '?' for what cannot be mapped, no
// best-fit substitutes). Malformed input is converted the same way on every
// target: a lead byte without its trail byte gives U+30FB alone, and the
// byte after it is converted on its own.
#pragma once
#include <cstdint>

namespace plat {

// `srcLength` −1 means NUL-terminated, and the NUL is converted and counted.
// With `dstCapacity` 0 the function only measures. Returns the number of
// units written (or needed); 0 when the destination is too small. Nothing
// is ever written past `dstCapacity` units.
int AnsiToWide(const char* src, int srcLength, char16_t* dst, int dstCapacity);
int WideToAnsi(const char16_t* src, int srcLength, char* dst, int dstCapacity);

// The code page's lead-byte test (IsDBCSLeadByteEx for code page 932).
bool IsLeadByte(unsigned char byte);

}  // namespace plat
