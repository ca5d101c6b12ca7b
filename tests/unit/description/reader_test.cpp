// ReadDescription: trees built from both dialects, pinned as compact dumps;
// the hooks' messages; writer -> reader round trips; malformed and hostile
// input.
#include "description/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "description/tag_tree.h"
#include "files/memory_file.h"
#include "foundation/encoding/text_encoding.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace {

std::string Units(const EWideString& s) {
    std::string out;
    for (std::uint32_t i = 0; i < s.GetLength(); ++i) {
        char16_t u = s.GetText()[i];
        if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(u));
            out += hex;
        }
    }
    return out;
}

// element: tag[name=value,...](children)   text: "contents"   comment: {contents}
std::string Dump(const EDescription& node) {
    std::string out;
    for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
        const EDescription* c = node.GetChild(i);
        if (i) out += ' ';
        if (c->GetTag() == u"!--") {
            out += "{" + Units(c->GetContents()) + "}";
        } else if (c->GetTag().IsEmpty()) {
            out += "\"" + Units(c->GetContents()) + "\"";
        } else {
            out += Units(c->GetTag());
            if (c->GetAttributeCount()) {
                out += '[';
                for (std::uint32_t a = 0; a < c->GetAttributeCount(); ++a) {
                    const DescriptionAttribute* at = c->GetAttributeAt(a);
                    if (a) out += ',';
                    out += Units(at->name) + "=" + (at->value ? Units(*at->value) : std::string("<null>"));
                }
                out += ']';
            }
            if (c->GetChildCount()) out += "(" + Dump(*c) + ")";
        }
    }
    return out;
}

// Records the hooks' messages (8-bit Shift-JIS texts).
class RecordingDescription : public EDescription {
public:
    EDescription* CreateDescription() override { return new RecordingDescription; }
    int OnError(const char* message) override {
        errors.emplace_back(message);
        return 0;
    }
    int OnWarning(const char* message) override {
        warnings.emplace_back(message);
        return 0;
    }
    std::vector<std::string> errors, warnings;
};

// The names keep the documented numbers of the modes.
static_assert(krtDescriptionReadXml == 0 && krtDescriptionReadDialect == 1 && krtDescriptionReadDetect == 2);
static_assert(krtDescriptionWriteXml == 0 && krtDescriptionWriteDialect == 1 && krtDescriptionWriteXmlDeclaration == 2);

KRTError Read(EDescription& doc, const std::string& bytes, int mode, int encoding = 1, bool* lossless = nullptr) {
    EStreamBuffer buffer;
    if (!bytes.empty()) {
        void* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(room, bytes.data(), bytes.size());
        buffer.CommitWrite(static_cast<std::uint32_t>(bytes.size()));
    }
    KRTError result = doc.ReadDescription(buffer, mode, encoding, lossless);
    EXPECT_EQ(buffer.GetLength(), 0u);
    return result;
}

struct Case {
    const char* input;
    int mode;
    KRTError result;
    const char* tree;
    bool lossless;  // the tree holds the text exactly as it is spelt
};

