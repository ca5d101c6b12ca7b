// Tests of ORVASArchive's entry streams for raw entries: reading in chunks,
// lengths and positions, seeking, duplicates, undecoded views, writing, and
// entries that cannot be opened.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/carried_archive.h"
#include "files/raw_file.h"
#include "foundation/status/status.h"
#include "tests/unit/support/archive/archive_fixture.h"

using namespace archive_test;

namespace {

// Makes bytes that reveal a misplaced read. With i * 7 alone the data would repeat every 256
// bytes; i / 251 shifts it. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::string Pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

}  // namespace

TEST(ORVASArchiveEntry, ChunkedReadsEndExactlyAtTheEntry) {
    // One byte more than the 65536-byte buffer, so the second read has to return a single byte and
    // not run on into the record of "z".
    const std::string data = Pattern(65537);
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("a", "before"), File("big", data), File("z", "after")}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("big", nullptr, 1));
    EXPECT_EQ(65537u, archive.GetLargeLength());
    std::vector<char> buffer(65536);
    EXPECT_EQ(65536u, archive.Read(buffer.data(), 65536));
    EXPECT_EQ(0, std::memcmp(buffer.data(), data.data(), 65536));
    EXPECT_EQ(1u, archive.Read(buffer.data(), 65536));
    // The last byte of the pattern is 5, while the first read left 0 in buffer[0], so a read that
    // returned 1 without storing anything would be caught.
    EXPECT_EQ(data.back(), buffer[0]);
    EXPECT_EQ(0u, archive.Read(buffer.data(), 65536));
    // Reading again at the end must keep returning 0, because callers loop until they see it.
    EXPECT_EQ(0u, archive.Read(buffer.data(), 65536));
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    // Reads in small odd steps give the same bytes, for both neighbours too.
    EXPECT_EQ(data, ReadEntry(archive, "big", 999));
    EXPECT_EQ("before", ReadEntry(archive, "a", 1));
    EXPECT_EQ("after", ReadEntry(archive, "z", 3));
}

TEST(ORVASArchiveEntry, EmptyEntryReadsNothing) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("empty", "")}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    // An entry without data still opens successfully, so a caller must take the length 0, not a
    // failed open, as the sign that it is empty.
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("empty", nullptr, 0));
    EXPECT_EQ(0u, archive.GetLargeLength());
    char byte;
    EXPECT_EQ(0u, archive.Read(&byte, 1));
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    // CloseFile clears the open entry, so GetOpenEntry tells whether one is open.
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
}

// A raw entry opened in verified mode is read from its record, not copied.
TEST(ORVASArchiveEntry, RawEntriesSeekWithinTheirRecordInBothModes) {
    const std::string data = Pattern(300);
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("a", data), File("b", "next")}));
    // The archive is destroyed at the end of each round while the file lives on, so the second
    // round starts from a fresh archive on the same bytes.
    for (std::uint32_t streaming : {0u, 1u}) {
        file.Seek(0, FromBegin);  // the container header is read where the file stands
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
        // The second argument has no effect on a raw entry: the data reads back the same as with
        // null.
        ASSERT_EQ(krtErrorSuccess, archive.OpenFile("a", "ignored", streaming));
        EXPECT_EQ(0u, archive.GetLargePosition());
        EXPECT_EQ(200u, archive.Seek(200, FromBegin));
        char buffer[200];
        // Asks for 200 bytes from position 200 of 300, so only 100 are left to return. The bytes
        // of "b" that follow in the file must not be used to fill the buffer.
        EXPECT_EQ(100u, archive.Read(buffer, sizeof buffer));
        EXPECT_EQ(0, std::memcmp(buffer, data.data() + 200, 100));
        EXPECT_EQ(300u, archive.GetPosition());
        EXPECT_EQ(300u, archive.Seek(50, FromCurrent));  // stops at the end
        // The position is 300 before this call; ten bytes back from the end is 290. The next seek
        // would reach -710 and stops at 0 instead.
        EXPECT_EQ(290u, archive.SeekLarge(-10, FromEnd));
        EXPECT_EQ(0u, archive.Seek(-1000, FromCurrent));  // never before the start
        EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
        EXPECT_EQ("next", ReadEntry(archive, "b"));
    }
}

