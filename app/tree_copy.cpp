// The tree copy as a transaction: plan, check, stage, commit.
#include "app/tree_copy.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "app/uninstall_log.h"
#include "archive/archive.h"
#include "archive/entry_info.h"
#include "archive/tree_walk.h"
#include "foundation/heap/heap.h"
#include "platform/file_system.h"

namespace {

constexpr std::uint32_t kCopyStep = 65536;

// One directory level of the plan: its log, or the element of an enclosing
// level's log that lists a directory the patch creates.
struct PlanLevel {
    std::string relative;                // from the install directory, '\'-terminated; empty for it
    std::unique_ptr<UninstallLog> log;   // this level's own log; null when it has none (or is new)
    EDescription* newDirectory = nullptr;  // for a new directory: its element in an enclosing log
    FileIndex newFiles;                    // the "file" children of that element
    bool created = false;                // the directory does not exist yet
};

struct StagedLog {
    std::uint32_t item;
    std::string text;
};

bool SameNameNoCase(const char* a, const char* b) { return EString(a).CompareNoCase(b) == 0; }

// Walk 1: the plan.
class PlanVisitor : public ArchiveTreeVisitor {
public:
    PlanVisitor(patch::Transaction& transaction, const EString& install)
        : transaction_(transaction), install_(install.GetText() ? install.GetText() : "") {
        levels_.push_back(OpenLevel(std::string(), nullptr));
    }

    Status EnterDirectory(const ArchiveWalkItem& item) override {
        PlanLevel& parent = *levels_.back();
        const char* name = item.info.GetName();
        order_.push_back(transaction_.AddDirectory(parent.relative, name));
        levels_.push_back(OpenLevel(parent.relative + name + "\\", &parent));
        if (levels_.back()->created) {
            // Listed where the installer lists its own: a nested "directory"
            // element in the nearest enclosing log that has a node for it.
            levels_.back()->newDirectory = AddDirectoryEntry(NodeOf(parent), name);
        }
        return {};
    }

    Status LeaveDirectory(const ArchiveWalkItem&) override {
        Status status = CloseLevel(*levels_.back());
        levels_.pop_back();
        return status;
    }

    Status VisitFile(const ArchiveWalkItem& item) override {
        PlanLevel& level = *levels_.back();
        const char* name = item.info.GetName();
        // The level's log is written by the patch itself; an entry of the
        // same name would be two contents for one file.
        if (level.log && level.log->loaded && SameNameNoCase(name, kUninstallLogName)) return {StatusCode::BadName};
        // Nor may an entry take a name the transaction keeps for itself.
        if (patch::IsTransactionName(name)) return {StatusCode::BadName};
        order_.push_back(transaction_.AddFile(level.relative, name, item.info.size));
        KRTError recorded = krtErrorSuccess;
        if (level.newDirectory) recorded = AddFileTo(level.newDirectory, level.newFiles, name);
        else if (level.log) recorded = AddFileEntry(*level.log, name);
        return recorded == krtErrorSuccess ? Status() : Status(StatusCode::NoMemory);
    }

    // The install directory's level, after the walk.
    Status Finish() {
        Status status = CloseLevel(*levels_.front());
        levels_.clear();
        return status;
    }

    const std::vector<std::uint32_t>& Order() const { return order_; }
    std::vector<StagedLog>& Logs() { return logs_; }

private:
    std::unique_ptr<PlanLevel> OpenLevel(std::string relative, const PlanLevel* parent) {
        auto level = std::make_unique<PlanLevel>();
        level->relative = std::move(relative);
        const std::string path = install_ + level->relative;
        plat::PathInfo info;
        const bool known = plat::PathGetInfo(path.c_str(), &info);
        level->created = known && info.kind == plat::PathKind::Missing;
        if (parent && parent->created) level->created = true;
        if (!known || info.kind != plat::PathKind::Directory) return level;  // the check says what is wrong
        // Only a plain file is a log: a link would have the log of another
        // folder read here and replaced by one of this folder.
        plat::PathInfo logInfo;
        const std::string logPath = path + kUninstallLogName;
        if (!plat::PathGetInfo(logPath.c_str(), &logInfo) || logInfo.kind != plat::PathKind::File) return level;
        level->log = std::make_unique<UninstallLog>();
        LoadUninstallLog(*level->log, EString(path.c_str()));
        if (!level->log->loaded) level->log.reset();
        return level;
    }

