// WriteDescription: the output checked byte for byte in the XML form and in
// the description dialect, line wrapping, escaping and write failures.
#include "description/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "description/tag_tree.h"
#include "files/memory_file.h"
#include "foundation/encoding/text_encoding.h"
#include "tests/unit/support/test_files.h"

namespace {

// The new node belongs to the parent once AddChild succeeds, so callers keep the returned pointer
// only to build further and never delete it. The check is an EXPECT because an ASSERT returns
// without a value, which doesn't compile in a function that returns a pointer.
EDescription* Element(EDescription& parent, const char16_t* tag) {
    EDescription* node = new EDescription;
    node->SetTag(tag);
    EXPECT_EQ(parent.AddChild(node), krtErrorSuccess);
    return node;
}

// The node gets contents but no tag, and this is what makes it a text node. It goes in through
// AddChild like an element, so both kinds keep the order in which they were added.
EDescription* TextNode(EDescription& parent, const char16_t* text) {
    EDescription* node = new EDescription;
    node->SetContents(text);
    EXPECT_EQ(parent.AddChild(node), krtErrorSuccess);
    return node;
}

// Returns whatever reached the file, even if the result code was not the expected one, so a failed
// test still shows the output.
std::string Write(EDescription& node, int indent, int mode, int encoding, KRTError expected = krtErrorSuccess) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(16), krtErrorSuccess);
    EXPECT_EQ(node.WriteDescription(&file, indent, mode, encoding), expected);
    // The length is passed explicitly because UTF-16 output holds zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

TEST(DescriptionWriter, UninstallLogShapeInXmlForm) {
    EDescription doc;
    // The document node has no tag and therefore no line of its own: setup, its child, starts at
    // column 0 rather than one tab in.
    EDescription* setup = Element(doc, u"setup");
    EDescription* dir = Element(*setup, u"directory");
    ASSERT_EQ(dir->SetAttribute(u"path", u"C:\\g"), krtErrorSuccess);
    EDescription* file = Element(*dir, u"file");
    ASSERT_EQ(file->SetAttribute(u"path", u"a.bin"), krtErrorSuccess);
    EXPECT_EQ(Write(doc, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<setup>\r\n"
              "\t<directory path=\"C:\\g\">\r\n"
              "\t\t<file path=\"a.bin\"/>\r\n"
              "\t</directory>\r\n"
              "</setup>\r\n");
    // Without the declaration the same tree in the dialect form doubles the
    // backslash; an indent shifts every line.
    EXPECT_EQ(Write(*setup, 1, krtDescriptionWriteDialect, krtEncodingUtf8),
              "\t<setup>\r\n"
              "\t\t<directory path=\"C:\\\\g\">\r\n"
              "\t\t\t<file path=\"a.bin\"/>\r\n"
              "\t\t</directory>\r\n"
              "\t</setup>\r\n");
}

TEST(DescriptionWriter, EmptyDocumentIsTheDeclarationAlone) {
    EDescription doc;
    EXPECT_EQ(Write(doc, 0, krtDescriptionWriteXmlDeclaration, krtEncodingShiftJis), "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n");
    EXPECT_EQ(Write(doc, 0, krtDescriptionWriteXml, krtEncodingUtf8), "");
    // Below the top, an empty text node still has its (empty) line.
    EDescription* a = Element(doc, u"a");
    Element(*a, u"b");
    // The empty text has a sibling here, so it takes a line holding just its tab. As an only child
    // it would be written inline, as in <x></x>.
    TextNode(*a, u"");
    EXPECT_EQ(Write(doc, 0, krtDescriptionWriteXml, krtEncodingUtf8), "<a>\r\n\t<b/>\r\n\t\r\n</a>\r\n");
}

TEST(DescriptionWriter, ElementForms) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. An ASSERT that fails
        // inside one leaves only that lambda, and the case is still written and compared.
        void (*build)(EDescription&);
        const char* expected;
    } cases[] = {
        {"empty", [](EDescription& n) {}, "<x/>\r\n"},
        {"attribute", [](EDescription& n) { ASSERT_EQ(n.SetAttribute(u"a", u"1"), krtErrorSuccess); },
         "<x a=\"1\"/>\r\n"},
        {"sorted attributes",
         [](EDescription& n) {
             // Added as c, a, b but expected as a, b, c: the order comes from the sorted attribute
             // table, not from the calls.
             ASSERT_EQ(n.SetAttribute(u"c", u"3"), krtErrorSuccess);
             ASSERT_EQ(n.SetAttribute(u"a", u"1"), krtErrorSuccess);
             ASSERT_EQ(n.SetAttribute(u"b", u"2"), krtErrorSuccess);
         },
         "<x a=\"1\" b=\"2\" c=\"3\"/>\r\n"},
        {"inline text", [](EDescription& n) { TextNode(n, u"hello"); }, "<x>hello</x>\r\n"},
        {"inline text escaped", [](EDescription& n) { TextNode(n, u"a<b> & \"c\""); },
         "<x>a&lt;b&gt;&#32;&amp;&#32;&quot;c&quot;</x>\r\n"},
        {"multi-line text", [](EDescription& n) { TextNode(n, u"a\nb\n"); },
         "<x>\r\n\ta&#10;\r\n\tb&#10;\r\n</x>\r\n"},
        {"carriage return keeps no line break", [](EDescription& n) { TextNode(n, u"a\rb"); },
         "<x>\r\n\ta&#13;b\r\n</x>\r\n"},
        {"mixed content",
         [](EDescription& n) {
             // Text stays on the element's line only as a sole child without a line feed or
             // carriage return. Here the siblings force each child, even the one-letter texts,
             // onto a line of its own.
             TextNode(n, u"a");
             Element(n, u"b");
             TextNode(n, u"c");
         },
         "<x>\r\n\ta\r\n\t<b/>\r\n\tc\r\n</x>\r\n"},
        {"comment",
         [](EDescription& n) {
             // A node tagged !-- is written as its contents alone, unescaped and without the tag,
             // so the contents must carry both comment delimiters themselves.
             EDescription* c = Element(n, u"!--");
             c->SetContents(u"!-- c -->");
         },
         "<x>\r\n\t<!-- c -->\r\n</x>\r\n"},
        {"nested empty text child inline", [](EDescription& n) { TextNode(n, u""); }, "<x></x>\r\n"},
    };
    for (const Case& c : cases) {
        EDescription node;
        node.SetTag(u"x");
        c.build(node);
        EXPECT_EQ(Write(node, 0, krtDescriptionWriteXml, krtEncodingUtf8), c.expected) << c.name;
    }
}

