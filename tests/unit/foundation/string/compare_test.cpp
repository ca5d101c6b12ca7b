// Access, comparison and search: GetAt, Compare, CompareNoCase,
// krtCompareNoCase and Find.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Pins how EString and EWideString index, order and search their text, including strings without a
// buffer and null arguments. Bytes order as signed values and 16-bit units as unsigned ones, so
// the same numeric values can sort differently in the two widths. Tables of cases run through
// shared loops; the exact difference is expected where its size matters, and Sign reduces it to
// -1, 0 or 1 where only the order does. The free krtCompareNoCase runs beside the member
// CompareNoCase, so that the two cannot drift apart.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(StringCompare, GetAt) {
    EString s("abc");
    EXPECT_EQ(s.GetAt(0), 'a');
    EXPECT_EQ(s.GetAt(2), 'c');
    EXPECT_EQ(s.GetAt(3), '\0');
    // The largest 32-bit index must be refused too; a bounds check written as index + 1 would wrap
    // to 0 and let it through.
    EXPECT_EQ(s.GetAt(0xFFFFFFFFu), '\0');
    // A default string has no buffer at all, so the answer has to come without reading one.
    EXPECT_EQ(EString().GetAt(0), '\0');
    EXPECT_EQ(EWideString(u"\xFF21").GetAt(0), u'\xFF21');
}

TEST(StringCompare, CaseSensitive) {
    struct Case {
        const char* own;
        const char* text;
        int expected;
    };
    // The result is the difference of the first unequal units, with the end of a text counting as
    // 0: "ab" against "abc" gives 0 - 99 = -99, and "ab" against "a" gives 98 - 0. Null on either
    // side acts as an empty text. In the last row 0 - (-126) gives 126.
    const Case cases[] = {
        {"ab", "abc", -99},
        {"ab", "a", 98},
        {"ab", "ab", 0},
        {"ab", "aB", 'b' - 'B'},
        {"", "x", -'x'},
        {"", nullptr, 0},
        {nullptr, "", 0},
        {"q", nullptr, 'q'},
        {"\x82", "\x41", -126 - 0x41},  // bytes are signed: 0x82 is below 0x41
        {"", "\x82", 126},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, hence the placeholder.
        SCOPED_TRACE(std::string(c.own ? c.own : "(null)") + " vs " + (c.text ? c.text : "(null)"));
        EXPECT_EQ(EString(c.own).Compare(c.text), c.expected);
    }
    // 16-bit units are unsigned: the same values order the other way.
    EXPECT_GT(EWideString(u"\x0082").Compare(u"\x0041"), 0);
    // 0xFFFF - 1 needs more than 16 signed bits; a narrower result would turn negative and reverse
    // the order.
    EXPECT_EQ(EWideString(u"\xFFFF").Compare(u"\x0001"), 0xFFFE);
    EXPECT_EQ(EWideString(u"ab").Compare(u"abc"), -99);
    EXPECT_EQ(EWideString().Compare(u"\xFFFF"), -0xFFFF);
}

TEST(StringCompare, EmbeddedNulNeverReadsPastTheText) {
    // The string holds "a\0b"; the text ends at its NUL.
    EString s("a\0b", 3);
    // Comparing all three units held by the string would read index 2 of a two-byte array. At
    // index 1 both sides hold 0, so the result is 0 although the string is longer.
    EXPECT_EQ(s.Compare("a"), 0);
    EXPECT_EQ(s.CompareNoCase("A"), 0);
}

TEST(StringCompare, NoCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
        bool wideToo;  // the converted 16-bit texts order the same way
    };
    // For the katakana pair the trail bytes give 0x41 - 0x61 = -0x20; folding 0x61 to 0x41 would
    // make two different characters equal.
    const Case cases[] = {
        {"Readme.TXT", "README.txt", 0, true},
        {"ab", "abc", -1, true},
        {"abc", "ab", 1, true},
        {"a", "_", -1, true},  // 'a' compares as 'A' (0x41), below '_' (0x5F)
        {"_", "a", 1, true},
        {"\xE0", "\xC0", 1, false},  // bytes from 0x80 up are never folded
        // A trail byte is never folded: 0x8341 and 0x8361 are two katakana.
        {"\x83\x41", "\x83\x61", -1, true},
        {"\x83\x61", "\x83\x41", 1, true},
        {"\x83\x41" "b", "\x83\x41" "B", 0, true},  // after the character, letters fold again
        {"\xB1" "a", "\xB1" "A", 0, true},         // a half-width katakana is a single byte
        {"\x83\x5C" "x", "\x83\x5C" "X", 0, true},
        {"x", "", 1, true},
        {"", "x", -1, true},
        {"", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Sign(EString(c.a).CompareNoCase(c.b)), c.sign);
        EXPECT_EQ(Sign(krtCompareNoCase(c.a, c.b)), c.sign);
        // In code page 932 a lone 0xE0 is a lead byte without its trail byte, so the converted
        // text cannot be relied on to keep the byte order.
        if (!c.wideToo) continue;
        EWideString wa(c.a), wb(c.b);
        // An empty text replaces a null GetText, which keeps this loop on ordering; null arguments
        // have their own test below.
        EXPECT_EQ(Sign(krtCompareNoCase(wa.GetText() ? wa.GetText() : u"", wb.GetText() ? wb.GetText() : u"")),
                  c.sign);
    }
    // The unit opposite the end of the string is not folded: 0 - 'c' is -99, where a folded 'C'
    // would give -67.
    EXPECT_EQ(EString("ab").CompareNoCase("abc"), -'c');
    // Folding decides the sign here: 65 - 95 = -30, while the raw letters would give 97 - 95 = 2.
    EXPECT_EQ(krtCompareNoCase("a", "_"), 'A' - '_');
    EXPECT_EQ(krtCompareNoCase("\xE0", "\xC0"), 0x20);
}

