// The tree copy as a transaction: plan, check, stage, commit.
#include "app/tree_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "app/release_check.h"
#include "app/uninstall_log.h"
#include "archive/archive.h"
#include "archive/entry_info.h"
#include "archive/parallel_decode.h"
#include "archive/tree_walk.h"
#include "codecs/delta_decoder.h"
#include "codecs/sha256.h"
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

// The one walk: the plan, and the entries to decode.
class PlanVisitor : public ArchiveTreeVisitor {
public:
    PlanVisitor(patch::Transaction& transaction, const EString& install, const patch::Manifest* manifest)
        : transaction_(transaction), install_(install.GetText() ? install.GetText() : ""), manifest_(manifest) {
        if (manifest_) matched_.assign(manifest_->files.size(), false);
        walk_.push_back(LevelOf(std::string(), nullptr));
    }

    Status EnterDirectory(const ArchiveWalkItem& item) override {
        PlanLevel& parent = *walk_.back();
        const char* name = item.info.GetName();
        directories_.push_back(transaction_.AddDirectory(parent.relative, name));
        decoding_.EnterDirectory(item);
        PlanLevel* level = LevelOf(parent.relative + name + "\\", &parent);
        walk_.push_back(level);
        if (level->created && !level->newDirectory) {
            // Listed where the installer lists its own: a nested "directory"
            // element in the nearest enclosing log that has a node for it.
            level->newDirectory = AddDirectoryEntry(NodeOf(parent), name);
        }
        return {};
    }

    Status LeaveDirectory(const ArchiveWalkItem&) override {
        walk_.pop_back();
        return {};
    }

    Status VisitFile(const ArchiveWalkItem& item) override {
        PlanLevel& level = *walk_.back();
        const char* name = item.info.GetName();
        // The level's log is written by the patch itself; an entry of the
        // same name would be two contents for one file.
        if (level.log && level.log->loaded && SameNameNoCase(name, kUninstallLogName)) return {StatusCode::BadName};
        // Nor may an entry take a name the transaction keeps for itself.
        if (patch::IsTransactionName(name)) return {StatusCode::BadName};
        // With a manifest, every entry is one of its files, of its size: the
        // hash it gives is checked as the entry is staged.
        const patch::ManifestFile* expected = nullptr;
        if (manifest_) {
            expected = manifest_->FindFile(ManifestPathOf(level.relative + name));
            // A delta's entry is the difference, of its own size.
            if (!expected || (!expected->delta && expected->size != item.info.size)) return {StatusCode::CheckFailed};
            matched_[static_cast<std::size_t>(expected - manifest_->files.data())] = true;
        }
        files_.push_back(transaction_.AddFile(level.relative, name, expected ? expected->size : item.info.size));
        expected_.push_back(expected);
        decoding_.VisitFile(item);
        KRTError recorded = krtErrorSuccess;
        if (level.newDirectory) recorded = AddFileTo(level.newDirectory, level.newFiles, name);
        else if (level.log) recorded = AddFileEntry(*level.log, name);
        return recorded == krtErrorSuccess ? Status() : Status(StatusCode::NoMemory);
    }

    // After the walk: the manifest's removals, then every level's log.
    // `failedPath` names what a failure concerns.
    Status Finish(std::string* failedPath) {
        if (manifest_) {
            for (std::size_t i = 0; i < matched_.size(); ++i) {
                if (matched_[i]) continue;
                // A file the manifest names that the archive lacks.
                *failedPath = install_ + SjisPathOf(manifest_->files[i].path);
                return {StatusCode::CheckFailed};
            }
            for (const patch::ManifestRemoval& removal : manifest_->removals) {
                if (Status status = PlanRemoval(removal); !status.Ok()) {
                    *failedPath = install_ + SjisPathOf(removal.path);
                    return status;
                }
            }
        }
        for (auto& [relative, level] : levels_) {
            if (Status status = CloseLevel(*level); !status.Ok()) {
                *failedPath = install_ + relative + kUninstallLogName;
                return status;
            }
        }
        levels_.clear();
        walk_.clear();
        return {};
    }

