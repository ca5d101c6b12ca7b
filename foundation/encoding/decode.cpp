// Decoding of the five byte encodings into UTF-16 units.
//
// Each decoder writes at most one unit per source byte (UTF-16: one per two
// bytes), so a destination of krtDecodedUnitsBound units always suffices, and
// none reads past the `length` bytes it is given: where a rule takes "the
// next byte" at the end of the text, that byte is 0, the terminator a
// counted string keeps after its text.
#include <cstring>

#include "foundation/encoding/encoding.h"
#include "foundation/encoding/jis_arithmetic.h"
#include "foundation/encoding/jis_tables.h"

namespace {

constexpr char16_t kUnmapped = u'?';

// The forward table's unit for a JIS code with the code-level rule (the code
// itself for 0x7F and below, so a NUL byte stays a NUL unit), '?' for none.
inline char16_t JisUnit(std::uint32_t code) {
    if (code <= 0x7F) return static_cast<char16_t>(code);
    std::uint16_t unit = krtJisForwardLookup(code);
    return unit ? static_cast<char16_t>(unit) : kUnmapped;
}

// A byte of 0x80 or more outside 0xA0..0xDF starts a two-byte character.
inline bool IsShiftJisLead(unsigned char b) { return b >= 0x80 && (b < 0xA0 || b > 0xDF); }

// The forward table seen through the Shift-JIS arithmetic: the unit ('?'
// for none) of every lead byte (0x80..0x9F, 0xE0..0xFF) with every trail
// byte, so that the decoding loop makes one load per character. Built once,
// on first use, from krtJisForwardTable.
struct ShiftJisPairs {
    char16_t unit[64][256];

    static int LeadIndex(unsigned lead) { return lead < 0xA0 ? lead - 0x80 : lead - 0xE0 + 32; }

    ShiftJisPairs() {
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            if (!IsShiftJisLead(static_cast<unsigned char>(lead))) continue;
            for (unsigned trail = 0; trail < 256; ++trail) {
                int jis = krt::encoding::ShiftJisToJis(static_cast<int>(lead << 8 | trail));
                unit[LeadIndex(lead)][trail] = JisUnit(static_cast<std::uint32_t>(jis));
            }
        }
    }
};

const ShiftJisPairs& GetShiftJisPairs() {
    static const ShiftJisPairs pairs;
    return pairs;
}

// The Shift-JIS decoder. With a null destination it only counts; otherwise
// it writes up to `capacity` units and still returns the full count.
std::size_t DecodeShiftJis(const unsigned char* s, std::size_t n, char16_t* d, std::size_t capacity) {
    std::size_t count = 0;
    std::size_t i = 0;
    if (!d) {
        while (i < n) {
            i += IsShiftJisLead(s[i]) ? 2 : 1;
            ++count;
        }
        return count;
    }
    const ShiftJisPairs& pairs = GetShiftJisPairs();
    const std::uint16_t* singles = krtJisForwardTable[0];
    while (i < n) {
        unsigned char b = s[i];
        char16_t unit;
        if (b < 0x80) {
            unit = b;
            ++i;
        } else if (IsShiftJisLead(b)) {
            unsigned trail = (i + 1 < n) ? s[i + 1] : 0;
            unit = pairs.unit[ShiftJisPairs::LeadIndex(b)][trail];
            i += 2;
        } else {
            unit = static_cast<char16_t>(singles[b]);  // 0xA0..0xDF, all mapped
            ++i;
        }
        if (count < capacity) d[count] = unit;
        ++count;
    }
    return count;
}

// UTF-8 as written by any encoder, without validation: a lead byte announces
// j continuation bytes, 1 plus the run of 1 bits from bit 5 down (110xxxxx 1,
// 1110xxxx 2, 11110xxx 3, up to 7 for 0xBF or 0xFF), and keeps its low 6 − j
// bits (none when j is 6 or more). Up to j following bytes each add their low
// 6 bits whatever their top bits are. A whole four-byte form whose value lies
// in U+10000..U+10FFFF becomes its surrogate pair (two units from four bytes,
// so the bound of one unit per byte holds); every other value is cut to 16
// bits.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char16_t* d) {
    char16_t* out = d;
    std::size_t i = 0;
    while (i < n) {
        unsigned b = s[i++];
        if (b < 0x80) {
            *out++ = static_cast<char16_t>(b);
            continue;
        }
        // The common whole forms first; they give what the general rule
        // below gives.
        if ((b & 0xF0) == 0xE0 && i + 2 <= n) {
            *out++ = static_cast<char16_t>((b & 0x0F) << 12 | (s[i] & 0x3Fu) << 6 | (s[i + 1] & 0x3Fu));
            i += 2;
            continue;
        }
        if ((b & 0xE0) == 0xC0 && i + 1 <= n) {
            *out++ = static_cast<char16_t>((b & 0x1F) << 6 | (s[i] & 0x3Fu));
            i += 1;
            continue;
        }
        int j = 1;
        for (int bit = 5; bit >= 0 && ((b >> bit) & 1); --bit) ++j;
        std::uint32_t value = (j < 6) ? (b & ((1u << (6 - j)) - 1)) : 0;
        int taken = 0;
        for (; taken < j && i < n; ++taken) value = (value << 6) | (s[i++] & 0x3Fu);
        if (j == 3 && taken == 3 && value >= 0x10000 && value <= 0x10FFFF) {
            value -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 | (value >> 10));
            *out++ = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
            continue;
        }
        *out++ = static_cast<char16_t>(value & 0xFFFF);
    }
    return static_cast<std::size_t>(out - d);
}

