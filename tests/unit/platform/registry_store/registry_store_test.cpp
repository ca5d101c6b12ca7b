// The plain-text registry store of the POSIX port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/posix/registry_store.h"
#include "platform/registry.h"

using plat::posix::RegistryStore;

namespace {

// Tests the store at two levels. The first tests call RegistryStore directly: text is parsed,
// looked up and serialized again in memory. The RegistryFile tests go through the plat::Reg calls
// instead, with an environment variable pointing them at a temporary file, and then compare that
// file byte for byte using ReadFile and WriteFile. Both levels share kStore, a text already in the
// exact form Serialize produces. Files are opened in binary so that line ends stay as written.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the registry calls read it.
    std::ofstream(name, std::ios::binary) << text;
}

// Holds both comment styles, a class, escaped and empty value names and several value types. Since
// it must serialize to itself, a change here has to keep the writer's form, such as eight
// lowercase digits for a dword.
const char kStore[] =
    "; the installer's record\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ヴェルモア]\n"
    "class=GameClass\n"
    "\"InstallLocation\"=sz:C:\\Games\\ヴェルモア\n"
    "# kept beside its value\n"
    "\"Flags\"=dword:0000002a\n"
    "\"Blob\"=hex(3):00,01,ff\n"
    "\"Odd \\\"name\\\\\"=expand_sz:%ProgramFiles%\n"
    "\"\"=sz:\n"
    "; trailing\n";

TEST(RegistryStore, TextSurvivesParseAndSerialize) {
    RegistryStore store;
    std::string error;
    ASSERT_TRUE(store.Parse(kStore, error)) << error;
    EXPECT_EQ(store.Serialize(), kStore);

    // Found despite the different letter case. The last component is given in Shift-JIS bytes,
    // although the text spells it in UTF-8.
    auto* key = store.FindKey("hkey_local_machine\\software\\microsoft\\windows\\currentversion\\uninstall\\"
                              "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->className, "GameClass");
    auto* location = RegistryStore::FindValue(*key, "installlocation");
    ASSERT_NE(location, nullptr);
    // The sz form becomes type 1, and its data counts the terminator: 9 bytes for the path prefix,
    // 10 for five double-byte characters and 1 NUL give the 20 below.
    EXPECT_EQ(location->type, 1u);
    // Shift-JIS bytes with the terminator, as the 8-bit functions see them.
    EXPECT_EQ(location->data, std::string("C:\\Games\\\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41", 20));
    // A dword is kept as four little-endian bytes, so 0000002a becomes 2a 00 00 00. The explicit
    // length keeps the zeros in the expected string.
    EXPECT_EQ(RegistryStore::FindValue(*key, "Flags")->data, std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(RegistryStore::FindValue(*key, "Blob")->data, std::string("\0\x01\xff", 3));
    EXPECT_NE(RegistryStore::FindValue(*key, "Odd \"name\\"), nullptr);
}

TEST(RegistryStore, ValuesTheTextFormsCannotHoldAreWrittenAsBytes) {
    RegistryStore store;
    auto& key = store.AddKey("HKEY_LOCAL_MACHINE\\K");
    // Type 1 data without its final NUL: written as sz it would read back with a terminator, so
    // the bytes are listed as hex(1). The next two values fall back to hex for a line break inside
    // the text and for a dword of two bytes instead of four.
    key.values.push_back({{}, "NoTerminator", 1, "abc"});
    key.values.push_back({{}, "LineBreak", 1, std::string("a\nb\0", 4)});
    key.values.push_back({{}, "ShortDword", 4, "\x01\x02"});
    std::string text = store.Serialize();
    EXPECT_NE(text.find("\"NoTerminator\"=hex(1):61,62,63\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"LineBreak\"=hex(1):61,0a,62,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ShortDword\"=hex(4):01,02\n"), std::string::npos) << text;
    RegistryStore again;
    std::string error;
    ASSERT_TRUE(again.Parse(text, error)) << error;
    EXPECT_EQ(again.Serialize(), text);
}

TEST(RegistryStore, NamesFoldAsciiLettersButNotTrailBytes) {
    EXPECT_TRUE(RegistryStore::SameName("Software\\Abc", "SOFTWARE\\aBC"));
    // 0x83 0x61 ("ヂ") and 0x83 0x41 ("ア"): the trail bytes differ by case
    // only, but they are parts of different characters.
    EXPECT_FALSE(RegistryStore::SameName("\x83\x61", "\x83\x41"));
    // A name that is only a prefix of another is a different name.
    EXPECT_FALSE(RegistryStore::SameName("ab", "abc"));
}

TEST(RegistryStore, MalformedTextIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"\"v\"=sz:x\n", "line 1: a value or class before the first [key]"},
        {"[K]\nnonsense\n", "line 2: expected"},
        {"[K]\n\"v\"=dword:12\n", "line 2: dword needs eight hex digits"},
        {"[K]\n\"v\"=hex(3):0g\n", "line 2: hex bytes"},
        {"[K]\n\"v\"=hex(3):01,\n", "line 2: hex bytes"},
        {"[K]\n\"v\"=word:1\n", "line 2: unknown value type"},
        {"[K]\n\"v\"=sz:a\n\"V\"=sz:b\n", "line 3: value listed twice"},
        {"[K]\n[k]\n", "line 2: key listed twice"},
        {"[K]\n\"v=sz:a\n", "line 2: a value needs"},
        {"[K\n", "line 1: a key needs"},
        {"[K]\n\"v\"=sz:\xff\xfe\n", "line 2: text is not UTF-8"},
    };
    for (const Case& c : cases) {
        RegistryStore store;
        std::string error;
        EXPECT_FALSE(store.Parse(c.text, error)) << c.text;
        EXPECT_EQ(error.find(c.reason), 0u) << c.text << " -> " << error;
    }
}

