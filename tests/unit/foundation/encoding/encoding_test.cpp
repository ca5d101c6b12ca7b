// Tests of the code-level and buffer-level character-code conversion:
// names, JIS arithmetic, the tables' contents, and the five decoders and
// encoders on byte strings grouped by the boundary they probe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoding/encoding.h"

namespace {

std::u16string Decode(int index, const std::string& bytes) {
    std::u16string out(krtDecodedUnitsBound(index, bytes.size()), u'\0');
    std::size_t n = krtDecodeBytes(index, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), out.data());
    out.resize(n);
    return out;
}

std::string Encode(int index, const std::u16string& units) {
    std::size_t n = krtEncodeUnits(index, units.data(), units.size(), nullptr, 0);
    std::string out(n, '\0');
    EXPECT_EQ(n, krtEncodeUnits(index, units.data(), units.size(), out.data(), out.size()));
    return out;
}

TEST(Encoding, NamesAndIndices) {
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"shift_jis", 0}, {"UTF-8", 1},   {"Iso-2022-JP", 2}, {"euc-JP", 3}, {"Utf-16", 4},
        {"latin-1", 0},   {"utf-8x", 0},  {"utf", 0},         {"", 0},       {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.index, krtEncodingIndexFromName(c.name)) << (c.name ? c.name : "(null)");
    }
    EXPECT_STREQ("shift_jis", krtEncodingName(0));
    EXPECT_STREQ("utf-8", krtEncodingName(1));
    EXPECT_STREQ("iso-2022-jp", krtEncodingName(2));
    EXPECT_STREQ("euc-jp", krtEncodingName(3));
    EXPECT_EQ(nullptr, krtEncodingName(4));
    EXPECT_EQ(nullptr, krtEncodingName(-1));
    EXPECT_EQ(nullptr, krtEncodingName(5));
}

TEST(Encoding, ShiftJisArithmetic) {
    struct Case {
        int sjis, jis;
    } cases[] = {
        {0x41, 0x41},     {0xB1, 0xB1},     {0x8140, 0x2121}, {0x817E, 0x215F}, {0x8180, 0x2160},
        {0x819E, 0x217E}, {0x819F, 0x2221}, {0x829F, 0x2421}, {0x82A0, 0x2422}, {0x9FFC, 0x5E7E},
        {0xE040, 0x5F21}, {0xEAA4, 0x7426}, {0xF040, 0x7F21}, {0xF09E, 0x7F7E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.jis, krtShiftJisToJis(c.sjis)) << std::hex << c.sjis;
        EXPECT_EQ(c.sjis, krtJisToShiftJis(c.jis)) << std::hex << c.jis;
    }
    // Every cell of every row maps to a Shift-JIS code with a valid lead and
    // trail byte and back.
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            int jis = row << 8 | cell;
            int sjis = krtJisToShiftJis(jis);
            int lead = sjis >> 8, trail = sjis & 0xFF;
            ASSERT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) << std::hex << jis;
            ASSERT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << std::hex << jis;
            ASSERT_EQ(jis, krtShiftJisToJis(sjis)) << std::hex << jis;
        }
    }
}

TEST(Encoding, EucArithmetic) {
    struct Case {
        int euc, jis;
    } toJis[] = {{0xA4A2, 0x2422}, {0x8EB1, 0xB1}, {0x41, 0x41}, {0xA441, 0xA441}, {0xB0A9, 0x3029}};
    for (const Case& c : toJis) EXPECT_EQ(c.jis, krtEucToJis(c.euc)) << std::hex << c.euc;
    Case toEuc[] = {{0xA4A2, 0x2422}, {0x8EB1, 0xB1}, {0x8EA0, 0xA0}, {0x41, 0x41}, {0xFD, 0xFD}};
    for (const Case& c : toEuc) EXPECT_EQ(c.euc, krtJisToEuc(c.jis)) << std::hex << c.jis;
}

