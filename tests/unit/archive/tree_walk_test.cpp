// The archive tree walk: order, the names it refuses, and archives that would
// make it run without end (shared directory records, nests far deeper than
// any folder), all built by hand from the on-disk layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "archive/tree_walk.h"
#include "tests/unit/support/archive/archive_fixture.h"

using archive_test::Bytes;
using archive_test::Container;
using archive_test::Listing;
using archive_test::Record;
using archive_test::StoredEntry;

namespace {

constexpr std::uint32_t kDirectory = attrDirectory;

// Records what the walk visits: "+dir", "-dir", "file", with paths.
class Recorder : public ArchiveTreeVisitor {
public:
    Status EnterDirectory(const ArchiveWalkItem& item) override { return Note("+", item); }
    Status LeaveDirectory(const ArchiveWalkItem& item) override { return Note("-", item); }
    Status VisitFile(const ArchiveWalkItem& item) override { return Note("", item); }

    std::vector<std::string> seen;
    std::size_t stopAfter = ~std::size_t{0};

private:
    Status Note(const char* what, const ArchiveWalkItem& item) {
        seen.push_back(what + std::string(item.path.GetText()) + "@" + std::to_string(item.depth));
        return seen.size() >= stopAfter ? Status(StatusCode::Cancelled) : Status();
    }
};

struct Opened {
    explicit Opened(const Bytes& body) {
        loaded = archive_test::Load(file, Container(body)) && archive.Open(&file) == krtErrorSuccess;
    }
    EMemoryFile file;
    ORVASArchive archive;
    bool loaded = false;
};

// A directory's body: its listing, then the records of its entries. Each
// entry's offset is where its record starts, relative to the body.
Bytes DirectoryBody(std::vector<StoredEntry> entries, const std::vector<Bytes>& records) {
    std::uint64_t at = Listing(entries).size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].offset = at;
        at += records[i].size();
    }
    Bytes body = Listing(entries);
    for (const Bytes& record : records) body.insert(body.end(), record.begin(), record.end());
    return body;
}

Bytes FileRecord(const std::string& data) { return Record("filedata", Bytes(data.begin(), data.end())); }

}  // namespace

TEST(ArchiveTreeWalk, VisitsInListingOrderDirectoriesBeforeTheirEntries) {
    const Bytes sub = DirectoryBody({{"z.bin", 0, 1}, {"A.bin", 0, 1}}, {FileRecord("z"), FileRecord("a")});
    Opened opened(DirectoryBody({{"b.txt", 0, 1}, {"Data", kDirectory}, {"a.txt", 0, 1}},
                                {FileRecord("b"), Record("filedata", sub), FileRecord("a")}));
    ASSERT_TRUE(opened.loaded);
    ArchiveDirectory* start = opened.archive.GetCurrentDirectory();
    Recorder recorder;
    ASSERT_TRUE(WalkArchiveTree(opened.archive, recorder).Ok());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"a.txt@0", "b.txt@0", "+Data@0", "Data\\A.bin@1",
                                                       "Data\\z.bin@1", "-Data@0"}));
    EXPECT_EQ(opened.archive.GetCurrentDirectory(), start);

    // A visitor's failure stops the walk there, back at the start.
    Recorder stopping;
    stopping.stopAfter = 4;
    EXPECT_EQ(WalkArchiveTree(opened.archive, stopping).code, StatusCode::Cancelled);
    EXPECT_EQ(stopping.seen.size(), 4u);
    EXPECT_EQ(opened.archive.GetCurrentDirectory(), start);
}

TEST(ArchiveTreeWalk, SharedAndRepeatedDirectoryRecordsAreRefused) {
    // Two entries of a directory that name one record: each level doubles
    // the tree, so a few hundred bytes would stand for an endless one.
    auto twoNamesOneRecord = [](const char* first, const char* second, const Bytes& inside) {
        std::vector<StoredEntry> entries = {{first, kDirectory}, {second, kDirectory}};
        entries[0].offset = entries[1].offset = Listing(entries).size();
        Bytes body = Listing(entries);
        const Bytes record = Record("filedata", inside);
        body.insert(body.end(), record.begin(), record.end());
        return body;
    };
    const Bytes leaf = DirectoryBody({{"f", 0, 1}}, {FileRecord("f")});
    Opened opened(twoNamesOneRecord("a", "b", twoNamesOneRecord("x", "y", leaf)));
    ASSERT_TRUE(opened.loaded);
    Recorder recorder;
    EString failedPath;
    EXPECT_EQ(WalkArchiveTree(opened.archive, recorder, {}, &failedPath).code, StatusCode::Malformed);
    EXPECT_STREQ(failedPath.GetText(), "a\\y");  // the first record reached a second time
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"+a@0", "+a\\x@1", "a\\x\\f@2", "-a\\x@1", "+a\\y@1"}));
}

