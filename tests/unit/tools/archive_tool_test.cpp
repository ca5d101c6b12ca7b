// The archive commands of the publisher's tool, run on directory trees made
// in a temporary directory: build, list, extract and test an archive, as a
// file of its own and attached to a program in both forms.
#include "tools/archive_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "files/raw_file.h"
#include "tests/unit/support/disk_tree.h"
#include "tests/unit/support/pe_test_image.h"
#include "tools/attach.h"

namespace fs = std::filesystem;
using test_disk::ReadFile;
using test_disk::WriteFile;

namespace {

// Checks the archive tool from end to end: most tests write a small tree into a temporary
// directory, pack it, open the result through an ArchiveSource, and compare totals, messages and
// extracted files with known values. The sample-tree helpers go together, since the expected
// totals and contents are written out by hand from what the maker creates. Damaged or odd archives
// are made by changing the bytes of a good one or by writing through the archive library directly.
// The temporary directory is declared before the sources that open files in it, so it is
// destroyed, and its tree deleted, after them.
class TempDirectory {
public:
    TempDirectory() {
        std::random_device random;
        // The random number gives each test its own directory, so tests running at the same time
        // do not meet in one tree.
        path_ = fs::temp_directory_path() / ("vermore-pack-test-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempDirectory() {
        // With an error code, remove_all reports a failed deletion here instead of throwing, and
        // an exception leaving a destructor would end the whole test run.
        std::error_code code;
        fs::remove_all(path_, code);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is (1792 + 1) & 0xFF = 1. A block written back 256 bytes out of place therefore shows up in a
// comparison.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

// The sample tree: nested directories, an empty directory, an empty file, a
// file one byte over the copy chunk, and a Japanese name.
void MakeSampleTree(const fs::path& root) {
    WriteFile(root / "a.txt", "hello");
    WriteFile(root / "empty.bin", "");
    WriteFile(root / "big.bin", Pattern(65537));
    WriteFile(root / "sub" / "nested" / "deep.txt", "deep");
    WriteFile(root / "sub" / "B.txt", "bee");
    fs::create_directories(root / "emptydir");
    WriteFile(root / "日本語.txt", "kana");
}

// Must mirror MakeSampleTree entry by entry. The empty file and the empty directory are also
// checked for their kind, as they have no content to prove that they were extracted.
void ExpectSampleTree(const fs::path& root) {
    EXPECT_EQ(ReadFile(root / "a.txt"), "hello");
    EXPECT_TRUE(fs::is_regular_file(root / "empty.bin"));
    EXPECT_EQ(ReadFile(root / "empty.bin"), "");
    EXPECT_EQ(ReadFile(root / "big.bin"), Pattern(65537));
    EXPECT_EQ(ReadFile(root / "sub" / "nested" / "deep.txt"), "deep");
    EXPECT_EQ(ReadFile(root / "sub" / "B.txt"), "bee");
    EXPECT_TRUE(fs::is_directory(root / "emptydir"));
    EXPECT_EQ(ReadFile(root / "日本語.txt"), "kana");
}

// Holds the sums for MakeSampleTree, so a change there needs one here. The three directories are
// emptydir, sub and sub/nested; the root itself is not counted. The empty file counts as a file
// but adds no term to the bytes, which come to 65553.
void ExpectSampleTotals(const pack::ArchiveTotals& totals) {
    EXPECT_EQ(totals.files, 6u);
    EXPECT_EQ(totals.directories, 3u);
    EXPECT_EQ(totals.bytes, 5u + 65537u + 4u + 3u + 4u);
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    const std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

// Binary mode keeps line-feed bytes from being translated on Windows. The stream is a temporary
// that closes at the end of the statement, so the file is complete when the caller opens it, and
// an existing file of that name is replaced.
void Store(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// One totals object serves all four operations and must show the same sums after each, so every
// call has to start its count afresh instead of adding to the last one.
TEST(ArchiveTool, BuildListExtractAndTestRoundTrip) {
    TempDirectory temp;
    MakeSampleTree(temp.Path() / "tree");
    const std::string archive = (temp.Path() / "patch.arc").string();
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive((temp.Path() / "tree").string(), archive, &totals, &error)) << error;
    ExpectSampleTotals(totals);

    pack::ArchiveSource source;
    ASSERT_TRUE(source.Open(archive, &error)) << error;
    EXPECT_STREQ(source.Form(), "archive file");
    std::ostringstream listing;
    ASSERT_TRUE(pack::ListArchive(source.Archive(), listing, &totals, &error)) << error;
    ExpectSampleTotals(totals);
    // Sorted with ASCII letters folded; directories end in '/'.
    const std::string text = listing.str();
    std::vector<std::string> paths;
    std::istringstream lines(text);
    // The path is what follows the last space of a line, which works only while no name in the
    // sample tree contains a space.
    for (std::string line; std::getline(lines, line);) paths.push_back(line.substr(line.rfind(' ') + 1));
    // Each directory comes directly before its contents, and empty.bin comes before emptydir/
    // because '.' sorts below 'd'.
    const std::vector<std::string> expected = {"a.txt",     "big.bin",          "empty.bin",
                                               "emptydir/", "sub/",             "sub/B.txt",
                                               "sub/nested/", "sub/nested/deep.txt", "日本語.txt"};
    EXPECT_EQ(paths, expected) << text;
    // The size is right-aligned in twelve columns, and the type is raw because this archive was
    // built without encode rules.
    EXPECT_NE(text.find("       65537  raw"), std::string::npos) << text;

    ASSERT_TRUE(pack::ExtractArchive(source.Archive(), (temp.Path() / "out").string(), &totals, &error)) << error;
    ExpectSampleTotals(totals);
    ExpectSampleTree(temp.Path() / "out");
    ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error)) << error;
    ExpectSampleTotals(totals);
}

TEST(ArchiveTool, ReadsTheArchiveAttachedInBothForms) {
    TempDirectory temp;
    MakeSampleTree(temp.Path() / "tree");
    const fs::path archive = temp.Path() / "patch.arc";
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive((temp.Path() / "tree").string(), archive.string(), &totals, &error)) << error;

    struct Form {
        const char* name;
        std::vector<std::uint8_t> program;
    };
    // The literal is split after \x7F because E is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    const std::string elf = "\x7F" "ELF a program of this system";
    // The names double as the texts that Form() must return. AttachArchive is not told which form
    // to use, so the expected form follows from the program bytes alone.
    const Form forms[] = {
        {"appended to the program", {elf.begin(), elf.end()}},
        {"PE resource", pe_test::BuildTestImage({{pe_test::Numbered(24), pe_test::Numbered(1), 1033, "m"}}).image},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // AttachArchive changes the program in place, so it works on a copy of the constant case.
        std::vector<std::uint8_t> program = form.program;
        ASSERT_TRUE(pack::AttachArchive(&program, Bytes(archive), 0, &error)) << error;
        // Both turns write the same path. The source is local to the loop body, so the first one
        // is gone before the second turn replaces the file.
        const fs::path path = temp.Path() / "program";
        Store(path, program);

        pack::ArchiveSource source;
        ASSERT_TRUE(source.Open(path.string(), &error)) << error;
        EXPECT_STREQ(source.Form(), form.name);
        ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error)) << error;
        ExpectSampleTotals(totals);
        // Each form extracts to a directory of its own; otherwise files left by the first turn
        // could satisfy the check in the second.
        const fs::path out = temp.Path() / (std::string("out-") + form.name);
        ASSERT_TRUE(pack::ExtractArchive(source.Archive(), out.string(), &totals, &error)) << error;
        ExpectSampleTree(out);
    }
}

