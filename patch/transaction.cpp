// The patch transaction: check, journal, stage, commit, undo, recover.
#include "patch/transaction.h"

#include <chrono>
#include <new>
#include <utility>

#include "platform/file_system.h"

namespace patch {

namespace {

// Room kept free beyond the new files: the journal, directory entries, and
// the rounding of every file to its clusters.
constexpr std::uint64_t kSpareBytes = 1u << 20;
constexpr std::uint64_t kClusterBytes = 4096;

struct OpPaths {
    std::string target, staged, kept;
};

OpPaths PathsOf(const std::string& install, const Journal& journal, std::uint32_t index) {
    const JournalOp& op = journal.ops[index];
    const std::string directory = install + op.directory;
    // A removed file waits in the install directory, so that its own
    // directory can empty and go too.
    const std::string keptDirectory = op.kind == OpKind::Remove ? install : directory;
    return {directory + op.name, directory + StagedName(journal.token, index),
            keptDirectory + KeptName(journal.token, index)};
}

// What stands at `path`; a path that cannot be looked at counts as Other, so
// nothing is done to it.
plat::PathKind KindAt(const std::string& path) {
    plat::PathInfo info;
    return plat::PathGetInfo(path.c_str(), &info) ? info.kind : plat::PathKind::Other;
}

bool IsFileAt(const std::string& path) { return KindAt(path) == plat::PathKind::File; }

Status Rename(const std::string& from, const std::string& to) {
    if (plat::PathRename(from.c_str(), to.c_str())) return {};
    return LastFileStatus(StatusCode::WriteError);
}

// Brings op `index` to its new state from wherever it stands.
Status Forward(const std::string& install, const Journal& journal, std::uint32_t index) {
    const JournalOp& op = journal.ops[index];
    const OpPaths paths = PathsOf(install, journal, index);
    switch (op.kind) {
    case OpKind::Directory:
        if (KindAt(paths.target) == plat::PathKind::Directory) return {};
        if (!plat::DirectoryCreate(paths.target.c_str())) return LastFileStatus(StatusCode::WriteError);
        return {};
    case OpKind::Create:
        if (!IsFileAt(paths.staged)) return {};  // already in place
        return Rename(paths.staged, paths.target);
    case OpKind::Replace:
        if (!IsFileAt(paths.staged)) return {};  // already in place
        // The old file is kept under the transaction's name until the end,
        // so that every step before the end can be undone: as a second name
        // of the same file, so that the target's name never goes missing
        // (the rename below replaces it in one step), or, where the file
        // system has no links, by moving it aside.
        if (!IsFileAt(paths.kept) && !plat::PathLink(paths.target.c_str(), paths.kept.c_str()) &&
            IsFileAt(paths.target)) {
            if (Status kept = Rename(paths.target, paths.kept); !kept.Ok()) return kept;
        }
        return Rename(paths.staged, paths.target);
    case OpKind::Remove:
        // Moved aside under the kept name, deleted with the other kept files
        // at the end.
        if (IsFileAt(paths.kept) || !IsFileAt(paths.target)) return {};
        return Rename(paths.target, paths.kept);
    case OpKind::RemoveDirectory:
        return {};  // at the end, once the kept files are gone (RemoveDirectories)
    }
    return {};
}

// Brings op `index` back to its old state from wherever it stands.
// `renamed`: renames may have happened (the journal reached "commit"), so a
// created file whose staged copy is gone is the new file in its place.
Status Back(const std::string& install, const Journal& journal, std::uint32_t index, bool renamed) {
    const JournalOp& op = journal.ops[index];
    const OpPaths paths = PathsOf(install, journal, index);
    Status status;
    switch (op.kind) {
    case OpKind::Directory:
        // Only an empty directory goes: one the player filled meanwhile stays.
        if (KindAt(paths.target) == plat::PathKind::Directory) (void)plat::DirectoryRemove(paths.target.c_str());
        return {};
    case OpKind::Create:
        if (IsFileAt(paths.staged)) {
            if (!plat::FileDelete(paths.staged.c_str())) status = LastFileStatus(StatusCode::WriteError);
        } else if (renamed && IsFileAt(paths.target)) {
            if (!plat::FileDelete(paths.target.c_str())) status = LastFileStatus(StatusCode::WriteError);
        }
        return status;
    case OpKind::Replace:
        if (IsFileAt(paths.kept)) {
            // While the new file is still staged, a target beside the kept
            // name is the old file itself (the kept name is its second
            // name): only that name goes. Otherwise the old file returns.
            if (IsFileAt(paths.staged) && IsFileAt(paths.target)) {
                if (!plat::FileDelete(paths.kept.c_str())) status = LastFileStatus(StatusCode::WriteError);
            } else {
                status = Rename(paths.kept, paths.target);
            }
        }
        if (IsFileAt(paths.staged) && !plat::FileDelete(paths.staged.c_str()) && status.Ok())
            status = LastFileStatus(StatusCode::WriteError);
        return status;
    case OpKind::Remove:
        // Something that took the name meanwhile is not replaced: the kept
        // file then stays, under its kept name.
        if (IsFileAt(paths.kept) && KindAt(paths.target) == plat::PathKind::Missing)
            status = Rename(paths.kept, paths.target);
        return status;
    case OpKind::RemoveDirectory:
        if (KindAt(paths.target) == plat::PathKind::Missing && !plat::DirectoryCreate(paths.target.c_str()))
            status = LastFileStatus(StatusCode::WriteError);
        return status;
    }
    return status;
}

// Undoes every op, the last first; the first failure is reported, the rest
// still tried.
Status BackAll(const std::string& install, const Journal& journal, std::string* failedPath) {
    const bool renamed = journal.state != JournalState::Prepared;
    Status first;
    for (std::uint32_t i = static_cast<std::uint32_t>(journal.ops.size()); i-- > 0;) {
        Status status = Back(install, journal, i, renamed);
        if (!status.Ok() && first.Ok()) {
            first = status;
            if (failedPath) *failedPath = PathsOf(install, journal, i).target;
        }
    }
    return first;
}

Status ForwardAll(const std::string& install, const Journal& journal, std::string* failedPath) {
    for (std::uint32_t i = 0; i < journal.ops.size(); ++i) {
        if (Status status = Forward(install, journal, i); !status.Ok()) {
            if (failedPath) *failedPath = PathsOf(install, journal, i).target;
            return status;
        }
    }
    return {};
}

// After a complete forward pass: the kept old files go.
Status RemoveKept(const std::string& install, const Journal& journal) {
    Status first;
    for (std::uint32_t i = 0; i < journal.ops.size(); ++i) {
        if (journal.ops[i].kind != OpKind::Replace && journal.ops[i].kind != OpKind::Remove) continue;
        const std::string kept = PathsOf(install, journal, i).kept;
        if (IsFileAt(kept) && !plat::FileDelete(kept.c_str()) && first.Ok())
            first = LastFileStatus(StatusCode::WriteError);
    }
    return first;
}

// After the kept files went: the directories the new release no longer has,
// children before parents, each only when empty (what the player put there
// keeps it).
void RemoveDirectories(const std::string& install, const Journal& journal) {
    for (std::uint32_t i = 0; i < journal.ops.size(); ++i) {
        if (journal.ops[i].kind != OpKind::RemoveDirectory) continue;
        const std::string target = PathsOf(install, journal, i).target;
        if (KindAt(target) == plat::PathKind::Directory) (void)plat::DirectoryRemove(target.c_str());
    }
}

Status Flush(const std::string& install) {
    if (plat::FlushFileSystem(install.c_str())) return {};
    return LastFileStatus(StatusCode::WriteError);
}

// Completes a journal that reached "commit": files, version, clean-up.
Status Complete(const std::string& install, const Journal& journal, VersionWriter writeVersion,
                std::string* failedPath) {
    if (Status status = ForwardAll(install, journal, failedPath); !status.Ok()) return status;
    if (Status status = Flush(install); !status.Ok()) return status;
    if (writeVersion) writeVersion(journal.version.c_str());
    // What is left to clean stays listed in the journal for the next start.
    if (!RemoveKept(install, journal).Ok() || !Flush(install).Ok()) return {};
    RemoveDirectories(install, journal);
    if (!Flush(install).Ok()) return {};
    (void)RemoveJournal(install);
    return {};
}

std::uint32_t NewToken() {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::uint64_t mixed = now ^ reinterpret_cast<std::uintptr_t>(&now);
    mixed ^= mixed >> 33;
    mixed *= 0xff51afd7ed558ccdull;
    mixed ^= mixed >> 33;
    return static_cast<std::uint32_t>(mixed);
}

}  // namespace

Transaction::Transaction(std::string installDirectory, std::string version) : install_(std::move(installDirectory)) {
    journal_.version = std::move(version);
    journal_.token = NewToken();
}

Transaction::~Transaction() {
    if (begun_ && !finished_) RollBack();
}

std::uint32_t Transaction::AddDirectory(const std::string& directory, const std::string& name) {
    items_.push_back(Item{ItemKind::Directory, directory, name, 0, -1});
    return static_cast<std::uint32_t>(items_.size() - 1);
}

std::uint32_t Transaction::AddFile(const std::string& directory, const std::string& name, std::uint64_t size) {
    items_.push_back(Item{ItemKind::File, directory, name, size, -1});
    return static_cast<std::uint32_t>(items_.size() - 1);
}

std::uint32_t Transaction::AddRemoval(const std::string& directory, const std::string& name, bool isDirectory) {
    items_.push_back(Item{isDirectory ? ItemKind::RemoveDirectory : ItemKind::RemoveFile, directory, name, 0, -1});
    return static_cast<std::uint32_t>(items_.size() - 1);
}

std::string Transaction::PathOf(std::uint32_t item) const {
    return install_ + items_[item].relativeDirectory + items_[item].name;
}

bool Transaction::CreatesDirectory(std::uint32_t item) const {
    return items_[item].kind == ItemKind::Directory && items_[item].op >= 0;
}

bool Transaction::Removes(std::uint32_t item) const {
    return (items_[item].kind == ItemKind::RemoveFile || items_[item].kind == ItemKind::RemoveDirectory) &&
           items_[item].op >= 0;
}

Status Transaction::CheckAncestors(std::uint32_t item, bool* present, std::string* failedPath) const {
    // A removal may lie below directories the patch does not write to: each
    // of them must be a directory of the game, not a link that would make
    // the removal reach outside it.
    const std::string& relative = items_[item].relativeDirectory;
    *present = true;
    for (std::size_t end = relative.find('\\'); end != std::string::npos; end = relative.find('\\', end + 1)) {
        *failedPath = install_ + relative.substr(0, end);
        const plat::PathKind kind = KindAt(*failedPath);
        if (kind == plat::PathKind::Link) return {StatusCode::LinkRefused};
        if (kind != plat::PathKind::Directory) {
            *present = false;
            return {};
        }
    }
    return {};
}

Status Transaction::Check(std::string* failedPath) {
    journal_.ops.clear();
    *failedPath = install_;
    plat::PathInfo info;
    if (!plat::PathGetInfo(install_.c_str(), &info)) return LastFileStatus(StatusCode::ReadError);
    // The install directory itself may be a link the player made; below it
    // nothing is followed.
    if (info.kind == plat::PathKind::Missing) return {StatusCode::PathMissing, plat::kFileErrorPathNotFound};
    if (info.kind != plat::PathKind::Directory && info.kind != plat::PathKind::Link)
        return {StatusCode::PathMissing, plat::kFileErrorPathNotFound};

    std::uint64_t needed = kSpareBytes;
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        *failedPath = PathOf(i);
        if (!plat::PathGetInfo(failedPath->c_str(), &info)) return LastFileStatus(StatusCode::ReadError);
        if (info.kind == plat::PathKind::Link) return {StatusCode::LinkRefused};
        OpKind kind;
        if (item.kind == ItemKind::RemoveFile || item.kind == ItemKind::RemoveDirectory) {
            bool present = false;
            if (Status status = CheckAncestors(i, &present, failedPath); !status.Ok()) return status;
            *failedPath = PathOf(i);
            if (!present) continue;
            if (item.kind == ItemKind::RemoveDirectory) {
                if (info.kind != plat::PathKind::Directory) continue;
                kind = OpKind::RemoveDirectory;
            } else {
                // Only a file is removed; anything else of that name is left.
                if (info.kind != plat::PathKind::File) continue;
                if (info.readOnly) return {StatusCode::AccessDenied, plat::kFileErrorAccessDenied};
                kind = OpKind::Remove;
            }
        } else if (item.kind == ItemKind::Directory) {
            if (info.kind == plat::PathKind::Directory) continue;
            if (info.kind != plat::PathKind::Missing) return {StatusCode::AccessDenied, plat::kFileErrorAccessDenied};
            kind = OpKind::Directory;
        } else {
            if (info.kind == plat::PathKind::File) {
                if (info.readOnly) return {StatusCode::AccessDenied, plat::kFileErrorAccessDenied};
                kind = OpKind::Replace;
            } else if (info.kind == plat::PathKind::Missing) {
                kind = OpKind::Create;
            } else {
                return {StatusCode::AccessDenied, plat::kFileErrorAccessDenied};
            }
            needed += item.size + kClusterBytes;
        }
        item.op = static_cast<int>(journal_.ops.size());
        journal_.ops.push_back(JournalOp{kind, item.relativeDirectory, item.name});
    }

