// Shift-JIS <-> UTF-8 through the code page converter and UTF-16.
#include "platform/posix/text.h"

#include <algorithm>
#include <vector>

#include "platform/ansi.h"

namespace plat::posix {

// Converts between Shift-JIS and UTF-8 with UTF-16 as the middle step. SjisToUtf8 widens the
// bytes, joins surrogate pairs and emits each code point through AppendUtf8. Utf8ToSjis decodes by
// hand, narrows the result, then widens it again and compares, so a lossy conversion is reported
// as false.
static void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example, U+30F4 becomes E3 83 B4.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string SjisToUtf8(std::string_view sjis) {
    std::string out;
    if (sjis.empty()) return out;
    int length = static_cast<int>(sjis.size());
    int units = AnsiToWide(sjis.data(), length, nullptr, 0);
    // The first call only measured the result. The extra element keeps the vector non-empty even
    // for a count of 0.
    std::vector<char16_t> wide(static_cast<std::size_t>(units) + 1);
    units = AnsiToWide(sjis.data(), length, wide.data(), units);
    // Three bytes per unit is the upper bound: a surrogate pair takes four bytes but uses two
    // units.
    out.reserve(static_cast<std::size_t>(units) * 3);
    for (int i = 0; i < units; ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool Utf8ToSjis(std::string_view utf8, std::string& out) {
    std::vector<char16_t> wide;
    wide.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        std::size_t extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else return false;
        // Compares with the bytes left after this one; i is below the size, so the subtraction
        // cannot wrap.
        if (extra > utf8.size() - i - 1) return false;  // cut short
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(utf8[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // The remaining 20 bits are split into two halves of ten: U+1F600 becomes D83D DE00.
            c -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    out.clear();
    if (wide.empty()) return true;
    int units = static_cast<int>(wide.size());
    int bytes = WideToAnsi(wide.data(), units, nullptr, 0);
    out.resize(static_cast<std::size_t>(bytes));
    WideToAnsi(wide.data(), units, out.data(), bytes);
    // A character that code page 932 cannot hold came back as '?'.
    std::vector<char16_t> back(wide.size() + 1);
    int again = AnsiToWide(out.data(), bytes, back.data(), static_cast<int>(back.size()));
    // The counts are compared first, so std::equal runs only on results of the same length.
    return again == units && std::equal(wide.begin(), wide.end(), back.begin());
}

}  // namespace plat::posix
