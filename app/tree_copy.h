// The tree copy: every file of the patch archive written over the installed
// game, as one transaction (patch/transaction.h).
//
// The walk keeps the order of the archive's listings and the uninstall logs
// of every level (app/uninstall_log.h); what changes is when things reach
// the disk: nothing of the game changes until every entry has been read,
// checked and written beside its target, and then everything changes
// together, or nothing does.
#pragma once
#include <string>

#include "archive/parallel_decode.h"
#include "foundation/status/status.h"
#include "foundation/string/string.h"
#include "patch/manifest.h"
#include "patch/transaction.h"

class ORVASArchive;

// Where and why a patch failed.
struct CopyFailure {
    Status status;
    EString path;  // the file or directory it concerns (Shift-JIS, full path); may be empty
    // A patch for another release: the version the install record holds
    // (empty: none) and those the patch is for.
    std::string foundVersion;
    std::string expectedVersions;
};

// How the entries are decoded while they are staged: on `workers` threads
// (0: one per processor), each reading through a reader that `openReader`
// opens on the same archive, at the same directory. Without a factory, or
// with one worker, the calling thread decodes them in listing order. The
// outcome, the failed path and the listener's totals are the same either
// way; the listener is called on the calling thread only.
// With a `manifest`, every entry must be one of its files (and every file of
// it an entry), of its size (a delta's entry aside), and decode to its
// SHA-256; an entry the manifest calls a delta is applied to the game's old
// file, which must hold the old SHA-256 (or already the new one); the
// manifest's removals are items of the transaction and leave the logs that
// list them.
struct ApplyOptions {
    unsigned workers = 1;
    ArchiveReaderFactory openReader;
    const patch::Manifest* manifest = nullptr;
};

// Applies the archive's current directory, and recursively its
// subdirectories, to `directory` (8-bit, ending in a backslash):
//   1. plans: walks the archive (names checked, depth bounded, each record
//      once), notes every directory and file, loads each level's
//      "uninst.log" and adds the files it will hold; a directory the game
//      lacks is created and listed in the log of the level above it;
//   2. checks every target (no link, no read-only file) and the free space;
//   3. stages: creates the missing directories, decodes every entry and
//      checks it (a short entry, a failed check value) into a new file
//      beside its target, as `options` say, and the new log texts;
//   4. commits: asks `listener` to retry while a file is in use, replaces
//      everything, and stamps `version` with `writeVersion`.
// The manifest of `options`, when given, is held to as ApplyOptions says.
// Ok when the patch is applied; otherwise the game is as it was and
// `failure` says why. The archive's current directory is the same before
// and after.
Status ApplyTree(ORVASArchive& archive, const EString& directory, const char* version,
                 patch::VersionWriter writeVersion, patch::PatchListener* listener, CopyFailure* failure,
                 const ApplyOptions& options = {});

// ApplyTree without a version stamp or a listener: 0 when every entry was
// written, non-zero when the patch failed (and nothing was changed).
int CopyTree(ORVASArchive& archive, EString directory, patch::PatchListener* listener = nullptr);
