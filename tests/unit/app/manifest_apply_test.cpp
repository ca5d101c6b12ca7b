// A patch with a manifest: the installation is measured against it before
// anything changes, every staged file is checked against its hash, and the
// files the new release no longer has are removed (and leave the logs).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/release_check.h"
#include "codecs/delta_encoder.h"
#include "app/tree_copy.h"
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

// A folder in the Windows form, with its closing '\\'.
std::string WindowsFolder(const fs::path& path) { return WindowsForm(path) + "\\"; }

// Hashes and sizes describe the file as it should end up on disk. Without `old` the entry stands
// for a file the release adds, and its old hash and size keep their defaults.
patch::ManifestFile Written(const std::string& path, const std::string& content, const std::string* old = nullptr) {
    patch::ManifestFile file;
    file.path = path;
    file.size = content.size();
    file.sha256 = MirelCL::ComputeSha256(content.data(), content.size());
    if (old) {
        file.oldSha256 = MirelCL::ComputeSha256(old->data(), old->size());
        file.oldSize = old->size();
    }
    return file;
}

// Leaving out `old` is what makes the entry a folder: there is no content to hash, so only the
// path and the directory flag are set.
patch::ManifestRemoval Removed(const std::string& path, const std::string* old = nullptr) {
    patch::ManifestRemoval removal;
    removal.path = path;
    removal.directory = old == nullptr;
    if (old) {
        removal.oldSha256 = MirelCL::ComputeSha256(old->data(), old->size());
        removal.oldSize = old->size();
    }
    return removal;
}

// Release 1 of a small game, the archive and the manifest that make it
// release 2: "a.txt" and "data/z.bin" change, "data/new.bin" is added,
// "gone.txt" and the folder "old" go, "saves" loses its one file of the
// release but keeps the player's own.
class ManifestApply : public ::testing::Test {
protected:
    // Both texts of "a.txt" are 14 bytes long, so a size comparison cannot tell the releases apart
    // and only the hash can.
    const std::string oldA = "a of release 1", newA = "a of release 2";
    const std::string oldZ = "z 1", newZ = "z of release 2", added = "added in 2";
    const std::string gone = "gone in 2", oldGone = "old/gone.bin 1", saveTemplate = "template 1";