    // The directory node that files and new directories of `level` go to.
    EDescription* NodeOf(const PlanLevel& level) {
        if (level.newDirectory) return level.newDirectory;
        return level.log ? level.log->directoryNode : nullptr;
    }

    // The level's log: its new text becomes a file of the transaction, after
    // everything of the level, and the log is closed again.
    Status CloseLevel(PlanLevel& level) {
        if (!level.log) return {};
        std::string text;
        const bool rewrite = BuildUninstallLogText(*level.log, &text);
        // A log that memory did not suffice to read or to write anew would
        // be left without the patch's files: the patch fails instead.
        const bool starved = level.log->outOfMemory;
        level.log.reset();  // closes the file: the commit replaces it
        if (starved) return {StatusCode::NoMemory};
        if (!rewrite) return {};
        const std::uint32_t item = transaction_.AddFile(level.relative, kUninstallLogName, text.size());
        logs_.push_back(StagedLog{item, std::move(text)});
        return {};
    }

    patch::Transaction& transaction_;
    std::string install_;
    std::vector<std::unique_ptr<PlanLevel>> levels_;
    std::vector<std::uint32_t> order_;  // the transaction's items in walk order
    std::vector<StagedLog> logs_;
};

// Walk 2: every entry decoded, checked and staged, in the same order.
class StageVisitor : public ArchiveTreeVisitor {
public:
    StageVisitor(ORVASArchive& archive, patch::Transaction& transaction, const std::vector<std::uint32_t>& order,
                 patch::PatchListener* listener)
        : archive_(archive), transaction_(transaction), order_(order), listener_(listener),
          buffer_(new (std::nothrow) unsigned char[kCopyStep]) {}

    Status EnterDirectory(const ArchiveWalkItem&) override {
        failedItem_ = Next();
        return transaction_.StageDirectory(failedItem_);
    }

    Status VisitFile(const ArchiveWalkItem& item) override {
        failedItem_ = Next();
        if (!buffer_) return {StatusCode::NoMemory};
        if (archive_.OpenFile(item.info.GetName(), nullptr, 1) != krtErrorSuccess) return EntryFailure();
        patch::FileHandleOwner output;
        Status status = transaction_.OpenFile(failedItem_, &output);
        const std::uint64_t length = item.info.size;
        for (std::uint64_t copied = 0; status.Ok() && copied < length;) {
            const std::uint32_t step =
                length - copied < kCopyStep ? static_cast<std::uint32_t>(length - copied) : kCopyStep;
            const std::uint32_t read = archive_.Read(buffer_.get(), step);
            if (read < step) {
                status = EntryFailure(StatusCode::Truncated);
                break;
            }
            status = patch::WriteAll(output.Get(), buffer_.get(), read);
            if (status.Ok() && listener_) listener_->BytesWritten(read);
            copied += read;
        }
        // The entry's check value is known at its end: a mismatch fails the
        // patch, before anything of the game changed.
        if (archive_.CloseFile() != krtErrorSuccess && status.Ok()) status = Reason(StatusCode::CheckFailed);
        if (status.Ok()) status = transaction_.FinishFile(failedItem_, &output);
        if (status.Ok() && listener_) listener_->FileDone();
        return status;
    }

    std::uint32_t FailedItem() const { return failedItem_; }

private:
    std::uint32_t Next() { return order_[next_++]; }

    // What the archive says of the entry that failed, or `otherwise`.
    Status Reason(StatusCode otherwise) {
        const Status reason = archive_.GetLastStatus();
        return reason.Ok() ? Status(otherwise) : reason;
    }
    Status EntryFailure(StatusCode otherwise = StatusCode::CheckFailed) {
        const Status reason = Reason(otherwise);
        (void)archive_.CloseFile();
        return reason;
    }