    *failedPath = install_;
    std::uint64_t free = 0;
    if (plat::VolumeFreeSpace(install_.c_str(), &free) && free < needed)
        return {StatusCode::NoSpace, plat::kFileErrorDiskFull};
    failedPath->clear();
    return {};
}

Status Transaction::Begin() {
    journal_.state = JournalState::Prepared;
    if (Status status = WriteJournal(install_, journal_); !status.Ok()) return status;
    begun_ = true;
    return {};
}

Status Transaction::StageDirectory(std::uint32_t item) {
    const Item& entry = items_[item];
    if (entry.op < 0) return {};
    return Forward(install_, journal_, static_cast<std::uint32_t>(entry.op));
}

Status Transaction::OpenFile(std::uint32_t item, FileHandleOwner* file) {
    const Item& entry = items_[item];
    const std::string staged = install_ + entry.relativeDirectory + StagedName(journal_.token, entry.op);
    file->Reset(plat::FileCreate(staged.c_str(), plat::kFileGenericWrite, 0, plat::kFileCreateNew));
    if (!file->IsOpen()) return LastFileStatus(StatusCode::WriteError);
    return {};
}

Status Transaction::FinishFile(std::uint32_t item, FileHandleOwner* file) {
    Status status;
    if (!plat::FileFlush(file->Get())) status = LastFileStatus(StatusCode::WriteError);
    if (!file->Close() && status.Ok()) status = LastFileStatus(StatusCode::WriteError);
    return status;
}

