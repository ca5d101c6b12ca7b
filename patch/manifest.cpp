// The manifest's text form, through the description reader and writer.
#include "patch/manifest.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "description/reader.h"
#include "description/tag_tree.h"
#include "files/memory_file.h"
#include "foundation/encoding/encoding.h"
#include "foundation/streambuffer/stream_buffer.h"

namespace patch {

namespace {

// Converts a Manifest to UTF-8 XML and back through an EDescription tree. WriteManifest fills the
// tree with ElementMaker, which remembers a failure until the end; ReadManifest parses the bytes,
// takes each element apart with ElementReader and refuses what it does not know. Strings are UTF-8
// in the Manifest and UTF-16 in the tree, so text crosses between them in Utf16 and Utf8. Reading
// ends by sorting the files, which the binary search in FindFile depends on.
std::u16string Utf16(std::string_view text) {
    // The string is made as long as the decoded text can get and then cut to the units really
    // written.
    std::u16string units(krtDecodedUnitsBound(krtEncodingUtf8, text.size()), u'\0');
    units.resize(krtDecodeBytes(krtEncodingUtf8, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                units.data()));
    return units;
}

std::string Utf8(const EWideString& text) {
    const char16_t* units = text.GetText();
    if (!units) return {};
    const std::size_t length = text.GetLength();
    // The first call has no output buffer and just counts the bytes; the second fills a string of
    // that size.
    std::string bytes(krtEncodeUnits(krtEncodingUtf8, units, length, nullptr, 0), '\0');
    krtEncodeUnits(krtEncodingUtf8, units, length, bytes.data(), bytes.size());
    return bytes;
}

// Builds one element; a failed allocation leaves `ok` false.
class ElementMaker {
public:
    explicit ElementMaker(EDescription& parent) : parent_(parent) {}

    EDescription* Add(const char16_t* tag) {
        auto* node = parent_.CreateDescription();
        if (!node) return Fail();
        node->SetTag(tag);
        // The parent takes the node over when AddChild succeeds; until then it belongs to this
        // function and is deleted here on failure.
        if (parent_.AddChild(node) != krtErrorSuccess) {
            delete node;
            return Fail();
        }
        return node;
    }
    void Set(EDescription* node, const char16_t* name, std::string_view value) {
        // A null node comes from a failed Add, which has already cleared ok_, so calls can be
        // chained as Set(Add(...)) and checked once at the end.
        if (!node) return;
        const std::u16string units = Utf16(value);
        if (node->SetAttribute(name, units.c_str()) != krtErrorSuccess) ok_ = false;
    }
    bool Ok() const { return ok_; }

private:
    EDescription* Fail() {
        ok_ = false;
        return nullptr;
    }
    EDescription& parent_;
    bool ok_ = true;
};

void SetOld(ElementMaker& maker, EDescription* node, const std::optional<Sha256Digest>& hash, std::uint64_t size,
            bool checked) {
    // Without an old hash there is no old content to describe, and neither old-size nor checked is
    // written.
    if (!hash) return;
    maker.Set(node, u"old-sha256", MirelCL::Sha256Hex(*hash));
    maker.Set(node, u"old-size", std::to_string(size));
    // Only "no" is written, because ElementReader::Checked takes a missing attribute as yes.
    if (!checked) maker.Set(node, u"checked", "no");
}

// Reading: each element's attributes, every one accounted for.
class ElementReader {
public:
    // Starts with the names of all attributes as unread. Text strikes off each name it is asked
    // for, and what remains when Done is called is unknown to the reader.
    ElementReader(const EDescription& node, std::string* error) : node_(node), error_(error) {
        for (std::uint32_t i = 0; i < node.GetAttributeCount(); ++i) {
            const DescriptionAttribute* attribute = node.GetAttributeAt(i);
            unread_.insert(Utf8(attribute->name));
        }
    }

