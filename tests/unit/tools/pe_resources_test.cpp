// Writing resource sections into PE images: the tree survives, the archive
// resource is found by the program's own reader, and the image's headers stay
// consistent whether the section is rewritten in place or added.
#include "tools/pe_resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/exe_image.h"
#include "files/memory_file.h"
#include "tests/unit/support/pe_test_image.h"
#include "tools/attach.h"

namespace {

using pe_test::Get32;
using pe_test::Named;
using pe_test::Numbered;
using pe_test::Put16;
using pe_test::Put32;

// Skips the 4-byte PE signature and the 20-byte file header. Offsets added to it below are those
// of the 32-bit optional header: image size at 56, checksum at 64, data directories from 96, 8
// bytes each, so the resource directory (entry 2) is at 96 + 16.
constexpr std::uint32_t kOptional = pe_test::kSignatureOffset + 4 + 20;

std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t SectionCount(const std::vector<std::uint8_t>& b) { return Get16(b, pe_test::kSignatureOffset + 6); }
// A section name fills up to 8 bytes and has no terminator when it uses them all, as ".oldrsrc"
// does; strnlen stops the read there.
std::string SectionName(const std::vector<std::uint8_t>& b, std::uint32_t index) {
    const char* name = reinterpret_cast<const char*>(&b[pe_test::kSectionTable + 40 * index]);
    return std::string(name, strnlen(name, 8));
}
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The data of one resource as the program's own reader finds it, or the
// reader's failure text.
std::string Lookup(const std::vector<std::uint8_t>& image, const char* type, const char* name,
                   std::uint16_t language) {
    // The reader works on a file object, so the image is first copied into one in memory. Failures
    // come back as text starting with "error: ", which lets a test compare content and failure
    // through the same string.
    EMemoryFile file;
    EXPECT_EQ(file.Create(static_cast<std::uint32_t>(image.size())), krtErrorSuccess);
    file.Write(image.data(), static_cast<std::uint32_t>(image.size()));
    EXEImageFileObject reader;
    KRTError result = reader.OpenPEImageFile(&file);
    // Runs only when the image opened, so the text returned below belongs to the first step that
    // failed.
    if (result == krtErrorSuccess) result = reader.OpenResource(type, name, language);
    if (result != krtErrorSuccess) return "error: " + std::string(krtGetErrorMessage(result));
    std::string data(reader.GetLength(), '\0');
    // Cut to the count actually read, so a short read shows up as a difference.
    data.resize(reader.Read(data.data(), reader.GetLength()));
    return data;
}

// Adds a section after the last one (in address and file order), as a
// linker puts ".reloc" behind ".rsrc".
void AddSection(std::vector<std::uint8_t>& b, const char* name, const std::string& content) {
    // Needs a free 40-byte slot behind the last section header and content of at most 0x200 bytes,
    // since the final resize would cut anything longer.
    const std::uint32_t count = SectionCount(b);
    const std::uint32_t last = pe_test::kSectionTable + 40 * (count - 1);
    const std::uint32_t header = last + 40;
    // The next free page: a last section at 0x2000 with virtual size 0x123 gives 0x3122 before
    // masking and 0x3000 after it.
    const std::uint32_t address = (Get32(b, last + 12) + Get32(b, last + 8) + 0xFFF) & ~0xFFFu;
    // Taken before the content is appended; the header has to point at the old end of the file.
    const std::uint32_t raw = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[header], name, std::strlen(name));
    Put32(b, header + 8, static_cast<std::uint32_t>(content.size()));
    Put32(b, header + 12, address);
    Put32(b, header + 16, 0x200);
    Put32(b, header + 20, raw);
    Put32(b, header + 36, 0x42000040);
    Put16(b, pe_test::kSignatureOffset + 6, count + 1);
    // The image now ends one page after the new section's address, which is enough because the
    // content is shorter than a page.
    Put32(b, kOptional + 56, address + 0x1000);
    b.insert(b.end(), content.begin(), content.end());
    b.resize(raw + 0x200, 0);
}

// Mixes named and numbered types and names in two languages. The named type "RT_RCDATA" and the
// number 10 must stay separate types, and "RT_RCDATA" holds a second resource, so replacing the
// archive must not drop its sibling.
std::vector<pe_test::Resource> SampleResources() {
    return {
        {Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 1041, "old archive"},
        {Numbered(10), Numbered(1), 1033, "numeric"},
        {Named(u"RT_RCDATA"), Numbered(7), 1033, "seven"},
        {Numbered(24), Numbered(1), 1033, "<manifest/>"},
        {Named(u"データ"), Named(u"名前"), 1041, "kana"},
    };
}

