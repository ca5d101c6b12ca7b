// EDescription::WriteDescription: the tree as lines of text.
#include "description/writer.h"

#include "description/tag_tree.h"
#include "foundation/file/file_object.h"
#include "foundation/encoding/text_encoding.h"

namespace {

constexpr char kDeclarationOpening[] = "<?xml version=\"1.0\" encoding=\"";
constexpr char kDeclarationClosing[] = "\"?>\r\n";
constexpr char kLineEnd[] = "\r\n";
constexpr char16_t kUtf16LineEnd[] = u"\r\n";

bool IsHexDigit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f');
}

void AppendDecimal(EWideString& out, std::uint32_t value) {
    char16_t digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n) out += digits[--n];
}

void AppendTabs(EWideString& out, int count) {
    for (int i = 0; i < count; ++i) out += u'\t';
}

// Empties a scratch string and keeps its buffer for the next line.
void Empty(EWideString& text) { text.ReleaseBuffer(0); }

// Carries the target of one WriteDescription call tree and whether every
// transfer went through, and the scratch strings every line is built and
// converted in: a long document is written without a string per line.
class LineSink {
public:
    LineSink(KRTFileObject* file, int encoding) : file_(file), encoding_(encoding) {}

    // A line is complete before the next one starts (an element's opening
    // line is written before its children's lines are built), so one
    // scratch line and one scratch value serve the whole tree.
    EWideString line;
    EWideString value;

    void WriteBytes(const char* bytes, std::uint32_t count) {
        if (count && file_->Write(bytes, count) != count) ok_ = false;
    }
    // Converts a finished UTF-16 line into the chosen encoding.
    void WriteLine(const EWideString& text) {
        // The converted bytes reuse one buffer, grown for the longest line.
        if (krtEncodeText(bytes_, text, encoding_) != krtErrorSuccess) {
            ok_ = false;
            return;
        }
        WriteBytes(bytes_.GetText(), bytes_.GetLength());
    }
    // The line end written on its own after a text node: the bytes CR LF,
    // which every encoding but UTF-16 spells the same way; in UTF-16 they
    // take its two-byte units so the following lines stay aligned.
    void WriteLineEnd() {
        if (encoding_ == krtEncodingUtf16) {
            WriteBytes(reinterpret_cast<const char*>(kUtf16LineEnd), 4);
        } else {
            WriteBytes(kLineEnd, 2);
        }
    }
    bool Ok() const { return ok_; }

private:
    KRTFileObject* file_;
    int encoding_;
    EString bytes_;
    bool ok_ = true;
};

// A child that an element writes on its own line, between its tags: a text
// node without children whose text holds no line break.
bool IsInlineText(const EDescription* child) {
    if (!child || !child->GetTag().IsEmpty() || child->GetChildCount() != 0) return false;
    const EWideString& text = child->GetContents();
    return text.Find(u'\n') < 0 && text.Find(u'\r') < 0;
}

void WriteNode(EDescription& node, LineSink& sink, int indent, int mode);

void WriteChildren(EDescription& node, LineSink& sink, int indent, int mode) {
    for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
        if (EDescription* child = node.GetChild(i)) WriteNode(*child, sink, indent, mode);
    }
}

