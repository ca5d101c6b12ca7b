// The description reader: dialect detection, decoding and the recursive
// descent that builds the tag tree (see reader.h).
#include "description/reader.h"

#include <cstring>

#include "foundation/encoding/text_encoding.h"
#include "foundation/streambuffer/stream_buffer.h"
#include "foundation/string/compare.h"

namespace {

// "<?xml" in little-endian UTF-16 units.
const char kUtf16Declaration[] = {'<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0};

// "書式中に不正な / 記号を見つけました。"
const char kStraySlash[] =
    "\x8F\x91\x8E\xAE\x92\x86\x82\xC9\x95\x73\x90\xB3\x82\xC8 / \x8B\x4C\x8D\x86\x82\xF0\x8C\xA9\x82\xC2\x82\xAF"
    "\x82\xDC\x82\xB5\x82\xBD\x81\x42";
// "> の閉じ括弧がありません。"
const char kNoClosingBracket[] = "> \x82\xCC\x95\xC2\x82\xB6\x8A\x87\x8C\xCA\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "> に対応するタグがありません。"
const char kUnmatchedEndTag[] =
    "> \x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9\x83\x5E\x83\x4F\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "> タグに不正なタグ属性 '"
const char kBadAttributeHead[] = "> \x83\x5E\x83\x4F\x82\xC9\x95\x73\x90\xB3\x82\xC8\x83\x5E\x83\x4F\x91\xAE\x90\xAB '";
// "' が指定されています。"
const char kBadAttributeTail[] = "' \x82\xAA\x8E\x77\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";
// "&#xxx; 構文で文字コードの指定が不正です。\n"
const char kBadCharacterCode[] =
    "&#xxx; \x8D\x5C\x95\xB6\x82\xC5\x95\xB6\x8E\x9A\x83\x52\x81\x5B\x83\x68\x82\xCC\x8E\x77\x92\xE8\x82\xAA\x95\x73"
    "\x90\xB3\x82\xC5\x82\xB7\x81\x42\n";
// "&#xxx; 構文がセミコロンで閉じられていません。\n"
const char kCharacterNoSemicolon[] =
    "&#xxx; \x8D\x5C\x95\xB6\x82\xAA\x83\x5A\x83\x7E\x83\x52\x83\x8D\x83\x93\x82\xC5\x95\xC2\x82\xB6\x82\xE7\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
// "特殊文字の終端はセミコロンで終わらなければなりません。\n"
const char kEntityNoSemicolon[] =
    "\x93\xC1\x8E\xEA\x95\xB6\x8E\x9A\x82\xCC\x8F\x49\x92\x5B\x82\xCD\x83\x5A\x83\x7E\x83\x52\x83\x8D\x83\x93\x82\xC5"
    "\x8F\x49\x82\xED\x82\xE7\x82\xC8\x82\xAF\x82\xEA\x82\xCE\x82\xC8\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
// "& 記号は &amp; と記述しなければなりません。\n"
const char kBareAmpersand[] =
    "& \x8B\x4C\x8D\x86\x82\xCD &amp; \x82\xC6\x8B\x4C\x8F\x71\x82\xB5\x82\xC8\x82\xAF\x82\xEA\x82\xCE\x82\xC8\x82\xE8"
    "\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
// "タグの入れ子が深すぎます。"
const char kTooDeep[] = "\x83\x5E\x83\x4F\x82\xCC\x93\xFC\x82\xEA\x8E\x71\x82\xAA\x90\x5B\x82\xB7\x82\xAC\x82\xDC\x82\xB7\x81\x42";

const char16_t* TextOf(const EWideString& s) { return s.GetText() ? s.GetText() : u""; }

// The unit of a name of the entity table, or 0 (names are case-sensitive).
char16_t EntityUnit(const char16_t* name, std::uint32_t count) {
    struct Entity {
        const char16_t* name;
        char16_t unit;
    };
    static const Entity kEntities[] = {{u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"amp", u'&'}, {u"nbsp", u' '}};
    for (const Entity& e : kEntities) {
        std::uint32_t i = 0;
        while (i < count && e.name[i] != 0 && e.name[i] == name[i]) ++i;
        if (i == count && e.name[i] == 0) return e.unit;
    }
    return 0;
}

int HexValue(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// Appends `text` as an 8-bit message piece.
void AppendAnsi(EString& message, const EWideString& text) { message += EString(TextOf(text)); }

// Turns a non-empty accumulator into a text node of `node`.
KRTError FlushText(EDescription& node, EWideString& text) {
    if (text.IsEmpty()) return krtErrorSuccess;
    EDescription* child = node.CreateDescription();
    if (!child) return krtErrorFailed;
    child->SetContents(TextOf(text));
    text = u"";
    if (node.AddChild(child) != krtErrorSuccess) {
        delete child;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

// The encoding named by the declaration's pseudo-attributes between "<?xml"
// and "?>", or `encoding` when none is named.
int DeclaredEncoding(const EString& bytes, int encoding) {
    int close = bytes.Find("?>", 5);
    if (close < 5) return encoding;
    EString inner = bytes.Middle(5, static_cast<std::uint32_t>(close - 5));
    EStreamWideString declaration;
    declaration = inner.GetText() ? inner.GetText() : "";
    while (!declaration.AtEnd()) {
        EWideString name = declaration.ReadName(nullptr);
        if (declaration.CheckChar(u"=") == 0) break;
        EWideString value =
            declaration.CheckChar(u"\"") != 0 ? declaration.ReadQuoted(u'"', 0) : declaration.ReadWord();
        if (name == u"encoding") encoding = krtEncodingIndexFromName(EString(TextOf(value)).GetText());
    }
    return encoding;
}

// A character or entity reference in text, after its '&'.
void ReadReference(EDescription& node, DescriptionStream& stream, EWideString& text) {
    if (stream.CheckChar(u"#") != 0) {
        int radix = stream.DetectRadix();
        if (radix < 0) {
            node.OnWarning(kBadCharacterCode);
            text += u"&#";
            return;
        }
        text += static_cast<char16_t>(stream.ReadInteger(radix) & 0xFFFF);
        if (stream.CheckChar(u";") == 0) node.OnWarning(kCharacterNoSemicolon);
        return;
    }
    EWideString name = stream.ReadName(nullptr);
    char16_t unit = EntityUnit(TextOf(name), name.GetLength());
    if (unit != 0) {
        if (stream.CheckChar(u";") == 0) node.OnWarning(kEntityNoSemicolon);
        text += unit;
    } else {
        node.OnWarning(kBareAmpersand);
        text += u'&';
        text += name;
    }
}

// A comment after "<!" whose two '-' are next: through the first '>' that
// follows at least two consecutive '-', or the end of the text.
KRTError ReadComment(EDescription& node, DescriptionStream& stream) {
    std::uint32_t start = stream.GetPosition() - 1;  // the '!'
    stream.TakeUnit();
    stream.TakeUnit();
    int dashes = 0;
    while (!stream.Exhausted()) {
        char16_t u = stream.TakeUnit();
        if (u == u'-') {
            ++dashes;
        } else if (u == u'>' && dashes >= 2) {
            break;
        } else {
            dashes = 0;
        }
    }
    auto* comment = new EDescription;
    comment->SetTag(u"!--");
    comment->SetContents(TextOf(stream.SliceFrom(start)));
    if (node.AddChild(comment) != krtErrorSuccess) {
        delete comment;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

// An end tag after "</". Returns 0 when it closes `node` (`closed` set),
// otherwise the result so far, raised to 1 on an error.
KRTError ReadEndTag(EDescription& node, DescriptionStream& stream, KRTError result, bool& closed) {
    EWideString name = stream.ReadName(nullptr);
    if (krtCompareNoCase(TextOf(name), TextOf(node.GetTag())) == 0) {
        closed = true;
        if (stream.CheckChar(u">") != 0) return result;
        EString message("</");
        AppendAnsi(message, name);
        message += kNoClosingBracket;
        node.OnError(message.GetText());
        return krtErrorFailed;
    }
    EString message("</");
    AppendAnsi(message, name);
    message += kUnmatchedEndTag;
    node.OnError(message.GetText());
    stream.SkipTo(u'>', 0);
    return krtErrorFailed;
}

}  // namespace

// ---------------------------------------------------------------------------
// DescriptionStream

void DescriptionStream::SkipTo(char16_t unit, int mode) {
    if (mode != krtDescriptionReadDialect || (unit != u'"' && unit != u'\'')) {
        EStreamWideString::SkipTo(unit, mode);
        return;
    }
    while (position < length && buffer[position] != unit) position += buffer[position] == u'\\' ? 2 : 1;
    if (position > length) position = length;
}

void DescriptionStream::ReadToken(int* kind) {
    char16_t u = Next();
    int k;
    if (IsSymbol(u)) {
        k = 2;
    } else if (IsDelimiter(u)) {
        k = 1;
        for (char16_t n = Peek(); n > 0x20 && n < 0x80 && !IsSymbol(n) && IsDelimiter(n); n = Peek()) ++position;
    } else {
        k = 0;
        for (char16_t n = Peek(); position < length && (!IsDelimiter(n) || n == u'-' || n == u'.' || n == u':');
             n = Peek())
            ++position;
    }
    if (kind) *kind = k;
}

// ---------------------------------------------------------------------------
// Value decodings

EWideString krtDecodeDescriptionReferences(const EWideString& value) {
    EWideString out;
    const char16_t* v = TextOf(value);
    const std::uint32_t n = value.GetLength();
    for (std::uint32_t i = 0; i < n;) {
        if (v[i] == u'&') {
            std::uint32_t semicolon = i + 1;
            while (semicolon < n && v[semicolon] != u';') ++semicolon;
            if (semicolon < n) {
                std::uint32_t a = i + 1, b = semicolon;
                while (a < b && v[a] <= 0x20) ++a;
                while (b > a && v[b - 1] <= 0x20) --b;
                bool resolved = false;
                char16_t unit = 0;
                if (a < b && v[a] == u'#') {
                    std::uint32_t number = 0;
                    for (std::uint32_t k = a + 1; k < b && v[k] >= u'0' && v[k] <= u'9'; ++k)
                        number = number * 10 + (v[k] - u'0');
                    unit = static_cast<char16_t>(number & 0xFFFF);
                    resolved = true;
                } else {
                    unit = EntityUnit(v + a, b - a);
                    resolved = unit != 0;
                }
                if (resolved) {
                    out += unit;
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        out += v[i];
        ++i;
    }
    return out;
}

EWideString krtDecodeDescriptionEscapes(const EWideString& value) {
    EWideString out;
    const char16_t* v = TextOf(value);
    const std::uint32_t n = value.GetLength();
    for (std::uint32_t i = 0; i < n;) {
        char16_t u = v[i++];
        if (u != u'\\') {
            out += u;
            continue;
        }
        if (i >= n) break;  // a backslash at the very end is dropped
        char16_t e = v[i++];
        switch (e) {
        case u'n': out += char16_t{0x0A}; break;
        case u'r': out += char16_t{0x0D}; break;
        case u't': out += char16_t{0x09}; break;
        case u'v': out += char16_t{0x0B}; break;
        case u'b': out += char16_t{0x08}; break;
        case u'a': out += char16_t{0x07}; break;
        case u'f': out += char16_t{0x0C}; break;
        case u'x': {
            std::uint32_t number = 0;
            for (int k = 0; k < 3 && i < n && HexValue(v[i]) >= 0; ++k) number = number * 16 + HexValue(v[i++]);
            out += static_cast<char16_t>(number);
            break;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                std::uint32_t number = e - u'0';
                for (int k = 1; k < 3 && i < n && v[i] >= u'0' && v[i] <= u'7'; ++k) number = number * 8 + (v[i++] - u'0');
                out += static_cast<char16_t>(number);
            } else {
                out += e;  // '?', '\\', '"', '\'' and every unknown letter stand for themselves
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Parse

KRTError EDescription::ParseContents(DescriptionStream& stream, int mode, int depth) {
    EDescription& node = *this;
    EWideString text;
    bool visible = false;
    KRTError result = krtErrorSuccess;
    while (!stream.Exhausted()) {
        char16_t u = stream.TakeUnit();
        if (u == u'&') {
            ReadReference(node, stream, text);
            visible = true;
            continue;
        }
        if (u != u'<') {
            if (u > 0x20) {
                text += u;
                visible = true;
            } else if (u == 0x20 || u == 0x09) {
                if (visible) text += u;
            } else {
                visible = false;
            }
            continue;
        }
        if (FlushText(node, text) != krtErrorSuccess) return krtErrorFailed;
        char16_t c = stream.CheckChar(u"/");
        if (c == u'/') {
            bool closed = false;
            result = ReadEndTag(node, stream, result, closed);
            if (closed) return result;
            continue;
        }
        c = stream.CheckChar(u"?!");
        if (c == u'!' && stream.Peek() == u'-' && stream.GetLength() - stream.GetPosition() >= 2 &&
            stream.GetText()[stream.GetPosition() + 1] == u'-') {
            if (ReadComment(node, stream) != krtErrorSuccess) return krtErrorFailed;
            continue;
        }
        if (c != 0) {  // a processing instruction or declaration: dropped
            stream.SkipTo(u'>', 0);
            stream.CheckChar(u">");
            continue;
        }

        // A start tag.
        EWideString tag = stream.ReadName(nullptr);
        if (tag == u">") continue;  // "<>"
        EDescription* element = node.CreateDescription();
        if (!element) return krtErrorFailed;
        element->SetTag(TextOf(tag));
        if (node.AddChild(element) != krtErrorSuccess) {
            delete element;
            return krtErrorFailed;
        }
        bool parseElement = true;
        while (!stream.AtEnd()) {
            c = stream.CheckChar(u"/>");
            if (c == u'>') break;
            if (c == u'/') {
                parseElement = false;
                if (stream.CheckChar(u">") == 0) {
                    node.OnError(kStraySlash);
                    result = krtErrorFailed;
                }
                break;
            }
            int kind = -1;
            EWideString name = stream.ReadName(&kind);
            if (kind != 0) {
                EString message("<");
                AppendAnsi(message, tag);
                message += kBadAttributeHead;
                AppendAnsi(message, name);
                message += kBadAttributeTail;
                node.OnError(message.GetText());
                stream.SkipTo(u'>', 0);
                result = krtErrorFailed;
                break;
            }
            EWideString value;
            if (stream.CheckChar(u"=") != 0) {
                EWideString raw = stream.CheckChar(u"\"") != 0 ? stream.ReadQuoted(u'"', mode) : stream.ReadWord();
                value = mode == krtDescriptionReadXml ? krtDecodeDescriptionReferences(raw) : krtDecodeDescriptionEscapes(raw);
            }
            if (element->SetAttribute(TextOf(name), TextOf(value)) != krtErrorSuccess) return krtErrorFailed;
        }
        if (!parseElement) continue;
        if (depth + 1 > kMaxDescriptionDepth) {
            node.OnError(kTooDeep);
            return krtErrorFailed;
        }
        KRTError inner = element->ParseContents(stream, mode, depth + 1);
        if (inner != krtErrorSuccess) return inner;
    }
    if (FlushText(node, text) != krtErrorSuccess) return krtErrorFailed;
    return result;
}

KRTError EDescription::ReadDescription(EStreamBuffer& buffer, int mode, int encoding) {
    EString bytes;
    std::uint32_t count = 0;
    const void* view = buffer.GetReadBuffer(0, &count);
    if (view && count > 0) {
        bytes = EString(static_cast<const char*>(view), static_cast<int>(count));
        if (bytes.GetLength() != count) return krtErrorFailed;
    } else if (buffer.GetLength() > 0) {
        return krtErrorFailed;  // the chunks could not be gathered
    }
    buffer.Clear();

    const char* b = bytes.GetText();
    bool xml = false;
    if (mode == krtDescriptionReadXml || mode == krtDescriptionReadDetect) {
        if (count >= 5 && std::memcmp(b, "<?xml", 5) == 0) {
            xml = true;
            encoding = DeclaredEncoding(bytes, encoding);
        } else if (count >= 10 && std::memcmp(b, kUtf16Declaration, 10) == 0) {
            // The declaration in UTF-16 units, as the writer puts it before
            // UTF-16 text: the bytes can only be UTF-16, whatever it names.
            xml = true;
            encoding = krtEncodingUtf16;
        }
    }
    if (xml) {
        mode = krtDescriptionReadXml;
    } else if (mode == krtDescriptionReadDetect) {
        mode = krtDescriptionReadDialect;
    }

    DescriptionStream stream;
    KRTError decoded = krtDecodeText(stream, bytes, encoding);
    if (decoded != krtErrorSuccess) return decoded;
    stream.SetPosition(0);

    DeleteAttributes();
    DeleteChildren();
    return ParseContents(stream, mode, 0);
}
