// What the installation is, measured against the manifest of the patch:
// the release the patch applies to, already the release it makes, or
// another one. Nothing is written.
#pragma once
#include <string>

#include "foundation/status/status.h"
#include "foundation/string/string.h"
#include "patch/manifest.h"

enum class ReleaseState {
    Applies,         // the patch is for this installation
    AlreadyApplied,  // the installation is the release the patch makes
    WrongRelease,    // another release: the version, or the content of a checked file, says so
};

struct ReleaseCheck {
    ReleaseState state = ReleaseState::Applies;
    std::string differingFile;  // WrongRelease by content: the first checked file that differs (Shift-JIS, full path)
};

// Compares the installation in `install` (Shift-JIS, ending in a backslash)
// with `manifest`; `installedVersion` is the version the install record
// holds (empty when it holds none):
//   - the version the patch makes, and (with check="hashes") every file
//     with its new content and every removed file gone: AlreadyApplied;
//   - a version the patch neither applies to nor makes (when it names
//     releases): WrongRelease;
//   - check="hashes": a checked file that holds neither its old nor its new
//     content (a missing file counts as other content): WrongRelease, with
//     that file; every file new and no version recorded: AlreadyApplied;
//     the version made but a file still old: Applies (the patch repairs);
//   - whatever the check: a file the patch carries as a delta that holds
//     neither its old nor its new content: WrongRelease, with that file.
// A file that cannot be read fails the check with its status and path.
Status CheckRelease(const patch::Manifest& manifest, const EString& install, const std::string& installedVersion,
                    ReleaseCheck* result, std::string* failedPath);

// A relative Shift-JIS path with backslashes as a manifest path (UTF-8,
// '/'), and back.
std::string ManifestPathOf(const std::string& sjisRelative);
std::string SjisPathOf(const std::string& manifestPath);
