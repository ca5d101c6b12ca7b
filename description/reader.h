// The description reader: the bytes of a description document into the
// children of an EDescription node.
//
// Two dialects share one grammar of elements, attributes, text, references,
// comments and processing instructions:
//
//   0 krtDescriptionReadXml      XML: attribute values decode entity and
//                                character references
//   1 krtDescriptionReadDialect  the older description dialect: attribute
//                                values decode backslash escapes, and a
//                                backslash escapes a quote inside a quoted
//                                value
//   2 krtDescriptionReadDetect   XML when the bytes start with "<?xml" (as
//                                8-bit bytes, or as UTF-16 units, which make
//                                the text UTF-16), else the dialect
//
// EDescription::ReadDescription and EDescription::ParseContents (declared in
// tag_tree.h) are implemented in reader.cpp.
//
// The reader is forgiving: syntax errors go to the node's OnError, reference
// warnings to its OnWarning, and the parse goes on where it can; the nodes
// built before a parse ends early stay in the tree.
//
// Nesting is bounded: an element more than kMaxDescriptionDepth levels below
// the document is reported as a syntax error and ends the parse, so that a
// hostile document cannot exhaust the stack of the recursive descent.
#pragma once
#include <cstdint>

#include "description/tag_tree.h"
#include "foundation/object/object.h"
#include "foundation/textstream/text_stream.h"

class EStreamBuffer;

// Element levels below the document node that the reader descends into.
inline constexpr int kMaxDescriptionDepth = 256;

// The reader's tokenizer: the plain tokenizer with two overrides.
//   SkipTo: in the dialect, scanning for a quote steps over every unit that
//           follows a backslash, so an escaped quote does not end a value.
//   ReadToken: a word goes on over '-', '.' and ':' ("xml:lang", "a-b"),
//           although it cannot start with them.
class DescriptionStream : public EStreamWideString {
    KRT_CLASS(DescriptionStream, EStreamWideString)

public:
    DescriptionStream() = default;
    ~DescriptionStream() override = default;

    void SkipTo(char16_t unit, int mode) override;
    void ReadToken(int* kind) override;

    // The unit at the position, consumed; 0 at the end without moving.
    char16_t TakeUnit() { return Next(); }
    bool Exhausted() const { return position >= length; }
    // The units [start, position) as a new string.
    EWideString SliceFrom(std::uint32_t start) const { return Slice(start); }
    // ReadName and ReadQuoted into `out`, which keeps its buffer from call to
    // call: the same units as those calls return, without a new string for
    // every name and value of a long document.
    void ReadNameInto(EWideString& out, int* kind);
    void ReadQuotedInto(EWideString& out, char16_t unit, int mode);

    // Whether the parse has so far put into the tree exactly what the text
    // spells (see ReadDescription in tag_tree.h); cleared for good by the
    // first thing read as something else.
    void MarkLossy() { lossless_ = false; }
    bool IsLossless() const { return lossless_; }

private:
    // The units [start, position) into `out`, replacing what it held.
    void SliceInto(EWideString& out, std::uint32_t start) const;

    bool lossless_ = true;
};

// Attribute value decodings: the XML references ("&lt;", "&gt;", "&quot;",
// "&amp;", "&apos;", "&nbsp;" as a blank, "&#N;" decimal, "&#xH;"
// hexadecimal, a character beyond U+FFFF as its surrogate pair) and the
// dialect's backslash escapes. `exact`, when given, is cleared when a
// reference is not spelt as XML spells it (blanks inside, no digits, other
// units after the digits, a code that is no character, "&nbsp;") or an '&'
// starts no reference.
EWideString krtDecodeDescriptionReferences(const EWideString& value, bool* exact = nullptr);
EWideString krtDecodeDescriptionEscapes(const EWideString& value);
