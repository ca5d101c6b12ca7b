// The Windows system boundary of the library's 8-bit text: Shift-JIS names
// that the system's own code page may not hold (1252 has no Japanese at
// all, 936 no half-width katakana) reach the registry and the file system as
// the right Unicode names and come back as the same bytes, and text that is
// not valid code page 932 converts as everywhere else, never cut short.
// tests/win/run_unit_tests.sh runs this under code pages 932, 1252 and 936.
#include <gtest/gtest.h>

#include <windows.h>
// The registry interface's names are also Win32's ANSI/Unicode macros.
#undef RegOpenKey
#undef RegCreateKey
#undef RegDeleteKey
#undef RegQueryInfoKey
#undef RegQueryValue
#undef RegSetValue

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/win32/text.h"

namespace {

struct Name {
    const char* what;
    std::string sjis;
    std::wstring wide;
};

// Each name is given as the library holds it (Shift-JIS) and as the system
// must see it.
const Name kNames[] = {
    {"product name", "\x83\x94\x83\x46\x83\x8B\x83\x82\x83\x41", L"\u30F4\u30A7\u30EB\u30E2\u30A2"},
    {"half-width katakana", "\xCA\xDE\xB0\xBC\xDE\xAE\xDD", L"\uFF8A\uFF9E\uFF70\uFF7C\uFF9E\uFF6E\uFF9D"},
    {"extensions and trail byte 0x5C", "\xFB\xFC\x87\x40\x81\x60\x83\x5C\x95\x5C",
     L"\u9AD9\u2460\uFF5E\u30BD\u8868"},
    // Not valid code page 932: a lone lead byte before ';', an undefined
    // pair. Each gives U+30FB and the rest of the name is kept.
    {"lone lead byte", "a\x82;b", L"a\u30FB;b"},
    {"undefined pair", "\x85\x40z", L"\u30FBz"},
};

TEST(WindowsBoundary, ConversionHelpers) {
    std::printf("system code page %u\n", GetACP());
    for (const Name& n : kNames) {
        EXPECT_EQ(n.wide, plat::win32::SjisToWide(n.sjis)) << n.what;
        EXPECT_EQ(n.wide, plat::win32::SjisToWide(n.sjis.c_str())) << n.what;
    }
    EXPECT_EQ(L"", plat::win32::SjisToWide(static_cast<const char*>(nullptr)));
    EXPECT_EQ("?", plat::win32::WideToSjis(L"\u00E9"));  // not in code page 932

    // Cut to fit at a character boundary: "aヴ" in 3 bytes is "a" and its NUL.
    char small[3] = {'#', '#', '#'};
    EXPECT_EQ(1u, plat::win32::CopySjis("a\x83\x94", small, 3));
    EXPECT_STREQ("a", small);
    char fits[4];
    EXPECT_EQ(3u, plat::win32::CopySjis("a\x83\x94", fits, 4));
    EXPECT_STREQ("a\x83\x94", fits);
}

class RegistryBoundary : public ::testing::Test {
protected:
    static constexpr const char* kParent = "Software\\KrtBoundaryTest";
    void SetUp() override { TearDown(); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KrtBoundaryTest"); }
};

TEST_F(RegistryBoundary, NamesClassesAndStringsRoundTrip) {
    for (const Name& n : kNames) {
        std::string subkey = std::string(kParent) + "\\" + n.sjis;
        plat::RegKey key = 0;
        ASSERT_EQ(plat::kRegSuccess, plat::RegCreateKey(plat::kHKeyCurrentUser, subkey.c_str(), n.sjis.c_str(), &key))
            << n.what;
        std::string data = n.sjis + '\0';
        ASSERT_EQ(plat::kRegSuccess, plat::RegSetValue(key, n.sjis.c_str(), plat::kRegSz,
                                                       reinterpret_cast<const std::uint8_t*>(data.data()),
                                                       static_cast<std::uint32_t>(data.size())));
        plat::RegCloseKey(key);

        // The system holds the Unicode names and text.
        HKEY wideKey = nullptr;
        std::wstring wideSubkey = L"Software\\KrtBoundaryTest\\" + n.wide;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, wideSubkey.c_str(), 0, KEY_READ, &wideKey))
            << n.what;
        wchar_t stored[64] = {};
        DWORD storedSize = sizeof stored, storedType = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(wideKey, n.wide.c_str(), nullptr, &storedType,
                                                  reinterpret_cast<BYTE*>(stored), &storedSize));
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), storedType);
        EXPECT_EQ(n.wide, std::wstring(stored)) << n.what;
        EXPECT_EQ((n.wide.size() + 1) * sizeof(wchar_t), storedSize) << n.what;
        RegCloseKey(wideKey);

        // And the library reads back its own bytes (for valid text) through
        // the interface, with the class name.
        ASSERT_EQ(plat::kRegSuccess, plat::RegOpenKey(plat::kHKeyCurrentUser, subkey.c_str(), KEY_READ, &key));
        char className[257] = {};
        std::uint32_t classLength = 256, largest = 0;
        EXPECT_EQ(plat::kRegSuccess, plat::RegQueryInfoKey(key, className, &classLength, &largest));
        std::string expected = plat::win32::WideToSjis(n.wide);
        EXPECT_EQ(expected, std::string(className, classLength)) << n.what;
        std::vector<std::uint8_t> buffer(largest + 2);
        std::uint32_t type = 0, size = largest;
        EXPECT_EQ(plat::kRegSuccess, plat::RegQueryValue(key, n.sjis.c_str(), &type, buffer.data(), &size));
        EXPECT_EQ(plat::kRegSz, type);
        EXPECT_EQ(expected + '\0', std::string(reinterpret_cast<char*>(buffer.data()), size)) << n.what;
        plat::RegCloseKey(key);
    }
    // Valid text reads back as exactly the bytes written.
    EXPECT_EQ(kNames[0].sjis, plat::win32::WideToSjis(kNames[0].wide));
    EXPECT_EQ(kNames[1].sjis, plat::win32::WideToSjis(kNames[1].wide));
    EXPECT_EQ(kNames[2].sjis, plat::win32::WideToSjis(kNames[2].wide));
}

