// Small PE images for tests, made in memory.
//
// Layout of an image from BuildTestImage (PE32, file alignment 0x200,
// section alignment 0x1000):
//   0x000  DOS header ("MZ", signature offset 0x40 at 0x3C)
//   0x040  "PE\0\0", COFF file header (20 bytes), optional header (224)
//   0x138  section table: ".text" (VA 0x1000, raw 0x200..0x400),
//          ".rsrc" (VA 0x2000, raw at 0x400)
//   0x400  the resource tree: root directory and entries, then the name
//          directories, then the language directories, then name strings,
//          then data entries; the data follows, each 8-byte aligned.
// Types, names and languages keep the order in which the resources are
// listed (no sorting), so tests can put entries in any directory order.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pe_test {

struct Key {
    std::u16string text;  // a name when not empty
    std::uint16_t id = 0;
};

struct Resource {
    Key type;
    Key name;
    std::uint16_t language;
    std::string data;
};

inline Key Named(const char16_t* text) { return Key{text, 0}; }
inline Key Numbered(std::uint16_t id) { return Key{u"", id}; }

constexpr std::uint32_t kSignatureOffset = 0x40;
constexpr std::uint32_t kSectionTable = 0x40 + 4 + 20 + 224;
constexpr std::uint32_t kResourceRaw = 0x400;
constexpr std::uint32_t kResourceAddress = 0x2000;

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Where the parts of the built resource tree lie (file offsets).
struct Built {
    std::vector<std::uint8_t> image;
    std::uint32_t firstDataEntry = 0;  // the data entry of the first resource
    std::uint32_t firstData = 0;       // file offset of the first resource's data
};

// The resource tree bytes of `resources`, for a section at `address`.
inline std::vector<std::uint8_t> BuildTree(const std::vector<Resource>& resources, std::uint32_t address,
                                           std::uint32_t* firstDataEntry = nullptr) {
    auto same = [](const Key& a, const Key& b) { return a.text == b.text && a.id == b.id; };
    // Group: types in order of first appearance, names within them, languages.
    struct Name { Key key; std::vector<const Resource*> languages; };
    struct Type { Key key; std::vector<Name> names; };
    std::vector<Type> types;
    for (const Resource& r : resources) {
        Type* type = nullptr;
        for (Type& t : types) if (same(t.key, r.type)) type = &t;
        if (!type) { types.push_back({r.type, {}}); type = &types.back(); }
        Name* name = nullptr;
        for (Name& n : type->names) if (same(n.key, r.name)) name = &n;
        if (!name) { type->names.push_back({r.name, {}}); name = &type->names.back(); }
        name->languages.push_back(&r);
    }
    std::size_t directories = 16 + 8 * types.size();
    for (const Type& t : types) {
        directories += 16 + 8 * t.names.size();
        for (const Name& n : t.names) directories += 16 + 8 * n.languages.size();
    }
    std::size_t strings = 0;
    for (const Type& t : types) {
        strings += t.key.text.empty() ? 0 : 2 + 2 * t.key.text.size();
        for (const Name& n : t.names) strings += n.key.text.empty() ? 0 : 2 + 2 * n.key.text.size();
    }
    std::size_t nextString = directories;
    std::size_t nextEntry = (directories + strings + 3) & ~std::size_t{3};
    std::size_t nextData = (nextEntry + 16 * resources.size() + 7) & ~std::size_t{7};
    std::vector<std::uint8_t> out(nextData, 0);

    auto key = [&](const Key& k) -> std::uint32_t {
        if (k.text.empty()) return k.id;
        std::size_t at = nextString;
        Put16(out, at, static_cast<std::uint32_t>(k.text.size()));
        for (std::size_t i = 0; i < k.text.size(); ++i) Put16(out, at + 2 + 2 * i, k.text[i]);
        nextString += 2 + 2 * k.text.size();
        return static_cast<std::uint32_t>(at) | 0x80000000u;
    };
    auto counts = [&](std::size_t at, std::size_t named, std::size_t total) {
        Put16(out, at + 12, static_cast<std::uint32_t>(named));
        Put16(out, at + 14, static_cast<std::uint32_t>(total - named));
    };
    std::size_t named = 0;
    for (const Type& t : types) named += !t.key.text.empty();
    counts(0, named, types.size());
    std::size_t nextDirectory = 16 + 8 * types.size();
    bool first = true;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::size_t typeDirectory = nextDirectory;
        nextDirectory += 16 + 8 * types[i].names.size();
        Put32(out, 16 + 8 * i, key(types[i].key));
        Put32(out, 16 + 8 * i + 4, static_cast<std::uint32_t>(typeDirectory) | 0x80000000u);
        named = 0;
        for (const Name& n : types[i].names) named += !n.key.text.empty();
        counts(typeDirectory, named, types[i].names.size());
        for (std::size_t j = 0; j < types[i].names.size(); ++j) {
            const Name& n = types[i].names[j];
            const std::size_t languageDirectory = nextDirectory;
            nextDirectory += 16 + 8 * n.languages.size();
            Put32(out, typeDirectory + 16 + 8 * j, key(n.key));
            Put32(out, typeDirectory + 16 + 8 * j + 4, static_cast<std::uint32_t>(languageDirectory) | 0x80000000u);
            counts(languageDirectory, 0, n.languages.size());
            for (std::size_t k = 0; k < n.languages.size(); ++k) {
                const Resource* r = n.languages[k];
                Put32(out, languageDirectory + 16 + 8 * k, r->language);
                Put32(out, languageDirectory + 16 + 8 * k + 4, static_cast<std::uint32_t>(nextEntry));
                if (first && firstDataEntry) *firstDataEntry = static_cast<std::uint32_t>(nextEntry);
                first = false;
                Put32(out, nextEntry, address + static_cast<std::uint32_t>(nextData));
                Put32(out, nextEntry + 4, static_cast<std::uint32_t>(r->data.size()));
                nextEntry += 16;
                out.resize(nextData + r->data.size());
                std::memcpy(out.data() + nextData, r->data.data(), r->data.size());
                nextData = (nextData + r->data.size() + 7) & ~std::size_t{7};
                out.resize(nextData);
            }
        }
    }
    return out;
}

