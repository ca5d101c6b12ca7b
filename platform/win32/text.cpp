// The Windows system boundary of the library's 8-bit text.
#include "platform/win32/text.h"

#include <climits>
#include <cstring>

#include "platform/ansi.h"

namespace plat::win32 {

// Converts text between the library's Shift-JIS and the UTF-16 of Windows calls, and cuts
// Shift-JIS to fit a fixed buffer. Both conversions ask for the length first, size the string to
// it, then convert into it. Their casts between wchar_t and char16_t rest on this size check.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring SjisToWide(std::string_view text) {
    std::wstring wide;
    // Lengths are passed on as int, so a longer text gives an empty string.
    if (text.empty() || text.size() > INT_MAX) return wide;
    int length = static_cast<int>(text.size());
    int units = AnsiToWide(text.data(), length, nullptr, 0);
    if (units <= 0) return wide;
    wide.resize(static_cast<std::size_t>(units));
    units = AnsiToWide(text.data(), length, reinterpret_cast<char16_t*>(wide.data()), units);
    wide.resize(static_cast<std::size_t>(units));
    return wide;
}

std::wstring SjisToWide(const char* text) { return text ? SjisToWide(std::string_view(text)) : std::wstring(); }

std::string WideToSjis(std::wstring_view text) {
    std::string bytes;
    if (text.empty() || text.size() > INT_MAX) return bytes;
    const auto* units = reinterpret_cast<const char16_t*>(text.data());
    int length = static_cast<int>(text.size());
    int count = WideToAnsi(units, length, nullptr, 0);
    if (count <= 0) return bytes;
    bytes.resize(static_cast<std::size_t>(count));
    count = WideToAnsi(units, length, bytes.data(), count);
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

std::string WideToSjis(const wchar_t* text) { return text ? WideToSjis(std::wstring_view(text)) : std::string(); }

// With size 3, "A" followed by a two-byte character copies only "A": 1 + 2 exceeds the two bytes
// left beside the NUL.
std::size_t CopySjis(std::string_view text, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    std::size_t n = 0;
    while (n < text.size()) {
        std::size_t step = IsLeadByte(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + step > size - 1) break;
        n += step;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}

}  // namespace plat::win32
