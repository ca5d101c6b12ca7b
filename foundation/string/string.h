// Strings: EString (8-bit, Shift-JIS) and EWideString (16-bit, UTF-16).
//
// Both are instances of the storage template EBasicString, parametrised by
// the character unit. A string is a plain mutable value: it owns its own
// buffer (no sharing, no copy-on-write), counts its length and keeps its text
// NUL-terminated. All buffers are blocks of the global heap.
//
// Fields and invariants (units are bytes for EString, 16-bit units for
// EWideString):
//
//   buffer    the text; null when the string has no buffer
//   length    units of text, excluding the terminator
//   capacity  units the buffer can hold, excluding the terminator; the block
//             is capacity + 1 units long
//
//   buffer == null            =>  length == 0 and capacity == 0 (empty string)
//   buffer != null            =>  buffer[length] == 0 after every operation
//   capacity != 0             <=> the buffer is owned (a heap block); a buffer
//                                 with capacity 0 is borrowed: never freed,
//                                 and copied into an owned block by the first
//                                 AllocString
//   capacity != 0             =>  length <= capacity
//
// Growth: a string built from a text of length L, extracted from another
// string, or growing to length L asks for capacity L + L/2 + 1 (at least 1).
// Copies and concatenation results ask for exactly L (at least 1);
// assignment from a string of the same class asks for L + 1.
//
// Allocation failure: AllocString leaves the string without a buffer
// (length and capacity 0). Every operation that grows a string then stops
// there, so the string ends up empty; nothing is ever written through a
// missing buffer.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "foundation/string/compare.h"

template <class T>
class EBasicString : public KRTObject {
public:
    using Unit = T;

    EBasicString() = default;
    // A null text gives the empty string without a buffer.
    EBasicString(const T* text);  // NOLINT: implicit on purpose, texts pass as strings
    // A negative count means up to the NUL; a count of 0 (or a null text)
    // gives the empty string without a buffer. `count` units are copied as
    // they are.
    EBasicString(const T* text, int count);
    // An exact fit: capacity = the source's length, at least 1.
    EBasicString(const EBasicString& other);
    // Takes the source's buffer as it is (owned or borrowed); the source is
    // left empty without a buffer.
    EBasicString(EBasicString&& other) noexcept;
    ~EBasicString() override;

    EBasicString& operator=(const EBasicString& other);
    EBasicString& operator=(const T* text);

    // Slot 5: makes room for `capacity` units (0 counts as 1). Reallocates an
    // owned buffer keeping its contents, copies a borrowed one into a fresh
    // block, or allocates a block holding an empty text. Returns false when
    // the heap fails; the string is then without a buffer.
    virtual bool AllocString(std::uint32_t capacity);
    // Slot 6: frees an owned buffer (a borrowed one is only dropped); the
    // string is then empty without a buffer.
    virtual void FreeString();

    // The text; null for a string without a buffer (every comparison and
    // search here takes a null text as empty).
    const T* GetText() const { return buffer; }
    // Direct access for callers that fill the buffer themselves: AllocString
    // first, write at most GetCapacity() units, then ReleaseBuffer.
    T* GetBuffer() { return buffer; }
    std::uint32_t GetLength() const { return length; }
    std::uint32_t GetCapacity() const { return capacity; }
    bool IsEmpty() const { return length == 0; }

    // Sets the length after the buffer was written directly. A length of 0 or
    // more is used as it is (at most the capacity) and terminated there; a
    // negative one means the first NUL within the first `capacity` units, or
    // capacity - 1 (terminated there) when there is none. A borrowed buffer
    // is never extended: its length can only shrink. Returns the new length.
    int ReleaseBuffer(int newLength = -1);

    // Makes the string borrow `text` (capacity 0): the text is used in place
    // and never freed. `count` is its length (negative: up to the NUL);
    // text[count] must be a NUL unit. Frees the buffer owned before.
    void BorrowBuffer(T* text, int count = -1);

    // Append: when the new length N is not below the capacity, the string
    // grows to N + N/2 + 1 first. A null text appends nothing (but still
    // follows the rule).
    EBasicString& operator+=(T unit) {
        // The common case inline: room below the capacity (N < capacity).
        if (length + 1 < capacity) {
            buffer[length++] = unit;
            buffer[length] = 0;
            return *this;
        }
        return Append(&unit, 1);
    }
    EBasicString& operator+=(const T* text);
    EBasicString& operator+=(const EBasicString& other);
    EBasicString& Append(const T* text, std::uint32_t count);

    // The unit at `index`, or 0 outside the text.
    T GetAt(std::uint32_t index) const;

    // Case-sensitive: own unit - text unit at the first difference, or the
    // negated unit of `text` at index `length`. 8-bit units compare as signed
    // bytes, 16-bit units as unsigned values.
    int Compare(const T* text) const;

    // The first index at or after `start` holding `unit`; -1 when there is
    // none or `start` (taken unsigned) is not below the length.
    int Find(T unit, int start = 0) const;

    bool operator==(const T* text) const { return Compare(text) == 0; }
    // Same length and same units.
    bool operator==(const EBasicString& other) const;

protected:
    // Builds the text from `count` units with the growth rule (used on
    // strings that own nothing yet: constructors and substrings).
    void AssignUnits(const T* text, std::uint32_t count);
    // Makes room for `request` units through AllocString; a request that does
    // not fit the 32-bit capacity fails the same way the heap does.
    bool Grow(std::uint64_t request);
    // FreeString's logic without the virtual call (the destructor's).
    void ReleaseStorage();
    // True when `text` points into the buffer this string owns, so growing
    // the buffer could move it.
    bool PointsIntoOwnBuffer(const T* text) const;