    std::optional<std::string> Text(const char* name, bool required = true) {
        // The erase tells whether the attribute exists and marks it as read in one step, so a
        // second request for the same name finds it missing.
        if (!unread_.erase(name)) {
            if (required) Fail(std::string("no ") + name);
            return std::nullopt;
        }
        const std::u16string key = Utf16(name);
        return Utf8(const_cast<EDescription&>(node_).GetAttribute(key.c_str()));
    }
    std::optional<std::uint64_t> Number(const char* name, bool required = true) {
        const auto text = Text(name, required);
        if (!text) return std::nullopt;
        std::uint64_t value = 0;
        // Nineteen digits give at most 9999999999999999999, which is below 2 to the 64th, so the
        // loop needs no overflow test. Signs and blanks fail as non-digits.
        if (text->empty() || text->size() > 19) return FailNumber(name);
        for (char c : *text) {
            if (c < '0' || c > '9') return FailNumber(name);
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }
    std::optional<Sha256Digest> Hash(const char* name, bool required = true) {
        // An empty result means either an optional attribute that is absent or a malformed one;
        // the latter is recorded as a failure and shows in Done.
        const auto text = Text(name, required);
        if (!text) return std::nullopt;
        auto digest = MirelCL::ParseSha256Hex(*text);
        if (!digest) Fail(std::string("a ") + name + " that is not 64 hexadecimal digits");
        return digest;
    }
    std::optional<std::string> Path() {
        auto path = Text("path");
        if (path && !IsManifestPath(*path)) Fail("the path \"" + *path + "\", which is not a plain relative path");
        return path;
    }
    bool Checked() {
        const auto text = Text("checked", false);
        if (text && *text != "yes" && *text != "no") Fail("checked=\"" + *text + "\"");
        return !text || *text == "yes";
    }
    // Everything read, nothing unknown, no failure.
    bool Done() {
        // Call this after the last attribute has been read: one not yet asked for would be
        // reported as unknown, and that failure stays.
        if (!unread_.empty() && !failed_) Fail("the attribute " + *unread_.begin() + ", which this reader does not know");
        return !failed_;
    }

private:
    std::optional<std::uint64_t> FailNumber(const char* name) {
        Fail(std::string("a ") + name + " that is not a number");
        return std::nullopt;
    }
    void Fail(const std::string& what) {
        // The first failure keeps its message; later ones, often its consequences, are dropped.
        if (failed_) return;
        failed_ = true;
        *error_ = "<" + Utf8(node_.GetTag()) + ">: " + what;
    }

    const EDescription& node_;
    std::string* error_;
    std::set<std::string> unread_;
    bool failed_ = false;
};

// In the tree a text node has an empty tag and a comment has the tag "!--"; anything else counts
// as an element.
bool IsElement(const EDescription* node) {
    return node->GetTag().GetLength() != 0 && node->GetTag() != EWideString(u"!--");
}

// Lets the reader skip comments and the white space between elements. Other text is not skipped
// and is then refused, because its empty tag matches no known element.
bool IsBlankText(const EDescription* node) {
    if (IsElement(node)) return false;
    if (node->GetTag().GetLength() != 0) return true;  // a comment
    const EWideString& text = node->GetContents();
    for (std::uint32_t i = 0; i < text.GetLength(); ++i) {
        const char16_t unit = text.GetAt(i);
        if (unit != u' ' && unit != u'\t' && unit != u'\r' && unit != u'\n') return false;
    }
    return true;
}

}  // namespace

const ManifestFile* Manifest::FindFile(std::string_view path) const {
    // Needs files sorted by path, so call SortFiles after adding or renaming entries by hand.
    // lower_bound gives the first path not below the key, hence the test for equality. Case
    // matters here, and the pointer returned lasts only until files is changed.
    const auto at = std::lower_bound(files.begin(), files.end(), path,
                                     [](const ManifestFile& file, std::string_view key) { return file.path < key; });
    return at != files.end() && at->path == path ? &*at : nullptr;
}

void Manifest::SortFiles() {
    // Has to order paths just as the comparison in FindFile does.
    std::sort(files.begin(), files.end(), [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
}

bool IsManifestPath(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        // Without a further slash find gives npos, which min turns into the end of the path. For
        // "data/a" the components end at 4 and 6, and 6 is the size, so the path is accepted.
        // "data/" leaves an empty last component and is refused, as are "/a" and "a//b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        for (const char c : component) {
            // The cast matters: where char is signed, the bytes of non-ASCII UTF-8 are negative
            // and would pass for control characters. Backslash and colon are refused because
            // Windows reads them as a separator and as a drive or stream mark.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
        }
        if (end == path.size()) return true;
        start = end + 1;
    }
}

std::string WriteManifest(const Manifest& manifest) {
    EDescription document;
    ElementMaker top(document);
    EDescription* root = top.Add(u"manifest");
    top.Set(root, u"format", std::to_string(kManifestFormat));
    top.Set(root, u"product", manifest.product);
    top.Set(root, u"makes", manifest.makes);
    top.Set(root, u"check", manifest.check == ManifestCheck::Hashes ? "hashes" : "version");
    // The root has to exist before the next maker can refer to it. An empty string is the sign of
    // failure to the caller.
    if (!root || !top.Ok()) return {};

    ElementMaker maker(*root);
    for (const std::string& version : manifest.appliesTo) maker.Set(maker.Add(u"applies-to"), u"version", version);
    for (const std::string& path : manifest.createdDirectories) maker.Set(maker.Add(u"directory"), u"path", path);
    for (const ManifestFile& file : manifest.files) {
        EDescription* node = maker.Add(u"file");
        maker.Set(node, u"path", file.path);
        maker.Set(node, u"size", std::to_string(file.size));
        maker.Set(node, u"sha256", MirelCL::Sha256Hex(file.sha256));
        SetOld(maker, node, file.oldSha256, file.oldSize, file.checked);
        if (file.delta) maker.Set(node, u"delta", "yes");
    }
    for (const ManifestRemoval& removal : manifest.removals) {
        // The flag is stored as the choice of tag, and ReadManifest recovers it from there.
        EDescription* node = maker.Add(removal.directory ? u"remove-directory" : u"remove");
        maker.Set(node, u"path", removal.path);
        SetOld(maker, node, removal.oldSha256, removal.oldSize, removal.checked);
    }
    if (!maker.Ok()) return {};

    EMemoryFile text;
    // The size is an estimate of 256 bytes plus 256 for each file and removal: ten entries ask for
    // 2816.
    if (text.Create(256 + 256 * static_cast<std::uint32_t>(manifest.files.size() + manifest.removals.size())) !=
            krtErrorSuccess ||
        document.WriteDescription(&text, 0, krtDescriptionWriteXmlDeclaration, krtEncodingUtf8) != krtErrorSuccess) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text.GetBuffer()), text.GetLength());
}

