// EStreamWideString: a 16-bit string with a read position and a small
// tokenizer.
//
// The text is loaded from a file object (with byte-order-mark and encoding
// detection) and read from `position` onwards. Reading past the end yields
// the unit 0 without moving. Invariant after every operation:
// position <= length.
//
// Character classes cover the units 0x00..0x7F as 128-bit sets (bit u of
// word u / 32); units from 0x80 up are never delimiters or symbols, and a
// blank is any unit at or below 0x20. Token kinds: 0 a word, 1 a run of
// delimiters, 2 a one-unit symbol, -1 nothing read.
//
// Every scanning operation calls the others through the virtual table, so a
// derived tokenizer that overrides AtEnd, SkipTo or ReadToken changes the
// operations built on them.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "foundation/string/string.h"

class KRTFileObject;

class EStreamWideString : public EWideString {
    KRT_CLASS(EStreamWideString, EWideString)

public:
    // Every unit 0x00..0x20, ! " # $ % & ' ( ) * + , - . / : ; < = > [ \ ] ^ `
    // { | } ~ and 0x7F.
    static constexpr std::uint32_t kDefaultDelimiters[4] = {0xFFFFFFFFu, 0x7C00FFFFu, 0x78000000u, 0xF8000001u};
    // " ' ( ) , ; < > [ ] { }
    static constexpr std::uint32_t kDefaultSymbols[4] = {0x00000000u, 0x58001384u, 0x28000000u, 0x28000000u};

    EStreamWideString();
    explicit EStreamWideString(const EWideString& text);
    EStreamWideString(const EStreamWideString& other);
    ~EStreamWideString() override = default;
    EStreamWideString& operator=(const EStreamWideString& other);
    // The system code-page conversion of an 8-bit text; the position
    // returns to 0.
    EStreamWideString& operator=(const char* text);

    // Slot 7: the text becomes one unit 0 (length 1, capacity 15), position 0.
    [[nodiscard]] virtual KRTError ClearStream();
    // Slot 8: the rest of `file`, decoded by the named encoding (null: the
    // mark 0xFF 0xFE means UTF-16, otherwise a guess). Always 0.
    [[nodiscard]] virtual KRTError ReadText(KRTFileObject* file, const char* encodingName);
    // Slot 9: the rest of `file` as 8-bit text; krtErrorFailed when fewer
    // bytes arrive than the length promises.
    [[nodiscard]] virtual KRTError ReadAnsiText(KRTFileObject* file);
    // Slot 10: the rest of `file` as raw UTF-16 units (no mark interpreted).
    [[nodiscard]] virtual KRTError ReadUtf16Text(KRTFileObject* file);
    // Slot 11: skips blanks; true when the text is exhausted.
    virtual bool AtEnd();
    // Slot 12: past the next CR, LF, CR LF or LF CR; true when the text is
    // exhausted afterwards or had no line break.
    virtual bool SkipLine();
    // Slot 13: advances while the next unit is above 0x20.
    virtual void SkipToBlank();
    // Slot 14: advances to the next `unit` (not consumed) or the end. The
    // mode is for derived tokenizers.
    virtual void SkipTo(char16_t unit, int mode);
    // Slot 15: consumes one token; its kind goes to `kind` when not null.
    virtual void ReadToken(int* kind);
    // Slot 16.
    virtual void SkipToken();
    // Slot 17: the run of units above 0x20 after the blanks.
    virtual EWideString ReadWord();
    // Slot 18: the text up to the next `unit` (SkipTo), which is consumed.
    virtual EWideString ReadQuoted(char16_t unit, int mode);
    // Slot 19: the next token after the blanks; kind -1 at the end.
    virtual EWideString ReadName(int* kind);
    // Slot 20: 16, 10, 8 or 2 for a number with a radix letter, 0 for a
    // plain decimal number, -1 for no number. Consumes nothing.
    virtual int DetectRadix();
    // Slots 21 to 23: a number in `radix` (0: detected; no number gives 0).
    virtual double ReadReal(int radix);
    virtual std::int64_t ReadInteger64(int radix);
    virtual std::int32_t ReadInteger(int radix);

    // After the blanks: consumes and returns the next unit when it is one of
    // the NUL-terminated `set`, otherwise 0.
    char16_t CheckChar(const char16_t* set);

    std::uint32_t GetPosition() const { return position; }
    // Clamped to the length.
    void SetPosition(std::uint32_t value) { position = value < length ? value : length; }
    // The unit at the position, or 0 at the end.
    char16_t Peek() const { return position < length ? buffer[position] : 0; }
    bool IsDelimiter(char16_t unit) const { return InSet(delimiterSet, unit); }
    bool IsSymbol(char16_t unit) const { return InSet(symbolSet, unit); }

protected:
    static bool InSet(const std::uint32_t* set, char16_t unit) {
        return unit < 0x80 && ((set[unit >> 5] >> (unit & 31)) & 1u) != 0;
    }
    // The unit at the position, consumed; 0 at the end without moving.
    char16_t Next() { return position < length ? buffer[position++] : 0; }
    // The units [start, position) as a new string (empty when none).
    EWideString Slice(std::uint32_t start) const;
    // Replaces the text by `count` bytes in the ANSI code page.
    void AssignAnsi(const char* bytes, std::uint32_t count);

    std::uint32_t position = 0;
    std::uint32_t delimiterSet[4] = {kDefaultDelimiters[0], kDefaultDelimiters[1], kDefaultDelimiters[2],
                                     kDefaultDelimiters[3]};
    std::uint32_t symbolSet[4] = {kDefaultSymbols[0], kDefaultSymbols[1], kDefaultSymbols[2], kDefaultSymbols[3]};
};