    T* buffer = nullptr;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;
};

extern template class EBasicString<char>;
extern template class EBasicString<char16_t>;

// ---------------------------------------------------------------------------
// EString: 8-bit text in the ANSI code page (Shift-JIS). Paths are EStrings;
// separators are the backslash (0x5C) and the slash (0x2F).

class EString : public EBasicString<char> {
    KRT_CLASS_RECORD(EString, EBasicString<char>, KRTObject, "EString")
public:
    using EBasicString<char>::EBasicString;
    using EBasicString<char>::Find;
    EString() = default;
    EString(const EString& other) = default;
    EString(EString&& other) noexcept = default;
    // Converted from UTF-16 with the code page's default character for what
    // cannot be mapped; `count` -1 means NUL-terminated.
    explicit EString(const char16_t* text, int count = -1);

    EString& operator=(const EString& other) {
        EBasicString<char>::operator=(other);
        return *this;
    }
    EString& operator=(const char* text) {
        EBasicString<char>::operator=(text);
        return *this;
    }
    EString& operator=(const char16_t* text);

    // ASCII letters folded, other bytes compared unsigned; see krtCompareNoCase.
    int CompareNoCase(const char* text) const;

    // The first index at or after `start` where `text` occurs (byte-wise, so
    // a match may start on a trail byte); an empty or null text is found at
    // `start`. -1 when `start` (taken unsigned) is not below the length.
    int Find(const char* text, int start = 0) const;

    // Substrings, as new strings with the growth rule's capacity. Counts are
    // taken unsigned: -1 means "all".
    EString Left(std::uint32_t count) const;
    EString Right(std::uint32_t count) const;
    EString Middle(std::uint32_t start, std::uint32_t count = 0xFFFFFFFFu) const;

    // The prefix through the last separator, or empty. Shift-JIS aware: a
    // trail byte equal to a backslash is not a separator.
    EString GetDirectoryPart() const;
    // The prefix through the first colon when no separator comes before it,
    // otherwise empty (byte-wise).
    EString GetDrivePart() const;
    // Joins this string, taken as a base directory, with `path`: a copy of
    // the base for an empty path, the base's drive and `path` when `path`
    // starts with a separator, `path` itself when a colon comes before any
    // separator, otherwise base + "\" (unless the base is empty or already
    // ends in a separator) + `path`.
    EString CombinePath(const char* path) const;
    // True when the last character is a separator; a trail byte equal to a
    // backslash is not one.
    bool EndsInSeparator() const;

    // The index of the last single-byte character `unit` (an ASCII byte),
    // trail bytes of double-byte characters skipped; -1 when there is none.
    int FindLastChar(char unit) const;

    // True when `name` is one component of a path: not empty, not "." or
    // "..", and without a separator or a drive colon (a trail byte equal to
    // a backslash is not a separator). A lead byte pairs only with a valid
    // trail byte (0x40..0xFC but 0x7F); otherwise the byte after it counts as
    // a character of its own. A lead byte at the end fails.
    static bool IsPlainName(const char* name);

    // Upper-case hexadecimal; `digits` <= 0 means as many as the value needs,
    // otherwise exactly that many (zero-filled, higher digits dropped).
    static EString MakeHex(std::uint32_t value, int digits = 0);
    // Decimal with `fractionDigits` places, or up to 9 without trailing zeros
    // when `fractionDigits` <= 0 (5.0 gives "5.").
    static EString MakeReal(double value, int fractionDigits = 0);
};

EString operator+(const EString& left, const EString& right);
EString operator+(const EString& left, const char* right);
EString operator+(const char* left, const EString& right);

// ---------------------------------------------------------------------------
// EWideString: 16-bit UTF-16 text.

class EWideString : public EBasicString<char16_t> {
    KRT_CLASS_RECORD(EWideString, EBasicString<char16_t>, KRTObject, "EWideString")
public:
    using EBasicString<char16_t>::EBasicString;
    EWideString() = default;
    EWideString(const EWideString& other) = default;
    EWideString(EWideString&& other) noexcept = default;
    // One unit: length 1, capacity 15.
    explicit EWideString(char16_t unit);
    // Converted from the ANSI code page (precomposed); `count` -1 means
    // NUL-terminated.
    explicit EWideString(const char* text, int count = -1);

    EWideString& operator=(const EWideString& other) {
        EBasicString<char16_t>::operator=(other);
        return *this;
    }
    EWideString& operator=(const char16_t* text) {
        EBasicString<char16_t>::operator=(text);
        return *this;
    }
    EWideString& operator=(const char* text);

    EWideString Left(std::uint32_t count) const;
    EWideString Right(std::uint32_t count) const;
    EWideString Middle(std::uint32_t start, std::uint32_t count = 0xFFFFFFFFu) const;

    // As EString::MakeHex and MakeReal, converted to 16 bits.
    static EWideString MakeHex(std::uint32_t value, int digits = 0);
    static EWideString MakeReal(double value, int fractionDigits = 0);
    // Signed decimal. With `width` > 0 the text is exactly `width` places,
    // the minus sign counting as one, zero-filled (higher digits dropped);
    // otherwise as many digits as the value needs.
    static EWideString MakeDecimal(std::int32_t value, int width = 0);
};

EWideString operator+(const EWideString& left, const EWideString& right);
EWideString operator+(const EWideString& left, const char16_t* right);
EWideString operator+(const char16_t* left, const EWideString& right);