class RegistryFile : public ::testing::Test {
protected:
    // Removes any leftover file but creates none, so each test starts without a store unless it
    // writes one itself.
    void SetUp() override {
        file_ = ::testing::TempDir() + "registry-file-test.txt";
        std::remove(file_.c_str());
        setenv("VERMORE_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VERMORE_REGISTRY");
        std::remove(file_.c_str());
    }
    std::string file_;
};

TEST_F(RegistryFile, MalformedStoreFailsEveryCallAndIsNeverRewritten) {
    // The key K comes before the bad third line and is well formed, yet opening it must fail too:
    // the file is accepted whole or not at all.
    const std::string damaged = "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=sz:1\ngarbage line\n";
    WriteFile(file_, damaged);
    plat::RegKey key = 0;
    EXPECT_EQ(plat::RegOpenKey(plat::kHKeyLocalMachine, "K", plat::kKeyAllAccess, &key), plat::kRegBadStore);
    EXPECT_EQ(plat::RegCreateKey(plat::kHKeyLocalMachine, "K2", nullptr, &key), plat::kRegBadStore);
    EXPECT_EQ(ReadFile(file_), damaged);
}

TEST_F(RegistryFile, WritesReplaceTheFileWholeAndKeepWhatItHeld) {
    WriteFile(file_, kStore);
    plat::RegKey key = 0;
    ASSERT_EQ(plat::RegOpenKey(plat::kHKeyLocalMachine,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                               "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41",
                               plat::kKeyAllAccess, &key),
              0);
    // The length 5 is four characters plus the NUL; with the terminator included the value can be
    // written in the sz form expected below.
    ASSERT_EQ(plat::RegSetValue(key, "DisplayVersion", plat::kRegSz, reinterpret_cast<const std::uint8_t*>("1.01"), 5),
              0);
    plat::RegCloseKey(key);
    std::string expected = kStore;
    // A new value goes after the key's last value but ahead of the trailing comment, and the rest
    // of the text stays as it was.
    expected.insert(expected.find("; trailing"), "\"DisplayVersion\"=sz:1.01\n");
    EXPECT_EQ(ReadFile(file_), expected);
    // No temporary file is left beside the store.
    std::ifstream temp(file_ + ".tmp." + std::to_string(getpid()));
    EXPECT_FALSE(temp.good());
}

TEST_F(RegistryFile, AWriteRemovesTheTemporaryFilesOfKilledWriters) {
    WriteFile(file_, kStore);
    // The number at the end of a temporary name is the writer's process id, which decides whether
    // the file is removed or left alone.
    const std::string stale = file_ + ".tmp.999999999";  // no such process
    const std::string living = file_ + ".tmp.1";          // init: still running
    WriteFile(stale, "half written");
    WriteFile(living, "another writer's");
    plat::RegKey key = 0;
    ASSERT_EQ(plat::RegCreateKey(plat::kHKeyLocalMachine, "K", nullptr, &key), 0);
    ASSERT_EQ(plat::RegSetValue(key, "v", plat::kRegSz, reinterpret_cast<const std::uint8_t*>("1"), 2), 0);
    plat::RegCloseKey(key);
    EXPECT_FALSE(std::ifstream(stale).good());
    EXPECT_TRUE(std::ifstream(living).good());
    // TearDown deletes only the store itself, so this file has to be removed here.
    std::remove(living.c_str());
}

TEST_F(RegistryFile, MissingStoreIsAnEmptyRegistry) {
    plat::RegKey key = 0;
    // A store that does not exist reports a missing key, not a bad store, and the lookup must not
    // create the file.
    EXPECT_EQ(plat::RegOpenKey(plat::kHKeyLocalMachine, "K", plat::kKeyAllAccess, &key), plat::kRegFileNotFound);
    std::ifstream none(file_);
    EXPECT_FALSE(none.good());
}

}  // namespace
