// Reading and rewriting the resource section of a PE image.
#include "tools/pe_resources.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/byte_order.h"

namespace pack {

namespace {

// Optional header fields (offsets within the optional header, the same in
// PE32 and PE32+ unless noted).
constexpr std::uint32_t kOptMagic = 0;
constexpr std::uint32_t kOptSizeOfInitializedData = 8;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptSizeOfHeaders = 60;
constexpr std::uint32_t kOptCheckSum = 64;
// PE32+ widens four stack and heap sizes from 4 to 8 bytes, which moves the directory count and
// the directories 16 bytes further.
constexpr std::uint32_t kOptRvaCount32 = 92, kOptDirectories32 = 96;
constexpr std::uint32_t kOptRvaCount64 = 108, kOptDirectories64 = 112;
// Indexes into the data directories, where each element is 8 bytes: an address and a size.
constexpr std::uint32_t kDirectoryResource = 2;
constexpr std::uint32_t kDirectorySecurity = 4;

// Section header fields.
constexpr std::uint32_t kSectionSize = 40;
// Offsets within one 40-byte section header, whose first 8 bytes are the name.
constexpr std::uint32_t kSecVirtualSize = 8;
constexpr std::uint32_t kSecVirtualAddress = 12;
constexpr std::uint32_t kSecRawSize = 16;
constexpr std::uint32_t kSecRawPointer = 20;
constexpr std::uint32_t kSecCharacteristics = 36;
// Initialized data, readable.
constexpr std::uint32_t kResourceCharacteristics = 0x40000040;

// In an entry's first field this bit marks the offset of a name string, otherwise the field is an
// id; in the second field it marks a subdirectory, otherwise a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;
// A bound on the entries of a tree read from an image, against trees whose
// directories share subdirectories without end.
constexpr std::uint32_t kMaxEntries = 1u << 16;

// Get and Put do not check bounds. The caller must have proved the range, with Holds or by the
// sizes it computed.
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return krtLoad16(&b[at]);
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return krtLoad32(&b[at]);
}
// Keeps the low 16 bits of `v`, so counts and lengths passed here must fit in them.
void Put16(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t v) {
    krtStore16(&b[at], static_cast<std::uint16_t>(v));
}
void Put32(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t v) {
    krtStore32(&b[at], v);
}
// Compares `size` with the room left instead of adding it to `at`, so huge values from a damaged
// file cannot wrap around. In 100 bytes, 4 bytes at 96 fit; 4 bytes at 98 do not, as 2 remain.
bool Holds(const std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t size) {
    return at <= b.size() && size <= b.size() - at;
}
// Rounds up to a multiple: 513 with alignment 512 gives 1024, while 512 stays 512. An alignment of
// 0 leaves the value alone.
std::uint64_t Align(std::uint64_t value, std::uint32_t alignment) {
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// A copy of the section header's fields, which does not follow later changes to the image.
struct Section {
    std::uint32_t header;  // file offset of the section header
    std::uint32_t virtualAddress, virtualSize, rawPointer, rawSize;
    // The size in memory; a header may leave the virtual size at 0, and then the raw size stands
    // for it.
    std::uint32_t Extent() const { return virtualSize ? virtualSize : rawSize; }
};

// Reads without checks, relying on ParsePEHeaders having found the whole section table inside the
// file.
std::vector<Section> Sections(const std::vector<std::uint8_t>& image, const PEHeaders& h) {
    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < h.sectionCount; ++i) {
        const std::uint32_t at = h.sectionTable + i * kSectionSize;
        sections.push_back({at, Get32(image, at + kSecVirtualAddress), Get32(image, at + kSecVirtualSize),
                            Get32(image, at + kSecRawPointer), Get32(image, at + kSecRawSize)});
    }
    return sections;
}

// The file offset of `size` bytes at virtual address `rva`, or false when
// they do not lie within one section's raw data in the file.
bool RvaToOffset(const std::vector<std::uint8_t>& image, const std::vector<Section>& sections, std::uint32_t rva,
                 std::uint32_t size, std::uint64_t* offset) {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        // Held in 64 bits so that adding `size` cannot overflow. With a section at address 0x2000
        // and raw pointer 0x400, rva 0x2010 has delta 0x10 and file offset 0x410.
        const std::uint64_t delta = rva - s.virtualAddress;
        // Bytes past the raw data exist only in memory, so they have no file offset here.
        if (delta + size > s.rawSize) continue;
        *offset = static_cast<std::uint64_t>(s.rawPointer) + delta;
        return Holds(image, *offset, size);
    }
    return false;
}

