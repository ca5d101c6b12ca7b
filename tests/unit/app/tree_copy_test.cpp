// The tree copy: archives written through the archive's own write side are
// copied over a directory tree on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tree_copy.h"
#include "archive/entry_list.h"
#include "tests/unit/support/archive/archive_fixture.h"
#include "tests/unit/support/disk_tree.h"

namespace fs = std::filesystem;
using archive_test::Dir;
using archive_test::File;
using archive_test::Node;
using test_disk::ReadFile;
using test_disk::Snapshot;
using test_disk::WindowsForm;
using test_disk::WriteFile;

namespace {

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

TEST_F(TreeCopy, MissingDirectoriesAreCreatedEvenWhenEmpty) {
    int result = Copy({File("z.txt", "z"), Dir("Missing", {Dir("deeper", {File("x.bin", "x")})}), File("a.txt", "a"),
                       Dir("nothing", {})});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(rootAfter_);
    EXPECT_EQ(ReadFile(game_ / "a.txt"), "a");
    EXPECT_EQ(ReadFile(game_ / "z.txt"), "z");
    EXPECT_EQ(ReadFile(game_ / "Missing" / "deeper" / "x.bin"), "x");
    EXPECT_TRUE(fs::is_directory(game_ / "nothing"));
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
    const char* names[] = {"a*b.txt", "a?b", "a|b", "a<b>", "a\"b", "a\x01b", "\x81\x7F/evil.txt",
                           // Devices, names Windows trims, the transaction's own names.
                           "CON", "aux.txt", "x.txt. ", "~vmp00000000-0.new", "~Vermore-Patch.Journal"};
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

TEST_F(TreeCopy, NewDirectoriesAreListedInTheLogAboveThemAndASecondRunChangesNothing) {
    fs::create_directories(game_ / "a");
    WriteFile(game_ / "uninst.log", InstallerLog(WindowsForm(game_), ""));
    const std::vector<Node> tree = {File("0.txt", "0"), Dir("new", {File("y.bin", "y"), Dir("inner", {File("z.bin", "z")})})};
    ASSERT_EQ(Copy(tree), 0);
    const std::string root = ReadFile(game_ / "uninst.log");
    EXPECT_NE(root.find("\t\t<file path=\"0.txt\"/>\r\n"
                        "\t\t<directory path=\"new\">\r\n"
                        "\t\t\t<directory path=\"inner\">\r\n"  // listing order: "inner" before "y.bin"
                        "\t\t\t\t<file path=\"z.bin\"/>\r\n"
                        "\t\t\t</directory>\r\n"
                        "\t\t\t<file path=\"y.bin\"/>\r\n"
                        "\t\t</directory>\r\n"),
              std::string::npos) << root;
    const auto stamp = fs::last_write_time(game_ / "uninst.log");
    ASSERT_EQ(Copy(tree), 0);
    EXPECT_EQ(ReadFile(game_ / "uninst.log"), root);
    EXPECT_EQ(fs::last_write_time(game_ / "uninst.log"), stamp);  // the same text is not written again
}

#ifndef _WIN32
TEST_F(TreeCopy, AFileLinkedToOneOutsideIsReplacedNeverWrittenThrough) {
    const fs::path outside = game_.parent_path() / (game_.filename().string() + "-outside.txt");
    WriteFile(outside, "outside");
    fs::create_hard_link(outside, game_ / "hard.txt");
    ASSERT_EQ(Copy({File("hard.txt", "new")}), 0);
    EXPECT_EQ(ReadFile(game_ / "hard.txt"), "new");
    EXPECT_EQ(ReadFile(outside), "outside");
    fs::remove(outside);
}
#endif

// Every file below `root` with its content, and every directory.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string data(size, '\0');
    for (char& c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

TEST_F(TreeCopy, AnyFailureLeavesTheGameAsItWas) {
    // A game with a log, files that the patch replaces, and a subdirectory.
    const std::string log = InstallerLog(WindowsForm(game_), "");
    struct Case {
        const char* what;
        std::function<void(const fs::path& game)> arrange;  // makes the game refuse the patch
        bool damage;                                         // damages the compressed entry instead
    };
    const std::vector<Case> cases = {
        {"a damaged compressed entry", [](const fs::path&) {}, true},
        {"a read-only file to replace",
         [](const fs::path& game) { fs::permissions(game / "data" / "z.bin", fs::perms::owner_write, fs::perm_options::remove); },
         false},
        {"a directory where a file goes", [](const fs::path& game) { fs::create_directories(game / "data" / "y.bin"); }, false},
        {"a file where a directory goes", [](const fs::path& game) { WriteFile(game / "new", "in the way"); }, false},
#ifndef _WIN32
        {"a link to a directory outside",
         [](const fs::path& game) {
             fs::create_directories(game.parent_path() / (game.filename().string() + "-outside"));
             fs::create_directory_symlink(game.parent_path() / (game.filename().string() + "-outside"), game / "new");
         },
         false},
        {"a dangling link where a file goes",
         [](const fs::path& game) { fs::create_symlink(game.parent_path() / "nowhere.bin", game / "data" / "y.bin"); }, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game_);
        fs::create_directories(game_ / "data");
        WriteFile(game_ / "uninst.log", log);
        WriteFile(game_ / "a.txt", "old a");
        WriteFile(game_ / "data" / "z.bin", "old z");
        c.arrange(game_);
        const auto before = Snapshot(game_);

        Node big = File("big.bin", Noise(300000, 7));
        big.encodeType = archiveEncodeOrvasCode;
        EMemoryFile file;
        ASSERT_TRUE(archive_test::WriteArchive(file, {File("a.txt", "new a"), big,
                                                      Dir("data", {File("y.bin", "new y"), File("z.bin", "new z")}),
                                                      Dir("new", {File("n.bin", "n")})}));
        if (c.damage) {
            archive_test::Bytes bytes = archive_test::Contents(file);
            bytes[bytes.size() / 2] ^= 0x5A;  // inside the compressed entry, which is most of the archive
            ASSERT_TRUE(archive_test::Load(file, bytes));
        }
        ORVASArchive archive;
        ASSERT_EQ(archive.Open(&file), krtErrorSuccess);
        CopyFailure failure;
        const Status status = ApplyTree(archive, EString((WindowsForm(game_) + "\\").c_str()), "1.01", nullptr,
                                        nullptr, &failure);
        EXPECT_FALSE(status.Ok());
        EXPECT_EQ(status.code, failure.status.code);
        EXPECT_NE(failure.path.GetLength(), 0u);
        EXPECT_EQ(Snapshot(game_), before);  // nothing changed, nothing left behind
        fs::permissions(game_ / "data" / "z.bin", fs::perms::owner_write, fs::perm_options::add);
    }
}

// ---------------------------------------------------------------------------
// Staging on several workers

// An archive in memory and readers of it, each on its own copy of the bytes
// (as each worker of the program opens the program file again).
struct MemoryArchive {
    explicit MemoryArchive(const std::vector<Node>& tree) {
        EMemoryFile made;
        ok = archive_test::WriteArchive(made, tree, 1);
        bytes = archive_test::Contents(made);
    }
    // Flips a byte `into` bytes into the body of root entry `name`.
    void Damage(const char* name, std::size_t into) {
        EMemoryFile file;
        ORVASArchive archive;
        ok = ok && archive_test::Load(file, bytes) && archive.Open(&file) == krtErrorSuccess;
        const ArchiveEntryInfo* entry = ok ? archive.GetCurrentDirectory()->FindEntry(name) : nullptr;
        ok = entry != nullptr;
        if (ok) bytes[64 + entry->offset + 16 + into] ^= 0x5A;
    }

    struct Reader : ArchiveReader {
        EMemoryFile file;
        ORVASArchive archive;
        ORVASArchive& Archive() override { return archive; }
    };
    std::unique_ptr<Reader> Open() const {
        auto reader = std::make_unique<Reader>();
        if (!archive_test::Load(reader->file, bytes) || reader->archive.Open(&reader->file) != krtErrorSuccess)
            return nullptr;
        return reader;
    }

    bool ok = false;
    archive_test::Bytes bytes;
};

// Counts what the listener hears, and on which threads.
class Listener : public patch::PatchListener {
public:
    void BytesWritten(std::uint32_t count) override {
        threads.insert(std::this_thread::get_id());
        bytes += count;
    }
    void FileDone() override {
        threads.insert(std::this_thread::get_id());
        ++files;
    }
    std::uint64_t bytes = 0;
    std::uint32_t files = 0;
    std::set<std::thread::id> threads;
};

struct Applied {
    Status status;
    CopyFailure failure;
    std::map<std::string, std::string> before;  // the game before the patch
    std::map<std::string, std::string> game;    // and after it
    Listener listener;
};

// Applies `archive` with `workers` to the game as `arrange` makes it.
void ApplyWith(const MemoryArchive& archive, unsigned workers, const fs::path& game,
               const std::function<void(const fs::path&)>& arrange, Applied* out) {
    fs::remove_all(game);
    fs::create_directories(game);
    arrange(game);
    out->before = Snapshot(game);
    auto main = archive.Open();
    ASSERT_TRUE(main);
    ApplyOptions options;
    options.workers = workers;
    options.openReader = [&archive]() -> std::unique_ptr<ArchiveReader> { return archive.Open(); };
    ArchiveDirectory* root = main->archive.GetCurrentDirectory();
    out->status = ApplyTree(main->archive, EString((WindowsForm(game) + "\\").c_str()), "1.01", nullptr,
                            &out->listener, &out->failure, options);
    EXPECT_EQ(main->archive.GetCurrentDirectory(), root);
    out->game = Snapshot(game);
}

// The game before: a log at the top and in "data", files to replace.
void OldGame(const fs::path& game) {
    fs::create_directories(game / "data");
    WriteFile(game / "uninst.log", InstallerLog(WindowsForm(game), ""));
    WriteFile(game / "data" / "uninst.log", InstallerLog(WindowsForm(game) + "\\data", ""));
    WriteFile(game / "e00-0.bin", "old");
    WriteFile(game / "data" / "d01.bin", "old d");
}

// Every encode type, sizes around the buffer and the ORVAS blocks, nested
// new and existing directories with logs: the game after 2 to 6 workers is
// byte for byte the game after one, and so are the listener's totals, all
// heard on the thread that applies the patch.
TEST_F(TreeCopy, SeveralWorkersStageWhatOneWorkerStages) {
    const std::uint32_t types[] = {archiveEncodeRaw,    archiveEncodeOrvasCode, archiveEncodeBshfCrypt,
                                   archiveEncodeOrvasCrypt, archiveEncodeCrypt32, archiveEncodeOrvasCrypt32};
    const std::size_t sizes[] = {0, 1, 65535, 65537, 200000};
    std::vector<Node> top, data, fresh;
    std::uint64_t total = 0;
    std::uint32_t files = 0;
    for (std::size_t t = 0; t < 6; ++t) {
        for (std::size_t z = 0; z < 5; ++z) {
            const std::string name = "e" + std::to_string(t) + std::to_string(z) + "-" + std::to_string(z) + ".bin";
            Node node = File(name, z % 2 ? Pattern(sizes[z], static_cast<unsigned>(t)) : Noise(sizes[z], t * 5 + z));
            node.encodeType = types[t];
            (z % 3 == 0 ? top : z % 3 == 1 ? data : fresh).push_back(node);
            total += sizes[z];
            ++files;
        }
    }
    data.push_back(File("d01.bin", "new d"));
    total += 5;
    ++files;
    top.push_back(Dir("data", data));
    top.push_back(Dir("新しい", {Dir("deeper", fresh), File("x.txt", "x")}));
    total += 1;
    ++files;
    const MemoryArchive archive(top);
    ASSERT_TRUE(archive.ok);

    Applied one;
    ApplyWith(archive, 1, game_, OldGame, &one);
    ASSERT_TRUE(one.status.Ok()) << StatusText(one.status.code) << " " << one.failure.path.GetText();
    EXPECT_EQ(one.listener.files, files);  // the entries (the logs are not counted)
    EXPECT_EQ(one.listener.bytes, total);
    EXPECT_EQ(ReadFile(game_ / "data" / "d01.bin"), "new d");
    for (unsigned workers : {2u, 3u, 6u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        Applied many;
        ApplyWith(archive, workers, game_, OldGame, &many);
        ASSERT_TRUE(many.status.Ok()) << StatusText(many.status.code);
        EXPECT_EQ(many.game, one.game);
        EXPECT_EQ(many.listener.bytes, one.listener.bytes);
        EXPECT_EQ(many.listener.files, one.listener.files);
        EXPECT_EQ(many.listener.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

// Damaged entries among many in flight: with any number of workers the
// patch fails as with one, naming the first damaged entry of the listing,
// and the game is as it was, nothing of the transaction left.
TEST_F(TreeCopy, AFailingEntryAmongManyInFlightUndoesThePatch) {
    std::vector<Node> top;
    for (int i = 0; i < 30; ++i) {
        Node node = File("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin",
                         Pattern(30000 + 7000 * i, static_cast<unsigned>(i)));
        node.encodeType = i % 2 ? archiveEncodeOrvasCode : archiveEncodeOrvasCrypt32;
        top.push_back(node);
    }
    top.push_back(Dir("data", {File("y.bin", "new y")}));
    top.push_back(Dir("new", {File("n.bin", "n")}));
    MemoryArchive archive(top);
    archive.Damage("f07.bin", 300);
    archive.Damage("f24.bin", 300);
    ASSERT_TRUE(archive.ok);

    Applied one;
    ApplyWith(archive, 1, game_, OldGame, &one);
    ASSERT_FALSE(one.status.Ok());
    const std::string named = one.failure.path.GetText();
    EXPECT_NE(named.find("f07.bin"), std::string::npos) << named;
    EXPECT_EQ(one.game, one.before);
    for (unsigned workers : {2u, 4u, 8u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        Applied many;
        ApplyWith(archive, workers, game_, OldGame, &many);
        EXPECT_EQ(many.status.code, one.status.code);
        EXPECT_EQ(std::string(many.failure.path.GetText()), named);
        EXPECT_EQ(many.game, many.before);
        EXPECT_EQ(many.game, one.game);
    }
}

}  // namespace