TEST(Encoding, ForwardTableChoices) {
    struct Case {
        int jis, unit;
    } cases[] = {
        {0x00, 0x00},     {0x7F, 0x7F},     {0x80, 0x80},       {0x81, -1},         {0xA0, 0xF8F0},
        {0xA1, 0xFF61},   {0xDF, 0xFF9F},   {0xFD, 0xF8F1},     {0xFF, 0xF8F3},     {0x2121, 0x3000},
        {0x2141, 0xFF5E}, {0x2142, 0x2225}, {0x215D, 0xFF0D},   {0x2171, 0xFFE0},   {0x2172, 0xFFE1},
        {0x224C, 0xFFE2}, {0x2422, 0x3042}, {0x2D62, 0x2116},   {0x2D73, 0x222E},   {0x2D70, -1},
        {0x2D7C, -1},     {0x222F, 0x02D8}, {0x2271, 0x2116},   {0x2237, -1},       {0x7F21, 0xE000},
        {0x7F7E, 0xE05D}, {0x7521, -1},     {0x7921, -1},       {0x7E7E, -1},       {0x2120, -1},
        {-1, -1},         {0x10000, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.unit, krtJisToUnicode(c.jis)) << std::hex << c.jis;
}

TEST(Encoding, ReverseTableChoices) {
    struct Case {
        int unit, jis;
    } cases[] = {
        {0x7E, 0x7E},       {0x2116, 0x2D62}, {0x301C, 0x2141}, {0xFF5E, 0x2141}, {0x2016, 0x2142},
        {0x2225, 0x2142},   {0x00A2, 0x2171}, {0x00A3, 0x2172}, {0x00AC, 0x224C}, {0x00A5, 0x5C},
        {0x203E, 0x7E},     {0x4E28, 0x3029}, {0x02D8, 0x222F}, {0xFF71, 0xB1},   {0xE05D, 0x7F7E},
        {0x2252, 0x2262},   {0x2170, -1},     {0xFFFF, -1},     {0xE05E, -1},     {0x10000, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.jis, krtUnicodeToJis(c.unit)) << std::hex << c.unit;
}

TEST(Encoding, TableSizes) {
    int forward = 0, reverse = 0;
    for (int key = 0; key <= 0xFFFF; ++key) {
        // Entries 0x01..0x7F are table entries that the code-level rule also
        // gives; key 0 has no entry.
        if (key != 0 && krtJisToUnicode(key) >= 0) ++forward;
        if (key != 0 && krtUnicodeToJis(key) >= 0) ++reverse;
    }
    EXPECT_EQ(7550, forward);
    EXPECT_EQ(13314, reverse);
}

TEST(Encoding, DecodeByEncoding) {
    struct Case {
        int index;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        // Shift-JIS: pairs, single-byte katakana, lone lead bytes at the end,
        // 0x80 and 0xFD..0xFF as lead bytes, invalid trail bytes consumed.
        {0, "\x82\xA0", u"\u3042"},
        {0, "\x81\x60", u"\uFF5E"},
        {0, "\x87\x82", u"\u2116"},
        {0, "a\xB1\xA0z", u"a\uFF71\uF8F0z"},
        {0, "a\x82", u"a?"},
        {0, "\x80\x41\xFD\x41", u"??"},
        {0, "\x82 x", u"?x"},
        {0, std::string("\0a", 2), std::u16string(u"\0a", 2)},
        {0, "\x87\x90\xED\x40\xFA\x40\xF0\x40\xF0\x9F", u"???\uE000?"},
        // UTF-8: every length, truncation at the end, a character beyond
        // U+FFFF as its surrogate pair, other values cut to 16 bits,
        // surrogate halves and overlong forms taken as they come.
        {1, "a\xC3\xA9\xE3\x81\x82", u"a\u00E9\u3042"},
        {1, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {1, "\xF0\xA0\xAE\xB7\xE9\x87\x8E", u"\xD842\xDFB7\u91CE"},
        {1, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {1, "\xF4\x90\x80\x80", std::u16string(u"\0", 1)},  // above U+10FFFF: cut to 16 bits
        {1, "\xF0\x8F\xBF\xBF", u"\uFFFF"},                   // overlong
        {1, "\xF0\x9F\x98", u"\u07D8"},                        // cut short: no pair
        {1, "\xE3\x81", u"\u00C1"},
        {1, "\xC3", u"\u0003"},
        {1, "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
        {1, "\xC0\x80z", std::u16string(u"\0z", 2)},
        {1, "\x80" "A", u"\u0001"},
        {1, "\xE3" "AB", u"\u3042"},
        {1, "\xFF\xBF\xBF\xBF\xBF\xBF\xBF\xBFz", u"\uFFFFz"},
        // ISO-2022-JP: both two-byte escapes, both one-byte escapes, escapes
        // in a row, unknown and truncated escapes, a lone final byte.
        {2, "a\x1B$B$\"\x1B(Bb", u"a\u3042b"},
        {2, "\x1B$@$\"\x1B(J~", u"\u3042~"},
        {2, "\x1B$B\x1B(B\x1B$B$\"", u"\u3042"},
        {2, "\x1B$Ax", u"\x1B$Ax"},
        {2, "\x1B$", u"\x1B$"},
        {2, "\x1B$B$", u"?"},
        {2, "\x1B$B\x7F\x7F", u"?"},
        {2, "\xB1", u"\u00B1"},
        // EUC-JP: pairs, half-width katakana, a final high byte, a high byte
        // pairing with ASCII, the unrecognised three-byte form.
        {3, "\xA4\xA2", u"\u3042"},
        {3, "\x8E\xB1", u"\uFF71"},
        {3, "a\xA4", u"a\u00A4"},
        {3, "\xA4\x41", u"?"},
        {3, "\x8F\xA2\xAF", u"?\u00AF"},
        {3, "\xB0\xA9", u"\u9022"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.units, Decode(c.index, c.bytes)) << "index " << c.index << " bytes " << c.bytes;
    }
}

TEST(Encoding, DecodeUtf16KeepsMachineOrder) {
    const char16_t units[] = {0xFEFF, 0x3042, 0x0041};
    std::string bytes(reinterpret_cast<const char*>(units), sizeof units);
    EXPECT_EQ(std::u16string(units, 3), Decode(4, bytes));
    EXPECT_EQ(std::u16string(units, 2), Decode(4, bytes.substr(0, 5)));  // odd byte dropped
    EXPECT_EQ(u"", Decode(4, "x"));
}

TEST(Encoding, EncodeByEncoding) {
    struct Case {
        int index;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {0, u"a\u3042", "a\x82\xA0"},
        {0, u"\u301C\uFF5E", "\x81\x60\x81\x60"},
        {0, u"\u00A5\u203E", "\x5C\x7E"},
        {0, u"\uFF71\uFFFF\u2116", "\xB1?\x87\x82"},
        {0, u"\u4E28", "\x88\xA7"},
        {0, std::u16string(u"\0", 1), std::string("\0", 1)},
        {1, u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {1, u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {1, u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},  // lone halves, three bytes each
        {1, u"a\xD83D", "a\xED\xA0\xBD"},
        {2, u"a\u3042b", "a\x1B$B$\"\x1B(Bb"},
        {2, u"\u3042\u3044", "\x1B$B$\"$$\x1B(B"},
        {2, u"\u3042\uFFFF\u3042", "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B"},
        {2, u"\u3042\uFF71", "\x1B$B$\"\x1B(B\xB1"},
        {3, u"a\u3042\uFF71", "a\xA4\xA2\x8E\xB1"},
        {3, u"\u4E28\uFFFF", "\xB0\xA9?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, Encode(c.index, c.units)) << "index " << c.index;
    }
    const char16_t units[] = {0x3042, 0x0041};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(units), 4), Encode(4, std::u16string(units, 2)));
}

// A JIS X 0212 character has no plane marker: it comes back as the JIS X
// 0208 character of the same row and cell.
TEST(Encoding, JisX0212LosesItsPlane) {
    EXPECT_EQ(u"\u9022", Decode(0, Encode(0, u"\u4E28")));
}

TEST(Encoding, BufferFunctionsCountInFull) {
    char bytes[8];
    std::memset(bytes, '#', sizeof bytes);
    // "a", then U+3042 needs two bytes and only one is left.
    EXPECT_EQ(4, krtUnicodeToShiftJis(u"a\u3042b", -1, bytes, 2));
    EXPECT_EQ(std::string("a#"), std::string(bytes, 2));
    EXPECT_EQ(4, krtUnicodeToShiftJis(u"a\u3042b", -1, nullptr, 0));
    EXPECT_EQ(3, krtUnicodeToShiftJis(u"a\u3042b", 2, bytes, 8));
    EXPECT_EQ(std::string("a\x82\xA0"), std::string(bytes, 3));

    std::memset(bytes, '#', sizeof bytes);
    EXPECT_EQ(5, krtUnicodeToEuc(u"\u3042\uFF71a", -1, bytes, 4));
    EXPECT_EQ(std::string("\xA4\xA2\x8E\xB1"), std::string(bytes, 4));
    std::memset(bytes, '#', sizeof bytes);
    EXPECT_EQ(4, krtUnicodeToUtf8(u"\u00E9\u00E9", -1, bytes, 3));
    EXPECT_EQ(std::string("\xC3\xA9#"), std::string(bytes, 3));
    EXPECT_EQ(0, krtUnicodeToUtf8(nullptr, -1, bytes, 3));

    char16_t units[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(3, krtShiftJisToUnicode("a\x82\xA0\xB1", -1, units, 2));
    EXPECT_EQ(u'a', units[0]);
    EXPECT_EQ(u'\u3042', units[1]);
    EXPECT_EQ(u'#', units[2]);
    EXPECT_EQ(3, krtShiftJisToUnicode("a\x82\xA0\xB1", -1, nullptr, 0));
    EXPECT_EQ(2, krtShiftJisToUnicode("a\x82\xA0\xB1", 2, units, 4));  // lone lead at the count's end
    EXPECT_EQ(u'?', units[1]);
}

// Long texts are written in stretches that surely fit and finished through
// the per-character checks: at every capacity the bytes written are the
// whole characters that fit, and the count is the full one.
TEST(Encoding, LongTextsWriteWholeCharactersAtAnyCapacity) {
    const char16_t mix[] = {u'a', 0x00E9, 0x3042, 0xFF71, 0xFFFF, 0x4E9C, 0x07FF, u'~'};
    std::u16string text;
    for (std::size_t i = 0; i < 10000; ++i) text += mix[(i * 7 + i / 13) % 8];
    for (int index : {0, 1, 3}) {
        // Character by character: the bytes of each unit on its own.
        std::vector<std::string> pieces;
        std::string whole;
        for (char16_t unit : text) {
            pieces.push_back(Encode(index, std::u16string(1, unit)));
            whole += pieces.back();
        }
        ASSERT_EQ(whole, Encode(index, text)) << "index " << index;
        const std::size_t sizes[] = {0, 1, 2, 4095, 4096, 8191, 8193, 12289, whole.size() / 2,
                                     whole.size() - 1, whole.size(), whole.size() + 5};
        for (std::size_t capacity : sizes) {
            std::string expected;
            for (const std::string& piece : pieces) {
                if (expected.size() + piece.size() > capacity) break;
                expected += piece;
            }
            std::string out(capacity, '#');
            EXPECT_EQ(whole.size(), krtEncodeUnits(index, text.data(), text.size(), out.data(), capacity))
                << "index " << index << " capacity " << capacity;
            EXPECT_EQ(expected + std::string(capacity - expected.size(), '#'), out)
                << "index " << index << " capacity " << capacity;
        }
    }
}

// A surrogate pair is one four-byte character wherever it falls against the
// stretches of the quick form, and it is written whole or not at all.
TEST(Encoding, SurrogatePairsStayWholeInUtf8) {
    for (std::size_t before : {4094u, 4095u, 4096u, 8191u}) {
        const std::u16string text = std::u16string(before, u'a') + u"\xD842\xDFB7" u"b";
        const std::string bytes = std::string(before, 'a') + "\xF0\xA0\xAE\xB7" "b";
        EXPECT_EQ(bytes, Encode(1, text)) << before;
        EXPECT_EQ(text, Decode(1, bytes)) << before;
        std::string out(before + 3, '#');
        EXPECT_EQ(bytes.size(), krtEncodeUnits(1, text.data(), text.size(), out.data(), out.size())) << before;
        EXPECT_EQ(std::string(before, 'a') + "###", out) << before;
    }
}

TEST(Encoding, GuessTable) {
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"", 0},
        {"plain ascii", 0},
        {"x\x1B$B$\"\x1B(B", 2},
        {"\x1B$", 0},                       // ESC without $ B is not the sign
        {"\x1B$B\x82\xA0", 0},              // a high byte rules ISO-2022-JP out
        {"\x82\xA0\x82\xA2", 0},
        {"\xA4\xA2\xA4\xA4", 0},
        {"\xA4\xA2" "A", 3},
        {"\xE3\x81\x82", 0},
        {"\xE3\x81\x82" "0", 1},
        {"\xF0\x80" "A", 1},                 // UTF-8 is left alone after 0x80: the walk ends there
        {"\xE3 ", -1},                      // the space fails all three at once
        {"\x82" "A", 0},
        {"\x81\xFD", 1},                    // 0xFD cannot be a Shift-JIS trail byte; EUC dropped at 0x81
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, krtGuessEncoding(c.bytes.data(), c.bytes.size())) << c.bytes;
    }
    EXPECT_EQ(0, krtGuessEncoding(nullptr, 5));
}

}  // namespace
