// The manifest of a patch as the publisher's tool makes it: from the plan of
// two releases (every file the archive stores with the SHA-256 of its new
// content and, where it replaces one, of the old; the files and directories
// the new release lacks; the directories it adds), or from a single tree
// (new content only, for a patch whose old release is not at hand).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "patch/manifest.h"
#include "tools/tree_diff.h"

namespace pack {

// The product every manifest of this tool names.
inline constexpr char kProductName[] = "ヴェルモア";
// The release a patch makes when the publisher names none.
inline constexpr char kDefaultRelease[] = "1.01";

struct ManifestOptions {
    std::string makes = kDefaultRelease;
    std::vector<std::string> appliesTo;
    patch::ManifestCheck check = patch::ManifestCheck::Hashes;
    // Globs (GlobMatch) of files whose old content is not checked: files
    // the player changes, such as settings.
    std::vector<std::string> unchecked;
};

// The SHA-256 and length of a host file's bytes.
bool HashHostFile(const std::filesystem::path& path, patch::Sha256Digest* digest, std::uint64_t* size,
                  std::string* error);

// The manifest of a patch from `diff`, whose old release lies below `oldRoot`.
bool ManifestOfDiff(const TreeDiff& diff, const std::filesystem::path& oldRoot, const ManifestOptions& options,
                    patch::Manifest* manifest, std::string* error);

// The manifest of an archive of the whole tree `entries`.
bool ManifestOfTree(const std::vector<HostEntry>& entries, const ManifestOptions& options, patch::Manifest* manifest,
                    std::string* error);

// One line about a manifest: what it makes and applies to, how it is
// checked, and how many files, replacements, removals and new directories
// it holds (no line end).
std::string ManifestSummary(const patch::Manifest& manifest);

}  // namespace pack
