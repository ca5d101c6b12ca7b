// EStreamWideString: loading with mark and encoding detection, the tokenizer
// and the number readers.
#include "foundation/textstream/text_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "files/memory_file.h"
#include "foundation/encoding/text_encoding.h"
#include "tests/unit/support/test_files.h"

namespace {

// Exercises a wide string that carries a reading position. Most tests build a stream from a
// literal, call one reader and then compare both its result and the text that Rest finds from the
// position on, because a reader that stops at the wrong unit spoils the next read. The loading
// tests put bytes into a memory file through Fill and read them with ReadText, ReadAnsiText or
// ReadUtf16Text. File variants that hide their length or deliver too little lead the same calls
// down their other paths.
std::u16string Text(const EWideString& s) { return s.GetText() ? std::u16string(s.GetText(), s.GetLength()) : u""; }

EStreamWideString Stream(const char16_t* text) { return EStreamWideString(EWideString(text)); }

// The position must not exceed the length, or the unsigned subtraction would wrap to a huge count.
std::u16string Rest(const EStreamWideString& s) {
    return s.GetText() ? std::u16string(s.GetText() + s.GetPosition(), s.GetLength() - s.GetPosition()) : u"";
}

// A memory file created with `bytes`, positioned at 0.
void Fill(EMemoryFile& file, const std::string& bytes) {
    // The ASSERT macros return from this helper only, so the calling test goes on after a failure.
    // The 16 is no upper limit: a later test writes 9000 bytes.
    ASSERT_EQ(file.Create(16), krtErrorSuccess);
    ASSERT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    // Writing leaves the position behind the data, so a read without this step would find nothing.
    file.Seek(0, FromBegin);
}

// A stream without a usable length: the chunked path of ReadText.
class LengthlessFile : public EMemoryFile {
public:
    std::uint32_t GetLength() override { return 0; }
};

TEST(TextStream, ClassRecordAndDefaultSets) {
    EStreamWideString s;
    EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
    EXPECT_EQ(EStreamWideString::classRecord.base, &EWideString::classRecord);
    const std::u16string delimiters = u"!\"#$%&'()*+,-./:;<=>[\\]^`{|}~\x7f";
    const std::u16string symbols = u"\"'(),;<>[]{}";
    // Each symbol is also a delimiter, while '?', '@' and '_' are neither and belong to words.
    // Unit 0 counts as a delimiter but not as a symbol.
    for (char16_t u = 0; u < 0x100; ++u) {
        bool delimiter = u <= 0x20 || delimiters.find(u) != std::u16string::npos;
        EXPECT_EQ(s.IsDelimiter(u), delimiter) << int(u);
        EXPECT_EQ(s.IsSymbol(u), symbols.find(u) != std::u16string::npos) << int(u);
    }
}

TEST(TextStream, ClearStreamLeavesOneNulUnit) {
    EStreamWideString s = Stream(u"abc");
    s.SetPosition(2);
    EXPECT_EQ(s.ClearStream(), krtErrorSuccess);
    // A cleared stream has length 1, not 0, because the NUL itself is counted as text. It is at
    // its end all the same, so comparing position and length alone would give the wrong answer.
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_EQ(s.GetCapacity(), 15u);
    EXPECT_EQ(s.GetText()[0], 0);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_TRUE(s.AtEnd());
}

TEST(TextStream, ReadNameKinds) {
    EStreamWideString s = Stream(u"  abc=1");
    // The start value 9 is no valid kind, so a reader that failed to set it would be noticed. The
    // kinds are 0 for a word, 1 for a run of delimiters, 2 for a single symbol and -1 at the end.
    int kind = 9;
    EXPECT_EQ(Text(s.ReadName(&kind)), u"abc");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(Rest(s), u"=1");
    EXPECT_EQ(Text(s.ReadName(&kind)), u"=");
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(Text(s.ReadName(&kind)), u"1");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(Text(s.ReadName(&kind)), u"");
    EXPECT_EQ(kind, -1);
}

TEST(TextStream, TokenSplitting) {
    struct Case {
        const char16_t* text;
        std::u16string tokens;  // tokens joined by '|', each followed by its kind digit
    } cases[] = {
        {u"(a", u"(2|a0"},
        {u"<=", u"<2|=1"},
        {u"a.b", u"a0|.1|b0"},
        {u"x-y", u"x0|-1|y0"},
        {u"\u65E5\u672C\u8A9E\u306E\u6587", u"\u65E5\u672C\u8A9E\u306E\u6587" u"0"},
        {u"=+(", u"=+1|(2"},                   // a delimiter run stops before a symbol
        {u"abc\u3042def", u"abc\u3042def0"},   // units from 0x80 up are word units
        {u"a== b", u"a0|==1|b0"},              // the run stops at a blank
    };
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        std::u16string got;
        int kind = -1;
        // The bound ends the loop even if a reader stopped advancing and never reported the end.
        for (int guard = 0; guard < 20; ++guard) {
            EWideString name = s.ReadName(&kind);
            // The end is told by the negative kind, not by an empty name.
            if (kind < 0) break;
            if (!got.empty()) got += u'|';
            got += Text(name);
            got += static_cast<char16_t>(u'0' + kind);
        }
        EXPECT_EQ(got, c.tokens);
    }
}

