// krtDecodeText, krtEncodeText and krtGuessEncoding over strings: the room
// rules of each encoding around the buffer-level converters.
#include "foundation/encoding/text_encoding.h"

// "不正な文字エンコーディングが指定されました。"
const char krtInvalidEncodingMessage[] =
    "\x95\x73\x90\xB3\x82\xC8\x95\xB6\x8E\x9A\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x66\x83\x42\x83\x93"
    "\x83\x4F\x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42";

namespace {

KRTError InvalidEncoding() { return reinterpret_cast<KRTError>(krtInvalidEncodingMessage); }

bool ValidIndex(int index) { return index >= 0 && index < krtEncodingCount; }

// Lengths pass through ReleaseBuffer as int: a text whose result cannot
// be counted that way fails as the heap would.
constexpr std::uint64_t kMaxCapacity = 0x7FFFFFFEu;

// Makes sure `s` owns a buffer for `needed` units, asking for `room` (at
// least `needed`) when it does not yet. A borrowed buffer (capacity 0) is
// never written: AllocString copies it into an owned block first.
template <class S>
bool Reserve(S& s, std::uint64_t needed, std::uint64_t room) {
    if (s.GetBuffer() && s.GetCapacity() != 0 && s.GetCapacity() >= needed) return true;
    if (room < needed) room = needed;
    if (room > kMaxCapacity) return false;
    return s.AllocString(static_cast<std::uint32_t>(room)) && s.GetBuffer();
}

// After a failure a replacing conversion leaves the destination empty; an
// appending one keeps what the destination held if it still has it.
template <class S>
KRTError Fail(S& s, bool replace) {
    if (replace) s.FreeString();
    return krtErrorFailed;
}

}  // namespace

KRTError krtDecodeText(EWideString& destination, const EString& source, int index) {
    return krtDecodeText(destination, source.GetText(), source.GetText() ? source.GetLength() : 0, index);
}

KRTError krtDecodeText(EWideString& destination, const char* source, std::uint32_t count, int index) {
    if (!ValidIndex(index)) return InvalidEncoding();
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::uint32_t n = bytes ? count : 0;
    bool replace = index == krtEncodingShiftJis || index == krtEncodingUtf16;
    if (n > kMaxCapacity) return Fail(destination, replace);

    // Shift-JIS and UTF-16 replace the content; the others append after it.
    std::uint64_t keep = 0;
    std::uint64_t units;
    if (index == krtEncodingShiftJis) {
        // Counting first gives the exact room: count + 1 units.
        units = static_cast<std::uint64_t>(krtShiftJisToUnicode(reinterpret_cast<const char*>(bytes),
                                                                static_cast<int>(n), nullptr, 0));
    } else if (index == krtEncodingUtf16) {
        units = n / 2;
    } else {
        keep = destination.GetLength();
        units = n;  // an upper bound: every unit takes at least one byte
    }
    if (!Reserve(destination, keep + units, keep + units + 1)) return Fail(destination, replace);
    std::size_t written = krtDecodeBytes(index, bytes, n, destination.GetBuffer() + keep);
    destination.ReleaseBuffer(static_cast<int>(keep + written));
    return krtErrorSuccess;
}

KRTError krtEncodeText(EString& destination, const EWideString& source, int index) {
    if (!ValidIndex(index)) return InvalidEncoding();
    const char16_t* units = source.GetText();
    std::uint32_t n = units ? source.GetLength() : 0;
    if (n > kMaxCapacity) return Fail(destination, true);
    std::uint64_t needed = krtEncodeUnits(index, units, n, nullptr, 0);

    // The first room each form asks for; when the text needs more, the
    // string's growth rule applies to the full length.
    std::uint64_t room;
    switch (index) {
        case krtEncodingShiftJis: room = needed; break;
        case krtEncodingUtf8:
        case krtEncodingIso2022Jp: room = n + n / 2; break;
        default: room = 2ull * n; break;  // EUC-JP, UTF-16
    }
    if (needed > room) room = needed + needed / 2 + 1;

    if (!Reserve(destination, needed, room)) return Fail(destination, true);
    std::size_t written = krtEncodeUnits(index, units, n, destination.GetBuffer(), destination.GetCapacity());
    destination.ReleaseBuffer(static_cast<int>(written));
    return krtErrorSuccess;
}

int krtGuessEncoding(const EString& text) {
    return krtGuessEncoding(text.GetText(), text.GetText() ? text.GetLength() : 0);
}
