// Encoding of UTF-16 units into the five byte encodings.
//
// Every encoder counts with a null destination and writes with one. A
// character is written only when all of its bytes fit; once one does not,
// nothing further is written, but the count goes on to the full length.
// Shift-JIS, EUC-JP and UTF-8 also have quick forms of both: a count without
// the per-character sink, and writing in stretches that are sure to fit.
#include <algorithm>
#include <cstring>

#include "foundation/encoding/encoding.h"
#include "foundation/encoding/jis_arithmetic.h"
#include "foundation/encoding/jis_tables.h"

namespace {

// A byte sink that writes a prefix of whole characters and counts them all.
// Take(k) accounts for one character of k bytes and returns where to write
// them, or null when they are only counted (no destination, or no room: from
// the first character that does not fit on, nothing more is written).
class Sink {
public:
    Sink(char* d, std::size_t capacity) : p_(d), end_(d ? d + capacity : nullptr) {}

    char* Take(std::size_t k) {
        count_ += k;
        if (static_cast<std::size_t>(end_ - p_) >= k && p_) {
            char* at = p_;
            p_ += k;
            return at;
        }
        p_ = end_ = nullptr;
        return nullptr;
    }
    void Put1(unsigned a) {
        if (char* w = Take(1)) w[0] = static_cast<char>(a);
    }
    void Put2(unsigned a, unsigned b) {
        if (char* w = Take(2)) {
            w[0] = static_cast<char>(a);
            w[1] = static_cast<char>(b);
        }
    }
    void Put3(unsigned a, unsigned b, unsigned c) {
        if (char* w = Take(3)) {
            w[0] = static_cast<char>(a);
            w[1] = static_cast<char>(b);
            w[2] = static_cast<char>(c);
        }
    }
    std::size_t count() const { return count_; }

private:
    char* p_;
    char* end_;
    std::size_t count_ = 0;
};

// The JIS code of a unit, or −1 (the code-level rule of krtUnicodeToJis).
inline int UnitJis(char16_t unit) {
    if (unit <= 0x7F) return unit;
    std::uint16_t code = krtJisReverseLookup(unit);
    return code ? code : -1;
}

// The reverse table seen through the Shift-JIS or EUC-JP arithmetic: the
// byte code of every unit from 0x80 on (0 for none; a code above 0xFF is two
// bytes), so that the encoding loop makes one load per character. Built
// once, on first use, from krtJisReverseTable.
struct ByteCodes {
    std::uint16_t code[0x10000];

    explicit ByteCodes(int (*fromJis)(int)) : code() {
        for (std::uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
            std::uint16_t jis = krtJisReverseLookup(unit);
            if (jis) code[unit] = static_cast<std::uint16_t>(fromJis(jis));
        }
    }
};

const ByteCodes& ShiftJisCodes() {
    static const ByteCodes codes(krt::encoding::JisToShiftJis);
    return codes;
}

const ByteCodes& EucJpCodes() {
    static const ByteCodes codes(krt::encoding::JisToEuc);
    return codes;
}

// Shift-JIS and EUC-JP: each unit through the reverse table and the
// encoding's arithmetic to one or two bytes, '?' when unmapped.
std::size_t EncodeByteCodes(const char16_t* s, std::size_t n, Sink& out, const ByteCodes& codes) {
    for (std::size_t i = 0; i < n; ++i) {
        char16_t unit = s[i];
        if (unit < 0x80) {
            out.Put1(unit);
            continue;
        }
        unsigned code = codes.code[unit];
        if (code == 0) {
            out.Put1('?');
        } else if (code < 0x100) {
            out.Put1(code);
        } else {
            out.Put2(code >> 8, code & 0xFF);
        }
    }
    return out.count();
}

// The byte count of EncodeByteCodes without a sink: one byte per unit, two
// for a code above 0xFF (the table holds 0 below 0x80).
std::size_t CountByteCodes(const char16_t* s, std::size_t n, const ByteCodes& codes) {
    std::size_t total = n;
    for (std::size_t i = 0; i < n; ++i) total += codes.code[s[i]] > 0xFF;
    return total;
}

// EncodeByteCodes into a destination known to hold 2 * n bytes; returns the
// end of what was written.
char* WriteByteCodes(const char16_t* s, std::size_t n, char* d, const ByteCodes& codes) {
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t unit = s[i];
        if (unit < 0x80) {
            *d++ = static_cast<char>(unit);
            continue;
        }
        const unsigned code = codes.code[unit];
        if (code > 0xFF) {
            d[0] = static_cast<char>(code >> 8);
            d[1] = static_cast<char>(code & 0xFF);
            d += 2;
        } else {
            *d++ = static_cast<char>(code ? code : '?');
        }
    }
    return d;
}