TEST_F(RegistryBoundary, ValuesKeepTheAnsiFormsResults) {
    plat::RegKey key = 0;
    ASSERT_EQ(plat::kRegSuccess, plat::RegCreateKey(plat::kHKeyCurrentUser, kParent, nullptr, &key));
    auto set = [&](const char* name, std::uint32_t type, const std::string& bytes) {
        ASSERT_EQ(plat::kRegSuccess, plat::RegSetValue(key, name, type,
                                                       reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       static_cast<std::uint32_t>(bytes.size())));
    };
    set("DisplayVersion", plat::kRegSz, std::string("1.01", 5));
    set("Binary", plat::kRegBinary, std::string("C:\\\x83\x5C\0tail", 10));
    set("Multi", plat::kRegMultiSz, std::string("\x83\x41\0b\0\0", 6));

    // "DisplayVersion" through RegQueryValueExA: the five bytes "1.01\0".
    HKEY ansiKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kParent, 0, KEY_READ, &ansiKey));
    char version[16] = {};
    DWORD versionSize = sizeof version, versionType = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(ansiKey, "DisplayVersion", nullptr, &versionType,
                                              reinterpret_cast<BYTE*>(version), &versionSize));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), versionType);
    EXPECT_EQ(std::string("1.01", 5), std::string(version, versionSize));
    RegCloseKey(ansiKey);

    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
    } cases[] = {
        {"DisplayVersion", plat::kRegSz, std::string("1.01", 5)},
        {"Binary", plat::kRegBinary, std::string("C:\\\x83\x5C\0tail", 10)},  // bytes, unconverted
        {"Multi", plat::kRegMultiSz, std::string("\x83\x41\0b\0\0", 6)},
    };
    for (const Case& c : cases) {
        std::uint8_t buffer[32] = {};
        std::uint32_t type = 0, size = sizeof buffer;
        EXPECT_EQ(plat::kRegSuccess, plat::RegQueryValue(key, c.name, &type, buffer, &size)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(buffer), size)) << c.name;
        // Too small a buffer: "more data" and the size needed.
        std::uint32_t tooSmall = 2;
        EXPECT_EQ(plat::kRegMoreData, plat::RegQueryValue(key, c.name, &type, buffer, &tooSmall)) << c.name;
        EXPECT_EQ(c.bytes.size(), tooSmall) << c.name;
    }
    std::uint32_t type = 0, size = 8;
    std::uint8_t buffer[8];
    EXPECT_EQ(plat::kRegFileNotFound, plat::RegQueryValue(key, "Missing", &type, buffer, &size));
    plat::RegCloseKey(key);
}

