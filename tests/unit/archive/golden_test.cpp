// The committed golden archive (tests/unit/archive/golden/golden.arc, made
// by golden/make_golden.sh from golden/tree/): every encode type decodes, in
// both modes, to the files it was made from, with each entry's stored form
// as recorded. A change of a decoder, a cipher or the entry layout that
// would make stored archives unreadable fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"
#include "foundation/string/string.h"

namespace {

const std::string kGolden = std::string(KRT_TEST_SOURCE_DIR) + "/tests/unit/archive/golden/";
// "ヴェルモア golden" in Shift-JIS, the first line of golden/password.txt.
const char kPassword[] = "\x83\x94\x83\x46\x83\x8b\x83\x82\x83\x41 golden";

std::string HostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GoldenEntry {
    const char* path;  // below tree/, '/' separators
    std::uint32_t encodeType;
    std::uint64_t stored;  // length of the record body
};

const GoldenEntry kEntries[] = {
    {"bshf_crypt.bin", archiveEncodeBshfCrypt, 132},   {"crypt32.bin", archiveEncodeCrypt32, 44},
    {"empty.dat", archiveEncodeRaw, 0},                {"orvas_code.txt", archiveEncodeOrvasCode, 76},
    {"orvas_crypt.txt", archiveEncodeOrvasCrypt, 164}, {"orvas_crypt32.txt", archiveEncodeOrvasCrypt32, 84},
    {"raw.txt", archiveEncodeRaw, 16},                 {"sub/nested_orvas_code.txt", archiveEncodeOrvasCode, 24},
};

TEST(GoldenArchive, EveryTypeDecodesToItsFile) {
    ERawFile file;
    ASSERT_EQ(krtErrorSuccess, file.Open((kGolden + "golden.arc").c_str(), OpenRead | OpenShareRead));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    for (const GoldenEntry& entry : kEntries) {
        SCOPED_TRACE(entry.path);
        const std::string expected = HostFile(kGolden + "tree/" + entry.path);
        std::string name = entry.path;
        const bool nested = name.rfind("sub/", 0) == 0;
        if (nested) {
            ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("sub"));
            name = name.substr(4);
        }
        const ArchiveEntryInfo* info = archive.GetCurrentDirectory()->FindEntry(name.c_str());
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(entry.encodeType, info->encodeType);
        EXPECT_EQ(expected.size(), info->size);
        const EWideString wide(name.c_str());
        KRTFileObject* view = archive.OpenRelative(wide.GetText(), 0);
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(entry.stored, view->GetLargeLength());
        delete view;
        for (std::uint32_t streaming : {1u, 0u}) {
            ASSERT_EQ(krtErrorSuccess, archive.OpenFile(name.c_str(), kPassword, streaming)) << streaming;
            std::string decoded(expected.size() + 16, '\0');
            std::uint32_t total = 0;
            while (const std::uint32_t got = archive.Read(decoded.data() + total, 7)) total += got;
            decoded.resize(total);
            EXPECT_TRUE(decoded == expected) << streaming;
            EXPECT_EQ(krtErrorSuccess, archive.CloseFile()) << streaming;
        }
        if (nested) {
            ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
        }
    }
}

}  // namespace
