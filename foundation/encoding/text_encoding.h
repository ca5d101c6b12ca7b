// Conversion of whole strings between EWideString (UTF-16) and an EString
// holding bytes of one of the five encodings (see encoding.h for the indices
// and the rules of each encoding).
#pragma once
#include "foundation/encoding/encoding.h"
#include "foundation/object/object.h"
#include "foundation/string/string.h"

// The message of an encoding index outside 0 to 4 (Shift-JIS):
// "不正な文字エンコーディングが指定されました。"
extern const char krtInvalidEncodingMessage[];

// Decodes the bytes of `source` (its length counts, not a terminator). The
// Shift-JIS and UTF-16 forms replace the content of `destination`, the other
// forms append to it (callers pass an empty destination). Returns 0; the
// message above for an index outside 0 to 4 (the destination is then left
// alone); krtErrorFailed when the heap cannot hold the result (the
// destination is then left empty).
[[nodiscard]] KRTError krtDecodeText(EWideString& destination, const EString& source, int index);
// The same over `count` bytes in place (null with a count of 0 is the empty
// text).
[[nodiscard]] KRTError krtDecodeText(EWideString& destination, const char* source, std::uint32_t count, int index);

// The opposite direction; the destination is emptied first. Same results.
[[nodiscard]] KRTError krtEncodeText(EString& destination, const EWideString& source, int index);

// 0, 1, 2 or 3 as guessed from the bytes of `text`, or −1.
int krtGuessEncoding(const EString& text);