// File offset of a data directory's address field; its size field is 4 bytes further. `index` must
// be below dataDirectoryCount. With the directories at 0x178, index 2 lies at 0x188.
std::uint32_t Directory(const PEHeaders& h, std::uint32_t index) { return h.dataDirectories + 8 * index; }

// Tree reader: offsets in the tree are relative to the root directory.
class TreeReader {
public:
    // Keeps references, so the image and the sections must outlive the reader and stay unchanged
    // while it is used.
    TreeReader(const std::vector<std::uint8_t>& image, const std::vector<Section>& sections, std::uint64_t root)
        : image_(image), sections_(sections), root_(root) {}

    // Appends the (name, target) pairs of one directory: a 16-byte header, whose last two words
    // count the named and the id entries, then 8 bytes per entry. Both fields are returned raw, to
    // be interpreted by Key, Data or the caller.
    bool Entries(std::uint32_t directory, std::vector<std::pair<std::uint32_t, std::uint32_t>>* entries,
                 std::string* error) {
        const std::uint64_t at = root_ + directory;
        if (!Holds(image_, at, 16)) return Fail("a resource directory lies outside the file", error);
        const std::uint32_t count = static_cast<std::uint32_t>(Get16(image_, at + 12)) + Get16(image_, at + 14);
        if (!Holds(image_, at + 16, 8ull * count)) return Fail("resource directory entries lie outside the file", error);
        // `used_` runs across all directories this reader visits and never passes the bound, so
        // the subtraction cannot wrap. A directory reached twice is counted twice, which stops
        // small files from unfolding into huge trees.
        if (count > kMaxEntries - used_) return Fail("the resource tree has too many entries", error);
        used_ += count;
        for (std::uint32_t i = 0; i < count; ++i) {
            entries->emplace_back(Get32(image_, at + 16 + 8 * i), Get32(image_, at + 20 + 8 * i));
        }
        return true;
    }

    // Turns an entry's first field into a key: without the high bit it is an id, with it the
    // offset of a string from the root.
    bool Key(std::uint32_t name, ResourceKey* key, std::string* error) {
        if ((name & kHighBit) == 0) {
            if (name > 0xFFFF) return Fail("a resource id is larger than 16 bits", error);
            *key = ResourceKey::Id(static_cast<std::uint16_t>(name));
            return true;
        }
        const std::uint64_t at = root_ + (name & ~kHighBit);
        if (!Holds(image_, at, 2)) return Fail("a resource name lies outside the file", error);
        // The string is a 16-bit count followed by that many UTF-16 units, with no terminator.
        const std::uint32_t count = Get16(image_, at);
        if (count == 0 || !Holds(image_, at + 2, 2ull * count)) return Fail("a resource name is damaged", error);
        key->id = 0;
        key->text.clear();
        for (std::uint32_t i = 0; i < count; ++i) key->text.push_back(static_cast<char16_t>(Get16(image_, at + 2 + 2 * i)));
        return true;
    }

    // Reads a leaf of the tree: address, size and code page. The bytes are copied, so the tree
    // stays valid when WriteResourceTree later cuts the old section off the image.
    bool Data(std::uint32_t target, ResourceLanguage* language, std::string* error) {
        if (target & kHighBit) return Fail("a language entry points to a directory", error);
        const std::uint64_t at = root_ + target;
        if (!Holds(image_, at, 16)) return Fail("a resource data entry lies outside the file", error);
        const std::uint32_t rva = Get32(image_, at), size = Get32(image_, at + 4);
        std::uint64_t offset = 0;
        // The data's address is relative to the image, unlike the other offsets in the tree, so it
        // is mapped through the sections.
        if (!RvaToOffset(image_, sections_, rva, size, &offset)) return Fail("resource data lies outside the file", error);
        language->codePage = Get32(image_, at + 8);
        language->data.assign(image_.begin() + static_cast<std::ptrdiff_t>(offset),
                              image_.begin() + static_cast<std::ptrdiff_t>(offset + size));
        return true;
    }

private:
    static bool Fail(const char* text, std::string* error) {
        *error = text;
        return false;
    }

