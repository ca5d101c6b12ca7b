// EXEImageFileObject: parsing, resource lookup and the read-only window, on
// small PE images built in memory (pe_test_image.h).
#include "files/exe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "tests/unit/support/pe_test_image.h"

namespace {

using pe_test::Named;
using pe_test::Numbered;
using pe_test::Put16;
using pe_test::Put32;

// "有効な PE イメージファイルではありません。"
const char kNotPEImage[] =
    "\x97L\x8C\xF8\x82\xC8 PE \x83" "C\x83\x81\x81[\x83W\x83t\x83@\x83" "C\x83\x8B\x82\xC5\x82\xCD\x82\xA0\x82"
    "\xE8\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// "OpenPEImageFile 関数でイメージファイルが開かれていません。"
const char kNotOpened[] =
    "OpenPEImageFile \x8A\xD6\x90\x94\x82\xC5\x83" "C\x83\x81\x81[\x83W\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8A"
    "J\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// "リソースセクションがありません。"
const char kNoResourceSection[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83Z\x83N\x83V\x83\x87\x83\x93\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x81" "B";
// "リソースタイプが見つかりません。"
const char kTypeNotFound[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83^\x83" "C\x83v\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x81" "B";
// "リソース識別子が見つかりません。"
const char kNameNotFound[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x8E\xAF\x95\xCA\x8Eq\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82"
    "\xF1\x81" "B";
// "言語識別子が見つかりません。"
const char kLanguageNotFound[] =
    "\x8C\xBE\x8C\xEA\x8E\xAF\x95\xCA\x8Eq\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";
// "データエントリが不正です。"
const char kBadDataEntry[] = "\x83" "f\x81[\x83^\x83G\x83\x93\x83g\x83\x8A\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7\x81" "B";
// "リソースデータが見つかりませんでした。"
const char kOutsideImage[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x83" "f\x81[\x83^\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
    "\x82\xC5\x82\xB5\x82\xBD\x81" "B";

// "データ" and "名前" in Shift-JIS.
const char kDataText[] = "\x83" "f\x81[\x83^";
const char kNameText[] = "\x96\xBC\x91O";

// The text of a result: "" for success, the message for the message form.
std::string Text(KRTError error) {
    if (error == krtErrorSuccess) return "";
    if (static_cast<std::uintptr_t>(error) < 0x10000) return "code " + std::to_string(error);
    return reinterpret_cast<const char*>(error);
}

struct MemoryImage {
    explicit MemoryImage(const std::vector<std::uint8_t>& bytes) {
        EXPECT_EQ(file.Create(static_cast<std::uint32_t>(bytes.size())), krtErrorSuccess);
        EXPECT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
        file.Seek(0, FromBegin);
    }
    EMemoryFile file;
};

std::string ReadAll(EXEImageFileObject& window) {
    std::string out(window.GetLength() + 16, '\0');
    out.resize(window.Read(out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

std::vector<pe_test::Resource> SampleResources() {
    return {
        {Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 1041, "japanese archive"},
        {Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 1033, "english archive"},
        {Numbered(10), Numbered(1), 1041, "numeric ten, one"},
        {Named(u"RT_RCDATA"), Numbered(7), 1033, "named type, id seven"},
        {Numbered(10), Named(u"IDR_ARCHIVE"), 1033, "numeric ten, named"},
        {Named(u"データ"), Named(u"名前"), 1041, "kana names"},
    };
}

TEST(EXEImageFileObject, RefusesWhatIsNoUsablePEImage) {
    const std::vector<pe_test::Resource> one = {{Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 1033, "data"}};
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const std::uint32_t rsrc = pe_test::kSectionTable + 40;
    const std::uint32_t entry = pe_test::BuildTestImage(one).firstDataEntry;
    const Case cases[] = {
        {"shorter than a DOS header", [](auto& b) { b.resize(63); }},
        {"signature offset within 228 bytes of the end",
         [](auto& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size()) - 227); }},
        {"signature offset near 4 GiB", [](auto& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }},
        {"signature PE with non-zero bytes", [](auto& b) { b[pe_test::kSignatureOffset + 3] = 1; }},
        {"no sections", [](auto& b) { Put16(b, pe_test::kSignatureOffset + 4 + 2, 0); }},
        {"no .rsrc section", [=](auto& b) { std::memcpy(&b[rsrc], ".data\0\0\0", 8); }},
        {".rsrc with a fourth character", [=](auto& b) { std::memcpy(&b[rsrc], ".rsrc\0\0x", 8); }},
        {"section table past the end", [](auto& b) { Put16(b, pe_test::kSignatureOffset + 4 + 16, 0xFF00); }},
        {"resource directory past the end", [=](auto& b) { Put32(b, rsrc + 20, 0x7FFFFF00); }},
        {"empty resource directory", [](auto& b) { Put16(b, pe_test::kResourceRaw + 12, 0); }},
        {"resource data before the section table",
         [=](auto& b) { Put32(b, entry, pe_test::kResourceAddress - pe_test::kResourceRaw + 0x100); }},
        {"resource data past the end of the file",
         [=](auto& b) { Put32(b, entry, pe_test::kResourceAddress + 0x100000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pe_test::Built built = pe_test::BuildTestImage(one);
        c.damage(built.image);
        MemoryImage memory(built.image);
        EXEImageFileObject image;
        EXPECT_EQ(Text(image.OpenPEImageFile(&memory.file)), kNotPEImage);
        EXPECT_EQ(image.attributes, std::uint32_t{OpenRead});
        EXPECT_EQ(Text(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), kNoResourceSection);
        EXPECT_EQ(image.GetLength(), 0u);
    }
}

TEST(EXEImageFileObject, OpenResourceNeedsAnOpenedImage) {
    EXEImageFileObject image;
    EXPECT_EQ(Text(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), kNotOpened);
    EXPECT_EQ(image.attributes, 0u);

    MemoryImage memory(pe_test::BuildTestImage(SampleResources()).image);
    ASSERT_EQ(image.OpenPEImageFile(&memory.file), krtErrorSuccess);
    image.Close();
    EXPECT_EQ(Text(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), kNotOpened);
}

TEST(EXEImageFileObject, FindsResourcesByTextIdAndLanguage) {
    MemoryImage memory(pe_test::BuildTestImage(SampleResources()).image);
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&memory.file), krtErrorSuccess);
    EXPECT_EQ(image.attributes, std::uint32_t{OpenRead});

    const char* ten = EXEImageFileObject::ResourceId(10);
    struct Case {
        const char* type;
        const char* name;
        std::uint16_t language;
        std::string result;  // the data, or the failure text
    };
    const Case cases[] = {
        {"RT_RCDATA", "IDR_ARCHIVE", 0, "japanese archive"},  // language 0: the first listed
        {"RT_RCDATA", "IDR_ARCHIVE", 1041, "japanese archive"},
        {"RT_RCDATA", "IDR_ARCHIVE", 1033, "english archive"},
        {"RT_RCDATA", "IDR_ARCHIVE", 2052, kLanguageNotFound},
        {"rt_rcdata", "IDR_ARCHIVE", 0, kTypeNotFound},  // names compare case-sensitively
        {"RT_RCDATA", "idr_archive", 0, kNameNotFound},
        {"RT_RCDAT", "IDR_ARCHIVE", 0, kTypeNotFound},  // a prefix is not the name
        {"RT_RCDATA", "IDR_ARCHIVE_", 0, kNameNotFound},
        {"IDR_ARCHIVE", "IDR_ARCHIVE", 0, kTypeNotFound},
        {ten, "IDR_ARCHIVE", 0, "numeric ten, named"},  // the number 10 is not the name "RT_RCDATA"
        {ten, EXEImageFileObject::ResourceId(1), 0, "numeric ten, one"},
        {ten, EXEImageFileObject::ResourceId(7), 0, kNameNotFound},
        {"RT_RCDATA", EXEImageFileObject::ResourceId(7), 0, "named type, id seven"},
        {"RT_RCDATA", EXEImageFileObject::ResourceId(1), 0, kNameNotFound},
        {EXEImageFileObject::ResourceId(11), "IDR_ARCHIVE", 0, kTypeNotFound},
        {"10", "IDR_ARCHIVE", 0, kTypeNotFound},  // a text is never read as a number
        {"", "IDR_ARCHIVE", 0, kTypeNotFound},
        {kDataText, kNameText, 0, "kana names"},  // Shift-JIS texts compared as UTF-16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const KRTError result = image.OpenResource(c.type, c.name, c.language);
        if (result == krtErrorSuccess) {
            EXPECT_EQ(ReadAll(image), c.result);
        } else {
            EXPECT_EQ(Text(result), c.result);
            EXPECT_EQ(image.GetLength(), 0u);  // a failed selection leaves no window
        }
    }
}

TEST(EXEImageFileObject, WindowReadsAndSeeksWithinTheResourceOnly) {
    const std::string data = "0123456789abcdef";
    pe_test::Built built = pe_test::BuildTestImage({
        {Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 1033, data},
        {Named(u"RT_RCDATA"), Named(u"OTHER"), 1033, "other bytes"},
    });
    MemoryImage memory(built.image);
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&memory.file), krtErrorSuccess);
    EXPECT_EQ(image.GetLength(), 0u);  // no window yet
    EXPECT_EQ(image.Read(nullptr, 4), 0u);
    ASSERT_EQ(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), krtErrorSuccess);

    EXPECT_EQ(image.GetWindowOffset(), built.firstData);
    EXPECT_EQ(memory.file.GetPosition(), built.firstData);  // the file is sought to the data
    EXPECT_EQ(image.GetLength(), data.size());
    EXPECT_EQ(image.GetLargeLength(), data.size());
    EXPECT_EQ(image.GetPosition(), 0u);
    EXPECT_EQ(ReadAll(image), data);
    char byte = 0;
    EXPECT_EQ(image.Read(&byte, 1), 0u);  // the bytes after the window are not the resource's

    struct Step {
        std::int32_t distance;
        int origin;
        std::uint32_t position;
        std::string next4;  // what a 4-byte read returns from there
    };
    const Step steps[] = {
        {-1, FromBegin, 0, "0123"},
        {5, FromBegin, 5, "5678"},
        {-2, FromCurrent, 7, "789a"},
        {-3, FromEnd, 13, "def"},
        {100, FromCurrent, 16, ""},
        {-100, FromEnd, 0, "0123"},
        {3, 7, 3, "3456"},  // an unknown origin counts from the beginning
        {0x7FFFFFFF, FromBegin, 16, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.distance);
        EXPECT_EQ(image.Seek(s.distance, s.origin), s.position);
        EXPECT_EQ(image.GetPosition(), s.position);
        char buffer[4] = {};
        EXPECT_EQ(std::string(buffer, image.Read(buffer, 4)), s.next4);
    }

    // Another resource of the same image.
    ASSERT_EQ(image.OpenResource("RT_RCDATA", "OTHER", 1033), krtErrorSuccess);
    EXPECT_EQ(ReadAll(image), "other bytes");
    // The underlying file moved by someone else: no bytes from outside.
    memory.file.Seek(0, FromBegin);
    EXPECT_EQ(image.Read(&byte, 1), 0u);
}

TEST(EXEImageFileObject, IsAReadOnlyFileObjectWithoutCopies) {
    MemoryImage memory(pe_test::BuildTestImage(SampleResources()).image);
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&memory.file), krtErrorSuccess);
    ASSERT_EQ(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), krtErrorSuccess);
    const std::uint32_t length = memory.file.GetLength();

    EXPECT_EQ(image.Write("xyz", 3), 0u);
    EXPECT_EQ(memory.file.GetLength(), length);
    EXPECT_EQ(image.Duplicate(), nullptr);
    EXPECT_EQ(image.OpenRelative(u"other", OpenRead), nullptr);
    EXPECT_EQ(image.SetEndOfFile(), krtErrorFailed);
    EXPECT_EQ(image.Reserved(1, 2, 3, 4, 5), 0u);
    EXPECT_STREQ(image.GetClassName(), "EXEImageFileObject");
    EXPECT_TRUE(image.IsKindOf(&KRTFileObject::classRecord));
    EXPECT_EQ(krtDynamicCast<EXEImageFileObject>(&image), &image);
}

TEST(EXEImageFileObject, DamagedTreeEndsTheSearchWithItsMessage) {
    // Two resources; the second one is damaged, the first stays readable and
    // keeps the image copy's end (its data comes first).
    const std::vector<pe_test::Resource> resources = {
        {Named(u"A"), Named(u"GOOD"), 1033, "good"},
        {Named(u"B"), Named(u"BAD"), 1033, "bad data"},
    };
    const std::uint32_t root = pe_test::kResourceRaw;
    // Directories in the builder's order: root (16+16), type A (16+8), the
    // languages of GOOD (16+8), type B at 0x50 (16+8), the languages of BAD
    // at 0x68 (16+8); the data entry of BAD is the second one.
    const std::uint32_t typeB = root + 0x50, nameBad = root + 0x68;
    struct Case {
        const char* what;
        std::function<void(pe_test::Built&)> damage;
        const char* result;
    };
    const Case cases[] = {
        // (Data just before the section would come first in the file and cut
        // the image copy short; this address lies before the file's start.)
        {"data before the section",
         [](pe_test::Built& b) {
             Put32(b.image, b.firstDataEntry + 16, pe_test::kResourceAddress - pe_test::kResourceRaw - 8);
         },
         kBadDataEntry},
        {"data past the section's raw data",
         [](pe_test::Built& b) { Put32(b.image, b.firstDataEntry + 16 + 4, 0x10000); }, kBadDataEntry},
        {"data end wrapping 32 bits",
         [](pe_test::Built& b) {
             Put32(b.image, b.firstDataEntry + 16, pe_test::kResourceAddress + 0x100);
             Put32(b.image, b.firstDataEntry + 16 + 4, 0xFFFFFF80u);
         },
         kBadDataEntry},
        {"name string outside the image copy",
         [=](pe_test::Built& b) { Put32(b.image, typeB + 16, 0x80000000u | 0x7FFF0000u); }, kOutsideImage},
        {"name string longer than the image copy",
         [=](pe_test::Built& b) {
             const std::uint32_t string = root + (pe_test::Get32(b.image, typeB + 16) & 0x7FFFFFFFu);
             Put16(b.image, string, 0xFFFF);
         },
         kOutsideImage},
        {"language directory outside the image copy",
         [=](pe_test::Built& b) { Put32(b.image, typeB + 16 + 4, 0x80000000u | 0x00FFFFF0u); }, kOutsideImage},
        {"data entry outside the image copy",
         [=](pe_test::Built& b) { Put32(b.image, nameBad + 16 + 4, 0x00FFFFF0u); }, kOutsideImage},
        {"language count past the image copy",
         [=](pe_test::Built& b) { Put16(b.image, nameBad + 14, 0xFFFF); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pe_test::Built built = pe_test::BuildTestImage(resources);
        ASSERT_EQ(pe_test::Get32(built.image, nameBad + 16), 1033u);  // the layout assumed above
        c.damage(built);
        MemoryImage memory(built.image);
        EXEImageFileObject image;
        ASSERT_EQ(image.OpenPEImageFile(&memory.file), krtErrorSuccess);
        if (c.result != nullptr) {
            EXPECT_EQ(Text(image.OpenResource("B", "BAD", 0)), c.result);
        } else {
            // The first language entry is still there; one that is asked for
            // by id runs past the copy.
            EXPECT_EQ(Text(image.OpenResource("B", "BAD", 2052)), kOutsideImage);
        }
        EXPECT_EQ(image.GetLength(), 0u);
        ASSERT_EQ(image.OpenResource("A", "GOOD", 0), krtErrorSuccess);
        EXPECT_EQ(ReadAll(image), "good");
    }
}

// An image whose root has `count` entries that all lead to the same name
// directory, whose entries all lead to the same language directory, whose
// entries all name the same data entry (8 bytes of 'x').
std::vector<std::uint8_t> SharedTreeImage(std::uint32_t count) {
    const std::uint32_t names = 16 + 8 * count, languages = names + 16 + 8 * count;
    const std::uint32_t entry = languages + 16 + 8 * count;
    std::vector<std::uint8_t> tree(entry + 16 + 8, 'x');
    auto directory = [&](std::uint32_t at, std::uint32_t target) {
        std::memset(&tree[at], 0, 16);
        Put16(tree, at + 14, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Put32(tree, at + 16 + 8 * i, i + 1);
            Put32(tree, at + 20 + 8 * i, target);
        }
    };
    directory(0, 0x80000000u | names);
    directory(names, 0x80000000u | languages);
    directory(languages, entry);
    Put32(tree, entry, pe_test::kResourceAddress + entry + 16);
    Put32(tree, entry + 4, 8);
    Put32(tree, entry + 8, 0);
    Put32(tree, entry + 12, 0);

    std::vector<std::uint8_t> b = pe_test::BuildTestImage({{Numbered(1), Numbered(1), 1033, "x"}}).image;
    b.resize(pe_test::kResourceRaw);
    b.insert(b.end(), tree.begin(), tree.end());
    Put32(b, pe_test::kSectionTable + 40 + 8, static_cast<std::uint32_t>(tree.size()));
    Put32(b, pe_test::kSectionTable + 40 + 16, static_cast<std::uint32_t>(tree.size()));
    return b;
}

TEST(EXEImageFileObject, SharedSubdirectoriesAreWalkedOnce) {
    // Visited entry by entry, 20000 entries per level are 20000^3 visits; the
    // walk visits each distinct directory once and finds the data.
    MemoryImage shared(SharedTreeImage(20000));
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&shared.file), krtErrorSuccess);
    ASSERT_EQ(image.OpenResource(EXEImageFileObject::ResourceId(20000), EXEImageFileObject::ResourceId(1), 0),
              krtErrorSuccess);
    EXPECT_EQ(ReadAll(image), "xxxxxxxx");

    // More entries than any real resource tree holds (3 x 22000): refused
    // rather than walked without bound.
    MemoryImage huge(SharedTreeImage(22000));
    EXPECT_EQ(Text(image.OpenPEImageFile(&huge.file)), kNotPEImage);
}

}  // namespace
