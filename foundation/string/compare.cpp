// krtCompareNoCase for 8-bit and 16-bit texts.
#include <cstddef>

#include "foundation/string/compare.h"
#include "platform/ansi.h"

namespace {

// Folds only 'a'..'z'; Shift-JIS bytes and every other code point stay.
template <class U>
inline unsigned FoldUpper(U unit) {
    unsigned value = unit;
    return value - 'a' < 26u ? value - ('a' - 'A') : value;
}

// `Narrow` texts are Shift-JIS: a byte after a lead byte is a trail byte and
// is compared as it is, never folded. Many trail bytes lie in 'A'..'Z' and
// 'a'..'z' (0x8341 and 0x8361 are two different katakana), and folding them
// would make different names compare equal. The walk only continues over
// equal bytes, so both texts are at the same place in their characters.
template <class U, bool Narrow>
int CompareNoCase(const U* a, const U* b) {
    if (!a || !b) {
        if (!a && !b) return 0;
        if (!b) return a[0] != 0 ? 1 : 0;
        return b[0] != 0 ? -1 : 0;
    }
    bool trail = false;
    std::size_t i = 0;
    for (; a[i] != 0; ++i) {
        unsigned x = a[i];
        unsigned y = b[i];
        if (x != y) {
            // A NUL in `b` never folds to a letter, so a shorter `b` stops here.
            if (!trail) {
                x = FoldUpper(a[i]);
                y = FoldUpper(b[i]);
            }
            if (x != y) return static_cast<int>(x) - static_cast<int>(y);
            trail = false;  // two letters; neither is a lead byte
        } else if (Narrow) {
            trail = !trail && x >= 0x80 && plat::IsLeadByte(static_cast<unsigned char>(x));
        }
    }
    return -static_cast<int>(static_cast<unsigned>(b[i]));
}

}  // namespace

int krtCompareNoCase(const char* a, const char* b) {
    return CompareNoCase<unsigned char, true>(reinterpret_cast<const unsigned char*>(a),
                                              reinterpret_cast<const unsigned char*>(b));
}

int krtCompareNoCase(const char16_t* a, const char16_t* b) {
    return CompareNoCase<char16_t, false>(a, b);
}