    // The transaction's items of the directories and of the file entries,
    // in walk order (item numbers grow along the walk); the file entries
    // again as the decoder's plan (entry n is item files[n]).
    const std::vector<std::uint32_t>& Directories() const { return directories_; }
    const std::vector<std::uint32_t>& Files() const { return files_; }
    DecodePlan& Entries() { return entries_; }
    // The manifest's file for each file entry; null without a manifest.
    const std::vector<const patch::ManifestFile*>& Expected() const { return expected_; }
    std::vector<StagedLog>& Logs() { return logs_; }

private:
    // The level of `relative` (Shift-JIS, '\\'-terminated), opened at its
    // first use and kept, with its log, until the plan ends.
    PlanLevel* LevelOf(const std::string& relative, const PlanLevel* parent) {
        auto found = levels_.find(relative);
        if (found != levels_.end()) return found->second.get();
        auto level = std::make_unique<PlanLevel>();
        level->relative = relative;
        const std::string path = install_ + level->relative;
        plat::PathInfo info;
        const bool known = plat::PathGetInfo(path.c_str(), &info);
        level->created = known && info.kind == plat::PathKind::Missing;
        if (parent && parent->created) level->created = true;
        if (known && info.kind == plat::PathKind::Directory) {  // otherwise the check says what is wrong
            // Only a plain file is a log: a link would have the log of
            // another folder read here and replaced by one of this folder.
            plat::PathInfo logInfo;
            const std::string logPath = path + kUninstallLogName;
            if (plat::PathGetInfo(logPath.c_str(), &logInfo) && logInfo.kind == plat::PathKind::File) {
                level->log = std::make_unique<UninstallLog>();
                LoadUninstallLog(*level->log, EString(path.c_str()));
                if (!level->log->loaded) level->log.reset();
            }
        }
        PlanLevel* result = level.get();
        levels_.emplace(relative, std::move(level));
        return result;
    }

    // A file or directory the new release no longer has: an item of the
    // transaction, and a file taken out of every log that lists it.
    Status PlanRemoval(const patch::ManifestRemoval& removal) {
        const std::size_t slash = removal.path.rfind('/');
        const std::string directory =
            slash == std::string::npos ? std::string() : SjisPathOf(removal.path.substr(0, slash)) + "\\";
        const std::string name = SjisPathOf(slash == std::string::npos ? removal.path : removal.path.substr(slash + 1));
        if (patch::IsTransactionName(name.c_str()) || SameNameNoCase(name.c_str(), kUninstallLogName))
            return {StatusCode::BadName};
        (void)transaction_.AddRemoval(directory, name, removal.directory);
        // The logs forget a removed file, and the element of a removed
        // folder once it lists nothing (its files went before it).
        const EWideString directoryPath((install_ + directory + (removal.directory ? name : std::string())).c_str());
        EWideString wanted = directoryPath;
        if (wanted.GetLength() != 0 && wanted.GetAt(wanted.GetLength() - 1) == u'\\')
            wanted = wanted.Left(wanted.GetLength() - 1);
        // Each enclosing directory's log, from the file's own up to the
        // install directory's (an installer lists a file in one of them).
        std::string ancestor = directory;
        for (;;) {
            PlanLevel* level = LevelOf(ancestor, nullptr);
            if (level->log && level->log->loaded) {
                FileIndex unindexed;
                EDescription* node = FindSetupDirectory(level->log->document, wanted.GetText() ? wanted.GetText() : u"");
                if (removal.directory) {
                    if (node != level->log->directoryNode) (void)RemoveEmptyDirectoryElement(node);
                } else {
                    FileIndex& index = node == level->log->directoryNode ? level->log->files : unindexed;
                    (void)RemoveFileFrom(node, index, name.c_str());
                }
            }
            if (ancestor.empty()) break;
            ancestor = ParentOf(ancestor);
        }
        return {};
    }

    // "a\\b\\" -> "a\\", "a\\" -> "" (Shift-JIS aware: a trail byte may be 0x5C).
    static std::string ParentOf(const std::string& relative) {
        const EString text(relative.c_str());
        const EString trimmed = text.Left(text.GetLength() - 1);
        return trimmed.GetDirectoryPart().GetText() ? trimmed.GetDirectoryPart().GetText() : "";
    }

    // The directory node that files and new directories of `level` go to.
    EDescription* NodeOf(const PlanLevel& level) {
        if (level.newDirectory) return level.newDirectory;
        return level.log ? level.log->directoryNode : nullptr;
    }

