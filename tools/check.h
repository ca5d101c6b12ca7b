// What a patch would do to an installed game: for each file of the archive,
// whether it would be added (missing in the game), replace a file that
// differs, or find an identical file already there. A game on which every
// file is identical is patched.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "patch/manifest.h"
#include "tools/archive_tool.h"

class ORVASArchive;

namespace pack {

class Progress;

enum class CheckAction { Add, Replace, Identical };

struct CheckItem {
    std::string path;  // UTF-8, '/' separators; directories end in '/'
    CheckAction action;
    std::string note;  // why, when it is not plain
};

struct CheckTotals {
    std::uint64_t add = 0, replace = 0, identical = 0;
    std::uint64_t bytes = 0;  // of the files to add or replace
    bool Patched() const { return add == 0 && replace == 0; }
};

// Compares every file of the archive with the file of the same path below
// `game`: sizes first, then the bytes. A directory of the archive that the
// game lacks is an item of its own (the patch program creates no
// directories, so applying the patch stops there). Fails on an entry name
// that would leave the game directory and on files that cannot be read.
// A delta entry (`deltas`) is compared by the SHA-256 the manifest gives
// the file it rebuilds.
bool CheckGame(ORVASArchive& archive, const std::filesystem::path& game, Progress* progress,
               std::vector<CheckItem>* items, CheckTotals* totals, std::string* error,
               const Password& password = {}, const DeltaEntries& deltas = {});

// "add", "replace" or "identical".
const char* CheckActionName(CheckAction action);

// With the patch's manifest the installation is judged as a whole, by the
// hashes alone (no archive is read): patched when every file the patch
// writes has its new content, every file it removes is gone and every
// directory it creates is there; unpatched (the patch applies) when every
// checked file has the content it replaces, or is absent where the patch
// adds it, and every file it removes is there with its old content;
// neither otherwise. Files the manifest marks unchecked count for neither
// verdict, but for a delta, which needs its old content whatever the mark. A removed directory that still holds something (the player's own
// files, which keep it) or is gone counts as patched; an empty one as not.
enum class Installation { Patched, Unpatched, Neither };

struct ManifestCheckItem {
    std::string path;   // UTF-8, '/' separators; directories end in '/'
    std::string state;  // "new", "old", "missing", "differs", "unchecked", "gone", "present", "kept"
    bool asPatched = false;    // agrees with the patched release
    bool asUnpatched = false;  // agrees with the release the patch applies to
};

struct ManifestCheckResult {
    Installation installation = Installation::Neither;
    std::vector<ManifestCheckItem> items;  // files, removals, created directories
    // When neither: the items that fit neither release, and those already
    // as the patch leaves them (a game patched in part).
    std::vector<std::string> differing;
    std::vector<std::string> alreadyPatched;
};

bool CheckGameWithManifest(const patch::Manifest& manifest, const std::filesystem::path& game, Progress* progress,
                           ManifestCheckResult* result, std::string* error);

}  // namespace pack