std::size_t EncodeShiftJis(const char16_t* s, std::size_t n, Sink& out) {
    return EncodeByteCodes(s, n, out, ShiftJisCodes());
}

std::size_t EncodeEucJp(const char16_t* s, std::size_t n, Sink& out) {
    return EncodeByteCodes(s, n, out, EucJpCodes());
}

// A high surrogate at s[i] followed by a low one: the pair of one character
// beyond U+FFFF.
inline bool IsSurrogatePair(const char16_t* s, std::size_t i, std::size_t n) {
    return s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
}

inline std::uint32_t PairValue(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
}

// A surrogate pair is one four-byte character; a lone surrogate half is
// encoded on its own in three bytes, as any other unit from 0x800 up. So no
// unit takes more than three bytes (a pair takes two per unit), and every
// text decodes back to its own units.
std::size_t EncodeUtf8(const char16_t* s, std::size_t n, Sink& out) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned u = s[i];
        if (u < 0x80) {
            out.Put1(u);
        } else if (u < 0x800) {
            out.Put2(0xC0 | (u >> 6), 0x80 | (u & 0x3F));
        } else if (IsSurrogatePair(s, i, n)) {
            std::uint32_t c = PairValue(s[i], s[i + 1]);
            ++i;
            if (char* w = out.Take(4)) {
                w[0] = static_cast<char>(0xF0 | (c >> 18));
                w[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                w[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                w[3] = static_cast<char>(0x80 | (c & 0x3F));
            }
        } else {
            out.Put3(0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F));
        }
    }
    return out.count();
}

std::size_t CountUtf8(const char16_t* s, std::size_t n) {
    std::size_t total = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (IsSurrogatePair(s, i, n)) {
            total += 2;  // four bytes for two units
            ++i;
            continue;
        }
        total += (s[i] >= 0x80) + (s[i] >= 0x800);
    }
    return total;
}

// EncodeUtf8 into a destination known to hold 3 * n bytes.
char* WriteUtf8(const char16_t* s, std::size_t n, char* d) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned u = s[i];
        if (u < 0x80) {
            *d++ = static_cast<char>(u);
        } else if (u < 0x800) {
            d[0] = static_cast<char>(0xC0 | (u >> 6));
            d[1] = static_cast<char>(0x80 | (u & 0x3F));
            d += 2;
        } else if (IsSurrogatePair(s, i, n)) {
            const std::uint32_t c = PairValue(s[i], s[i + 1]);
            ++i;
            d[0] = static_cast<char>(0xF0 | (c >> 18));
            d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            d[3] = static_cast<char>(0x80 | (c & 0x3F));
            d += 4;
        } else {
            d[0] = static_cast<char>(0xE0 | (u >> 12));
            d[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            d[2] = static_cast<char>(0x80 | (u & 0x3F));
            d += 3;
        }
    }
    return d;
}

// The encoders with a fixed most bytes per unit, through their quick forms:
// counting without a sink; writing in stretches that are sure to fit, then
// through the sink for the part where room may run out. Same bytes, same
// count as the sink alone.
template <class Count, class Write, class Encode>
std::size_t EncodeQuick(const char16_t* s, std::size_t n, char* d, std::size_t capacity, std::size_t most,
                        Count count, Write write, Encode encode) {
    if (!d) return count(s, n);
    constexpr std::size_t kStretch = 4096;
    char* const start = d;
    std::size_t i = 0;
    while (i < n) {
        std::size_t stretch = std::min(kStretch, n - i);
        // A surrogate pair is one character: a stretch never ends between
        // its halves.
        if (stretch > 1 && i + stretch < n && s[i + stretch - 1] >= 0xD800 && s[i + stretch - 1] <= 0xDBFF) --stretch;
        if (capacity - static_cast<std::size_t>(d - start) < most * stretch) break;
        d = write(s + i, stretch, d);
        i += stretch;
    }
    const std::size_t written = static_cast<std::size_t>(d - start);
    if (i == n) return written;
    Sink out(d, capacity - written);
    return written + encode(s + i, n - i, out);
}