TEST(ArchiveTreeWalk, ANestDeeperThanTheLimitFailsCleanly) {
    // 20 000 levels, each a directory "d" holding the next: built front to
    // back, since each record's length is everything inside it.
    constexpr int kLevels = 20000;
    const Bytes listing = Listing({{"d", kDirectory, 0, 0}});
    const Bytes emptyListing = Listing({});
    Bytes body;
    body.reserve(static_cast<std::size_t>(kLevels) * (listing.size() + 16) + emptyListing.size());
    for (int level = 0; level < kLevels; ++level) {
        Bytes own = Listing({{"d", kDirectory, 0, listing.size()}});
        body.insert(body.end(), own.begin(), own.end());
        const std::uint64_t inside =
            static_cast<std::uint64_t>(kLevels - level - 1) * (listing.size() + 16) + emptyListing.size();
        Bytes header(Record("filedata", {}, inside));
        body.insert(body.end(), header.begin(), header.end());
    }
    body.insert(body.end(), emptyListing.begin(), emptyListing.end());
    Opened opened(body);
    ASSERT_TRUE(opened.loaded);
    ArchiveDirectory* start = opened.archive.GetCurrentDirectory();
    Recorder recorder;
    EXPECT_EQ(WalkArchiveTree(opened.archive, recorder).code, StatusCode::TooDeep);
    EXPECT_EQ(recorder.seen.size(), kArchiveMaxDepth);  // one "+d" per level entered
    EXPECT_EQ(opened.archive.GetCurrentDirectory(), start);

    ArchiveWalkOptions shallow;
    shallow.maxDepth = 3;
    Recorder three;
    EXPECT_EQ(WalkArchiveTree(opened.archive, three, shallow).code, StatusCode::TooDeep);
    EXPECT_EQ(three.seen.size(), 3u);
}

TEST(ArchiveTreeWalk, NamesNoFolderCanHoldAreRefusedUnlessChecksAreOff) {
    struct Case {
        std::vector<std::string> names;
        bool refused;
    } cases[] = {
        {{"readme.txt", "data.bin"}, false},
        {{"CON"}, true},
        {{"aux.txt"}, true},
        {{"x.txt. "}, true},
        {{"a.txt", "A.TXT"}, true},  // twins: one folder cannot hold both
    };
    for (const Case& c : cases) {
        std::vector<StoredEntry> entries;
        std::vector<Bytes> records;
        for (const std::string& name : c.names) {
            entries.push_back({name, 0, 1});
            records.push_back(FileRecord("x"));
        }
        Opened opened(DirectoryBody(entries, records));
        ASSERT_TRUE(opened.loaded) << c.names[0];
        Recorder checked;
        EXPECT_EQ(WalkArchiveTree(opened.archive, checked).code,
                  c.refused ? StatusCode::BadName : StatusCode::Ok) << c.names[0];
        ArchiveWalkOptions unchecked;
        unchecked.checkNames = false;
        Recorder lister;
        EXPECT_TRUE(WalkArchiveTree(opened.archive, lister, unchecked).Ok()) << c.names[0];
    }
}

TEST(EntryName, OnlyNamesEveryFileSystemHoldsAsThemselves) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"readme.txt", true},   {"CONFIG.SYS", true},  {"com10", true},     {"lpt0.txt", true},
        {"\x95\x5C.txt", true},  // "表.txt": trail byte 0x5C is no separator
        {"", false},            {".", false},          {"..", false},       {"a/b", false},
        {"a\\b", false},        {"C:x", false},        {"a*b", false},      {"a\x01", false},
        {"CON", false},         {"con.txt", false},    {"Nul", false},      {"COM1", false},
        {"lpt9.log", false},    {"PRN .txt", false},   {"conin$", false},   {"x.txt.", false},
        {"x.txt ", false},      {"\x81/x", false},   // an invalid pair holding a real '/'
    };
    for (const Case& c : cases) EXPECT_EQ(CheckEntryName(c.name).Ok(), c.ok) << c.name;
}