// The resources of SampleResources other than the archive, unchanged.
void ExpectOthersKept(const std::vector<std::uint8_t>& image) {
    EXPECT_EQ(Lookup(image, EXEImageFileObject::ResourceId(10), EXEImageFileObject::ResourceId(1), 1033), "numeric");
    // Language 0 asks for no particular language; the entry stored under 1033 is still expected.
    EXPECT_EQ(Lookup(image, "RT_RCDATA", EXEImageFileObject::ResourceId(7), 0), "seven");
    EXPECT_EQ(Lookup(image, EXEImageFileObject::ResourceId(24), EXEImageFileObject::ResourceId(1), 0), "<manifest/>");
    // The same type and name as in SampleResources, given to the reader as Shift-JIS bytes. The
    // literal is split after \x83 because the letter f is a hex digit and would become part of the
    // escape.
    EXPECT_EQ(Lookup(image, "\x83" "f\x81[\x83^", "\x96\xBC\x91O", 1041), "kana");
}

// Expects the last header to describe the section that is last in both file and address order.
// Fields are compared with each other and not with constants, so it serves every layout the tests
// produce.
void ExpectConsistentHeaders(const std::vector<std::uint8_t>& image) {
    const std::uint32_t count = SectionCount(image);
    const std::uint32_t last = pe_test::kSectionTable + 40 * (count - 1);
    // The last section's raw data must end exactly at the end of the file: nothing trails it and
    // nothing is cut off.
    EXPECT_EQ(image.size(), Get32(image, last + 20) + Get32(image, last + 16));
    EXPECT_EQ(Get32(image, last + 20) % 0x200, 0u);
    EXPECT_EQ(Get32(image, kOptional + 56), (Get32(image, last + 12) + Get32(image, last + 8) + 0xFFF) & ~0xFFFu);
    EXPECT_EQ(Get32(image, kOptional + 64), pack::ComputePEChecksum(image, kOptional + 64));
    // The resource data directory names the section called ".rsrc".
    for (std::uint32_t i = 0; i < count; ++i) {
        // The whole name is compared, so a renamed ".oldrsrc" is passed over and the directory has
        // to point at the new section.
        if (SectionName(image, i) == ".rsrc") {
            const std::uint32_t header = pe_test::kSectionTable + 40 * i;
            EXPECT_EQ(Get32(image, kOptional + 96 + 16), Get32(image, header + 12));
            EXPECT_EQ(Get32(image, kOptional + 96 + 20), Get32(image, header + 8));
        }
    }
}

TEST(PEResourceWriter, ReplacesTheArchiveInPlaceWhenResourcesComeLast) {
    std::vector<std::uint8_t> image = pe_test::BuildTestImage(SampleResources()).image;
    std::string error;
    // Language 0 keeps the language the archive already has, here 1041.
    ASSERT_TRUE(pack::AttachArchiveToPE(&image, Bytes("the new archive"), 0, &error)) << error;

    EXPECT_EQ(SectionCount(image), 2u);
    EXPECT_EQ(SectionName(image, 1), ".rsrc");
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 0), "the new archive");
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 1041), "the new archive");  // its language is kept
    ExpectOthersKept(image);
    ExpectConsistentHeaders(image);

    // With a language given, the archive has that one language only.
    ASSERT_TRUE(pack::AttachArchiveToPE(&image, Bytes("english"), 1033, &error)) << error;
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 1033), "english");
    // The 1041 entry must be gone, not merely joined by the 1033 one.
    EXPECT_NE(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 1041).find("error: "), std::string::npos);
    ExpectOthersKept(image);
}

