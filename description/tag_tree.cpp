// EDescription: attribute table, child list and typed attribute values.
#include "description/tag_tree.h"

#include <atomic>
#include <cstring>

#include "foundation/heap/heap.h"
#include "foundation/string/compare.h"

namespace {

// The shared names: open addressing over 256 places, each filled once and
// never changed again. A place is claimed by one writer (state 1) and
// published when its text is complete (state 2); a reader that meets a
// place being filled treats it as taken by another name, so a name may miss
// its shared copy (and get a buffer of its own), never read a half-written
// one.
constexpr std::uint32_t kSharedNames = 256;
constexpr std::uint32_t kSharedNameUnits = 31;
constexpr std::uint32_t kSharedProbes = 8;

struct SharedName {
    std::atomic<std::uint32_t> state{0};  // 0 free, 1 being filled, 2 ready
    std::uint32_t length = 0;
    char16_t text[kSharedNameUnits + 1] = {};
};

SharedName g_sharedNames[kSharedNames];

bool SameUnits(const SharedName& place, const char16_t* name, std::uint32_t length) {
    return place.length == length && std::memcmp(place.text, name, length * sizeof(char16_t)) == 0;
}

// A string that borrows the shared copy of `text` when there is one, or
// owns a copy of its own (`text` null or empty: the empty string).
void AssignName(EWideString& target, const char16_t* text) {
    std::uint32_t length = 0;
    if (text) {
        while (length <= kSharedNameUnits && text[length]) ++length;
    }
    if (const char16_t* shared = text && length <= kSharedNameUnits ? krtSharedDescriptionName(text, length) : nullptr) {
        // Never written: a borrowed buffer is copied by the first change.
        target.BorrowBuffer(const_cast<char16_t*>(shared), static_cast<int>(length));
        return;
    }
    target = text;
}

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

// `text` (null: empty) into `target` at its exact length: a document's
// values are many and never grow. False when the heap fails.
bool CopyExact(EWideString& target, const char16_t* text) {
    std::uint32_t length = 0;
    while (text && text[length]) ++length;
    if (length == 0) {
        if (text) target = text;  // an empty text, as a copy of "" gives it
        return true;
    }
    if (!target.AllocString(length) || !target.GetBuffer() || target.GetCapacity() < length) return false;
    std::memcpy(target.GetBuffer(), text, length * sizeof(char16_t));
    target.ReleaseBuffer(static_cast<int>(length));
    return true;
}

}  // namespace

const char16_t* krtSharedDescriptionName(const char16_t* name, std::uint32_t length) {
    if (!name || length == 0 || length > kSharedNameUnits) return nullptr;
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i) hash = (hash ^ name[i]) * 16777619u;
    for (std::uint32_t probe = 0; probe < kSharedProbes; ++probe) {
        SharedName& place = g_sharedNames[(hash + probe) % kSharedNames];
        std::uint32_t state = place.state.load(std::memory_order_acquire);
        if (state == 0) {
            if (!place.state.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
                // Another writer took it first: compare once it is ready.
                if (state != 2) continue;
            } else {
                std::memcpy(place.text, name, length * sizeof(char16_t));
                place.text[length] = 0;
                place.length = length;
                place.state.store(2, std::memory_order_release);
                return place.text;
            }
        }
        if (state == 2 && SameUnits(place, name, length)) return place.text;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lists

template <class T>
KRTError DescriptionList<T>::InsertAt(std::uint32_t index, T* item) {
    if (index > count_) return krtErrorFailed;
    if (count_ == capacity_) {
        // One place for the first element (most elements have one
        // attribute, many one child), then half as much again.
        const std::uint64_t want = capacity_ == 0 ? 1 : static_cast<std::uint64_t>(capacity_) + capacity_ / 2 + 1;
        if (want > 0xFFFFFFFFu / sizeof(T*)) return krtErrorFailed;
        void* block = krtHeapReallocate(nullptr, items_, static_cast<std::size_t>(want) * sizeof(T*), 0);
        if (!block) return krtErrorFailed;  // the old block is still valid
        items_ = static_cast<T**>(block);
        capacity_ = static_cast<std::uint32_t>(want);
    }
    if (index < count_) std::memmove(items_ + index + 1, items_ + index, (count_ - index) * sizeof(T*));
    items_[index] = item;
    ++count_;
    return krtErrorSuccess;
}

template <class T>
void DescriptionList<T>::DeleteAll() {
    std::int64_t index = static_cast<std::int64_t>(count_) - 1;
    while (index >= 0) {
        T* element = items_[index];
        if (element) delete element;  // its destructor may look itself up here
        std::int64_t count = count_;
        index = index < count ? index - 1 : count - 1;
    }
    krtHeapFree(nullptr, items_, 0);
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

template class DescriptionList<EDescription>;
template class DescriptionList<DescriptionAttribute>;

// ---------------------------------------------------------------------------
// Node

EDescription::~EDescription() {
    DeleteChildren();
    DeleteAttributes();
    delete contents;
}

const EWideString& EDescription::GetContents() const {
    static const EWideString kNone;
    return contents ? *contents : kNone;
}

void EDescription::SetContents(const char16_t* text) {
    if (!text || !*text) {
        delete contents;
        contents = nullptr;
        return;
    }
    if (contents && text == contents->GetText()) return;
    if (!contents) contents = new EWideString;
    if (contents) *contents = text;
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

KRTError EDescription::SetAttribute(const char16_t* name, const char16_t* text) {
    std::int32_t index = FindAttribute(name);
    if (index >= 0) {
        // The new value is complete before the old one goes.
        auto* value = new EWideString;
        if (!value || !CopyExact(*value, text)) {
            delete value;
            return krtErrorFailed;
        }
        DescriptionAttribute* entry = attributes.GetAt(static_cast<std::uint32_t>(index));
        if (entry->value != &entry->held) delete entry->value;
        entry->value = value;
        return krtErrorSuccess;
    }
    DescriptionAttribute* entry = new DescriptionAttribute;
    if (!entry) return krtErrorFailed;
    if (!CopyExact(entry->held, text)) {
        delete entry;
        return krtErrorFailed;
    }
    entry->value = &entry->held;
    AssignName(entry->name, name);
    bool nameLost = name && *name && entry->name.GetText() == nullptr;
    if (nameLost || attributes.InsertAt(static_cast<std::uint32_t>(-index - 1), entry) != krtErrorSuccess) {
        delete entry;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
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
    AssignName(tag, text);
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