TEST(ORVASArchiveEntry, LengthsOver4GiBComeFromTheListing) {
    // A listing whose size field is 4 GiB + 16 for a record of 10 bytes.
    StoredEntry entry{"huge"};
    // The size in the listing and the length of the record disagree on purpose, to show which one
    // each call uses.
    entry.size = 0x100000010ull;
    Bytes listing = Listing({entry});
    // The entry's record comes right after the listing, so its offset is the listing's length.
    // Filling it in does not change that length, as the field has a fixed width.
    entry.offset = listing.size();
    listing = Listing({entry});
    Bytes body = listing;
    const Bytes data = Record("filedata", Bytes(10, 0x5A));
    body.insert(body.end(), data.begin(), data.end());
    EMemoryFile file;
    ASSERT_TRUE(Load(file, Container(body)));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("huge", nullptr, 1));
    EXPECT_EQ(0x100000010ull, archive.GetLargeLength());
    // GetLength returns only the low 32 bits: 0x100000010 becomes 0x10. Callers that may meet
    // large entries need GetLargeLength.
    EXPECT_EQ(0x10u, archive.GetLength());
    char buffer[64];
    // Reading is bounded by the record, not by the listed size, so it stops after the ten bytes
    // that exist.
    EXPECT_EQ(10u, archive.Read(buffer, sizeof buffer));
    EXPECT_EQ(0u, archive.Read(buffer, sizeof buffer));
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
}

TEST(ORVASArchiveEntry, EntriesThatCannotBeOpened) {
    Node wrongType = File("wrong", "data");
    Node topBit = File("topbit", "data");
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("ok", "fine"), wrongType, topBit, Dir("sub", {File("x", "y")})}));
    // Give two entries encode types that are none of the six.
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    // FindEntry returns the loaded entry itself, so this changes what OpenFile will see while the
    // bytes in the file stay as written.
    archive.GetCurrentDirectory()->FindEntry("wrong")->encodeType = 0x00000010;
    archive.GetCurrentDirectory()->FindEntry("topbit")->encodeType = 0x80000000;
    const std::uint32_t depth = archive.GetRecordDepth();
    // Two entries have an unknown encode type, "sub" is a directory and "missing" is not listed.
    // All four must fail before anything stays open, which the entry and depth checks confirm.
    for (const char* name : {"wrong", "topbit", "sub", "missing"}) {
        EXPECT_EQ(krtErrorFailed, archive.OpenFile(name, nullptr, 1)) << name;
        EXPECT_EQ(nullptr, archive.GetOpenEntry()) << name;
        EXPECT_EQ(depth, archive.GetRecordDepth()) << name;
    }
    EXPECT_EQ((std::vector<std::string>{"ok", "sub", "topbit", "wrong"}), ListNames(archive));
    EXPECT_EQ("fine", ReadEntry(archive, "ok"));
}

TEST(ORVASArchiveEntry, OpeningAnotherEntryClosesTheFirst) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("one", "111"), File("two", "22"), Dir("d", {File("in", "i")})}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    const std::uint32_t depth = archive.GetRecordDepth();
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("one", nullptr, 1));
    char buffer[8];
    EXPECT_EQ(1u, archive.Read(buffer, 1));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("two", nullptr, 1));
    // Only one record is open above the directory. If "one" had not been closed first, the depth
    // would be two higher and "two" would be looked up relative to the wrong record.
    EXPECT_EQ(depth + 1, archive.GetRecordDepth());
    EXPECT_EQ(2u, archive.Read(buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "22", 2));
    // Moving through the tree closes the open entry as well.
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("d"));
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("in", nullptr, 1));
    // The entry "in" is still open here, so ascending has two records to leave: the entry's and
    // the directory's. The depth check below shows that both are gone.
    ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
    EXPECT_EQ(nullptr, archive.GetOpenEntry());
    EXPECT_EQ(depth, archive.GetRecordDepth());
    // One byte of this entry was read earlier. Opening it again starts at its beginning, so all
    // three bytes come back.
    EXPECT_EQ("111", ReadEntry(archive, "one"));
}

TEST(ORVASArchiveEntry, DuplicateOfAnOpenEntryReadsIndependently) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("e", "abcdefgh")}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("e", nullptr, 1));
    // The duplicate takes over this position: it starts at 2 and has 8 - 2 = 6 bytes left. From
    // then on the two positions are separate, so reading the copy to its end leaves the archive at
    // 2.
    archive.Seek(2, FromBegin);
    KRTFileObject* copy = archive.Duplicate();
    ASSERT_NE(nullptr, copy);
    char buffer[16] = {};
    EXPECT_EQ(6u, copy->Read(buffer, sizeof buffer));
    EXPECT_EQ("cdefgh", std::string(buffer, 6));
    EXPECT_EQ(2u, archive.GetPosition());
    EXPECT_EQ(2u, archive.Read(buffer, 2));
    EXPECT_EQ("cd", std::string(buffer, 2));
    // The caller owns the duplicate. It is deleted while the archive and its entry are still open,
    // and that must not disturb either of them.
    delete copy;
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
}

