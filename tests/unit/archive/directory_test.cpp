// Tests of ORVASArchive's directory side: listings loaded from hand-made
// containers, trees written through the write side and read back, merges,
// moving through the tree, and damaged listings.
#include <gtest/gtest.h>

#include "tests/unit/support/archive/archive_fixture.h"

using namespace archive_test;

namespace {

using Names = std::vector<std::string>;

// "データ" in UTF-8 and in Shift-JIS.
const std::string kDataUtf8 = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
// Three characters in six bytes, against nine in UTF-8. The second bytes 0x66, 0x5B and 0x5E lie
// in the ASCII range, and 0x66 is also the letter f, so code that treats the name as plain ASCII
// can mistake them for characters of their own.
const std::string kDataSjis = "\x83\x66\x81\x5B\x83\x5E";

// An archive whose root body is `body`, opened for reading.
struct HandMade {
    // A constructor cannot use ASSERT, so it keeps the result of Load for the test to check. The
    // archive reads from `file`, so a HandMade has to be declared before the archive that opens it
    // and is then destroyed after it.
    explicit HandMade(const Bytes& body) { loaded = Load(file, Container(body)); }
    EMemoryFile file;
    bool loaded = false;
};

// The names of the current directory's own items, in order.
Names DirectoryNames(ORVASArchive& archive) {
    // Reads the directory's items directly instead of going through GetFileEntries, which would
    // fold names that compare equal. A missing directory gives an empty list, and an item without
    // text gives an empty string, so neither case crashes the test.
    Names names;
    const ArchiveDirectory* directory = archive.GetCurrentDirectory();
    for (std::uint32_t i = 0; directory && i < directory->GetCount(); ++i)
        names.push_back(directory->GetItem(i)->GetText() ? directory->GetItem(i)->GetText() : "");
    return names;
}

}  // namespace

// The order ignores ASCII case. Plain byte order would put "DATA" and "Data" before "a", while the
// expected result starts with "a". The two spellings compare equal and are expected in the order
// in which they were stored.
TEST(ORVASArchive, ListingsLoadSorted) {
    struct Case {
        const char* what;
        std::vector<StoredEntry> stored;
        Names expected;
    } cases[] = {
        {"empty", {}, {}},
        {"b A c", {{"b"}, {"A"}, {"c"}}, {"A", "b", "c"}},
        {"descending", {{"z"}, {"y"}, {"x"}, {"w"}}, {"w", "x", "y", "z"}},
        {"Data and DATA both stay", {{"Data"}, {"DATA"}, {"a"}}, {"a", "Data", "DATA"}},
        // Bytes of 0x80 and above sort as unsigned values after ASCII.
        {"Shift-JIS after ASCII", {{kDataSjis}, {"zz"}}, {"zz", kDataSjis}},
    };
    // Each case gets its own file and archive, so nothing loaded for one listing can show up in
    // the next.
    for (const Case& c : cases) {
        HandMade archiveBytes(Listing(c.stored));
        ASSERT_TRUE(archiveBytes.loaded);
        ORVASArchive archive;
        ASSERT_EQ(krtErrorSuccess, archive.Open(&archiveBytes.file)) << c.what;
        EXPECT_EQ(c.expected, DirectoryNames(archive)) << c.what;
    }
}

// GetFileEntries merges: of names that compare equal, the caller's list keeps
// one item, with the information of the last such entry.
TEST(ORVASArchive, GetFileEntriesFoldsNamesThatCompareEqual) {
    // Size 2 marks this entry, so the checks below can tell whose information ended up in the
    // folded item.
    StoredEntry upper{"DATA"};
    upper.size = 2;
    HandMade bytes(Listing({{"Data"}, upper, {"a"}}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&bytes.file));
    ArchiveEntryList list;
    ASSERT_EQ(krtErrorSuccess, archive.GetFileEntries(list));
    // Three stored entries give two items: "a" at index 0 and the folded pair at index 1. Its text
    // comes from "Data", the first of the pair, and its information from "DATA", the last.
    ASSERT_EQ(2u, list.GetCount());
    EXPECT_STREQ("Data", list.GetItem(1)->GetText());
    EXPECT_STREQ("DATA", list.GetItem(1)->info->name);
    EXPECT_EQ(2u, list.GetItem(1)->info->size);
}

