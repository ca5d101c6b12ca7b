// The ANSI code page conversion on POSIX: a full code page 932 converter
// with the behaviour of the system conversion on Windows.
//
// Multibyte to UTF-16:
//   - a single byte maps through its table (0x80 -> U+0080, 0xA0 -> U+F8F0,
//     0xA1..0xDF -> U+FF61..U+FF9F, 0xFD..0xFF -> U+F8F1..U+F8F3);
//   - a lead byte (0x81..0x9F, 0xE0..0xFC) and a trail byte in 0x40..0x7E or
//     0x80..0xFC form one character; a pair the code page leaves undefined
//     gives the code page's default character U+30FB;
//   - a lead byte followed by anything else (0x00..0x3F, 0x7F, 0xFD..0xFF,
//     or the end of the text) gives U+30FB for the lead byte alone, and the
//     next byte is converted on its own. Bytes such as a NUL, a newline or a
//     quote after a stray lead byte therefore survive.
// UTF-16 to multibyte:
//   - each unit maps to its code (one or two bytes), or to the default
//     character '?' when the code page has none; a surrogate pair is one
//     character and gives one '?'; no best-fit substitutes are made.
// Both directions: a length of −1 means NUL-terminated (the NUL is converted
// and counted); a capacity of 0 only measures; a destination too small for
// the whole result gives 0 (what fits is written).
#include <cstring>

#include "platform/ansi.h"
#include "platform/posix/cp932_table.h"

namespace plat {

namespace {

constexpr char16_t kDefaultUnit = 0x30FB;  // KATAKANA MIDDLE DOT
constexpr char kDefaultByte = '?';

inline bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

inline int LeadIndex(unsigned char lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31; }

// Writes unit by unit while there is room; counts all of them.
template <class Unit>
class Output {
public:
    Output(Unit* d, int capacity) : d_(capacity > 0 ? d : nullptr), capacity_(capacity > 0 ? capacity : 0) {}
    void Put(Unit u) {
        if (d_ && count_ < capacity_) d_[count_] = u;
        ++count_;
    }
    // Units written or needed; 0 when a destination was given and is short.
    int Result() const { return (d_ && count_ > capacity_) ? 0 : static_cast<int>(count_); }

private:
    Unit* d_;
    long long capacity_;
    long long count_ = 0;
};

}  // namespace

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

int AnsiToWide(const char* src, int srcLength, char16_t* dst, int dstCapacity) {
    if (!src || srcLength == 0 || srcLength < -1 || dstCapacity < 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::size_t n = srcLength < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
    Output<char16_t> out(dst, dstCapacity);
    for (std::size_t i = 0; i < n;) {
        unsigned char b = s[i];
        if (!IsLeadByte(b)) {
            out.Put(b < 0x80 ? static_cast<char16_t>(b) : posix::kCp932Single[b]);
            ++i;
        } else if (i + 1 < n && IsTrailByte(s[i + 1])) {
            char16_t u = posix::kCp932Double[LeadIndex(b)][s[i + 1] - 0x40];
            out.Put(u ? u : kDefaultUnit);
            i += 2;
        } else {
            out.Put(kDefaultUnit);
            ++i;
        }
    }
    return out.Result();
}

int WideToAnsi(const char16_t* src, int srcLength, char* dst, int dstCapacity) {
    if (!src || srcLength == 0 || srcLength < -1 || dstCapacity < 0) return 0;
    std::size_t n = 0;
    if (srcLength < 0) {
        while (src[n]) ++n;
        ++n;  // the NUL
    } else {
        n = static_cast<std::size_t>(srcLength);
    }
    Output<char> out(dst, dstCapacity);
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = src[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            out.Put(kDefaultByte);  // one character outside the code page
            ++i;
            continue;
        }
        std::uint16_t code = posix::kCp932Encode[u >> 8][u & 0xFF];
        if (u == 0) {
            out.Put('\0');
        } else if (code == 0) {
            out.Put(kDefaultByte);
        } else if (code > 0xFF) {
            out.Put(static_cast<char>(code >> 8));
            out.Put(static_cast<char>(code & 0xFF));
        } else {
            out.Put(static_cast<char>(code));
        }
    }
    return out.Result();
}

}  // namespace plat