    const std::vector<std::uint8_t>& image_;
    const std::vector<Section>& sections_;
    std::uint64_t root_;
    std::uint32_t used_ = 0;
};

// Order of entries in a directory: names (ASCII letters folded, then by
// length) before ids (ascending).
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
    // The PE format keeps named entries ahead of ids, and the two counts in a directory header
    // rely on that split.
    if (a.IsName() != b.IsName()) return a.IsName();
    if (!a.IsName()) return a.id < b.id;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; };
    const std::size_t n = std::min(a.text.size(), b.text.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (fold(a.text[i]) != fold(b.text[i])) return fold(a.text[i]) < fold(b.text[i]);
    }
    // With equal beginnings the shorter name goes first: "ICON" before "ICONS".
    if (a.text.size() != b.text.size()) return a.text.size() < b.text.size();
    // Names that differ in letter case alone still get a fixed order, so the result does not
    // depend on the order of insertion.
    return a.text < b.text;
}

}  // namespace

// Checks the headers from the front, each step proving that the fields read by the next lie inside
// the file. The other functions index the image on the strength of these checks. On failure `h`
// may be partly filled.
bool ParsePEHeaders(const std::vector<std::uint8_t>& image, PEHeaders* h, std::string* error) {
    *h = PEHeaders{};
    // 64 bytes cover the DOS header, including the offset of the PE signature at 0x3C.
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') {
        *error = "not a PE image (no MZ header)";
        return false;
    }
    h->signature = Get32(image, 0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header, so the fields read from it
    // below are present.
    if (!Holds(image, h->signature, 24) || std::memcmp(&image[h->signature], "PE\0\0", 4) != 0) {
        *error = "not a PE image (no PE signature)";
        return false;
    }
    h->fileHeader = h->signature + 4;
    h->sectionCount = Get16(image, h->fileHeader + 2);
    h->optionalSize = Get16(image, h->fileHeader + 16);
    h->optionalHeader = h->fileHeader + 20;
    // The section table starts where the stated optional header size ends, so an unusual size
    // still leads to the right place.
    h->sectionTable = h->optionalHeader + h->optionalSize;
    // Two bytes are the least needed to read the kind.
    if (!Holds(image, h->optionalHeader, h->optionalSize) || h->optionalSize < 2) {
        *error = "the optional header lies outside the file";
        return false;
    }
    // 0x10B is PE32 and 0x20B is PE32+; they differ in where the data directories begin.
    const std::uint16_t magic = Get16(image, h->optionalHeader + kOptMagic);
    if (magic != 0x10B && magic != 0x20B) {
        *error = "unknown optional header kind";
        return false;
    }
    h->plus = magic == 0x20B;
    const std::uint32_t countField = h->plus ? kOptRvaCount64 : kOptRvaCount32;
    const std::uint32_t directories = h->plus ? kOptDirectories64 : kOptDirectories32;
    // Ensures that the fixed fields, the directory count among them, can be read, and keeps the
    // subtraction below from going negative.
    if (h->optionalSize < directories) {
        *error = "the optional header is too short";
        return false;
    }
    h->sectionAlignment = Get32(image, h->optionalHeader + kOptSectionAlignment);
    h->fileAlignment = Get32(image, h->optionalHeader + kOptFileAlignment);
    h->dataDirectories = h->optionalHeader + directories;
    // The stated count is capped by the room in the header. A PE32 header of 224 bytes has (224 -
    // 96) / 8 = 16 directories, even if the file claims more.
    h->dataDirectoryCount = std::min<std::uint32_t>(Get32(image, h->optionalHeader + countField),
                                                    (h->optionalSize - directories) / 8);
    // For a power of two, n & (n - 1) is 0. Zero would pass that test too, so it is refused
    // separately.
    if (h->fileAlignment == 0 || h->sectionAlignment == 0 || (h->fileAlignment & (h->fileAlignment - 1)) != 0 ||
        (h->sectionAlignment & (h->sectionAlignment - 1)) != 0) {
        *error = "the image's alignments are not powers of two";
        return false;
    }
    if (!Holds(image, h->sectionTable, static_cast<std::uint64_t>(h->sectionCount) * kSectionSize)) {
        *error = "the section table lies outside the file";
        return false;
    }
    return true;
}