    // The level's log: its new text becomes a file of the transaction, after
    // everything else, and the log is closed again.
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
    const patch::Manifest* manifest_;
    std::map<std::string, std::unique_ptr<PlanLevel>> levels_;  // by relative path
    std::vector<PlanLevel*> walk_;                              // the walk's current levels
    std::vector<std::uint32_t> directories_;
    std::vector<std::uint32_t> files_;
    std::vector<const patch::ManifestFile*> expected_;  // of each file entry
    DecodePlan entries_;
    DecodePlanBuilder decoding_{entries_};
    std::vector<bool> matched_;  // of the manifest's files
    std::vector<StagedLog> logs_;
};

// Stage: every entry decoded, checked and written beside its target. The
// decoder (archive/parallel_decode.h) reads the entries, on several threads
// at once, and checks each at its end; these hold the staged files.

// The old file of a delta, read by position.
class OldFile final : public Delta::DeltaOldReader {
public:
    OldFile(plat::FileHandle file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        std::int32_t high = static_cast<std::int32_t>(offset >> 32);
        if (plat::FileSetPointer(file_, static_cast<std::int32_t>(offset & 0xFFFFFFFFu), &high, 0) == 0xFFFFFFFFu &&
            plat::FileGetLastError() != 0)
            return patch::LastFileStatus(StatusCode::ReadError);
        auto* at = static_cast<unsigned char*>(buffer);
        while (count != 0) {
            std::uint32_t moved = 0;
            const std::uint32_t step = count < (1u << 30) ? static_cast<std::uint32_t>(count) : (1u << 30);
            if (!plat::FileRead(file_, at, step, &moved)) return patch::LastFileStatus(StatusCode::ReadError);
            if (moved == 0) return {StatusCode::Truncated};
            at += moved;
            count -= moved;
        }
        return {};
    }

private:
    plat::FileHandle file_;
    std::uint64_t size_;
};

// A file of the transaction, written front to back and hashed on the way.
class StagedOutput final : public Delta::DeltaSink {
public:
    StagedOutput(patch::Transaction& transaction, std::uint32_t item) : transaction_(transaction), item_(item) {}

    Status Open() { return transaction_.OpenFile(item_, &output_); }
    Status Write(const void* bytes, std::size_t count) override {
        hash_.Update(bytes, count);
        const auto* at = static_cast<const unsigned char*>(bytes);
        while (count != 0) {
            const std::uint32_t step = count < (1u << 30) ? static_cast<std::uint32_t>(count) : (1u << 30);
            if (Status status = patch::WriteAll(output_.Get(), at, step); !status.Ok()) return status;
            at += step;
            count -= step;
        }
        return {};
    }
    MirelCL::Sha256Digest Digest() { return hash_.Finish(); }
    // Made durable and closed. A file that fails is closed as it is;
    // undoing the transaction removes it.
    Status Finish() { return transaction_.FinishFile(item_, &output_); }

private:
    patch::Transaction& transaction_;
    std::uint32_t item_;
    patch::FileHandleOwner output_;
    MirelCL::Sha256 hash_;
};

// An entry that holds its file's content.
class StagedFile : public EntrySink {
public:
    StagedFile(patch::Transaction& transaction, std::uint32_t item, const patch::ManifestFile* expected)
        : output_(transaction, item), expected_(expected) {}

    Status Open() { return output_.Open(); }
    Status Write(const void* bytes, std::uint32_t count) override { return output_.Write(bytes, count); }
    // The entry passed its own check; the manifest's hash covers what no
    // check value of the archive does (a raw entry has none).
    Status Finish() override {
        if (expected_ && output_.Digest() != expected_->sha256) return {StatusCode::CheckFailed};
        return output_.Finish();
    }

private:
    StagedOutput output_;
    const patch::ManifestFile* expected_;
};

// An entry that holds the difference from the game's old file: the old file
// is checked against the manifest before it is read, the new one rebuilt
// beside it and checked in turn. A file that already holds the new content
// (a release repaired) is taken as it is.
class StagedDelta : public EntrySink {
public:
    StagedDelta(patch::Transaction& transaction, std::uint32_t item, const patch::ManifestFile& expected)
        : transaction_(transaction), item_(item), expected_(expected), output_(transaction, item) {}

