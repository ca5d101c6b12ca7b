// EString: the 8-bit string's own operations: conversion from UTF-16,
// case-insensitive comparison, text search, substrings, paths and
// concatenation.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "foundation/string/string.h"
#include "platform/ansi.h"

namespace {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

inline unsigned FoldUpper(unsigned value) { return value - 'a' < 26u ? value - ('a' - 'A') : value; }

}  // namespace

// ---------------------------------------------------------------------------
// Conversion from UTF-16

EString::EString(const char16_t* text, int count) {
    if (!text || count == 0) return;
    if (count < 0) count = -1;
    // Measured first; with count -1 the measure includes the NUL.
    int measured = plat::WideToAnsi(text, count, nullptr, 0);
    if (measured <= 0) return;
    std::uint32_t converted = static_cast<std::uint32_t>(count < 0 ? measured - 1 : measured);
    if (!Grow(std::uint64_t(converted) + converted / 2 + 1)) return;
    int room = static_cast<int>(std::min<std::uint64_t>(std::uint64_t(capacity) + 1, INT_MAX));
    int written = plat::WideToAnsi(text, count, buffer, room);
    if (count < 0 && written > 0) --written;
    length = std::min(static_cast<std::uint32_t>(std::max(written, 0)), converted);
    buffer[length] = 0;
}

EString& EString::operator=(const char16_t* text) {
    if (!text) {
        length = 0;
        if (AllocString(1)) buffer[0] = 0;
        return *this;
    }
    int measured = plat::WideToAnsi(text, -1, nullptr, 0);
    std::uint32_t converted = measured > 0 ? static_cast<std::uint32_t>(measured - 1) : 0;
    if (!Grow(std::uint64_t(converted) + converted / 2 + 1)) return *this;
    int room = static_cast<int>(std::min<std::uint64_t>(std::uint64_t(capacity) + 1, INT_MAX));
    int written = plat::WideToAnsi(text, -1, buffer, room);
    length = written > 0 ? std::min(static_cast<std::uint32_t>(written - 1), converted) : 0;
    buffer[length] = 0;
    return *this;
}

// ---------------------------------------------------------------------------
// Comparison and search

int EString::CompareNoCase(const char* text) const {
    const unsigned char* other = reinterpret_cast<const unsigned char*>(text);
    if (!buffer) return !other || other[0] == 0 ? 0 : -static_cast<int>(other[0]);
    if (!other) return length == 0 ? 0 : 1;
    // As krtCompareNoCase: a trail byte (after a lead byte, at the same place
    // in both texts since only equal bytes were passed) is never folded.
    const unsigned char* own = reinterpret_cast<const unsigned char*>(buffer);
    bool trail = false;
    for (std::uint32_t i = 0; i < length; ++i) {
        unsigned x = own[i];
        unsigned y = other[i];
        if (x != y) {
            if (!trail) {
                x = FoldUpper(x);
                y = FoldUpper(y);
            }
            if (x != y) return static_cast<int>(x) - static_cast<int>(y);
            trail = false;
        } else if (y == 0) {
            return 0;  // an embedded NUL: never read past the end of `text`
        } else {
            trail = !trail && x >= 0x80 && plat::IsLeadByte(static_cast<unsigned char>(x));
        }
    }
    return -static_cast<int>(other[length]);
}

int EString::Find(const char* text, int start) const {
    std::uint32_t from = static_cast<std::uint32_t>(start);
    if (from >= length) return -1;
    if (!text || text[0] == 0) return static_cast<int>(from);
    std::string_view haystack(buffer, length);
    std::size_t at = haystack.find(text, from);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// ---------------------------------------------------------------------------
// Substrings

EString EString::Left(std::uint32_t count) const {
    EString result;
    result.AssignUnits(buffer, std::min(count, length));
    return result;
}

EString EString::Right(std::uint32_t count) const {
    EString result;
    std::uint32_t n = std::min(count, length);
    result.AssignUnits(buffer + (length - n), n);
    return result;
}

EString EString::Middle(std::uint32_t start, std::uint32_t count) const {
    EString result;
    if (start >= length) {
        result.AssignUnits(buffer, 0);
        return result;
    }
    result.AssignUnits(buffer + start, std::min(count, length - start));
    return result;
}

// ---------------------------------------------------------------------------
// Paths

EString EString::GetDirectoryPart() const {
    std::uint32_t end = 0;  // one past the last separator; 0 for none
    for (std::uint32_t i = 0; i < length;) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (plat::IsLeadByte(c)) {
            i += 2;  // the trail byte may equal a separator; it is not one
            continue;
        }
        if (IsSeparator(static_cast<char>(c))) end = i + 1;
        ++i;
    }
    if (end == 0) return EString();
    return Left(end);
}

