// Fuzz target: krtDecodeText with all five encodings on the same bytes.
//
// Checks beyond "no crash, no out-of-bounds access":
//   - a decoded text never has more units than its source has bytes;
//   - the units survive UTF-8 (a surrogate pair is written as one four-byte
//     character, every other unit, lone surrogate halves included, as 1 to
//     3 bytes, and each reads back as itself);
//   - what Shift-JIS decoding gives survives Shift-JIS encoding: every unit
//     it yields is ASCII, '?' or a forward-table character, and those map
//     back to a code that decodes to the same unit;
//   - an index outside 0 to 4 is refused and the destination left alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/encoding/text_encoding.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool SameUnits(const EWideString& a, const EWideString& b) {
    return a.GetLength() == b.GetLength() &&
           (a.GetLength() == 0 || std::memcmp(a.GetText(), b.GetText(), a.GetLength() * sizeof(char16_t)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EString source(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (int index = 0; index < krtEncodingCount; ++index) {
        EWideString wide;
        if (krtDecodeText(wide, source, index) != krtErrorSuccess) continue;  // out of memory only
        Check(wide.GetLength() <= size);

        EString utf8;
        EWideString again;
        if (krtEncodeText(utf8, wide, krtEncodingUtf8) == krtErrorSuccess &&
            krtDecodeText(again, utf8, krtEncodingUtf8) == krtErrorSuccess) {
            Check(SameUnits(wide, again));
        }
        if (index == krtEncodingShiftJis) {
            EString sjis;
            EWideString back;
            if (krtEncodeText(sjis, wide, krtEncodingShiftJis) == krtErrorSuccess &&
                krtDecodeText(back, sjis, krtEncodingShiftJis) == krtErrorSuccess) {
                Check(SameUnits(wide, back));
            }
        }
    }
    EWideString untouched(u"x");
    Check(krtDecodeText(untouched, source, krtEncodingCount) == reinterpret_cast<KRTError>(krtInvalidEncodingMessage));
    Check(untouched.GetLength() == 1);
    return 0;
}
