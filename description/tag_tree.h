// EDescription: the node of a tagged description document.
//
// One class serves for every node kind; the kind is a convention of the
// reader and the writer, not a stored field:
//
//   element   tag: any non-empty name but "!--"   attributes, children
//   text      tag: empty, no children             contents: the text
//   comment   tag: "!--"                          contents: "!--" .. "-->"
//   document  tag: empty, children                the top-level nodes
//
// Invariants:
//   - the attribute table is sorted ascending by name under the
//     case-sensitive unit comparison of EWideString::Compare (units as
//     unsigned numbers), and names are unique within one node;
//   - a node owns its attribute entries, their values and its children;
//     `parent` is a plain back pointer, never followed on destruction.
//
// Memory: a long document holds one node and one attribute entry per
// element, so both are kept small. The lists are a pointer block with a
// count (not array objects); contents other than empty take a string of
// their own; names of tags and attributes that documents repeat (at most 31
// units) borrow one process-wide copy instead of a buffer each (see
// krtSharedDescriptionName); values own buffers of their exact length.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "foundation/string/string.h"

class KRTFileObject;
class EStreamBuffer;
class DescriptionStream;

// The modes of the reader and of the writer are separate numberings: the
// same number means different things to each (2 is "detect" to the reader,
// "XML with its declaration" to the writer). The values are the documented
// numbers; the functions take them as plain 32-bit integers.
//
// ReadDescription (reader.h):
enum DescriptionReadMode : int {
    krtDescriptionReadXml = 0,      // attribute values decode XML references
    krtDescriptionReadDialect = 1,  // the older dialect: backslash escapes
    krtDescriptionReadDetect = 2,   // XML when the text starts with "<?xml", else the dialect
};
// WriteDescription (writer.h); any value other than 0 and 2 writes the dialect.
enum DescriptionWriteMode : int {
    krtDescriptionWriteXml = 0,             // XML escapes in attribute values
    krtDescriptionWriteDialect = 1,         // backslash escapes in attribute values
    krtDescriptionWriteXmlDeclaration = 2,  // the XML declaration first, then as XML
};

// The shared copy of a short name, for a string to borrow: null for a name
// longer than 31 units, or once the table of such names (256, filled for
// the life of the process, never freed) has no place for it. The text is
// never written through the pointer.
const char16_t* krtSharedDescriptionName(const char16_t* name, std::uint32_t length);

// An owning list of nodes or attribute entries: a heap block of pointers, its
// count and capacity. Deleting deletes each element through its virtual
// destructor, from the last to the first; an element's destructor may
// remove elements of the list, so the count is read again after each
// deletion (as EOwningPtrArray does).
template <class T>
class DescriptionList {
public:
    DescriptionList() = default;
    ~DescriptionList() { DeleteAll(); }
    DescriptionList(const DescriptionList&) = delete;
    DescriptionList& operator=(const DescriptionList&) = delete;

    std::uint32_t GetCount() const { return count_; }
    // Null when `index` is not below the count.
    T* GetAt(std::uint32_t index) const { return index < count_ ? items_[index] : nullptr; }
    // krtErrorFailed (the list unchanged) when the block cannot grow or the
    // index is beyond the end.
    [[nodiscard]] KRTError InsertAt(std::uint32_t index, T* item);
    [[nodiscard]] KRTError Add(T* item) { return InsertAt(count_, item); }
    // Takes the item at `index` out of the list (not deleted); nothing when
    // `index` is not below the count.
    void RemoveAt(std::uint32_t index) {
        if (index >= count_) return;
        for (std::uint32_t i = index + 1; i < count_; ++i) items_[i - 1] = items_[i];
        --count_;
    }
    void DeleteAll();

private:
    T** items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// One entry of the attribute table. A null value reads as absent.
class DescriptionAttribute : public KRTObject {
    KRT_CLASS(DescriptionAttribute, KRTObject)

public:
    DescriptionAttribute() = default;
    ~DescriptionAttribute() override {
        if (value != &held) delete value;
    }
    DescriptionAttribute(const DescriptionAttribute&) = delete;
    DescriptionAttribute& operator=(const DescriptionAttribute&) = delete;

    EWideString name;
    // Owned. The first value of an entry is `held`, in the entry's own
    // block; a value set again later is a string of its own.
    EWideString* value = nullptr;
    EWideString held;
};

class EDescription : public KRTObject {
    KRT_CLASS(EDescription, KRTObject)

public:
    EDescription() = default;
    // Deletes the children from the last to the first, then the attribute
    // entries; `parent` is not touched.
    ~EDescription() override;
    EDescription(const EDescription&) = delete;
    EDescription& operator=(const EDescription&) = delete;

    // Slot 5: a new empty node of the class a derived tree wants; null when
    // the heap fails.
    virtual EDescription* CreateDescription();
    // Slots 6 and 7: syntax errors and entity warnings of the reader, as
    // 8-bit message texts. The base ignores them and returns 0.
    virtual int OnError(const char* message);
    virtual int OnWarning(const char* message);

    // Slots 8 to 11: typed reads of a named value; `defaultValue` when the
    // name is absent (or its value null) or the text holds no number.
    virtual std::int32_t GetAttributeInteger(const char16_t* name, std::int32_t defaultValue);
    virtual std::uint32_t GetAttributeHex(const char16_t* name, std::uint32_t defaultValue);
    virtual double GetAttributeReal(const char16_t* name, double defaultValue);
    // A copy of the value, or of `defaultValue` (empty for null).
    virtual EWideString GetAttribute(const char16_t* name, const char16_t* defaultValue = nullptr);
    // The value of a present name in place (no copy), or null; valid until
    // the attribute is set again or deleted.
    const EWideString* FindValue(const char16_t* name) const;