TEST(TextStream, ReadTokenAtEndDoesNotMove) {
    EStreamWideString s = Stream(u"a");
    int kind = -1;
    s.ReadToken(&kind);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(s.GetPosition(), 1u);
    s.SkipToken();
    s.ReadToken(&kind);
    EXPECT_EQ(s.GetPosition(), 1u);
    // At the end ReadToken still reports a kind, taken from the terminating 0 unit, whereas
    // ReadName reports -1. A loop over ReadToken therefore needs AtEnd to stop.
    EXPECT_EQ(kind, 1);  // the unit 0 is a delimiter
}

TEST(TextStream, WordsQuotedAndChecks) {
    EStreamWideString s = Stream(u"  ab.c(d) \"x y\"rest");
    // A word ends only at a blank, so the point and the brackets stay in it, where ReadName would
    // have split them.
    EXPECT_EQ(Text(s.ReadWord()), u"ab.c(d)");
    EXPECT_EQ(s.CheckChar(u"'"), 0);
    // CheckChar skips blanks, returns the unit that matched and moves past it; with no match it
    // returns 0. The opening quote is thus already consumed when ReadQuoted starts.
    EXPECT_EQ(s.CheckChar(u"'\""), u'"');
    EXPECT_EQ(Text(s.ReadQuoted(u'"', 0)), u"x y");
    // The closing quote is consumed but left out of the result.
    EXPECT_EQ(Rest(s), u"rest");
    EXPECT_EQ(Text(s.ReadQuoted(u'"', 0)), u"rest");  // no closing unit: up to the end
    EXPECT_EQ(s.GetPosition(), s.GetLength());
    EXPECT_EQ(Text(s.ReadQuoted(u'\0', 0)), u"");       // the end is not consumed as a 0 unit
    EXPECT_EQ(s.GetPosition(), s.GetLength());
    EXPECT_EQ(Text(s.ReadWord()), u"");
    EXPECT_EQ(s.CheckChar(u"r"), 0);

    EStreamWideString t = Stream(u"ab cd");
    t.SkipToBlank();
    // The blank itself is not skipped, so the position stays on it.
    EXPECT_EQ(Rest(t), u" cd");
}

// SkipTo is virtual: ReadQuoted follows an override, even one that overshoots.
class EscapingStream : public EStreamWideString {
public:
    using EStreamWideString::EStreamWideString;
    // Steps over a backslash together with the unit after it, so an escaped quote does not end the
    // search. With a backslash as the last unit the step of two leaves the position beyond the
    // length, and the caller has to cope with that.
    void SkipTo(char16_t unit, int mode) override {
        while (position < length && buffer[position] != unit) position += buffer[position] == u'\\' ? 2 : 1;
    }
};

