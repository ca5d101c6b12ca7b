// What a patch would do to an installed game: for each file of the archive,
// whether it would be added (missing in the game), replace a file that
// differs, or find an identical file already there. A game on which every
// file is identical is patched.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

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
bool CheckGame(ORVASArchive& archive, const std::filesystem::path& game, Progress* progress,
               std::vector<CheckItem>* items, CheckTotals* totals, std::string* error,
               const Password& password = {});

// "add", "replace" or "identical".
const char* CheckActionName(CheckAction action);

}  // namespace pack