    // Slots 12 to 15: replace the value of an existing name or insert the name
    // at its sorted position. krtErrorFailed when the heap cannot hold the
    // entry (the table is then unchanged).
    [[nodiscard]] virtual KRTError SetAttributeInteger(const char16_t* name, std::int32_t value);
    [[nodiscard]] virtual KRTError SetAttributeHex(const char16_t* name, std::uint32_t value);
    [[nodiscard]] virtual KRTError SetAttributeReal(const char16_t* name, double value);
    // A null text stores an empty value.
    [[nodiscard]] virtual KRTError SetAttribute(const char16_t* name, const char16_t* text);

    const EWideString& GetTag() const { return tag; }
    // A null text empties the tag; the tag's own buffer changes nothing.
    void SetTag(const char16_t* text);
    // The empty string for a node without contents.
    const EWideString& GetContents() const;
    // A null or empty text leaves the node without contents.
    void SetContents(const char16_t* text);

    std::uint32_t GetAttributeCount() const { return attributes.GetCount(); }
    const DescriptionAttribute* GetAttributeAt(std::uint32_t index) const { return attributes.GetAt(index); }

    std::uint32_t GetChildCount() const { return children.GetCount(); }
    // Null when `index` is not below the count.
    EDescription* GetChild(std::uint32_t index) const { return children.GetAt(index); }
    EDescription* GetParent() const { return parent; }

    // The first child at or after `start` (taken unsigned, so -1 finds
    // nothing) whose tag equals `tag` with the letters a-z folded, or with a
    // null `tag` whose tag is empty; -1 when there is none.
    std::int32_t FindChildIndex(std::int32_t start, const char16_t* tag) const;
    // The child FindChildIndex finds, or null; `next` receives its index + 1,
    // or -1.
    EDescription* FindChild(std::int32_t start, const char16_t* tag, std::int32_t* next = nullptr) const;

    // Makes this node the parent and owner of `node`. krtErrorFailed (and
    // the node still the caller's, its parent unchanged) when the list
    // cannot grow or `node` is null.
    [[nodiscard]] KRTError AddChild(EDescription* node);
    // Appends a text node that this node then owns, without making it the
    // parent: a text node has none (the reader builds them so). Same results
    // as AddChild.
    [[nodiscard]] KRTError AddTextChild(EDescription* node);

    // Deletes the child at `index` with its subtree; nothing when `index` is
    // not below the count.
    void DeleteChild(std::uint32_t index);
    void DeleteAttributes() { attributes.DeleteAll(); }
    void DeleteChildren() { children.DeleteAll(); }

    // Replaces the attributes and children of this node (its tag and
    // contents stay) by what the document in `buffer` holds; the buffer is
    // emptied. `mode`: a DescriptionReadMode (see reader.h). `encoding`
    // (0..4) applies when an XML declaration names none.
    // Returns 0 when the whole text parsed without a syntax error, 1 when
    // there was at least one, or the error of the decoding step (the
    // invalid-encoding message for an index outside 0..4, krtErrorFailed when
    // memory ran out); on a decoding error the node is not changed.
    //
    // `lossless`, when given, is set when the tree holds every name, value,
    // text and comment exactly as the bytes spell them, so that writing the
    // tree back as XML (WriteDescription with mode 2, in any encoding that
    // holds its characters) changes only the layout: the text is XML (or
    // holds nothing), its bytes are valid in the encoding declared by a name
    // the reader knows (they encode back to themselves), the parse met no
    // syntax error, warning or construct that it drops or reads loosely
    // (another processing instruction, a DOCTYPE, an unclosed element or
    // comment, a bare value, a name given twice, an end tag
    // in another case, a line break joining text) and every reference is
    // spelt as XML spells it.
    [[nodiscard]] KRTError ReadDescription(EStreamBuffer& buffer, int mode, int encoding, bool* lossless = nullptr);
    // The same over `count` bytes in place; they are not copied and need to
    // stay only for the call.
    [[nodiscard]] KRTError ReadDescription(const char* bytes, std::uint32_t count, int mode, int encoding,
                                           bool* lossless = nullptr);
    // Parses from the stream's position into the children of this node until
    // its end tag or the end of the text; `depth` counts the element levels
    // above this node (0 for a document). Returns 0 or 1.
    [[nodiscard]] KRTError ParseContents(DescriptionStream& stream, int mode, int depth = 0);

    // Writes this node and its subtree as text; `mode`: a
    // DescriptionWriteMode (see writer.h).
    [[nodiscard]] KRTError WriteDescription(KRTFileObject* file, int indent, int mode, int encoding);

protected:
    // Both forms of ReadDescription; `consumed`, when given, is emptied once
    // the bytes are decoded.
    [[nodiscard]] KRTError ReadBytes(const char* bytes, std::uint32_t count, int mode, int encoding, bool* lossless,
                                     EStreamBuffer* consumed);
    // The binary search of the table: the entry's index when the name is
    // present, otherwise -(insertion point) - 1.
    std::int32_t FindAttribute(const char16_t* name) const;

    EDescription* parent = nullptr;
    EWideString tag;
    EWideString* contents = nullptr;  // owned; null for none (elements have none)
    DescriptionList<DescriptionAttribute> attributes;
    DescriptionList<EDescription> children;
};
