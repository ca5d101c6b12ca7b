// Tests of krtDecodeText, krtEncodeText and krtGuessEncoding on strings: the
// error of a bad index, replace versus append, room and growth, counted
// texts with NUL bytes, and round trips through every encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/encoding/text_encoding.h"

namespace {

std::u16string Units(const EWideString& s) {
    return s.GetText() ? std::u16string(s.GetText(), s.GetLength()) : std::u16string();
}

std::string Bytes(const EString& s) { return s.GetText() ? std::string(s.GetText(), s.GetLength()) : std::string(); }

EString ByteString(const std::string& bytes) { return EString(bytes.data(), static_cast<int>(bytes.size())); }

EWideString WideString(const std::u16string& units) {
    return EWideString(units.data(), static_cast<int>(units.size()));
}

TEST(TextEncoding, BadIndexReturnsTheMessageAndLeavesTheDestination) {
    for (int index : {-1, 5, 1000}) {
        EWideString wide(u"keep");
        KRTError error = krtDecodeText(wide, EString("x"), index);
        ASSERT_EQ(reinterpret_cast<KRTError>(krtInvalidEncodingMessage), error);
        EXPECT_EQ(u"keep", Units(wide));

        EString narrow("keep");
        EXPECT_EQ(reinterpret_cast<KRTError>(krtInvalidEncodingMessage),
                  krtEncodeText(narrow, EWideString(u"x"), index));
        EXPECT_EQ("keep", Bytes(narrow));
    }
    // "不正な文字エンコーディングが指定されました。" in Shift-JIS.
    EXPECT_EQ(std::string("\x95\x73\x90\xB3\x82\xC8\x95\xB6\x8E\x9A\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x66\x83\x42"
                          "\x83\x93\x83\x4F\x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81\x42"),
              std::string(krtInvalidEncodingMessage));
}

// Shift-JIS and UTF-16 replace what the destination held; UTF-8,
// ISO-2022-JP and EUC-JP append to it.
TEST(TextEncoding, DecodeReplacesOrAppends) {
    struct Case {
        int index;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {0, "\x82\xA0", u"\u3042"},
        {1, "\xE3\x81\x82", u"old\u3042"},
        {2, "\x1B$B$\"", u"old\u3042"},
        {3, "\xA4\xA2", u"old\u3042"},
        {4, std::string(reinterpret_cast<const char*>(u"\u3042"), 2), u"\u3042"},  // machine order
    };
    for (const Case& c : cases) {
        EWideString wide(u"old");
        ASSERT_EQ(krtErrorSuccess, krtDecodeText(wide, ByteString(c.bytes), c.index));
        EXPECT_EQ(c.expected, Units(wide)) << "index " << c.index;
        EXPECT_EQ(0, wide.GetText()[wide.GetLength()]);
    }
}

TEST(TextEncoding, EncodeEmptiesTheDestinationFirst) {
    for (int index = 0; index < 5; ++index) {
        EString narrow("previous content that is longer");
        ASSERT_EQ(krtErrorSuccess, krtEncodeText(narrow, EWideString(u"a"), index));
        EXPECT_EQ(index == 4 ? std::string("a\0", 2) : std::string("a"), Bytes(narrow)) << index;
        EXPECT_EQ(0, narrow.GetText()[narrow.GetLength()]);
    }
}

// The length counts, not a terminator: NUL bytes inside the text convert.
TEST(TextEncoding, CountedTextsKeepNulBytes) {
    EWideString wide;
    ASSERT_EQ(krtErrorSuccess, krtDecodeText(wide, ByteString(std::string("a\0\x82\xA0", 4)), 0));
    EXPECT_EQ(std::u16string(u"a\0\u3042", 3), Units(wide));
    EString narrow;
    ASSERT_EQ(krtErrorSuccess, krtEncodeText(narrow, wide, 0));
    EXPECT_EQ(std::string("a\0\x82\xA0", 4), Bytes(narrow));
}

TEST(TextEncoding, EmptySourceGivesEmptyText) {
    for (int index = 0; index < 5; ++index) {
        EWideString wide;
        ASSERT_EQ(krtErrorSuccess, krtDecodeText(wide, EString(), index));
        EXPECT_EQ(0u, wide.GetLength());
        EString narrow("x");
        ASSERT_EQ(krtErrorSuccess, krtEncodeText(narrow, EWideString(), index));
        EXPECT_EQ(0u, narrow.GetLength());
    }
}

// A text of three-byte UTF-8 characters and of ISO-2022-JP escapes needs
// more than the first room of 1.5 bytes per unit.
TEST(TextEncoding, LongTextsRoundTripThroughEveryEncoding) {
    std::u16string text;
    for (int i = 0; i < 3000; ++i) {
        text += u"\u3042a\u6F22\uFF71 \u2116";
        text += static_cast<char16_t>(0x4E00 + i);
    }
    // Strip what some encodings cannot carry back: half-width katakana in
    // ISO-2022-JP are raw bytes, and characters outside the tables become '?'.
    for (int index = 0; index < 5; ++index) {
        EString narrow;
        ASSERT_EQ(krtErrorSuccess, krtEncodeText(narrow, WideString(text), index));
        ASSERT_GE(narrow.GetCapacity(), narrow.GetLength());
        EWideString back;
        ASSERT_EQ(krtErrorSuccess, krtDecodeText(back, narrow, index));
        std::u16string expected;
        for (char16_t u : text) {
            bool mapped = index == 1 || index == 4 || u < 0x80 || krtUnicodeToJis(u) >= 0;
            if (!mapped) {
                expected += u'?';
            } else if (index == 2 && u == 0xFF71) {
                expected += char16_t{0xB1};
            } else if (index != 1 && index != 4 && krtUnicodeToJis(u) > 0xFF &&
                       krtJisToUnicode(krtUnicodeToJis(u)) != u) {
                // JIS X 0212: read back as the JIS X 0208 cell of that code.
                int other = krtJisToUnicode(krtUnicodeToJis(u));
                expected += other < 0 ? u'?' : static_cast<char16_t>(other);
            } else {
                expected += u;
            }
        }
        ASSERT_EQ(expected, Units(back)) << "index " << index;
    }
}

TEST(TextEncoding, GuessOnStrings) {
    EXPECT_EQ(1, krtGuessEncoding(EString("\xE3\x81\x82" "0")));
    EXPECT_EQ(3, krtGuessEncoding(EString("\xA4\xA2" "A")));
    EXPECT_EQ(0, krtGuessEncoding(EString()));
}

}  // namespace
