// Encoding names and the code-level conversions between Shift-JIS, EUC-JP,
// JIS codes and UTF-16 units.
#include "foundation/encoding/encoding.h"
#include "foundation/encoding/jis_tables.h"

namespace {

const char* const kEncodingNames[krtEncodingCount] = {
    "shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16",
};

unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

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
    if (code < 0 || code > 0xFFFF) return -1;
    std::uint16_t unit = krtJisForwardLookup(static_cast<std::uint32_t>(code));
    return unit ? unit : -1;
}

int krtUnicodeToJis(int unit) {
    if (unit >= 0 && unit <= 0x7F) return unit;
    if (unit < 0 || unit > 0xFFFF) return -1;
    std::uint16_t code = krtJisReverseLookup(static_cast<std::uint32_t>(unit));
    return code ? code : -1;
}

// Lead bytes 0x81..0x9F carry the row pairs 0x21/0x22 .. 0x5D/0x5E, lead
// bytes 0xE0 and up the pairs from 0x5F/0x60 on. A trail byte below 0x9F
// selects the odd row of the pair (0x40..0x7E and 0x80..0x9E: cells
// 0x21..0x7E, skipping 0x7F), from 0x9F on the even row (cells from 0x21).
int krtShiftJisToJis(int code) {
    if (code >= 0 && code < 0x100) return code;
    int lead = (code >> 8) & 0xFF;
    int trail = code & 0xFF;
    int row = (lead >= 0xE0 ? (lead - 0xE0) * 2 + 0x5F : (lead - 0x81) * 2 + 0x21);
    int cell;
    if (trail < 0x9F) {
        if (trail >= 0x80) --trail;
        cell = trail - 0x1F;
    } else {
        ++row;
        cell = trail - 0x7E;
    }
    return (row * 256 + cell) & 0xFFFF;
}

// The reverse of the above. The skip of 0x7F applies to both row parities:
// an even row's trail cell + 0x7D is always 0x7F or more for a real cell, so
// even rows end up at cell + 0x7E (JIS 0x2422 is Shift-JIS 0x82 0xA0).
int krtJisToShiftJis(int code) {
    if (code >= 0 && code < 0x100) return code;
    int row = (code >> 8) & 0xFF;
    int cell = code & 0xFF;
    int lead = ((row + 1) >> 1) + 0x70;
    if (lead > 0x9F) lead += 0x40;
    int trail = cell + ((row & 1) ? 0x1F : 0x7D);
    if (trail >= 0x7F) ++trail;
    return ((lead & 0xFF) << 8) | (trail & 0xFF);
}

int krtEucToJis(int code) {
    if (((code >> 8) & 0xFF) == 0x8E) return code & 0xFF;
    if ((code & 0xFF) < 0xA0) return code;
    return code & 0x7F7F;
}

int krtJisToEuc(int code) {
    if (code > 0xFF) return code | 0x8080;
    if (code >= 0xA0 && code <= 0xDF) return 0x8E00 | code;
    return code;
}
