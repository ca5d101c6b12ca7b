// The host side of building an archive: the files and directories of a tree,
// and the plan of a patch from two releases of a game (OLD and NEW): which
// files of NEW are added or changed, which are the same as in OLD, and which
// files of OLD are gone from NEW (an archive cannot delete them).
//
// Paths are relative, UTF-8, with '/' separators; the lists are sorted by
// path in byte order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pack {

class Progress;

struct HostEntry {
    std::string path;               // relative to the tree's root
    std::filesystem::path source;   // on the host
    bool directory = false;
    std::uint64_t size = 0;         // files only
    std::int64_t modified = 0;      // seconds since 1970-01-01 00:00 UTC
};

// Every file and directory below `root` (a symbolic link counts as what it
// points to). Fails on anything else (a socket, a dangling link) and on
// entries that cannot be read.
bool ScanTree(const std::filesystem::path& root, std::vector<HostEntry>* entries, std::string* error);

struct TreeDiff {
    // What the archive holds: the added and changed files and the
    // directories above them, parents first.
    std::vector<HostEntry> store;
    std::vector<std::string> added;      // files only in NEW
    std::vector<std::string> changed;    // in both, different bytes
    std::vector<std::string> same;       // in both, the same bytes: left out
    std::vector<std::string> removed;    // files of OLD that NEW lacks
    std::vector<std::string> newDirectories;  // directories of NEW that OLD lacks and the archive holds
    std::vector<std::string> createdDirectories;  // every directory of NEW that OLD lacks, parents first
    std::vector<std::string> removedDirectories;  // directories of OLD that NEW lacks, children first
    std::uint64_t comparedBytes = 0;     // bytes of NEW read to compare contents
};

// Compares the trees: paths first, then the sizes of files in both, then the
// contents of files of equal size, up to `jobs` files at a time (0: one per
// processor). A path that is a file in one tree and a directory in the other
// fails the plan.
bool DiffTrees(const std::filesystem::path& oldRoot, const std::filesystem::path& newRoot, unsigned jobs,
               Progress* progress, TreeDiff* diff, std::string* error);

// True when the two files hold the same bytes (they are read in large
// blocks); false with `error` set when one cannot be read.
bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b, Progress* progress, bool* same,
                  std::string* error);

}  // namespace pack
