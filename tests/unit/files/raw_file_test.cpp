// ERawFile on the host system: open modes and their failures, full path,
// transfers and positions with their error rules, sharing, Duplicate, files
// over 4 GiB and OpenRelative. Built natively and for Windows (run under
// wine), so both file layers are held to the same results.
#include "files/raw_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Engine paths use backslashes on every target.
std::string EnginePath(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class RawFile : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() /
               ("krt-raw-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    void MakeFile(const std::string& name, const std::string& content) const {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream out(dir_ / name, std::ios::binary);
        out << content;
    }

    std::string Content(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
};

TEST_F(RawFile, ClosedObject) {
    ERawFile file;
    EXPECT_STREQ(file.GetClassName(), "ERawFile");
    EXPECT_EQ(ERawFile::classRecord.base, &KRTFileObject::classRecord);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.attributes, 0u);
    EXPECT_TRUE(file.GetPath().IsEmpty());
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("abcd", 4), 0u);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetLargePosition(), 0u);
    EXPECT_NE(file.SetEndOfFile(), krtErrorSuccess);
    EXPECT_EQ(file.Duplicate(), nullptr);  // nothing to reopen or duplicate
    file.Close();                          // harmless when closed
}

TEST_F(RawFile, OpenFailures) {
    MakeFile("held.bin", "x");
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"missing file without OpenCreate", PathOf("missing.bin"), 0x06},
        {"missing directory", PathOf("no-such-dir/a.bin"), 0x05},
        {"a directory is not a file", dir_.string(), 0x02},
        {"a directory is not created over", dir_.string(), 0x05},
    };
    for (const Case& c : cases) {
        ERawFile file;
        ASSERT_EQ(file.Open(PathOf("held.bin").c_str(), 0x12), krtErrorSuccess);
        EXPECT_NE(file.Open(c.path.c_str(), c.flags), krtErrorSuccess) << c.what;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_EQ(file.attributes, 0u) << c.what;  // the system refused: attributes cleared
    }
    // A null or empty path fails before the system is asked, and leaves the
    // attributes as they were (the open file is closed all the same).
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        ERawFile file;
        ASSERT_EQ(file.Open(PathOf("held.bin").c_str(), 0x12), krtErrorSuccess);
        EXPECT_NE(file.Open(path, 0x12), krtErrorSuccess);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.attributes, 0x12u);
    }
    EXPECT_EQ(Content("held.bin"), "x");
    EXPECT_FALSE(fs::exists(dir_ / "missing.bin"));
}

TEST_F(RawFile, CreateCutsAnExistingFileAndStoresTheFullPath) {
    MakeFile("a.bin", "hello");
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("a.bin").c_str(), 0x105), krtErrorSuccess);
    EXPECT_EQ(file.attributes, 0x105u);  // unknown bits are kept
    EXPECT_EQ(file.GetLength(), 0u);
    std::string expected = EnginePath(dir_ / "a.bin");
    EXPECT_STREQ(file.GetPath().GetText(), expected.c_str());
    EXPECT_STREQ(file.GetPath().GetText() + file.GetFileNamePart(), "a.bin");
    ASSERT_EQ(file.Write("new", 3), 3u);
    file.Close();
    EXPECT_EQ(file.attributes, 0x105u);  // Close keeps attributes and path
    EXPECT_STREQ(file.GetPath().GetText(), expected.c_str());
    EXPECT_EQ(Content("a.bin"), "new");

    ERawFile created;
    ASSERT_EQ(created.Open(PathOf("fresh.bin").c_str(), 0x05), krtErrorSuccess);
    EXPECT_TRUE(fs::exists(dir_ / "fresh.bin"));
}

