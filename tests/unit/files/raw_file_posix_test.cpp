// The POSIX side of the file layer: full path names in Shift-JIS with
// backslashes, Shift-JIS names whose trail byte is 0x5C, the name forms of
// OpenRelative, and sharing between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/raw_file.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

// "表" is 0x95 0x5C: its trail byte is a backslash.
constexpr char kHyo[] = "\x95\x5C";  // 表
constexpr char kHyoUtf8[] = "\xE8\xA1\xA8";

class RawFilePosix : public ::testing::Test {
protected:
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() / ("krt-posix-" + std::to_string(stamp));
        fs::create_directories(dir_);
        saved_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(saved_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    static void MakeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // The engine's spelling of this test's directory: backslashes.
    std::string Engine() const {
        std::string text = dir_.string();
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return text;
    }

    fs::path dir_, saved_;
};

TEST_F(RawFilePosix, FullPathNames) {
    struct Case {
        std::string path;
        std::string full;      // "~" stands for the current directory
        std::string filePart;  // "" when the path ends in a separator
    };
    const Case cases[] = {
        {"a.bin", "~\\a.bin", "a.bin"},
        {"sub\\..\\b.bin", "~\\b.bin", "b.bin"},
        {".\\x\\.\\y", "~\\x\\y", "y"},
        {"\\x\\..\\y\\.\\z", "\\y\\z", "z"},
        {"/a//b/", "\\a\\b\\", ""},
        {"\\..\\..", "\\", ""},
        {"sub\\..", "~", "~"},
        {std::string("\\x\\") + kHyo + "\\a", std::string("\\x\\") + kHyo + "\\a", "a"},
        {std::string("\\x\\") + kHyo, std::string("\\x\\") + kHyo, kHyo},  // ends in 0x5C, still a name
        {std::string("\\x\\") + kHyo + "\\", std::string("\\x\\") + kHyo + "\\", ""},
    };
    std::string cwd = Engine();
    for (const Case& c : cases) {
        std::string full = c.full;
        if (full[0] == '~') full = cwd + full.substr(1);
        std::string part = c.filePart == "~" ? cwd.substr(cwd.rfind('\\') + 1) : c.filePart;
        char buffer[512];
        char* filePart = nullptr;
        std::uint32_t n = plat::FileGetFullPathName(c.path.c_str(), sizeof buffer, buffer, &filePart);
        ASSERT_EQ(n, full.size()) << c.path;
        EXPECT_EQ(std::string(buffer), full) << c.path;
        if (part.empty()) {
            EXPECT_EQ(filePart, nullptr) << c.path;
        } else {
            ASSERT_NE(filePart, nullptr) << c.path << " -> " << buffer;
            EXPECT_EQ(std::string(filePart), part) << c.path;
        }
        // Too small a buffer: the size needed, with the NUL.
        EXPECT_EQ(plat::FileGetFullPathName(c.path.c_str(), n, buffer, nullptr), n + 1) << c.path;
    }
    char buffer[8];
    EXPECT_EQ(plat::FileGetFullPathName("", sizeof buffer, buffer, nullptr), 0u);
    EXPECT_EQ(plat::FileGetFullPathName(nullptr, sizeof buffer, buffer, nullptr), 0u);
}

TEST_F(RawFilePosix, ShiftJisNamesReachTheSystemAsUtf8) {
    MakeFile(dir_ / kHyoUtf8 / "a.bin", "A");
    MakeFile(dir_ / kHyoUtf8 / "b.bin", "B");
    std::string path = Engine() + "\\" + kHyo + "\\a.bin";
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), 0x12), krtErrorSuccess);
    EXPECT_EQ(std::string(file.GetPath().GetText()), path);
    EXPECT_STREQ(file.GetPath().GetText() + file.GetFileNamePart(), "a.bin");
    // The directory part must not end at the trail byte of "表".
    std::unique_ptr<KRTFileObject> sibling(file.OpenRelative(u"b.bin", 0x12));
    ASSERT_NE(sibling, nullptr);
    char byte = 0;
    ASSERT_EQ(sibling->Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'B');
    // A file created under a Shift-JIS name appears under its UTF-8 name.
    ERawFile created;
    std::string newName = Engine() + "\\" + kHyo + "\\new.bin";
    ASSERT_EQ(created.Open(newName.c_str(), 0x05), krtErrorSuccess);
    EXPECT_TRUE(fs::exists(dir_ / kHyoUtf8 / "new.bin"));
}

TEST_F(RawFilePosix, OpenRelativeNameForms) {
    // The POSIX counterpart of C:\games\data\a.bin: <dir>\games\data\a.bin.
    MakeFile(dir_ / "games/data/a.bin", "A");
    MakeFile(dir_ / "games/data/b.bin", "B");
    MakeFile(dir_ / "x/c.bin", "C");
    MakeFile(dir_ / "D:/e.bin", "E");  // "D:" is just a directory name here
    ERawFile file;
    ASSERT_EQ(file.Open((Engine() + "\\games\\data\\a.bin").c_str(), 0x12), krtErrorSuccess);

    struct Case {
        std::u16string name;
        std::string opens;  // "" when the open fails
    };
    std::string root = Engine();
    const Case cases[] = {
        {u"b.bin", root + "\\games\\data\\b.bin"},
        // A leading separator: no drive part on POSIX, so from the root.
        {std::u16string(root.begin(), root.end()) + u"\\x\\c.bin", root + "\\x\\c.bin"},
        // A colon before any separator: used unchanged, so relative to the
        // current directory (the test's directory).
        {u"D:\\e.bin", root + "\\D:\\e.bin"},
        {u"", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<KRTFileObject> opened(file.OpenRelative(c.name.c_str(), 0x12));
        if (c.opens.empty()) {
            EXPECT_EQ(opened, nullptr);
            continue;
        }
        ASSERT_NE(opened, nullptr) << c.opens;
        EXPECT_EQ(std::string(static_cast<ERawFile*>(opened.get())->GetPath().GetText()), c.opens);
    }
}

TEST_F(RawFilePosix, SharingHoldsAcrossProcesses) {
    MakeFile(dir_ / "p.bin", "data");
    std::string path = (dir_ / "p.bin").string();
    ERawFile held;
    ASSERT_EQ(held.Open(path.c_str(), 0x12), krtErrorSuccess);
    struct Case {
        std::uint32_t flags;
        int exitCode;  // 0: the child's open worked
    };
    for (Case c : {Case{0x12, 0}, Case{0x06, 1}, Case{0x05, 1}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ERawFile other;
            _exit(other.Open(path.c_str(), c.flags) == krtErrorSuccess ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << std::hex << c.flags;
    }
    std::ifstream in(dir_ / "p.bin");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "data");
    // The last error tells a sharing refusal from others.
    ERawFile other;
    EXPECT_NE(other.Open(path.c_str(), 0x06), krtErrorSuccess);
    EXPECT_EQ(plat::FileGetLastError(), plat::kFileErrorSharingViolation);
    EXPECT_NE(other.Open((dir_ / "none.bin").string().c_str(), 0x06), krtErrorSuccess);
    EXPECT_EQ(plat::FileGetLastError(), plat::kFileErrorFileNotFound);
}

}  // namespace