TEST(StringCompare, NoCaseWithNullTexts) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // With null on one side a non-empty text yields exactly 1 or -1, not a unit difference such as
    // 97.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", 0}, {"", nullptr, 0}, {"a", nullptr, 1}, {nullptr, "a", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(krtCompareNoCase(c.a, c.b), c.expected);
        // Widening byte by byte is enough because the table holds only ASCII.
        std::u16string a16 = c.a ? std::u16string(c.a, c.a + std::char_traits<char>::length(c.a)) : u"";
        std::u16string b16 = c.b ? std::u16string(c.b, c.b + std::char_traits<char>::length(c.b)) : u"";
        // Null is passed on as null, so the 16-bit overload meets it as well.
        EXPECT_EQ(krtCompareNoCase(c.a ? a16.c_str() : nullptr, c.b ? b16.c_str() : nullptr), c.expected);
    }
    EXPECT_EQ(EString().CompareNoCase(nullptr), 0);
    EXPECT_LT(EString().CompareNoCase("a"), 0);
    EXPECT_GT(EString("a").CompareNoCase(nullptr), 0);
    EXPECT_EQ(EString("").CompareNoCase(nullptr), 0);
}

// U+FF41 and U+FF21 lie 0x20 apart, just like 'a' and 'A', so a fold that only changed that bit
// would wrongly match them.
TEST(StringCompare, WideNoCaseFoldsOnlyAsciiLetters) {
    EXPECT_EQ(krtCompareNoCase(u"Data\\File", u"DATA\\file"), 0);
    // Full-width letters are not folded.
    EXPECT_NE(krtCompareNoCase(u"\xFF41", u"\xFF21"), 0);
    EXPECT_GT(krtCompareNoCase(u"\xFF41", u"A"), 0);  // unsigned values
}

TEST(StringCompare, FindText) {
    struct Case {
        const char* own;
        const char* text;
        int start;
        int expected;
    };
    // The result counts from the beginning of the string, not from start: "bc" searched from 2 in
    // "abcabc" is found at 4. An empty or null text matches at start itself, but start must lie
    // within 0 to length - 1, so start 4 in "abcd" fails even for an empty text.
    const Case cases[] = {
        {"abcd", "", 2, 2},
        {"abcd", nullptr, 1, 1},
        {"abcd", "x", 4, -1},
        {"abcd", "", 4, -1},
        {"abcd", "cd", 0, 2},
        {"abcd", "cd", 3, -1},
        {"abcabc", "bc", 2, 4},
        {"abcd", "abcde", 0, -1},
        {"abcd", "a", -1, -1},
        {"", "", 0, -1},
        {"\x95\x5C\x5C", "\x5C", 0, 1},  // byte-wise: a trail byte matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " / " + (c.text ? c.text : "(null)"));
        EXPECT_EQ(EString(c.own).Find(c.text, c.start), c.expected);
    }
    EXPECT_EQ(EString().Find("", 0), -1);
}

TEST(StringCompare, FindUnit) {
    EWideString w(u"a.b.c");
    EXPECT_EQ(w.Find(u'.'), 1);
    EXPECT_EQ(w.Find(u'.', 2), 3);
    EXPECT_EQ(w.Find(u'.', 4), -1);
    // Start 5 equals the length, which is already out of range.
    EXPECT_EQ(w.Find(u'a', 5), -1);
    EXPECT_EQ(w.Find(u'z'), -1);
    EXPECT_EQ(EWideString().Find(u'a'), -1);
    EXPECT_EQ(EString("x\\y").Find('\\'), 1);
}

TEST(StringCompare, Equality) {
    EXPECT_TRUE(EString("abc") == "abc");
    EXPECT_TRUE("abc" == EString("abc"));
    EXPECT_FALSE(EString("abc") == "abcd");
    EXPECT_TRUE(EString("abc") != "ab");
    EXPECT_TRUE(EString("abc") == EString("abc"));
    EXPECT_FALSE(EString("abc") == EString("abC"));
    EXPECT_TRUE(EWideString(u"abc") == u"abc");
}

}  // namespace
