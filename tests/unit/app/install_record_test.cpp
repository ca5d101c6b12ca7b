// The install record: reading the install location, stamping the version,
// and the registry key class beneath them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_record.h"
#include "app/registry_key.h"
#include "app/texts.h"

namespace {

// The record under test, made afresh for each test and removed after it.
class InstallRecord : public ::testing::Test {
protected:
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }

    // The result is ignored, since SetUp normally finds no key to delete. Windows keeps a deleted
    // key until its last handle closes, so the helpers below close theirs before they return.
    static void Remove() { plat::RegDeleteKey(plat::kHKeyLocalMachine, texts::kUninstallKey); }

    // A failed ASSERT_EQ leaves only this helper, not the test that called it. It also needs a
    // void function, so Get, which returns a string, has to use EXPECT_EQ.
    static void Create(const char* className = nullptr) {
        plat::RegKey key = 0;
        ASSERT_EQ(plat::RegCreateKey(plat::kHKeyLocalMachine, texts::kUninstallKey, className, &key), 0);
        plat::RegCloseKey(key);
    }

    // The length of `bytes` is the length stored, so a string value must count its terminator:
    // "1.00" goes in as 5 bytes. The key has to exist already.
    static void Set(const char* name, std::uint32_t type, const std::string& bytes) {
        plat::RegKey key = 0;
        ASSERT_EQ(plat::RegOpenKey(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess, &key), 0);
        ASSERT_EQ(plat::RegSetValue(key, name, type, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::uint32_t>(bytes.size())),
                  0);
        plat::RegCloseKey(key);
    }

    // `size` goes in as the 512 bytes of room and comes back as the bytes the value takes, so the
    // returned string keeps its terminating NUL.
    static std::string Get(const char* name, std::uint32_t& type) {
        plat::RegKey key = 0;
        EXPECT_EQ(plat::RegOpenKey(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess, &key), 0);
        std::vector<std::uint8_t> data(512);
        std::uint32_t size = static_cast<std::uint32_t>(data.size());
        EXPECT_EQ(plat::RegQueryValue(key, name, &type, data.data(), &size), 0);
        plat::RegCloseKey(key);
        return std::string(reinterpret_cast<const char*>(data.data()), size);
    }

    // A null GetText becomes an empty string, because std::string cannot be built from null.
    static std::string Location() {
        EString location = ReadInstallLocation();
        return location.GetText() ? std::string(location.GetText(), location.GetLength()) : std::string();
    }
};

TEST_F(InstallRecord, MissingRecordMeansNotInstalled) { EXPECT_EQ(Location(), ""); }

// "C:\Games\X" has 10 characters and is stored as 11 bytes. Looking at the last byte alone would
// take the 0x5C of a two-byte character for a separator and append nothing.
TEST_F(InstallRecord, LocationGetsExactlyOneTrailingBackslash) {
    struct Case {
        std::string stored;  // REG_SZ bytes, terminator included
        std::string expected;
    } cases[] = {
        {std::string("C:\\Games\\X", 11), "C:\\Games\\X\\"},
        {std::string("C:\\Games\\X\\", 12), "C:\\Games\\X\\"},
        // "C:\ソ", "C:\ソフト表", "C:\能": a last character whose trail byte
        // is 0x5C is not a backslash; one is appended.
        {std::string("C:\\\x83\x5C", 6), "C:\\\x83\x5C\\"},
        {std::string("C:\\\x83\x5C\x83\x74\x83\x67\x95\x5C", 12), "C:\\\x83\x5C\x83\x74\x83\x67\x95\x5C\\"},
        {std::string("C:\\\x94\x5C\\", 7), "C:\\\x94\x5C\\"},
        // "C:\ゲーム"
        {std::string("C:\\\x83\x51\x81\x5B\x83\x80", 10), "C:\\\x83\x51\x81\x5B\x83\x80\\"},
        {std::string("\0", 1), ""},
    };
    // Removing the key after each round keeps one case's value from answering for the next.
    for (const Case& c : cases) {
        Create();
        Set(texts::kInstallLocationValue, plat::kRegSz, c.stored);
        EXPECT_EQ(Location(), c.expected) << c.stored;
        Remove();
    }
}