TEST(TextStream, ReadQuotedUsesTheOverriddenSkipTo) {
    EscapingStream s{EWideString(u"a\\\"b\"c")};
    // The position runs 0, 1, 3, 4: from the backslash at 1 it jumps over the quote at 2 and stops
    // at the one at 4.
    EXPECT_EQ(Text(s.ReadQuoted(u'"', 1)), u"a\\\"b");
    EXPECT_EQ(Rest(s), u"c");
    EscapingStream t{EWideString(u"ab\\")};  // the escape runs past the end
    EXPECT_EQ(Text(t.ReadQuoted(u'"', 1)), u"ab\\");
    // The override ends at 2 + 2 = 4 in a text of length 3, and ReadQuoted must bring the position
    // back to 3.
    EXPECT_EQ(t.GetPosition(), t.GetLength());
}

TEST(TextStream, SkipLineBreakForms) {
    struct Case {
        const char16_t* text;
        const char16_t* rest;
        bool exhausted;
    } cases[] = {
        {u"a\r\nb", u"b", false}, {u"a\n\rb", u"b", false}, {u"a\rb", u"b", false},
        {u"a\nb", u"b", false},   {u"a\n\nb", u"\nb", false}, {u"a\r\r\nb", u"\r\nb", false},
        {u"a\r\n", u"", true},    {u"abc", u"", true},          {u"", u"", true},
    };
    // Two different break units in a row count as one break and two equal ones as two, so "\r\r\n"
    // loses only its first unit. The result says whether the text is used up after the skip, which
    // is true for "a\r\n" although a break was found.
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        EXPECT_EQ(s.SkipLine(), c.exhausted);
        EXPECT_EQ(Rest(s), c.rest);
    }
}

TEST(TextStream, DetectRadix) {
    struct Case {
        const char16_t* text;
        int radix;
    } cases[] = {
        {u"0FFh", 16}, {u"17o", 8},  {u"99t", 10},  {u"101b", 2}, {u"123", 0},  {u".5", 0},
        {u"12.5", 0},  {u"FFh", -1}, {u"1F", -1},   {u"18o", 8} /* the last digit is not weighed */, {u"1Ah", 16}, {u"-12", 0},
        {u"+ 7", 0},   {u"-", -1},   {u".", -1},    {u"x1", -1},  {u"", -1},    {u"12.5.3", 0},
        {u"102b", -1}, {u"9;", 0},   {u"1.8h", 16}, {u"  7t ", 10},
    };
    // The suffix decides: h gives 16, o 8, t 10 and b 2. A number without one gives 0, and -1
    // means there is no number. A hexadecimal number must begin with a decimal digit, which is why
    // "0FFh" is accepted and "FFh" is not.
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        EXPECT_EQ(s.DetectRadix(), c.radix) << std::string(c.text, c.text + std::u16string(c.text).size());
        // Detection may skip leading blanks but must leave the number unread for the reader that
        // follows. At the end there may be no non-blank unit to compare with, hence the guard.
        if (!s.AtEnd()) {
            EXPECT_EQ(s.GetPosition(), std::u16string(c.text).find_first_not_of(u' '));
        }
    }
}