// ISO-2022-JP: ESC $ B and ESC $ @ switch to two-byte mode, ESC ( J and
// ESC ( B to one-byte mode; any other ESC is an ordinary byte. The text
// starts in one-byte mode, where every byte is one unit unchanged.
std::size_t DecodeIso2022Jp(const unsigned char* s, std::size_t n, char16_t* d) {
    char16_t* out = d;
    bool twoByte = false;
    std::size_t i = 0;
    while (i < n) {
        while (i + 2 < n && s[i] == 0x1B) {
            unsigned char a = s[i + 1], b = s[i + 2];
            if (a == 0x24 && (b == 0x42 || b == 0x40)) {
                twoByte = true;
            } else if (a == 0x28 && (b == 0x4A || b == 0x42)) {
                twoByte = false;
            } else {
                break;
            }
            i += 3;
        }
        if (i >= n) break;
        if (twoByte) {
            unsigned second = (i + 1 < n) ? s[i + 1] : 0;
            *out++ = JisUnit(static_cast<std::uint32_t>(s[i] << 8 | second));
            i += 2;
        } else {
            *out++ = s[i++];
        }
    }
    return static_cast<std::size_t>(out - d);
}

// Every two-byte EUC-JP code (first byte 0x80..0xFF) through krtEucToJis
// and the forward table, '?' for none; built once, on first use.
struct EucPairs {
    char16_t unit[128][256];

    EucPairs() {
        for (unsigned first = 0x80; first <= 0xFF; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                int jis = krt::encoding::EucToJis(static_cast<int>(first << 8 | second));
                unit[first - 0x80][second] = JisUnit(static_cast<std::uint32_t>(jis));
            }
        }
    }
};

// EUC-JP: a byte of 0x80 or more with a byte after it forms a two-byte code;
// any other byte is one unit unchanged.
std::size_t DecodeEucJp(const unsigned char* s, std::size_t n, char16_t* d) {
    static const EucPairs pairs;
    char16_t* out = d;
    std::size_t i = 0;
    while (i < n) {
        unsigned b = s[i];
        if (b >= 0x80 && i + 1 < n) {
            *out++ = pairs.unit[b - 0x80][s[i + 1]];
            i += 2;
        } else {
            *out++ = static_cast<char16_t>(b);
            ++i;
        }
    }
    return static_cast<std::size_t>(out - d);
}

// UTF-16 in the machine's byte order; an odd last byte is dropped, a
// byte-order mark is kept as a unit.
std::size_t DecodeUtf16(const unsigned char* s, std::size_t n, char16_t* d) {
    std::size_t units = n / 2;
    if (units) std::memcpy(d, s, units * 2);
    return units;
}

}  // namespace

std::size_t krtDecodedUnitsBound(int index, std::size_t length) {
    return index == krtEncodingUtf16 ? length / 2 : length;
}

std::size_t krtDecodeBytes(int index, const unsigned char* source, std::size_t length,
                           char16_t* destination) {
    if (!source || length == 0) return 0;
    switch (index) {
        case krtEncodingShiftJis: return DecodeShiftJis(source, length, destination, length);
        case krtEncodingUtf8: return DecodeUtf8(source, length, destination);
        case krtEncodingIso2022Jp: return DecodeIso2022Jp(source, length, destination);
        case krtEncodingEucJp: return DecodeEucJp(source, length, destination);
        case krtEncodingUtf16: return DecodeUtf16(source, length, destination);
        default: return 0;
    }
}

int krtShiftJisToUnicode(const char* source, int count, char16_t* destination, int capacity) {
    if (!source) return 0;
    std::size_t n = count < 0 ? std::strlen(source) : static_cast<std::size_t>(count);
    std::size_t room = (destination && capacity > 0) ? static_cast<std::size_t>(capacity) : 0;
    return static_cast<int>(DecodeShiftJis(reinterpret_cast<const unsigned char*>(source), n,
                                           room ? destination : nullptr, room));
}
