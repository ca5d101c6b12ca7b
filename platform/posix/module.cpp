// The executable's path, from /proc/self/exe, as a Shift-JIS path with
// backslash separators like every path of the program's own logic.
#include "platform/module.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/text.h"

namespace plat {

std::uint32_t GetModulePath(char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return 0;
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    std::string sjis;
    if (!posix::Utf8ToSjis(std::string_view(link, static_cast<std::size_t>(n)), sjis)) {
        buffer[0] = 0;
        return 0;
    }
    for (char& c : sjis) {
        if (c == '/') c = '\\';
    }
    // Like GetModuleFileNameA: cut to the buffer and terminate.
    std::size_t copied = sjis.size() < size ? sjis.size() : size - 1;
    std::memcpy(buffer, sjis.data(), copied);
    buffer[copied] = 0;
    return static_cast<std::uint32_t>(copied);
}

}  // namespace plat
