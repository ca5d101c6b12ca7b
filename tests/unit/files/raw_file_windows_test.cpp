// The Windows side of ERawFile: the drive-root test, and OpenRelative on
// C:\games\data\a.bin with its four name forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "files/raw_file.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

TEST(RawFileWindows, DriveWithoutRootFailsBeforeCreateFile) {
    // CreateFileA would set ERROR_PATH_NOT_FOUND for a missing drive; the
    // drive-root test refuses first, so the marker survives.
    ERawFile file;
    plat::FileSetLastError(0x2A2A);
    EXPECT_NE(file.Open("Q:\\x", 0x12), krtErrorSuccess);
    EXPECT_NE(plat::FileGetLastError(), plat::kFileErrorPathNotFound);
    EXPECT_EQ(file.attributes, 0u);
    // A drive that exists goes on to CreateFileA.
    EXPECT_NE(file.Open("C:\\no-such-dir-krt\\x", 0x12), krtErrorSuccess);
    EXPECT_EQ(plat::FileGetLastError(), plat::kFileErrorPathNotFound);
}

class OpenRelativeWindows : public ::testing::Test {
protected:
    void SetUp() override {
        Make("C:\\games\\data\\a.bin", "A");
        Make("C:\\games\\data\\b.bin", "B");
        Make("C:\\x\\c.bin", "C");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all("C:\\games", ignored);
        fs::remove_all("C:\\x", ignored);
    }
    static void Make(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
};

TEST_F(OpenRelativeWindows, FourNameForms) {
    ERawFile file;
    ASSERT_EQ(file.Open("C:\\games\\data\\a.bin", 0x12), krtErrorSuccess);
    EXPECT_STREQ(file.GetPath().GetText(), "C:\\games\\data\\a.bin");
    EXPECT_EQ(file.GetFileNamePart(), 14u);  // "a.bin"

    struct Case {
        const char16_t* name;
        const char* opens;  // null when the open fails
    };
    const Case cases[] = {
        {u"b.bin", "C:\\games\\data\\b.bin"},
        {u"\\x\\c.bin", "C:\\x\\c.bin"},
        {u"", nullptr},  // C:\games\data\ is a directory, not a file
    };
    for (const Case& c : cases) {
        std::unique_ptr<KRTFileObject> opened(file.OpenRelative(c.name, 0x12));
        if (!c.opens) {
            EXPECT_EQ(opened, nullptr);
            continue;
        }
        ASSERT_NE(opened, nullptr) << c.opens;
        EXPECT_STREQ(static_cast<ERawFile*>(opened.get())->GetPath().GetText(), c.opens);
    }

    // Another drive: D: on a machine that has one; under wine the drive Z:
    // maps the host's root, so the form is tried in its \tmp.
    for (std::string place : {"D:\\", "Z:\\tmp\\"}) {
        std::string root = place.substr(0, 3);
        if (plat::FileGetDriveType(root.c_str()) <= plat::kDriveNoRootDir || !fs::exists(place)) continue;
        std::string target = place + "krt-relative-e.bin";
        {
            std::ofstream out(target, std::ios::binary);
            if (!out) continue;  // not writable here
            out << "E";
        }
        std::u16string name(target.begin(), target.end());
        std::unique_ptr<KRTFileObject> opened(file.OpenRelative(name.c_str(), 0x12));
        ASSERT_NE(opened, nullptr) << target;
        EXPECT_STREQ(static_cast<ERawFile*>(opened.get())->GetPath().GetText(), target.c_str());
        opened.reset();
        std::cout << "[   INFO   ] other drive form tried with " << target << "\n";
        std::error_code ignored;
        fs::remove(target, ignored);
        break;
    }
}

}  // namespace
