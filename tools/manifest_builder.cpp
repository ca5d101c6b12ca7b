// Making a patch's manifest from host trees.
#include "tools/manifest_builder.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "tools/archive_tool.h"
#include "tools/host.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// Stores the message and answers false, so a caller can report and leave with a single `return
// Fail(...)`.
bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// One matching glob is enough. With no globs the answer is false, and the old content of all files
// is checked.
bool Unchecked(const ManifestOptions& options, const std::string& path) {
    for (const std::string& glob : options.unchecked)
        if (GlobMatch(glob, path)) return true;
    return false;
}

// Starts from an empty manifest, so files and removals of an earlier use do not leak into the new
// one.
void StartManifest(const ManifestOptions& options, patch::Manifest* manifest) {
    *manifest = patch::Manifest{};
    manifest->product = kProductName;
    manifest->makes = options.makes;
    manifest->appliesTo = options.appliesTo;
    manifest->check = options.check;
}

// Every path goes into the manifest as the tree scan spelled it; one the
// manifest cannot hold is refused here rather than by the reader later.
bool CheckPath(const std::string& path, std::string* error) {
    if (patch::IsManifestPath(path)) return true;
    return Fail(error, path + ": a path the manifest cannot hold");
}

}  // namespace

// Hashes the file block by block, so its size does not decide the memory needed. `digest` is set
// only on success, while `size` may hold a partial count after a failed read.
bool HashHostFile(const fs::path& path, patch::Sha256Digest* digest, std::uint64_t* size, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, PathText(path) + ": cannot be read");
    // One 1 MiB block per thread, kept between calls so that a large tree does not allocate for
    // each file; threads do not share it.
    thread_local std::vector<char> block(1 << 20);
    MirelCL::Sha256 hash;
    *size = 0;
    // The read that meets the end of the file fails the stream but still delivers its bytes, so
    // they are hashed before the condition is tested again. A file of 2.5 MiB takes three rounds:
    // 1, 1 and 0.5 MiB. An empty file takes one round of 0 bytes.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        // Tests bad() and not fail(), because the ordinary end of a file sets the fail bit too.
        if (in.bad()) return Fail(error, PathText(path) + ": cannot be read");
        hash.Update(block.data(), static_cast<std::size_t>(got));
        *size += static_cast<std::uint64_t>(got);
    }
    *digest = hash.Finish();
    return true;
}

// Hashes the new content of each stored file and, for changed or removed files, the old content
// below `oldRoot`. The first bad path or unreadable file ends the work, leaving `manifest` partly
// filled.
bool ManifestOfDiff(const TreeDiff& diff, const fs::path& oldRoot, const ManifestOptions& options,
                    patch::Manifest* manifest, std::string* error) {
    StartManifest(options, manifest);
    for (const HostEntry& entry : diff.store) {
        // Checked before directories are skipped, so a directory with an unsuitable path is
        // refused as well.
        if (!CheckPath(entry.path, error)) return false;
        if (entry.directory) continue;
        patch::ManifestFile file;
        file.path = entry.path;
        if (!HashHostFile(entry.source, &file.sha256, &file.size, error)) return false;
        // The binary search needs `diff.changed` sorted by plain string order. A path missed here
        // would be recorded as a new file, without an old hash.
        if (std::binary_search(diff.changed.begin(), diff.changed.end(), entry.path)) {
            patch::Sha256Digest old{};
            if (!HashHostFile(oldRoot / HostPath(entry.path), &old, &file.oldSize, error)) return false;
            // Set only for a replaced file; its absence is what marks a file as new.
            file.oldSha256 = old;
        }
        file.checked = !Unchecked(options, entry.path);
        manifest->files.push_back(std::move(file));
    }
    manifest->SortFiles();
    for (const std::string& path : diff.removed) {
        if (!CheckPath(path, error)) return false;
        // A file's removal carries the hash and size of the old content; a directory's, below,
        // carries only its path and the flag. Files precede directories in the list.
        patch::ManifestRemoval removal;
        removal.path = path;
        patch::Sha256Digest old{};
        if (!HashHostFile(oldRoot / HostPath(path), &old, &removal.oldSize, error)) return false;
        removal.oldSha256 = old;
        removal.checked = !Unchecked(options, path);
        manifest->removals.push_back(std::move(removal));
    }
    for (const std::string& path : diff.removedDirectories) {
        if (!CheckPath(path, error)) return false;
        patch::ManifestRemoval removal;
        removal.path = path;
        removal.directory = true;
        manifest->removals.push_back(std::move(removal));
    }
    for (const std::string& path : diff.createdDirectories) {
        if (!CheckPath(path, error)) return false;
        manifest->createdDirectories.push_back(path);
    }
    return true;
}

bool ManifestOfTree(const std::vector<HostEntry>& entries, const ManifestOptions& options, patch::Manifest* manifest,
                    std::string* error) {
    // No old release is known here, so no old hashes, removals or created directories are
    // recorded.
    StartManifest(options, manifest);
    for (const HostEntry& entry : entries) {
        if (!CheckPath(entry.path, error)) return false;
        if (entry.directory) continue;
        patch::ManifestFile file;
        file.path = entry.path;
        if (!HashHostFile(entry.source, &file.sha256, &file.size, error)) return false;
        file.checked = !Unchecked(options, entry.path);
        manifest->files.push_back(std::move(file));
    }
    manifest->SortFiles();
    return true;
}

// With no release listed, one replaced file and one new one, the line reads "makes 1.01, applies
// to any release, checks hashes; 2 files (1 replacing), 0 files and 0 directories to remove, 0 new
// directories".
std::string ManifestSummary(const patch::Manifest& manifest) {
    std::string appliesTo;
    for (const std::string& version : manifest.appliesTo) appliesTo += (appliesTo.empty() ? "" : ", ") + version;
    std::size_t replacing = 0, removedFiles = 0, removedDirectories = 0;
    for (const patch::ManifestFile& file : manifest.files)
        if (file.oldSha256) ++replacing;
    // The conditional yields one of the two counters itself, not a copy, so the increment reaches
    // it.
    for (const patch::ManifestRemoval& removal : manifest.removals) ++(removal.directory ? removedDirectories : removedFiles);
    return "makes " + manifest.makes + ", applies to " + (appliesTo.empty() ? "any release" : appliesTo) +
           ", checks " + (manifest.check == patch::ManifestCheck::Hashes ? "hashes" : "the version only") + "; " +
           std::to_string(manifest.files.size()) + " files (" + std::to_string(replacing) + " replacing), " +
           std::to_string(removedFiles) + " files and " + std::to_string(removedDirectories) +
           " directories to remove, " + std::to_string(manifest.createdDirectories.size()) + " new directories";
}

}  // namespace pack