// The tool's messages about an archive or an entry that cannot be read name
// the reason, after the path and what failed.
TEST(ArchiveTool, MessagesNameTheReason) {
    TempDirectory temp;
    // A fixed seed gives the same letters on every run, as the standard defines the output of this
    // generator exactly.
    std::mt19937 random(20);
    // Four letters at random: compressed, and smaller so (an entry that
    // compression would not make smaller is stored raw).
    std::string noise(100000, '\0');
    // A choice among four letters carries 2 bits, so the 100000 characters hold only about 25000
    // bytes of information, which leaves compression plenty to gain.
    for (char& c : noise) c = static_cast<char>('a' + random() % 4);
    WriteFile(temp.Path() / "tree" / "noise.bin", noise);
    pack::EncodeRules rules;
    ASSERT_TRUE(pack::ParseEncodeType("orvas_code", &rules.defaultType));
    const fs::path whole = temp.Path() / "whole.arc";
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive((temp.Path() / "tree").string(), whole.string(), &totals, &error, rules)) << error;
    // The one entry is the last record: cut the file inside its body.
    std::vector<std::uint8_t> bytes = Bytes(whole);
    // The entry list lies before the cut and stays whole, so Open below still succeeds and the
    // damage appears only when the entry's data are decoded.
    bytes.resize(bytes.size() * 3 / 4);
    const fs::path cut = temp.Path() / "cut.arc";
    Store(cut, bytes);

    pack::ArchiveSource source;
    ASSERT_TRUE(source.Open(cut.string(), &error)) << error;
    EXPECT_FALSE(pack::TestArchive(source.Archive(), &totals, &error));
    EXPECT_NE(error.find("noise.bin: cannot be read (encode type orvas_code): the data end early"), std::string::npos)
        << error;
    // Extraction meets the same damage as the test command but words it differently, while the
    // reason at the end of both messages is the same.
    EXPECT_FALSE(pack::ExtractArchive(source.Archive(), (temp.Path() / "out").string(), &totals, &error));
    EXPECT_NE(error.find("noise.bin: the entry ends early (encode type orvas_code): the data end early"),
              std::string::npos)
        << error;

    pack::ArchiveSource missing;
    EXPECT_FALSE(missing.Open((temp.Path() / "missing.arc").string(), &error));
    EXPECT_NE(error.find("missing.arc: cannot be opened (not found)"), std::string::npos) << error;
    pack::ArchiveSource text;
    // This file exists and can be opened, but it holds only the letters a to d, so the failure has
    // to come from its content and not from a missing file.
    EXPECT_FALSE(text.Open((temp.Path() / "tree" / "noise.bin").string(), &error));
    EXPECT_NE(error.find("noise.bin: not a readable archive (malformed data)"), std::string::npos) << error;
}

