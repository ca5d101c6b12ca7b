// The one walk of an archive's directory tree: the patch, its progress
// totals and the publisher's tool all go through it.
//
// The walk visits the entries below the archive's current directory depth
// first, in listing order (names compared with the letters a-z folded), a
// directory before its entries. It is iterative, so a deep archive cannot
// exhaust the stack, and it refuses, before the visitor hears of anything
// inside them:
//   - directories nested deeper than the limit (TooDeep);
//   - a directory record reached a second time, from another level or from
//     itself (Malformed): such shared records would make a few kilobytes of
//     archive stand for an endless tree;
//   - with name checks on, a name that CheckEntryName refuses, and two names
//     of one directory that differ only in the case of a-z (BadName), which
//     one file system folder cannot hold apart.
// The archive's current directory is the same before and after the walk,
// whatever its outcome.
#pragma once
#include <cstdint>

#include "foundation/status/status.h"
#include "foundation/string/string.h"

class ORVASArchive;
struct ArchiveEntryInfo;

// Deeper than this no directory is entered: Windows paths end long before.
inline constexpr std::uint32_t kArchiveMaxDepth = 128;

struct ArchiveWalkItem {
    const ArchiveEntryInfo& info;
    // From the walk's start, components joined by '\' (Shift-JIS); the
    // entry's own name is the last component.
    const EString& path;
    // 0 for the entries of the start directory.
    std::uint32_t depth;
};

class ArchiveTreeVisitor {
public:
    virtual ~ArchiveTreeVisitor() = default;
    // A directory, before its entries; the archive is still in its parent.
    // A failure stops the walk.
    virtual Status EnterDirectory(const ArchiveWalkItem& item) { return {}; }
    // The same directory after its entries, the archive back in its parent.
    virtual Status LeaveDirectory(const ArchiveWalkItem& item) { return {}; }
    // A file, with the archive in the file's directory, so that
    // OpenFile(item.info.GetName(), ...) opens it. A failure stops the walk.
    virtual Status VisitFile(const ArchiveWalkItem& item) = 0;
};

struct ArchiveWalkOptions {
    std::uint32_t maxDepth = kArchiveMaxDepth;
    bool checkNames = true;
};

// Ok when every entry was visited; otherwise the first failure (the
// walk's own or a visitor's), with `*failedPath` (when given) naming the
// entry it concerns, or the directory that could not be read.
Status WalkArchiveTree(ORVASArchive& archive, ArchiveTreeVisitor& visitor, const ArchiveWalkOptions& options = {},
                       EString* failedPath = nullptr);
