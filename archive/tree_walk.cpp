// The archive tree walk.
#include "archive/tree_walk.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/entry_name.h"

namespace {

// One directory on the walk's way down.
struct Level {
    ArchiveEntryList listing;
    std::uint32_t next = 0;         // index of the next item of `listing`
    EString prefix;                 // the directory's path and '\', empty at the start
    const ArchiveEntryInfo* entry;  // the directory's item in its parent's listing; null at the start
    EString path;                   // the directory's own path
};

// BadName when two items of the directory's own list (sorted, so equal
// names are neighbours) compare equal with a-z folded. The merged listing
// would hold only one of them.
Status CheckTwins(const ArchiveEntryList& directory) {
    for (std::uint32_t i = 1; i < directory.GetCount(); ++i) {
        const EFileName* a = directory.GetItem(i - 1);
        const EFileName* b = directory.GetItem(i);
        if (a && b && a->CompareNoCase(b->GetText()) == 0) return {StatusCode::BadName};
    }
    return {};
}

class Walk {
public:
    Walk(ORVASArchive& archive, ArchiveTreeVisitor& visitor, const ArchiveWalkOptions& options)
        : archive_(archive), visitor_(visitor), options_(options) {}

    ~Walk() {
        // Back to where the walk started, whatever happened.
        while (levels_.size() > 1) {
            levels_.pop_back();
            (void)archive_.AscendDirectory();  // leaving a level read for the walk does not fail
        }
    }

    Status Run(EString* failedPath) {
        entered_.insert(archive_.GetRecordBodyStart());
        Status status = Enter(nullptr, EString());
        while (status.Ok() && !levels_.empty()) status = Step();
        if (!status.Ok() && failedPath) *failedPath = failedPath_;
        return status;
    }

private:
    // Takes the listing of the archive's current directory as a new level.
    Status Enter(const ArchiveEntryInfo* entry, const EString& path) {
        failedPath_ = path;
        if (ArchiveDirectory* directory = archive_.GetCurrentDirectory(); directory && options_.checkNames) {
            if (Status twins = CheckTwins(*directory); !twins.Ok()) return twins;
        }
        auto level = std::make_unique<Level>();
        level->entry = entry;
        level->path = path;
        if (path.GetLength() != 0) {
            level->prefix = path;
            level->prefix += '\\';
        }
        if (archive_.GetFileEntries(level->listing) != krtErrorSuccess) return {StatusCode::NoMemory};
        levels_.push_back(std::move(level));
        return {};
    }

    Status Step() {
        Level& level = *levels_.back();
        if (level.next >= level.listing.GetCount()) return Leave();
        EFileName* item = level.listing.GetItem(level.next++);
        if (!item || !item->info) return {};
        const ArchiveEntryInfo& info = *item->info;
        EString path = level.prefix;
        path += info.GetName();
        failedPath_ = path;
        const std::uint32_t depth = static_cast<std::uint32_t>(levels_.size()) - 1;
        if (options_.checkNames) {
            if (Status name = CheckEntryName(info.GetName()); !name.Ok()) return name;
        }
        const ArchiveWalkItem walkItem{info, path, depth};
        if (!info.IsDirectory()) return visitor_.VisitFile(walkItem);

        if (depth + 1 > options_.maxDepth) return {StatusCode::TooDeep};
        if (Status entered = visitor_.EnterDirectory(walkItem); !entered.Ok()) return entered;
        if (archive_.DescendDirectory(info.GetName()) != krtErrorSuccess) return {StatusCode::Malformed};
        if (!entered_.insert(archive_.GetRecordBodyStart()).second) {
            (void)archive_.AscendDirectory();
            return {StatusCode::Malformed};  // a record already walked: shared or circular
        }
        if (Status status = Enter(&info, path); !status.Ok()) {
            (void)archive_.AscendDirectory();
            return status;
        }
        return {};
    }

    Status Leave() {
        std::unique_ptr<Level> done = std::move(levels_.back());
        levels_.pop_back();
        if (!done->entry) return {};  // the start directory: the walk is over
        failedPath_ = done->path;
        (void)archive_.AscendDirectory();  // leaving a level read for the walk does not fail
        return visitor_.LeaveDirectory(ArchiveWalkItem{*done->entry, done->path,
                                                       static_cast<std::uint32_t>(levels_.size()) - 1});
    }

    ORVASArchive& archive_;
    ArchiveTreeVisitor& visitor_;
    const ArchiveWalkOptions& options_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::unordered_set<std::uint64_t> entered_;
    EString failedPath_;
};

}  // namespace

Status WalkArchiveTree(ORVASArchive& archive, ArchiveTreeVisitor& visitor, const ArchiveWalkOptions& options,
                       EString* failedPath) {
    if (!archive.GetCurrentDirectory()) {
        if (failedPath) *failedPath = EString();
        return {StatusCode::NotFound};
    }
    Walk walk(archive, visitor, options);
    return walk.Run(failedPath);
}