int EString::FindLastChar(char unit) const {
    int found = -1;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (plat::IsLeadByte(static_cast<unsigned char>(buffer[i]))) ++i;
        else if (buffer[i] == unit) found = static_cast<int>(i);
    }
    return found;
}

bool EString::IsPlainName(const char* name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (plat::IsLeadByte(*p)) {
            if (!p[1]) return false;  // a lead byte without its trail byte
            // Only a valid trail byte pairs with the lead byte; it may be
            // 0x5C, which is then no separator. Any other byte is a
            // character of its own and is checked as one.
            if (p[1] >= 0x40 && p[1] <= 0xFC && p[1] != 0x7F) {
                ++p;
                continue;
            }
        }
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    }
    return true;
}

EString EString::GetDrivePart() const {
    for (std::uint32_t i = 0; i < length; ++i) {
        if (IsSeparator(buffer[i])) break;
        if (buffer[i] == ':') return Left(i + 1);
    }
    return EString();
}

// True when the text's last character is a separator. A trail byte equal to a
// backslash (the second byte of many Shift-JIS characters) is not one.
static bool TextEndsInSeparator(const char* text, std::uint32_t length) {
    bool last = false;
    for (std::uint32_t i = 0; i < length;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (plat::IsLeadByte(c) && i + 1 < length) {
            last = false;
            i += 2;
            continue;
        }
        last = IsSeparator(static_cast<char>(c));
        ++i;
    }
    return last;
}

bool EString::EndsInSeparator() const { return TextEndsInSeparator(buffer, length); }

EString EString::CombinePath(const char* path) const {
    if (!path || path[0] == 0) return *this;
    if (IsSeparator(path[0])) return GetDrivePart() + path;
    for (const char* p = path; *p != 0 && !IsSeparator(*p); ++p) {
        if (*p == ':') return EString(path);
    }
    EString result(*this);
    if (length != 0 && !TextEndsInSeparator(buffer, length)) result += '\\';
    result += path;
    return result;
}

// ---------------------------------------------------------------------------
// Concatenation: the result's capacity is exactly its length (at least 1).

static EString Concatenate(const char* left, std::uint32_t leftLength, const char* right, std::size_t rightLength) {
    EString result;
    std::uint64_t total = std::uint64_t(leftLength) + rightLength;
    if (total > INT_MAX) return result;
    if (!result.AllocString(static_cast<std::uint32_t>(total))) return result;
    // Copied in place: the append rule would grow an exact fit.
    char* out = result.GetBuffer();
    if (leftLength != 0) std::memcpy(out, left, leftLength);
    if (rightLength != 0) std::memcpy(out + leftLength, right, rightLength);
    result.ReleaseBuffer(static_cast<int>(total));
    return result;
}

EString operator+(const EString& left, const EString& right) {
    return Concatenate(left.GetText(), left.GetLength(), right.GetText(), right.GetLength());
}

EString operator+(const EString& left, const char* right) {
    return Concatenate(left.GetText(), left.GetLength(), right, right ? std::strlen(right) : 0);
}

EString operator+(const char* left, const EString& right) {
    std::size_t n = left ? std::strlen(left) : 0;
    if (n >= 0xFFFFFFFFu) return EString();
    return Concatenate(left, static_cast<std::uint32_t>(n), right.GetText(), right.GetLength());
}