std::string TempDirectory() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return plat::win32::WideToSjis(temp) + "krt-boundary";
}

TEST(FileBoundary, JapaneseNamesReachTheFileSystem) {
    std::string base = TempDirectory();
    std::wstring wideBase = plat::win32::SjisToWide(base);
    CreateDirectoryW(wideBase.c_str(), nullptr);
    for (const Name& n : kNames) {
        // A directory of that name made by the system, a file of that name
        // inside it made by the library.
        std::wstring wideDir = wideBase + L"\\" + n.wide;
        ASSERT_TRUE(CreateDirectoryW(wideDir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << n.what;
        std::string path = base + "\\" + n.sjis + "\\" + n.sjis + ".txt";
        plat::FileHandle file = plat::FileCreate(path.c_str(), plat::kFileGenericWrite, 0, plat::kFileCreateAlways);
        ASSERT_NE(plat::kInvalidFile, file) << n.what;
        std::uint32_t moved = 0;
        EXPECT_TRUE(plat::FileWrite(file, n.sjis.data(), static_cast<std::uint32_t>(n.sjis.size()), &moved));
        EXPECT_TRUE(plat::FileClose(file));

        std::wstring widePath = wideDir + L"\\" + n.wide + L".txt";
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(widePath.c_str(), &found);
        ASSERT_NE(INVALID_HANDLE_VALUE, search) << n.what;
        EXPECT_EQ(n.wide + L".txt", std::wstring(found.cFileName));
        EXPECT_EQ(n.sjis.size(), found.nFileSizeLow);
        FindClose(search);

        // The full path comes back in Shift-JIS with its file part.
        char full[1024];
        char* part = nullptr;
        std::uint32_t length = plat::FileGetFullPathName(path.c_str(), sizeof full, full, &part);
        std::string expected = plat::win32::WideToSjis(widePath);
        EXPECT_EQ(expected, std::string(full, length)) << n.what;
        ASSERT_NE(nullptr, part);
        EXPECT_EQ(plat::win32::WideToSjis(n.wide + L".txt"), std::string(part)) << n.what;
        EXPECT_EQ(length + 1, plat::FileGetFullPathName(path.c_str(), length, full, nullptr));  // too small

        // Opened again through the library by that full path.
        file = plat::FileCreate(full, plat::kFileGenericRead, plat::kFileShareRead, plat::kFileOpenExisting);
        ASSERT_NE(plat::kInvalidFile, file) << n.what;
        char back[64] = {};
        EXPECT_TRUE(plat::FileRead(file, back, sizeof back, &moved));
        EXPECT_EQ(n.sjis, std::string(back, moved));
        EXPECT_TRUE(plat::FileClose(file));

        DeleteFileW(widePath.c_str());
        RemoveDirectoryW(wideDir.c_str());
    }
    RemoveDirectoryW(wideBase.c_str());
}

TEST(ModuleBoundary, PathIsTheSystemsInShiftJis) {
    wchar_t wide[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, wide, MAX_PATH + 1);
    std::string expected = plat::win32::WideToSjis(wide);
    char path[1025];
    EXPECT_EQ(expected.size(), plat::GetModulePath(path, sizeof path));
    EXPECT_EQ(expected, std::string(path));
    char small[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(5u, plat::GetModulePath(small, sizeof small));  // cut short
    EXPECT_EQ(expected.substr(0, 4), std::string(small));
}

}  // namespace