TEST(TextStream, ReadIntegerAndReal) {
    struct Case {
        const char16_t* text;
        int radix;
        std::int64_t value;
        const char16_t* rest;
    } cases[] = {
        {u"0FFh;", 0, 255, u";"},   {u"101b", 0, 5, u""},      {u"-12", 0, -12, u""},
        {u"", 0, 0, u""},           {u"FFh", 0, 0, u"FFh"},    {u"ff", 16, 255, u""},
        {u"12x", 0, 12, u"x"},      {u"7t", 0, 7, u""},        {u"777o rest", 0, 511, u" rest"},
        {u"- 5", 10, -5, u""},      {u"-", 10, 0, u""},        {u"12", -1, 0, u"12"},
        {u"99999999999", 0, 99999999999LL, u""},
        {u"0FFFFFFFFFFFFFFFFh", 0, -1, u""},
    };
    // Radix 0 detects the base and consumes the suffix with the digits: "777o" is 7 x 64 + 7 x 8 +
    // 7 = 511. An explicit 16 also accepts "ff" without a leading decimal digit, and -1 reads
    // nothing. Sixteen F digits fill all 64 bits and come back as -1.
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        EXPECT_EQ(s.ReadInteger64(c.radix), c.value) << std::string(c.text, c.text + std::u16string(c.text).size());
        EXPECT_EQ(Rest(s), c.rest);
    }
    EStreamWideString big = Stream(u"99999999999");
    // The 32-bit reader keeps the low half: 99999999999 is 0x174876E7FF, which leaves 0x4876E7FF,
    // or 1215752191.
    EXPECT_EQ(big.ReadInteger(0), static_cast<std::int32_t>(99999999999LL & 0xFFFFFFFF));

    struct RealCase {
        const char16_t* text;
        int radix;
        double value;
        const char16_t* rest;
    } reals[] = {
        {u"2.5", 0, 2.5, u""},    {u"1.8h", 0, 1.5, u""},      {u"1.8h", 16, 1.5, u""},
        {u"-.25", 0, -0.25, u""}, {u"1.5.5", 0, 1.5, u".5"},   {u"10.1b", 0, 2.5, u""},
        {u"x", 0, 0.0, u"x"},
    };
    // Fraction digits are weighed in the detected base: "1.8h" is 1 + 8/16 = 1.5 and "10.1b" is 2
    // + 1/2 = 2.5. A second point ends the number, and a text that is no number gives 0 with the
    // position unmoved.
    for (const RealCase& c : reals) {
        EStreamWideString s = Stream(c.text);
        EXPECT_DOUBLE_EQ(s.ReadReal(c.radix), c.value);
        EXPECT_EQ(Rest(s), c.rest);
    }
}

TEST(TextStream, ReadTextByteOrderMarkAndNames) {
    // The length is given because the little-endian text contains zero bytes, which would
    // otherwise end the string after "a".
    const std::string body("a\0b\0", 4);
    struct Case {
        std::string bytes;
        const char* name;
        std::u16string expected;
    } cases[] = {
        {"\xFF\xFE" + body, nullptr, u"ab"},                        // mark: UTF-16, mark dropped
        {"\xFF\xFE" "ab", "shift_jis", u"\xFF\xFE" "ab"},          // named: the two bytes stay
        {"\xE3\x81\x82x", "utf-8", u"\u3042x"},
        {"\xE3\x81\x82x", "UTF-8", u"\u3042x"},
        {"plain", nullptr, u"plain"},
        {"", nullptr, u""},
    };
    for (const Case& c : cases) {
        // Every row is read twice, with the real length and with a reported length of 0, and both
        // ways must produce the same text.
        for (int lengthless = 0; lengthless < 2; ++lengthless) {
            EMemoryFile plain;
            LengthlessFile chunked;
            // The reference has the base type, but GetLength is virtual, so the override of the
            // chunked file still takes effect.
            EMemoryFile& file = lengthless ? chunked : plain;
            Fill(file, c.bytes);
            EStreamWideString s = Stream(u"old");
            // Old text and a position of 2 show that loading replaces the one and resets the
            // other.
            s.SetPosition(2);
            EXPECT_EQ(s.ReadText(&file, c.name), krtErrorSuccess);
            std::u16string got = Text(s);
            if (c.name && std::string(c.name) == "shift_jis") {
                // What 0xFF 0xFE become is the decoder's business; they stay
                // in front of the text.
                EWideString direct;
                // The expectation comes from decoding the same four bytes directly, so the test
                // does not depend on what the decoder makes of the mark.
                ASSERT_EQ(krtDecodeText(direct, EString(c.bytes.data(), 4), krtEncodingShiftJis), krtErrorSuccess);
                EXPECT_EQ(got, Text(direct)) << lengthless;
                EXPECT_GT(got.size(), 2u);
            } else {
                EXPECT_EQ(got, c.expected) << lengthless;
            }
            EXPECT_EQ(s.GetPosition(), 0u);
        }
    }
}

