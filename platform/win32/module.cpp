// The executable's path, asked for in UTF-16 and handed over in Shift-JIS.
#include "platform/module.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace plat {

std::uint32_t GetModulePath(char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return 0;
    // Paths of up to 32767 units; the buffer grows until the whole one fits.
    std::vector<wchar_t> wide(MAX_PATH + 1);
    DWORD n = 0;
    for (;;) {
        n = GetModuleFileNameW(GetModuleHandleW(nullptr), wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0) {
            buffer[0] = 0;
            return 0;
        }
        if (n < wide.size() || wide.size() > 32768) break;
        wide.resize(wide.size() * 2);
    }
    std::string path = win32::WideToSjis(std::wstring_view(wide.data(), n < wide.size() ? n : wide.size()));
    std::size_t copied = win32::CopySjis(path, buffer, size);
    if (copied < path.size()) {
        // Cut short, as GetModuleFileNameA reports it: the whole size.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<std::uint32_t>(copied);
}

}  // namespace plat
