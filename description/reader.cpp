// The description reader: dialect detection, decoding and the recursive
// descent that builds the tag tree (see reader.h).
#include "description/reader.h"

#include <algorithm>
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
// `exact` is cleared for "nbsp": the blank it gives is not the no-break space
// such a document means by it.
char16_t EntityUnit(const char16_t* name, std::uint32_t count, bool* exact = nullptr) {
    struct Entity {
        const char16_t* name;
        char16_t unit;
    };
    static const Entity kEntities[] = {{u"lt", u'<'},  {u"gt", u'>'},    {u"quot", u'"'},
                                       {u"amp", u'&'}, {u"apos", u'\''}, {u"nbsp", u' '}};
    for (const Entity& e : kEntities) {
        std::uint32_t i = 0;
        while (i < count && e.name[i] != 0 && e.name[i] == name[i]) ++i;
        if (i == count && e.name[i] == 0) {
            if (exact && e.name[0] == u'n') *exact = false;
            return e.unit;
        }
    }
    return 0;
}

// The largest code a character reference can name; larger numbers stop
// growing there, so that no digit string wraps round to a valid code.
constexpr std::uint64_t kBeyondUnicode = 0x110000;

// Appends the character `code` names: one unit, or beyond U+FFFF its
// surrogate pair. Returns false for a code that is no character of a
// document (0, a surrogate half, above U+10FFFF); its low 16 bits are then
// appended as one unit.
bool AppendCharacter(EWideString& text, std::uint64_t code) {
    if (code >= 0x10000 && code <= 0x10FFFF) {
        code -= 0x10000;
        text += static_cast<char16_t>(0xD800 | (code >> 10));
        text += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        return true;
    }
    text += static_cast<char16_t>(code & 0xFFFF);
    return code != 0 && code <= 0xFFFF && (code < 0xD800 || code > 0xDFFF);
}

bool HoldsNul(const EWideString& text) {
    const char16_t* units = text.GetText();
    for (std::uint32_t i = 0; i < text.GetLength(); ++i) {
        if (units[i] == 0) return true;
    }
    return false;
}

int HexValue(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

// Appends `text` as an 8-bit message piece.
void AppendAnsi(EString& message, const EWideString& text) { message += EString(TextOf(text)); }

// Turns a non-empty accumulator into a text node of `node`, which owns it
// but is not its parent: a text node has none.
KRTError FlushText(EDescription& node, DescriptionStream& stream, EWideString& text) {
    if (text.IsEmpty()) return krtErrorSuccess;
    if (HoldsNul(text)) stream.MarkLossy();  // the node keeps the text up to its first NUL
    EDescription* child = node.CreateDescription();
    if (!child) return krtErrorFailed;
    child->SetContents(TextOf(text));
    text = u"";
    if (node.AddTextChild(child) != krtErrorSuccess) {
        delete child;
        return krtErrorFailed;
    }
    return krtErrorSuccess;
}

// What a declaration's encoding name tells the reader.
struct DeclaredEncoding {
    int index;            // the encoding index the text is decoded with
    bool latin1 = false;  // ISO-8859-1: every byte is the unit of its value
    bool known = true;    // the name is one the reader decodes as it means
};

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 0x20) : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

// An encoding name of a declaration. The five names of the converter and
// the other names of Shift-JIS (which the converter's rule also decodes as
// Shift-JIS) are known; the names of ISO-8859-1 are decoded byte by byte. Any
// other name falls back on Shift-JIS, as the converter has it, and marks the
// text as not read as it means.
DeclaredEncoding EncodingOfName(const char* name) {
    struct Alias {
        const char* name;  // lower case
        int index;         // -1: ISO-8859-1
    };
    static const Alias kAliases[] = {
        {"shift-jis", krtEncodingShiftJis}, {"sjis", krtEncodingShiftJis},  {"x-sjis", krtEncodingShiftJis},
        {"ms_kanji", krtEncodingShiftJis},  {"csshiftjis", krtEncodingShiftJis}, {"windows-31j", krtEncodingShiftJis},
        {"cp932", krtEncodingShiftJis},     {"iso-8859-1", -1}, {"iso_8859-1", -1}, {"latin1", -1}, {"l1", -1},
        {"iso-ir-100", -1},                 {"cp819", -1},      {"ibm819", -1},     {"csisolatin1", -1},
    };
    if (!name) name = "";
    DeclaredEncoding declared{krtEncodingIndexFromName(name)};
    for (int i = 0; i < krtEncodingCount; ++i) {
        const char* own = i == krtEncodingUtf16 ? "utf-16" : krtEncodingName(i);
        if (own && EqualNoCase(name, own)) return declared;
    }
    for (const Alias& alias : kAliases) {
        if (!EqualNoCase(name, alias.name)) continue;
        declared.latin1 = alias.index < 0;
        if (alias.index >= 0) declared.index = alias.index;
        return declared;
    }
    declared.known = false;
    return declared;
}

