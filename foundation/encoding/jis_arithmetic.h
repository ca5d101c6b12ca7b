// The arithmetic between Shift-JIS, EUC-JP and JIS codes, inline for the
// converters' inner loops (the public krtShiftJisToJis and the others in
// encoding.h are these functions).
#pragma once
#include <cstdint>

namespace krt::encoding {

// Lead bytes 0x81..0x9F carry the row pairs 0x21/0x22 .. 0x5D/0x5E, lead
// bytes 0xE0 and up the pairs from 0x5F/0x60 on (any other lead byte goes
// through the same formulas). A trail byte below 0x9F selects the odd row of
// the pair (0x40..0x7E and 0x80..0x9E: cells 0x21..0x7E, skipping 0x7F),
// from 0x9F on the even row (cells from 0x21). Codes below 256 pass
// unchanged; the result is cut to 16 bits.
inline int ShiftJisToJis(int code) {
    if (code >= 0 && code < 0x100) return code;
    int lead = (code >> 8) & 0xFF;
    int trail = code & 0xFF;
    int row = lead >= 0xE0 ? (lead - 0xE0) * 2 + 0x5F : (lead - 0x81) * 2 + 0x21;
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

// The reverse. The skip of 0x7F applies to both row parities: an even row's
// cell + 0x7D is 0x7F or more for every real cell, so even rows end up at
// cell + 0x7E (JIS 0x2422 is Shift-JIS 0x82 0xA0).
inline int JisToShiftJis(int code) {
    if (code >= 0 && code < 0x100) return code;
    int row = (code >> 8) & 0xFF;
    int cell = code & 0xFF;
    int lead = ((row + 1) >> 1) + 0x70;
    if (lead > 0x9F) lead += 0x40;
    int trail = cell + ((row & 1) ? 0x1F : 0x7D);
    if (trail >= 0x7F) ++trail;
    return ((lead & 0xFF) << 8) | (trail & 0xFF);
}

// 0x8E xx is the half-width katakana xx; a low byte below 0xA0 passes
// unchanged; otherwise bit 7 of both bytes is cleared.
inline int EucToJis(int code) {
    if (((code >> 8) & 0xFF) == 0x8E) return code & 0xFF;
    if ((code & 0xFF) < 0xA0) return code;
    return code & 0x7F7F;
}

// Bit 7 set on both bytes of a two-byte code; 0x8E before 0xA0..0xDF.
inline int JisToEuc(int code) {
    if (code > 0xFF) return code | 0x8080;
    if (code >= 0xA0 && code <= 0xDF) return 0x8E00 | code;
    return code;
}

}  // namespace krt::encoding
