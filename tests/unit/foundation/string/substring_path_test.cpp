// Substrings, concatenation and the path operations of EString.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(StringSubstring, LeftRightMiddle) {
    struct Case {
        const char* name;
        EString result;
        const char* expected;
    };
    const EString abc("abc");
    const Case cases[] = {
        {"Left within", abc.Left(2), "ab"},
        {"Left beyond", abc.Left(10), "abc"},
        {"Left all (-1)", abc.Left(static_cast<std::uint32_t>(-1)), "abc"},
        {"Left none", abc.Left(0), ""},
        {"Right within", abc.Right(2), "bc"},
        {"Right beyond", abc.Right(10), "abc"},
        {"Middle to end", abc.Middle(1), "bc"},
        {"Middle cut at end", abc.Middle(1, 100), "bc"},
        {"Middle inside", abc.Middle(1, 1), "b"},
        {"Middle at end", abc.Middle(3, 1), ""},
        {"Middle past a short string", EString("ab").Middle(3, static_cast<std::uint32_t>(-1)), ""},
        {"of an empty string", EString().Right(3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(c.result), c.expected);
        EXPECT_STREQ(c.result.GetClassName(), "EString");
    }
    // The growth rule's capacity: 2 + 1 + 1.
    EXPECT_EQ(EString("abcd").Left(2).GetCapacity(), 4u);

    const EWideString wide(u"abcd");
    EXPECT_EQ(TextOf(wide.Left(1)), u"a");
    EXPECT_EQ(TextOf(wide.Right(3)), u"bcd");
    EXPECT_EQ(TextOf(wide.Middle(2)), u"cd");
    EXPECT_EQ(TextOf(wide.Middle(4)), u"");
    EXPECT_EQ(wide.Middle(1, 2).GetCapacity(), 4u);
}

TEST(StringConcatenation, ResultIsAnExactFit) {
    EString left("ab");
    EString joined = left + EString("cde");
    EXPECT_EQ(TextOf(joined), "abcde");
    EXPECT_EQ(joined.GetCapacity(), 5u);
    EXPECT_EQ(TextOf(left + "x"), "abx");
    EXPECT_EQ(TextOf("x" + left), "xab");
    EXPECT_EQ((left + static_cast<const char*>(nullptr)).GetCapacity(), 2u);

    EString nothing = EString() + EString();
    EXPECT_EQ(nothing.GetLength(), 0u);
    EXPECT_EQ(nothing.GetCapacity(), 1u);
    EXPECT_NE(nothing.GetText(), nullptr);

    EWideString wide = u"\x65E5" + EWideString(u"ab") + u"c";
    EXPECT_EQ(TextOf(wide), u"\x65E5" u"abc");
    EXPECT_EQ(wide.GetCapacity(), 4u);
}

TEST(StringPath, GetDirectoryPart) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\game\\data\\a.bin", "C:\\game\\data\\"},
        {"a.bin", ""},
        {"dir/file", "dir/"},
        {"a\\b/c", "a\\b/"},
        {"\\", "\\"},
        {"", ""},
        // "表" is 0x95 0x5C: its trail byte is not a separator.
        {"\x95\x5C" "file", ""},
        {"dir\\\x95\x5C", "dir\\"},
        {"\x95\x5C\\x", "\x95\x5C\\"},
        {"ab\\\x95", "ab\\"},  // a lead byte at the very end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TextOf(EString(c.path).GetDirectoryPart()), c.expected);
    }
    EXPECT_EQ(TextOf(EString().GetDirectoryPart()), "");
}

TEST(StringPath, GetDrivePart) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\game", "C:"}, {"C:", "C:"},       {"\\\\server\\c:", ""}, {"game", ""},
        {"ab/c:d", ""},     {"abc:", "abc:"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TextOf(EString(c.path).GetDrivePart()), c.expected);
    }
}

TEST(StringPath, CombinePath) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\game", "data\\a.bin", "C:\\game\\data\\a.bin"},
        {"C:\\game", "\\x", "C:\\x"},
        {"C:\\game", "/x", "C:/x"},
        {"C:\\game", "D:\\y", "D:\\y"},
        {"C:\\game", "D:y", "D:y"},
        {"", "a", "a"},
        {"C:\\game\\", "a", "C:\\game\\a"},
        {"C:/game/", "a", "C:/game/a"},
        {"C:\\game", "", "C:\\game"},
        {"C:\\game", nullptr, "C:\\game"},
        {"C:\\game", "sub\\c:x", "C:\\game\\sub\\c:x"},
        {"game", "\\x", "\\x"},
        // A base ending in "表" (trail byte 0x5C) still needs its separator.
        {"C:\\\x95\x5C", "a", "C:\\\x95\x5C\\a"},
        {"C:\\\x95\x5C\\", "a", "C:\\\x95\x5C\\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + (c.path ? c.path : "(null)"));
        EXPECT_EQ(TextOf(EString(c.base).CombinePath(c.path)), c.expected);
    }
}

// The Shift-JIS-aware scans: a trail byte equal to '\' or to the byte looked
// for is part of its character, never a match.
TEST(StringPath, CharacterScans) {
    struct Case {
        const char* text;
        bool endsInSeparator;
        int lastDot;
        int lastBackslash;
    };
    const Case cases[] = {
        {"", false, -1, -1},
        {"a.b.c", false, 3, -1},
        {"C:\\game\\", true, -1, 7},
        {"C:/game/", true, -1, -1},
        {"C:\\\x95\x5C", false, -1, 2},          // ends in "表": no separator
        {"C:\\\x95\x5C\\", true, -1, 5},
        {"\x83\x5C.exe", false, 2, -1},          // "ソ.exe"
        {"a\x81", false, -1, -1},                // a lone lead byte at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EString text(c.text);
        EXPECT_EQ(text.EndsInSeparator(), c.endsInSeparator);
        EXPECT_EQ(text.FindLastChar('.'), c.lastDot);
        EXPECT_EQ(text.FindLastChar('\\'), c.lastBackslash);
    }
}

TEST(StringPath, IsPlainName) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"a.txt", true},         {"\x95\x5C.txt", true},  // "表.txt": the 0x5C is a trail byte
        {nullptr, false},        {"", false},
        {".", false},            {"..", false},
        {"...", true},           {"a\\b", false},
        {"a/b", false},          {"c:x", false},
        {"a\x81", false},        // a lead byte without its trail byte
        // Only a valid trail byte pairs with a lead byte: 0x81 0x2F is "・" and
        // a real '/', 0x81 0x5C is one character.
        {"\x81/evil.txt", false}, {"\x81\\evil.txt", true},
        {"\x81\x7F/x", false},    {"\x9F\x3A", false},
        {"\x81\x40", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(EString::IsPlainName(c.name), c.plain);
    }
}

}  // namespace