TEST(DescriptionWriter, AttributeEscapingPerMode) {
    struct Case {
        int mode;
        // The control character case splits its literal after \x01 because a C++ hex escape takes
        // in every hex digit that follows, and A is one. The writer faces the same problem: 0x01
        // before A comes out with three digits as \x001, while 0x1F before g and 0x02 at the end
        // take two.
        const char16_t* value;
        const char* expected;
    } cases[] = {
        {krtDescriptionWriteXml, u"C:\\Program Files\\g", "<x v=\"C:\\Program&#32;Files\\g\"/>\r\n"},
        {krtDescriptionWriteXml, u"a\nb", "<x v=\"a&#10;b\"/>\r\n"},  // no line break inside a value
        {krtDescriptionWriteXml, u"<'&>", "<x v=\"&lt;'&amp;&gt;\"/>\r\n"},
        {krtDescriptionWriteDialect, u"C:\\Program Files\\g", "<x v=\"C:\\\\Program Files\\\\g\"/>\r\n"},
        {krtDescriptionWriteDialect, u"\"'\n\r\t", "<x v=\"\\\"\\'\\n\\r\\t\"/>\r\n"},
        {krtDescriptionWriteDialect, u"\x01" u"A\x1fg\x02", "<x v=\"\\x001A\\x1Fg\\x02\"/>\r\n"},
        {7, u"<&>", "<x v=\"<&>\"/>\r\n"},
    };
    for (const Case& c : cases) {
        EDescription node;
        node.SetTag(u"x");
        ASSERT_EQ(node.SetAttribute(u"v", c.value), krtErrorSuccess);
        EXPECT_EQ(Write(node, 0, c.mode, krtEncodingUtf8), c.expected) << c.mode << " " << c.expected;
    }
}