// Reads exactly three levels: type, name, language. An image without a resource directory gives an
// empty tree and true. On an error `tree` may hold the types read so far.
bool ReadResourceTree(const std::vector<std::uint8_t>& image, const PEHeaders& h, ResourceTree* tree,
                      std::string* error) {
    tree->clear();
    if (h.dataDirectoryCount <= kDirectoryResource) return true;
    const std::uint32_t rva = Get32(image, Directory(h, kDirectoryResource));
    if (rva == 0) return true;
    const std::vector<Section> sections = Sections(image, h);
    std::uint64_t root = 0;
    // Only the root's 16-byte header is proved here; the reader checks each later part as it
    // reaches it.
    if (!RvaToOffset(image, sections, rva, 16, &root)) {
        *error = "the resource directory lies outside the file";
        return false;
    }
    TreeReader reader(image, sections, root);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
    if (!reader.Entries(0, &types, error)) return false;
    for (const auto& [typeName, typeTarget] : types) {
        ResourceType type;
        if (!reader.Key(typeName, &type.key, error)) return false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
        // The high bit is a mark and not part of the offset, so it is removed before the directory
        // is read.
        if (!reader.Entries(typeTarget & ~kHighBit, &names, error)) return false;
        for (const auto& [nameName, nameTarget] : names) {
            ResourceName name;
            if (!reader.Key(nameName, &name.key, error)) return false;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> languages;
            if (!reader.Entries(nameTarget & ~kHighBit, &languages, error)) return false;
            for (const auto& [languageId, dataTarget] : languages) {
                ResourceLanguage language;
                // Language ids are 16 bits wide; the upper half of the field is dropped.
                language.language = static_cast<std::uint16_t>(languageId);
                if (!reader.Data(dataTarget, &language, error)) return false;
                name.languages.push_back(std::move(language));
            }
            type.names.push_back(std::move(name));
        }
        tree->push_back(std::move(type));
    }
    return true;
}

// Makes `data` the sole content of the named resource: the type and name are added when missing,
// and all languages held before are replaced by one entry with code page 0.
void SetResource(ResourceTree* tree, const ResourceKey& typeKey, const ResourceKey& nameKey, std::uint16_t language,
                 std::vector<std::uint8_t> data) {
    auto type = std::find_if(tree->begin(), tree->end(), [&](const ResourceType& t) { return t.key == typeKey; });
    // Appending is enough, as BuildResourceSection sorts the entries itself.
    if (type == tree->end()) type = tree->insert(tree->end(), ResourceType{typeKey, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(),
                             [&](const ResourceName& n) { return n.key == nameKey; });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), ResourceName{nameKey, {}});
    // 0 means "keep the language": the first existing one is taken, or 1033 for a new resource.
    // With 1041 present, 0 yields 1041. This must come before the clear, which discards the old
    // languages.
    if (language == 0) language = name->languages.empty() ? 1033 : name->languages.front().language;
    name->languages.clear();
    name->languages.push_back(ResourceLanguage{language, 0, std::move(data)});
}

// Removes the name with all its languages; an absent type or name changes nothing.
void RemoveResource(ResourceTree* tree, const ResourceKey& typeKey, const ResourceKey& nameKey) {
    auto type = std::find_if(tree->begin(), tree->end(), [&](const ResourceType& t) { return t.key == typeKey; });
    if (type == tree->end()) return;
    type->names.erase(std::remove_if(type->names.begin(), type->names.end(),
                                     [&](const ResourceName& n) { return n.key == nameKey; }),
                      type->names.end());
    // A type left without names is dropped, so the section gets no empty directory for it.
    if (type->names.empty()) tree->erase(type);
}