TEST(DescriptionReader, BuildsTrees) {
    const Case cases[] = {
        // declaration, dialect detection
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a b=\"1\"/>", 2, 0, "a[b=1]", true},
        {"<?xml version=\"1.0\"?><a b=\"C:\\g\"/>", 2, 0, "a[b=C:\\g]", true},
        {"\xEF\xBB\xBF<a b=\"C:\\game\\data\"/>", 2, 0, "\"\\uFEFF\" a[b=C:gamedata]", false},
        {"<?xml", 2, 0, "", false},
        {"<?xml version=\"1.0\"?><a/><?xml version=\"1.0\"?>", 2, 0, "a", false},
        // attribute values
        {"<a v=\"&lt;a&gt; &amp; &#65;\"/>", 0, 0, "a[v=<a> & A]", true},
        {"<a v=\"&#x41;BC\"/>", 0, 0, "a[v=ABC]", true},
        {"<a v=\"&apos;&#x1F600;&#134071;\"/>", 0, 0, "a[v='\\uD83D\\uDE00\\uD842\\uDFB7]", true},
        {"<a v=\"&#0;x\"/>", 0, 0, "a[v=]", false},  // the unit 0 ends the stored text
        {"<a v=\"&#xD800;&#1114112;\"/>", 0, 0, "a[v=\\uD800]", false},
        {"<a v=\"&#12ab;& amp;&nbsp;\"/>", 0, 0, "a[v=\\u000C& ]", false},
        {"<a v=\"&bogus; & x\"/>", 0, 0, "a[v=&bogus; & x]", false},
        {"<a v=\"\\x41\\102\\n\\q\"/>", 1, 0, "a[v=AB\\u000Aq]", false},
        {"<a v=\"x\\\"y\" w=z/>", 1, 0, "a[v=x\"y,w=z/>]", false},
        {"<a b=1>", 0, 0, "a[b=1>]", false},
        {"<a b='x \"y\"' c=\"1\"/>", 0, 0, "a[b=x \"y\",c=1]", true},
        {"<a b='x' c=\"1\"/>", 1, 0, "a[b='x',c=1]", false},
        {"<a b='open/>", 0, 0, "a[b=open/>]", false},
        {"<a xml:lang=\"ja\" a-b=\"1\" c/>", 0, 0, "a[a-b=1,c=,xml:lang=ja]", false},
        {"<a xml:lang=\"ja\" a-b=\"1\"/>", 0, 0, "a[a-b=1,xml:lang=ja]", true},
        {"<a b=\"1\" b=\"2\"/>", 0, 0, "a[b=2]", false},
        {"<a b=\"open", 0, 0, "a[b=open]", false},
        // text
        {"<a>&#65;&#41h;&#x41;</a>", 0, 0, "a(\"AAA\")", false},
        {"<a>&#65;&#x41;&apos;&#x20BB7;</a>", 0, 0, "a(\"AA'\\uD842\\uDFB7\")", true},
        {"<a>one\r\n  two</a>", 0, 0, "a(\"onetwo\")", false},
        {"<a>one&#10;\r\n\t\ttwo\r\n\t</a>", 0, 0, "a(\"one\\u000Atwo\")", true},
        {"<a> x </a>", 0, 0, "a(\"x \")", true},
        {"<a>x\ty z</a>", 0, 0, "a(\"x\\u0009y z\")", true},
        {"<a>x\x01y</a>", 0, 0, "a(\"xy\")", false},
        {"<a>&nbsp;&quot;& amp;&zz</a>", 0, 0, "a(\" \"&&zz\")", false},
        {"<p>a<b/>c</p>", 0, 0, "p(\"a\" b \"c\")", true},
        // tags
        {"<a></A>", 0, 0, "a", false},
        {"<a></b></a>", 0, 1, "a(\">\")", false},
        {"<a></a", 0, 1, "a", false},
        {"<a/b>x", 0, 1, "a \"b>x\"", false},
        {"<a =1>t</a>", 0, 1, "a(\">t\")", false},
        {"<>", 0, 0, "", false},
        {"< a/>", 0, 0, "a", false},
        {"<!DOCTYPE x><?pi ?>", 0, 0, "", false},
        {"<?pi ?><a/>", 0, 0, "a", false},  // not the declaration
        {"<!-- c -->", 0, 0, "{!-- c -->}", true},
        {"<!-- a -> b --->x", 0, 0, "{!-- a -> b --->} \"x\"", true},
        {"<!-- open", 0, 0, "{!-- open}", false},
        {"<a><b>text", 0, 0, "a(b(\"text\"))", false},
        {"<a>x</a></z>y", 0, 1, "a(\"x\") \">y\"", false},
        {"<a><b></c></b>z</a>after", 0, 1, "a(b(\">\"))", false},
        {"", 2, 0, "", true},
        {"<", 0, 0, "\"\"", false},  // an element with an empty tag
    };
    for (const Case& c : cases) {
        EDescription doc;
        bool lossless = !c.lossless;
        EXPECT_EQ(Read(doc, c.input, c.mode, 1, &lossless), c.result) << c.input;
        EXPECT_EQ(Dump(doc), c.tree) << c.input;
        EXPECT_EQ(lossless, c.lossless) << c.input;
    }
}