TEST(DescriptionWriter, AttributesWrapBeforeEightyColumns) {
    // "<x" (2) + value + name "n" (1) + 4 >= 80 - indent wraps.
    struct Case {
        int indent;
        std::size_t valueLength;
        // With no indent, 2 + 72 + 1 + 4 = 79 stays and 73 reaches 80. With indent 2 the tabs also
        // count in the line so far, making it 4: 4 + 68 + 1 + 4 = 77 stays below 78, and 69
        // reaches it.
        bool wraps;
    } cases[] = {{0, 72, false}, {0, 73, true}, {2, 68, false}, {2, 69, true}};
    for (const Case& c : cases) {
        EDescription node;
        node.SetTag(u"x");
        std::u16string value(c.valueLength, u'v');
        ASSERT_EQ(node.SetAttribute(u"n", value.c_str()), krtErrorSuccess);
        std::string tabs(static_cast<std::size_t>(c.indent), '\t');
        std::string attribute = " n=\"" + std::string(c.valueLength, 'v') + "\"/>\r\n";
        // A wrapped attribute repeats the element's tabs and adds one space before its usual
        // leading space, so it starts two columns past the tabs.
        std::string expected = c.wraps ? tabs + "<x\r\n" + tabs + " " + attribute : tabs + "<x" + attribute;
        EXPECT_EQ(Write(node, c.indent, 0, krtEncodingUtf8), expected) << c.indent << " " << c.valueLength;
    }
    // The wrap looks at the line so far: a second attribute wraps on its own.
    EDescription node;
    node.SetTag(u"x");
    // The first attribute gives 2 + 40 + 1 + 4 = 47 and stays, leaving a line of 47 units. The
    // second then gives 47 + 40 + 1 + 4 = 92 and wraps.
    ASSERT_EQ(node.SetAttribute(u"a", std::u16string(40, u'1').c_str()), krtErrorSuccess);
    ASSERT_EQ(node.SetAttribute(u"b", std::u16string(40, u'2').c_str()), krtErrorSuccess);
    EXPECT_EQ(Write(node, 0, krtDescriptionWriteXml, krtEncodingUtf8),
              "<x a=\"" + std::string(40, '1') + "\"\r\n  b=\"" + std::string(40, '2') + "\"/>\r\n");
}

TEST(DescriptionWriter, LinesConvertIntoTheChosenEncoding) {
    EDescription node;
    node.SetTag(u"file");
    // Each of the three katakana takes three bytes in UTF-8 and two in Shift_JIS or EUC-JP. The
    // declaration names the encoding that the bytes after it really use.
    ASSERT_EQ(node.SetAttribute(u"path", u"\u30C7\u30FC\u30BF.bin"), krtErrorSuccess);  // データ.bin
    EXPECT_EQ(Write(node, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<file path=\"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.bin\"/>\r\n");
    EXPECT_EQ(Write(node, 0, krtDescriptionWriteXmlDeclaration, krtEncodingShiftJis),
              "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n"
              "<file path=\"\x83\x66\x81\x5B\x83\x5E.bin\"/>\r\n");
    EXPECT_EQ(Write(node, 0, krtDescriptionWriteXml, krtEncodingEucJp), "<file path=\"\xA5\xC7\xA1\xBC\xA5\xBF.bin\"/>\r\n");
}

TEST(DescriptionWriter, Utf16LinesStayAligned) {
    EDescription node;
    node.SetTag(u"a");
    TextNode(node, u"x\ny");
    std::string bytes = Write(node, 0, krtDescriptionWriteXml, krtEncodingUtf16);
    std::u16string expected = u"<a>\r\n\tx&#10;\r\n\ty\r\n</a>\r\n";
    // The text is 24 units, so 48 bytes are expected, with no byte order mark. The size must match
    // first, or memcmp could read past the end of expected.
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    // Comparing raw memory expects the units in the byte order of the machine running the test.
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
}

TEST(DescriptionWriter, InvalidEncodingWritesNothing) {
    EDescription node;
    node.SetTag(u"a");
    for (int encoding : {-1, 5, 1000}) {
        EMemoryFile file;
        ASSERT_EQ(file.Create(16), krtErrorSuccess);
        // The error is the address of a message cast to KRTError, so this compares pointers, not
        // texts. The length of 0 shows that the encoding is checked before the declaration goes
        // out.
        EXPECT_EQ(node.WriteDescription(&file, 0, krtDescriptionWriteXmlDeclaration, encoding), reinterpret_cast<KRTError>(krtInvalidEncodingMessage));
        EXPECT_EQ(file.GetLength(), 0u);
    }
    EXPECT_EQ(node.WriteDescription(nullptr, 0, krtDescriptionWriteXmlDeclaration, 1), krtErrorInvalidParameter);
}

TEST(DescriptionWriter, ShortWriteIsReportedButTheRestIsStillWritten) {
    EDescription doc;
    EDescription* a = Element(doc, u"a");
    Element(*a, u"b");
    // The limit of 10 falls inside the declaration, which is 40 bytes with its line break, so the
    // very first line is already cut short.
    ShortWriteFile file(10);
    ASSERT_EQ(file.Create(16), krtErrorSuccess);
    EXPECT_EQ(doc.WriteDescription(&file, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8), krtErrorFailed);
    EXPECT_EQ(file.GetLength(), 10u);
    // The same tree needs 40 + 5 + 7 + 6 = 58 bytes, well within 1000, so the failure above comes
    // from the limit alone.
    ShortWriteFile roomy(1000);
    ASSERT_EQ(roomy.Create(16), krtErrorSuccess);
    EXPECT_EQ(doc.WriteDescription(&roomy, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8), krtErrorSuccess);
}

}  // namespace