// A lookup returns the name as it is stored, not as it was asked for: "C" finds the entry called
// "c". The match must cover the whole name, so "d" does not find "Data", and an empty name finds
// nothing.
TEST(ORVASArchive, FindEntryFoldsAsciiCaseOnly) {
    HandMade bytes(Listing({{"b"}, {"A"}, {"c"}, {"Data"}, {"DATA"}, {kDataSjis}}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&bytes.file));
    ArchiveDirectory* directory = archive.GetCurrentDirectory();
    ASSERT_NE(nullptr, directory);
    ASSERT_NE(nullptr, directory->FindEntry("C"));
    EXPECT_STREQ("c", directory->FindEntry("C")->name);
    ASSERT_NE(nullptr, directory->FindEntry("data"));
    // Both "Data" and "DATA" match and either may be returned, so the check compares without case
    // instead of expecting one spelling.
    EXPECT_EQ(0, krtCompareNoCase("data", directory->FindEntry("data")->name));
    EXPECT_NE(nullptr, directory->FindEntry(kDataSjis.c_str()));
    EXPECT_EQ(nullptr, directory->FindEntry("d"));
    EXPECT_EQ(nullptr, directory->FindEntry(""));
}

// The same nine bytes are stored twice. With attrUTF8Name they are converted and listed as the six
// Shift-JIS bytes; without it they are taken as they are and come back unchanged.
TEST(ORVASArchive, NamesAreUtf8OnlyWithTheirAttribute) {
    StoredEntry utf8{kDataUtf8};
    utf8.attribute = attrUTF8Name;
    StoredEntry plain{kDataUtf8};
    HandMade bytes(Listing({utf8}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&bytes.file));
    EXPECT_EQ(Names{kDataSjis}, ListNames(archive));

    HandMade plainBytes(Listing({plain}));
    ORVASArchive plainArchive;
    ASSERT_EQ(krtErrorSuccess, plainArchive.Open(&plainBytes.file));
    EXPECT_EQ(Names{kDataUtf8}, ListNames(plainArchive));
}

TEST(ORVASArchive, EntryFieldsLoadAsStored) {
    StoredEntry entry{"big"};
    // Size and offset both need more than 32 bits. Cut to 32 bits, the offset 0x100000040 would
    // read back as 0x40.
    entry.size = 0x123456789ABull;
    entry.offset = 0x100000040ull;
    entry.attribute = 0x80000001;  // bits without a meaning here are carried
    entry.encodeType = 0x20000000;
    // Nine bytes is not a multiple of four or eight, so a length rounded for alignment would show
    // up in the comparison.
    entry.extra = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    HandMade bytes(Listing({entry}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&bytes.file));
    ArchiveEntryList list;
    ASSERT_EQ(krtErrorSuccess, archive.GetFileEntries(list));
    ASSERT_EQ(1u, list.GetCount());
    // This refers to information owned by `list`, not by the archive, which is why it can still be
    // read after archive.Close() below.
    const ArchiveEntryInfo& info = *list.GetItem(0)->info;
    EXPECT_EQ(0x123456789ABull, info.size);
    EXPECT_EQ(0x100000040ull, info.offset);
    EXPECT_EQ(0x80000001u, info.attribute);
    EXPECT_EQ(0x20000000u, info.encodeType);
    EXPECT_EQ(Bytes(entry.extra), Bytes(info.extra, info.extra + info.extraLength));
    // The stored length counts the terminating NUL: three letters and one more byte.
    EXPECT_EQ(4u, info.nameLength);
    // The test sets no time itself, so the expected values are those the fixture gives an entry.
    EXPECT_EQ(0x07E8u, info.timeStamp.year);
    EXPECT_EQ(6u, info.timeStamp.second);
    // The copy is deep: it outlives the archive.
    archive.Close();
    EXPECT_STREQ("big", list.GetItem(0)->GetText());
    EXPECT_EQ(9, info.extra[8]);
}

