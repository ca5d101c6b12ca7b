// Tests of the ANSI code page conversion (code page 932): every code the
// reference codec decodes (cp932_vectors.bin, written by
// scripts/gen_cp932.py from Python's cp932 codec), the encoder's choice among
// duplicate codes, malformed input, and the length and capacity contract.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ansi.h"

namespace {

std::map<int, int> LoadVectors() {
    std::map<int, int> codes;
    std::string path = std::string(KRT_TEST_SOURCE_DIR) + "/tests/unit/platform/ansi/cp932_vectors.bin";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return codes;
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "KRTCP932", 8) == 0) {
        std::uint32_t n = head[8] | head[9] << 8 | head[10] << 16 | static_cast<std::uint32_t>(head[11]) << 24;
        for (std::uint32_t i = 0; i < n; ++i) {
            unsigned char e[4];
            if (std::fread(e, 1, 4, f) != 4) break;
            codes[e[0] | e[1] << 8] = e[2] | e[3] << 8;
        }
    }
    std::fclose(f);
    return codes;
}

std::string Bytes(int code) {
    return code > 0xFF ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}
                       : std::string(1, static_cast<char>(code));
}

std::u16string ToWide(const std::string& s) {
    int n = plat::AnsiToWide(s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    if (n) {
        EXPECT_EQ(n, plat::AnsiToWide(s.data(), static_cast<int>(s.size()), out.data(), n));
    }
    return out;
}

std::string ToAnsi(const std::u16string& s) {
    int n = plat::WideToAnsi(s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n) {
        EXPECT_EQ(n, plat::WideToAnsi(s.data(), static_cast<int>(s.size()), out.data(), n));
    }
    return out;
}

TEST(AnsiCodePage, EveryCodeDecodesAsTheReferenceCodec) {
    std::map<int, int> codes = LoadVectors();
    ASSERT_EQ(196u + 9604u, codes.size());
    for (const auto& [code, unit] : codes) {
        ASSERT_EQ(std::u16string(1, static_cast<char16_t>(unit)), ToWide(Bytes(code))) << std::hex << code;
    }
}

// Every character goes back to a code that decodes to it; where the code page
// has several codes for one character, the choice is fixed: JIS X 0208 row
// first, then NEC row 13, then the IBM extensions, NEC-selected IBM last.
TEST(AnsiCodePage, EncodingPicksTheSystemChoiceAmongDuplicates) {
    std::map<int, int> codes = LoadVectors();
    ASSERT_FALSE(codes.empty());
    std::map<int, int> encodable;
    for (const auto& [code, unit] : codes) {
        std::string back = ToAnsi(std::u16string(1, static_cast<char16_t>(unit)));
        ASSERT_EQ(std::u16string(1, static_cast<char16_t>(unit)), ToWide(back)) << std::hex << code;
        encodable[unit] = 1;
    }
    struct Case {
        char16_t unit;
        int code;
    } cases[] = {
        {0x2252, 0x81E0}, {0xFFE2, 0x81CA}, {0x2235, 0x81E6}, {0x2116, 0x8782}, {0x2160, 0x8754},
        {0x2170, 0xFA40}, {0xFFE4, 0xFA55}, {0x7E8A, 0xFA5C}, {0x3042, 0x82A0}, {0xFF5E, 0x8160},
        {0xE000, 0xF040}, {0xE757, 0xF9FC}, {0x0080, 0x80},   {0xF8F0, 0xA0},   {0xF8F3, 0xFF},
    };
    for (const Case& c : cases) EXPECT_EQ(Bytes(c.code), ToAnsi(std::u16string(1, c.unit))) << std::hex << static_cast<int>(c.unit);

    // Everything else is the default character, one byte per character.
    for (int unit = 1; unit <= 0xFFFF; ++unit) {
        if (encodable.count(unit) || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
        ASSERT_EQ("?", ToAnsi(std::u16string(1, static_cast<char16_t>(unit)))) << std::hex << unit;
    }
}

TEST(AnsiCodePage, MalformedInput) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\x82", u"\u30FB"},                        // lone lead byte at the end
        {"\x82;", u"\u30FB;"},                      // invalid trail: converted on its own
        {std::string("\x82\0", 2), std::u16string(u"\u30FB\0", 2)},
        {"\x82\x7F", u"\u30FB\u007F"},
        {"\x82\xFD", u"\u30FB\uF8F1"},
        {"\x85\x40", u"\u30FB"},                    // valid shape, undefined code
        {"\xEB\x40z", u"\u30FBz"},
        {"\x95\x5C\x5C", u"\u8868\\"},              // 0x5C as a trail byte is not a backslash
    };
    for (const Case& c : cases) EXPECT_EQ(c.units, ToWide(c.bytes)) << c.bytes;

    EXPECT_EQ("?a?", ToAnsi(u"\xD83D\xDE00" u"a\xDC00"));  // a pair is one character
    EXPECT_EQ("\\?", ToAnsi(u"\\\u00A5"));                 // no best-fit: U+00A5 stays unmapped
}