TEST(DescriptionReader, DeclaredEncodingWinsOverDefault) {
    // "ヴ" in Shift-JIS is 0x83 0x94.
    EDescription doc;
    EXPECT_EQ(Read(doc, "<?xml encoding=\"shift_jis\"?><a v=\"\x83\x94\"/>", krtDescriptionReadDetect, 1), 0);
    EXPECT_EQ(Dump(doc), "a[v=\\u30F4]");
    EXPECT_EQ(Read(doc, "<a v=\"\xE3\x83\xB4\"/>", krtDescriptionReadDetect, 1), 0);
    EXPECT_EQ(Dump(doc), "a[v=\\u30F4]");
}

// Whether the tree holds the bytes exactly, as far as the encoding goes:
// the bytes must be valid in the declared encoding, and the declared name
// one the reader decodes as it means.
TEST(DescriptionReader, TellsWhetherTheEncodingWasReadExactly) {
    const std::u16string wide = u"<?xml version=\"1.0\"?><a v=\"\u00E9\"/>";
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    struct EncodingCase {
        std::string input;
        const char* tree;  // null: whatever the bytes gave
        bool lossless;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a v=\"\xF0\xA0\xAE\xB7\"/>", "a[v=\\uD842\\uDFB7]", true},
        {"<?xml version=\"1.0\"?><a v=\"x\xE3\"/><b/>", nullptr, false},  // swallows '"/'
        {"<?xml version=\"1.0\"?><a v=\"\xC1\x81\"/>", "a[v=A]", false},   // overlong
        {"<?xml version=\"1.0\"?><a v=\"\xED\xA0\xBD\xED\xB8\x80\"/>", "a[v=\\uD83D\\uDE00]", false},
        // Shift-JIS: declared, by another of its names in single quotes,
        // undeclared (read as UTF-8), cut after a lead byte.
        {"<?xml encoding=\"shift_jis\"?><a v=\"\x83\x51\x81\x5B\x83\x80\"/>", "a[v=\\u30B2\\u30FC\\u30E0]", true},
        {"<?xml version='1.0' encoding='Windows-31J'?><a v=\"\x83\x94\"/>", "a[v=\\u30F4]", true},
        {"<?xml version=\"1.0\"?><a v=\"\x83\x51\x81\x5B\x83\x80\"/>", nullptr, false},
        {"<?xml encoding=\"shift_jis\"?><a/>\x82", nullptr, false},
        // ISO-8859-1 byte by byte; its control range most often means
        // another code page's letters.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"caf\xE9.txt\"/>", "a[v=caf\\u00E9.txt]", true},
        {"<?xml version=\"1.0\" encoding=\"latin1\"?><a v=\"\x85\"/>", "a[v=\\u0085]", false},
        // A name the reader does not know, and UTF-16 named in 8-bit bytes.
        {"<?xml version=\"1.0\" encoding=\"x-mac-japanese\"?><a/>", "a", false},
        {"<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", nullptr, false},
        // UTF-16 declared in its own units; an odd last byte is lost.
        {utf16, "a[v=\\u00E9]", true},
        {utf16 + "x", "a[v=\\u00E9]", false},
    };
    for (const EncodingCase& c : cases) {
        EDescription doc;
        bool lossless = !c.lossless;
        Read(doc, c.input, 2, 1, &lossless);
        if (c.tree) {
            EXPECT_EQ(Dump(doc), c.tree) << c.input;
        }
        EXPECT_EQ(lossless, c.lossless) << c.input;
    }
}