    ORVASArchive& archive_;
    patch::Transaction& transaction_;
    const std::vector<std::uint32_t>& order_;
    patch::PatchListener* listener_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t next_ = 0;
    std::uint32_t failedItem_ = 0;
};

}  // namespace

namespace {

// While a patch runs, an allocation the engine's heap cannot serve fails at
// once and is counted, instead of asking the player to retry again and again:
// a patch that lost memory somewhere (a log read only in part, for one)
// fails as a whole, once, and changes nothing.
std::atomic<std::uint32_t> g_allocationsRefused{0};

int RefuseAllocation(int) {
    g_allocationsRefused.fetch_add(1, std::memory_order_relaxed);
    return 1;  // give up
}

class AllocationWatch {
public:
    AllocationWatch() : start_(g_allocationsRefused.load()), previous_(krtHeapHookNoMemory(RefuseAllocation)) {}
    ~AllocationWatch() { (void)krtHeapHookNoMemory(previous_); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    bool Refused() const { return g_allocationsRefused.load() != start_; }

private:
    std::uint32_t start_;
    KRTHeapNoMemoryHook previous_;
};

Status Apply(ORVASArchive& archive, const EString& directory, const char* version, patch::VersionWriter writeVersion,
             patch::PatchListener* listener, CopyFailure* failure) {
    const std::string install = directory.GetText() ? directory.GetText() : "";
    patch::Transaction transaction(install, version ? version : "");
    auto fail = [&](Status status, const std::string& path) {
        failure->status = status;
        failure->path = EString(path.c_str());
        return status;
    };
    *failure = CopyFailure{};
    AllocationWatch memory;

    // 1. Plan (the logs are read and closed again here).
    PlanVisitor plan(transaction, directory);
    EString walkPath;
    Status status = WalkArchiveTree(archive, plan, {}, &walkPath);
    if (status.Ok()) status = plan.Finish();
    if (status.Ok() && memory.Refused()) status = Status(StatusCode::NoMemory);
    if (!status.Ok()) return fail(status, install + (walkPath.GetText() ? walkPath.GetText() : ""));

    // 2. Check.
    std::string failedPath;
    if (status = transaction.Check(&failedPath); !status.Ok()) return fail(status, failedPath);

    // 3. Stage.
    if (status = transaction.Begin(); !status.Ok()) return fail(status, install + patch::kJournalName);
    StageVisitor stage(archive, transaction, plan.Order(), listener);
    status = WalkArchiveTree(archive, stage, {}, &walkPath);
    if (!status.Ok()) return fail(status, transaction.PathOf(stage.FailedItem()));
    for (const StagedLog& log : plan.Logs()) {
        if (status = transaction.StageBytes(log.item, log.text); !status.Ok())
            return fail(status, transaction.PathOf(log.item));
    }
    if (memory.Refused()) return fail(Status(StatusCode::NoMemory), std::string());

    // 4. Commit.
    if (status = transaction.Commit(listener, writeVersion, &failedPath); !status.Ok())
        return fail(status, failedPath);
    return {};
}

}  // namespace

Status ApplyTree(ORVASArchive& archive, const EString& directory, const char* version,
                 patch::VersionWriter writeVersion, patch::PatchListener* listener, CopyFailure* failure) {
    // The plan and the logs live in standard containers: memory running out
    // there fails the patch once, cleanly (the transaction, unwound, undoes
    // whatever it did), and never leaves the program.
    try {
        return Apply(archive, directory, version, writeVersion, listener, failure);
    } catch (const std::bad_alloc&) {
        *failure = CopyFailure{Status(StatusCode::NoMemory), EString()};
        return failure->status;
    }
}

int CopyTree(ORVASArchive& archive, EString directory, patch::PatchListener* listener) {
    CopyFailure failure;
    return ApplyTree(archive, directory, "", nullptr, listener, &failure).Ok() ? 0 : 1;
}