// A run of two-byte codes is framed by ESC $ B ... ESC ( B; the run ends at
// the first unit that is unmapped or single-byte, and at the end of the
// text. Single-byte codes are one byte each (half-width katakana therefore
// as the raw bytes 0xA1..0xDF).
std::size_t EncodeIso2022Jp(const char16_t* s, std::size_t n, Sink& out) {
    bool inRun = false;
    for (std::size_t i = 0; i < n; ++i) {
        int jis = UnitJis(s[i]);
        if (jis > 0xFF) {
            if (!inRun) out.Put3(0x1B, 0x24, 0x42);
            inRun = true;
            out.Put2(static_cast<unsigned>(jis) >> 8, static_cast<unsigned>(jis) & 0xFF);
            continue;
        }
        if (inRun) out.Put3(0x1B, 0x28, 0x42);
        inRun = false;
        out.Put1(jis < 0 ? '?' : static_cast<unsigned>(jis));
    }
    if (inRun) out.Put3(0x1B, 0x28, 0x42);
    return out.count();
}

std::size_t EncodeUtf16(const char16_t* s, std::size_t n, char* d, std::size_t capacity) {
    std::size_t bytes = n * 2;
    if (d) std::memcpy(d, s, (bytes <= capacity ? bytes : capacity) & ~std::size_t{1});
    return bytes;
}

std::size_t LengthOf(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The common frame of the buffer functions: count −1 means up to the NUL,
// a null or short destination only limits what is written.
template <class Encoder>
int BufferConvert(const char16_t* source, int count, char* destination, int capacity, Encoder encode) {
    if (!source) return 0;
    std::size_t n = count < 0 ? LengthOf(source) : static_cast<std::size_t>(count);
    Sink out(destination, capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
    return static_cast<int>(encode(source, n, out));
}

}  // namespace

std::size_t krtEncodeUnits(int index, const char16_t* source, std::size_t length, char* destination,
                           std::size_t capacity) {
    if (!source || length == 0) return 0;
    Sink out(destination, capacity);
    switch (index) {
        case krtEncodingShiftJis:
        case krtEncodingEucJp: {
            const ByteCodes& codes = index == krtEncodingShiftJis ? ShiftJisCodes() : EucJpCodes();
            return EncodeQuick(
                source, length, destination, capacity, 2,
                [&codes](const char16_t* s, std::size_t n) { return CountByteCodes(s, n, codes); },
                [&codes](const char16_t* s, std::size_t n, char* d) { return WriteByteCodes(s, n, d, codes); },
                [&codes](const char16_t* s, std::size_t n, Sink& sink) { return EncodeByteCodes(s, n, sink, codes); });
        }
        case krtEncodingUtf8:
            return EncodeQuick(source, length, destination, capacity, 3, CountUtf8, WriteUtf8, EncodeUtf8);
        case krtEncodingIso2022Jp: return EncodeIso2022Jp(source, length, out);
        case krtEncodingUtf16: return EncodeUtf16(source, length, destination, capacity);
        default: return 0;
    }
}

int krtUnicodeToShiftJis(const char16_t* source, int count, char* destination, int capacity) {
    return BufferConvert(source, count, destination, capacity, EncodeShiftJis);
}

int krtUnicodeToEuc(const char16_t* source, int count, char* destination, int capacity) {
    return BufferConvert(source, count, destination, capacity, EncodeEucJp);
}

int krtUnicodeToUtf8(const char16_t* source, int count, char* destination, int capacity) {
    return BufferConvert(source, count, destination, capacity, EncodeUtf8);
}