Status Transaction::StageBytes(std::uint32_t item, const std::string& bytes) {
    const Item& entry = items_[item];
    return WriteNewFile(install_ + entry.relativeDirectory + StagedName(journal_.token, entry.op), bytes);
}

Status Transaction::CheckDirectories(std::string* failedPath) const {
    // A link planted below the game folder since the check would make the
    // renames reach outside it.
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
        if (items_[i].kind == ItemKind::RemoveFile && items_[i].op >= 0) {
            bool present = false;
            if (Status status = CheckAncestors(i, &present, failedPath); !status.Ok()) return status;
            if (!present) return {StatusCode::LinkRefused};
            continue;
        }
        if (items_[i].kind != ItemKind::Directory) continue;
        if (KindAt(PathOf(i)) != plat::PathKind::Directory) {
            *failedPath = PathOf(i);
            return {StatusCode::LinkRefused};
        }
    }
    return {};
}

Status Transaction::InUseCheck(PatchListener* listener, std::string* failedPath) {
    for (std::uint32_t i = 0; i < journal_.ops.size(); ++i) {
        if (journal_.ops[i].kind != OpKind::Replace && journal_.ops[i].kind != OpKind::Remove) continue;
        const std::string target = PathsOf(install_, journal_, i).target;
        for (;;) {
            // Held by nobody else: opened for reading and writing, shared
            // with nobody.
            FileHandleOwner probe(plat::FileCreate(target.c_str(), plat::kFileGenericRead | plat::kFileGenericWrite,
                                                   0, plat::kFileOpenExisting));
            if (probe.IsOpen()) break;
            Status status = LastFileStatus(StatusCode::WriteError);
            if (status.code != StatusCode::InUse || !listener || !listener->RetryInUse(target)) {
                *failedPath = target;
                return status;
            }
        }
    }
    return {};
}

