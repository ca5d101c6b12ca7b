// EWideString: the 16-bit string's own operations: conversion from the ANSI
// code page, substrings and concatenation.
#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/string/string.h"
#include "platform/ansi.h"

// Builds 16-bit strings from ANSI text, from parts of another string and from pairs of strings.
// The ANSI conversions call the platform routine twice, once to measure and once to fill the
// buffer that Grow has prepared, then set the length and the closing 0 themselves. The substring
// methods clamp their range and pass it to AssignUnits. The three + operators reduce both sides to
// a pointer and a length and share Concatenate.
EWideString::EWideString(char16_t unit) {
    if (!AllocString(15)) return;
    buffer[0] = unit;
    buffer[1] = 0;
    length = 1;
}

// ---------------------------------------------------------------------------
// Conversion from the ANSI code page

EWideString::EWideString(const char* text, int count) {
    if (!text || count == 0) return;
    if (count < 0) count = -1;
    // Measured first; with count -1 the measure includes the NUL.
    int measured = plat::AnsiToWide(text, count, nullptr, 0);
    if (measured <= 0) return;
    std::uint32_t converted = static_cast<std::uint32_t>(count < 0 ? measured - 1 : measured);
    // Half as much again is requested beyond the converted length: "abc" measures 4 with its NUL,
    // so converted is 3 and Grow is asked for 3 + 1 + 1 = 5. The sum is formed in 64 bits so that
    // it cannot wrap.
    if (!Grow(std::uint64_t(converted) + converted / 2 + 1)) return;
    int room = static_cast<int>(std::min<std::uint64_t>(std::uint64_t(capacity) + 1, INT_MAX));
    int written = plat::AnsiToWide(text, count, buffer, room);
    if (count < 0 && written > 0) --written;
    length = std::min(static_cast<std::uint32_t>(std::max(written, 0)), converted);
    buffer[length] = 0;
}

EWideString& EWideString::operator=(const char* text) {
    if (!text) {
        length = 0;
        if (AllocString(1)) buffer[0] = 0;
        return *this;
    }
    int measured = plat::AnsiToWide(text, -1, nullptr, 0);
    // A failed measure counts as empty text here. Unlike the constructor, the assignment has old
    // contents to replace, so it goes on and ends with length 0.
    std::uint32_t converted = measured > 0 ? static_cast<std::uint32_t>(measured - 1) : 0;
    if (!Grow(std::uint64_t(converted) + converted / 2 + 1)) return *this;
    int room = static_cast<int>(std::min<std::uint64_t>(std::uint64_t(capacity) + 1, INT_MAX));
    int written = plat::AnsiToWide(text, -1, buffer, room);
    length = written > 0 ? std::min(static_cast<std::uint32_t>(written - 1), converted) : 0;
    buffer[length] = 0;
    return *this;
}

// ---------------------------------------------------------------------------
// Substrings

EWideString EWideString::Left(std::uint32_t count) const {
    EWideString result;
    result.AssignUnits(buffer, std::min(count, length));
    return result;
}

EWideString EWideString::Right(std::uint32_t count) const {
    EWideString result;
    std::uint32_t n = std::min(count, length);
    result.AssignUnits(buffer + (length - n), n);
    return result;
}

EWideString EWideString::Middle(std::uint32_t start, std::uint32_t count) const {
    EWideString result;
    if (start >= length) {
        result.AssignUnits(buffer, 0);
        return result;
    }
    // The check above keeps length - start from wrapping. With length 5, start 3 and count 10, two
    // units are taken.
    result.AssignUnits(buffer + start, std::min(count, length - start));
    return result;
}

// ---------------------------------------------------------------------------
// Concatenation: the result's capacity is exactly its length (at least 1).

static std::size_t WideLength(const char16_t* text) {
    std::size_t n = 0;
    if (text) {
        while (text[n] != 0) ++n;
    }
    return n;
}

static EWideString Concatenate(const char16_t* left, std::size_t leftLength, const char16_t* right,
                               std::size_t rightLength) {
    EWideString result;
    std::uint64_t total = std::uint64_t(leftLength) + rightLength;
    // ReleaseBuffer takes an int, so a longer total gives an empty result instead of a truncated
    // count.
    if (total > INT_MAX) return result;
    if (!result.AllocString(static_cast<std::uint32_t>(total))) return result;
    // Copied in place: the append rule would grow an exact fit.
    char16_t* out = result.GetBuffer();
    // A null operand arrives with length 0 from WideLength, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (leftLength != 0) std::memcpy(out, left, leftLength * sizeof(char16_t));
    if (rightLength != 0) std::memcpy(out + leftLength, right, rightLength * sizeof(char16_t));
    result.ReleaseBuffer(static_cast<int>(total));
    return result;
}

EWideString operator+(const EWideString& left, const EWideString& right) {
    return Concatenate(left.GetText(), left.GetLength(), right.GetText(), right.GetLength());
}

EWideString operator+(const EWideString& left, const char16_t* right) {
    return Concatenate(left.GetText(), left.GetLength(), right, WideLength(right));
}

EWideString operator+(const char16_t* left, const EWideString& right) {
    return Concatenate(left, WideLength(left), right.GetText(), right.GetLength());
}
