// The executable's path.
#include "platform/module.h"

#include <windows.h>

namespace plat {

std::uint32_t GetModulePath(char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return 0;
    DWORD n = GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, size);
    if (n >= size) buffer[size - 1] = 0;  // cut short: keep it terminated
    return n;
}

}  // namespace plat