// On false, error says why and the manifest may be partly filled, so use it only after true.
bool ReadManifest(const void* bytes, std::size_t length, Manifest* manifest, std::string* error) {
    *manifest = Manifest{};
    error->clear();
    // Keeps the casts to 32 bits below from losing part of the length.
    if (length > 0x7FFFFFFFu) {
        *error = "the manifest is too large";
        return false;
    }
    EStreamBuffer buffer;
    // With a length of 0 the bytes pointer is not touched.
    if (length != 0) {
        void* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(length));
        if (!room) {
            *error = "out of memory";
            return false;
        }
        std::memcpy(room, bytes, length);
        buffer.CommitWrite(static_cast<std::uint32_t>(length));
    }
    EDescription document;
    if (document.ReadDescription(buffer, krtDescriptionReadXml, krtEncodingUtf8) != krtErrorSuccess) {
        *error = "the manifest is not a well-formed document";
        return false;
    }
    const EDescription* root = nullptr;
    for (std::uint32_t i = 0; i < document.GetChildCount(); ++i) {
        const EDescription* node = document.GetChild(i);
        if (IsBlankText(node)) continue;
        // Refuses a second element as well as stray text beside the root.
        if (root || node->GetTag() != EWideString(u"manifest")) {
            *error = "the document is not one <manifest> element";
            return false;
        }
        root = node;
    }
    if (!root) {
        *error = "the document holds no <manifest> element";
        return false;
    }

    ElementReader top(*root, error);
    const auto format = top.Number("format");
    // A missing format is recorded by Number and ends the read at top.Done. A different format
    // ends it at once, so the message names the format and not some attribute this reader does not
    // know.
    if (format && *format != static_cast<std::uint64_t>(kManifestFormat)) {
        *error = "manifest format " + std::to_string(*format) + ", which this program does not know";
        return false;
    }
    manifest->product = top.Text("product", false).value_or("");
    manifest->makes = top.Text("makes").value_or("");
    // A missing check attribute means hashes, the stricter-looking default being spelled out here
    // and not in the writer, which always gives one.
    const std::string check = top.Text("check", false).value_or("hashes");
    if (check != "hashes" && check != "version") {
        *error = "<manifest>: check=\"" + check + "\"";
        return false;
    }
    manifest->check = check == "hashes" ? ManifestCheck::Hashes : ManifestCheck::Version;
    if (!top.Done()) return false;

    // One set serves directories, files and removals, so a path cannot be, say, both a file and a
    // removal.
    std::set<std::string> paths;
    // Windows file systems fold a-z: two paths that differ only so would be
    // one file there.
    auto unique = [&](const std::string& path) {
        // Only the copy is folded: Data/A.txt and data/a.txt both become data/a.txt and clash,
        // while the manifest keeps the spelling it was given.
        std::string folded = path;
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (paths.insert(folded).second) return true;
        *error = "the path \"" + path + "\" is given twice";
        return false;
    };
    for (std::uint32_t i = 0; i < root->GetChildCount(); ++i) {
        const EDescription* node = root->GetChild(i);
        if (IsBlankText(node)) continue;
        const std::string tag = Utf8(node->GetTag());
        ElementReader element(*node, error);
        // All data is in attributes, so even blank text inside an entry counts as contents if the
        // tree holds it as a child.
        if (node->GetChildCount() != 0) {
            *error = "<" + tag + "> has contents";
            return false;
        }
        if (tag == "applies-to") {
            if (auto version = element.Text("version")) manifest->appliesTo.push_back(*version);
        } else if (tag == "directory") {
            // A failure in Path or Done, or a repeated path, just skips the push; the two checks
            // at the end of the loop then stop the read.
            if (auto path = element.Path(); path && element.Done() && unique(*path))
                manifest->createdDirectories.push_back(*path);
        } else if (tag == "file") {
            ManifestFile file;
            // The defaults given by value_or let the remaining attributes be read after a failure.
            // They do not pass for real values, since Done returns false afterwards.
            file.path = element.Path().value_or("");
            file.size = element.Number("size").value_or(0);
            file.sha256 = element.Hash("sha256").value_or(Sha256Digest{});
            file.oldSha256 = element.Hash("old-sha256", false);
            // old-size is required exactly when an old hash was read.
            file.oldSize = element.Number("old-size", file.oldSha256.has_value()).value_or(0);
            file.checked = element.Checked();
            const auto delta = element.Text("delta", false);
            if (delta && *delta != "yes" && *delta != "no") {
                *error = "<file>: delta=\"" + *delta + "\"";
                return false;
            }
            file.delta = delta && *delta == "yes";
            // A delta is made against old content, so the manifest has to identify that content by
            // its hash.
            if (file.delta && !file.oldSha256) {
                *error = "<file>: a delta without the old content's old-sha256";
                return false;
            }
            // Done comes first so that the empty default of a failed path is not entered in the
            // set and reported as a repeat.
            if (element.Done() && !unique(file.path)) return false;
            manifest->files.push_back(std::move(file));
        } else if (tag == "remove" || tag == "remove-directory") {
            ManifestRemoval removal;
            removal.directory = tag == "remove-directory";
            removal.path = element.Path().value_or("");
            removal.oldSha256 = element.Hash("old-sha256", false);
            removal.oldSize = element.Number("old-size", removal.oldSha256.has_value()).value_or(0);
            removal.checked = element.Checked();
            if (element.Done() && !unique(removal.path)) return false;
            manifest->removals.push_back(std::move(removal));
        } else {
            *error = "<" + tag + ">, which this reader does not know";
            return false;
        }
        if (!element.Done()) return false;
        // Catches errors set outside the ElementReader, such as a directory path given twice,
        // which Done does not know about.
        if (!error->empty()) return false;
    }
    manifest->SortFiles();
    return true;
}

}  // namespace patch