// The encoding named by the declaration's pseudo-attributes between "<?xml"
// and "?>", or `encoding` when none is named. A value may stand in double or
// single quotes, or bare.
DeclaredEncoding ReadDeclaredEncoding(const char* bytes, std::uint32_t count, int encoding) {
    DeclaredEncoding declared{encoding};
    std::uint32_t close = 5;
    while (close + 1 < count && !(bytes[close] == '?' && bytes[close + 1] == '>')) ++close;
    if (close + 1 >= count) {
        declared.known = false;  // a declaration never closed
        return declared;
    }
    EString inner(bytes + 5, static_cast<int>(close - 5));
    EStreamWideString declaration;
    declaration = inner.GetText() ? inner.GetText() : "";
    while (!declaration.AtEnd()) {
        EWideString name = declaration.ReadName(nullptr);
        if (declaration.CheckChar(u"=") == 0) break;
        char16_t quote = declaration.CheckChar(u"\"'");
        EWideString value = quote != 0 ? declaration.ReadQuoted(quote, 0) : declaration.ReadWord();
        if (name == u"encoding") declared = EncodingOfName(EString(TextOf(value)).GetText());
    }
    return declared;
}

// ISO-8859-1 into `text`: each byte the unit of its value. Bytes 0x80..0x9F
// are control codes there, which a document that says ISO-8859-1 most often
// means as the letters of another code page: `exact` is cleared for them.
KRTError DecodeLatin1(EWideString& text, const char* bytes, std::uint32_t n, bool& exact) {
    if (n == 0) return krtErrorSuccess;
    if (!text.AllocString(n) || !text.GetBuffer() || text.GetCapacity() < n) return krtErrorFailed;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    char16_t* d = text.GetBuffer();
    for (std::uint32_t i = 0; i < n; ++i) {
        d[i] = b[i];
        if (b[i] >= 0x80 && b[i] <= 0x9F) exact = false;
    }
    text.ReleaseBuffer(static_cast<int>(n));
    return krtErrorSuccess;
}

// The decoded text encodes back to exactly the bytes it came from: no byte
// sequence was invalid, unmapped, cut short or one of several spellings of
// its character. UTF-16 takes the units as they are; only an odd last byte
// is lost.
//
// The stateless encodings are encoded back a piece at a time into a small
// buffer, so that a long text is not held twice; a piece never ends between
// the halves of a surrogate pair, the only units those encoders read
// together. ISO-2022-JP carries its shift state from piece to piece and is
// encoded whole.
bool EncodesBackTo(const EWideString& text, const char* bytes, std::uint32_t count, int encoding) {
    if (encoding == krtEncodingUtf16) return count % 2 == 0;
    const char16_t* units = text.GetText();
    const std::uint32_t n = units ? text.GetLength() : 0;
    if (encoding == krtEncodingIso2022Jp) {
        EString again;
        if (krtEncodeText(again, text, encoding) != krtErrorSuccess) return false;
        return again.GetLength() == count && (count == 0 || std::memcmp(again.GetText(), bytes, count) == 0);
    }
    constexpr std::uint32_t kPiece = 4096;
    char piece[3 * kPiece];  // 3 bytes per unit is the most of UTF-8, Shift-JIS and EUC-JP
    std::uint32_t done = 0;
    for (std::uint32_t at = 0; at < n;) {
        std::uint32_t take = n - at < kPiece ? n - at : kPiece;
        if (at + take < n && units[at + take - 1] >= 0xD800 && units[at + take - 1] <= 0xDBFF) --take;
        const std::size_t written = krtEncodeUnits(encoding, units + at, take, piece, sizeof piece);
        if (written > sizeof piece || written > count - done || std::memcmp(piece, bytes + done, written) != 0) return false;
        done += static_cast<std::uint32_t>(written);
        at += take;
    }
    return done == count;
}

// The text opens with "<?xml" followed by a blank or "?>".
bool OpensWithDeclaration(const DescriptionStream& stream) {
    const char16_t* t = stream.GetText();
    if (stream.GetLength() < 6 || !t) return false;
    return t[0] == u'<' && t[1] == u'?' && t[2] == u'x' && t[3] == u'm' && t[4] == u'l' &&
           (t[5] <= 0x20 || t[5] == u'?');
}

