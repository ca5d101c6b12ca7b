// Encoding names and the code-level conversions between Shift-JIS, EUC-JP,
// JIS codes and UTF-16 units.
#include "foundation/encoding/encoding.h"
#include "foundation/encoding/jis_arithmetic.h"
#include "foundation/encoding/jis_tables.h"

namespace {

// The position of each name is its encoding index, so the order must match the krtEncoding
// constants.
const char* const kEncodingNames[krtEncodingCount] = {
    "shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16",
};

unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

// Neither string is read past its NUL: a shorter one differs there from the longer, and equal ones
// stop at x == 0. Both pointers must be non-null.
bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = FoldAscii(static_cast<unsigned char>(*a));
        unsigned char y = FoldAscii(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

int krtEncodingIndexFromName(const char* name) {
    if (!name) return 0;
    for (int i = 0; i < krtEncodingCount; ++i) {
        if (EqualNoCase(name, kEncodingNames[i])) return i;
    }
    return 0;
}

const char* krtEncodingName(int index) {
    // "utf-16" is a decoding choice only: it has no name to be written out.
    return (index >= 0 && index < krtEncodingUtf16) ? kEncodingNames[index] : nullptr;
}

int krtJisToUnicode(int code) {
    if (code >= 0 && code <= 0x7F) return code;
    // The range check comes before the cast, which would turn a negative code into a huge table
    // index.
    if (code < 0 || code > 0xFFFF) return -1;
    std::uint16_t unit = krtJisForwardLookup(static_cast<std::uint32_t>(code));
    // The table marks a missing entry with 0. Code 0 itself has already returned above, so 0 is
    // never ambiguous here.
    return unit ? unit : -1;
}

int krtUnicodeToJis(int unit) {
    if (unit >= 0 && unit <= 0x7F) return unit;
    if (unit < 0 || unit > 0xFFFF) return -1;
    std::uint16_t code = krtJisReverseLookup(static_cast<std::uint32_t>(unit));
    return code ? code : -1;
}

// 0x82A0 gives 0x2422: lead 0x82 selects row 0x23, and trail 0xA0 moves it to row 0x24, cell 0x22.
int krtShiftJisToJis(int code) { return krt::encoding::ShiftJisToJis(code); }
int krtJisToShiftJis(int code) { return krt::encoding::JisToShiftJis(code); }
int krtEucToJis(int code) { return krt::encoding::EucToJis(code); }
// 0x2422 becomes 0xA4A2, and the single byte 0xB1 becomes 0x8EB1.
int krtJisToEuc(int code) { return krt::encoding::JisToEuc(code); }