TEST(AnsiCodePage, LengthsAndCapacity) {
    // −1: NUL-terminated, the NUL converted and counted.
    EXPECT_EQ(3, plat::AnsiToWide("a\x82\xA0", -1, nullptr, 0));
    char16_t wide[3] = {u'#', u'#', u'#'};
    EXPECT_EQ(3, plat::AnsiToWide("a\x82\xA0", -1, wide, 3));
    EXPECT_EQ(0x3042, wide[1]);
    EXPECT_EQ(0, wide[2]);
    // Too small: 0, and nothing past the capacity is touched.
    char16_t small[2] = {u'#', u'#'};
    EXPECT_EQ(0, plat::AnsiToWide("abc", 3, small, 1));
    EXPECT_EQ('#', small[1]);
    EXPECT_EQ(0, plat::AnsiToWide("abc", 0, nullptr, 0));
    EXPECT_EQ(0, plat::AnsiToWide(nullptr, -1, nullptr, 0));

    // Malformed text measures and converts in full, and a short destination
    // is never overrun (the lead byte's unit and the pieces around it).
    EXPECT_EQ(3, plat::AnsiToWide("\x82;\x85\x40", 4, nullptr, 0));
    for (int capacity = 1; capacity <= 2; ++capacity) {
        char16_t guarded[4] = {u'#', u'#', u'#', u'#'};
        EXPECT_EQ(0, plat::AnsiToWide("\x82;\x85\x40", 4, guarded, capacity)) << capacity;
        EXPECT_EQ(u'#', guarded[capacity]) << capacity;
    }
    char16_t enough[3];
    EXPECT_EQ(3, plat::AnsiToWide("\x82;\x85\x40", 4, enough, 3));
    EXPECT_EQ(std::u16string(u"\u30FB;\u30FB"), std::u16string(enough, 3));
    for (int capacity = 1; capacity <= 2; ++capacity) {
        char guarded[3] = {'#', '#', '#'};
        EXPECT_EQ(0, plat::WideToAnsi(u"a\xD83D\xDE00" u"b", 4, guarded, capacity)) << capacity;
        EXPECT_EQ('#', guarded[capacity]) << capacity;
    }

    EXPECT_EQ(4, plat::WideToAnsi(u"a\u3042", -1, nullptr, 0));
    char bytes[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(0, plat::WideToAnsi(u"a\u3042", -1, bytes, 3));
    EXPECT_EQ('#', bytes[3]);
    EXPECT_EQ(4, plat::WideToAnsi(u"a\u3042", -1, bytes, 4));
    EXPECT_EQ(std::string("a\x82\xA0", 4), std::string(bytes, 4));
}

TEST(AnsiCodePage, LeadBytes) {
    for (int b = 0; b < 256; ++b) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(lead, plat::IsLeadByte(static_cast<unsigned char>(b))) << b;
    }
}

}  // namespace
