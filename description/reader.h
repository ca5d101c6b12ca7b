// The description reader: the bytes of a description document into the
// children of an EDescription node.
//
// Two dialects share one grammar of elements, attributes, text, references,
// comments and processing instructions:
//
//   mode 0   XML: attribute values decode entity and character references
//   mode 1   the older description dialect: attribute values decode
//            backslash escapes, and a backslash escapes a quote inside a
//            quoted value
//   mode 2   detect: XML when the bytes start with "<?xml", else mode 1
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
//   SkipTo: in mode 1, scanning for a quote steps over every unit that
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
};

// Replaces the attributes and children of `node` (its tag and contents stay)
// by what the document in `buffer` holds; the buffer is emptied. `encoding`
// (0..4) applies when an XML declaration names none. Returns 0 when the whole
// text parsed without a syntax error, 1 when there was at least one, or the
// error of the decoding step (the invalid-encoding message for an index
// outside 0..4, krtErrorFailed when memory ran out); on a decoding error the
// node is not changed.
[[nodiscard]] KRTError krtReadDescription(EDescription& node, EStreamBuffer& buffer, int mode, int encoding);

// Parses from the stream's position into the children of `node` until its
// end tag or the end of the text; `depth` counts the element levels above
// `node` (0 for a document). Returns 0 or 1.
[[nodiscard]] KRTError krtParseDescriptionContents(EDescription& node, DescriptionStream& stream, int mode,
                                                   int depth = 0);

// Attribute value decodings: the XML references ("&lt;" .. "&nbsp;", "&#N;"
// decimal only) and the dialect's backslash escapes.
EWideString krtDecodeDescriptionReferences(const EWideString& value);
EWideString krtDecodeDescriptionEscapes(const EWideString& value);
