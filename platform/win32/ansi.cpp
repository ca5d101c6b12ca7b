// The system's ANSI code page conversion.
#include "platform/ansi.h"

#include <windows.h>

namespace plat {

int AnsiToWide(const char* src, int srcLength, char16_t* dst, int dstCapacity) {
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, srcLength, reinterpret_cast<wchar_t*>(dst),
                               dstCapacity);
}

int WideToAnsi(const char16_t* src, int srcLength, char* dst, int dstCapacity) {
    return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(src), srcLength, dst, dstCapacity,
                               nullptr, nullptr);
}

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace plat