TEST(PEResourceWriter, AddsASectionWhenResourcesAreNotLastThenReusesIt) {
    std::vector<std::uint8_t> image = pe_test::BuildTestImage(SampleResources()).image;
    AddSection(image, ".reloc", "relocation bytes");
    // Taken after the extra section is added, so the comparison below covers its bytes too.
    const std::vector<std::uint8_t> before = image;
    std::string error;
    ASSERT_TRUE(pack::AttachArchiveToPE(&image, Bytes("archive one"), 0, &error)) << error;

    // Stops the test here if the count is wrong, because the name checks below index up to the
    // fourth header.
    ASSERT_EQ(SectionCount(image), 4u);
    EXPECT_EQ(SectionName(image, 1), ".oldrsrc");
    EXPECT_EQ(SectionName(image, 2), ".reloc");
    EXPECT_EQ(SectionName(image, 3), ".rsrc");
    // Everything that was in the file stays where it was.
    EXPECT_TRUE(std::equal(before.begin() + 0x200, before.end(), image.begin() + 0x200));
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 0), "archive one");
    ExpectOthersKept(image);
    ExpectConsistentHeaders(image);

    // The added section is now last: a second attachment replaces it.
    const std::size_t size = image.size();
    ASSERT_TRUE(pack::AttachArchiveToPE(&image, Bytes("archive two"), 0, &error)) << error;
    EXPECT_EQ(SectionCount(image), 4u);
    // Both archive texts are 11 characters long, so the rebuilt section needs the same space. A
    // second attachment that added a section or left the first archive behind would make the file
    // grow.
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 0), "archive two");
    ExpectOthersKept(image);
    ExpectConsistentHeaders(image);
}

TEST(PEResourceWriter, AddsTheResourceToAnImageWithoutResources) {
    // Even with an empty resource list the built image has a second section header, which has to
    // be removed by hand.
    std::vector<std::uint8_t> image = pe_test::BuildTestImage({}).image;
    // No resource section at all: drop it and its data directory.
    Put16(image, pe_test::kSignatureOffset + 6, 1);
    std::memset(&image[pe_test::kSectionTable + 40], 0, 40);
    Put32(image, kOptional + 96 + 16, 0);
    Put32(image, kOptional + 96 + 20, 0);
    image.resize(0x400);
    std::string error;
    ASSERT_TRUE(pack::AttachArchiveToPE(&image, Bytes("archive"), 0, &error)) << error;
    EXPECT_EQ(SectionCount(image), 2u);
    EXPECT_EQ(Lookup(image, "RT_RCDATA", "IDR_ARCHIVE", 1033), "archive");  // windres's default language
    ExpectConsistentHeaders(image);
}