TEST(ORVASArchive, GetFileEntriesMergesIntoTheCallersList) {
    StoredEntry readme{"README.TXT"};
    readme.size = 77;
    HandMade bytes(Listing({{"a.bin"}, readme}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&bytes.file));

    ArchiveEntryList list;
    ArchiveEntryInfo mine;
    // The length passed to SetName leaves out the NUL: "readme.txt" has ten characters. This
    // differs from nameLength, which counts it.
    ASSERT_TRUE(mine.SetName("readme.txt", 10));
    mine.size = 1;
    ASSERT_EQ(krtErrorSuccess, list.Merge(mine));
    ArchiveEntryInfo other;
    ASSERT_TRUE(other.SetName("zeta", 4));
    ASSERT_EQ(krtErrorSuccess, list.Merge(other));

    ASSERT_EQ(krtErrorSuccess, archive.GetFileEntries(list));
    // Two entries in the archive and two in the caller's list make three items, because
    // "README.TXT" and "readme.txt" share one. "zeta" is not in the archive and stays in the list.
    ASSERT_EQ(3u, list.GetCount());
    EXPECT_STREQ("a.bin", list.GetItem(0)->GetText());
    // The item keeps its own text and gets the archive's information.
    EXPECT_STREQ("readme.txt", list.GetItem(1)->GetText());
    EXPECT_STREQ("README.TXT", list.GetItem(1)->info->name);
    EXPECT_EQ(77u, list.GetItem(1)->info->size);
    EXPECT_STREQ("zeta", list.GetItem(2)->GetText());
}

TEST(ORVASArchive, WrittenTreesReadBack) {
    // The names are deliberately out of order and mixed in case. The tree also holds an empty
    // file, an empty directory and a second level, so both the sorting and the way back up are
    // exercised.
    std::vector<Node> root = {
        File("readme.txt", "hello"),
        File("empty.dat", ""),
        Dir("data", {File("b.bin", "bbb"), File("A.bin", "a"), File("c.bin", "cc"),
                     Dir("deeper", {File("leaf", std::string(1000, 'x'))}), Dir("nothing", {})}),
        Dir(kDataSjis, {File(kDataSjis + ".txt", "sjis")}),
    };
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, root));

    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    EXPECT_EQ((Names{"data", "empty.dat", "readme.txt", kDataSjis}), ListNames(archive));
    EXPECT_EQ("hello", ReadEntry(archive, "readme.txt"));
    EXPECT_EQ("", ReadEntry(archive, "empty.dat"));

    // Descending ignores ASCII case, as FindEntry does: "DATA" enters the directory stored as
    // "data".
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("DATA"));
    EXPECT_EQ((Names{"A.bin", "b.bin", "c.bin", "deeper", "nothing"}), ListNames(archive));
    EXPECT_EQ("bbb", ReadEntry(archive, "b.bin"));
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("deeper"));
    EXPECT_EQ(std::string(1000, 'x'), ReadEntry(archive, "leaf"));
    ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory("nothing"));
    // An empty directory can be entered like any other. It has a listing with no items, which is
    // different from a failed descend.
    EXPECT_EQ(Names{}, ListNames(archive));
    ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
    // Two subdirectories have been entered and left by now. Reading "c.bin" shows that ascending
    // restores the listing of "data" and that its offsets still lead to the right records.
    EXPECT_EQ("cc", ReadEntry(archive, "c.bin"));
    ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());

    // Back at the root, its listing and entries work again.
    EXPECT_EQ("hello", ReadEntry(archive, "readme.txt"));
    // Callers pass names in Shift-JIS, although the listing written to the file holds them in
    // UTF-8.
    ASSERT_EQ(krtErrorSuccess, archive.DescendDirectory(kDataSjis.c_str()));
    EXPECT_EQ(Names{kDataSjis + ".txt"}, ListNames(archive));
    EXPECT_EQ("sjis", ReadEntry(archive, (kDataSjis + ".txt").c_str()));
}

TEST(ORVASArchive, WrittenListingsStoreUtf8AndFinalOffsets) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File(kDataSjis, "12345")}));
    const Bytes bytes = Contents(file);
    // Root body: "DirEntry" (16 + 4 + 40 + 9 name bytes + NUL), then the
    // entry's "filedata" record.
    ASSERT_EQ(0, std::memcmp(bytes.data() + 64, "DirEntry", 8));
    // The entry starts at byte 84: 64 bytes of container header, 16 of record header and 4 of
    // entry count. The reads below add the field's place inside the entry, such as +8 for the
    // attribute and +16 for the offset.
    const std::size_t entry = 64 + 16 + 4;
    EXPECT_EQ(5u, GetU64(bytes, entry));                       // size
    // GetU64 reads eight bytes but the attribute has four, so the mask drops the field that
    // follows. The name length below is masked for the same reason, as its upper half is already
    // the start of the name.
    EXPECT_EQ(attrUTF8Name, GetU64(bytes, entry + 8) & 0xFFFFFFFFu);  // attribute
    // Offsets count from the start of the root body, not of the file. The sum is 70, so the record
    // stands at byte 64 + 70 = 134, and its data follows the 16-byte record header at 150, which
    // is 64 + 86.
    EXPECT_EQ(16u + 4u + 40u + 10u, GetU64(bytes, entry + 16));  // offset of "filedata"
    EXPECT_EQ(10u, GetU64(bytes, entry + 36) & 0xFFFFFFFFu);     // name length with NUL
    EXPECT_EQ(kDataUtf8, std::string(reinterpret_cast<const char*>(bytes.data() + entry + 40), 9));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 64 + 70, "filedata", 8));
    EXPECT_EQ("12345", std::string(reinterpret_cast<const char*>(bytes.data() + 64 + 86), 5));
}

