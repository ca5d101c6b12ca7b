// EDescription: attribute table, child list and typed attribute values.
#include "description/tag_tree.h"

#include "foundation/string/compare.h"

namespace {

// The value of a hexadecimal digit of either case, or -1.
int HexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
}

// The radix pass of the typed getters: 16 for a number ended by 'h', 8 for
// one ended by 'o', 10 otherwise; 0 when no digit comes before the first unit
// that is neither a digit, a leading sign, a blank nor (with `point`) the
// first point.
std::uint32_t DetectValueRadix(const char16_t* text, bool point) {
    bool digit = false;
    bool pointSeen = false;
    for (const char16_t* p = text; *p; ++p) {
        char16_t u = *p;
        if (HexDigit(u) >= 0) {
            digit = true;
            continue;
        }
        if ((u == u'+' || u == u'-') && !digit) continue;
        if (u <= 0x20) continue;
        if (point && u == u'.' && !pointSeen) {
            pointSeen = true;
            continue;
        }
        if (!digit) return 0;
        if (u == u'h' || u == u'H') return 16;
        if (u == u'o' || u == u'O') return 8;
        return 10;
    }
    return digit ? 10 : 0;
}

}  // namespace

EDescription::~EDescription() {
    DeleteChildren();
    DeleteAttributes();
}

EDescription* EDescription::CreateDescription() { return new EDescription; }

int EDescription::OnError(const char*) { return 0; }

int EDescription::OnWarning(const char*) { return 0; }

// ---------------------------------------------------------------------------
// Attribute table

std::int32_t EDescription::FindAttribute(const char16_t* name) const {
    std::int32_t low = 0;
    std::int32_t high = static_cast<std::int32_t>(attributes.GetCount()) - 1;
    while (low <= high) {
        std::int32_t middle = low + (high - low) / 2;
        int order = attributes.GetAt(static_cast<std::uint32_t>(middle))->name.Compare(name);
        if (order > 0) {
            high = middle - 1;  // the name sorts before the entry's
        } else if (order < 0) {
            low = middle + 1;
        } else {
            return middle;
        }
    }
    return -low - 1;
}

const EWideString* EDescription::FindValue(const char16_t* name) const {
    std::int32_t index = FindAttribute(name);
    return index >= 0 ? attributes.GetAt(static_cast<std::uint32_t>(index))->value : nullptr;
}

