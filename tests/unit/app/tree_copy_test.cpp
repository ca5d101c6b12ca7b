// The tree copy: archives written through the archive's own write side are
// copied over a directory tree on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tree_copy.h"
#include "archive/entry_list.h"
#include "tests/unit/support/archive/archive_fixture.h"

namespace fs = std::filesystem;
using archive_test::Dir;
using archive_test::File;
using archive_test::Node;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) >> 3);
    return data;
}

class TreeCopy : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = fs::path(::testing::TempDir()) / ("tree-copy-" + std::string(
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(game_);
        fs::create_directories(game_);
    }
    void TearDown() override { fs::remove_all(game_); }

    // Copies the archive of `tree` into the game directory.
    int Copy(const std::vector<Node>& tree) {
        EMemoryFile file;
        if (!archive_test::WriteArchive(file, tree)) return -100;
        ORVASArchive archive;
        if (archive.Open(&file) != krtErrorSuccess) return -101;
        // The program's own form of the path: 8-bit, backslashes, one at the end.
        std::string directory = game_.string();
        for (char& c : directory) {
            if (c == '/') c = '\\';
        }
        ArchiveDirectory* root = archive.GetCurrentDirectory();
        int result = CopyTree(archive, EString((directory + "\\").c_str()));
        rootAfter_ = root != nullptr && archive.GetCurrentDirectory() == root;
        return result;
    }

    fs::path game_;
    bool rootAfter_ = false;
};

