// The entry-name check.
#include "archive/entry_name.h"

#include <cstdint>

#include "foundation/string/string.h"

namespace {

char16_t Upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

// True when the first `length` units of `wide` spell a device name.
bool IsDeviceName(const EWideString& wide, std::uint32_t length) {
    static const char16_t* const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    auto same = [&](const char16_t* device) {
        std::uint32_t i = 0;
        for (; device[i]; ++i)
            if (i >= length || Upper(wide.GetAt(i)) != device[i]) return false;
        return i == length;
    };
    for (const char16_t* device : kDevices)
        if (same(device)) return true;
    // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits that
    // Windows takes for the same ports.
    if (length == 4) {
        const char16_t a = Upper(wide.GetAt(0)), b = Upper(wide.GetAt(1)), c = Upper(wide.GetAt(2));
        const bool com = a == u'C' && b == u'O' && c == u'M';
        const bool lpt = a == u'L' && b == u'P' && c == u'T';
        const char16_t digit = wide.GetAt(3);
        const bool port = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
                          digit == u'\u00B3';
        if ((com || lpt) && port) return true;
    }
    return false;
}

}  // namespace

Status CheckEntryName(const char* name) {
    const Status bad(StatusCode::BadName);
    if (!EString::IsPlainName(name)) return bad;
    const EWideString wide(name);
    const std::uint32_t length = wide.GetLength();
    if (length == 0 || wide == u"." || wide == u"..") return bad;
    std::uint32_t stem = length;  // the units before the first dot
    for (std::uint32_t i = 0; i < length; ++i) {
        const char16_t unit = wide.GetAt(i);
        if (unit < 0x20 || unit == 0x7F) return bad;
        switch (unit) {
        case u'\\': case u'/': case u':': case u'<': case u'>': case u'"': case u'|': case u'?': case u'*':
            return bad;
        case u'.':
            if (stem == length) stem = i;
            break;
        default: break;
        }
    }
    const char16_t last = wide.GetAt(length - 1);
    if (last == u'.' || last == u' ') return bad;
    // "aux.txt" and "CON .txt" reach the device too: the stem counts without
    // the blanks before the dot.
    std::uint32_t trimmed = stem;
    while (trimmed > 0 && wide.GetAt(trimmed - 1) == u' ') --trimmed;
    if (IsDeviceName(wide, trimmed)) return bad;
    return {};
}
