// The subcommands of vermore-pack run in-process on trees made in a temporary
// directory: a patch from two releases, check before and after it is
// applied, reproducible archives, the listings, the progress bar, and the
// exit codes and messages of bad usage and unreadable inputs. Built for
// Windows too, where the same cases run under wine64 with Japanese names
// going through the wide-character file API.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/sha256.h"
#include "patch/manifest.h"
#include "tests/unit/support/archive/archive_fixture.h"
#include "tests/unit/support/pe_test_image.h"
#include "tools/archive_writer.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/host.h"
#include "tools/progress.h"

namespace fs = std::filesystem;
using pack::HostPath;
using pack::PathText;

namespace {

// Owns a randomly named directory below the system's temporary directory, from construction until
// the end of the scope. Pass it by reference, as the helpers below do: a copy's destructor would
// remove the directory while the original still uses it.
class TempDirectory {
public:
    // The location is settled here once. A later change of the variable that names the temporary
    // directory does not move path_, which the standard input test relies on when it redirects
    // temporaries into a subdirectory of this one.
    TempDirectory() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("vermore-pack-commands-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    // The error_code overload keeps remove_all from throwing out of a destructor. Symbolic links
    // below the directory are removed as links, so what they point at, such as the process memory
    // file used by the unreadable input test, is not touched.
    ~TempDirectory() {
        std::error_code code;
        fs::remove_all(path_, code);
    }
    // A path below the directory, from UTF-8 text.
    std::string operator/(const std::string& relative) const { return PathText(path_ / HostPath(relative)); }

private:
    // Kept as a native path; operator/ turns the joined path into text, and the file helpers turn
    // that text back with HostPath before they touch the file system.
    fs::path path_;
};

// Creates the parent directories first, because ofstream does not. An existing file is cut to the
// new content, which the tests use to alter a game file in place. The stream is a temporary, so
// the file is flushed and closed before the function returns and can be read or built from at
// once. Binary mode keeps "\n" one byte on Windows, where sizes would differ otherwise.
void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(HostPath(path).parent_path());
    std::ofstream(HostPath(path), std::ios::binary) << content;
}

// A file that does not exist reads as an empty string, just as an empty one does. Where the
// difference matters, the tests ask fs::exists instead of comparing with "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one in-process run of the tool gave: the exit status and the whole text of the two output
// streams, which the tests search for fragments or compare when a stream must stay silent.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool without starting a process. The console's callbacks append to the result and look
// variables up in `environment` alone, so the variables of the machine running the tests do not
// reach the tool through them. `terminal` speaks of standard error only. The byte streams of the
// console are not set up here; commands that use "-" go through StreamTool.
Result Tool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
           bool terminal = false) {
    Result result{0, "", ""};
    pack::Console console;
    console.out = [&](const std::string& text) { result.out += text; };
    console.err = [&](const std::string& text) { result.err += text; };
    console.errIsTerminal = terminal;
    // A name missing from the map is reported as not set, which is different from being set to an
    // empty text. With the default empty map, SOURCE_DATE_EPOCH is therefore unset and the files'
    // own times or --mtime decide.
    console.environment = [&](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
    result.code = pack::RunTool(arguments, console);
    return result;
}

// Two releases of a game: 1.00 (old) and 1.01 (new), with files added,
// changed (in size, and in content at the same size), identical and
// removed, Japanese names, nesting and empty files.
void MakeReleases(const TempDirectory& temp) {
    // The counts that later tests expect come from this tree: 2 files added, 2 changed, 3
    // identical and 2 only in the old release. The new release alone has 7 files. A file added
    // here changes those numbers in several tests.
    const std::string old = temp / "old", young = temp / "new";
    // The three files written here are the same in both releases, one of them empty and one of
    // 70000 bytes. The voice directory exists in both, so adding a file to it later must not count
    // as making a new directory.
    for (const std::string& root : {old, young}) {
        WriteFile(root + "/readme.txt", "ヴェルモア readme");
        WriteFile(root + "/data/empty.bin", "");
        WriteFile(root + "/data/セーブ/既存.dat", std::string(70000, 'k'));
        fs::create_directories(HostPath(root + "/data/音声"));
    }
    WriteFile(old + "/game.exe", "version 1.00");
    WriteFile(young + "/game.exe", "version 1.01");                  // same size, other bytes
    // 5 bytes here against 17 in the new release. The manifest tests use the 17 when they raise
    // the size by one and expect "17 bytes in the archive, 18 in the manifest".
    WriteFile(old + "/data/マップ/地図.map", "short");
    WriteFile(young + "/data/マップ/地図.map", "a longer map file");  // other size
    // This file and the next exist in the old release only. A patch archive can only add or
    // overwrite, so these are the ones a manifest has to name as removals; one of them is empty,
    // to see that an empty file is still noticed.
    WriteFile(old + "/data/セーブ/消える.txt", "removed in 1.01");
    WriteFile(old + "/old-empty.txt", "");
    WriteFile(young + "/data/音声/新しい.ogg", "voice");               // added in an existing directory
    WriteFile(young + "/data/空.txt", "");                             // added, empty
}

// Sorted by bytes.
const std::vector<std::string> kStoredPaths = {"data/", "data/マップ/", "data/マップ/地図.map", "data/空.txt",
                                               "data/音声/", "data/音声/新しい.ogg", "game.exe"};

// The paths an archive holds, in listing order, from the JSON listing.
std::vector<std::string> ArchivePaths(const std::string& archive) {
    // Picks the paths out of the listing by text search instead of a JSON parser. That is enough
    // while test names hold no quotation marks. The listing must be one without a manifest,
    // because the removals of a manifest are written with the same opening and would be counted as
    // stored paths.
    const Result listed = Tool({"list", "--json", archive});
    EXPECT_EQ(listed.code, 0) << listed.err;
    std::vector<std::string> paths;
    const std::string key = "{\"path\": \"";
    // The search resumes one character after the last match, so it moves forward each time and
    // ends at npos. The name runs from behind the key to the next quotation mark.
    for (std::size_t at = listed.out.find(key); at != std::string::npos; at = listed.out.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        paths.push_back(listed.out.substr(start, listed.out.find('"', start) - start));
    }
    // Sorting by bytes makes the result comparable with kStoredPaths whatever order the archive
    // keeps. A test using this helper proves which paths are stored, not in which order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Writes every file of the archive over `game`, as the patch program does.
void Apply(const std::string& archive, const std::string& game) {
    // ASSERT_EQ returns from this helper only, and needs it to return void. The calling test goes
    // on after a failure here, with the failure recorded.
    const Result applied = Tool({"extract", archive, game});
    ASSERT_EQ(applied.code, 0) << applied.err;
}

// Copies empty directories too. The target's parent must exist, and the target itself should be
// new: without an overwrite option, fs::copy throws when it meets a file that is already there,
// which fails the test.
void CopyTree(const std::string& from, const std::string& to) {
    fs::copy(HostPath(from), HostPath(to), fs::copy_options::recursive);
}

// Follows one patch from the two trees to the applied game: what is stored, what the plan prints,
// what changes without a manifest, and what extracting gives. The save directory is missing from
// the stored paths although it exists in both releases, since nothing below it was added or
// changed.
TEST(PackCommands, PatchFromTwoReleasesHoldsExactlyTheAddedAndChangedFiles) {
    TempDirectory temp;
    MakeReleases(temp);
    const Result built = Tool({"build", "--from", temp / "old", "--to", temp / "new", temp / "patch.orv"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(ArchivePaths(temp / "patch.orv"), kStoredPaths);

    // The last fragment stops at "2 only in" because the path of the old release follows, which
    // differs on each run; it is checked in full a few lines below.
    for (const char* line : {"added    data/音声/新しい.ogg\n", "added    data/空.txt\n", "changed  game.exe\n",
                             "changed  data/マップ/地図.map\n", "same     readme.txt  (left out)\n",
                             "same     data/empty.bin  (left out)\n", "same     data/セーブ/既存.dat  (left out)\n",
                             "2 added, 2 changed, 3 left out (identical), 2 only in"}) {
        EXPECT_NE(built.out.find(line), std::string::npos) << line << "\n" << built.out;
    }
    // Files of the old release that the new one lacks are in the plan (the
    // manifest removes them); without a manifest they are warned about.
    EXPECT_NE(built.out.find("removed  data/セーブ/消える.txt\n"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("removed  old-empty.txt\n"), std::string::npos) << built.out;
    // The wording tells that a manifest is being written: with one, files only the old release has
    // are removed by the patch, so nothing is warned about and standard error stays empty.
    EXPECT_NE(built.out.find("2 only in " + temp / "old" + " (the patch removes them)"), std::string::npos);
    EXPECT_EQ(built.err, "");
    // Without a manifest, nothing can tell the patch program to remove files. The build still
    // succeeds, but names the two files it leaves behind as warnings on standard error.
    const Result plain = Tool({"build", "--no-manifest", "--from", temp / "old", "--to", temp / "new",
                               temp / "plain.orv"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.err.find("data/セーブ/消える.txt: not in"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("old-empty.txt: not in"), std::string::npos) << plain.err;
    // The two directories that receive files, for the map and the voice, exist in the old release,
    // so the warning for new directories must not appear here.
    EXPECT_EQ(plain.err.find("new directory"), std::string::npos) << plain.err;
    EXPECT_FALSE(fs::exists(HostPath(temp / "plain.orv.manifest")));
    // The manifest is a file beside the archive and leaves no trace inside it. The comparison also
    // depends on these files being too small to be worth a delta, since a delta is made only when
    // there is a manifest to mark it.
    EXPECT_EQ(ReadFile(temp / "plain.orv"), ReadFile(temp / "patch.orv"));

    // Applied to the old release, it gives the new one but for the removed files.
    CopyTree(temp / "old", temp / "game");
    Apply(temp / "patch.orv", temp / "game");
    for (const char* file : {"readme.txt", "game.exe", "data/empty.bin", "data/セーブ/既存.dat", "data/マップ/地図.map",
                             "data/音声/新しい.ogg", "data/空.txt"}) {
        EXPECT_EQ(ReadFile(temp / ("game/" + std::string(file))), ReadFile(temp / ("new/" + std::string(file))))
            << file;
    }
    // Extracting only writes what the archive holds. The file that 1.01 dropped therefore
    // survives, which shows that removing it is left to whoever reads the manifest.
    EXPECT_TRUE(fs::exists(HostPath(temp / "game/data/セーブ/消える.txt")));
}

TEST(PackCommands, PatchOfEncodedEntriesWithAPassword) {
    TempDirectory temp;
    MakeReleases(temp);
    // Long enough to compress: an entry compression would make larger is
    // stored without it.
    std::string voice, program;
    // One loop grows both texts through the comma operator: 300 times 6 bytes gives a voice of
    // 1800 bytes, 300 times 13 gives a program of 3900. Such repetition shrinks well, so the
    // compressed types are kept.
    for (int i = 0; i < 300; ++i) voice += "voice ", program += "version 1.01 ";
    WriteFile(temp / "new/data/音声/新しい.ogg", voice);
    WriteFile(temp / "new/game.exe", program);
    WriteFile(temp / "key.txt", "ひみつ\n");
    // Whole files, each of its type (deltas are tried elsewhere).
    const Result built = Tool({"build", "--no-delta", "--from", temp / "old", "--to", temp / "new", "--type",
                               "orvas_code", "-r", "*.map=raw", "--rule", "data/音声/**=orvas_crypt32",
                               "--password-file", temp / "key.txt", temp / "patch.orv"});
    ASSERT_EQ(built.code, 0) << built.err;
    // No password is given: the names and types can be listed without it, only the contents need
    // it.
    const Result listed = Tool({"list", temp / "patch.orv"});
    for (const char* line : {"raw ", "data/マップ/地図.map\n", "orvas_crypt32 ", "data/音声/新しい.ogg\n", "orvas_code "}) {
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
    }
    EXPECT_EQ(Tool({"test", "--password-file", temp / "key.txt", temp / "patch.orv"}).code, 0);
    // The voice file is the one entry stored with a cipher that takes the password, so testing
    // without the password fails there and the message has to name it. A failed test is trouble,
    // status 2, not a negative answer.
    const Result wrong = Tool({"test", temp / "patch.orv"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.err.find("新しい.ogg"), std::string::npos) << wrong.err;

    CopyTree(temp / "old", temp / "game");
    const Result extracted = Tool({"extract", "--password-file", temp / "key.txt", temp / "patch.orv", temp / "game"});
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(ReadFile(temp / "game/data/音声/新しい.ogg"), voice);
    // The comparison reads the archive's contents, so it gets the same password as the extraction.
    // Status 0 confirms that the three types gave back the files that now lie in the game.
    const Result checked = Tool({"check", "--password-file", temp / "key.txt", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
}

// Attaching first tries to decode the archive under the patch program's conditions, which means
// without a password. An archive that opens but cannot be decoded that way is refused before an
// output is written.
TEST(PackCommands, AttachRefusesAnArchiveThePatchProgramCouldNotApply) {
    TempDirectory temp;
    // Pseudo-random bytes from a fixed seed. The unsigned 32-bit arithmetic wraps the same way
    // everywhere, so the file is identical on each platform, and the top byte of the state is used
    // because the low bits of such a generator repeat quickly. Noise does not compress, so the
    // entry stays near 20000 bytes and fills most of the archive.
    std::string noise(20000, '\0');
    std::uint32_t seed = 1;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    WriteFile(temp / "tree/a.txt", noise);
    WriteFile(temp / "key.txt", "ひみつ\n");
    WriteFile(temp / "program", std::string("\x7F" "ELF", 4) + std::string(60, '\0'));  // a program in name only
    WriteFile(temp / "text", "#!/bin/sh\nexit 0\n");
    // Same tree and same type as the next archive, but tied to a password. The pair shows that the
    // cipher as such is no obstacle; needing a password the program is not given is.
    ASSERT_EQ(Tool({"build", "--type", "orvas_crypt", "--password-file", temp / "key.txt", temp / "tree",
                    temp / "secret.orv"}).code, 0);
    ASSERT_EQ(Tool({"build", "--type", "orvas_crypt", temp / "tree", temp / "open.orv"}).code, 0);
    const std::string damaged = temp / "damaged.orv";
    std::string bytes = ReadFile(temp / "open.orv");
    // An exclusive or with a value other than zero surely changes the byte. Taking the middle of
    // the archive hits the data of the one large entry and leaves the structure at either end
    // intact, so the archive still opens and the damage shows only on decoding.
    bytes[bytes.size() / 2] ^= 0x55;  // inside the entry's stored bytes, most of the archive
    WriteFile(damaged, bytes);

    struct Case {
        const char* archive;
        bool attached;
    };
    for (const Case& c : {Case{"open.orv", true}, Case{"secret.orv", false}, Case{"damaged.orv", false}}) {
        SCOPED_TRACE(c.archive);
        const Result attached = Tool({"attach", temp / "program", temp / c.archive, "-o", temp / "out"});
        // Compares two truth values: the status must be zero exactly when the case expects
        // success. The next line asks the same of the output file, so a refusal must not leave a
        // partial one.
        EXPECT_EQ(attached.code == 0, c.attached) << attached.err;
        EXPECT_EQ(fs::exists(HostPath(temp / "out")), c.attached);
        if (!c.attached) {
            EXPECT_NE(attached.err.find("could not apply"), std::string::npos) << attached.err;
            EXPECT_NE(attached.err.find("a.txt"), std::string::npos) << attached.err;
        }
        // Clears the output between cases. A file left by an accepted case would make the next
        // attach stop because its output exists, and would spoil the check that a refusal writes
        // nothing. Removing a file that is not there is no error.
        fs::remove(HostPath(temp / "out"));
    }
    // On purpose, for trying a program on damaged data.
    EXPECT_EQ(Tool({"attach", "--no-verify", temp / "program", damaged, "-o", temp / "out"}).code, 0);
    // A text is no program.
    const Result text = Tool({"attach", temp / "text", temp / "open.orv", "-o", temp / "out2"});
    EXPECT_EQ(text.code, 2);
    EXPECT_NE(text.err.find("not a program"), std::string::npos) << text.err;
}

// The plan must be the one a real build prints, with a dry run note, while neither the archive nor
// a file with the temporary suffix appears beside it.
TEST(PackCommands, DryRunPrintsThePlanAndWritesNothing) {
    TempDirectory temp;
    MakeReleases(temp);
    const Result planned =
        Tool({"build", "-n", "--from", temp / "old", "--to", temp / "new", temp / "patch.orv"});
    EXPECT_EQ(planned.code, 0) << planned.err;
    EXPECT_NE(planned.out.find("changed  game.exe"), std::string::npos) << planned.out;
    EXPECT_NE(planned.out.find("dry run"), std::string::npos) << planned.out;
    EXPECT_FALSE(fs::exists(HostPath(temp / "patch.orv")));
    EXPECT_FALSE(fs::exists(HostPath(temp / "patch.orv.tmp-vermore-pack")));
}

// A file two new directories down gives two warnings, one for each level, and both directories are
// stored as entries of their own. The warnings go to standard error and do not change the exit
// status. The identical a.txt keeps the archive free of anything else.
TEST(PackCommands, NewDirectoriesAreStoredAndWarnedAbout) {
    TempDirectory temp;
    WriteFile(temp / "old/a.txt", "a");
    WriteFile(temp / "new/a.txt", "a");
    WriteFile(temp / "new/追加/深い/b.txt", "b");
    const Result built = Tool({"build", "--from", temp / "old", "--to", temp / "new", temp / "p.orv"});
    ASSERT_EQ(built.code, 0) << built.err;
    // Directory entries end in a slash, so in byte order a parent comes right before what it
    // contains.
    EXPECT_EQ(ArchivePaths(temp / "p.orv"), (std::vector<std::string>{"追加/", "追加/深い/", "追加/深い/b.txt"}));
    EXPECT_NE(built.err.find("追加: a new directory"), std::string::npos) << built.err;
    EXPECT_NE(built.err.find("追加/深い: a new directory"), std::string::npos) << built.err;
}

// Walks one game directory through its states: unpatched, patched, one file put back, one
// directory gone. Although the build left a manifest beside the archive, checking the archive file
// compares contents and answers in the words "replace", "add" and "identical"; the words for the
// two releases belong to a manifest that is carried or named.
TEST(PackCommands, CheckTellsWhatThePatchWouldDoBeforeAndAfter) {
    TempDirectory temp;
    MakeReleases(temp);
    ASSERT_EQ(Tool({"build", "--from", temp / "old", "--to", temp / "new", temp / "patch.orv"}).code, 0);
    CopyTree(temp / "old", temp / "game");

    const Result before = Tool({"check", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(before.code, 1) << before.err;
    // The numbers are the 4 stored files, 2 of each kind. The directories of the archive exist in
    // the old release and are not counted.
    for (const char* line : {"replace   game.exe\n", "replace   data/マップ/地図.map\n", "add       data/音声/新しい.ogg\n",
                             "add       data/空.txt\n", "not patched: 2 to add, 2 to replace, 0 identical"}) {
        EXPECT_NE(before.out.find(line), std::string::npos) << line << "\n" << before.out;
    }

    Apply(temp / "patch.orv", temp / "game");
    const Result after = Tool({"check", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("patched: all 4 files are identical"), std::string::npos) << after.out;

    // One byte changed back at the same size is found by its contents.
    WriteFile(temp / "game/game.exe", "version 1.00");
    // The two versions of game.exe are both 12 bytes long, so a comparison of sizes alone would
    // still call the game patched.
    const Result undone = Tool({"check", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(undone.code, 1);
    EXPECT_NE(undone.out.find("replace   game.exe\n"), std::string::npos) << undone.out;
    // Quiet: the answer is the exit status alone.
    const Result quiet = Tool({"check", "-q", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(quiet.code, 1);
    EXPECT_EQ(quiet.out, "");

    // A directory of the patch that the game lacks is named: the patch
    // program would stop there.
    fs::remove_all(HostPath(temp / "game/data/音声"));
    const Result missing = Tool({"check", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("add       data/音声/  (directory missing"), std::string::npos) << missing.out;
}

// Sets the modification time from seconds since 1970. file_clock has an epoch of the library's
// choosing, so the value has to pass through the system clock and be converted; the raw number
// would mean another time on another platform.
void SetTime(const std::string& path, std::int64_t seconds) {
    const auto system = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(HostPath(path), std::chrono::file_clock::from_sys(system));
}

// Two sources of variation are tried against one result: the number of jobs and the times of the
// input files. Two ways of fixing the time, the variable and --mtime, must then give the same
// bytes for the same instant.
TEST(PackCommands, SameInputsGiveByteIdenticalArchives) {
    TempDirectory temp;
    MakeReleases(temp);
    const std::map<std::string, std::string> epoch = {{"SOURCE_DATE_EPOCH", "1700000000"}};
    // Builds under a given name and returns the archive's bytes. The extra options come after the
    // operands, so the runs also rely on options being accepted there. A failed build is recorded
    // and yields whatever the file holds, usually an empty text.
    auto build = [&](const std::string& name, std::vector<std::string> extra,
                     const std::map<std::string, std::string>& environment) {
        std::vector<std::string> arguments = {"build", "--from", temp / "old", "--to", temp / "new", temp / name};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Result built = Tool(arguments, environment);
        EXPECT_EQ(built.code, 0) << built.err;
        return ReadFile(temp / name);
    };
    // The reference for the four builds that follow: one job, with the time taken from
    // SOURCE_DATE_EPOCH.
    const std::string first = build("1.orv", {"-j", "1"}, epoch);
    // The files' own times differ on the second run; the epoch overrides them.
    SetTime(temp / "new/game.exe", 1600000000);
    SetTime(temp / "new/data/空.txt", 1600000000);
    EXPECT_EQ(build("2.orv", {"-j", "2"}, epoch), first);
    // The environment is empty here, so the time can only come from --mtime. 1700000000 seconds
    // after 1970 is 2023-11-14 22:13:20 in UTC, which the next line writes out as a date; if it
    // were read as local time, the result would depend on the machine.
    EXPECT_EQ(build("3.orv", {"--jobs=2", "--mtime", "@1700000000"}, {}), first);
    EXPECT_EQ(build("4.orv", {"--mtime", "2023-11-14 22:13:20"}, {}), first);
    // The date without the time of day is another instant, so the archive must differ. Without
    // this line the equalities above would also hold for a tool that stored no times at all.
    EXPECT_NE(build("5.orv", {"--mtime", "2023-11-14"}, {}), first);

    // A whole tree too.
    const Result a = Tool({"build", temp / "new", temp / "a.orv"}, epoch);
    const Result b = Tool({"build", temp / "new", temp / "b.orv"}, epoch);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(ReadFile(temp / "a.orv"), ReadFile(temp / "b.orv"));

    // Attached to the same program, the same patch program.
    WriteFile(temp / "program", "\x7F" "ELF the program");
    // Attaching takes the manifest beside each archive as well. The equality of p1 and p2
    // therefore also covers the two manifests, not just the archives already compared.
    ASSERT_EQ(Tool({"attach", temp / "program", temp / "1.orv", "-o", temp / "p1"}).code, 0);
    ASSERT_EQ(Tool({"attach", temp / "program", temp / "2.orv", "-o", temp / "p2"}).code, 0);
    EXPECT_EQ(ReadFile(temp / "p1"), ReadFile(temp / "p2"));
}

// Entries encoded on several threads land in the same order and the same
// bytes as on one; a file that cannot be read fails the build with the same
// message and leaves no archive.
TEST(PackCommands, ParallelEncodingGivesTheSameArchive) {
    TempDirectory temp;
    WriteFile(temp / "key.txt", "鍵");
    // State of a fixed-seed generator that runs on through all the files, so no two of them repeat
    // the same stretch and the tree is the same on each run.
    std::uint32_t x = 12345;
    // Writes 48 files. What a file contains depends on f % 3 and its suffix, and so its encode
    // type, on f % 4; over f from 0 to 11 each pair of remainders occurs once, so each type meets
    // both compressible text and noise.
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 12; ++f) {
            std::string text;
            // The two primes spread the lengths unevenly, so files of very different cost stand
            // next to each other and threads finish out of order. For d = 1 and f = 3 it is (23757
            // + 104729) % 90000 = 38486 bytes; for d = 0 and f = 0 it is 0.
            const int length = (f * 7919 + d * 104729) % 90000;  // 0 to ~90 KB, some empty
            for (int i = 0; i < length; ++i) {
                x = x * 1103515245u + 12345u;
                // Every third file uses only the letters a to d and compresses well; the others
                // use the whole range of byte values and do not.
                text += static_cast<char>(f % 3 == 0 ? 'a' + (x >> 16) % 4 : (x >> 16) & 0xFF);
            }
            WriteFile(temp / ("tree/ディレクトリ" + std::to_string(d) + "/file" + std::to_string(f) +
                              (f % 4 == 0 ? ".txt" : f % 4 == 1 ? ".bin" : f % 4 == 2 ? ".dat" : ".raw")),
                      text);
        }
    }
    // The four rules cover the four suffixes, so no file falls back to a default type. The fixed
    // time and the password are shared by the runs, which leaves the number of jobs as the only
    // difference between them.
    const std::vector<std::string> rules = {"--rule", "*.txt=orvas_code", "--rule", "*.bin=orvas_crypt32",
                                            "--rule", "*.dat=crypt32", "--rule", "*.raw=raw",
                                            "--mtime", "@1700000000", "--password-file", temp / "key.txt"};
    // Returns the whole result, not the bytes, because the last runs are meant to fail and their
    // messages are compared. The archive goes last, behind the directory.
    auto build = [&](const std::string& name, const std::string& jobs) {
        std::vector<std::string> arguments = {"build", "-q", "-j", jobs};
        arguments.insert(arguments.end(), rules.begin(), rules.end());
        arguments.push_back(temp / "tree");
        arguments.push_back(temp / name);
        return Tool(arguments);
    };
    ASSERT_EQ(build("1.orv", "1").code, 0);
    const std::string one = ReadFile(temp / "1.orv");
    for (const char* jobs : {"2", "4", "9"}) {
        SCOPED_TRACE(jobs);
        const std::string name = std::string(jobs) + ".orv";
        const Result built = build(name, jobs);
        ASSERT_EQ(built.code, 0) << built.err;
        // Compares inside EXPECT_TRUE so that a failure prints the short message and not two
        // binary archives of many kilobytes.
        EXPECT_TRUE(ReadFile(temp / name) == one) << "the archive of -j " << jobs << " differs from -j 1's";
    }
    // Equal archives could be equally wrong. Testing one of them decodes the entries and shows
    // that they are also readable.
    const Result tested = Tool({"test", "--password-file", temp / "key.txt", temp / "4.orv"});
    EXPECT_EQ(tested.code, 0) << tested.out << tested.err;

    // A file that opens but fails to read (the process's own memory at
    // address 0), whoever runs the test.
#ifdef _WIN32
    GTEST_SKIP() << "no /proc/self/mem on Windows";
#endif
    // f = 5 gives 5 % 4 = 1, hence the suffix .bin. The name must match one written above: the
    // link takes the place of that file and keeps its position among the others.
    const std::string unreadable = temp / "tree/ディレクトリ2/file5.bin";
    // Skipping ends the test here; the comparisons above have already run and keep their results.
    // The path is asked for before the good file is removed.
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc here";
    fs::remove(HostPath(unreadable));
    fs::create_symlink("/proc/self/mem", HostPath(unreadable));
    // The same bad tree with one thread and with four. Other threads may be busy with later files
    // when the failure happens, yet the message must be the same one, given once, and no
    // half-written archive may stay.
    const Result serial = build("bad1.orv", "1");
    const Result parallel = build("bad4.orv", "4");
    EXPECT_EQ(serial.code, 2);
    EXPECT_EQ(parallel.code, 2);
    EXPECT_NE(parallel.err.find("file5.bin: cannot be read"), std::string::npos) << parallel.err;
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_FALSE(fs::exists(HostPath(temp / "bad4.orv")));
}

// First the time of the file itself, then one forced by --mtime. The file's time is set
// explicitly, since the moment the test wrote it could not be predicted.
TEST(PackCommands, TimeStampsAreTheFilesOwnInUtcOrTheGivenTime) {
    TempDirectory temp;
    WriteFile(temp / "tree/a.txt", "a");
    SetTime(temp / "tree/a.txt", 1700000000);  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "own.orv"}).code, 0);
    const Result own = Tool({"list", temp / "own.orv"});
    // Fixes the whole line of the listing, spacing included: type, size, stored size, ratio, time
    // and path. A changed column width breaks this test, and would also break the listing line
    // expected in the delta tests.
    EXPECT_NE(own.out.find("raw                      1            1  100%  2023-11-14 22:13:20  a.txt\n"),
              std::string::npos)
        << own.out;
    ASSERT_EQ(Tool({"build", "--mtime", "2001-02-03 04:05:06", temp / "tree", temp / "set.orv"}).code, 0);
    const Result set = Tool({"list", temp / "set.orv"});
    EXPECT_NE(set.out.find("2001-02-03 04:05:06  a.txt"), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("1 files, 0 directories, 1 bytes, 1 stored (100%)"), std::string::npos) << set.out;

    // Calls the conversion directly, because the listing does not show the day of the week.
    // Tuesday as 2 means that the count starts with Sunday as 0.
    const ArchiveTimeStamp stamp = pack::TimeStampOf(1700000000);
    EXPECT_EQ(stamp.dayOfWeek, 2);  // a Tuesday
    EXPECT_EQ(stamp.year, 2023);
}

// The six commands must answer --help with status 0 on standard output, and "help <command>" must
// print exactly the same text, so the two routes cannot drift apart.
TEST(PackCommands, EveryCommandHasHelp) {
    for (const char* command : {"build", "list", "extract", "test", "check", "attach"}) {
        SCOPED_TRACE(command);
        const Result help = Tool({command, "--help"});
        EXPECT_EQ(help.code, 0);
        // rfind with position 0 looks at the start of the text only, so this is a test for a
        // prefix: the usage line has to come first.
        EXPECT_EQ(help.out.rfind(std::string("usage: vermore-pack ") + command + " [options] ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("-h, --help"), std::string::npos);
        EXPECT_EQ(Tool({"help", command}).out, help.out);
    }
    const Result overview = Tool({"--help"});
    EXPECT_EQ(overview.code, 0);
    EXPECT_NE(overview.out.find("  check "), std::string::npos) << overview.out;
}

// When compression would not shrink an entry, the compression is dropped and the rest of the type
// is kept: orvas_crypt becomes bshf_crypt and orvas_crypt32 becomes crypt32, so a file meant to be
// encrypted does not end up as plain bytes. The build says so for each such file.
TEST(PackCommands, NoEntryIsStoredLargerThanItsFile) {
    TempDirectory temp;
    std::string noise(30000, '\0');
    std::uint32_t seed = 7;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::string text;
    // 4000 short lines that differ only in their number: compressible, but not one repeated piece.
    // This file has to keep the type that was asked for.
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
    WriteFile(temp / "tree/sub/noise.bin", noise);  // below the root: the listing changed is a subdirectory's
    WriteFile(temp / "tree/text.txt", text);
    WriteFile(temp / "tree/empty.dat", "");

    // The type asked -> the type of the entries compression would not make
    // smaller (noise, an empty file); the text stays compressed.
    struct Case {
        const char* asked;
        const char* alone;
    };
    // Three types with compression and two without. The last two are their own fallback, and check
    // that nothing is changed or reported when there was no compression to drop.
    for (const Case& c : {Case{"orvas_code", "raw"}, Case{"orvas_crypt", "bshf_crypt"},
                          Case{"orvas_crypt32", "crypt32"}, Case{"raw", "raw"}, Case{"crypt32", "crypt32"}}) {
        SCOPED_TRACE(c.asked);
        // Taken from the name: the three compressing types in the table begin with "orvas_". A new
        // row whose name breaks that pattern needs a different test here.
        const bool compressed = std::string(c.asked).rfind("orvas_", 0) == 0;
        const std::string archive = temp / (std::string(c.asked) + ".orv");
        // One job, and a fixed time, so that the archive can be compared byte for byte with the
        // three-job build at the end of the loop.
        const Result built = Tool({"build", "-j", "1", "--mtime", "@1700000000", "--type", c.asked, temp / "tree",
                                   archive});
        ASSERT_EQ(built.code, 0) << built.err;
        for (const char* path : {"sub/noise.bin", "empty.dat"}) {
            const std::string note = std::string("not compressed: ") + path + ": " + c.asked +
                                     " would not make it smaller; stored as " + c.alone + "\n";
            // The note must be there exactly when the asked type compresses. The empty file
            // belongs to this group because nothing can be smaller than 0 bytes.
            EXPECT_EQ(built.out.find(note) != std::string::npos, compressed) << built.out;
        }
        EXPECT_EQ(built.out.find("text.txt: "), std::string::npos) << built.out;
        const Result listed = Tool({"list", "--json", archive});
        // Cuts one entry out of the listing, up to but without its closing brace, so that a type
        // or size found in it surely belongs to that path. An unknown path gives an empty text, in
        // which the searches below fail.
        auto entry = [&](const std::string& path) {
            const std::size_t at = listed.out.find("{\"path\": \"" + path + "\"");
            return at == std::string::npos ? std::string() : listed.out.substr(at, listed.out.find('}', at) - at);
        };
        EXPECT_NE(entry("sub/noise.bin").find(std::string("\"type\": \"") + c.alone + "\""), std::string::npos)
            << listed.out;
        EXPECT_NE(entry("text.txt").find(std::string("\"type\": \"") + c.asked + "\""), std::string::npos)
            << listed.out;
        if (std::string(c.alone) != "bshf_crypt") {  // that cipher adds a few bytes of its own
            EXPECT_NE(entry("sub/noise.bin").find("\"stored\": 30000,"), std::string::npos) << listed.out;
        }
        // Read back whole, and the same archive from several threads.
        const Result extracted = Tool({"extract", archive, temp / (std::string("out-") + c.asked)});
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        EXPECT_EQ(ReadFile(temp / (std::string("out-") + c.asked + "/sub/noise.bin")), noise);
        EXPECT_EQ(ReadFile(temp / (std::string("out-") + c.asked + "/text.txt")), text);
        // The fallback is decided while encoding, which several threads do at once here; the
        // choice and the order of entries must not depend on that.
        const std::string parallel = temp / (std::string(c.asked) + "-j3.orv");
        ASSERT_EQ(Tool({"build", "-j", "3", "--mtime", "@1700000000", "--type", c.asked, temp / "tree", parallel})
                      .code,
                  0);
        EXPECT_EQ(ReadFile(parallel), ReadFile(archive));
    }
}

// One table of command lines checks what callers rely on: where text goes, what silence means, and
// the split of the exit statuses, where 1 is a negative answer and 2 a failure. The second half
// tries the ways to replace an existing file.
TEST(PackCommands, ConventionsOfTheCommonTools) {
    TempDirectory temp;
    WriteFile(temp / "tree/a.txt", "a");
    WriteFile(temp / "tree/sub/b.txt", "bb");
    WriteFile(temp / "program", std::string("\x7F" "ELF", 4) + std::string(60, '\0'));
    WriteFile(temp / "kept.orv", "not to be overwritten");
    WriteFile(temp / "kept.exe", "not to be overwritten");
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "p.orv"}).code, 0);
    // The game has the first file but neither the directory sub nor the file in it. That is why
    // the case below expects "2 to add": a missing directory counts as well as a missing file.
    WriteFile(temp / "game/a.txt", "a");

    // <arguments> -> exit code, a text standard output must hold ("" : none,
    // and then standard output must be empty when `silentOut`), a text of
    // standard error ("" : none, and then it must be empty).
    struct Case {
        std::vector<std::string> args;
        int code;
        // An empty text demands an empty stream, here and for `err`. Each case thereby pins down
        // both streams, and a message that moved to the wrong one is caught.
        std::string out;
        std::string err;
    };
    // The cases run in this order and share one directory. A case that writes needs an output name
    // of its own, or it would be stopped by the file of an earlier one; only the refusals name
    // files that exist on purpose.
    const Case cases[] = {
        {{"--version"}, 0, "vermore-pack 1.01\n", ""},
        // No output is replaced without --force; the file is left alone.
        {{"build", temp / "tree", temp / "kept.orv"}, 2, "", "kept.orv: exists; --force (-f) replaces it"},
        {{"attach", temp / "program", temp / "p.orv", "-o", temp / "kept.exe"}, 2, "", "kept.exe: exists"},
        // -q: errors only; a negative answer is the exit status alone.
        {{"build", "-q", temp / "tree", temp / "q.orv"}, 0, "", ""},
        {{"check", "-q", temp / "p.orv", temp / "game"}, 1, "", ""},
        {{"test", "-q", temp / "p.orv"}, 0, "", ""},
        {{"attach", "-q", temp / "program", temp / "p.orv", "-o", temp / "q.exe"}, 0, "", ""},
        {{"build", "-q", temp / "tree", temp / "kept.orv"}, 2, "", "exists"},
        // -v: one line per file.
        {{"build", "-v", temp / "tree", temp / "v.orv"}, 0, "a.txt\nsub/b.txt\n", ""},
        {{"test", "-v", temp / "p.orv"}, 0, "ok       a.txt\nok       sub/b.txt\n", ""},
        {{"extract", "-v", temp / "p.orv", temp / "out"}, 0, "a.txt\nsub/b.txt\n", ""},
        {{"build", "-q", "-v", temp / "tree", temp / "qv.orv"}, 2, "", "exclude each other"},
        // 1 is a negative answer only: every failure is 2.
        {{"check", temp / "p.orv", temp / "game"}, 1, "not patched: 2 to add", ""},
        {{"list", temp / "missing.orv"}, 2, "", "missing.orv"},
        {{"test", temp / "tree/a.txt"}, 2, "", "a.txt"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Result result = Tool(c.args);
        EXPECT_EQ(result.code, c.code) << result.err;
        if (c.out.empty()) EXPECT_EQ(result.out, "");
        else EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        if (c.err.empty()) EXPECT_EQ(result.err, "");
        else EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // The refusals above returned 2; this shows they came before anything was written. The two
    // files still hold their text, and the contradictory -q -v run created no archive.
    EXPECT_EQ(ReadFile(temp / "kept.orv"), "not to be overwritten");
    EXPECT_EQ(ReadFile(temp / "kept.exe"), "not to be overwritten");
    EXPECT_FALSE(fs::exists(HostPath(temp / "qv.orv")));

    // --force and -f replace it, and attach in place needs neither.
    ASSERT_EQ(Tool({"build", "--force", temp / "tree", temp / "kept.orv"}).code, 0);
    // The forced build must leave exactly what a build to a new name gives: no remains of the old
    // text. Both read the same tree without --mtime, so the files' own times agree.
    EXPECT_EQ(ReadFile(temp / "kept.orv"), ReadFile(temp / "p.orv"));
    EXPECT_EQ(Tool({"attach", "-f", temp / "program", temp / "p.orv", "-o", temp / "kept.exe"}).code, 0);
    EXPECT_NE(ReadFile(temp / "kept.exe"), "not to be overwritten");
    // Without -o the program itself receives the archive. Overwriting it is what was asked for, so
    // the rule about existing outputs does not apply.
    EXPECT_EQ(Tool({"attach", temp / "program", temp / "p.orv"}).code, 0);
    // The dry run writes nothing, so an existing output does not stop it.
    EXPECT_EQ(Tool({"build", "-n", temp / "tree", temp / "kept.orv"}).code, 0);

    // Each command's help gives its exit statuses.
    EXPECT_NE(Tool({"check", "--help"}).out.find("exit status: 0 patched (every file identical), 1 not patched"),
              std::string::npos);
    EXPECT_NE(Tool({"build", "--help"}).out.find("exit status: 0 done, 2 trouble"), std::string::npos);
    EXPECT_NE(Tool({"--help"}).out.find("1 a negative answer"), std::string::npos);
}

// Each case is a mistake the tool must answer with status 2 and a message naming it. No case may
// get as far as writing x.orv, which is checked once after the loop.
TEST(PackCommands, BadUsageAndUnreadableInputsHaveExitCodesAndOneLineMessages) {
    TempDirectory temp;
    WriteFile(temp / "tree/a.txt", "a");
    WriteFile(temp / "not-an-archive", "plain text, not an archive");
    // The same name is a file in the old release and a directory in the new one. A patch cannot
    // turn one into the other by writing files, so the build has to refuse.
    WriteFile(temp / "clash/old/x", "file");
    WriteFile(temp / "clash/new/x/y", "a directory now");
    // Where the file system ignores letter case, the second write replaces the first file and one
    // name remains. The clash cannot be set up there, so the end of the test counts the names
    // before using them.
    WriteFile(temp / "case/Data", "1");
    WriteFile(temp / "case/DATA", "2");
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "ok.orv"}).code, 0);
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;  // part of the one line on standard error
    };
    const Case cases[] = {
        {{}, 2, "usage: vermore-pack <command>"},
        {{"frobnicate"}, 2, "vermore-pack: unknown command 'frobnicate'"},
        {{"build", temp / "tree"}, 2, "vermore-pack build: give a directory and an archive"},
        {{"build", "--from", temp / "tree", temp / "x.orv"}, 2, "--from and --to go together"},
        {{"build", "--bogus", temp / "tree", temp / "x.orv"}, 2, "unknown option --bogus"},
        {{"build", "-j", "0", temp / "tree", temp / "x.orv"}, 2, "--jobs needs a number"},
        {{"build", "--jobs"}, 2, "--jobs needs a value"},
        {{"build", "--mtime", "yesterday", temp / "tree", temp / "x.orv"}, 2, "--mtime 'yesterday' is not a time"},
        {{"build", "--type", "zip", temp / "tree", temp / "x.orv"}, 2, "unknown encode type 'zip'"},
        {{"list", "--json=yes", temp / "ok.orv"}, 2, "--json takes no value"},
        {{"list", temp / "ok.orv", "extra"}, 2, "unexpected operand 'extra'"},
        {{"check", temp / "ok.orv"}, 2, "missing operand"},
        {{"attach", temp / "ok.orv", temp / "ok.orv", "--language", "0"}, 2, "--language needs a number"},
        {{"build", temp / "missing", temp / "x.orv"}, 2, "missing: not a directory"},
        {{"build", "--from", temp / "clash/old", "--to", temp / "clash/new", temp / "x.orv"}, 2,
         "x: a directory in"},
        {{"build", temp / "tree", temp / "no-such-dir/x.orv"}, 2, "no-such-dir/x.orv: cannot be created"},
        {{"list", temp / "missing.orv"}, 2, "missing.orv: cannot be opened"},
        {{"test", temp / "not-an-archive"}, 2, "not-an-archive: not a readable archive"},
        {{"extract", temp / "tree", temp / "out"}, 2, "tree: cannot be opened"},
        {{"check", temp / "ok.orv", temp / "no-game"}, 2, "no-game: not a directory"},
        {{"attach", temp / "missing", temp / "ok.orv"}, 2, "missing: cannot be read"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const Result result = Tool(c.arguments);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Only the call without arguments prints the usage over several lines. For the others the
        // first line break must be the last character, which means one complete line and nothing
        // after it.
        if (!c.arguments.empty()) {
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        }
    }
    EXPECT_FALSE(fs::exists(HostPath(temp / "x.orv")));

    // Names that differ only in letter case (on a file system that keeps both).
    const auto names = std::distance(fs::directory_iterator(HostPath(temp / "case")), fs::directory_iterator());
    if (names == 2) {
        const Result clash = Tool({"build", temp / "case", temp / "x.orv"});
        EXPECT_EQ(clash.code, 2);
        EXPECT_NE(clash.err.find("differs from it only in letter case"), std::string::npos) << clash.err;
        EXPECT_FALSE(fs::exists(HostPath(temp / "x.orv")));
    }
}

// Standard input and output as streams: `input` is what standard input
// delivers; the bytes written to standard output come back in `bytes`.
struct StreamResult {
    int code;
    std::string out;    // text results
    std::string bytes;  // raw bytes
    std::string err;
};

// The counterpart of Tool for commands given "-". Text results and raw bytes are collected apart,
// so a test can tell an archive on standard output from a message that strayed there. Progress is
// not requested: errIsTerminal is left as the console has it.
StreamResult StreamTool(const std::vector<std::string>& arguments, const std::string& input, bool inTerminal = false,
                        bool outTerminal = false) {
    StreamResult result{0, "", "", ""};
    std::size_t taken = 0;
    pack::Console console;
    console.out = [&](const std::string& text) { result.out += text; };
    console.err = [&](const std::string& text) { result.err += text; };
    // Answers the same number for whatever variable is asked for. Builds through this helper
    // therefore take 1700000000 as their time and match an archive made with --mtime @1700000000.
    console.environment = [](const char*) -> std::optional<std::string> { return "1700000000"; };
    console.in = [&](char* buffer, std::size_t size) -> long long {
        // Small reads, as a pipe gives them.
        const std::size_t count = std::min<std::size_t>({size, input.size() - taken, 1000});
        std::memcpy(buffer, input.data() + taken, count);
        taken += count;
        return static_cast<long long>(count);
    };
    console.outBytes = [&](const char* bytes, std::size_t size) {
        // The length is passed on explicitly because the archive contains zero bytes, at which a
        // plain C string would end.
        result.bytes.append(bytes, size);
        return true;
    };
    console.inIsTerminal = inTerminal;
    console.outIsTerminal = outTerminal;
    result.code = pack::RunTool(arguments, console);
    return result;
}

// Points the system's temporary directory at `directory` for its life.
class TemporaryDirectoryVariable {
public:
    // Saves the old value as a copy before setting the new one, since the pointer from getenv need
    // not survive the change. A variable that was not set is remembered as such. The environment
    // belongs to the whole process, so other tests must not run in threads beside this one.
    explicit TemporaryDirectoryVariable(const std::string& directory) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            old_.emplace_back(old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, directory);
        }
    }
    // Puts back what the constructor found. The index links old_ to kNames, and a variable that
    // did not exist before is removed again, not left behind as an empty one.
    ~TemporaryDirectoryVariable() {
        for (std::size_t i = 0; i < old_.size(); ++i) {
            if (old_[i]) Set(kNames[i], *old_[i]);
            else Unset(kNames[i]);
        }
    }

private:
#ifdef _WIN32
    // Windows looks at TMP before TEMP for its temporary directory; setting both makes the result
    // the same whichever is present.
    static constexpr const char* kNames[] = {"TMP", "TEMP"};
    static void Set(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
    // On Windows, an empty value given to _putenv_s removes the variable.
    static void Unset(const char* name) { _putenv_s(name, ""); }
#else
    static constexpr const char* kNames[] = {"TMPDIR"};
    // The last argument lets setenv replace a value that is already there; with 0 it would leave
    // it alone and report success.
    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    static void Unset(const char* name) { unsetenv(name); }
#endif
    // One element for each name in kNames, in the same order; nullopt stands for a variable that
    // was not set.
    std::vector<std::optional<std::string>> old_;
};

// Runs the commands with "-" as archive, in and out, and checks three rules: a terminal is neither
// read from nor written to, an archive on standard output is the only thing there, and no
// temporary file remains.
TEST(PackCommands, DashIsStandardInputForReadingAndStandardOutputForBuild) {
    TempDirectory temp;
    // Has to exist before the variable points to it, because fs::temp_directory_path fails for a
    // path that is not a directory.
    fs::create_directories(HostPath(temp / "tmp"));
    // Declared after `temp`, so it is destroyed first: the variable is restored before the
    // directory it names is removed.
    const TemporaryDirectoryVariable temporaries(temp / "tmp");
    WriteFile(temp / "tree/a.txt", "a");
    WriteFile(temp / "tree/sub/b.txt", std::string(5000, 'b'));
    WriteFile(temp / "program", std::string("\x7F" "ELF", 4) + std::string(60, '\0'));
    // The time is the one StreamTool reports in its environment. Without that agreement, the
    // archives built to standard output could not equal this one byte for byte.
    ASSERT_EQ(Tool({"build", "--mtime", "@1700000000", temp / "tree", temp / "p.orv"}).code, 0);
    ASSERT_EQ(Tool({"attach", temp / "program", temp / "p.orv", "-o", temp / "patch"}).code, 0);
    const std::string archive = ReadFile(temp / "p.orv");
    // Leaves sub and sub/b.txt missing, for the same "2 to add" as in the table of conventions.
    WriteFile(temp / "game/a.txt", "a");

    // <arguments>, standard input, whether standard input / output are
    // terminals -> exit code, a text of the results ("" : none), a text of
    // standard error ("" : none), whether standard output gets the archive.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool inTerminal;
        bool outTerminal;
        int code;
        std::string out;
        std::string err;
        bool archiveOut;
    };
    // The empty input of the second "not a readable archive" case ends at the first read; it must
    // give a message, not count as an archive without entries. In the build cases the input is not
    // used. The last case may face a terminal because a dry run sends no archive.
    const Case cases[] = {
        {{"list", "-"}, archive, false, false, 0, "standard input (archive file)", "", false},
        {{"list", "--json", "-"}, archive, false, false, 0, "sub/b.txt", "", false},
        {{"list", "-"}, ReadFile(temp / "patch"), false, false, 0, "standard input (appended to the program)", "",
         false},
        {{"test", "-v", "-"}, archive, false, false, 0, "ok       sub/b.txt", "", false},
        {{"extract", "-q", "-", temp / "out"}, archive, false, false, 0, "", "", false},
        {{"check", "-", temp / "game"}, archive, false, false, 1, "not patched: 2 to add", "", false},
        // Nothing is read from a terminal; what is not an archive is named
        // as the stream it came from.
        {{"list", "-"}, archive, true, false, 2, "", "standard input is a terminal", false},
        {{"test", "-"}, "plain text, not an archive", false, false, 2, "",
         "vermore-pack: standard input: not a readable archive", false},
        {{"list", "-"}, "", false, false, 2, "", "standard input: not a readable archive", false},
        // build: the archive alone on standard output, the results and the
        // files of -v on standard error; never onto a terminal.
        {{"build", temp / "tree", "-"}, "", false, false, 0, "", "standard output: 2 files", true},
        {{"build", "-v", temp / "tree", "-"}, "", false, false, 0, "", "a.txt\nsub/b.txt\n", true},
        {{"build", "-q", temp / "tree", "-"}, "", false, false, 0, "", "", true},
        {{"build", temp / "tree", "-"}, "", false, true, 2, "", "standard output is a terminal", false},
        {{"build", "-n", temp / "tree", "-"}, "", false, true, 0, "", "dry run: standard output not written", false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined + (c.inTerminal ? "(input a terminal)" : "") + (c.outTerminal ? "(output a terminal)" : ""));
        const StreamResult result = StreamTool(c.args, c.input, c.inTerminal, c.outTerminal);
        EXPECT_EQ(result.code, c.code) << result.err;
        // When the archive goes to standard output, `out` stays empty in the table: the summary
        // and the names that -v prints move to standard error, so they cannot get mixed into the
        // archive.
        if (c.out.empty()) EXPECT_EQ(result.out, "");
        else EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        if (c.err.empty()) EXPECT_EQ(result.err, "");
        else EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // The same archive, byte for byte, as the one built into a file.
        if (c.archiveOut) EXPECT_EQ(result.bytes, archive);
        else EXPECT_EQ(result.bytes, "");
    }
    // Checks the contents written by the extract case, which was quiet. The file has 5000 bytes
    // and is stored raw by default, so the archive came in over several of the 1000-byte reads.
    EXPECT_EQ(ReadFile(temp / "out/sub/b.txt"), std::string(5000, 'b'));
    // Neither the input read whole nor the archive built for the output is
    // left in the temporary directory.
    // (The system's temporary directory was this one.)
    WriteFile(temp / "tmp/probe", "");
    // Guards the loop below. If the variable had no effect, the tool's temporary files would lie
    // elsewhere and the directory would look empty for the wrong reason. The probe is removed
    // again so that it is not counted itself.
    ASSERT_TRUE(fs::exists(fs::temp_directory_path() / "probe"));
    fs::remove(HostPath(temp / "tmp/probe"));
    for (const auto& item : fs::directory_iterator(HostPath(temp / "tmp"))) ADD_FAILURE() << "left: " << PathText(item.path());
}

// A file that cannot be opened, read or written is named with the operation
// and the system's reason, whichever layer the tool reached it through.
TEST(PackCommands, FailuresOnFilesGiveTheSystemsReason) {
    TempDirectory temp;
    WriteFile(temp / "tree/a.txt", "a");
    WriteFile(temp / "program", std::string("\x7F" "ELF", 4) + std::string(60, '\0'));
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "ok.orv"}).code, 0);
    // The cases reach files by different routes: reading a program, reading a directory as if it
    // were a file, writing an output, creating an archive and reading a password.
    struct Case {
        std::vector<std::string> arguments;
        std::string failure;  // the file and the operation; ": <reason>" follows
    };
    const Case cases[] = {
        {{"attach", temp / "missing", temp / "ok.orv", "-o", temp / "x"}, "missing: cannot be read"},
        {{"attach", temp / "tree", temp / "ok.orv", "-o", temp / "x"}, "tree: cannot be read"},
        {{"attach", temp / "program", temp / "ok.orv", "-o", temp / "no-such-dir/x"}, "no-such-dir/x: cannot be written"},
        {{"build", temp / "tree", temp / "no-such-dir/x.orv"}, "no-such-dir/x.orv: cannot be created"},
        {{"build", "--password-file", temp / "missing", temp / "tree", temp / "x.orv"},
         "missing: the password file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        const Result result = Tool(c.arguments);
        EXPECT_EQ(result.code, 2);
        // The search includes ": " behind the operation, so a message that stops there without
        // giving a reason does not match. It is an ASSERT because the position is used in the next
        // line.
        const std::size_t at = result.err.find(c.failure + ": ");
        ASSERT_NE(at, std::string::npos) << result.err;
        // Everything after the colon and the space, which are the 2. The wording of the reason
        // depends on the system, so the checks below look only at its length and form.
        const std::string reason = result.err.substr(at + c.failure.size() + 2);
        EXPECT_GT(reason.size(), 4u) << result.err;  // words, and the line's end
        EXPECT_EQ(reason.find("no reason"), std::string::npos) << result.err;
        EXPECT_EQ(reason.find('\n'), reason.size() - 1) << result.err;
    }
}

// The bar is drawn on standard error if that is a terminal and the command is not quiet. Standard
// output must stay free of carriage returns either way, so that results can be piped while the bar
// is shown.
TEST(PackCommands, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    TempDirectory temp;
    // 3 MiB, so there is something to show progress for, next to a file of one byte.
    WriteFile(temp / "tree/big.bin", std::string(3 << 20, 'x'));
    WriteFile(temp / "tree/small.txt", "s");
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "a.orv"}).code, 0);
    struct Case {
        std::vector<std::string> arguments;
        bool terminal;
        bool drawn;
    };
    const Case cases[] = {
        {{"test", temp / "a.orv"}, true, true},
        {{"test", temp / "a.orv"}, false, false},
        {{"test", "--quiet", temp / "a.orv"}, true, false},
        {{"extract", temp / "a.orv", temp / "out"}, true, true},
        {{"check", temp / "a.orv", temp / "tree"}, true, true},
        {{"build", temp / "tree", temp / "b.orv"}, true, true},
        {{"build", "-q", temp / "tree", temp / "c.orv"}, true, false},
    };
    for (const Case& c : cases) {
        // The second argument is read to label quiet cases, so each case needs at least two
        // arguments. The label only helps to find a failing case; the expectation is in `drawn`.
        SCOPED_TRACE(c.arguments[0] + (c.terminal ? " on a terminal" : "") + (c.arguments[1] == "--quiet" ||
                                                                                       c.arguments[1] == "-q"
                                                                                   ? " quiet"
                                                                                   : ""));
        const Result result = Tool(c.arguments, {}, c.terminal);
        EXPECT_EQ(result.code, 0) << result.err;
        if (c.drawn) {
            // The carriage return is what redraws the line in place, so its presence marks a bar.
            // The tool writes no other text to standard error in these runs, which the silent
            // cases confirm.
            EXPECT_NE(result.err.find("\r"), std::string::npos);
            EXPECT_NE(result.err.find("files"), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(result.out.find('\r'), std::string::npos);
    }
}

// Traces the numbers of one line. 50 of 200 MiB are 25%, which fills 5 of the 20 places; the share
// comes from the bytes, since 3 of 10 files would be 30%. 50 MiB in 5 seconds are 10 MiB a second,
// and the remaining 150 MiB take 15 seconds.
TEST(PackCommands, ProgressLineShowsFilesBytesRateAndTimeLeft) {
    const std::string line = pack::Progress::Line("writing", 3, 10, 50 << 20, 200 << 20, 5.0);
    EXPECT_EQ(line, "writing [#####...............]  25%  3/10 files  50.0 MiB/200.0 MiB  10.0 MiB/s  00:15 left");
    // No files, no bytes and no time elapsed: each ratio would divide by zero. The line must show
    // a finished bar, a rate of 0 and no time left.
    EXPECT_EQ(pack::Progress::Line("testing", 0, 0, 0, 0, 0.0),
              "testing [####################] 100%  0/0 files  0 B/0 B  0 B/s  00:00 left");
}

// Uses a syntax of its own, so the parser is tested apart from the real commands. The option with
// a value name takes a value, the one with nullptr takes none. The forms tried are a value joined
// to the letter, after a space, after "=", and "--", behind which "-q" is an operand. A lone "-"
// is an operand as well.
TEST(PackCommands, OptionsComeInEveryUsualForm) {
    pack::CommandSyntax syntax{"x", "<a> <b>", "", nullptr, {{"jobs", 'j', "<n>", ""}, {"quiet", 'q', nullptr, ""}}, 0, 9};
    struct Case {
        std::vector<std::string> arguments;
        std::string jobs;
        std::vector<std::string> operands;
    };
    const Case cases[] = {
        {{"-j2", "a"}, "2", {"a"}},
        {{"a", "-j", "3", "b"}, "3", {"a", "b"}},
        {{"--jobs=4", "-q"}, "4", {}},
        {{"--jobs", "5", "--", "-q", "-"}, "5", {"-q", "-"}},
    };
    for (const Case& c : cases) {
        pack::ParsedCommand parsed;
        std::string error;
        ASSERT_TRUE(pack::ParseCommand(syntax, c.arguments, &parsed, &error)) << error;
        EXPECT_EQ(parsed.Value("jobs"), c.jobs);
        EXPECT_EQ(parsed.operands, c.operands);
    }
    pack::ParsedCommand parsed;
    std::string error;
    // A repeated option is refused, not settled by letting the last one win. Here the two values
    // even come in the same form, -j1 and -j2.
    EXPECT_FALSE(pack::ParseCommand(syntax, {"-j1", "-j2"}, &parsed, &error));
    EXPECT_NE(error.find("given twice"), std::string::npos);
}

TEST(PackCommands, ExtractRefusesEntriesThatLeaveTheTarget) {
    // An archive with a directory entry ".." holding a file, written through
    // the archive's own write side: the tool's writer refuses such names.
    TempDirectory temp;
    // A real file, so that the refusal below is about the entry's name and not about a missing
    // source. The 6 in its entry is the length of "escape".
    WriteFile(temp / "evil.txt", "escape");
    std::vector<pack::HostEntry> entries = {
        {"..", HostPath(temp / "."), true, 0, 0},
        {"../evil.txt", HostPath(temp / "evil.txt"), false, 6, 0},
    };
    pack::ArchiveTotals totals;
    std::string error;
    // The writing side refuses first: no archive is produced from such names. The same names have
    // to be refused on reading too, because an archive can come from another writer.
    EXPECT_FALSE(pack::WriteArchive(entries, temp / "refused.orv", {}, nullptr, &totals, &error));
    EXPECT_FALSE(fs::exists(HostPath(temp / "refused.orv")));
    EMemoryFile evil;
    ASSERT_TRUE(archive_test::WriteArchive(evil, {archive_test::Dir("..", {archive_test::File("evil.txt", "escape")})}));
    const archive_test::Bytes bytes = archive_test::Contents(evil);
    WriteFile(temp / "evil.orv", std::string(bytes.begin(), bytes.end()));
    // The target is one level below "out", so an entry that climbed out through ".." would land at
    // out/evil.txt. That is still inside the test's directory, and it is where the check below
    // looks.
    fs::create_directories(HostPath(temp / "out/inner"));
    // check writes nothing, but it would read and compare a file outside the game, so it has to
    // refuse the name as well.
    for (const char* command : {"extract", "check"}) {
        const Result refused = Tool({command, temp / "evil.orv", temp / "out/inner"});
        EXPECT_EQ(refused.code, 2) << command;
        EXPECT_NE(refused.err.find("..: an entry name that would leave the"), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(HostPath(temp / "out/evil.txt")));
    EXPECT_TRUE(fs::is_empty(HostPath(temp / "out/inner")));
}

}  // namespace

namespace {

// Each part points an output at something that must survive: the password file, the input tree,
// the archive itself, and files reached through links. The status alone is not trusted; the
// content is read again after each attempt.
TEST(PackCommands, TheToolNeverDamagesItsInputsNorWritesThroughLinks) {
    TempDirectory temp;
    WriteFile(temp / "tree/a.txt", "a");
    WriteFile(temp / "key.txt", "ひみつ\n");
    ASSERT_EQ(Tool({"build", temp / "tree", temp / "p.orv"}).code, 0);

    // build: over the password file, or into the tree it reads.
    const Result overKey = Tool({"build", "--password-file", temp / "key.txt", temp / "tree", temp / "key.txt"});
    EXPECT_EQ(overKey.code, 2);
    EXPECT_NE(overKey.err.find("is the password file"), std::string::npos) << overKey.err;
    EXPECT_EQ(ReadFile(temp / "key.txt"), "ひみつ\n");
    const Result intoTree = Tool({"build", temp / "tree", temp / "tree/a.txt"});
    EXPECT_EQ(intoTree.code, 2);
    EXPECT_NE(intoTree.err.find("lies inside"), std::string::npos) << intoTree.err;
    EXPECT_EQ(ReadFile(temp / "tree/a.txt"), "a");

    // build: names Windows gives a meaning to, and the installer's log.
    std::vector<std::string> refusedNames = {"uninst.log", "sub/UNINST.LOG"};
#ifndef _WIN32
    // Names a Windows file system cannot even hold, so no tree there has them.
    refusedNames.insert(refusedNames.end(), {"CON", "aux.txt", "x.txt."});
#endif
    // One name at a time: the tree is removed at the end of each round, so a refusal is due to the
    // name just written and not to one before it. "sub/UNINST.LOG" shows that neither the letter
    // case nor the directory makes a difference.
    for (const std::string& name : refusedNames) {
        fs::remove(HostPath(temp / "bad.orv"));
        WriteFile(temp / ("bad/" + name), "x");
        const Result refused = Tool({"build", temp / "bad", temp / "bad.orv"});
        EXPECT_EQ(refused.code, 2) << name;
        EXPECT_FALSE(fs::exists(HostPath(temp / "bad.orv"))) << name;
        fs::remove_all(HostPath(temp / "bad"));
    }

    // extract: an entry of the archive's own name, into the archive's folder.
    WriteFile(temp / "self/p.orv", "placeholder");
    // Sets up an archive that would overwrite itself. It is built from a folder holding a
    // placeholder p.orv and then moved onto that placeholder, so its single entry, extracted into
    // its own folder, has the path of the archive being read.
    ASSERT_EQ(Tool({"build", temp / "self", temp / "self.orv"}).code, 0);
    fs::rename(HostPath(temp / "self.orv"), HostPath(temp / "self/p.orv"));
    const std::string before = ReadFile(temp / "self/p.orv");
    const Result self = Tool({"extract", temp / "self/p.orv", temp / "self"});
    EXPECT_EQ(self.code, 2);
    EXPECT_NE(self.err.find("is the archive being extracted"), std::string::npos) << self.err;
    EXPECT_EQ(ReadFile(temp / "self/p.orv"), before);

#ifndef _WIN32
    // extract: links in the target are not followed, a hard link not
    // written through.
    WriteFile(temp / "linked/a/x.txt", "x");
    ASSERT_EQ(Tool({"build", temp / "linked", temp / "linked.orv"}).code, 0);
    fs::create_directories(HostPath(temp / "outside"));
    fs::create_directories(HostPath(temp / "dest"));
    // dest/a is a link to the directory outside the target, and the archive holds a/x.txt.
    // Following the link would create outside/x.txt, so that directory must still be empty after
    // the refusal.
    fs::create_directory_symlink(HostPath(temp / "outside"), HostPath(temp / "dest/a"));
    const Result followed = Tool({"extract", temp / "linked.orv", temp / "dest"});
    EXPECT_EQ(followed.code, 2);
    EXPECT_NE(followed.err.find("a link"), std::string::npos) << followed.err;
    EXPECT_TRUE(fs::is_empty(HostPath(temp / "outside")));
    // Removes the link alone; the directory it points to stays and is used again for the hard
    // link.
    fs::remove(HostPath(temp / "dest/a"));
    fs::create_directories(HostPath(temp / "dest/a"));
    WriteFile(temp / "outside/kept.txt", "outside");
    // Two names for one file. Opening dest/a/x.txt and writing into it would also change
    // outside/kept.txt. Unlike the symbolic link this is not refused: the extraction succeeds, but
    // has to put a new file in place of the name, which the two contents below show.
    fs::create_hard_link(HostPath(temp / "outside/kept.txt"), HostPath(temp / "dest/a/x.txt"));
    ASSERT_EQ(Tool({"extract", temp / "linked.orv", temp / "dest"}).code, 0);
    EXPECT_EQ(ReadFile(temp / "dest/a/x.txt"), "x");
    EXPECT_EQ(ReadFile(temp / "outside/kept.txt"), "outside");
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// The manifest: written by build, carried by attach, used by list and check.

namespace {

using MirelCL::ComputeSha256;
using MirelCL::Sha256Hex;

// The expected digest is computed here from the text the test wrote, not taken from the tool's
// output.
patch::Sha256Digest Sha(const std::string& content) { return ComputeSha256(content.data(), content.size()); }

// A text that cannot be parsed is recorded as a failure with the parser's message, but the
// function still returns, so the caller's own checks run on what was read. A missing file counts
// as an empty text and fails in the same way.
patch::Manifest ReadManifestFile(const std::string& path) {
    const std::string text = ReadFile(path);
    patch::Manifest manifest;
    std::string error;
    EXPECT_TRUE(patch::ReadManifest(text.data(), text.size(), &manifest, &error)) << path << ": " << error;
    return manifest;
}

// MakeReleases, and a directory tree the new release no longer has, a new
// one holding a file, and a new empty one.
void MakeReleasesWithDirectories(const TempDirectory& temp) {
    MakeReleases(temp);
    // Two directories with one file at the bottom. The new release has neither, so the manifest
    // must list the file, then the inner directory, then the outer one.
    WriteFile(temp / "old/旧/深い/x.txt", "gone with its directories");
    WriteFile(temp / "new/追加/深い/b.txt", "b");
    // No file leads to this directory, so only a listing of the directories themselves can find
    // it.
    fs::create_directories(HostPath(temp / "new/空ディレクトリ"));
}

// A program in name only, for the appended form.
void WriteElfProgram(const std::string& path) { WriteFile(path, std::string("\x7F" "ELF", 4) + std::string(60, '\0')); }

// Compares the manifest with the two trees item by item, after the one-line summary. The summary's
// numbers are 5 stored files, 2 of which replace one; 3 files and 2 directories to remove; and 3
// new directories, one of them empty.
TEST(PackManifest, BuildFromTwoReleasesDescribesEveryChange) {
    TempDirectory temp;
    MakeReleasesWithDirectories(temp);
    const Result built = Tool({"build", "--from", temp / "old", "--to", temp / "new", "--release", "1.02",
                               "--applies-to", "1.01", "--applies-to", "1.01a", "--unchecked", "*.map",
                               "--unchecked", "old-empty.txt", temp / "patch.orv"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("patch.orv.manifest: makes 1.02, applies to 1.01, 1.01a, checks hashes; 5 files "
                             "(2 replacing), 3 files and 2 directories to remove, 3 new directories"),
              std::string::npos)
        << built.out;
    const patch::Manifest manifest = ReadManifestFile(temp / "patch.orv.manifest");
    EXPECT_EQ(manifest.product, "ヴェルモア");
    EXPECT_EQ(manifest.makes, "1.02");
    // Repeating --applies-to adds to the list, in the order given; it is not refused like a
    // repeated -j.
    EXPECT_EQ(manifest.appliesTo, (std::vector<std::string>{"1.01", "1.01a"}));
    EXPECT_EQ(manifest.check, patch::ManifestCheck::Hashes);

    // Every stored file, sorted by bytes, with the content it replaces.
    struct File {
        const char* path;
        std::string content;
        // The content the file had in the old release, or nothing for an added file. An empty text
        // would mean something else: a file that existed and was empty.
        std::optional<std::string> old;
        bool checked;
    };
    const File files[] = {
        {"data/マップ/地図.map", "a longer map file", std::string("short"), false},
        {"data/空.txt", "", std::nullopt, true},
        {"data/音声/新しい.ogg", "voice", std::nullopt, true},
        {"game.exe", "version 1.01", std::string("version 1.00"), true},
        {"追加/深い/b.txt", "b", std::nullopt, true},
    };
    // An ASSERT, because the loop uses the same index for both lists. Since the order is compared
    // too, the test also proves that the manifest is sorted.
    ASSERT_EQ(manifest.files.size(), std::size(files));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const File& expected = files[i];
        const patch::ManifestFile& file = manifest.files[i];
        SCOPED_TRACE(expected.path);
        EXPECT_EQ(file.path, expected.path);
        EXPECT_EQ(file.size, expected.content.size());
        EXPECT_EQ(file.sha256, Sha(expected.content));
        // Checked before the value is read below. An added file must have no old digest at all.
        ASSERT_EQ(file.oldSha256.has_value(), expected.old.has_value());
        if (expected.old) {
            EXPECT_EQ(*file.oldSha256, Sha(*expected.old));
            EXPECT_EQ(file.oldSize, expected.old->size());
        }
        // Only the map is unchecked, through the pattern "*.map". Its old digest and size are
        // recorded all the same; the mark only says that the difference should not count.
        EXPECT_EQ(file.checked, expected.checked);
    }

    // Files first, then directories, children before parents.
    struct Removal {
        const char* path;
        bool directory;
        // Empty for directories, where it is not used. For old-empty.txt it is the real content,
        // whose digest is that of no bytes.
        std::string old;
        bool checked;
    };
    // The order matters to whoever carries out the removals: a directory can be removed only when
    // it is empty, so its files go first and the inner directory before the outer one.
    const Removal removals[] = {
        {"data/セーブ/消える.txt", false, "removed in 1.01", true},
        {"old-empty.txt", false, "", false},
        {"旧/深い/x.txt", false, "gone with its directories", true},
        {"旧/深い", true, "", true},
        {"旧", true, "", true},
    };
    ASSERT_EQ(manifest.removals.size(), std::size(removals));
    for (std::size_t i = 0; i < std::size(removals); ++i) {
        const Removal& expected = removals[i];
        const patch::ManifestRemoval& removal = manifest.removals[i];
        SCOPED_TRACE(expected.path);
        EXPECT_EQ(removal.path, expected.path);
        EXPECT_EQ(removal.directory, expected.directory);
        // A directory has no content to recognise it by, so only files carry an old digest.
        EXPECT_EQ(removal.oldSha256.has_value(), !expected.directory);
        if (!expected.directory) {
            EXPECT_EQ(*removal.oldSha256, Sha(expected.old));
        }
        EXPECT_EQ(removal.checked, expected.checked);
    }
    // Parents first; the empty new directory too.
    EXPECT_EQ(manifest.createdDirectories, (std::vector<std::string>{"空ディレクトリ", "追加", "追加/深い"}));
    // The printed plan ends directories in a slash, while the manifest stores their paths without
    // one and marks them in a field.
    for (const char* line : {"removed  旧/深い/x.txt\n", "removed  旧/深い/\n", "removed  旧/\n"}) {
        EXPECT_NE(built.out.find(line), std::string::npos) << line << built.out;
    }

    // Defaults: release 1.01, any release, hashes.
    const Result plain = Tool({"build", "--from", temp / "old", "--to", temp / "new", "--check", "version",
                               "--manifest", temp / "other.xml", temp / "p2.orv"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    // --manifest gives the file another place; it must replace the default beside the archive, not
    // add a second copy.
    EXPECT_FALSE(fs::exists(HostPath(temp / "p2.orv.manifest")));
    const patch::Manifest other = ReadManifestFile(temp / "other.xml");
    EXPECT_EQ(other.makes, "1.01");
    EXPECT_TRUE(other.appliesTo.empty());
    // This run passes --check version, so the mode is the one asked for and not the default. The
    // release and the empty list above it are defaults.
    EXPECT_EQ(other.check, patch::ManifestCheck::Version);
    EXPECT_EQ(other.files.size(), manifest.files.size());
}

TEST(PackManifest, OneDirectoryAndTheOptionsOfTheManifest) {
    TempDirectory temp;
    MakeReleases(temp);
    // One directory: a manifest only with --release, new contents only.
    ASSERT_EQ(Tool({"build", temp / "new", temp / "whole.orv"}).code, 0);
    EXPECT_FALSE(fs::exists(HostPath(temp / "whole.orv.manifest")));
    ASSERT_EQ(Tool({"build", "--release", "2.00", temp / "new", temp / "full.orv"}).code, 0);
    // The whole new release has 7 files, including the three that a patch would leave out as
    // identical. With no old release to compare, none of them has an old digest and nothing is
    // removed or created.
    const patch::Manifest full = ReadManifestFile(temp / "full.orv.manifest");
    EXPECT_EQ(full.makes, "2.00");
    EXPECT_EQ(full.files.size(), 7u);
    for (const patch::ManifestFile& file : full.files) EXPECT_FALSE(file.oldSha256) << file.path;
    EXPECT_TRUE(full.removals.empty());
    EXPECT_TRUE(full.createdDirectories.empty());
    const patch::ManifestFile* readme = full.FindFile("readme.txt");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->sha256, Sha("ヴェルモア readme"));

    // Only the manifest's default name is taken; taken.orv itself does not exist. The build must
    // look at both outputs before it starts.
    WriteFile(temp / "taken.orv.manifest", "not to be overwritten");
    const std::vector<std::string> twoTrees = {"build", "--from", temp / "old", "--to", temp / "new"};
    // Puts the two releases in front of a case's own arguments, so that the table shows only what
    // differs.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = twoTrees;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;  // on standard error, or (exit 0) on standard output
    };
    // The combinations fall into groups: options that contradict each other, values that are not
    // usable, places where the manifest may not go, and the dry run. The dry run names the taken
    // archive and succeeds, since it writes neither file.
    const Case cases[] = {
        {with({"--no-manifest", "--release", "1.02", temp / "x.orv"}), 2, "--no-manifest excludes --release"},
        {with({"--no-manifest", "--manifest", temp / "m", temp / "x.orv"}), 2, "--no-manifest excludes --manifest"},
        {{"build", "--applies-to", "1.00", temp / "new", temp / "x.orv"}, 2, "needs --release"},
        {with({"--check", "names", temp / "x.orv"}), 2, "--check is hashes or version"},
        {with({"--release", "", temp / "x.orv"}), 2, "--release needs a version"},
        {with({"--applies-to", "1.0\n1", temp / "x.orv"}), 2, "--applies-to needs a version"},
        {with({"-"}), 2, "with the archive on standard output, name the manifest's file with --manifest"},
        {with({"--manifest", temp / "x.orv", temp / "x.orv"}), 2, "cannot be one file"},
        {with({"--manifest", temp / "new/m.xml", temp / "x.orv"}), 2, "m.xml: lies inside"},
        {with({temp / "taken.orv"}), 2, "taken.orv.manifest: exists; --force (-f) replaces it"},
        // The dry run sums the manifest up in one line and writes nothing.
        {with({"-n", "--release", "1.02", temp / "taken.orv"}), 0,
         "manifest: makes 1.02, applies to any release, checks hashes; 4 files (2 replacing), 2 files and 0 "
         "directories to remove, 0 new directories\ndry run: "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const Result result = Tool(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.err;
        // Results go to standard output and messages to standard error, so the stream to search
        // follows from the expected status.
        const std::string& text = c.code == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(HostPath(temp / "x.orv")));
    // The archive could have been written before the clash over the manifest was noticed. That it
    // is absent shows that one blocked output stops both.
    EXPECT_FALSE(fs::exists(HostPath(temp / "taken.orv")));
    EXPECT_EQ(ReadFile(temp / "taken.orv.manifest"), "not to be overwritten");
    // -f replaces the manifest too.
    ASSERT_EQ(Tool(with({"-f", temp / "taken.orv"})).code, 0);
    // 4 files, not 7: with two releases only the added and changed ones are described.
    EXPECT_EQ(ReadManifestFile(temp / "taken.orv.manifest").files.size(), 4u);
}

// Runs the same steps on both program forms: attach with the manifest, list as text and as JSON,
// attach again without it, and list with a manifest named by hand. The output must not depend on
// how the archive is carried.
TEST(PackManifest, AttachCarriesTheManifestInBothFormsAndListShowsIt) {
    TempDirectory temp;
    MakeReleasesWithDirectories(temp);
    ASSERT_EQ(Tool({"build", "--from", temp / "old", "--to", temp / "new", "--release", "1.02", "--applies-to",
                    "1.01", temp / "patch.orv"})
                  .code,
              0);
    WriteElfProgram(temp / "linux-program");
    // The image already has a resource of the same type, so attaching has to add to existing
    // resources and not start from none.
    const std::vector<std::uint8_t> pe =
        pe_test::BuildTestImage({{pe_test::Named(u"RT_RCDATA"), pe_test::Numbered(7), 1041, "x"}}).image;
    WriteFile(temp / "windows-program.exe", std::string(pe.begin(), pe.end()));
    for (const char* program : {"linux-program", "windows-program.exe"}) {
        SCOPED_TRACE(program);
        const std::string output = temp / (std::string("patched-") + program);
        // No option names the manifest. It is found beside the archive under the archive's name
        // with ".manifest" added.
        const Result attached = Tool({"attach", temp / program, temp / "patch.orv", "-o", output});
        ASSERT_EQ(attached.code, 0) << attached.err;
        EXPECT_NE(attached.out.find("carries the manifest"), std::string::npos) << attached.out;

        const Result listed = Tool({"list", output});
        // The leading line break makes sure that this is a line of its own and not part of a
        // longer one.
        EXPECT_NE(listed.out.find("\nmanifest: makes 1.02, applies to 1.01, checks hashes; 5 files (2 replacing)"),
                  std::string::npos)
            << listed.out;
        // The JSON listing: each file's hashes, and the manifest's facts.
        const Result json = Tool({"list", "--json", output});
        ASSERT_EQ(json.code, 0) << json.err;
        // The parts are pieces of one listing, compared with their punctuation and line breaks, so
        // they fix the format that other programs read. An added file has "sha256" followed by the
        // closing brace: no old digest is printed, not even an empty one.
        for (const std::string& part : std::vector<std::string>{
                 "{\"path\": \"game.exe\", \"type\": \"raw\", \"size\": 12, \"stored\": 12, \"time\": ",
              "\"sha256\": \"" + Sha256Hex(Sha("version 1.01")) + "\", \"old_sha256\": \"" +
                  Sha256Hex(Sha("version 1.00")) + "\"}",
              "\"path\": \"data/空.txt\", \"type\": \"raw\", \"size\": 0, \"stored\": 0, \"time\": ",
              "\"sha256\": \"" + Sha256Hex(Sha("")) + "\"}",
              std::string("\"product\": \"ヴェルモア\",\n  \"makes\": \"1.02\",\n  \"applies_to\": [\"1.01\"],\n"
                          "  \"check\": \"hashes\",\n  \"removals\": [\n"),
              "{\"path\": \"data/セーブ/消える.txt\", \"directory\": false, \"old_sha256\": \"" +
                  Sha256Hex(Sha("removed in 1.01")) + "\"}",
              std::string("{\"path\": \"旧\", \"directory\": true}\n  ],\n"),
              std::string("\"created_directories\": [\"空ディレクトリ\", \"追加\", \"追加/深い\"]\n}\n")}) {
            EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
        }
        // Directories get no hash.
        const std::size_t directory = json.out.find("{\"path\": \"data/\", \"type\": \"directory\"");
        ASSERT_NE(directory, std::string::npos) << json.out;
        // Looks only as far as the entry's closing brace; beyond it come the files, which do have
        // digests.
        EXPECT_EQ(json.out.substr(directory, json.out.find('}', directory) - directory).find("sha256"),
                  std::string::npos);

        // Attached again without one: the old manifest goes.
        ASSERT_EQ(Tool({"attach", "--no-manifest", output, temp / "patch.orv"}).code, 0);
        const Result bare = Tool({"list", output});
        EXPECT_EQ(bare.out.find("manifest:"), std::string::npos) << bare.out;
        EXPECT_EQ(Tool({"list", "--json", output}).out.find("sha256"), std::string::npos);
        // A manifest named on the command line stands in for a carried one.
        const Result given = Tool({"list", "--manifest", temp / "patch.orv.manifest", output});
        EXPECT_NE(given.out.find("manifest: makes 1.02"), std::string::npos) << given.out;
    }
    // An archive file carries none.
    EXPECT_EQ(Tool({"list", temp / "patch.orv"}).out.find("manifest:"), std::string::npos);
}

// Takes a manifest that fits, changes one thing at a time and expects attach to name the
// difference. The two kinds of check are told apart by --no-verify: paths and sizes need only the
// archive's listing, a digest needs the content decoded.
TEST(PackManifest, AttachRefusesAManifestThatDisagreesWithTheArchive) {
    TempDirectory temp;
    MakeReleases(temp);
    ASSERT_EQ(Tool({"build", "--from", temp / "old", "--to", temp / "new", temp / "patch.orv"}).code, 0);
    WriteElfProgram(temp / "program");
    const patch::Manifest good = ReadManifestFile(temp / "patch.orv.manifest");

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // they get the copy they may change.
        void (*change)(patch::Manifest&);
        bool refusedUnverified;  // also with --no-verify (paths and sizes are still compared)
        const char* message;
    };
    // The changes rely on the byte order of the 4 files: the map is first, data/空.txt second and
    // game.exe last. The file added to the manifest copies the last one and is named
    // "zzz/extra.dat", so it still sorts behind it and the order stays valid.
    const Case cases[] = {
        {"another size", [](patch::Manifest& m) { m.files[0].size += 1; }, true,
         "data/マップ/地図.map: 17 bytes in the archive, 18 in the manifest"},
        {"another hash", [](patch::Manifest& m) { m.files.back().sha256[0] ^= 1; }, false,
         "game.exe: its content in the archive has another SHA-256"},
        {"a file it lacks",
         [](patch::Manifest& m) { m.files.erase(m.files.begin() + 1); }, true,
         "data/空.txt: in the archive but not in the manifest"},
        {"a file the archive lacks",
         [](patch::Manifest& m) {
             patch::ManifestFile extra = m.files.back();
             extra.path = "zzz/extra.dat";
             m.files.push_back(extra);
         },
         true, "zzz/extra.dat: in the manifest but not in the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so a change does not carry over into the next one.
        patch::Manifest changed = good;
        c.change(changed);
        WriteFile(temp / "changed.manifest", patch::WriteManifest(changed));
        const Result refused =
            Tool({"attach", temp / "program", temp / "patch.orv", "--manifest", temp / "changed.manifest", "-o",
                  temp / "out"});
        EXPECT_EQ(refused.code, 2);
        EXPECT_NE(refused.err.find("changed.manifest: does not describe"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(HostPath(temp / "out")));
        const Result unverified = Tool({"attach", "--no-verify", temp / "program", temp / "patch.orv",
                                        "--manifest", temp / "changed.manifest", "-o", temp / "out"});
        // With --no-verify only the wrong digest goes through. The other three differences are
        // still refused.
        EXPECT_EQ(unverified.code, c.refusedUnverified ? 2 : 0) << unverified.err;
        // The unverified run may have written the output. It has to go before the next case, which
        // expects it to be absent and does not pass --force.
        fs::remove(HostPath(temp / "out"));
    }

    // Not a manifest at all; one beside the archive is read by default, and
    // --no-manifest leaves it out.
    WriteFile(temp / "patch.orv.manifest", "<manifest format=\"9\"/>");
    const Result unreadable = Tool({"attach", temp / "program", temp / "patch.orv", "-o", temp / "out"});
    EXPECT_EQ(unreadable.code, 2);
    EXPECT_NE(unreadable.err.find("patch.orv.manifest: not a manifest this tool can read"), std::string::npos)
        << unreadable.err;
    EXPECT_EQ(Tool({"attach", "--no-manifest", temp / "program", temp / "patch.orv", "-o", temp / "out"}).code, 0);
    // The manifest named here does not exist. The contradiction between the two options must be
    // reported before the file is opened, otherwise the message would be about reading it.
    const Result both = Tool({"attach", "--no-manifest", "--manifest", temp / "m", temp / "program",
                              temp / "patch.orv", "-o", temp / "out2"});
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("exclude each other"), std::string::npos) << both.err;
    const Result missing = Tool({"attach", "--manifest", temp / "missing.manifest", temp / "program",
                                 temp / "patch.orv", "-o", temp / "out3"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("missing.manifest: cannot be read"), std::string::npos) << missing.err;
}

// With a manifest, check has three answers: 0 for patched, 1 for the old release to which the
// patch applies, and 3 for a game that is neither. Six directories stand for these, and each is
// asked in three ways that must agree.
TEST(PackManifest, CheckTellsPatchedUnpatchedAndNeither) {
    TempDirectory temp;
    MakeReleasesWithDirectories(temp);
    // A file that differs between the releases but is marked unchecked, as settings are. It is
    // stored in the patch, yet its state must not decide the answer.
    WriteFile(temp / "old/config.ini", "player=1");
    WriteFile(temp / "new/config.ini", "player=1\nvoice=on");
    ASSERT_EQ(Tool({"build", "--from", temp / "old", "--to", temp / "new", "--release", "1.02", "--unchecked",
                    "config.ini", temp / "patch.orv"})
                  .code,
              0);
    WriteElfProgram(temp / "program");
    ASSERT_EQ(Tool({"attach", temp / "program", temp / "patch.orv"}).code, 0);
    CopyTree(temp / "old", temp / "release1");
    CopyTree(temp / "new", temp / "release2");
    CopyTree(temp / "old", temp / "release3");
    WriteFile(temp / "release3/game.exe", "version 0.99");  // neither the old content nor the new
    // A second release that a player left half patched.
    CopyTree(temp / "old", temp / "half");
    // Already the new content, while the other files are the old ones. No single file is wrong
    // here; only the mixture makes it neither release.
    WriteFile(temp / "half/game.exe", "version 1.01");
    // Settings the player changed do not count; a removed directory kept by
    // the player's own file counts as patched.
    CopyTree(temp / "old", temp / "settings");
    WriteFile(temp / "settings/config.ini", "player=2");
    CopyTree(temp / "new", temp / "kept");
    WriteFile(temp / "kept/config.ini", "player=3");
    // The old directory is one the patch removes, but a file of the player's keeps it in place. It
    // must be reported as kept and still count as patched.
    WriteFile(temp / "kept/旧/mine.sav", "the player's");

    struct Case {
        const char* game;
        int code;
        std::vector<std::string> lines;
    };
    // For release1, 5 files are to be written although 6 are stored: config.ini is unchecked, gets
    // a line of its own and is left out of the number. The 3 to remove are files; the two
    // directories are not included.
    const Case cases[] = {
        {"release1", 1,
         {"old       game.exe\n", "missing   data/音声/新しい.ogg\n", "old       data/セーブ/消える.txt\n",
          "unchecked config.ini\n", "missing   追加/\n",
          "not patched: the patch applies (5 files to write, 3 to remove)\n"}},
        {"release2", 0,
         {"new       game.exe\n", "gone      data/セーブ/消える.txt\n", "gone      旧/\n", "present   追加/深い/\n",
          "patched: the game is release 1.02 as this patch makes it\n"}},
        {"release3", 3, {"differs   game.exe\n", "neither release: 1 differ from both (game.exe)\n"}},
        {"half", 3, {"neither release: 1 as the patch leaves them (game.exe)\n"}},
        {"settings", 1, {"not patched: the patch applies"}},
        {"kept", 0, {"kept      旧/\n", "patched: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        const Result checked = Tool({"check", temp / "program", temp / c.game});
        EXPECT_EQ(checked.code, c.code) << checked.out << checked.err;
        for (const std::string& line : c.lines) EXPECT_NE(checked.out.find(line), std::string::npos) << line << checked.out;
        // The answer alone with -q; the same answer from the manifest file
        // beside the archive.
        const Result quiet = Tool({"check", "-q", temp / "program", temp / c.game});
        EXPECT_EQ(quiet.code, c.code);
        EXPECT_EQ(quiet.out, "");
        // Uses the archive file and the manifest beside it in place of the program that carries
        // both. The answer must be the same.
        EXPECT_EQ(Tool({"check", "-q", "--manifest", temp / "patch.orv.manifest", temp / "patch.orv",
                        temp / c.game})
                      .code,
                  c.code);
    }
    // Without a manifest, check compares the archive's files as before.
    const Result plain = Tool({"check", temp / "patch.orv", temp / "release2"});
    // The archive file alone has no notion of two releases: it compares the 6 stored files,
    // config.ini among them, and knows only 0 and 1. Status 3 needs a manifest.
    EXPECT_EQ(plain.code, 0) << plain.out;
    EXPECT_NE(plain.out.find("patched: all 6 files are identical"), std::string::npos) << plain.out;
    EXPECT_NE(Tool({"check", "--help"}).out.find("3 neither release"), std::string::npos);
}

}  // namespace

namespace {

// An executable-like file: records of a few kinds with addresses, so that a
// rebuild shifts some of them and changes a few bytes.
std::string ExecutableLike(std::uint32_t seed, std::size_t records) {
    // Builds records of 16 bytes: 4 fixed ones, a 4-byte address and 8 pseudo-random ones. The
    // fixed and counting parts resemble each other from record to record, while the random part
    // makes each recognisable, so a delta has both false and true matches to deal with. The seed
    // alone decides the random part.
    std::string bytes;
    std::uint32_t state = seed;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (std::size_t i = 0; i < records; ++i) {
        // Grows by 16 with each record, like the position of the record itself. Record 1 has
        // 0x401010, written in the next lines with the lowest byte first: 10 10 40 00.
        const std::uint32_t address = 0x401000u + static_cast<std::uint32_t>(i) * 16u;
        bytes += std::string("\x55\x8B\xEC\xE8", 4);
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>(address >> (8 * b));
        // Takes the top byte of the state, since the low bits of this kind of generator follow
        // short cycles.
        for (int b = 0; b < 8; ++b) bytes += static_cast<char>(next() >> 24);
    }
    return bytes;
}

// Two releases for deltas: a big executable rebuilt with a few changes (a
// delta stores it in far less), a small changed text (a delta's header
// alone is larger: it stays whole), big settings the player may change
// (unchecked: always whole), an identical and an added file.
void MakeDeltaReleases(const TempDirectory& temp) {
    // 12000 records of 16 bytes are 192000 bytes. The three edits below replace 16, insert 38 and
    // remove 64, which makes the new file 191974 bytes long.
    const std::string program = ExecutableLike(11, 12000);
    std::string rebuilt = program;
    // 4000 is 250 times 16, so this overwrites exactly one record and moves nothing.
    rebuilt.replace(4000, 16, "patched record!!");
    // The 38 inserted bytes are no multiple of the record length, so what follows no longer lines
    // up with the old file. After the removal below, the rest lies 26 bytes before its old place.
    // A comparison at equal offsets would find almost nothing the same there; a delta has to find
    // moved pieces.
    rebuilt.insert(100000, "a new function inserted by the rebuild");
    rebuilt.erase(150000, 64);
    WriteFile(temp / "old/game.exe", program);
    WriteFile(temp / "new/game.exe", rebuilt);
    WriteFile(temp / "old/data/台詞.txt", "はい");
    WriteFile(temp / "new/data/台詞.txt", "いいえ");
    // 64000 bytes with 8 appended in the new release would make a very small delta. The file is
    // nevertheless stored whole, because it is unchecked: the player may have changed it, and a
    // delta could not be applied to that.
    const std::string settings = ExecutableLike(5, 4000);
    WriteFile(temp / "old/config.ini", settings);
    WriteFile(temp / "new/config.ini", settings + "volume=7");
    for (const char* root : {"old", "new"}) WriteFile(temp / (std::string(root) + "/same.dat"), "same");
    WriteFile(temp / "new/data/added.dat", "added");
}

// The JSON listing's object of `path` (up to its closing brace), or "".
std::string JsonEntry(const std::string& json, const std::string& path) {
    // The closing quotation mark is part of the search, so a path does not match a longer one that
    // begins the same way. The brace is not part of the result.
    const std::size_t at = json.find("{\"path\": \"" + path + "\"");
    return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at);
}

// The arguments of a build over the delta releases. The time is fixed so that archives from
// different runs can be compared, config.ini is unchecked in each of them, and the options of a
// case go before the archive.
std::vector<std::string> DeltaBuild(const TempDirectory& temp, const std::string& archive,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"build",        "--from",   temp / "old",       "--to",
                                          temp / "new",   "--mtime",  "@1700000000",      "--unchecked",
                                          "config.ini"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(archive);
    return arguments;
}

// A delta is chosen per file when it is smaller, whatever type was asked for. The type still has a
// say: its cipher is kept and its compression dropped. Whichever way an entry is stored, manifest
// and listing speak of the rebuilt file, and extraction must give that file.
TEST(PackDelta, ChangedFilesBecomeDeltasWhenThatIsSmaller) {
    TempDirectory temp;
    MakeDeltaReleases(temp);
    // Read back from the written file, so that the edits in MakeDeltaReleases can change without
    // changing numbers here.
    const std::uint64_t exeSize = ReadFile(temp / "new/game.exe").size();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool delta;              // game.exe stored as a delta
        const char* storedType;  // of game.exe's entry
    };
    // In the first six cases game.exe becomes a delta: orvas_code leaves it raw, orvas_crypt
    // leaves bshf_crypt and orvas_crypt32 leaves crypt32. The last two switch deltas off, and the
    // asked type comes back unchanged. The name of a case is also the name of its archive, and one
    // of them is used again after the loop.
    const Case cases[] = {
        {"default", {}, true, "raw"},
        {"compressed: the delta is raw", {"--type", "orvas_code"}, true, "raw"},
        {"cipher and compression: the cipher alone", {"--type", "orvas_crypt"}, true, "bshf_crypt"},
        {"a rule's cipher", {"--rule", "*.exe=orvas_crypt32"}, true, "crypt32"},
        {"the cipher alone stays", {"--type", "crypt32"}, true, "crypt32"},
        {"several at a time", {"-j", "3", "--type", "orvas_code"}, true, "raw"},
        {"--no-delta", {"--no-delta"}, false, "raw"},
        {"--no-delta compressed", {"--no-delta", "--type", "orvas_code"}, false, "orvas_code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = temp / (std::string(c.name) + ".orv");
        const Result built = Tool(DeltaBuild(temp, archive, c.options));
        ASSERT_EQ(built.code, 0) << built.err;
        EXPECT_EQ(built.out.find("changed  game.exe  (delta ") != std::string::npos, c.delta) << built.out;
        const patch::Manifest manifest = ReadManifestFile(archive + ".manifest");
        for (const patch::ManifestFile& file : manifest.files) {
            // The small text and the unchecked settings are whole whatever
            // the options; the manifest's sizes and hashes are the new files'.
            EXPECT_EQ(file.delta, c.delta && file.path == "game.exe") << file.path;
        }
        const patch::ManifestFile* exe = manifest.FindFile("game.exe");
        ASSERT_NE(exe, nullptr);
        // The size and digest of the rebuilt file, not of the delta, since they are what the
        // patched game is checked against.
        EXPECT_EQ(exe->size, exeSize);
        EXPECT_EQ(exe->sha256, Sha(ReadFile(temp / "new/game.exe")));
        // The archive file does not tell a delta from any other data; the manifest passed here
        // does. That is also why the size below is the rebuilt one.
        const Result json = Tool({"list", "--json", "--manifest", archive + ".manifest", archive});
        ASSERT_EQ(json.code, 0) << json.err;
        const std::string entry = JsonEntry(json.out, "game.exe");
        EXPECT_NE(entry.find(std::string("\"type\": \"") + c.storedType + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"size\": " + std::to_string(exeSize) + ","), std::string::npos) << entry;
        EXPECT_EQ(entry.find("\"delta\": true") != std::string::npos, c.delta) << entry;
        if (c.delta) {
            // The digest names the one old file from which the delta can be rebuilt.
            EXPECT_NE(entry.find("\"against_sha256\": \"" + Sha256Hex(Sha(ReadFile(temp / "old/game.exe"))) + "\""),
                      std::string::npos)
                << entry;
            // A few records changed: the delta is a small part of the file.
            const std::size_t stored = entry.find("\"stored\": ");
            ASSERT_NE(stored, std::string::npos) << entry;
            // 10 is the length of the text "stored" with its quotation marks, colon and space; the
            // number starts there and stoull stops at the comma. The limit is a tenth of the file,
            // about 19000 bytes, generous for three edits but far below the whole.
            EXPECT_LT(std::stoull(entry.substr(stored + 10)), exeSize / 10) << entry;
        }
        // Whatever was stored, the old release and the archive give the new one.
        const std::string out = temp / (std::string("out-") + c.name);
        // The old release is given in every case, also where nothing needs it, so the same command
        // serves deltas and whole files. The target is a new directory; same.dat is not expected
        // in it, because it is identical and not in the patch.
        const Result extracted = Tool({"extract", "--from", temp / "old", archive, out});
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        for (const char* file : {"game.exe", "data/台詞.txt", "config.ini", "data/added.dat"}) {
            EXPECT_EQ(ReadFile(out + "/" + file), ReadFile(temp / (std::string("new/") + file))) << file;
        }
    }
    // One job or three: the same archive.
    const Result one = Tool(DeltaBuild(temp, temp / "j1.orv", {"-j", "1", "--type", "orvas_code"}));
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(ReadFile(temp / "j1.orv"), ReadFile(temp / "several at a time.orv"));

    // Without a manifest nothing marks a delta: every file is whole.
    const Result whole = Tool({"build", "--no-manifest", "--from", temp / "old", "--to", temp / "new",
                               temp / "plain.orv"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.out.find("(delta "), std::string::npos) << whole.out;
    // Size and stored size are equal: raw by default, and the whole file.
    EXPECT_NE(JsonEntry(Tool({"list", "--json", temp / "plain.orv"}).out, "game.exe")
                  .find("\"size\": " + std::to_string(exeSize) + ", \"stored\": " + std::to_string(exeSize) + ","),
              std::string::npos);

    // The dry run says what would become a delta, and writes nothing.
    const Result dry = Tool(DeltaBuild(temp, temp / "dry.orv", {"-n"}));
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("changed  game.exe  (delta "), std::string::npos) << dry.out;
    // The line ends right behind the path, so no note about a delta follows. The text of 9 bytes
    // is too small to gain from one.
    EXPECT_NE(dry.out.find("changed  data/台詞.txt\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("changed  config.ini\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(HostPath(temp / "dry.orv")));
    // --verbose names what each file became.
    const Result verbose = Tool(DeltaBuild(temp, temp / "verbose.orv", {"-v"}));
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.out.find("\ngame.exe  (delta "), std::string::npos) << verbose.out;
}

// Listing and testing work with the patch alone; writing the files needs the old release. The test
// tries a right, a changed, an incomplete and a missing old release, against the program that
// carries the manifest and against the archive with the manifest beside it.
TEST(PackDelta, ListTestAndExtractNeedTheOldReleaseToRebuild) {
    TempDirectory temp;
    MakeDeltaReleases(temp);
    ASSERT_EQ(Tool(DeltaBuild(temp, temp / "patch.orv")).code, 0);
    WriteElfProgram(temp / "program");
    const Result attached = Tool({"attach", temp / "program", temp / "patch.orv", "--from", temp / "old"});
    ASSERT_EQ(attached.code, 0) << attached.err;

    // The long listing: the type marked, the rebuilt size, the ratio
    // against it.
    const Result listed = Tool({"list", temp / "program"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // The type column says "raw+delta" for game.exe. The row is cut out from there to the end of
    // its line, and the second search below makes sure no other row is marked.
    const std::size_t line = listed.out.find("raw+delta");
    ASSERT_NE(line, std::string::npos) << listed.out;
    const std::string exeLine = listed.out.substr(line, listed.out.find('\n', line) - line);
    // The ratio is the stored delta against the rebuilt size, so small that it prints as 0%.
    EXPECT_NE(exeLine.find(" " + std::to_string(ReadFile(temp / "new/game.exe").size()) + "    0%"),
              std::string::npos)
        << exeLine;
    EXPECT_NE(exeLine.find("game.exe"), std::string::npos) << exeLine;
    EXPECT_EQ(listed.out.find("raw+delta", line + 1), std::string::npos) << listed.out;

    // The manifest comes from the program, or beside the archive file.
    CopyTree(temp / "old", temp / "damaged-old");
    // One byte longer than the file the delta was made from. A delta applied to it might still
    // give something, so it has to be recognised before it is used.
    WriteFile(temp / "damaged-old/game.exe", ReadFile(temp / "old/game.exe") + "x");
    CopyTree(temp / "old", temp / "partial-old");
    // A changed old file and a missing one lead to different messages, hence two trees.
    fs::remove(HostPath(temp / "partial-old/game.exe"));
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;  // on standard error, or (exit 0) on standard output
        bool writesNothing = false;
    };
    // Both sources must give the same answers, so nothing in the cases may depend on where the
    // manifest was found.
    for (const std::string& source : {temp / "program", temp / "patch.orv"}) {
        SCOPED_TRACE(source);
        // Without --from, test can still judge the deltas themselves and passes them. With it,
        // test rebuilds the files and so also judges the old release. extract cannot do without
        // it, and must refuse before it creates the target.
        const Case cases[] = {
            {{"test", source}, 0, "all entries are intact"},
            {{"test", "--from", temp / "old", source}, 0, "all entries are intact"},
            {{"test", "--from", temp / "damaged-old", source}, 2,
             PathText(fs::path("damaged-old") / "game.exe") + " is not the file the delta was made from"},
            {{"test", "--from", temp / "partial-old", source}, 2, "is not there to rebuild it from"},
            {{"test", "--from", temp / "missing", source}, 2, "missing: not a directory"},
            {{"extract", source, temp / "refused"}, 2,
             "game.exe is a delta against the old release: give --from <old>", true},
            {{"extract", "--from", temp / "damaged-old", source, temp / "refused"}, 2,
             "is not the file the delta was made from"},
        };
        for (const Case& c : cases) {
            std::string text;
            for (const std::string& argument : c.arguments) text += argument + " ";
            SCOPED_TRACE(text);
            const Result result = Tool(c.arguments);
            EXPECT_EQ(result.code, c.code) << result.err;
            EXPECT_NE((c.code ? result.err : result.out).find(c.message), std::string::npos)
                << result.out << result.err;
            // Refused without --from: nothing written, not even the directory.
            if (c.writesNothing) {
                EXPECT_FALSE(fs::exists(HostPath(temp / "refused")));
            }
            // A run that failed part of the way may have left files; the next case has to start
            // without the directory. Most cases do not create it, and removing nothing is no
            // error.
            fs::remove_all(HostPath(temp / "refused"));
        }
    }

    // Rebuilt into a directory of its own, and over the old release itself.
    ASSERT_EQ(Tool({"extract", "--from", temp / "old", temp / "program", temp / "rebuilt"}).code, 0);
    CopyTree(temp / "old", temp / "game");
    // Source and target are the same directory, so game.exe is the base of the delta and the file
    // being replaced. The old content has to stay readable until the new file is complete.
    const Result inPlace = Tool({"extract", "--from", temp / "game", temp / "program", temp / "game"});
    ASSERT_EQ(inPlace.code, 0) << inPlace.err;
    for (const char* file : {"game.exe", "data/台詞.txt", "config.ini", "data/added.dat"}) {
        EXPECT_EQ(ReadFile(temp / (std::string("rebuilt/") + file)), ReadFile(temp / (std::string("new/") + file)))
            << file;
        EXPECT_EQ(ReadFile(temp / (std::string("game/") + file)), ReadFile(temp / (std::string("new/") + file)))
            << file;
    }
    // The archive file compared alone: the manifest beside it says which
    // entries are deltas, whose files are judged by their hashes.
    const Result patched = Tool({"check", temp / "patch.orv", temp / "game"});
    EXPECT_EQ(patched.code, 0) << patched.out << patched.err;
    EXPECT_NE(patched.out.find("identical game.exe\n"), std::string::npos) << patched.out;
    const Result unpatched = Tool({"check", temp / "patch.orv", temp / "old"});
    EXPECT_EQ(unpatched.code, 1) << unpatched.out << unpatched.err;
    EXPECT_NE(unpatched.out.find("replace   game.exe\n"), std::string::npos) << unpatched.out;
    // Once rebuilt, the game's executable is no longer the old one.
    const Result again = Tool({"extract", "--from", temp / "game", temp / "program", temp / "game"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("is not the file the delta was made from"), std::string::npos) << again.err;
}

// Attaching can look at a delta in three depths: not at all with --no-verify, by itself, or by
// rebuilding with --from. The second half is about check: a file stored as a delta must have its
// old content, so marking it unchecked cannot excuse a changed one.
TEST(PackDelta, AttachChecksTheDeltasAndCheckCountsTheirOldContent) {
    TempDirectory temp;
    MakeDeltaReleases(temp);
    ASSERT_EQ(Tool(DeltaBuild(temp, temp / "patch.orv")).code, 0);
    WriteElfProgram(temp / "program");
    const std::string archive = ReadFile(temp / "patch.orv");
    // The default type is raw, so the delta lies in the archive as it is and its first bytes can
    // be searched for. With a cipher this would find nothing.
    const std::size_t delta = archive.find("VMDL");
    ASSERT_NE(delta, std::string::npos);
    std::string damaged = archive;
    damaged[delta + 60] = static_cast<char>(damaged[delta + 60] ^ 1);  // in the payload
    WriteFile(temp / "damaged.orv", damaged);
    // The damaged archive gets a manifest that fits it by name, so that the refusal is about the
    // delta's data and not about a missing description.
    fs::copy_file(HostPath(temp / "patch.orv.manifest"), HostPath(temp / "damaged.orv.manifest"));
    patch::Manifest wrongSize = ReadManifestFile(temp / "patch.orv.manifest");
    // Changes the delta's file alone; the other sizes still agree with the archive, so the message
    // has to be about what the delta rebuilds.
    for (patch::ManifestFile& file : wrongSize.files)
        if (file.delta) file.size += 1;
    WriteFile(temp / "wrong-size.manifest", patch::WriteManifest(wrongSize));
    CopyTree(temp / "old", temp / "other-old");
    // Another seed gives a file of exactly the old length, 192000 bytes, with other random parts.
    // Only a comparison of the content can tell that it is the wrong base.
    WriteFile(temp / "other-old/game.exe", ExecutableLike(12, 12000));

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string archive;
        int code;
        const char* message;
    };
    // --from together with --no-verify is refused, because the old release would be asked for and
    // then not used. In the last case the entry's size is that of the delta and the manifest's is
    // that of the rebuilt file; this difference is normal and must not be taken for a
    // disagreement.
    const Case cases[] = {
        {"intact", {}, temp / "patch.orv", 0, "carries the manifest"},
        {"intact, rebuilt", {"--from", temp / "old"}, temp / "patch.orv", 0, "carries the manifest"},
        {"a damaged delta", {}, temp / "damaged.orv", 2, "game.exe: a damaged delta"},
        {"another size in the manifest", {"--manifest", temp / "wrong-size.manifest"}, temp / "patch.orv", 2,
         "game.exe: the delta rebuilds"},
        {"another old release", {"--from", temp / "other-old"}, temp / "patch.orv", 2,
         "is not the file the delta was made from"},
        {"--from without the decoding", {"--no-verify", "--from", temp / "old"}, temp / "patch.orv", 2,
         "excludes --no-verify"},
        // Unverified, the delta's entry size says nothing against the manifest.
        {"unverified", {"--no-verify"}, temp / "patch.orv", 0, "carries the manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // -f is needed because the cases share one output, and the accepted ones leave it behind.
        std::vector<std::string> arguments = {"attach", "-f", temp / "program", c.archive, "-o", temp / "out"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result result = Tool(arguments);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_NE((c.code ? result.err : result.out).find(c.message), std::string::npos) << result.out << result.err;
    }
    // test finds the manifest beside the damaged archive and so knows which entry to examine as a
    // delta. No old release is needed to notice this damage.
    const Result tested = Tool({"test", temp / "damaged.orv"});
    EXPECT_EQ(tested.code, 2);
    EXPECT_NE(tested.err.find("game.exe: a damaged delta"), std::string::npos) << tested.err;

    // check: a delta needs its old content even where the manifest leaves
    // the file unchecked (a manifest made by hand).
    patch::Manifest unchecked = ReadManifestFile(temp / "patch.orv.manifest");
    // The build does not make such a manifest, since it stores unchecked files whole. Changing the
    // parsed one and writing it back is the way to get a delta that is marked unchecked.
    for (patch::ManifestFile& file : unchecked.files)
        if (file.delta) file.checked = false;
    WriteFile(temp / "unchecked.manifest", patch::WriteManifest(unchecked));
    CopyTree(temp / "old", temp / "release1");
    CopyTree(temp / "old", temp / "modified");
    // The old game with three bytes added, as a modified executable would be: neither the base of
    // the delta nor the new file.
    WriteFile(temp / "modified/game.exe", ReadFile(temp / "old/game.exe") + "mod");
    // The mark makes no difference for a delta, so both manifests must lead to the same two
    // answers.
    for (const std::string& manifest : {temp / "patch.orv.manifest", temp / "unchecked.manifest"}) {
        SCOPED_TRACE(manifest);
        const Result release1 = Tool({"check", "--manifest", manifest, temp / "patch.orv", temp / "release1"});
        EXPECT_EQ(release1.code, 1) << release1.out << release1.err;
        EXPECT_NE(release1.out.find("old       game.exe  (delta: needs its old content)\n"), std::string::npos)
            << release1.out;
        const Result modified = Tool({"check", "--manifest", manifest, temp / "patch.orv", temp / "modified"});
        // Status 3 and not 1: the other files are those of the old release, but a patch reported
        // as applicable would stop at this file.
        EXPECT_EQ(modified.code, 3) << modified.out << modified.err;
        EXPECT_NE(modified.out.find("neither release: 1 differ from both (game.exe)"), std::string::npos)
            << modified.out;
    }
}

}  // namespace