TEST(ORVASArchive, Crypt32EntriesAlwaysGetEightBytesOfExtraInformation) {
    Node listed = File("sealed", "");
    listed.encodeType = archiveEncodeCrypt32;
    // No data is written for this entry, so the eight zero bytes must come from building the
    // listing. The node itself asks for no extra information.
    listed.write = false;
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {listed}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    const ArchiveEntryInfo* info = archive.GetCurrentDirectory()->FindEntry("sealed");
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(8u, info->extraLength);
    EXPECT_EQ(Bytes(8, 0), Bytes(info->extra, info->extra + 8));
}

TEST(ORVASArchive, SizesOver4GiBSurviveTheRoundTrip) {
    Node big = File("big", "");
    // This is 20 GiB and 3 bytes, which would read back as 3 if a 32-bit field were used anywhere
    // on the way. Writing is off because closing a written raw entry sets its size to the bytes
    // really written.
    big.size = 0x500000003ull;
    big.write = false;
    Node dir = Dir("dir", {});
    // The largest 64-bit value must also survive, and on a directory entry too, so no step may add
    // to it or treat it as an error.
    dir.size = 0xFFFFFFFFFFFFFFFFull;
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {big, dir}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    EXPECT_EQ(0x500000003ull, archive.GetCurrentDirectory()->FindEntry("big")->size);
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, archive.GetCurrentDirectory()->FindEntry("dir")->size);
}

TEST(ORVASArchive, FailedDescendLeavesTheDirectory) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("file", "x"), Dir("dir", {File("inner", "y")})}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    // The depth counts the records now open. A failed descend that left one open would make later
    // offsets count from the wrong record, so depth, listing and reading are all checked
    // afterwards.
    const std::uint32_t depth = archive.GetRecordDepth();
    EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("file"));
    EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("missing"));
    EXPECT_EQ(krtErrorFailed, archive.DescendDirectory(nullptr));
    EXPECT_EQ(depth, archive.GetRecordDepth());
    EXPECT_EQ((Names{"dir", "file"}), ListNames(archive));
    EXPECT_EQ("x", ReadEntry(archive, "file"));
}

TEST(ORVASArchive, AscendingFromTheRootLeavesAnEmptyDirectory) {
    EMemoryFile file;
    ASSERT_TRUE(WriteArchive(file, {File("file", "x"), Dir("dir", {})}));
    ORVASArchive archive;
    ASSERT_EQ(krtErrorSuccess, archive.Open(&file));
    // Leaving the root succeeds and leaves a directory object without items. Lookups on it return
    // null, while descending and opening files fail.
    ASSERT_EQ(krtErrorSuccess, archive.AscendDirectory());
    EXPECT_EQ(Names{}, ListNames(archive));
    EXPECT_EQ(nullptr, archive.GetCurrentDirectory()->FindEntry("file"));
    EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("dir"));
    EXPECT_EQ(krtErrorFailed, archive.OpenFile("file", nullptr, 1));
    // Past the base, nothing is current at all.
    EXPECT_EQ(krtErrorSuccess, archive.AscendDirectory());
    EXPECT_EQ(nullptr, archive.GetCurrentDirectory());
    ArchiveEntryList list;
    EXPECT_EQ(krtErrorFailed, archive.GetFileEntries(list));
    // Ascending with nothing left to leave still reports success, so a caller cannot use the
    // result to detect that it has passed the top.
    EXPECT_EQ(krtErrorSuccess, archive.AscendDirectory());
}