// A warning of the reader: the text was read as something other than it
// spells.
void Warn(EDescription& node, DescriptionStream& stream, const char* message) {
    stream.MarkLossy();
    node.OnWarning(message);
}

// The ';' that closes a reference: right after it, or else after blanks
// (read all the same, but not as XML spells it) or missing (`warning`).
void CloseReference(EDescription& node, DescriptionStream& stream, const char* warning) {
    if (stream.Peek() == u';') {
        stream.TakeUnit();
        return;
    }
    stream.MarkLossy();
    if (stream.CheckChar(u";") == 0) node.OnWarning(warning);
}

// A character or entity reference in text, after its '&'. Read as XML
// spells them: "&#" and decimal digits, "&#x" and hexadecimal digits, or a
// name of the entity table, each closed by ';' with no blank anywhere. The
// tokenizer's looser forms (blanks, a sign, a radix letter after the digits)
// are still read, but mark the text as not read as it is spelt.
void ReadReference(EDescription& node, DescriptionStream& stream, EWideString& text) {
    if (stream.Peek() <= 0x20) stream.MarkLossy();
    if (stream.CheckChar(u"#") != 0) {
        const std::uint32_t at = stream.GetPosition();
        if (stream.Peek() == u'x' && at + 1 < stream.GetLength() && HexValue(stream.GetText()[at + 1]) >= 0) {
            stream.TakeUnit();
            std::uint64_t code = 0;
            while (HexValue(stream.Peek()) >= 0) {
                code = std::min<std::uint64_t>(code * 16 + static_cast<unsigned>(HexValue(stream.TakeUnit())),
                                               kBeyondUnicode);
            }
            if (!AppendCharacter(text, code)) stream.MarkLossy();
            CloseReference(node, stream, kCharacterNoSemicolon);
            return;
        }
        int radix = stream.DetectRadix();
        if (radix < 0) {
            Warn(node, stream, kBadCharacterCode);
            text += u"&#";
            return;
        }
        std::int64_t number = stream.ReadInteger64(radix);
        bool plain = radix == 0 && stream.GetPosition() > at;
        for (std::uint32_t i = at; i < stream.GetPosition(); ++i) {
            if (stream.GetText()[i] < u'0' || stream.GetText()[i] > u'9') plain = false;
        }
        std::uint64_t code = number < 0 || number >= static_cast<std::int64_t>(kBeyondUnicode)
                                 ? static_cast<std::uint64_t>(number) & 0xFFFF
                                 : static_cast<std::uint64_t>(number);
        if (!AppendCharacter(text, code) || !plain || number < 0 || number >= static_cast<std::int64_t>(kBeyondUnicode))
            stream.MarkLossy();
        CloseReference(node, stream, kCharacterNoSemicolon);
        return;
    }
    EWideString name = stream.ReadName(nullptr);
    bool exact = true;
    char16_t unit = EntityUnit(TextOf(name), name.GetLength(), &exact);
    if (unit != 0) {
        if (!exact) stream.MarkLossy();
        CloseReference(node, stream, kEntityNoSemicolon);
        text += unit;
    } else {
        Warn(node, stream, kBareAmpersand);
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
    bool closed = false;
    while (!stream.Exhausted()) {
        char16_t u = stream.TakeUnit();
        if (u == u'-') {
            ++dashes;
        } else if (u == u'>' && dashes >= 2) {
            closed = true;
            break;
        } else {
            dashes = 0;
        }
    }
    // A comment never closed swallows the rest of the document; one holding
    // a NUL is kept only up to it.
    EWideString contents = stream.SliceFrom(start);
    if (!closed || HoldsNul(contents)) stream.MarkLossy();
    auto* comment = new EDescription;
    comment->SetTag(u"!--");
    comment->SetContents(TextOf(contents));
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
        if (name != node.GetTag()) stream.MarkLossy();  // XML names match in their case too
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

void DescriptionStream::SliceInto(EWideString& out, std::uint32_t start) const {
    if (out.GetCapacity() != 0) {
        out.ReleaseBuffer(0);
    } else {
        out.FreeString();
    }
    const std::uint32_t end = position < length ? position : length;
    if (start < end) out.Append(buffer + start, end - start);
}

void DescriptionStream::ReadNameInto(EWideString& out, int* kind) {
    if (kind) *kind = -1;
    if (AtEnd()) {
        SliceInto(out, position);  // empty
        return;
    }
    const std::uint32_t start = position;
    ReadToken(kind);
    SetPosition(position);
    SliceInto(out, start);
}

void DescriptionStream::ReadQuotedInto(EWideString& out, char16_t unit, int mode) {
    const std::uint32_t start = position;
    SkipTo(unit, mode);
    SetPosition(position);  // an override may not leave it past the end
    SliceInto(out, start);
    if (position < length && buffer[position] == unit) ++position;
}

// ---------------------------------------------------------------------------
// Value decodings

EWideString krtDecodeDescriptionReferences(const EWideString& value, bool* exact) {
    EWideString out;
    bool spelt = true;  // every reference as XML spells it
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
                if (a != i + 1 || b != semicolon) spelt = false;  // blanks trimmed
                if (a < b && v[a] == u'#') {
                    // "#x" and hexadecimal digits, or decimal digits; the
                    // digits up to the first other unit count.
                    const bool hex = a + 1 < b && v[a + 1] == u'x';
                    const std::uint32_t radix = hex ? 16 : 10;
                    std::uint32_t k = hex ? a + 2 : a + 1;
                    const std::uint32_t first = k;
                    std::uint64_t number = 0;
                    for (; k < b && HexValue(v[k]) >= 0 && static_cast<std::uint32_t>(HexValue(v[k])) < radix; ++k)
                        number = std::min<std::uint64_t>(number * radix + static_cast<unsigned>(HexValue(v[k])),
                                                         kBeyondUnicode);
                    if (k == first || k != b) spelt = false;
                    if (!AppendCharacter(out, number)) spelt = false;
                    i = semicolon + 1;
                    continue;
                }
                bool entityExact = true;
                char16_t unit = EntityUnit(v + a, b - a, &entityExact);
                if (unit != 0) {
                    if (!entityExact) spelt = false;
                    out += unit;
                    i = semicolon + 1;
                    continue;
                }
            }
            spelt = false;  // an '&' that starts no reference stays as it is
        }
        out += v[i];
        ++i;
    }
    if (exact && !spelt) *exact = false;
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
    // A line break was dropped inside the text being gathered: more text
    // after it joins two lines into one. The writer breaks a text's line only
    // after the reference of a line feed, so a break after a line feed is
    // layout, any other one a loss.
    bool broken = false;
    KRTError result = krtErrorSuccess;
    // The tag, names and values as read, kept from element to element so
    // that a long list of elements reads without a string per name.
    EWideString tag;
    EWideString name;
    EWideString raw;
    while (!stream.Exhausted()) {
        char16_t u = stream.TakeUnit();
        if (u == u'&') {
            if (broken) stream.MarkLossy();
            ReadReference(node, stream, text);
            visible = true;
            continue;
        }
        if (u != u'<') {
            if (u > 0x20) {
                if (broken) stream.MarkLossy();
                text += u;
                visible = true;
            } else if (u == 0x20 || u == 0x09) {
                if (visible) text += u;
            } else {
                if (u != 0x0A && u != 0x0D) {
                    stream.MarkLossy();  // a control unit that the text drops
                } else if (!text.IsEmpty() && text.GetAt(text.GetLength() - 1) != 0x0A) {
                    broken = true;
                }
                visible = false;
            }
            continue;
        }
        broken = false;
        if (FlushText(node, stream, text) != krtErrorSuccess) return krtErrorFailed;
        const std::uint32_t markup = stream.GetPosition() - 1;  // the '<'
        if (stream.Peek() <= 0x20) stream.MarkLossy();  // a blank after '<', or '<' at the end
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
            // Only the XML declaration that opens the text is dropped
            // without loss: the writer puts its own in its place.
            if (c != u'?' || markup != 0 || mode != 0 || !OpensWithDeclaration(stream)) stream.MarkLossy();
            stream.SkipTo(u'>', 0);
            if (stream.CheckChar(u">") == 0) stream.MarkLossy();
            continue;
        }

        // A start tag.
        int tagKind = -1;
        stream.ReadNameInto(tag, &tagKind);
        if (tagKind != 0) stream.MarkLossy();  // no name: "<>", "<=", '<' at the end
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
            stream.ReadNameInto(name, &kind);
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
            // The value as read; decoded into `decoded` only when it holds a
            // reference or an escape (most values hold neither).
            EWideString decoded;
            const EWideString* value = &decoded;
            if (stream.CheckChar(u"=") != 0) {
                // XML quotes a value in double or single quotes; the dialect
                // reads a single-quoted value as a word, quotes included.
                const char16_t quote = stream.CheckChar(mode == krtDescriptionReadXml ? u"\"'" : u"\"");
                if (quote != 0) {
                    stream.ReadQuotedInto(raw, quote, mode);
                    const std::uint32_t end = stream.GetPosition();
                    if (end == 0 || stream.GetText()[end - 1] != quote) stream.MarkLossy();  // never closed
                } else {
                    raw = stream.ReadWord();  // bare: not the value XML spells
                    stream.MarkLossy();
                }
                bool exact = true;
                if (raw.Find(mode == 0 ? u'&' : u'\\') < 0) {
                    value = &raw;  // nothing to decode: the same units either way
                } else {
                    decoded = mode == 0 ? krtDecodeDescriptionReferences(raw, &exact) : krtDecodeDescriptionEscapes(raw);
                }
                if (!exact || HoldsNul(*value)) stream.MarkLossy();  // the table keeps a value up to its NUL
            } else {
                stream.MarkLossy();  // a name without a value
            }
            // A name given twice keeps its last value only.
            if (element->FindAttribute(TextOf(name)) >= 0) stream.MarkLossy();
            if (element->SetAttribute(TextOf(name), TextOf(*value)) != krtErrorSuccess) return krtErrorFailed;
        }
        if (!parseElement) continue;
        if (depth + 1 > kMaxDescriptionDepth) {
            node.OnError(kTooDeep);
            return krtErrorFailed;
        }
        KRTError inner = element->ParseContents(stream, mode, depth + 1);
        if (inner != krtErrorSuccess) return inner;
    }
    if (FlushText(node, stream, text) != krtErrorSuccess) return krtErrorFailed;
    // The text ended inside an element: it was cut, or its end tag is missing.
    if (depth > 0) stream.MarkLossy();
    return result;
}