TEST(TextStream, ReadTextFromTheMiddleAndAcrossBlocks) {
    EMemoryFile file;
    Fill(file, "skip:rest");
    // Reading begins at the file's current position, so the five bytes of "skip:" must not appear
    // in the result.
    file.Seek(5, FromBegin);
    EStreamWideString s;
    EXPECT_EQ(s.ReadText(&file, "shift_jis"), krtErrorSuccess);
    EXPECT_EQ(Text(s), u"rest");

    // More than two blocks through the chunked path, ending on a short read.
    std::string big;
    // Each letter depends on its index, so a block that is lost, repeated or misplaced shifts the
    // letters behind it: index 4097 must hold 'p' and index 8999 'd'.
    for (int i = 0; i < 9000; ++i) big += static_cast<char>('a' + i % 26);
    LengthlessFile chunked;
    Fill(chunked, big);
    EXPECT_EQ(s.ReadText(&chunked, "utf-8"), krtErrorSuccess);
    ASSERT_EQ(s.GetLength(), 9000u);
    EXPECT_EQ(s.GetText()[8999], u'a' + 8999 % 26);
    EXPECT_EQ(s.GetText()[4097], u'a' + 4097 % 26);
}

TEST(TextStream, ReadAnsiAndUtf16Text) {
    EMemoryFile file;
    Fill(file, "\x82\xA0xyz");  // "あxyz" in Shift-JIS
    EStreamWideString s;
    EXPECT_EQ(s.ReadAnsiText(&file), krtErrorSuccess);
    EXPECT_EQ(Text(s), u"\u3042xyz");

    // The seven bytes are three whole units and a single 'c', which is dropped. The explicit
    // length keeps the zero bytes in. Unlike ReadText, this reader leaves the mark in the text as
    // U+FEFF.
    Fill(file, std::string("\xFF\xFE" "a\0b\0c", 7));  // odd byte dropped, mark kept
    EXPECT_EQ(s.ReadUtf16Text(&file), krtErrorSuccess);
    EXPECT_EQ(Text(s), u"\uFEFFab");
    EXPECT_EQ(s.GetPosition(), 0u);

    // A file that promises more than it delivers.
    LengthlessFile empty;
    ASSERT_EQ(empty.Create(16), krtErrorSuccess);
    EXPECT_EQ(s.ReadUtf16Text(&empty), krtErrorSuccess);  // length 0: nothing to read
    // Reading nothing still succeeds and replaces the three units left from the previous read.
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(TextStream, ShortReadsAreReported) {
    ShortReadFile ansi(3);
    Fill(ansi, "abcdef");
    EStreamWideString s;
    // Fewer bytes than the file's length promises are an error for this reader.
    EXPECT_EQ(s.ReadAnsiText(&ansi), krtErrorFailed);

    ShortReadFile wide(5);
    Fill(wide, std::string("a\0b\0c\0d\0", 8));
    EXPECT_EQ(s.ReadUtf16Text(&wide), krtErrorFailed);
    // Five bytes hold two whole units, so after the failure no more than two may count as text.
    EXPECT_LE(s.GetLength(), 2u);
    EXPECT_EQ(s.GetPosition(), 0u);

    ShortReadFile text(3);
    Fill(text, "abcdef");
    // ReadText treats the same shortage as the end of the data and succeeds with what it got, in
    // contrast to the two readers above.
    EXPECT_EQ(s.ReadText(&text, "utf-8"), krtErrorSuccess);
    EXPECT_EQ(Text(s), u"abc");  // only what arrived
}

TEST(TextStream, AssignmentFromAnsiResetsPosition) {
    EStreamWideString s = Stream(u"abc");
    s.SetPosition(3);
    // The narrow text is converted through the code page to a single unit. If the position stayed
    // at 3 it would lie beyond the new length 1, so the assignment has to reset it.
    s = "\x82\xA2";  // "い"
    EXPECT_EQ(Text(s), u"\u3044");
    EXPECT_EQ(s.GetPosition(), 0u);
}

}  // namespace