TEST(ORVASArchiveEntry, OpenRelativeViewsTheStoredBytes) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("first", "stored bytes"), File("second", "2nd"), Dir("dir", {})}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    // With and without an entry open in the archive.
    for (bool entryOpen : {false, true}) {
        if (entryOpen) {
            ASSERT_EQ(krtErrorSuccess, archive.OpenFile("second", nullptr, 1));
        }
        // The name is given in UTF-16 and matched without regard to ASCII case. The result is a
        // separate object that the caller deletes.
        KRTFileObject* view = archive.OpenRelative(u"FIRST", 0);
        ASSERT_NE(nullptr, view) << entryOpen;
        EXPECT_NE(nullptr, krtDynamicCast<NVCFile>(view));
        // The view is a plain container file, not another archive, so it offers the stored bytes
        // without the directory or any decoding.
        EXPECT_FALSE(view->IsKindOf(&ORVASArchive::classRecord));
        EXPECT_EQ(12u, view->GetLargeLength());
        char buffer[32] = {};
        EXPECT_EQ(12u, view->Read(buffer, sizeof buffer));
        EXPECT_EQ("stored bytes", std::string(buffer, 12));
        delete view;
    }
    // The archive's open entry did not move.
    char buffer[4] = {};
    // All three bytes of "2nd" are still to come, so opening and reading the view did not use up
    // the open entry's stream.
    EXPECT_EQ(3u, archive.Read(buffer, sizeof buffer));
    EXPECT_EQ("2nd", std::string(buffer, 3));
    EXPECT_EQ(nullptr, archive.OpenRelative(u"missing", 0));
    EXPECT_EQ(nullptr, archive.OpenRelative(nullptr, 0));
}

TEST(ORVASArchiveEntry, WritingSetsSizeAndOffsetOfRawEntries) {
    EMemoryFile file;
    ASSERT_EQ(krtErrorSuccess, file.Create(0));
    ArchiveEntryList list;
    ASSERT_TRUE(MakeList({File("a", ""), File("b", ""), Dir("d", {})}, list));
    ORVASArchive archive;
    // Passing a list opens the archive for writing, with the root listing made from it. Only names
    // in that list can be opened for writing later.
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file, &list));
    // Entries are written in any order; each write may be split.
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("b", nullptr, 1));
    EXPECT_EQ(3u, archive.Write("bbb", 3));
    EXPECT_EQ(2u, archive.Write("BB", 2));
    EXPECT_EQ(5u, archive.GetLargePosition());
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    // The size is the sum of both writes, 3 + 2, and is already set in the listing when the entry
    // closes, before the archive itself does.
    EXPECT_EQ(5u, archive.GetCurrentDirectory()->FindEntry("b")->size);
    ASSERT_EQ(krtErrorSuccess, archive.OpenFile("a", nullptr, 1));
    EXPECT_EQ(1u, archive.Write("a", 1));
    EXPECT_EQ(krtErrorSuccess, archive.CloseFile());
    // A name that is not listed cannot be written, and a directory of an
    // archive being written cannot be entered for reading.
    EXPECT_EQ(krtErrorFailed, archive.OpenFile("c", nullptr, 1));
    // With no entry open, this is where the next record will go. A failed descend must put the
    // file back there, or the next write would land in the wrong place.
    const std::uint64_t end = archive.GetLargePosition();
    EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("d"));
    EXPECT_EQ(end, archive.GetLargePosition());
    EXPECT_EQ(nullptr, archive.OpenRelative(u"a", 0));
    // The archive is closed before the reader starts, so the finished listing with its sizes and
    // offsets is in the file.
    archive.Close();

    file.Seek(0, FromBegin);
    ORVASArchive reader;
    ASSERT_EQ(krtErrorSuccess, reader.Open(&file));
    EXPECT_EQ("bbbBB", ReadEntry(reader, "b"));
    EXPECT_EQ("a", ReadEntry(reader, "a"));
    // Offsets follow the order of writing, not of the listing: "b" was written first and so lies
    // before "a", although "a" sorts first.
    EXPECT_LT(reader.GetCurrentDirectory()->FindEntry("b")->offset,
              reader.GetCurrentDirectory()->FindEntry("a")->offset);
}