TEST_F(RawFile, TransfersAndPositions) {
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("t.bin").c_str(), 0x07), krtErrorSuccess);
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetPosition(), 10u);

    struct Step {
        std::int32_t distance;
        int origin;
        std::uint32_t result, position;
    };
    const Step steps[] = {
        {-1, FromBegin, 0, 10},   // before the start: fails, the position stays
        {3, FromBegin, 3, 3},
        {-2, FromCurrent, 1, 1},
        {-5, FromCurrent, 0, 1},  // fails again
        {-3, FromEnd, 7, 7},
        {5, FromEnd, 15, 15},     // beyond the end is allowed
        {0, 9, 0, 15},            // an unknown origin fails
    };
    for (const Step& s : steps) {
        EXPECT_EQ(file.Seek(s.distance, s.origin), s.result) << s.distance << "/" << s.origin;
        EXPECT_EQ(file.GetPosition(), s.position) << s.distance << "/" << s.origin;
    }
    EXPECT_EQ(file.GetLength(), 10u);  // seeking does not lengthen

    char out[8] = {};
    ASSERT_EQ(file.Seek(6, FromBegin), 6u);
    EXPECT_EQ(file.Read(out, 8), 4u);  // cut at the end
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_EQ(file.Read(out, 8), 0u);

    ASSERT_EQ(file.Seek(4, FromBegin), 4u);
    EXPECT_EQ(file.SetEndOfFile(), krtErrorSuccess);
    EXPECT_EQ(file.GetLength(), 4u);
    file.Close();
    EXPECT_EQ(Content("t.bin"), "0123");

    ERawFile reader;
    ASSERT_EQ(reader.Open(PathOf("t.bin").c_str(), 0x12), krtErrorSuccess);
    EXPECT_EQ(reader.Write("zz", 2), 0u);  // not opened for writing
    EXPECT_NE(reader.SetEndOfFile(), krtErrorSuccess);
    EXPECT_EQ(Content("t.bin"), "0123");
}

// A failed seek reports position 0, which is also where a seek to the start
// arrives; SeekTo tells them apart and names the system's reason.
TEST_F(RawFile, SeekToTellsAFailureFromTheStart) {
    ERawFile closed;
    EXPECT_EQ(closed.Seek(0, FromBegin), 0u);
    const Status failed = closed.SeekTo(0);
    EXPECT_EQ(failed.code, StatusCode::ReadError);
    EXPECT_EQ(failed.systemError, plat::kFileErrorInvalidHandle);

    MakeFile("s.bin", "0123456789");
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("s.bin").c_str(), OpenRead | OpenShareRead), krtErrorSuccess);
    for (std::uint64_t position : {7u, 0u, 12u}) {  // past the end is a position too
        EXPECT_TRUE(file.SeekTo(position).Ok()) << position;
        EXPECT_EQ(file.GetLargePosition(), position);
    }
    EXPECT_EQ(file.SeekTo(~std::uint64_t{0}).code, StatusCode::ReadError);
    EXPECT_EQ(file.GetLargePosition(), 12u);  // a failed seek does not move
}

TEST_F(RawFile, SharingFollowsTheShareFlags) {
    struct Case {
        std::uint32_t held, second;
        bool opens;
    };
    const Case cases[] = {
        {0x12, 0x12, true},   // both read, both share reading
        {0x12, 0x06, false},  // the holder does not share writing
        {0x12, 0x02, false},  // the newcomer would deny reading to a reader
        {0x06, 0x12, false},  // the holder shares nothing
        {0x32, 0x36, true},   // everything shared
        {0x24, 0x24, true},   // two writers sharing writes
        {0x24, 0x12, false},  // the writer does not share reading
        {0x14, 0x12, false},  // the newcomer would deny writing to a writer
        {0x14, 0x32, true},
        {0x12, 0x05, false},  // create over a file held without write sharing
    };
    for (const Case& c : cases) {
        MakeFile("s.bin", "shared");
        ERawFile held, second;
        ASSERT_EQ(held.Open(PathOf("s.bin").c_str(), c.held), krtErrorSuccess);
        EXPECT_EQ(second.Open(PathOf("s.bin").c_str(), c.second) == krtErrorSuccess, c.opens)
            << std::hex << c.held << " then " << c.second;
        second.Close();
        held.Close();
        // A refused create leaves the holder's data alone.
        if (!c.opens) {
            EXPECT_EQ(Content("s.bin"), "shared") << std::hex << c.held << " then " << c.second;
        }
        // Once the holder is gone the second open works.
        EXPECT_EQ(second.Open(PathOf("s.bin").c_str(), c.second), krtErrorSuccess);
    }
}

TEST_F(RawFile, DuplicateOfAReadableFileHasItsOwnPosition) {
    MakeFile("d.bin", "abcdefgh");
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("d.bin").c_str(), 0x12), krtErrorSuccess);
    ASSERT_EQ(file.Seek(5, FromBegin), 5u);
    std::unique_ptr<KRTFileObject> copy(file.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->attributes, 0x12u);
    EXPECT_EQ(copy->GetPosition(), 0u);
    char out[3];
    ASSERT_EQ(copy->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(file.GetPosition(), 5u);
    EXPECT_STREQ(static_cast<ERawFile*>(copy.get())->GetPath().GetText(), file.GetPath().GetText());
}