// Works in two passes: the first adds up the size of each part, the second writes through running
// offsets. Both must count alike, as the buffer does not grow and the writes are unchecked. Data
// entries hold image addresses, so the result fits only at `sectionAddress`.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTree& unsorted, std::uint32_t sectionAddress) {
    // Sorted copies of the tree's shape (pointers into `unsorted`).
    std::vector<const ResourceType*> types;
    for (const ResourceType& t : unsorted) types.push_back(&t);
    std::sort(types.begin(), types.end(), [](auto* a, auto* b) { return KeyLess(a->key, b->key); });
    std::vector<std::vector<const ResourceName*>> names(types.size());
    std::vector<const ResourceName*> allNames;
    std::size_t languageCount = 0;
    std::uint64_t stringBytes = 0;
    for (std::size_t i = 0; i < types.size(); ++i) {
        for (const ResourceName& n : types[i]->names) names[i].push_back(&n);
        std::sort(names[i].begin(), names[i].end(), [](auto* a, auto* b) { return KeyLess(a->key, b->key); });
        // A string takes a 2-byte length and 2 bytes per unit: "RT_RCDATA", 9 units, takes 20
        // bytes. Equal strings are not shared, here or when writing.
        if (types[i]->key.IsName()) stringBytes += 2 + 2 * types[i]->key.text.size();
        for (const ResourceName* n : names[i]) {
            allNames.push_back(n);
            languageCount += n->languages.size();
            if (n->key.IsName()) stringBytes += 2 + 2 * n->key.text.size();
        }
    }

    // Offsets of each part (see the layout in the header).
    std::uint64_t directoryBytes = 16 + 8 * types.size();
    // One type with one name and one language needs three directories of 16 + 8 bytes, 72 bytes in
    // all.
    for (std::size_t i = 0; i < types.size(); ++i) directoryBytes += 16 + 8 * names[i].size();
    for (const ResourceName* n : allNames) directoryBytes += 16 + 8 * n->languages.size();
    const std::uint64_t stringsAt = directoryBytes;
    // Data entries are aligned to 4 bytes. After the 72 bytes above, the strings "RT_RCDATA" and
    // "IDR_ARCHIVE" take 20 + 24 bytes, so the entries start at 116.
    const std::uint64_t entriesAt = Align(stringsAt + stringBytes, 4);
    // Each block of data starts at a multiple of 8: one 16-byte entry at 116 ends at 132, so the
    // data starts at 136.
    std::uint64_t size = Align(entriesAt + 16 * languageCount, 8);
    const std::uint64_t dataAt = size;
    for (const ResourceName* n : allNames) {
        for (const ResourceLanguage& l : n->languages) size = Align(size + l.data.size(), 8);
    }
    std::vector<std::uint8_t> out(size, 0);

    // The root directory sits at offset 0; the next one follows its entries.
    std::uint64_t nextDirectory = 16 + 8 * types.size();
    std::uint64_t nextString = stringsAt, nextEntry = entriesAt, nextData = dataAt;
    // Fills in the two counts; the other header fields stay 0 from the buffer's creation.
    auto writeDirectory = [&](std::uint64_t at, std::size_t named, std::size_t ids) {
        Put16(out, at + 12, static_cast<std::uint32_t>(named));
        Put16(out, at + 14, static_cast<std::uint32_t>(ids));
    };
    // Gives the key's field and, for a name, also writes its string and advances `nextString`. It
    // must therefore be called once per key, or the strings would run past the space counted for
    // them.
    auto keyField = [&](const ResourceKey& key) -> std::uint32_t {
        if (!key.IsName()) return key.id;
        const std::uint64_t at = nextString;
        Put16(out, at, static_cast<std::uint32_t>(key.text.size()));
        for (std::size_t i = 0; i < key.text.size(); ++i) Put16(out, at + 2 + 2 * i, key.text[i]);
        nextString += 2 + 2 * key.text.size();
        return static_cast<std::uint32_t>(at) | kHighBit;
    };
    auto countNamed = [](const auto& list) {
        return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](auto* e) { return e->key.IsName(); }));
    };

    const std::size_t namedTypes = countNamed(types);
    writeDirectory(0, namedTypes, types.size() - namedTypes);
    // Type directories first, then all name directories: remember where each
    // name directory goes while filling the type directories.
    std::vector<std::uint64_t> typeDirectory(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        // After this loop `nextDirectory` stands behind all type directories, and the next loop
        // continues from there with those of the names.
        typeDirectory[i] = nextDirectory;
        nextDirectory += 16 + 8 * names[i].size();
        Put32(out, 16 + 8 * i, keyField(types[i]->key));
        Put32(out, 16 + 8 * i + 4, static_cast<std::uint32_t>(typeDirectory[i]) | kHighBit);
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::uint64_t at = typeDirectory[i];
        const std::size_t named = countNamed(names[i]);
        writeDirectory(at, named, names[i].size() - named);
        for (std::size_t j = 0; j < names[i].size(); ++j) {
            const ResourceName* n = names[i][j];
            const std::uint64_t languageDirectory = nextDirectory;
            nextDirectory += 16 + 8 * n->languages.size();
            Put32(out, at + 16 + 8 * j, keyField(n->key));
            Put32(out, at + 16 + 8 * j + 4, static_cast<std::uint32_t>(languageDirectory) | kHighBit);

            std::vector<const ResourceLanguage*> languages;
            for (const ResourceLanguage& l : n->languages) languages.push_back(&l);
            // Stable, so entries with the same language keep the order they have in the tree.
            std::stable_sort(languages.begin(), languages.end(),
                             [](auto* a, auto* b) { return a->language < b->language; });
            // Languages are ids, so the count of named entries is 0.
            writeDirectory(languageDirectory, 0, languages.size());
            for (std::size_t k = 0; k < languages.size(); ++k) {
                const ResourceLanguage* l = languages[k];
                Put32(out, languageDirectory + 16 + 8 * k, l->language);
                // Without the high bit the offset leads to a data entry, which ends the path
                // through the tree.
                Put32(out, languageDirectory + 16 + 8 * k + 4, static_cast<std::uint32_t>(nextEntry));
                // Here the address is relative to the image, not to the section, hence the added
                // `sectionAddress`.
                Put32(out, nextEntry, sectionAddress + static_cast<std::uint32_t>(nextData));
                Put32(out, nextEntry + 4, static_cast<std::uint32_t>(l->data.size()));
                Put32(out, nextEntry + 8, l->codePage);
                nextEntry += 16;
                std::copy(l->data.begin(), l->data.end(), out.begin() + static_cast<std::ptrdiff_t>(nextData));
                // Repeats the rounding of the size pass, so that the data ends exactly where the
                // buffer does.
                nextData = Align(nextData + l->data.size(), 8);
            }
        }
    }
    return out;
}

