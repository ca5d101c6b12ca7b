// Resource sections of PE images, for the publisher's tool: reading the whole
// resource tree of an image, and adding or replacing one resource by writing
// a fresh resource section into the image.
//
// How a resource is put into an image without a resource compiler:
//
//   1. The existing tree is read from the section that holds the resource
//      data directory (data directory 2), with every type, name and language
//      and its data and code page.
//   2. The resource is added to the tree (replacing every language of the
//      same type and name).
//   3. A new resource section is laid out (below) and placed:
//      - in place, when the image's resource section is its last section in
//        both address and file order and nothing follows its raw data in the
//        file (true after the tool has attached once);
//      - otherwise as a new last section named ".rsrc", after everything in
//        the file (the COFF symbol table and any other trailing bytes stay
//        where they are). The old section keeps its bytes but is renamed
//        ".oldrsrc", so that the first section named ".rsrc" is the new one.
//        This needs room for one more section header before the first
//        section's raw data.
//   4. The headers are updated: section count, size of image, size of
//      initialized data, data directory 2, and the checksum.
//
// Layout of a written resource section (offsets relative to its start):
//   the root directory and its entries, then the directory of every type,
//   then the directory of every name (each 16 bytes plus 8 per entry), then
//   the name strings (u16 count + UTF-16 units, 2-byte aligned), then the
//   data entries (16 bytes each, 4-byte aligned), then the data of each
//   resource, 8-byte aligned. Named entries come first in each directory,
//   sorted by their names with ASCII letters folded to upper case, then the id
//   entries in ascending order, as the system's resource loader expects for
//   its binary search. All structures precede all data, so a reader that
//   copies the image up to the first resource data holds the whole tree.
//
// Images with a certificate table are refused: changing them would break the
// signature, and a program is signed after its archive is attached.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// A resource type or name: a UTF-16 text, or a numeric id when `text` is empty.
struct ResourceKey {
    std::u16string text;
    std::uint16_t id = 0;

    static ResourceKey Name(std::u16string text) { return {std::move(text), 0}; }
    static ResourceKey Id(std::uint16_t id) { return {std::u16string(), id}; }
    bool IsName() const { return !text.empty(); }
    bool operator==(const ResourceKey& other) const { return text == other.text && id == other.id; }
};

struct ResourceLanguage {
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    std::vector<std::uint8_t> data;
};

struct ResourceName {
    ResourceKey key;
    std::vector<ResourceLanguage> languages;
};

struct ResourceType {
    ResourceKey key;
    std::vector<ResourceName> names;
};

using ResourceTree = std::vector<ResourceType>;

// The parts of a PE image's headers that the tool needs.
struct PEHeaders {
    std::uint32_t signature = 0;       // file offset of "PE\0\0"
    std::uint32_t fileHeader = 0;      // file offset of the COFF file header
    std::uint32_t optionalHeader = 0;  // file offset of the optional header
    std::uint32_t optionalSize = 0;
    bool plus = false;                 // PE32+ (64-bit) optional header
    std::uint32_t sectionTable = 0;
    std::uint32_t sectionCount = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t dataDirectories = 0;  // file offset of data directory 0
    std::uint32_t dataDirectoryCount = 0;
};

// Parses the headers; false with a reason in `error` when `image` is not a
// PE image the tool can change.
bool ParsePEHeaders(const std::vector<std::uint8_t>& image, PEHeaders* headers, std::string* error);

// Reads the whole resource tree of the image (empty when it has none).
bool ReadResourceTree(const std::vector<std::uint8_t>& image, const PEHeaders& headers, ResourceTree* tree,
                      std::string* error);

// Sets the resource of `type` and `name` to one language entry holding `data`.
void SetResource(ResourceTree* tree, const ResourceKey& type, const ResourceKey& name, std::uint16_t language,
                 std::vector<std::uint8_t> data);

// Removes the resource of `type` and `name` in every language (and the type
// when nothing else is left in it); nothing when there is none.
void RemoveResource(ResourceTree* tree, const ResourceKey& type, const ResourceKey& name);

// The bytes of a resource section for `tree` placed at virtual address
// `sectionAddress`.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTree& tree, std::uint32_t sectionAddress);

// Replaces the resource tree of the image by `tree` (steps 3 and 4 above).
bool WriteResourceTree(std::vector<std::uint8_t>* image, const ResourceTree& tree, std::string* error);

// The PE checksum of an image whose checksum field lies at `checksumOffset`.
std::uint32_t ComputePEChecksum(const std::vector<std::uint8_t>& image, std::uint32_t checksumOffset);

// Attaches `archive` as the resource "IDR_ARCHIVE" of the type named
// "RT_RCDATA" in `language` (the language of an existing one is kept when
// `language` is 0; 1033 when there is none), and `manifest`, when given, as
// "IDR_MANIFEST" of the same type in the archive's language. Without a
// manifest, one attached before is removed: a program never carries the
// manifest of another archive.
bool AttachArchiveToPE(std::vector<std::uint8_t>* image, const std::vector<std::uint8_t>& archive,
                       std::uint16_t language, std::string* error,
                       const std::vector<std::uint8_t>* manifest = nullptr);

}  // namespace pack
