// Guessing the encoding of a byte text.
//
// Four candidates, as bits of a set: Shift-JIS 1, UTF-8 2, ISO-2022-JP 4,
// EUC-JP 8. The walk drops a candidate at the first byte it cannot explain
// and stops as soon as at most one candidate is left.
#include "foundation/encoding/encoding.h"

namespace {

enum : unsigned {
    kShiftJis = 1,
    kUtf8 = 2,
    kIso2022Jp = 4,
    kEucJp = 8,
};

}  // namespace

int krtGuessEncoding(const char* bytes, std::size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    unsigned candidates = kShiftJis | kUtf8 | kIso2022Jp | kEucJp;
    bool sjisTrailExpected = false;
    bool eucPairOpen = false;
    int utf8Expected = 0;
    bool escapeSeen = false;

    // x & (x - 1) clears the lowest set bit, so the result is nonzero only while two or more
    // candidates remain: 12 & 11 gives 8, but 8 & 7 gives 0.
    auto several = [&] { return (candidates & (candidates - 1)) != 0; };
    for (std::size_t i = 0; s && i < length && several(); ++i) {
        unsigned b = s[i];
        if (b < 0x80) {
            // A byte from 0x40 to 0x7F can still be a Shift-JIS trail, but no ASCII byte can
            // finish an open EUC-JP pair or UTF-8 sequence.
            if (sjisTrailExpected && b < 0x40) candidates &= ~kShiftJis;
            sjisTrailExpected = false;
            if (eucPairOpen) candidates &= ~kEucJp;
            eucPairOpen = false;
            if (utf8Expected > 0) candidates &= ~kUtf8;
            if ((candidates & kIso2022Jp) && b == 0x1B && i + 2 < length && s[i + 1] == 0x24 &&
                s[i + 2] == 0x42) {
                escapeSeen = true;
            }
            continue;
        }
        candidates &= ~kIso2022Jp;
        if (b >= 0xA0 || b == 0x8E || b == 0x8F) {
            eucPairOpen = !eucPairOpen;
        } else {
            candidates &= ~kEucJp;
        }
        if (sjisTrailExpected) {
            if (b > 0xFC) candidates &= ~kShiftJis;
            sjisTrailExpected = false;
        } else {
            if (b >= 0xF0) candidates &= ~kShiftJis;
            // 0xA0 to 0xDF are taken as complete single bytes, so no trail is expected after them.
            sjisTrailExpected = (b <= 0x9F) || b >= 0xE0;
        }
        if (candidates & kUtf8) {
            if (utf8Expected == 0) {
                int ones = 0;
                // Counts the set bits from bit 5 down: 0xE3 gives 1, so two more bytes are
                // expected.
                for (int bit = 5; bit >= 0 && ((b >> bit) & 1); --bit) ++ones;
                utf8Expected = ones + 1;
            } else {
                --utf8Expected;
            }
        }
    }

    if ((candidates & kIso2022Jp) && escapeSeen) return krtEncodingIso2022Jp;
    const unsigned three = kShiftJis | kUtf8 | kEucJp;
    // Plain ASCII without the escape, an empty text and null all end here with 0.
    if ((candidates & three) == three) return krtEncodingShiftJis;
    // This order settles ties: E3 81 82 leaves Shift-JIS and UTF-8 and gives 0, while a following
    // 0A, being below 0x40, drops Shift-JIS and gives 1.
    if (candidates & kEucJp) return krtEncodingEucJp;
    if (candidates & kShiftJis) return krtEncodingShiftJis;
    if (candidates & kUtf8) return krtEncodingUtf8;
    return -1;
}