TEST_F(TreeCopy, WritesEveryFileOverTheGameInChunks) {
    fs::create_directories(game_ / "data" / "sub");
    WriteFile(game_ / "readme.txt", std::string(100000, 'o'));  // replaced, old tail gone
    const std::string exact = Pattern(65536, 1), over = Pattern(65537, 2), big = Pattern(200000, 3);
    int result = Copy({
        File("readme.txt", "new"),
        File("empty.bin", ""),
        Dir("data", {File("exact.bin", exact), File("over.bin", over), Dir("sub", {File("big.bin", big)})}),
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(rootAfter_);
    EXPECT_EQ(ReadFile(game_ / "readme.txt"), "new");
    EXPECT_TRUE(fs::exists(game_ / "empty.bin"));
    EXPECT_EQ(fs::file_size(game_ / "empty.bin"), 0u);
    EXPECT_EQ(ReadFile(game_ / "data" / "exact.bin"), exact);
    EXPECT_EQ(ReadFile(game_ / "data" / "over.bin"), over);
    EXPECT_EQ(ReadFile(game_ / "data" / "sub" / "big.bin"), big);
}

TEST_F(TreeCopy, MissingDirectoryFailsAfterTheFilesBeforeItInListingOrder) {
    // Listing order is case-insensitive: "a.txt", "Missing", "z.txt".
    int result = Copy({File("z.txt", "z"), Dir("Missing", {File("x.bin", "x")}), File("a.txt", "a")});
    EXPECT_NE(result, 0);
    EXPECT_TRUE(rootAfter_);  // the failed level still ascended
    EXPECT_EQ(ReadFile(game_ / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(game_ / "z.txt"));
    EXPECT_FALSE(fs::exists(game_ / "Missing"));  // no directory is made
}

TEST_F(TreeCopy, EmptyDirectoryHasNoEffectOnDisk) {
    EXPECT_EQ(Copy({Dir("nothing", {}), File("b.txt", "b")}), 0);
    EXPECT_FALSE(fs::exists(game_ / "nothing"));
    EXPECT_EQ(ReadFile(game_ / "b.txt"), "b");
}

TEST_F(TreeCopy, ShiftJisNamesWithTrailByte5CLandInTheirDirectory) {
    // "ソフト" (0x83 0x5C ...) as a directory and "表.txt" (0x95 0x5C) as a file.
    const std::string soft = "\x83\x5C\x83\x74\x83\x67", table = "\x95\x5C.txt";
    fs::path softDir = game_ / fs::u8path("ソフト");
    fs::create_directories(softDir);
    EXPECT_EQ(Copy({Dir(soft, {File(table, "t")})}), 0);
    EXPECT_EQ(ReadFile(softDir / fs::u8path("表.txt")), "t");
}

TEST_F(TreeCopy, NamesThatWouldLeaveTheirDirectoryAreRefused) {
    fs::create_directories(game_ / "inner");
    const char* names[] = {"..", ".", "..\\escape.txt", "../escape.txt", "C:escape.txt", "inner\\x.txt"};
    for (const char* name : names) {
        EXPECT_NE(Copy({File(name, "bad")}), 0) << name;
    }
    EXPECT_FALSE(fs::exists(game_.parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(game_ / "inner" / "x.txt"));
    EXPECT_NE(Copy({Dir("..", {File("escape.txt", "bad")})}), 0);
    EXPECT_FALSE(fs::exists(game_.parent_path() / "escape.txt"));
}

TEST_F(TreeCopy, InvalidPairsAndUnholdableCharactersAreRefused) {
    const char* names[] = {"a*b.txt", "a?b", "a|b", "a<b>", "a\"b", "a\x01b", "\x81\x7F/evil.txt"};
    for (const char* name : names) {
        EXPECT_NE(Copy({File(name, "bad")}), 0) << name;
    }
    EXPECT_TRUE(fs::is_empty(game_));
    // 0x81 0x2F is no character: converted, it gives "・" followed by a real
    // '/' here, so with a directory "・" in the game the entry would land
    // inside it. (Where the system's conversion drops the '/', the archive
    // already stores the name as "・evil.txt", a plain name.)
    fs::path dot = game_ / fs::u8path("\u30FB");
    fs::create_directories(dot);
    (void)Copy({File("\x81/evil.txt", "bad")});
    EXPECT_TRUE(fs::is_empty(dot));
    EXPECT_FALSE(fs::exists(game_.parent_path() / "evil.txt"));
#ifndef _WIN32
    EXPECT_NE(Copy({File("\x81/evil.txt", "bad")}), 0);
#endif
}

// An installer-style log: "directory" holding "game.exe", and optionally a
// nested "directory" element with a file of its own.
std::string InstallerLog(const std::string& directory, const std::string& nested) {
    std::string log = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"" + directory +
                      "\">\r\n\t\t<file path=\"game.exe\"/>\r\n";
    if (!nested.empty()) log += "\t\t<directory path=\"" + nested + "\">\r\n\t\t\t<file path=\"n.bin\"/>\r\n\t\t</directory>\r\n";
    return log + "\t</directory>\r\n</setup>\r\n";
}

std::string WindowsForm(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

TEST_F(TreeCopy, EveryLevelRecordsItsFilesInItsOwnLog) {
    fs::create_directories(game_ / "data");
    fs::create_directories(game_ / "sub");
    std::string upper = WindowsForm(game_);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The install directory's log, its path in other letter case; "sub" has
    // a log of its own listing it in nested form; "data" has none.
    WriteFile(game_ / "uninst.log", InstallerLog(upper, "data"));
    WriteFile(game_ / "sub" / "uninst.log", InstallerLog(WindowsForm(game_), "SUB"));
    const std::vector<Node> tree = {
        File("GAME.EXE", "g"), File("\x83\x51\x81\x5B\x83\x80.txt", "j"),  // "ゲーム.txt"
        Dir("data", {File("d.bin", "d")}), Dir("sub", {File("s.bin", "s"), File("N.BIN", "n")})};
    ASSERT_EQ(Copy(tree), 0);
    const std::string root = ReadFile(game_ / "uninst.log");
    EXPECT_NE(root.find("\t\t</directory>\r\n"
                        "\t\t<file path=\"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.txt\"/>\r\n\t</directory>"),
              std::string::npos) << root;
    EXPECT_EQ(root.find("GAME.EXE"), std::string::npos);  // listed as game.exe already
    EXPECT_EQ(root.find("d.bin"), std::string::npos);     // "data" has no log of its own
    const std::string sub = ReadFile(game_ / "sub" / "uninst.log");
    EXPECT_NE(sub.find("\t\t\t<file path=\"n.bin\"/>\r\n\t\t\t<file path=\"s.bin\"/>\r\n\t\t</directory>\r\n"),
              std::string::npos) << sub;

    // A second run adds nothing.
    ASSERT_EQ(Copy(tree), 0);
    EXPECT_EQ(ReadFile(game_ / "uninst.log"), root);
    EXPECT_EQ(ReadFile(game_ / "sub" / "uninst.log"), sub);
}

TEST_F(TreeCopy, AFailedLevelLeavesTheLogsOfUnfinishedLevelsAlone) {
    fs::create_directories(game_ / "a");
    const std::string rootLog = InstallerLog(WindowsForm(game_), "");
    WriteFile(game_ / "uninst.log", rootLog);
    WriteFile(game_ / "a" / "uninst.log", InstallerLog(WindowsForm(game_ / "a"), ""));
    // "a" finishes and writes its log; "b" is missing and fails the copy.
    EXPECT_NE(Copy({File("0.txt", "0"), Dir("a", {File("x.bin", "x")}), Dir("b", {File("y.bin", "y")})}), 0);
    EXPECT_EQ(ReadFile(game_ / "uninst.log"), rootLog);
    EXPECT_NE(ReadFile(game_ / "a" / "uninst.log").find("x.bin"), std::string::npos);
}

}  // namespace