void WriteNode(EDescription& node, LineSink& sink, int indent, int mode) {
    const EWideString& tag = node.GetTag();
    std::uint32_t childCount = node.GetChildCount();
    EWideString& line = sink.line;
    Empty(line);
    AppendTabs(line, indent);

    if (tag.IsEmpty() && childCount == 0) {  // text node
        krtEscapeDescriptionText(line, node.GetContents(), indent);
        sink.WriteLine(line);
        sink.WriteLineEnd();
        return;
    }

    int childIndent = indent;
    if (tag.IsEmpty()) {
        // A document: its children stand at its own indent; nothing of its own.
    } else if (tag == u"!--") {
        line += u'<';
        line += node.GetContents();
        line += u"\r\n";
        sink.WriteLine(line);
    } else {
        childIndent = indent + 1;
        line += u'<';
        line += tag;
        for (std::uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
            const DescriptionAttribute* attribute = node.GetAttributeAt(i);
            EWideString& value = sink.value;
            Empty(value);
            if (attribute->value) {
                if (mode == krtDescriptionWriteXml) {
                    krtEscapeDescriptionText(value, *attribute->value, -1);
                } else {
                    krtEscapeDescriptionBackslash(value, *attribute->value);
                }
            }
            std::int64_t width = static_cast<std::int64_t>(line.GetLength()) + value.GetLength() +
                                 attribute->name.GetLength() + 4;
            if (width >= 80 - static_cast<std::int64_t>(indent)) {
                line += u"\r\n";
                sink.WriteLine(line);
                Empty(line);
                AppendTabs(line, indent);
                line += u' ';
            }
            line += u' ';
            line += attribute->name;
            line += u"=\"";
            line += value;
            line += u'"';
        }
        if (childCount == 0) {
            line += u"/>\r\n";
            sink.WriteLine(line);
            return;
        }
        if (childCount == 1 && IsInlineText(node.GetChild(0))) {
            line += u'>';
            krtEscapeDescriptionText(line, node.GetChild(0)->GetContents(), -1);
            line += u"</";
            line += tag;
            line += u">\r\n";
            sink.WriteLine(line);
            return;
        }
        line += u">\r\n";
        sink.WriteLine(line);
    }

    WriteChildren(node, sink, childIndent, mode);

    if (!tag.IsEmpty() && childCount != 0) {
        Empty(line);
        AppendTabs(line, indent);
        line += u"</";
        line += tag;
        line += u">\r\n";
        sink.WriteLine(line);
    }
}

}  // namespace

void krtEscapeDescriptionText(EWideString& out, const EWideString& text, int lineBreakIndent) {
    std::uint32_t length = text.GetLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t u = text.GetAt(i);
        switch (u) {
            case u'<': out += u"&lt;"; continue;
            case u'>': out += u"&gt;"; continue;
            case u'"': out += u"&quot;"; continue;
            case u'&': out += u"&amp;"; continue;
            default: break;
        }
        if (u > 0x20) {
            out += u;
            continue;
        }
        out += u"&#";
        AppendDecimal(out, u);
        out += u';';
        if (u == u'\n' && i + 1 < length && lineBreakIndent >= 0) {
            out += u"\r\n";
            AppendTabs(out, lineBreakIndent);
        }
    }
}

void krtEscapeDescriptionBackslash(EWideString& out, const EWideString& text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::uint32_t length = text.GetLength();
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t u = text.GetAt(i);
        switch (u) {
            case u'"': out += u"\\\""; continue;
            case u'\'': out += u"\\'"; continue;
            case u'\\': out += u"\\\\"; continue;
            case u'\n': out += u"\\n"; continue;
            case u'\r': out += u"\\r"; continue;
            case u'\t': out += u"\\t"; continue;
            default: break;
        }
        if (u >= 0x20) {
            out += u;
            continue;
        }
        out += u"\\x";
        if (IsHexDigit(text.GetAt(i + 1))) out += u'0';  // GetAt gives 0 past the end
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
    }
}

KRTError EDescription::WriteDescription(KRTFileObject* file, int indent, int mode, int encoding) {
    if (!file) return krtErrorInvalidParameter;
    // An index outside the five encodings could convert no line at all; say
    // so instead of writing a declaration and stray line ends.
    if (encoding < 0 || encoding >= krtEncodingCount) return reinterpret_cast<KRTError>(krtInvalidEncodingMessage);
    LineSink sink(file, encoding);
    if (mode == krtDescriptionWriteXmlDeclaration) {
        // The declaration is a line like any other, converted into the
        // chosen encoding: ASCII bytes in every 8-bit encoding, UTF-16 units
        // before UTF-16 text (8-bit bytes there would leave a document whose
        // declaration and text disagree, and whose units are out of step).
        EWideString declaration(kDeclarationOpening);
        if (const char* name = krtEncodingName(encoding)) declaration += EWideString(name);
        declaration += EWideString(kDeclarationClosing);
        sink.WriteLine(declaration);
        mode = krtDescriptionWriteXml;
    }
    // An empty document (no tag, no children, no text) has no line of its
    // own: an emptied log is the declaration alone, not a blank line after it.
    if (!tag.IsEmpty() || GetChildCount() != 0 || !GetContents().IsEmpty()) WriteNode(*this, sink, indent, mode);
    return sink.Ok() ? krtErrorSuccess : krtErrorFailed;
}
