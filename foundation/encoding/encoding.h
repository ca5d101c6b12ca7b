// Character-code conversion: the five byte encodings, JIS codes and the
// buffer-level converters.
//
// Every Japanese encoding pivots through JIS codes: a byte encoding is turned
// into JIS codes by arithmetic, and a JIS code into a UTF-16 unit by the
// forward table (jis_tables.h), and back through the reverse table.
//
// A JIS code is a 16-bit value: 0x00..0xFF for single-byte characters (ASCII
// and the half-width katakana 0xA1..0xDF), row * 256 + cell for two-byte
// characters, rows and cells in 0x21..0x7E (JIS X 0212 characters use the
// same range; nothing marks their plane).
//
// Encoding indices:
//   0 "shift_jis"  1 "utf-8"  2 "iso-2022-jp"  3 "euc-jp"  4 "utf-16"
// The string-level functions (krtDecodeText, krtEncodeText and
// krtGuessEncoding of a string) are in text_encoding.h.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
    krtEncodingShiftJis = 0,
    krtEncodingUtf8 = 1,
    krtEncodingIso2022Jp = 2,
    krtEncodingEucJp = 3,
    krtEncodingUtf16 = 4,
    krtEncodingCount = 5,
};

// The index of the first name equal to `name` without regard to ASCII case;
// 0 for a name that matches none (and for null).
int krtEncodingIndexFromName(const char* name);

// The name of indices 0 to 3; null for any other index (4 included).
const char* krtEncodingName(int index);

// ---------------------------------------------------------------------------
// Code-level conversion

// The forward table's unit for a JIS code; the code itself for 0x7F and
// below; −1 for no mapping.
int krtJisToUnicode(int code);
// The reverse table's JIS code for a UTF-16 unit; the unit itself for 0x7F
// and below; −1 for no mapping.
int krtUnicodeToJis(int unit);

// Shift-JIS code (lead * 256 + trail, or a single byte) <-> JIS code, by the
// arithmetic of JIS X 0208, applied to any lead byte. Codes below 256 pass
// unchanged. Results are 16-bit.
int krtShiftJisToJis(int code);
int krtJisToShiftJis(int code);

// EUC-JP code <-> JIS code: 0x8E xx is the half-width katakana xx; a low byte
// below 0xA0 passes unchanged; otherwise bit 7 of both bytes is cleared. The
// reverse sets bit 7 of both bytes of a two-byte code and puts 0x8E before
// 0xA0..0xDF. The three-byte form 0x8F is not recognised.
int krtEucToJis(int code);
int krtJisToEuc(int code);

// ---------------------------------------------------------------------------
// Buffer-level conversion
//
// Each takes (source, source count or −1 for NUL-terminated, destination or
// null, destination capacity) and returns the number of units the full
// conversion needs, not counting a terminator (none is written). With a null
// destination they only count; with a destination they write the whole
// characters that fit and still return the full count. Unmapped characters
// become '?' (one unit or byte).

int krtShiftJisToUnicode(const char* source, int count, char16_t* destination, int capacity);
int krtUnicodeToShiftJis(const char16_t* source, int count, char* destination, int capacity);
int krtUnicodeToEuc(const char16_t* source, int count, char* destination, int capacity);
int krtUnicodeToUtf8(const char16_t* source, int count, char* destination, int capacity);

// ---------------------------------------------------------------------------
// Whole-text conversion on plain buffers (the core of krtDecodeText and
// krtEncodeText).

// Decodes `length` bytes in encoding `index` (0..4) into `destination`, which
// must have room for krtDecodedUnitsBound(index, length) units. Returns the
// number of units written. The decoders never read outside the `length`
// bytes: where a rule reads "the next byte" at the end of the text, that byte
// is taken as 0.
std::size_t krtDecodeBytes(int index, const unsigned char* source, std::size_t length,
                           char16_t* destination);
// An upper bound of the units that decoding `length` bytes gives: `length`
// (every unit takes at least one byte), half of it for UTF-16.
std::size_t krtDecodedUnitsBound(int index, std::size_t length);

// Encodes `length` units into encoding `index` (0..4). With a null
// destination it only counts; otherwise it writes the whole characters that
// fit in `capacity` bytes. Returns the full byte count.
std::size_t krtEncodeUnits(int index, const char16_t* source, std::size_t length, char* destination,
                           std::size_t capacity);

// The guess of krtGuessEncoding over plain bytes: 0, 1, 2 or 3, or −1.
int krtGuessEncoding(const char* bytes, std::size_t length);