TEST(PEResourceWriter, RefusesImagesItCannotChangeSafely) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*damage)(std::vector<std::uint8_t>&);
        const char* error;
    };
    // Each case damages one thing and names a part of the message it must produce. For "signed"
    // that is the size field of data directory 4, the certificate table: 96 + 8 * 4 + 4.
    const Case cases[] = {
        {"signed", [](auto& b) { Put32(b, kOptional + 96 + 8 * 4 + 4, 0x100); }, "signed"},
        {"no room for a section header",
         [](auto& b) {
             // With resources last the section would be rewritten in place and no header needed;
             // the extra section forces the path that adds one.
             AddSection(b, ".reloc", "r");
             Put32(b, pe_test::kSectionTable + 20, 0x1C0);  // .text's raw data starts early
         },
         "no room"},
        {"not a PE image", [](auto& b) { b[0] = 'Z'; }, "not a PE image"},
        {"unknown optional header", [](auto& b) { Put16(b, kOptional, 0x107); }, "optional header"},
        {"resource data outside the file", [](auto& b) { Put32(b, pe_test::kResourceRaw + 0x50, 0x7FFFFFF0u); },
         "outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = pe_test::BuildTestImage({{Named(u"A"), Named(u"B"), 1033, "x"}}).image;
        // The data entry's offset assumed above.
        ASSERT_EQ(pe_test::BuildTestImage({{Named(u"A"), Named(u"B"), 1033, "x"}}).firstDataEntry,
                  pe_test::kResourceRaw + 0x50);
        c.damage(image);
        // Copied after the damage: a refused image must come back exactly as it was handed in,
        // with no half-made change.
        const std::vector<std::uint8_t> before = image;
        std::string error;
        EXPECT_FALSE(pack::AttachArchiveToPE(&image, Bytes("archive"), 0, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(image, before);
    }
}

TEST(PEResourceWriter, DirectoriesAreSortedForTheSystemLoader) {
    pack::ResourceTree tree;
    for (const char16_t* name : {u"b", u"A", u"AB", u"a"}) {
        pack::SetResource(&tree, pack::ResourceKey::Name(name), pack::ResourceKey::Id(1), 1033, {1});
    }
    pack::SetResource(&tree, pack::ResourceKey::Id(3), pack::ResourceKey::Id(1), 1033, {1});
    pack::SetResource(&tree, pack::ResourceKey::Id(1), pack::ResourceKey::Id(1), 1041, {1});
    // No language is merged here: setting 1033 removes the 1041 entry of the same type and name.
    pack::SetResource(&tree, pack::ResourceKey::Id(1), pack::ResourceKey::Id(1), 1033, {2});  // replaces 1041
    // 0x5000 is the address the section will be loaded at. Data entries store addresses that
    // include it, while directory and name offsets count from the section's start.
    const std::vector<std::uint8_t> section = pack::BuildResourceSection(tree, 0x5000);

    EXPECT_EQ(Get16(section, 12), 4u);  // named entries
    EXPECT_EQ(Get16(section, 14), 2u);  // id entries
    auto nameAt = [&](std::size_t entry) {
        // The top bit of an entry's first field marks a name offset and is masked off. At that
        // offset lie a 16-bit length and then that many UTF-16 units, without a terminator.
        const std::uint32_t at = Get32(section, 16 + 8 * entry) & 0x7FFFFFFFu;
        std::u16string text;
        for (std::uint32_t i = 0; i < Get16(section, at); ++i) text.push_back(Get16(section, at + 2 + 2 * i));
        return text;
    };
    // Case-folded order; equal folded names by length, then by units.
    EXPECT_EQ(nameAt(0), u"A");
    EXPECT_EQ(nameAt(1), u"a");
    EXPECT_EQ(nameAt(2), u"AB");
    EXPECT_EQ(nameAt(3), u"b");
    // Ids follow the four names, so the first is at 16 + 8 * 4 = 48. They must ascend although 3
    // was set before 1.
    EXPECT_EQ(Get32(section, 16 + 8 * 4), 1u);
    EXPECT_EQ(Get32(section, 16 + 8 * 5), 3u);
    // Type 1 holds one language, 1033 (the second SetResource replaced
    // 1041), whose data lies 8-byte aligned behind all structures.
    const std::uint32_t names = Get32(section, 16 + 8 * 4 + 4) & 0x7FFFFFFFu;
    const std::uint32_t languages = Get32(section, names + 16 + 4) & 0x7FFFFFFFu;
    ASSERT_EQ(Get16(section, languages + 14), 1u);
    EXPECT_EQ(Get32(section, languages + 16), 1033u);
    const std::uint32_t entry = Get32(section, languages + 16 + 4);
    const std::uint32_t data = Get32(section, entry) - 0x5000;
    EXPECT_EQ(Get32(section, entry + 4), 1u);
    EXPECT_EQ(data % 8, 0u);
    EXPECT_GT(data, entry);
    // The byte of the second call for type 1; a 1 here would mean the replaced data survived.
    EXPECT_EQ(section[data], 2);
}

TEST(PEResourceWriter, ChecksumOfKnownBytes) {
    // Words 0x0001 and 0x0002, the checksum field (skipped), 0xFFFF and a
    // last odd byte 0x01: 1 + 2 + 0xFFFF folds to 3, plus 1 is 4, plus the
    // length 11 is 15.
    const std::vector<std::uint8_t> bytes = {1, 0, 2, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0xFF, 1};
    // The sum is 0x10002 before folding; its carry is added back to the low word, 2 + 1 = 3.
    EXPECT_EQ(pack::ComputePEChecksum(bytes, 4), 15u);
}

TEST(AppendedAttachment, ReplacesAnEarlierArchiveOnly) {
    // 12 bytes in all. The literal is split because E is a hex digit and would be read into the
    // escape.
    std::vector<std::uint8_t> program = Bytes("\x7F" "ELF program");
    pack::AttachAppended(&program, Bytes("first archive"));
    pack::AttachAppended(&program, Bytes("second"));
    // Program, second archive and the 24 bytes that each attachment adds behind its archive. The
    // first archive and its 24 bytes are gone.
    EXPECT_EQ(program.size(), 12u + 6u + 24u);
    EXPECT_EQ(std::string(program.begin() + 12, program.begin() + 18), "second");

    // Bytes after an attachment (someone appended more) are not cut away.
    program.push_back('!');
    // The extra byte makes 43. The earlier attachment no longer ends the file, so the third goes
    // behind everything: 43 + 5 + 24 = 72.
    const std::size_t size = program.size();
    pack::AttachAppended(&program, Bytes("third"));
    EXPECT_EQ(program.size(), size + 5 + 24);
    EXPECT_EQ(pack::KindOfProgram(program), pack::ProgramKind::Appended);
    // The leading "MZ" alone decides the kind; these five bytes hold no PE headers.
    EXPECT_EQ(pack::KindOfProgram(Bytes("MZ...")), pack::ProgramKind::PE);
}

}  // namespace