// Damaged containers and listings fail to open (or to descend) cleanly.
TEST(ORVASArchive, DamagedArchivesAreRefused) {
    // The record header takes bytes 0 to 15, with the length at 8, and the count takes bytes 16 to
    // 19. The helpers below damage one field each and leave the rest valid, so each case fails for
    // a single reason.
    const Bytes good = Listing({{"a"}, {"b"}});
    auto withCount = [&](std::uint32_t count) {
        Bytes body = good;
        // Writes the count in little-endian order. A count of 3 claims one entry more than the
        // listing holds, so loading must stop at the end of the record.
        for (int i = 0; i < 4; ++i) body[16 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        return body;
    };
    // Entry "a" starts after the record header and the count; its extra
    // length is at +32 and its name length at +36.
    auto withField = [&](std::size_t at, std::uint32_t value) {
        Bytes body = good;
        // For the extra length, `at` is 32 and the bytes changed are 52 to 55. A value of 2^32 - 1
        // also tests the bounds arithmetic: in 32 bits, 40 + 4294967295 wraps round to 39 and
        // would seem to fit.
        for (int i = 0; i < 4; ++i) body[16 + 4 + at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return body;
    };
    Bytes shortRecord = good;
    for (int i = 0; i < 8; ++i) shortRecord[8 + i] = i == 0 ? 2 : 0;  // record length 2: no room for the count
    const Bytes whole = Container(good);
    struct Case {
        const char* what;
        Bytes container;
    } cases[] = {
        {"truncated header", Bytes(whole.begin(), whole.begin() + 63)},
        {"no records", Container({})},
        {"filedata first", Container(Record("filedata", Bytes(good.begin() + 16, good.end())))},
        {"count larger than the record", Container(withCount(3))},
        {"count of 2^32 - 1", Container(withCount(0xFFFFFFFFu))},
        {"count cut by the record length", Container(shortRecord)},
        {"extra length larger than the record", Container(withField(32, 1000))},
        {"extra length of 2^32 - 1", Container(withField(32, 0xFFFFFFFFu))},
        {"name length larger than the record", Container(withField(36, 1000))},
        {"name length of 2^32 - 1", Container(withField(36, 0xFFFFFFFFu))},
    };
    for (const Case& c : cases) {
        EMemoryFile file;
        ASSERT_TRUE(Load(file, c.container));
        ORVASArchive archive;
        EXPECT_EQ(krtErrorFailed, archive.Open(&file)) << c.what;
        // Close must also work after a failed Open, and no partly loaded directory may remain.
        archive.Close();
        EXPECT_EQ(nullptr, archive.GetCurrentDirectory()) << c.what;
    }
}

TEST(ORVASArchive, DamagedSubdirectoriesFailToDescend) {
    // Offsets relative to the root body: the listing, then "dir"'s record.
    const Bytes badListing = Record("DirEntry", Bytes{0xFF, 0xFF, 0xFF, 0x7F});
    struct Case {
        const char* what;
        Bytes subdirectoryRecord;
    } cases[] = {
        {"not a listing", Record("filedata", Record("filedata", {}))},
        {"count past the record", Record("filedata", badListing)},
        {"empty record", Record("filedata", {})},
    };
    for (const Case& c : cases) {
        StoredEntry dir{"dir", attrDirectory};
        StoredEntry pastEnd{"far", attrDirectory};
        // 1 GiB lies far beyond the end of this small body, so this entry points at no record at
        // all.
        pastEnd.offset = 1u << 30;
        Bytes listing = Listing({dir, pastEnd});
        // The listing is built twice because the offset of "dir" is the listing's own length.
        // Offsets have a fixed width, so the second build is just as long and the record appended
        // below starts exactly there.
        dir.offset = listing.size();
        listing = Listing({dir, pastEnd});
        Bytes body = listing;
        body.insert(body.end(), c.subdirectoryRecord.begin(), c.subdirectoryRecord.end());
        EMemoryFile file;
        ASSERT_TRUE(Load(file, Container(body)));
        ORVASArchive archive;
        // Opening succeeds because only the root listing is read at this point. A damaged
        // subdirectory is noticed when it is entered.
        ASSERT_EQ(krtErrorSuccess, archive.Open(&file)) << c.what;
        const std::uint32_t depth = archive.GetRecordDepth();
        EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("dir")) << c.what;
        EXPECT_EQ(krtErrorFailed, archive.DescendDirectory("far")) << c.what;
        EXPECT_EQ(depth, archive.GetRecordDepth()) << c.what;
        EXPECT_EQ((Names{"dir", "far"}), ListNames(archive)) << c.what;
    }
}