Status Transaction::Commit(PatchListener* listener, VersionWriter writeVersion, std::string* failedPath) {
    Status status = Flush(install_);
    if (!status.Ok()) *failedPath = install_;
    if (status.Ok()) status = CheckDirectories(failedPath);
    if (status.Ok()) status = InUseCheck(listener, failedPath);
    if (status.Ok()) {
        journal_.state = JournalState::Commit;
        status = WriteJournal(install_, journal_);
        if (!status.Ok()) {
            *failedPath = install_ + kJournalName;
            journal_.state = JournalState::Prepared;
        }
    }
    if (status.Ok()) {
        status = ForwardAll(install_, journal_, failedPath);
        if (!status.Ok()) {
            // Undo, and say so in the journal first, so that a stop while
            // undoing is undone too.
            journal_.state = JournalState::RollBack;
            (void)WriteJournal(install_, journal_);
        }
    }
    if (!status.Ok()) {
        RollBack();
        return status;
    }
    finished_ = true;
    return Complete(install_, journal_, writeVersion, nullptr);
}

void Transaction::RollBack() {
    if (!begun_ || finished_) return;
    finished_ = true;
    // What cannot be undone now stays in the journal for the next start.
    if (BackAll(install_, journal_, nullptr).Ok() && Flush(install_).Ok()) (void)RemoveJournal(install_);
}