// A long text is checked back against its bytes a piece at a time: a
// character beyond U+FFFF straddling any piece boundary, a fault far into
// the text, and a text that ends early or goes on past what it encodes to
// are each told apart. The bytes read in place give the same tree and the
// same answer as the bytes handed over in a buffer.
TEST(DescriptionReader, LongTextsAreCheckedBackWhole) {
    // Elements of 25 units: "<e v=\"", the supplementary character (2
    // units), a number (5), 9 more units and "\"/>". After the declaration
    // (38 units), "<d>" and `shift` blanks, element i's high surrogate is
    // unit 47 + shift + 25 i: with shift 23 element 161 puts it last before
    // unit 4096 (a piece boundary of the check), its low half first after.
    auto text = [](const char* declaration, int shift, const std::string& fault, int faultAt) {
        std::string bytes = declaration;
        bytes += "<d>";
        bytes += std::string(static_cast<std::size_t>(shift), ' ');
        for (int i = 0; i < 1200; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%05d", i);
            bytes += "<e v=\"\xF0\xA0\xAE\xB7";  // U+20BB7: 4 bytes, 2 units
            bytes += number;
            bytes += i == faultAt ? fault : std::string("\xE9\x87\x8E\xE5\xAE\xB6.dat...");
            bytes += "\"/>";
        }
        return bytes + "</d>";
    };
    const char* utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct LongCase {
        const char* what;
        std::string bytes;
        bool lossless;
    } cases[] = {
        {"valid, a pair ends at the boundary", text(utf8, 22, "", -1), true},
        {"valid, a pair straddles the boundary", text(utf8, 23, "", -1), true},
        {"valid, a pair starts at the boundary", text(utf8, 24, "", -1), true},
        {"an overlong form far in", text(utf8, 0, "\xC1\x81\xE5\xAE\xB6.dat.....", 1100), false},
        {"an invalid byte in the last piece", text(utf8, 0, "\xFF\xE5\xAE\xB6.dat......", 1199), false},
        {"cut inside the last character", text(utf8, 0, "", -1) + "\xE9\x87", false},
        {"Shift-JIS declared", text("<?xml version=\"1.0\" encoding=\"shift_jis\"?>", 0, "", -1), false},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.what);
        EDescription buffered, inPlace;
        bool viaBuffer = !c.lossless, viaBytes = !c.lossless;
        Read(buffered, c.bytes, krtDescriptionReadDetect, 1, &viaBuffer);
        EXPECT_EQ(inPlace.ReadDescription(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()),
                                          krtDescriptionReadDetect, 1, &viaBytes),
                  krtErrorSuccess);
        EXPECT_EQ(viaBuffer, c.lossless);
        EXPECT_EQ(viaBytes, c.lossless);
        EXPECT_EQ(Dump(inPlace), Dump(buffered));
        ASSERT_GE(buffered.GetChildCount(), 1u);  // and a text node after it when cut
        EXPECT_EQ(buffered.GetChild(0)->GetChildCount(), 1200u);
    }
}

// Elements and comments know the node they belong to; text nodes have no
// parent.
TEST(DescriptionReader, TextNodesHaveNoParent) {
    EDescription doc;
    ASSERT_EQ(Read(doc, "top<p>a<b/>c<!-- n --></p>", 0), 0);
    ASSERT_EQ(Dump(doc), "\"top\" p(\"a\" b \"c\" {!-- n -->})");
    EXPECT_EQ(doc.GetChild(0)->GetParent(), nullptr);
    EDescription* p = doc.GetChild(1);
    EXPECT_EQ(p->GetParent(), &doc);
    const EDescription* expected[] = {nullptr, p, nullptr, p};
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(p->GetChild(i)->GetParent(), expected[i]) << i;
}