TEST_F(InstallRecord, RecordWithoutLocationMeansNotInstalled) {
    Create();
    Set(texts::kDisplayVersionValue, plat::kRegSz, std::string("1.00", 5));
    EXPECT_EQ(Location(), "");
}

// Neither value ends in a NUL. The first has one after "D:\G", and "junk" must not show; the
// second is nine bytes without any, so the reader has to end the text itself.
TEST_F(InstallRecord, NonStringValueIsReadAsTextUpToItsFirstZero) {
    Create();
    Set(texts::kInstallLocationValue, plat::kRegBinary, std::string("D:\\G\0junk", 9));
    EXPECT_EQ(Location(), "D:\\G\\");
    Set(texts::kInstallLocationValue, plat::kRegBinary, std::string("E:\\NoZero", 9));
    EXPECT_EQ(Location(), "E:\\NoZero\\");
}

// On Windows, RegQueryInfoKey first offers room for 257 units, so fetching this 300-character
// class name takes its growth loop.
TEST_F(InstallRecord, ClassNameLongerThan256CharactersIsStillRead) {
    std::string longClass(300, 'c');
    Create(longClass.c_str());
    Set(texts::kInstallLocationValue, plat::kRegSz, std::string("C:\\Long", 8));
    EXPECT_EQ(Location(), "C:\\Long\\");
}

// Starts from a four-byte DWORD so that both type and data have to change.
TEST_F(InstallRecord, DisplayVersionIsAFiveByteStringReplacingAnyType) {
    Create();
    Set(texts::kDisplayVersionValue, plat::kRegDword, std::string("\x01\x00\x00\x00", 4));
    WriteDisplayVersion(texts::kPatchVersion);
    std::uint32_t type = 0;
    std::string stored = Get(texts::kDisplayVersionValue, type);
    EXPECT_EQ(type, plat::kRegSz);
    EXPECT_EQ(stored, std::string("1.01", 5));
}

// SetUp has removed the key, so the failed open proves that writing the version did not create it.
TEST_F(InstallRecord, DisplayVersionIsNotWrittenWithoutARecord) {
    WriteDisplayVersion(texts::kPatchVersion);
    plat::RegKey key = 0;
    EXPECT_NE(plat::RegOpenKey(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess, &key), 0);
}

TEST_F(InstallRecord, RegistryKeyOpenCloseAndDefaults) {
    Create();
    ERegistryKey key;
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.Close(), 0);  // nothing open
    EXPECT_EQ(key.Open(plat::kHKeyLocalMachine, "SOFTWARE\\NoSuchKeyOfTheTests", plat::kKeyAllAccess), 1);
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess), 0);
    EXPECT_TRUE(key.IsOpen());
    EString missing = key.QueryString("NoSuchValue", "fallback");
    EXPECT_STREQ(missing.GetText(), "fallback");
    EXPECT_EQ(key.SetString("Text", "abc"), 0);
    EXPECT_STREQ(key.QueryString("Text", "").GetText(), "abc");
    // Opening again closes the first handle and stays usable.
    ASSERT_EQ(key.Open(plat::kHKeyLocalMachine, texts::kUninstallKey, plat::kKeyAllAccess), 0);
    EXPECT_STREQ(key.QueryString("Text", "").GetText(), "abc");
    EXPECT_EQ(key.Close(), 0);
    EXPECT_FALSE(key.IsOpen());
    // "Text" is still stored, but a closed object no longer reaches it: writing reports 1 and
    // reading gives the default.
    EXPECT_EQ(key.SetString("Text", "x"), 1);
    EXPECT_STREQ(key.QueryString("Text", "closed").GetText(), "closed");
}

// Needs no fixture, as no key is opened.
TEST(RegistryKeyClass, RecordAndKind) {
    ERegistryKey key;
    EXPECT_STREQ(key.GetClassName(), "ERegistryKey");
    EXPECT_TRUE(key.IsKindOf(&KRTObject::classRecord));
}

}  // namespace