// The PE checksum: the image's little-endian 16-bit words added with the carry folded back, plus
// the file length.
std::uint32_t ComputePEChecksum(const std::vector<std::uint8_t>& image, std::uint32_t checksumOffset) {
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < image.size(); at += 2) {
        // The checksum field itself counts as 0, so its old value does not matter. The loop steps
        // by two, so the field is met only at an even offset.
        if (at == checksumOffset || at == checksumOffset + 2) continue;
        std::uint32_t word = image[at];
        // In a file of odd length the last byte is taken as a word with a zero upper half.
        if (at + 1 < image.size()) word |= static_cast<std::uint32_t>(image[at + 1]) << 8;
        sum += word;
        // Folds the carry back into the low 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + image.size());
}

// Replaces the image's resources by `tree`, either in the present section or in a new one at the
// end. Some checks come after the image has been cut or extended, so after a false result the
// caller must discard it.
bool WriteResourceTree(std::vector<std::uint8_t>* imagePointer, const ResourceTree& tree, std::string* error) {
    std::vector<std::uint8_t>& image = *imagePointer;
    PEHeaders h;
    if (!ParsePEHeaders(image, &h, error)) return false;
    // The second field of the security directory is the size of the signature data. Changing a
    // signed image would break its signature, so it is refused before any byte changes.
    if (h.dataDirectoryCount > kDirectorySecurity && Get32(image, Directory(h, kDirectorySecurity) + 4) != 0) {
        *error = "the image is signed; attach the archive before signing it";
        return false;
    }
    if (h.dataDirectoryCount <= kDirectoryResource) {
        *error = "the image has no resource data directory";
        return false;
    }
    std::vector<Section> sections = Sections(image, h);

    // The section that holds the resource directory now, if any.
    const std::uint32_t oldRva = Get32(image, Directory(h, kDirectoryResource));
    const Section* current = nullptr;
    // `current` points into `sections`, which must not grow while it is in use.
    for (const Section& s : sections) {
        if (oldRva != 0 && oldRva >= s.virtualAddress && oldRva - s.virtualAddress < s.Extent()) current = &s;
    }
    std::uint64_t imageEnd = 0, rawEnd = 0;
    for (const Section& s : sections) {
        // `imageEnd` is the end of the last section in memory, `rawEnd` that in the file; the two
        // need not belong to the same section.
        imageEnd = std::max<std::uint64_t>(imageEnd, static_cast<std::uint64_t>(s.virtualAddress) + s.Extent());
        // A section without raw data occupies nothing in the file, so its raw pointer is ignored.
        if (s.rawSize) rawEnd = std::max<std::uint64_t>(rawEnd, static_cast<std::uint64_t>(s.rawPointer) + s.rawSize);
    }
    // The old section is reused only if the directory starts it, it is last both in memory and in
    // the file, and no bytes follow it. It can then change its size without moving or losing
    // anything else. In all other cases a new section is appended.
    const bool inPlace = current != nullptr && current->rawSize != 0 && oldRva == current->virtualAddress &&
                         static_cast<std::uint64_t>(current->virtualAddress) + current->Extent() == imageEnd &&
                         static_cast<std::uint64_t>(current->rawPointer) + current->rawSize == rawEnd &&
                         rawEnd >= image.size();

    Section target{};
    std::uint32_t oldRawSize = 0;
    if (inPlace) {
        target = *current;
        oldRawSize = current->rawSize;
        // Cuts the old section off the file; `tree` has its own copies of the data.
        image.resize(target.rawPointer);
    } else {
        const std::uint64_t tableEnd = h.sectionTable + static_cast<std::uint64_t>(h.sectionCount) * kSectionSize;
        // A new header must fit between the section table and whatever comes first: the stated end
        // of the headers or the first raw data. A table ending at 0x2A0 needs 40 bytes, up to
        // 0x2C8, which fits below 0x400.
        std::uint64_t firstRaw = Get32(image, h.optionalHeader + kOptSizeOfHeaders);
        for (const Section& s : sections) {
            if (s.rawSize) firstRaw = std::min<std::uint64_t>(firstRaw, s.rawPointer);
        }
        // The section count is a 16-bit field, so 0xFFFF sections leave no room for one more.
        if (tableEnd + kSectionSize > firstRaw || h.sectionCount >= 0xFFFF) {
            *error = "no room for another section header in the image's headers";
            return false;
        }
        target.header = static_cast<std::uint32_t>(tableEnd);
        // The new section follows the last one in memory and the end of the file on disk, each
        // rounded to its own alignment. Bytes behind the last section are thus kept in front of
        // it.
        target.virtualAddress = static_cast<std::uint32_t>(Align(imageEnd, h.sectionAlignment));
        target.rawPointer = static_cast<std::uint32_t>(Align(image.size(), h.fileAlignment));
        // Clears the slot, so the header fields not written below, such as those for relocations,
        // are 0.
        std::fill(image.begin() + target.header, image.begin() + target.header + kSectionSize, 0);
        Put16(image, h.fileHeader + 2, h.sectionCount + 1);
        image.resize(target.rawPointer, 0);
    }
    // Only the new section may carry the name ".rsrc".
    for (const Section& s : sections) {
        // An old section keeps its place and bytes and loses just its name. ".oldrsrc" fills all 8
        // bytes of the field, which needs no terminator.
        if (s.header != target.header && std::memcmp(&image[s.header], ".rsrc\0\0\0", 8) == 0) {
            std::memcpy(&image[s.header], ".oldrsrc", 8);
        }
    }

    // Built only now because the data entries need the section's final address.
    const std::vector<std::uint8_t> section = BuildResourceSection(tree, target.virtualAddress);
    const std::uint64_t rawSize = Align(section.size(), h.fileAlignment);
    const std::uint64_t newImageSize = Align(target.virtualAddress + section.size(), h.sectionAlignment);
    if (target.rawPointer + rawSize > 0xFFFFFFFFu || newImageSize > 0xFFFFFFFFu) {
        *error = "the image would grow beyond 4 GiB";
        return false;
    }
    // Both branches left the image ending at `target.rawPointer`, so appending puts the section
    // where its header says.
    image.insert(image.end(), section.begin(), section.end());
    image.resize(target.rawPointer + rawSize, 0);

    std::memcpy(&image[target.header], ".rsrc\0\0\0", 8);
    // The virtual size is the exact length, the raw size the padded one: 1000 bytes with a file
    // alignment of 512 give 1000 and 1024.
    Put32(image, target.header + kSecVirtualSize, static_cast<std::uint32_t>(section.size()));
    Put32(image, target.header + kSecVirtualAddress, target.virtualAddress);
    Put32(image, target.header + kSecRawSize, static_cast<std::uint32_t>(rawSize));
    Put32(image, target.header + kSecRawPointer, target.rawPointer);
    Put32(image, target.header + kSecCharacteristics, kResourceCharacteristics);

    // The total loses the old raw size, 0 for an appended section, and gains the new one: 0x3000 -
    // 0x600 + 0xA00 = 0x3400.
    const std::uint32_t initialized = Get32(image, h.optionalHeader + kOptSizeOfInitializedData);
    Put32(image, h.optionalHeader + kOptSizeOfInitializedData,
          static_cast<std::uint32_t>(initialized - oldRawSize + rawSize));
    Put32(image, h.optionalHeader + kOptSizeOfImage, static_cast<std::uint32_t>(newImageSize));
    Put32(image, Directory(h, kDirectoryResource), target.virtualAddress);
    Put32(image, Directory(h, kDirectoryResource) + 4, static_cast<std::uint32_t>(section.size()));
    // Comes last, as the sum covers all header fields and the section written above.
    Put32(image, h.optionalHeader + kOptCheckSum, ComputePEChecksum(image, h.optionalHeader + kOptCheckSum));
    return true;
}