KRTError EDescription::ReadDescription(EStreamBuffer& buffer, int mode, int encoding, bool* lossless) {
    if (lossless) *lossless = false;
    std::uint32_t count = 0;
    const void* view = buffer.GetReadBuffer(0, &count);
    if (!view || count == 0) {
        if (buffer.GetLength() > 0) return krtErrorFailed;  // the chunks could not be gathered
        count = 0;
    }
    // The bytes are read in place: the buffer is emptied once they are
    // decoded and checked, before the tree grows.
    return ReadBytes(static_cast<const char*>(view), count, mode, encoding, lossless, &buffer);
}

KRTError EDescription::ReadDescription(const char* bytes, std::uint32_t count, int mode, int encoding, bool* lossless) {
    if (lossless) *lossless = false;
    return ReadBytes(bytes, bytes ? count : 0, mode, encoding, lossless, nullptr);
}

KRTError EDescription::ReadBytes(const char* b, std::uint32_t count, int mode, int encoding, bool* lossless,
                                 EStreamBuffer* consumed) {
    bool xml = false;
    DeclaredEncoding declared{encoding};
    if (mode == krtDescriptionReadXml || mode == krtDescriptionReadDetect) {
        if (count >= 5 && std::memcmp(b, "<?xml", 5) == 0) {
            xml = true;
            declared = ReadDeclaredEncoding(b, count, encoding);
            // A declaration in 8-bit bytes cannot open UTF-16 text.
            if (declared.index == krtEncodingUtf16 && !declared.latin1) declared.known = false;
        } else if (count >= 10 && std::memcmp(b, kUtf16Declaration, 10) == 0) {
            // The declaration in UTF-16 units, as the writer puts it before
            // UTF-16 text: the bytes can only be UTF-16, whatever it names.
            xml = true;
            declared = DeclaredEncoding{krtEncodingUtf16};
        }
    }
    if (xml) {
        mode = krtDescriptionReadXml;
    } else if (mode == krtDescriptionReadDetect) {
        mode = krtDescriptionReadDialect;
    }

    DescriptionStream stream;
    bool exact = declared.known;
    KRTError decoded = declared.latin1 ? DecodeLatin1(stream, b, count, exact) : krtDecodeText(stream, b, count, declared.index);
    if (decoded == krtErrorSuccess && !declared.latin1 && exact) exact = EncodesBackTo(stream, b, count, declared.index);
    if (consumed) consumed->Clear();
    if (decoded != krtErrorSuccess) return decoded;
    stream.SetPosition(0);

    DeleteAttributes();
    DeleteChildren();
    KRTError result = ParseContents(stream, mode, 0);
    // The dialect spells values with backslash escapes, which the XML that
    // the tree is written back as does not have: a text read in it keeps
    // nothing exactly unless it held nothing.
    if (lossless) {
        *lossless = result == krtErrorSuccess && exact && stream.IsLossless() && (mode == 0 || GetChildCount() == 0);
    }
    return result;
}