TEST(DescriptionReader, ReplacesChildrenAndAttributesButKeepsTag) {
    EDescription doc;
    doc.SetTag(u"keep");
    ASSERT_EQ(doc.SetAttribute(u"old", u"1"), krtErrorSuccess);
    ASSERT_EQ(Read(doc, "<x/>", krtDescriptionReadXml), 0);
    ASSERT_EQ(Read(doc, "<y/>", krtDescriptionReadXml), 0);
    EXPECT_EQ(Dump(doc), "y");
    EXPECT_EQ(doc.GetAttributeCount(), 0u);
    EXPECT_TRUE(doc.GetTag() == u"keep");
}

TEST(DescriptionReader, InvalidEncodingLeavesNodeAlone) {
    EDescription doc;
    ASSERT_EQ(Read(doc, "<x/>", krtDescriptionReadXml), 0);
    for (int encoding : {-1, 5}) {
        KRTError result = Read(doc, "<y/>", krtDescriptionReadXml, encoding);
        EXPECT_EQ(result, reinterpret_cast<KRTError>(krtInvalidEncodingMessage));
        EXPECT_EQ(Dump(doc), "x");
    }
}

TEST(DescriptionReader, ReportsMessagesToTheParsingNode) {
    RecordingDescription doc;
    EXPECT_EQ(Read(doc, "<a>&#x;&#65&lt&bad;</b></a>", krtDescriptionReadXml), 1);
    // '&#x;' -> bad code; '&#65' -> no semicolon; '&lt' -> entity without ';'.
    ASSERT_EQ(doc.GetChildCount(), 1u);
    auto* a = static_cast<RecordingDescription*>(doc.GetChild(0));
    EXPECT_TRUE(doc.warnings.empty());
    ASSERT_EQ(a->warnings.size(), 4u);
    EXPECT_EQ(a->warnings[0],
              "&#xxx; \x8D\x5C\x95\xB6\x82\xC5\x95\xB6\x8E\x9A\x83\x52\x81\x5B\x83\x68\x82\xCC\x8E\x77\x92\xE8\x82\xAA"
              "\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\n");  // 構文で文字コードの指定が不正です。
    EXPECT_EQ(a->warnings[1].substr(0, 7), "&#xxx; ");
    EXPECT_NE(a->warnings[1], a->warnings[0]);
    EXPECT_EQ(a->warnings[2].substr(0, 4), "\x93\xC1\x8E\xEA");  // 特殊...
    EXPECT_EQ(a->warnings[3].substr(0, 2), "& ");
    ASSERT_EQ(a->errors.size(), 1u);
    // "</b> に対応するタグがありません。"
    EXPECT_EQ(a->errors[0],
              "</b> \x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9\x83\x5E\x83\x4F\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82"
              "\xF1\x81\x42");
    EXPECT_EQ(Units(a->GetChild(0)->GetContents()), "&#x;A<&bad;");

    RecordingDescription doc2;
    EXPECT_EQ(Read(doc2, "<a =1><b/c>", krtDescriptionReadXml), 1);
    ASSERT_EQ(doc2.errors.size(), 1u);
    // "<a> タグに不正なタグ属性 '=' が指定されています。"
    EXPECT_EQ(doc2.errors[0],
              "<a> \x83\x5E\x83\x4F\x82\xC9\x95\x73\x90\xB3\x82\xC8\x83\x5E\x83\x4F\x91\xAE\x90\xAB '=' \x82\xAA\x8E\x77"
              "\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42");
    auto* a2 = static_cast<RecordingDescription*>(doc2.GetChild(0));
    ASSERT_EQ(a2->errors.size(), 1u);  // the stray '/' inside <b/c>, reported to b's parent
    EXPECT_EQ(a2->errors[0].substr(0, 4), "\x8F\x91\x8E\xAE");  // 書式...

    RecordingDescription doc3;
    EXPECT_EQ(Read(doc3, "<a></a", krtDescriptionReadXml), 1);
    auto* a3 = static_cast<RecordingDescription*>(doc3.GetChild(0));
    ASSERT_EQ(a3->errors.size(), 1u);
    EXPECT_EQ(a3->errors[0].substr(0, 6), "</a> \x82");
}

