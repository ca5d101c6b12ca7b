// The code page 932 conversion on Windows: the system's own code page 932
// tables, named explicitly, so that the result never depends on the code
// page the system runs with.
//
// The system converts the well-formed parts of a text. What is not
// well-formed is handled here, exactly as the POSIX converter does it, so
// that every target gives the same units for the same bytes:
//   - a lead byte (0x81..0x9F, 0xE0..0xFC) not followed by a trail byte
//     (0x40..0x7E, 0x80..0xFC), or at the end of the text, gives U+30FB on
//     its own, and the byte after it is converted on its own (the system
//     would swallow it into a pair);
//   - a surrogate pair gives one default character '?', a lone surrogate
//     one '?' too;
//   - no best-fit substitutes are made (U+00A5 does not become a backslash).
// A pair of the right shape that the code page leaves undefined gives the
// code page's default unit U+30FB from the system itself.
//
// Lengths and capacities keep the contract of platform/ansi.h: every call
// into the system is given only the room that is left, and the counts are
// summed in 64 bits.
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/ansi.h"

namespace plat {

namespace {

constexpr UINT kCodePage = 932;
constexpr char16_t kDefaultUnit = 0x30FB;  // KATAKANA MIDDLE DOT
constexpr char kDefaultByte = '?';

inline bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
inline bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Collects the output of the pieces; `dst` null (or capacity 0) only counts.
template <class Unit>
class Output {
public:
    Output(Unit* d, int capacity) : d_(capacity > 0 ? d : nullptr), capacity_(capacity > 0 ? capacity : 0) {}

    bool Measuring() const { return d_ == nullptr; }
    Unit* Next() const { return d_ + count_; }
    int Room() const { return count_ < capacity_ ? static_cast<int>(capacity_ - count_) : 0; }

    void Put(Unit u) {
        if (d_ && count_ < capacity_) d_[count_] = u;
        ++count_;
    }
    void Added(long long units) { count_ += units; }
    void Overflow() { overflow_ = true; }

    // Units written or needed; 0 when a destination was given and is short,
    // or when the count does not fit the result.
    int Result() const {
        if (overflow_ || count_ > INT_MAX || (d_ && count_ > capacity_)) return 0;
        return static_cast<int>(count_);
    }

private:
    Unit* d_;
    long long capacity_;
    long long count_ = 0;
    bool overflow_ = false;
};

// One well-formed run of bytes through the system.
void ConvertBytes(const char* s, std::size_t n, Output<char16_t>& out) {
    while (n > 0) {
        // The system takes an int count; a longer run goes in pieces that
        // end on a character boundary.
        std::size_t piece = n;
        if (piece > 0x10000000) {
            piece = 0x10000000;
            std::size_t i = 0;
            while (i < piece) i += IsLeadByte(static_cast<unsigned char>(s[i])) ? 2 : 1;
            piece = i;
        }
        int room = out.Measuring() ? 0 : out.Room();
        if (!out.Measuring() && room == 0) {
            out.Overflow();
            return;
        }
        int got = MultiByteToWideChar(kCodePage, 0, s, static_cast<int>(piece),
                                      out.Measuring() ? nullptr : reinterpret_cast<wchar_t*>(out.Next()), room);
        if (got <= 0) {
            out.Overflow();
            return;
        }
        out.Added(got);
        s += piece;
        n -= piece;
    }
}

// One run of units without surrogates through the system.
void ConvertUnits(const char16_t* s, std::size_t n, Output<char>& out) {
    static const char kDefault[] = {kDefaultByte, 0};
    while (n > 0) {
        std::size_t piece = n > 0x10000000 ? 0x10000000 : n;
        int room = out.Measuring() ? 0 : out.Room();
        if (!out.Measuring() && room == 0) {
            out.Overflow();
            return;
        }
        int got = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(s),
                                      static_cast<int>(piece), out.Measuring() ? nullptr : out.Next(), room,
                                      kDefault, nullptr);
        if (got <= 0) {
            out.Overflow();
            return;
        }
        out.Added(got);
        s += piece;
        n -= piece;
    }
}

}  // namespace

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

int AnsiToWide(const char* src, int srcLength, char16_t* dst, int dstCapacity) {
    if (!src || srcLength == 0 || srcLength < -1 || dstCapacity < 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::size_t n = srcLength < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
    Output<char16_t> out(dst, dstCapacity);
    std::size_t run = 0;  // start of the well-formed run not yet converted
    for (std::size_t i = 0; i < n;) {
        if (!IsLeadByte(s[i])) {
            ++i;
        } else if (i + 1 < n && IsTrailByte(s[i + 1])) {
            i += 2;
        } else {
            ConvertBytes(src + run, i - run, out);
            out.Put(kDefaultUnit);
            run = ++i;
        }
    }
    ConvertBytes(src + run, n - run, out);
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
    std::size_t run = 0;
    for (std::size_t i = 0; i < n;) {
        if (!IsSurrogate(src[i])) {
            ++i;
            continue;
        }
        ConvertUnits(src + run, i - run, out);
        out.Put(kDefaultByte);  // one character outside the code page
        bool pair = src[i] <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF;
        i += pair ? 2 : 1;
        run = i;
    }
    ConvertUnits(src + run, n - run, out);
    return out.Result();
}

}  // namespace plat
