// Conversion between the widths through the ANSI code page (932).
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// "日本語"
const char kNihongo[] = "\x93\xFA\x96\x7B\x8C\xEA";
// Three units stand against six bytes, so a mix-up of unit and byte counts shows in the lengths
// and capacities below.
const char16_t kNihongoWide[] = u"\x65E5\x672C\x8A9E";

TEST(StringConversion, NarrowToWide) {
    EWideString s(kNihongo);
    EXPECT_EQ(TextOf(s), kNihongoWide);
    // Capacity follows L + L/2 + 1 with L counted in converted units: 3 + 1 + 1 = 5, not a figure
    // derived from the six source bytes.
    EXPECT_EQ(s.GetCapacity(), 3u + 1 + 1);
    EXPECT_STREQ(s.GetClassName(), "EWideString");

    EXPECT_EQ(TextOf(EWideString(kNihongo, 2)), u"\x65E5");  // a count of bytes
    EXPECT_EQ(TextOf(EWideString("a\xB1z")), u"a\xFF71z");    // half-width katakana
    // An empty text still gets a buffer of capacity 0 + 0 + 1, whereas null or a zero count gives
    // none.
    EXPECT_EQ(EWideString("").GetCapacity(), 1u);
    EXPECT_EQ(EWideString(static_cast<const char*>(nullptr)).GetText(), nullptr);
    EXPECT_EQ(EWideString(kNihongo, 0).GetText(), nullptr);
}

TEST(StringConversion, WideToNarrow) {
    EString s(kNihongoWide);
    EXPECT_EQ(TextOf(s), kNihongo);
    EXPECT_EQ(s.GetCapacity(), 6u + 3 + 1);

    // The count is in units of the source, so one unit becomes two bytes.
    EXPECT_EQ(TextOf(EString(kNihongoWide, 1)), "\x93\xFA");
    // U+0100 has no code in code page 932: the default character.
    EXPECT_EQ(TextOf(EString(u"a\x0100" u"b")), "a?b");
    EXPECT_EQ(EString(static_cast<const char16_t*>(nullptr)).GetText(), nullptr);
}

TEST(StringConversion, AssignmentFromTheOtherWidth) {
    EString narrow("0123456789");
    narrow = u"ab";
    EXPECT_EQ(TextOf(narrow), "ab");
    // Assignment resizes by the growth rule even downwards: 2 + 1 + 1 = 4 replaces the earlier 10
    // + 5 + 1 = 16.
    EXPECT_EQ(narrow.GetCapacity(), 4u);
    narrow = kNihongoWide;
    EXPECT_EQ(TextOf(narrow), kNihongo);
    EXPECT_EQ(narrow.GetCapacity(), 10u);
    // Once a buffer exists, assigning null leaves an empty text of capacity 1, so GetText stays
    // non-null, unlike construction from null.
    narrow = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(narrow.GetLength(), 0u);
    EXPECT_EQ(narrow.GetCapacity(), 1u);
    EXPECT_EQ(narrow.GetText()[0], '\0');

    EWideString wide;
    wide = kNihongo;
    EXPECT_EQ(TextOf(wide), kNihongoWide);
    EXPECT_EQ(wide.GetCapacity(), 5u);
    wide = static_cast<const char*>(nullptr);
    EXPECT_EQ(wide.GetLength(), 0u);
    EXPECT_EQ(wide.GetCapacity(), 1u);
}

TEST(StringConversion, RoundTrip) {
    // "ゲーム\表" with a backslash trail byte, and ASCII around it.
    const char path[] = "C:\\\x83\x51\x81\x5B\x83\x80\\\x95\x5C.txt";
    // The temporary wide string lives until the end of the full expression, so its text pointer
    // stays valid while the narrow string is built.
    EString back(EWideString(path).GetText());
    EXPECT_EQ(TextOf(back), path);
}

}  // namespace