namespace {
Status Recover(const std::string& installDirectory, VersionWriter writeVersion, std::string* failedPath);
}  // namespace

Status RecoverPatch(const std::string& installDirectory, VersionWriter writeVersion, std::string* failedPath) {
    try {
        return Recover(installDirectory, writeVersion, failedPath);
    } catch (const std::bad_alloc&) {
        return {StatusCode::NoMemory};  // the journal stays for the next start
    }
}

namespace {

Status Recover(const std::string& installDirectory, VersionWriter writeVersion, std::string* failedPath) {
    Journal journal;
    Status status = ReadJournal(installDirectory, &journal);
    if (status.code == StatusCode::NotFound) {
        // A stop while the first journal was written leaves its temporary
        // file, and nothing else.
        (void)plat::FileDelete((installDirectory + kJournalTemporaryName).c_str());
        return {};
    }
    if (!status.Ok()) {
        if (failedPath) *failedPath = installDirectory + kJournalName;
        return status;
    }
    if (journal.state == JournalState::Commit) return Complete(installDirectory, journal, writeVersion, failedPath);
    if (Status back = BackAll(installDirectory, journal, failedPath); !back.Ok()) return back;
    if (Status flushed = Flush(installDirectory); !flushed.Ok()) return flushed;
    return RemoveJournal(installDirectory);
}

}  // namespace

bool IsTransactionName(const char* name) {
    auto startsWith = [name](const char* prefix) {
        std::size_t i = 0;
        for (; prefix[i]; ++i) {
            const char c = name[i];
            const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            if (folded != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("~vmp") || startsWith("~vermore-patch.journal");
}

}  // namespace patch
