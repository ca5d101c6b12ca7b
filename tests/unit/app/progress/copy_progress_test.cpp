// The progress of the tree copy: what a listener hears while an archive tree
// is copied over a directory on disk, against the totals of its listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/copy_progress.h"
#include "app/tree_copy.h"
#include "archive/entry_list.h"
#include "tests/unit/support/archive/archive_fixture.h"

namespace fs = std::filesystem;
using archive_test::Dir;
using archive_test::File;
using archive_test::Node;

namespace {

std::vector<CopyFigures> g_seen;

void Record(const CopyFigures& figures, void*) { g_seen.push_back(figures); }

class CopyProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        game_ = fs::path(::testing::TempDir()) / "copy-progress";
        fs::remove_all(game_);
        fs::create_directories(game_ / "data" / "sub");
        directory_ = game_.string() + "/";
        for (char& c : directory_) {
            if (c == '/') c = '\\';
        }
    }
    void TearDown() override { fs::remove_all(game_); }

    // The session's order: the totals from the listings, then the copy.
    int Copy(const std::vector<Node>& tree, CopyProgress& progress) {
        EMemoryFile file;
        if (!archive_test::WriteArchive(file, tree)) return -100;
        ORVASArchive archive;
        if (archive.Open(&file) != krtErrorSuccess) return -101;
        ArchiveDirectory* root = archive.GetCurrentDirectory();
        progress.Start(MeasureTree(archive));
        if (archive.GetCurrentDirectory() != root) return -102;
        return CopyTree(archive, EString(directory_.c_str()), &progress);
    }

    fs::path game_;
    std::string directory_;
};

TEST_F(CopyProgressTest, FiguresNeverGoDownAndEndAtTheTotals) {
    const std::vector<Node> tree = {
        File("readme.txt", "new"),
        File("empty.bin", ""),
        Dir("data", {File("over.bin", std::string(65537, 'o')),
                     Dir("sub", {File("big.bin", std::string(200000, 'b'))})}),
    };
    CopyProgress progress(Record);
    ASSERT_EQ(0, Copy(tree, progress));

    const std::uint64_t bytes = 3 + 65537 + 200000;
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(0u, g_seen.front().bytesDone);  // the totals come before any write
    EXPECT_EQ(0u, g_seen.front().filesDone);
    for (std::size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(bytes, g_seen[i].bytesTotal);
        EXPECT_EQ(4u, g_seen[i].filesTotal);
        EXPECT_LE(g_seen[i].bytesDone, bytes);
        EXPECT_LE(g_seen[i].filesDone, 4u);
        if (i > 0) {
            EXPECT_GE(g_seen[i].bytesDone, g_seen[i - 1].bytesDone) << i;
            EXPECT_GE(g_seen[i].filesDone, g_seen[i - 1].filesDone) << i;
        }
    }
    EXPECT_EQ(bytes, g_seen.back().bytesDone);
    EXPECT_EQ(4u, g_seen.back().filesDone);
    // One report per 64 KiB step (1 + 2 + 4 writes) and per file (4), and the start.
    EXPECT_EQ(1u + 7u + 4u, g_seen.size());
    CopyFigures last = progress.Figures();
    EXPECT_EQ(bytes, last.bytesDone);
    EXPECT_EQ(4u, last.filesDone);
}

TEST_F(CopyProgressTest, AFailedCopyStopsShortOfTheTotals) {
    // "b.bin" is listed as 2 compressed bytes but has no record of its own: the
    // copy fails there.
    Node unwritten = File("b.bin", "bb");
    unwritten.size = 2;
    unwritten.encodeType = archiveEncodeOrvasCode;
    unwritten.write = false;
    const std::vector<Node> tree = {
        File("a.bin", "aaaa"),
        Dir("sub", {unwritten}),
    };
    CopyProgress progress(Record);
    EXPECT_NE(0, Copy(tree, progress));
    CopyFigures last = progress.Figures();
    EXPECT_EQ(6u, last.bytesTotal);
    EXPECT_EQ(2u, last.filesTotal);
    EXPECT_LE(last.bytesDone, last.bytesTotal);  // its bytes came, its check value failed
    EXPECT_LT(last.filesDone, last.filesTotal);
}

}  // namespace