TEST_F(RawFile, DuplicateWithoutReadSharesThePosition) {
    // 0x05: no read access, so the handle is duplicated. 0x06: the reopen is
    // refused (the file is not shared), so the handle is duplicated too.
    for (std::uint32_t flags : {0x05u, 0x06u}) {
        MakeFile("w.bin", "");
        ERawFile file;
        ASSERT_EQ(file.Open(PathOf("w.bin").c_str(), flags), krtErrorSuccess);
        ASSERT_EQ(file.Write("abc", 3), 3u);
        std::unique_ptr<KRTFileObject> copy(file.Duplicate());
        ASSERT_NE(copy, nullptr) << flags;
        EXPECT_EQ(copy->attributes, flags);
        EXPECT_EQ(copy->GetPosition(), 3u) << flags;
        ASSERT_EQ(copy->Write("de", 2), 2u);
        EXPECT_EQ(file.GetPosition(), 5u) << flags;
        copy.reset();
        file.Close();
        EXPECT_EQ(Content("w.bin"), "abcde");
    }
}

TEST_F(RawFile, FilesOverFourGiB) {
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("big.bin").c_str(), 0x07), krtErrorSuccess);
    const std::uint64_t far = (std::uint64_t{5} << 30) + 3;  // 5 GiB + 3, sparse
    ASSERT_EQ(file.SeekLarge(static_cast<std::int64_t>(far), FromBegin), far);
    ASSERT_EQ(file.Write("Z", 1), 1u);
    EXPECT_EQ(file.GetLargeLength(), far + 1);
    EXPECT_EQ(file.GetLength(), static_cast<std::uint32_t>(far + 1));  // the low 32 bits
    EXPECT_EQ(file.GetLargePosition(), far + 1);
    EXPECT_EQ(file.GetPosition(), static_cast<std::uint32_t>(far + 1));
    EXPECT_EQ(file.SeekLarge(-1, FromEnd), far);
    char byte = 0;
    ASSERT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'Z');

    // A position whose low half is 0xFFFFFFFF is a real position, not the
    // failure value, because the last error stays 0.
    EXPECT_EQ(file.SeekLarge(0xFFFFFFFFll, FromBegin), 0xFFFFFFFFull);
    EXPECT_EQ(file.GetLargePosition(), 0xFFFFFFFFull);
    EXPECT_EQ(file.Seek(0, FromCurrent), 0xFFFFFFFFu);
    // The 32-bit Seek sign-extends: -1 from the start fails.
    EXPECT_EQ(file.Seek(-1, FromBegin), 0u);
    EXPECT_EQ(file.GetLargePosition(), 0xFFFFFFFFull);
    EXPECT_EQ(file.SeekLarge(-static_cast<std::int64_t>(far) - 10, FromEnd), 0u);
    EXPECT_EQ(file.GetLargePosition(), 0xFFFFFFFFull);
}

TEST_F(RawFile, OpenRelativeToTheFilesDirectory) {
    MakeFile("data/a.bin", "A");
    MakeFile("data/b.bin", "B");
    MakeFile("data/sub/c.bin", "C");
    MakeFile("other/e.bin", "E");
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("data/a.bin").c_str(), 0x12), krtErrorSuccess);

    struct Case {
        std::u16string name;
        fs::path opens;  // empty: fails
    };
    const Case cases[] = {
        {u"b.bin", dir_ / "data" / "b.bin"},
        {u"sub\\c.bin", dir_ / "data" / "sub" / "c.bin"},
        {u"sub/c.bin", dir_ / "data" / "sub" / "c.bin"},
        // The full path of another file (with a drive and colon on Windows,
        // from the root on POSIX) is used as it is.
        {Wide(EnginePath(dir_ / "other" / "e.bin")), dir_ / "other" / "e.bin"},
        {u"", {}},  // the directory itself, which is not a file
        {u"nothing.bin", {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<KRTFileObject> relative(file.OpenRelative(c.name.c_str(), 0x12));
        if (c.opens.empty()) {
            EXPECT_EQ(relative, nullptr);
            continue;
        }
        ASSERT_NE(relative, nullptr);
        auto* raw = krtDynamicCast<ERawFile>(relative.get());
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->attributes, 0x12u);
        EXPECT_EQ(std::string(raw->GetPath().GetText()), EnginePath(c.opens));
    }
    EXPECT_EQ(file.OpenRelative(nullptr, 0x12), nullptr);
}

}  // namespace