KRTError EDescription::StoreAttribute(const char16_t* name, EWideString* value) {
    if (!value) return krtErrorFailed;
    std::int32_t index = FindAttribute(name);
    if (index >= 0) {
        DescriptionAttribute* entry = attributes.GetAt(static_cast<std::uint32_t>(index));
        delete entry->value;
        entry->value = value;
        return krtErrorSuccess;
    }
    DescriptionAttribute* entry = new DescriptionAttribute;
    if (!entry) {
        delete value;
        return krtErrorFailed;
    }
    entry->value = value;
    entry->name = name;
    bool nameLost = name && *name && entry->name.GetText() == nullptr;
    if (nameLost || attributes.InsertAt(static_cast<std::uint32_t>(-index - 1), entry) != krtErrorSuccess) {
        delete entry;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

KRTError EDescription::SetAttribute(const char16_t* name, const char16_t* text) {
    EWideString* value = new EWideString(text);
    if (value && text && *text && value->GetText() == nullptr) {
        delete value;  // the copy found no room
        return krtErrorFailed;
    }
    return StoreAttribute(name, value);
}

KRTError EDescription::SetAttributeInteger(const char16_t* name, std::int32_t value) {
    if (value >= -32768 && value <= 32768) return SetAttribute(name, EWideString::MakeDecimal(value).GetText());
    // Larger magnitudes as their 32-bit pattern, in a form that still starts
    // with a digit so that the radix suffix is recognised on reading.
    std::uint32_t pattern = static_cast<std::uint32_t>(value);
    EWideString text;
    if (pattern > 0x9FFFFFFFu) text = u"0";
    text += EWideString::MakeHex(pattern, 8);
    text += u'H';
    return SetAttribute(name, text.GetText());
}

KRTError EDescription::SetAttributeHex(const char16_t* name, std::uint32_t value) {
    return SetAttribute(name, EWideString::MakeHex(value, 8).GetText());
}

KRTError EDescription::SetAttributeReal(const char16_t* name, double value) {
    return SetAttribute(name, EWideString::MakeReal(value, 0).GetText());
}

EWideString EDescription::GetAttribute(const char16_t* name, const char16_t* defaultValue) {
    const EWideString* value = FindValue(name);
    return value ? EWideString(*value) : EWideString(defaultValue);
}

std::int32_t EDescription::GetAttributeInteger(const char16_t* name, std::int32_t defaultValue) {
    const EWideString* value = FindValue(name);
    if (!value || !value->GetText()) return defaultValue;
    const char16_t* text = value->GetText();
    std::uint32_t radix = DetectValueRadix(text, false);
    if (radix == 0) return defaultValue;
    std::uint32_t result = 0;  // wraps in 32 bits
    bool digit = false, sign = false, negative = false;
    for (const char16_t* p = text; *p; ++p) {
        char16_t u = *p;
        int d = HexDigit(u);
        if (d >= 0) {
            if (static_cast<std::uint32_t>(d) >= radix) return defaultValue;
            result = result * radix + static_cast<std::uint32_t>(d);
            digit = true;
        } else if ((u == u'+' || u == u'-') && !digit && !sign) {
            sign = true;
            negative = u == u'-';
        } else if (u > 0x20) {
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? 0u - result : result);
}

std::uint32_t EDescription::GetAttributeHex(const char16_t* name, std::uint32_t defaultValue) {
    const EWideString* value = FindValue(name);
    if (!value) return defaultValue;
    std::uint32_t result = 0;
    bool digit = false;
    for (const char16_t* p = value->GetText(); p && *p; ++p) {
        if (*p <= 0x20) continue;
        int d = HexDigit(*p);
        if (d < 0) break;
        result = (result << 4) | static_cast<std::uint32_t>(d);
        digit = true;
    }
    return digit ? result : 0x80000000u;
}

double EDescription::GetAttributeReal(const char16_t* name, double defaultValue) {
    const EWideString* value = FindValue(name);
    if (!value || !value->GetText()) return defaultValue;
    const char16_t* text = value->GetText();
    std::uint32_t radix = DetectValueRadix(text, true);
    if (radix == 0) return defaultValue;
    double result = 0.0;
    double weight = 1.0;  // the place weight of the next fraction digit
    bool fraction = false, started = false, sign = false, negative = false;
    for (const char16_t* p = text; *p; ++p) {
        char16_t u = *p;
        int d = HexDigit(u);
        if (d >= 0) {
            if (static_cast<std::uint32_t>(d) >= radix) return defaultValue;
            if (!fraction) {
                result = result * radix + d;
            } else {
                result += d * weight;
                weight /= radix;
            }
            started = true;
        } else if (u == u'.' && !fraction) {
            fraction = true;
            weight = 1.0 / radix;
            started = true;
        } else if ((u == u'+' || u == u'-') && !started && !sign) {
            sign = true;
            negative = u == u'-';
        } else if (u > 0x20) {
            break;
        }
    }
    return negative ? -result : result;
}

// ---------------------------------------------------------------------------
// Tag and children

void EDescription::SetTag(const char16_t* text) {
    if (text && text == tag.GetText()) return;
    tag = text;
}

std::int32_t EDescription::FindChildIndex(std::int32_t start, const char16_t* tagText) const {
    std::uint32_t count = children.GetCount();
    for (std::uint32_t i = static_cast<std::uint32_t>(start); i < count; ++i) {
        const EDescription* child = children.GetAt(i);
        if (!child) continue;
        bool match = tagText ? krtCompareNoCase(child->tag.GetText(), tagText) == 0 : child->tag.IsEmpty();
        if (match) return static_cast<std::int32_t>(i);
    }
    return -1;
}

EDescription* EDescription::FindChild(std::int32_t start, const char16_t* tagText, std::int32_t* next) const {
    std::int32_t index = FindChildIndex(start, tagText);
    if (next) *next = index >= 0 ? index + 1 : -1;
    return index >= 0 ? children.GetAt(static_cast<std::uint32_t>(index)) : nullptr;
}

KRTError EDescription::AddChild(EDescription* node) {
    if (!node || children.Add(node) != krtErrorSuccess) return krtErrorFailed;
    node->parent = this;
    return krtErrorSuccess;
}

KRTError EDescription::AddTextChild(EDescription* node) {
    if (!node || children.Add(node) != krtErrorSuccess) return krtErrorFailed;
    return krtErrorSuccess;
}

void EDescription::DeleteChild(std::uint32_t index) {
    EDescription* child = children.GetAt(index);
    if (!child) return;
    children.RemoveAt(index);
    delete child;
}