// Reads the whole resource tree, changes the archive and manifest entries in it and writes the
// tree back, so the image's other resources are carried over. Up to the final call the image is
// untouched.
bool AttachArchiveToPE(std::vector<std::uint8_t>* image, const std::vector<std::uint8_t>& archive,
                       std::uint16_t language, std::string* error, const std::vector<std::uint8_t>* manifest) {
    PEHeaders h;
    if (!ParsePEHeaders(*image, &h, error)) return false;
    ResourceTree tree;
    if (!ReadResourceTree(*image, h, &tree, error)) return false;
    // The type is the text "RT_RCDATA", not the numeric id behind the Windows macro of that name,
    // so a lookup has to use the string.
    const ResourceKey type = ResourceKey::Name(u"RT_RCDATA");
    SetResource(&tree, type, ResourceKey::Name(u"IDR_ARCHIVE"), language, archive);
    const ResourceKey manifestName = ResourceKey::Name(u"IDR_MANIFEST");
    if (manifest) {
        // The language the archive ended up with (kept, given or 1033).
        std::uint16_t archiveLanguage = 0;
        // Looks the language up in the tree because `language` may be 0. SetResource has just left
        // the archive with exactly one language, so front() exists.
        for (const ResourceType& t : tree) {
            if (!(t.key == type)) continue;
            for (const ResourceName& n : t.names) {
                if (n.key == ResourceKey::Name(u"IDR_ARCHIVE")) archiveLanguage = n.languages.front().language;
            }
        }
        SetResource(&tree, type, manifestName, archiveLanguage, *manifest);
    } else {
        // Without a manifest an earlier one is removed, so it cannot remain beside an archive it
        // does not describe.
        RemoveResource(&tree, type, manifestName);
    }
    return WriteResourceTree(image, tree, error);
}

}  // namespace pack
