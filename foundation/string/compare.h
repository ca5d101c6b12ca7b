// Case-insensitive comparison of NUL-terminated texts.
//
// Only the 26 ASCII letters are folded ('a'..'z' compare as 'A'..'Z'); every
// other unit, in particular every byte from 0x80 up (Shift-JIS lead and trail
// bytes), compares by its unsigned value. The result is the difference of the
// first pair of units that still differ after folding, so its sign orders
// the texts and its size is not meaningful beyond that.
#pragma once

// A null text equals an empty one: two null texts, or a null text and an
// empty one, give 0; a null `b` against a non-empty `a` gives 1, and a null
// `a` against a non-empty `b` gives -1.
int krtCompareNoCase(const char* a, const char* b);
int krtCompareNoCase(const char16_t* a, const char16_t* b);