    // The difference only is held; a failure to hold it is NoMemory. (The
    // sinks run on the decoder's threads: nothing may leave them by an
    // exception.)
    Status Write(const void* bytes, std::uint32_t count) override {
        const auto* at = static_cast<const std::uint8_t*>(bytes);
        try {
            delta_.insert(delta_.end(), at, at + count);
        } catch (const std::bad_alloc&) {
            return {StatusCode::NoMemory};
        }
        return {};
    }

    Status Finish() override {
        try {
            return Rebuild();
        } catch (const std::bad_alloc&) {
            return {StatusCode::NoMemory};
        }
    }

private:
    Status Rebuild() {
        const std::string target = transaction_.PathOf(item_);
        patch::FileHandleOwner old(
            plat::FileCreate(target.c_str(), plat::kFileGenericRead, plat::kFileShareRead, plat::kFileOpenExisting));
        if (!old.IsOpen()) return patch::LastFileStatus(StatusCode::ReadError);
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyStep]);
        if (!buffer) return {StatusCode::NoMemory};
        MirelCL::Sha256Digest oldDigest;
        std::uint64_t oldSize = 0;
        if (Status status = patch::HashToEnd(old.Get(), buffer.get(), kCopyStep, &oldDigest, &oldSize); !status.Ok())
            return status;
        const bool alreadyNew = oldSize == expected_.size && oldDigest == expected_.sha256;
        if (!alreadyNew && (oldSize != expected_.oldSize || oldDigest != *expected_.oldSha256))
            return {StatusCode::CheckFailed};  // not the file the difference was made from

        if (Status status = output_.Open(); !status.Ok()) return status;
        Status status;
        if (alreadyNew) {
            std::int32_t high = 0;
            (void)plat::FileSetPointer(old.Get(), 0, &high, 0);
            status = patch::ReadToEnd(old.Get(), buffer.get(), kCopyStep,
                                      [&](const unsigned char* piece, std::uint32_t count) {
                                          return output_.Write(piece, count);
                                      });
        } else {
            OldFile reader(old.Get(), oldSize);
            status = Delta::DecodeDelta(reader, delta_, output_, true).status;
        }
        if (status.Ok() && output_.Digest() != expected_.sha256) status = Status(StatusCode::CheckFailed);
        if (status.Ok()) status = output_.Finish();
        return status;
    }

    patch::Transaction& transaction_;
    std::uint32_t item_;
    const patch::ManifestFile& expected_;
    std::vector<std::uint8_t> delta_;
    StagedOutput output_;
};

class StageTarget : public DecodeTarget, public DecodeObserver {
public:
    StageTarget(patch::Transaction& transaction, const std::vector<std::uint32_t>& files,
                const std::vector<const patch::ManifestFile*>& expected, patch::PatchListener* listener)
        : transaction_(transaction), files_(files), expected_(expected), listener_(listener) {}

    // On a worker thread: the transaction only reads its plan here, and
    // nothing may leave by an exception.
    Status OpenSink(std::size_t entry, std::unique_ptr<EntrySink>* sink) override {
        try {
            return Open(entry, sink);
        } catch (const std::bad_alloc&) {
            return {StatusCode::NoMemory};
        }
    }

    Status Open(std::size_t entry, std::unique_ptr<EntrySink>* sink) {
        const patch::ManifestFile* expected = expected_[entry];
        if (expected && expected->delta) {
            *sink = std::make_unique<StagedDelta>(transaction_, files_[entry], *expected);
            return {};
        }
        auto file = std::make_unique<StagedFile>(transaction_, files_[entry], expected);
        Status status = file->Open();
        if (status.Ok()) *sink = std::move(file);
        return status;
    }

    // On the thread that applies the patch, as the listener expects. The
    // totals count stored bytes (a delta's, not its file's).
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
    const std::vector<const patch::ManifestFile*>& expected_;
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
    PlanVisitor plan(transaction, directory, options.manifest);
    EString walkPath;
    Status status = WalkArchiveTree(archive, plan, {}, &walkPath);
    if (!status.Ok()) return fail(status, install + (walkPath.GetText() ? walkPath.GetText() : ""));
    std::string failedPath;
    if (status = plan.Finish(&failedPath); !status.Ok()) return fail(status, failedPath);
    if (memory.Refused()) return fail(Status(StatusCode::NoMemory), install);

    // 2. Check.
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
    StageTarget target(transaction, files, plan.Expected(), listener);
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
