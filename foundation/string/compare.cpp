// krtCompareNoCase for 8-bit and 16-bit texts.
#include <cstddef>

#include "foundation/string/compare.h"

namespace {

// Folds only 'a'..'z'; Shift-JIS bytes and every other code point stay.
template <class U>
inline unsigned FoldUpper(U unit) {
    unsigned value = unit;
    return value - 'a' < 26u ? value - ('a' - 'A') : value;
}

template <class U>
int CompareNoCase(const U* a, const U* b) {
    if (!a || !b) {
        if (!a && !b) return 0;
        if (!b) return a[0] != 0 ? 1 : 0;
        return b[0] != 0 ? -1 : 0;
    }
    std::size_t i = 0;
    for (; a[i] != 0; ++i) {
        unsigned x = a[i];
        unsigned y = b[i];
        if (x != y) {
            // A NUL in `b` never folds to a letter, so a shorter `b` stops here.
            x = FoldUpper(a[i]);
            y = FoldUpper(b[i]);
            if (x != y) return static_cast<int>(x) - static_cast<int>(y);
        }
    }
    return -static_cast<int>(static_cast<unsigned>(b[i]));
}

}  // namespace

int krtCompareNoCase(const char* a, const char* b) {
    return CompareNoCase(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b));
}

int krtCompareNoCase(const char16_t* a, const char16_t* b) {
    return CompareNoCase(a, b);
}
