// The tree copy as a transaction: plan, check, stage, commit.
#include "app/tree_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "app/uninstall_log.h"
#include "archive/archive.h"
#include "archive/entry_info.h"
#include "archive/parallel_decode.h"
#include "archive/tree_walk.h"
#include "foundation/heap/heap.h"
#include "platform/file_system.h"

namespace {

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

// The one walk: the plan, and the entries to decode.
class PlanVisitor : public ArchiveTreeVisitor {
public:
    PlanVisitor(patch::Transaction& transaction, const EString& install)
        : transaction_(transaction), install_(install.GetText() ? install.GetText() : "") {
        levels_.push_back(OpenLevel(std::string(), nullptr));
    }

    Status EnterDirectory(const ArchiveWalkItem& item) override {
        PlanLevel& parent = *levels_.back();
        const char* name = item.info.GetName();
        directories_.push_back(transaction_.AddDirectory(parent.relative, name));
        decoding_.EnterDirectory(item);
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
        files_.push_back(transaction_.AddFile(level.relative, name, item.info.size));
        decoding_.VisitFile(item);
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

    // The transaction's items of the directories and of the file entries,
    // in walk order (item numbers grow along the walk); the file entries
    // again as the decoder's plan (entry n is item files[n]).
    const std::vector<std::uint32_t>& Directories() const { return directories_; }
    const std::vector<std::uint32_t>& Files() const { return files_; }
    DecodePlan& Entries() { return entries_; }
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
        level.log.reset();  // closes the file: the commit replaces it
        if (!rewrite) return {};
        const std::uint32_t item = transaction_.AddFile(level.relative, kUninstallLogName, text.size());
        logs_.push_back(StagedLog{item, std::move(text)});
        return {};
    }

    patch::Transaction& transaction_;
    std::string install_;
    std::vector<std::unique_ptr<PlanLevel>> levels_;
    std::vector<std::uint32_t> directories_;
    std::vector<std::uint32_t> files_;
    DecodePlan entries_;
    DecodePlanBuilder decoding_{entries_};
    std::vector<StagedLog> logs_;
};

// Stage: every entry decoded, checked and written beside its target. The
// decoder (archive/parallel_decode.h) reads the entries, on several threads
// at once, and checks each at its end; these hold the staged files.
class StagedFile : public EntrySink {
public:
    StagedFile(patch::Transaction& transaction, std::uint32_t item) : transaction_(transaction), item_(item) {}

    Status Open() { return transaction_.OpenFile(item_, &output_); }
    Status Write(const void* bytes, std::uint32_t count) override { return patch::WriteAll(output_.Get(), bytes, count); }
    // The entry passed its check: the file is made durable and closed. A
    // file that fails is closed as it is; undoing the transaction removes
    // it.
    Status Finish() override { return transaction_.FinishFile(item_, &output_); }

private:
    patch::Transaction& transaction_;
    std::uint32_t item_;
    patch::FileHandleOwner output_;
};

class StageTarget : public DecodeTarget, public DecodeObserver {
public:
    StageTarget(patch::Transaction& transaction, const std::vector<std::uint32_t>& files,
                patch::PatchListener* listener)
        : transaction_(transaction), files_(files), listener_(listener) {}

    // On a worker thread: the transaction only reads its plan here.
    Status OpenSink(std::size_t entry, std::unique_ptr<EntrySink>* sink) override {
        auto file = std::make_unique<StagedFile>(transaction_, files_[entry]);
        Status status = file->Open();
        if (status.Ok()) *sink = std::move(file);
        return status;
    }

    // On the thread that applies the patch, as the listener expects.
    void BytesDone(std::uint64_t bytes) override {
        for (; listener_ && bytes != 0;) {
            const auto step = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
            listener_->BytesWritten(step);
            bytes -= step;
        }
    }
    void EntryDone(std::size_t, bool ok) override {
        if (ok && listener_) listener_->FileDone();
    }

private:
    patch::Transaction& transaction_;
    const std::vector<std::uint32_t>& files_;
    patch::PatchListener* listener_;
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
             patch::PatchListener* listener, CopyFailure* failure, const ApplyOptions& options) {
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

    // 3. Stage: the directories in walk order, then the entries.
    if (status = transaction.Begin(); !status.Ok()) return fail(status, install + patch::kJournalName);
    const std::vector<std::uint32_t>& files = plan.Files();
    Status directoryFailure;
    std::uint32_t failedDirectory = 0;
    for (std::uint32_t item : plan.Directories()) {
        if (directoryFailure = transaction.StageDirectory(item); !directoryFailure.Ok()) {
            // The entries listed before it are still staged: a walk in
            // listing order would have met a failure among them first.
            failedDirectory = item;
            plan.Entries().Truncate(std::lower_bound(files.begin(), files.end(), item) - files.begin());
            break;
        }
    }
    DecodeOptions decoding;
    decoding.workers = options.workers;
    ParallelDecoder decoder(archive, options.openReader, decoding);
    StageTarget target(transaction, files, listener);
    const DecodeResult decoded = decoder.Run(plan.Entries(), target, &target);
    if (!decoded.status.Ok()) {
        const std::size_t entry = decoded.failures.empty() ? 0 : decoded.failures.front().entry;
        return fail(decoded.status, entry < files.size() ? transaction.PathOf(files[entry]) : std::string());
    }
    if (!directoryFailure.Ok()) return fail(directoryFailure, transaction.PathOf(failedDirectory));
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
                 patch::VersionWriter writeVersion, patch::PatchListener* listener, CopyFailure* failure,
                 const ApplyOptions& options) {
    // The plan and the logs live in standard containers: memory running out
    // there fails the patch once, cleanly (the transaction, unwound, undoes
    // whatever it did), and never leaves the program.
    try {
        return Apply(archive, directory, version, writeVersion, listener, failure, options);
    } catch (const std::bad_alloc&) {
        *failure = CopyFailure{Status(StatusCode::NoMemory), EString()};
        return failure->status;
    }
}

int CopyTree(ORVASArchive& archive, EString directory, patch::PatchListener* listener) {
    CopyFailure failure;
    return ApplyTree(archive, directory, "", nullptr, listener, &failure).Ok() ? 0 : 1;
}