    // Also called by hand from the table tests, once per case, to put the installation back to
    // release 1. The folder carries the test's name, so tests do not share one, and it is emptied
    // first because an earlier case may have left files in it.
    void SetUp() override {
        game_ = fs::path(::testing::TempDir()) /
                ("manifest-apply-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(game_);
        WriteFile(game_ / "a.txt", oldA);
        WriteFile(game_ / "data" / "z.bin", oldZ);
        WriteFile(game_ / "gone.txt", gone);
        WriteFile(game_ / "old" / "gone.bin", oldGone);
        WriteFile(game_ / "saves" / "template.sav", saveTemplate);
        WriteFile(game_ / "saves" / "player.sav", "the player's own");
        // The log spells "GONE.TXT" in capitals while the disk and the manifest say "gone.txt", so
        // dropping its line takes a comparison that ignores case.
        WriteFile(game_ / "uninst.log",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<setup>\r\n\t<directory path=\"" + WindowsForm(game_) +
                      "\">\r\n\t\t<file path=\"a.txt\"/>\r\n\t\t<file path=\"GONE.TXT\"/>\r\n"
                      "\t\t<directory path=\"old\">\r\n\t\t\t<file path=\"gone.bin\"/>\r\n\t\t</directory>\r\n"
                      "\t</directory>\r\n</setup>\r\n");

        manifest_.makes = "1.02";
        manifest_.appliesTo = {"1.01"};
        manifest_.files = {Written("a.txt", newA, &oldA), Written("data/z.bin", newZ, &oldZ),
                           Written("data/new.bin", added)};
        manifest_.SortFiles();
        // Folders come after the files inside them. "old" is empty by then and goes, while "saves"
        // still holds player.sav and has to stay.
        manifest_.removals = {Removed("gone.txt", &gone), Removed("old/gone.bin", &oldGone),
                              Removed("saves/template.sav", &saveTemplate), Removed("old"), Removed("saves")};
        tree_ = {File("a.txt", newA), Dir("data", {File("new.bin", added), File("z.bin", newZ)})};
    }
    void TearDown() override { fs::remove_all(game_); }

    // Packs the tree into an archive in memory and applies it to the game folder. Failing to build
    // or open the archive gives Malformed, a code none of the tests expect, so a broken setup
    // cannot pass for a refusal. `file` is declared before `archive` so that it outlives the
    // archive opened on it.
    Status Apply(const std::vector<Node>& tree, const patch::Manifest& manifest, CopyFailure* failure) {
        EMemoryFile file;
        if (!archive_test::WriteArchive(file, tree)) return {StatusCode::Malformed};
        ORVASArchive archive;
        if (archive.Open(&file) != krtErrorSuccess) return {StatusCode::Malformed};
        ApplyOptions options;
        options.manifest = &manifest;
        return ApplyTree(archive, EString(WindowsFolder(game_).c_str()), "1.02", nullptr, nullptr, failure, options);
    }

    // The returned status says whether the check could be carried out, not what it found:
    // WrongRelease still comes with an Ok status. The verdict is in `result.state`, and `path`
    // only serves the failure message.
    ReleaseCheck Check(const patch::Manifest& manifest, const std::string& version) {
        ReleaseCheck result;
        std::string path;
        EXPECT_TRUE(CheckRelease(manifest, EString(WindowsFolder(game_).c_str()), version, &result, &path).Ok()) << path;
        return result;
    }

    fs::path game_;
    patch::Manifest manifest_;
    std::vector<Node> tree_;
};

TEST_F(ManifestApply, MakesTheNewReleaseAndTheLogsForgetWhatWent) {
    EXPECT_EQ(Check(manifest_, "1.01").state, ReleaseState::Applies);
    CopyFailure failure;
    ASSERT_TRUE(Apply(tree_, manifest_, &failure).Ok()) << failure.path.GetText();
    const auto after = Snapshot(game_);
    // The log's expected content is taken from the result itself, so this comparison only demands
    // that the file exists; what the log says is tested below. If it were gone, the map would
    // still hold an entry for it and the comparison would fail.
    const std::map<std::string, std::string> expected = {
        {"a.txt", newA},           {"data/", ""}, {"data/z.bin", newZ}, {"data/new.bin", added},
        {"saves/", ""},            {"saves/player.sav", "the player's own"},
        {"uninst.log", after.count("uninst.log") ? after.at("uninst.log") : ""}};
    EXPECT_EQ(after, expected);
    const std::string log = ReadFile(game_ / "uninst.log");
    EXPECT_EQ(log.find("GONE.TXT"), std::string::npos) << log;
    EXPECT_EQ(log.find("gone.bin"), std::string::npos) << log;
    EXPECT_NE(log.find("<file path=\"a.txt\"/>"), std::string::npos) << log;

    // Release 2 now: the check says so, by version and by content.
    EXPECT_EQ(Check(manifest_, "1.02").state, ReleaseState::AlreadyApplied);
    // With no version given, only the content can show that the release is already in place.
    EXPECT_EQ(Check(manifest_, "").state, ReleaseState::AlreadyApplied);
}

// Each case changes one thing in a fresh release 1 and states the verdict, along with the file
// named as the reason when content decides. Nothing is applied here; only the check runs.
TEST_F(ManifestApply, TheInstallationDecidesBeforeAnythingIsWritten) {
    patch::Manifest lenient = manifest_;
    lenient.check = patch::ManifestCheck::Version;
    patch::Manifest anyRelease = manifest_;
    // An empty list accepts any version, which leaves the decision to the files.
    anyRelease.appliesTo.clear();
    patch::Manifest lenientDelta = lenient;
    lenientDelta.files[0].delta = true;  // "a.txt": a delta needs its old file whatever is checked
    // Left unchecked on top of the lenient mode, so that the delta flag alone can make the old
    // content matter.
    lenientDelta.files[0].checked = false;
    struct Case {
        const char* what;
        const patch::Manifest* manifest;
        std::string version;
        std::function<void(const fs::path&)> arrange;
        ReleaseState state;
        std::string differing;  // relative, when the content decides
    };
    // "z 9" is as long as "z 1", so only its hash gives it away. Version 2.00 is neither in
    // appliesTo nor the one made, and is refused without naming a file. At version 1.02 the two
    // modes part: the full check finds data/z.bin still old and lets the patch run again, while
    // the lenient one trusts the version and reports AlreadyApplied although all files are old.
    const std::vector<Case> cases = {
        {"release 1", &manifest_, "1.01", [](const fs::path&) {}, ReleaseState::Applies, ""},
        {"release 1 without a version", &manifest_, "", [](const fs::path&) {}, ReleaseState::Applies, ""},
        {"a newer release", &manifest_, "2.00", [](const fs::path&) {}, ReleaseState::WrongRelease, ""},
        {"a newer release, lenient", &lenient, "2.00", [](const fs::path&) {}, ReleaseState::WrongRelease, ""},
        {"a changed file", &manifest_, "1.01", [](const fs::path& g) { WriteFile(g / "data" / "z.bin", "z 9"); },
         ReleaseState::WrongRelease, "data\\z.bin"},
        {"a missing file", &manifest_, "", [](const fs::path& g) { fs::remove(g / "a.txt"); },
         ReleaseState::WrongRelease, "a.txt"},
        {"a changed file to remove", &manifest_, "1.01", [](const fs::path& g) { WriteFile(g / "gone.txt", "edited"); },
         ReleaseState::WrongRelease, "gone.txt"},
        {"a changed file, lenient", &lenient, "1.01", [](const fs::path& g) { WriteFile(g / "data" / "z.bin", "z 9"); },
         ReleaseState::Applies, ""},
        {"any release, changed file", &anyRelease, "0.9", [](const fs::path& g) { WriteFile(g / "a.txt", "x"); },
         ReleaseState::WrongRelease, "a.txt"},
        {"half new: the version made, a file still old", &manifest_, "1.02",
         [this](const fs::path& g) { WriteFile(g / "a.txt", newA); }, ReleaseState::Applies, ""},
        {"lenient, the version made", &lenient, "1.02", [](const fs::path&) {}, ReleaseState::AlreadyApplied, ""},
        {"lenient, a delta's old file changed", &lenientDelta, "1.01", [](const fs::path& g) { WriteFile(g / "a.txt", "x"); },
         ReleaseState::WrongRelease, "a.txt"},
        {"lenient, a delta's file already new", &lenientDelta, "1.01",
         [this](const fs::path& g) { WriteFile(g / "a.txt", newA); }, ReleaseState::Applies, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case's changes. The table's pointers to manifest_ stay valid,
        // because SetUp refills the same object.
        SetUp();
        c.arrange(game_);
        const ReleaseCheck result = Check(*c.manifest, c.version);
        EXPECT_EQ(result.state, c.state);
        // The check reports a full Windows path, so the folder is put before the relative name; an
        // empty name means no file was to blame.
        EXPECT_EQ(result.differingFile, c.differing.empty() ? "" : WindowsFolder(game_) + c.differing);
    }

    // A file the publisher left unchecked (the player's settings) may differ.
    SetUp();
    patch::Manifest settings = manifest_;
    // Every file but data/z.bin stays checked, so the verdict shows that this one flag excuses the
    // difference.
    for (auto& file : settings.files) file.checked = file.path != "data/z.bin";
    WriteFile(game_ / "data" / "z.bin", "the player's settings");
    EXPECT_EQ(Check(settings, "1.01").state, ReleaseState::Applies);
}

// Each case breaks the agreement between archive, manifest and disk in one place. Whatever the
// reason for the refusal, the folder must be the same afterwards as before and the failure must
// name a path.
TEST_F(ManifestApply, ArchiveAndManifestMustAgreeOrNothingChanges) {
    patch::Manifest sizeDiffers = manifest_;
    // The manifest now asks for 15 bytes where the archive holds 14.
    sizeDiffers.files[0].size += 1;
    patch::Manifest extraFile = manifest_;
    // The name sorts after all the others, so the list stays in order without another SortFiles.
    extraFile.files.push_back(Written("zz-not-in-archive.bin", "x"));
    patch::Manifest readOnlyRemoval = manifest_;
    struct Case {
        const char* what;
        std::vector<Node> tree;
        const patch::Manifest* manifest;
        std::function<void(const fs::path&)> arrange;
        StatusCode code;
    };
    // The second case keeps the length at 14 bytes and changes only the first letter, so the size
    // agrees and the hash has to catch it. The cases for POSIX systems depend on permission bits
    // and symbolic links.
    const std::vector<Case> cases = {
        // A raw entry has no check value of its own: only the hash sees this.
        {"a raw entry that is not the content the manifest names",
         {File("a.txt", "a of release 2, damaged"), Dir("data", {File("new.bin", added), File("z.bin", newZ)})},
         &manifest_, [](const fs::path&) {}, StatusCode::CheckFailed},
        {"same size, other bytes",
         {File("a.txt", "A of release 2"), Dir("data", {File("new.bin", added), File("z.bin", newZ)})}, &manifest_,
         [](const fs::path&) {}, StatusCode::CheckFailed},
        {"an entry the manifest does not name",
         {File("a.txt", newA), File("b.txt", "b"), Dir("data", {File("new.bin", added), File("z.bin", newZ)})},
         &manifest_, [](const fs::path&) {}, StatusCode::CheckFailed},
        {"a size the manifest does not give", tree_, &sizeDiffers, [](const fs::path&) {}, StatusCode::CheckFailed},
        {"a file of the manifest the archive lacks", tree_, &extraFile, [](const fs::path&) {}, StatusCode::CheckFailed},
#ifndef _WIN32
        {"a file to remove that is read-only", tree_, &readOnlyRemoval,
         [](const fs::path& g) { fs::permissions(g / "gone.txt", fs::perms::owner_write, fs::perm_options::remove); },
         StatusCode::AccessDenied},
        {"a folder to remove from that is a link outside", tree_, &manifest_,
         [](const fs::path& g) {
             // The folder outside holds a "gone.bin" too, so a removal that followed the link
             // would find a file to delete. Its content also differs from the manifest's old hash,
             // yet the code wanted is LinkRefused, not CheckFailed.
             const fs::path outside = g.parent_path() / (g.filename().string() + "-outside");
             fs::create_directories(outside);
             WriteFile(outside / "gone.bin", "outside");
             fs::remove_all(g / "old");
             fs::create_directory_symlink(outside, g / "old");
         },
         StatusCode::LinkRefused},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange(game_);
        // Taken after `arrange`, so the case's own changes count as the state to be preserved.
        const auto before = Snapshot(game_);
        CopyFailure failure;
        const Status status = Apply(c.tree, *c.manifest, &failure);
        EXPECT_EQ(status.code, c.code);
        EXPECT_NE(failure.path.GetLength(), 0u);
        EXPECT_EQ(Snapshot(game_), before);
        // Gives back the write permission that the read-only case took away.
        if (fs::exists(game_ / "gone.txt"))
            fs::permissions(game_ / "gone.txt", fs::perms::owner_write, fs::perm_options::add);
        // This folder lies beside game_, not in it, so neither SetUp nor TearDown would remove it.
        fs::remove_all(game_.parent_path() / (game_.filename().string() + "-outside"));
    }
}

// A changed file carried as its difference from the old one: rebuilt beside
// it and checked; an old file that is not the one the difference was made
// from, or a damaged difference, refuses the patch with nothing changed.
TEST_F(ManifestApply, ADeltaRebuildsTheFileFromTheOldOne) {
    std::string oldBig(200000, '\0'), newBig;
    // Gives varied bytes that are the same on every run: byte 1 is 2654435761 >> 13 = 324027,
    // whose low eight bits are 187.
    for (std::size_t i = 0; i < oldBig.size(); ++i) oldBig[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The 18 inserted bytes move everything after offset 90000, giving 200018 in all. Old and new
    // therefore no longer match position by position, and the encoder has to find the shifted part
    // again.
    newBig = oldBig.substr(0, 90000) + "an inserted record" + oldBig.substr(90000);
    // One changed byte inside the shifted part; it was at 149982 in the old file.
    newBig[150000] ^= 0x11;
    auto bytes = [](const std::string& text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    std::vector<std::uint8_t> delta;
    ASSERT_TRUE(Delta::EncodeDelta(bytes(oldBig), bytes(newBig), delta).Ok());
    // Under about a hundredth of the file, which shows that the delta refers to the old bytes
    // instead of carrying the new ones.
    ASSERT_LT(delta.size(), 2000u);
    const std::string deltaText(delta.begin(), delta.end());

    patch::Manifest manifest = manifest_;
    // The manifest gives the hash and size of the rebuilt file, although the archive entry holds
    // only the delta.
    manifest.files.push_back(Written("data/big.bin", newBig, &oldBig));
    // push_back puts the new entry last, so the list has to be sorted again.
    manifest.SortFiles();
    for (auto& file : manifest.files) file.delta = file.path == "data/big.bin";
    const std::vector<Node> tree = {File("a.txt", newA),
                                    Dir("data", {File("big.bin", deltaText), File("new.bin", added), File("z.bin", newZ)})};
    std::string damagedText = deltaText;
    // Flips one bit and keeps the length, so the entry's size does not betray the damage.
    damagedText[damagedText.size() / 2] ^= 0x40;
    const std::vector<Node> damaged = {File("a.txt", newA),
                                       Dir("data", {File("big.bin", damagedText), File("new.bin", added), File("z.bin", newZ)})};

    struct Case {
        const char* what;
        const std::vector<Node>* tree;
        std::string old;  // the game's data/big.bin
        bool applies;
    };
    // "Another file" is the old one moved by a byte and filled up to the same 200000 bytes, so its
    // size is right and only its content is wrong. In the repair case the file already equals the
    // result, and applying must succeed although the delta's old file is gone.
    const Case cases[] = {
        {"the old file", &tree, oldBig, true},
        {"the new file already (a repair)", &tree, newBig, true},
        {"another file", &tree, oldBig.substr(1) + "x", false},
        {"a damaged difference", &damaged, oldBig, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        WriteFile(game_ / "data" / "big.bin", c.old);
        const auto before = Snapshot(game_);
        CopyFailure failure;
        const Status status = Apply(*c.tree, manifest, &failure);
        if (c.applies) {
            ASSERT_TRUE(status.Ok()) << failure.path.GetText();
            EXPECT_EQ(ReadFile(game_ / "data" / "big.bin"), newBig);
        } else {
            // A wrong old file and a damaged delta end the same way: CheckFailed, big.bin named,
            // and the other files of the patch left unwritten as well.
            EXPECT_EQ(status.code, StatusCode::CheckFailed);
            EXPECT_NE(std::string(failure.path.GetText()).find("big.bin"), std::string::npos) << failure.path.GetText();
            EXPECT_EQ(Snapshot(game_), before);
        }
    }
}

}  // namespace
