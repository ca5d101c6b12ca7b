// The manifest: what a patch is for, travelling beside its archive.
//
// The archive holds the new content of the files a patch writes; the
// manifest says which release the patch applies to and which it makes, the
// SHA-256 of every file it writes (checked as the file is staged) and of the
// content it expects to replace, the files and directories the new release
// no longer has, and the directories it creates. The patch program compares
// the installation with it before anything changes: already the new release,
// a release the patch is not for, or the one it applies to.
//
// Text form: an XML description document in UTF-8, one element a line:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <manifest check="hashes" format="1" makes="1.02" product="ヴェルモア">
//   	<applies-to version="1.01"/>
//   	<directory path="movie/ending"/>
//   	<file old-sha256="…" old-size="9" path="data/a.dat" sha256="…" size="12"/>
//   	<file path="data/new.dat" sha256="…" size="3"/>
//   	<file checked="no" old-sha256="…" old-size="5" path="config.ini" sha256="…" size="5"/>
//   	<file delta="yes" old-sha256="…" old-size="9000" path="game.exe" sha256="…" size="9100"/>
//   	<remove old-sha256="…" old-size="4" path="data/gone.dat"/>
//   	<remove-directory path="old"/>
//   </manifest>
//
// (attributes in the order the writer keeps them, by name). Paths are
// relative to the install directory, UTF-8, components separated by '/'.
// check="hashes": the installation must hold, for every file with an
// old-sha256 that is not checked="no", that content or the new one;
// check="version": the installed version alone decides. A reader refuses a
// format it does not know, an element or attribute it cannot read, a path
// that is not a plain relative one and a path given twice (letters a-z in
// either case).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/sha256.h"

namespace patch {

using MirelCL::Sha256Digest;

inline constexpr int kManifestFormat = 1;

enum class ManifestCheck {
    Hashes,   // the expected old content of the files, and the version
    Version,  // the version only
};

// A file the patch writes.
struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;  // of the new content
    Sha256Digest sha256{};   // of the new content
    // The content it replaces in the release the patch applies to; none for
    // a file that release lacks.
    std::optional<Sha256Digest> oldSha256;
    std::uint64_t oldSize = 0;
    // Whether the installation must hold the old (or the new) content for
    // the patch to apply (a file the player changes, such as settings, is
    // not checked).
    bool checked = true;
    // The archive's entry of this path holds the difference from the old
    // content (codecs/delta_format.h), not the content itself: the old file
    // must be there, whatever `checked` says. Only with `oldSha256`.
    bool delta = false;
};

// A file or directory the new release no longer has. A directory is removed
// when the removals leave it empty; what else is in it (the player's own
// files) keeps it.
struct ManifestRemoval {
    std::string path;
    bool directory = false;
    std::optional<Sha256Digest> oldSha256;  // files: the content in the release applied to
    std::uint64_t oldSize = 0;
    bool checked = true;
};

struct Manifest {
    std::string product;                 // the product the patch is for (informational)
    std::string makes;                   // the release the patch makes: the version it stamps
    std::vector<std::string> appliesTo;  // releases it applies to; empty: any
    ManifestCheck check = ManifestCheck::Hashes;
    std::vector<std::string> createdDirectories;  // parents before children
    std::vector<ManifestFile> files;               // sorted by path (byte order)
    std::vector<ManifestRemoval> removals;         // files, then directories, children before parents

    // The file of `path`, or null (binary search; `files` must be sorted).
    const ManifestFile* FindFile(std::string_view path) const;
    // Sorts `files` by path.
    void SortFiles();
};

// The text form (UTF-8, lines ended by CR LF).
std::string WriteManifest(const Manifest& manifest);
// Reads the text form; false with a reason (English, for the tool and the
// debug output) when the text is not a manifest this reader understands.
bool ReadManifest(const void* bytes, std::size_t length, Manifest* manifest, std::string* error);

// True for a plain relative path: components separated by single '/', none
// empty, "." or "..", no '\\' or ':' and no control characters.
bool IsManifestPath(std::string_view path);

}  // namespace patch