// A PE32 image with a ".text" section and a ".rsrc" section holding
// `resources`. `rsrcName` lets a test name the resource section otherwise.
inline Built BuildTestImage(const std::vector<Resource>& resources, const char* rsrcName = ".rsrc") {
    Built built;
    std::vector<std::uint8_t>& b = built.image;
    b.assign(kResourceRaw, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kSignatureOffset);
    std::memcpy(&b[kSignatureOffset], "PE\0\0", 4);
    const std::size_t file = kSignatureOffset + 4;
    Put16(b, file + 0, 0x14C);  // i386
    Put16(b, file + 2, 2);      // sections
    Put16(b, file + 16, 224);   // optional header size
    Put16(b, file + 18, 0x102);
    const std::size_t opt = file + 20;
    Put16(b, opt + 0, 0x10B);
    Put32(b, opt + 16, 0x1000);  // entry point
    Put32(b, opt + 28, 0x400000);
    Put32(b, opt + 32, 0x1000);  // section alignment
    Put32(b, opt + 36, 0x200);   // file alignment
    Put16(b, opt + 40, 4);
    Put16(b, opt + 48, 4);
    Put32(b, opt + 60, 0x200);  // size of headers
    Put16(b, opt + 68, 2);      // GUI subsystem
    Put32(b, opt + 92, 16);     // data directories

    std::uint32_t entry = 0;
    const std::vector<std::uint8_t> tree = BuildTree(resources, kResourceAddress, &entry);
    const std::uint32_t rawSize = static_cast<std::uint32_t>((tree.size() + 0x1FF) & ~std::size_t{0x1FF});
    Put32(b, opt + 56, kResourceAddress + ((rawSize + 0xFFF) & ~0xFFFu));  // size of image
    Put32(b, opt + 96 + 8 * 2, kResourceAddress);
    Put32(b, opt + 96 + 8 * 2 + 4, static_cast<std::uint32_t>(tree.size()));

    const std::size_t text = kSectionTable;
    std::memcpy(&b[text], ".text\0\0\0", 8);
    Put32(b, text + 8, 0x200);
    Put32(b, text + 12, 0x1000);
    Put32(b, text + 16, 0x200);
    Put32(b, text + 20, 0x200);
    Put32(b, text + 36, 0x60000020);
    const std::size_t rsrc = kSectionTable + 40;
    std::memset(&b[rsrc], 0, 8);
    std::memcpy(&b[rsrc], rsrcName, std::strlen(rsrcName) < 8 ? std::strlen(rsrcName) : 8);
    Put32(b, rsrc + 8, static_cast<std::uint32_t>(tree.size()));
    Put32(b, rsrc + 12, kResourceAddress);
    Put32(b, rsrc + 16, rawSize);
    Put32(b, rsrc + 20, kResourceRaw);
    Put32(b, rsrc + 36, 0x40000040);

    b.insert(b.end(), tree.begin(), tree.end());
    b.resize(kResourceRaw + rawSize, 0);
    built.firstDataEntry = kResourceRaw + entry;
    built.firstData = kResourceRaw + (Get32(b, built.firstDataEntry) - kResourceAddress);
    return built;
}

}  // namespace pe_test
