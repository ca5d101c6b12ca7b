// Conversion between the ANSI code page (932, Shift-JIS, on every target) and
// UTF-16, with the semantics of MultiByteToWideChar (precomposed) and
// WideCharToMultiByte (the code page's default character '?' for what cannot
// be mapped).
#pragma once
#include <cstdint>

namespace plat {

// `srcLength` −1 means NUL-terminated, and the NUL is converted and counted.
// With `dstCapacity` 0 the function only measures. Returns the number of
// units written (or needed); 0 when the destination is too small.
int AnsiToWide(const char* src, int srcLength, char16_t* dst, int dstCapacity);
int WideToAnsi(const char16_t* src, int srcLength, char* dst, int dstCapacity);

// The code page's lead-byte test (IsDBCSLeadByte for code page 932).
bool IsLeadByte(unsigned char byte);

}  // namespace plat