TEST(DescriptionReader, DeepNestingIsBoundedNotOverflowing) {
    for (int depth : {kMaxDescriptionDepth, kMaxDescriptionDepth + 1, 200000}) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<a>";
        RecordingDescription doc;
        KRTError result = Read(doc, text, krtDescriptionReadXml);
        EXPECT_EQ(result, depth <= kMaxDescriptionDepth ? 0 : 1) << depth;
        int levels = 0;
        for (const EDescription* n = &doc; n->GetChildCount() == 1; n = n->GetChild(0)) ++levels;
        EXPECT_EQ(levels, depth <= kMaxDescriptionDepth ? depth : kMaxDescriptionDepth + 1) << depth;
    }
}

TEST(DescriptionReader, ReadsBackWhatTheWriterWrote) {
    EDescription doc;
    auto add = [](EDescription& parent, const char16_t* tag) {
        auto* node = new EDescription;
        node->SetTag(tag);
        EXPECT_EQ(parent.AddChild(node), krtErrorSuccess);
        return node;
    };
    EDescription* setup = add(doc, u"setup");
    EDescription* dir = add(*setup, u"directory");
    ASSERT_EQ(dir->SetAttribute(u"path", u"C:\\Program Files\\\x30F4\x30A7\x30EB \"q\" <&> 'x'\t\n"), krtErrorSuccess);
    ASSERT_EQ(add(*dir, u"file")->SetAttribute(u"path", u"a b.bin"), krtErrorSuccess);
    EDescription* note = add(*setup, u"note");
    auto* text = new EDescription;
    text->SetContents(u"line one\nline <two> & more");
    ASSERT_EQ(note->AddChild(text), krtErrorSuccess);
    auto* comment = new EDescription;
    comment->SetTag(u"!--");
    comment->SetContents(u"!-- kept -->");
    ASSERT_EQ(setup->AddChild(comment), krtErrorSuccess);
    const std::string expected = Dump(doc);

    // Each writer mode with the reader mode for what it writes.
    const struct {
        int write;
        int read;
    } modes[] = {
        {krtDescriptionWriteXml, krtDescriptionReadXml},
        {krtDescriptionWriteDialect, krtDescriptionReadDialect},
        {krtDescriptionWriteXmlDeclaration, krtDescriptionReadDetect},
    };
    for (const auto& mode : modes) {
        for (int encoding : {0, 1, 2, 3, 4}) {
            EMemoryFile file;
            ASSERT_EQ(file.Create(16), krtErrorSuccess);
            ASSERT_EQ(doc.WriteDescription(&file, 0, mode.write, encoding), krtErrorSuccess);
            std::string bytes(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
            EDescription back;
            bool lossless = false;
            EXPECT_EQ(Read(back, bytes, mode.read, encoding, &lossless), 0) << mode.write << ' ' << encoding;
            EXPECT_EQ(Dump(back), expected) << mode.write << ' ' << encoding;
            // XML comes back exactly; the dialect's escapes never count so.
            EXPECT_EQ(lossless, mode.write != krtDescriptionWriteDialect) << mode.write << ' ' << encoding;
            if (mode.write == krtDescriptionWriteXmlDeclaration) {
                // A declared document reads back in detect mode whatever
                // encoding the reader would assume.
                EDescription detected;
                EXPECT_EQ(Read(detected, bytes, krtDescriptionReadDetect, encoding == 1 ? 0 : 1), 0) << encoding;
                EXPECT_EQ(Dump(detected), expected) << encoding;
            }
        }
    }
}

}  // namespace