TEST(ArchiveTool, RefusesNamesTheArchiveCannotHold) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* error;
    };
    const Case cases[] = {
        {"names equal but for case", {"Data", "DATA"}, "letter case"},
        {"a character without a Shift-JIS form", {"smile-\xF0\x9F\x98\x80.txt"}, "Shift-JIS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory temp;
        for (const std::string& name : c.files) WriteFile(temp.Path() / "tree" / name, "x");
        pack::ArchiveTotals totals;
        std::string error;
        EXPECT_FALSE(pack::BuildArchive((temp.Path() / "tree").string(), (temp.Path() / "a.arc").string(), &totals,
                                        &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ArchiveTool, ExtractRefusesNamesThatLeaveTheTarget) {
    // The names cover the parent and the current directory, both kinds of slash, a drive prefix
    // and a control character: the last one is "tab", a tab character and "here".
    for (const char* name : {"..", ".", "a/b", "..\\up", "c:x", "tab\there"}) {
        SCOPED_TRACE(name);
        TempDirectory temp;
        const std::string path = (temp.Path() / "bad.arc").string();
        {
            // An archive whose one entry has the unsafe name, written through
            // the archive library itself.
            ERawFile file;
            ASSERT_EQ(file.Open(path.c_str(), OpenCreate | OpenRead | OpenWrite), krtErrorSuccess);
            ArchiveEntryList list;
            auto* info = new ArchiveEntryInfo;
            // The size is declared before any data are written and matches the single byte passed
            // to Write.
            info->size = 1;
            // The library accepts these names here and again when the archive is opened, so
            // refusing them is left to the extraction.
            ASSERT_TRUE(info->SetName(name, static_cast<std::uint32_t>(std::strlen(name))));
            ASSERT_EQ(list.InsertSorted(info), krtErrorSuccess);
            ORVASArchive archive;
            ASSERT_EQ(archive.Open(&file, &list), krtErrorSuccess);
            ASSERT_EQ(archive.OpenFile(name, nullptr, 1), krtErrorSuccess);
            ASSERT_EQ(archive.Write("x", 1), 1u);
            EXPECT_EQ(archive.CloseFile(), krtErrorSuccess);
        }
        pack::ArchiveSource source;
        std::string error;
        ASSERT_TRUE(source.Open(path, &error)) << error;
        pack::ArchiveTotals totals;
        // The target lies two levels down, so a name that climbs one level would land in "out",
        // still inside the temporary directory where the test can look for it.
        const fs::path out = temp.Path() / "out" / "inner";
        EXPECT_FALSE(pack::ExtractArchive(source.Archive(), out.string(), &totals, &error));
        EXPECT_NE(error.find("leave the target"), std::string::npos) << error;
        // is_empty throws for a path that does not exist, so this also requires the target
        // directory itself to have been created.
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_FALSE(fs::exists(temp.Path() / "out" / "up"));
    }
}

}  // namespace

namespace {

TEST(ArchiveTool, GlobRules) {
    const struct {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"*.txt", "a.txt", true},          {"*.txt", "sub/nested/deep.txt", true}, {"*.txt", "a.txt.bak", false},
        {"sub/*.txt", "sub/B.txt", true},  {"sub/*.txt", "sub/nested/deep.txt", false},
        {"sub/**", "sub/nested/deep.txt", true}, {"**/deep.*", "sub/nested/deep.txt", true},
        {"?.txt", "a.txt", true},          {"?.txt", "ab.txt", false},             {"big.bin", "big.bin", true},
    };
    for (const auto& c : cases) EXPECT_EQ(pack::GlobMatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
    pack::EncodeRules rules;
    ASSERT_TRUE(pack::ParseEncodeType("orvas_code", &rules.defaultType));
    std::uint32_t type = 0;
    ASSERT_TRUE(pack::ParseEncodeType("crypt32", &type));
    // The order of these two rules matters: sub/x.bin fits both and takes crypt32 from the first,
    // x.bin fits only the second, and a.txt fits neither and falls back to the default type.
    rules.rules.emplace_back("sub/**", type);
    ASSERT_TRUE(pack::ParseEncodeType("raw", &type));
    rules.rules.emplace_back("*.bin", type);
    EXPECT_EQ(rules.TypeOf("sub/x.bin"), std::uint32_t{archiveEncodeCrypt32});  // the first rule wins
    EXPECT_EQ(rules.TypeOf("x.bin"), std::uint32_t{archiveEncodeRaw});
    EXPECT_EQ(rules.TypeOf("a.txt"), std::uint32_t{archiveEncodeOrvasCode});
    EXPECT_FALSE(pack::ParseEncodeType("zip", &type));
}

// Every type through the tool: build with a default type, per-file rules and
// a password; list shows each type and stored size; test opens each entry in
// verified mode and names every entry that fails; extract decodes all.
TEST(ArchiveTool, EncodeTypesAndPasswords) {
    TempDirectory temp;
    MakeSampleTree(temp.Path() / "tree");
    WriteFile(temp.Path() / "tree" / "c32.dat", Pattern(3000));
    WriteFile(temp.Path() / "tree" / "oc32.dat", Pattern(3000));
    WriteFile(temp.Path() / "tree" / "bshf.dat", Pattern(100));
    WriteFile(temp.Path() / "tree" / "ocrypt.dat", Pattern(100000));
    pack::EncodeRules rules;
    ASSERT_TRUE(pack::ParseEncodeType("orvas_code", &rules.defaultType));
    for (const char* rule : {"c32.dat=crypt32", "oc32.dat=orvas_crypt32", "bshf.dat=bshf_crypt",
                             "ocrypt.dat=orvas_crypt", "sub/**=raw"}) {
        const std::string text(rule);
        std::uint32_t type = 0;
        ASSERT_TRUE(pack::ParseEncodeType(text.substr(text.find('=') + 1), &type));
        rules.rules.emplace_back(text.substr(0, text.find('=')), type);
    }
    // The flag marks the password as given; the calls further down that pass no password rely on
    // the default argument instead.
    const pack::Password password{true, "ひみつ pass"};
    const std::string archive = (temp.Path() / "typed.arc").string();
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive((temp.Path() / "tree").string(), archive, &totals, &error, rules, password)) << error;

    pack::ArchiveSource source;
    ASSERT_TRUE(source.Open(archive, &error)) << error;
    std::ostringstream listing;
    ASSERT_TRUE(pack::ListArchive(source.Archive(), listing, &totals, &error)) << error;
    const std::string text = listing.str();
    // The last number is the stored size: crypt32 keeps 3000 bytes at 3000, while bshf_crypt turns
    // 100 into 132. Lines of the compressing types stop after the type name, since their stored
    // size depends on how well the data pack.
    for (const char* line : {"       65537  orvas_code", "        3000  crypt32              3000  c32.dat",
                             "        3000  orvas_crypt32", "         100  bshf_crypt            132  bshf.dat",
                             "      100000  orvas_crypt", "           4  raw                     4  sub/nested/deep.txt"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error, password)) << error;
    // Six files of the sample tree and the four .dat files added above.
    EXPECT_EQ(totals.files, 10u);
    ASSERT_TRUE(pack::ExtractArchive(source.Archive(), (temp.Path() / "out").string(), &totals, &error, password))
        << error;
    ExpectSampleTree(temp.Path() / "out");
    EXPECT_EQ(ReadFile(temp.Path() / "out" / "ocrypt.dat"), Pattern(100000));
    EXPECT_EQ(ReadFile(temp.Path() / "out" / "oc32.dat"), Pattern(3000));

    // Without the password the four enciphered entries fail, each named.
    EXPECT_FALSE(pack::TestArchive(source.Archive(), &totals, &error));
    // Only entries that passed are counted: ten files less the four enciphered ones.
    EXPECT_EQ(totals.files, 6u);
    for (const char* name : {"bshf.dat:", "c32.dat:", "oc32.dat:", "ocrypt.dat:"})
        EXPECT_NE(error.find(name), std::string::npos) << name << "\n" << error;
    // Three line breaks separate four messages, with none after the last, so no other entry has
    // failed.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 3);
}

}  // namespace

namespace {

// Every file below `root` with its content, and every directory.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    // The map sorts by path, so two trees compare equal whatever order the file system lists them
    // in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        // A directory is stored with a trailing slash and no content, so a lost empty directory,
        // or a file in place of a directory, makes two trees differ.
        files[entry.is_directory() ? relative + "/" : relative] = entry.is_directory() ? "" : ReadFile(entry.path());
    }
    return files;
}

}  // namespace