// The patch program's path: an archive file on disk read through ERawFile.
TEST(ORVASArchiveEntry, ArchivesOnDiskRoundTrip) {
    const std::string path = testing::TempDir() + "orvas_round_trip.arc";
    // More than 65536 bytes, so the file path is also tested with an entry whose length does not
    // fit in 16 bits.
    const std::string data = Pattern(70000);
    {
        // Neither object is closed by hand. They are destroyed in reverse order at the end of the
        // block, so the archive can still finish its listing through `out` before the file closes.
        // Declaring them the other way round would break that.
        ERawFile out;
        ASSERT_EQ(krtErrorSuccess, out.Open(path.c_str(), OpenCreate | OpenWrite));
        ArchiveEntryList list;
        // The list describes the root level only. The contents of "d" are given to WriteLevel
        // below, which is why "d" is empty here.
        ASSERT_TRUE(MakeList({Dir("d", {}), File("f", "")}, list));
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&out, &list));
        ASSERT_TRUE(WriteLevel(archive, {Dir("d", {File("inner", data)}), File("f", "top")}));
    }
    ERawFile in;
    ASSERT_EQ(krtErrorSuccess, in.Open(path.c_str(), OpenRead | OpenShareRead));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&in));
    EXPECT_EQ("top", ReadEntry(archive, "f"));
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("d"));
    EXPECT_EQ(data, ReadEntry(archive, "inner"));
    // The archive is closed before the file it reads from, and the file before it is removed,
    // since some systems refuse to delete an open file.
    archive.Close();
    in.Close();
    std::remove(path.c_str());
}

// The holder of a carried archive keeps why it could not open one: the
// system's reason for the file, NotFound for a file that carries no archive,
// the archive's own reason for one that is not readable.
TEST(ORVASArchiveEntry, CarriedArchiveNamesWhyItCannotOpen) {
    const std::string base = testing::TempDir() + "orvas_carried_";
    const std::string archivePath = base + "ok.arc";
    const std::string textPath = base + "text.txt";
    {
        EMemoryFile file;
        ASSERT_TRUE(WriteArchive(file, {File("f", "carried")}));
        // Binary mode keeps the bytes as they are; in text mode some platforms would change
        // line-end bytes and damage the archive.
        std::FILE* out = std::fopen(archivePath.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(file.GetBuffer(), 1, file.GetLength(), out);
        std::fclose(out);
        out = std::fopen(textPath.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        // The text is 71 bytes, more than the 64-byte container header, so it is refused for its
        // content and not for being too short.
        std::fputs("plain text, long enough to hold a container header if it were one .....", out);
        std::fclose(out);
    }
    struct Case {
        std::string path;
        bool acceptArchiveFile;
        StatusCode reason;
    };
    // The text file appears twice. When archive files are not accepted, the search for a carried
    // archive finds none and the reason is NotFound. When they are, the file is taken as an
    // archive itself and is Malformed.
    const Case cases[] = {
        {base + "missing.arc", true, StatusCode::NotFound},
        {textPath, false, StatusCode::NotFound},  // carries no archive
        {textPath, true, StatusCode::Malformed},
        {archivePath, true, StatusCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.acceptArchiveFile ? " as an archive file" : ""));
        CarriedArchive carried;
        const KRTError opened = carried.Open(c.path.c_str(), c.acceptArchiveFile);
        // Open reports only success or failure. The reason is kept in GetLastStatus, which must
        // read Ok after a success too.
        EXPECT_EQ(c.reason == StatusCode::Ok, opened == krtErrorSuccess);
        EXPECT_EQ(c.reason, carried.GetLastStatus().code) << StatusText(carried.GetLastStatus().code);
        if (opened == krtErrorSuccess) {
            EXPECT_EQ("carried", ReadEntry(carried.Archive(), "f"));
        }
    }
    std::remove(archivePath.c_str());
    std::remove(textPath.c_str());
}

TEST(ORVASArchiveEntry, ClassRecords) {
    ORVASArchive archive;
    EXPECT_STREQ("ORVASArchive", archive.GetClassName());
    // The check follows the chain of base classes, so it holds for the direct base and for the one
    // behind it.
    EXPECT_TRUE(archive.IsKindOf(&NVCFile::classRecord));
    EXPECT_TRUE(archive.IsKindOf(&KRTFileObject::classRecord));
    EFileName name("x", nullptr);
    EXPECT_STREQ("ORVASArchive::EFileName", name.GetClassName());
    // The cast must return the address of the same object, and it is compared as void* because the
    // static types differ. For a class that is not a base, the result is null, as the next line
    // checks.
    EXPECT_EQ(static_cast<void*>(&name), name.DynamicCast(&EString::classRecord));
    EXPECT_EQ(nullptr, name.DynamicCast(&EWideString::classRecord));
}