// Extract and test on several workers: the same files as on one; after a
// damaged entry only the entries before it are in place, as on one worker;
// test names every damaged entry in listing order.
TEST(ArchiveTool, SeveralWorkersExtractAndTestAsOne) {
    TempDirectory temp;
    const fs::path tree = temp.Path() / "tree";
    std::mt19937 random(28);
    for (int i = 0; i < 20; ++i) {
        std::string content(20000 + 5000 * i, '\0');
        for (char& c : content) c = static_cast<char>('a' + random() % 6);
        // Padding to two digits makes the listing order equal the numeric order, f02 before f10,
        // and the expected counts below depend on that.
        WriteFile(tree / ("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin"), content);
    }
    WriteFile(tree / "sub" / "deeper" / "s.bin", Pattern(70000));
    WriteFile(tree / "sub" / "t.txt", "t");
    fs::create_directories(tree / "void");
    pack::EncodeRules rules;
    ASSERT_TRUE(pack::ParseEncodeType("orvas_code", &rules.defaultType));
    // emplace_back returns the new rule, whose type is then filled in place. The pattern covers
    // f10 to f19, so f13 is crypt32 while f05 keeps the default type.
    ASSERT_TRUE(pack::ParseEncodeType("crypt32", &rules.rules.emplace_back("f1*", 0).second));
    const fs::path whole = temp.Path() / "whole.arc";
    pack::ArchiveTotals totals;
    std::string error;
    ASSERT_TRUE(pack::BuildArchive(tree.string(), whole.string(), &totals, &error, rules)) << error;

    // Damage f05 (orvas_code) and f13 (crypt32) inside their bodies.
    std::vector<std::uint8_t> bytes = Bytes(whole);
    {
        pack::ArchiveSource source;
        ASSERT_TRUE(source.Open(whole.string(), &error)) << error;
        for (const char* name : {"f05.bin", "f13.bin"}) {
            const ArchiveEntryInfo* entry = source.Archive().GetCurrentDirectory()->FindEntry(name);
            ASSERT_NE(entry, nullptr);
            // XOR with a value other than zero changes the byte whatever it held. Only the copy in
            // memory is altered, and whole.arc stays intact for the undamaged runs.
            bytes[64 + entry->offset + 16 + 300] ^= 0x5A;
        }
    }
    const fs::path damaged = temp.Path() / "damaged.arc";
    Store(damaged, bytes);

    std::map<std::string, std::string> oneOut;
    std::string oneExtract, oneTest;
    // The run with one worker must come first, because it records the results that the runs with 3
    // and 8 workers are compared with.
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        pack::ArchiveSource source;
        ASSERT_TRUE(source.Open(whole.string(), &error)) << error;
        const pack::DecodeWorkers decoding{workers, source.Readers()};
        const fs::path out = temp.Path() / ("out" + std::to_string(workers));
        ASSERT_TRUE(pack::ExtractArchive(source.Archive(), out.string(), &totals, &error, {}, nullptr, whole.string(),
                                         {}, decoding))
            << error;
        // Twenty numbered files plus s.bin and t.txt.
        EXPECT_EQ(totals.files, 22u);
        EXPECT_EQ(TreeOf(out), TreeOf(tree));
        ASSERT_TRUE(pack::TestArchive(source.Archive(), &totals, &error, {}, nullptr, {}, {}, decoding)) << error;

        pack::ArchiveSource bad;
        ASSERT_TRUE(bad.Open(damaged.string(), &error)) << error;
        // The readers come from the source being decoded, so the damaged archive needs a set of
        // its own.
        const pack::DecodeWorkers badDecoding{workers, bad.Readers()};
        const fs::path badOut = temp.Path() / ("bad" + std::to_string(workers));
        std::string extractError, testError;
        EXPECT_FALSE(pack::ExtractArchive(bad.Archive(), badOut.string(), &totals, &extractError, {}, nullptr,
                                          damaged.string(), {}, badDecoding));
        // Searching backwards from position 0 can match only at the start, so the message must
        // begin with f05 even if a worker reaches the damage in f13 sooner.
        EXPECT_EQ(extractError.rfind("f05.bin: ", 0), 0u) << extractError;
        // The files before the first damaged entry, f00 to f04.
        EXPECT_EQ(totals.files, 5u);
        EXPECT_FALSE(pack::TestArchive(bad.Archive(), &totals, &testError, {}, nullptr, {}, {}, badDecoding));
        const std::size_t first = testError.find("f05.bin: cannot be read (encode type orvas_code)");
        // The leading line break requires f13 to start a line of its own after an earlier message,
        // which keeps the two failures in listing order.
        const std::size_t second = testError.find("\nf13.bin: cannot be read (encode type crypt32)");
        EXPECT_NE(first, std::string::npos) << testError;
        EXPECT_NE(second, std::string::npos) << testError;
        // Testing goes on past a failure, unlike extraction, so only the two damaged files of the
        // 22 are left out.
        EXPECT_EQ(totals.files, 20u);
        const std::map<std::string, std::string> left = TreeOf(badOut);
        // Other workers may already have decoded f06 or sub/t.txt when f05 fails, yet nothing
        // after the failed entry may remain in the target.
        EXPECT_TRUE(left.count("f04.bin") && !left.count("f05.bin") && !left.count("f06.bin") &&
                    !left.count("sub/t.txt"));
        if (workers == 1) {
            oneOut = left;
            oneExtract = extractError;
            oneTest = testError;
        } else {
            EXPECT_EQ(left, oneOut);  // no temporary file left either
            EXPECT_EQ(extractError, oneExtract);
            EXPECT_EQ(testError, oneTest);
        }
    }
}
