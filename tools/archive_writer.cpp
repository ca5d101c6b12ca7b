// Writing an archive from host files, reproducibly.
#include "tools/archive_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "archive/archive.h"
#include "archive/entry_codec.h"
#include "archive/entry_list.h"
#include "archive/entry_name.h"
#include "codecs/delta_encoder.h"
#include "files/memory_file.h"
#include "files/raw_file.h"
#include "tools/host.h"
#include "tools/progress.h"
#include "tools/reasons.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {
// The game's own uninstall log, which the patch program keeps itself.
constexpr char kInstallerLogName[] = "uninst.log";

// The temporary archive of the build in progress: a build stopped by SIGINT
// or SIGTERM removes it before the tool ends as the signal would have ended
// it. The handler does only async-signal-safe work: it unlinks a path kept
// in a fixed buffer, restores the default action and raises the signal again.
// (On Windows the open file cannot be removed; the next build of the same
// archive replaces it.)
char g_temporaryPath[4096];
char g_entryPath[4096 + 8];  // the same path with ".entry": a large entry encoded ahead
volatile std::sig_atomic_t g_temporarySet = 0;

extern "C" void RemoveTemporaryAndStop(int signal) {
    if (g_temporarySet) {
#ifdef _WIN32
        _unlink(g_temporaryPath);
        _unlink(g_entryPath);
#else
        unlink(g_temporaryPath);
        unlink(g_entryPath);
#endif
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Removes the temporary file when the build is stopped by a signal, for the
// scope's life; the handlers before it come back after.
class TemporaryGuard {
public:
    explicit TemporaryGuard(const fs::path& temporary) {
        const std::string native = temporary.string();
        if (native.size() < sizeof g_temporaryPath) {
            std::memcpy(g_temporaryPath, native.c_str(), native.size() + 1);
            std::memcpy(g_entryPath, native.c_str(), native.size());
            std::memcpy(g_entryPath + native.size(), ".entry", sizeof ".entry");
            g_temporarySet = 1;
        }
        // A signal the tool was started ignoring (SIGINT of a background
        // job) stays ignored.
        interrupt_ = std::signal(SIGINT, RemoveTemporaryAndStop);
        if (interrupt_ == SIG_IGN) std::signal(SIGINT, SIG_IGN);
        terminate_ = std::signal(SIGTERM, RemoveTemporaryAndStop);
        if (terminate_ == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
    }
    ~TemporaryGuard() {
        std::signal(SIGINT, interrupt_ == SIG_ERR ? SIG_DFL : interrupt_);
        std::signal(SIGTERM, terminate_ == SIG_ERR ? SIG_DFL : terminate_);
        g_temporarySet = 0;
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

private:
    void (*interrupt_)(int);
    void (*terminate_)(int);
};

}  // namespace

namespace pack {

namespace {

constexpr std::uint32_t kCopyBlock = 1 << 20;

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Hands the bytes of the file `in` to `sink` (a function of a block and its
// length that returns the count it took) in blocks of kCopyBlock, counting
// them in `progress`. The message for `where` of the first failure goes to
// `error`: the sink refusing bytes, then (after `finish`, which says whether
// the sink's output is whole) a read error, then a size other than `size`.
// `writeReason` words why the sink or `finish` failed.
template <typename Sink, typename Finish, typename Reason>
bool CopyFile(std::ifstream& in, const std::string& where, std::uint64_t size, std::vector<char>& buffer,
              Progress* progress, Sink sink, Finish finish, Reason writeReason, std::string* error) {
    buffer.resize(kCopyBlock);
    std::uint64_t copied = 0;
    int readError = 0;
    for (;;) {
        errno = 0;
        in.read(buffer.data(), kCopyBlock);
        if (in.bad() && !readError) readError = errno ? errno : EIO;
        const auto got = static_cast<std::uint32_t>(in.gcount());
        if (got == 0) break;
        if (sink(buffer.data(), got) != got) {
            (void)finish();  // the refused bytes are what gets reported
            return Fail(error, where + ": writing the archive failed: " + writeReason());
        }
        copied += got;
        if (progress) progress->AddBytes(got);
    }
    if (!finish()) return Fail(error, where + ": writing the archive failed: " + writeReason());
    if (readError) return Fail(error, where + ": cannot be read: " + RuntimeReason(readError));
    if (copied != size) return Fail(error, where + ": the file changed while it was read");
    return true;
}

// Why writing to `archive` failed: its own status, else the system's reason
// from the file under it (the failing call was the last one on this thread).
std::string ArchiveWriteReason(const ORVASArchive& archive) {
    const Status status = archive.GetLastStatus();
    return status.Ok() ? RawFileReason(StatusCode::WriteError) : StatusText(status.code);
}

// The compression of an encode type; what is left without it is the type
// alone (raw, or the cipher of a crypt type).
constexpr std::uint32_t kCompressed = 0x80000010;
bool IsCompressed(std::uint32_t type) { return (type & kCompressed) == kCompressed; }
std::uint32_t WithoutCompression(std::uint32_t type) { return type & ~kCompressed; }

struct Node {
    const HostEntry* entry = nullptr;  // null for the root
    std::string name;
    EString ansi;
    std::vector<std::unique_ptr<Node>> children;
};

// One file entry in writing order, and what a helper thread made of it.
struct FileJob {
    enum class State { Pending, Encoding, Ready, Failed, Taken };

    const Node* node = nullptr;
    std::uint32_t encodeType = archiveEncodeRaw;
    std::uint64_t ordinal = 0;  // the archive's ordinal of the entry (its multiplier seed)
    bool parallel = false;      // encoded by a helper thread when one comes to it first
    State state = State::Pending;
    std::unique_ptr<EMemoryFile> stored;  // Ready: the stored form, positioned at 0
    ArchiveEntryInfo info;                // Ready: decoded size and extra information
    std::string error;                    // Failed: the message
    // A changed file that may be stored as its difference from this old
    // file (empty: never).
    fs::path deltaOld;
    // Ready: whether the stored form (`stored`, or the spill file) holds the
    // whole file encoded with `encodeType`; false for a type without
    // compression whose whole file the writer copies itself.
    bool encodedWhole = false;
    // Ready: the stored form is the delta, of type `deltaInfo->encodeType`:
    // in `deltaBytes` as they are for raw, else in `stored`.
    bool delta = false;
    std::unique_ptr<ArchiveEntryInfo> deltaInfo;  // the delta's type, size and extra information
    std::vector<std::uint8_t> deltaBytes;
    std::uint64_t deltaStored = 0;  // the delta's stored size
};

// Where the stored form of `job` is written: the file `spill` when one is
// given, else a memory file of the job's own, first sized for half the
// file. Null (the job's error set) when that memory cannot be had.
KRTFileObject* JobOutput(FileJob& job, KRTFileObject* spill, const std::string& where) {
    if (spill) return spill;
    job.stored = std::make_unique<EMemoryFile>();
    const auto guess = static_cast<std::uint32_t>(std::min<std::uint64_t>(job.node->entry->size / 2 + 4096, 1u << 30));
    if (job.stored->Create(guess) != krtErrorSuccess) {
        Fail(&job.error, where + ": out of memory");
        return nullptr;
    }
    return job.stored.get();
}

// The stored form of `job`, made exactly as the archive makes it: in
// memory, or in the file `spill` when one is given (an entry too large to
// hold). The stored form is left positioned at 0.
bool EncodeJob(FileJob& job, const ORVASArchive& archive, const BuildOptions& options, const char* password,
               Progress* progress, KRTFileObject* spill) {
    const HostEntry& entry = *job.node->entry;
    const std::string where = PathText(entry.source);
    errno = 0;
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) return Fail(&job.error, where + ": cannot be read: " + RuntimeReason(errno));
    job.info.encodeType = job.encodeType;
    std::uint64_t seed = 0;
    const bool seeded = archive.GetEntryMultiplierSeed(job.ordinal, &seed);
    EntryEncoder encoder;
    KRTFileObject* out = JobOutput(job, spill, where);
    if (!out) return false;
    if (encoder.Start(job.info, out, password, options.level, seeded ? &seed : nullptr) != krtErrorSuccess) {
        return Fail(&job.error, where + ": the archive entry cannot be created");
    }
    std::vector<char> buffer;
    if (!CopyFile(
            in, where, entry.size, buffer, progress,
            [&](const char* block, std::uint32_t count) { return encoder.Write(block, count); },
            [&] { return encoder.Finish(job.info) == krtErrorSuccess; },
            // Memory, or the spill file on disk.
            [&] { return spill ? RawFileReason(StatusCode::WriteError) : std::string(StatusText(StatusCode::NoMemory)); },
            &job.error)) {
        return false;
    }
    out->SeekLarge(0, FromBegin);
    job.encodedWhole = true;
    return true;
}

// Reads a whole host file into `bytes`.
bool ReadWhole(const fs::path& path, std::uint64_t expected, std::vector<std::uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, PathText(path) + ": cannot be read");
    if (expected > std::numeric_limits<std::size_t>::max() / 2) return Fail(error, PathText(path) + ": too large");
    try {
        bytes->resize(static_cast<std::size_t>(expected));
    } catch (const std::bad_alloc&) {
        return Fail(error, PathText(path) + ": out of memory");
    }
    in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (in.bad() || static_cast<std::uint64_t>(in.gcount()) != expected || in.peek() != EOF) {
        return Fail(error, PathText(path) + ": cannot be read whole (changed while it was read?)");
    }
    return true;
}

// `bytes` encoded as an entry of `info.encodeType` into `out` (left at 0).
bool EncodeBytes(std::span<const std::uint8_t> bytes, ArchiveEntryInfo& info, KRTFileObject* out,
                 const char* password, int level, const std::uint64_t* seed) {
    EntryEncoder encoder;
    if (encoder.Start(info, out, password, level, seed) != krtErrorSuccess) return false;
    constexpr std::size_t kStep = 1 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        const auto count = static_cast<std::uint32_t>(std::min(kStep, bytes.size() - at));
        if (encoder.Write(bytes.data() + at, count) != count) {
            encoder.Release();
            return false;
        }
    }
    if (encoder.Finish(info) != krtErrorSuccess) return false;
    out->SeekLarge(0, FromBegin);
    return true;
}

// A changed file that may travel as a delta: its difference from the old
// file is made, and kept when it stores smaller than the whole file would
// (encoded with the job's type, or the type alone when compressing would
// not make it smaller, as the writer then stores it). Otherwise the job
// ends as EncodeJob leaves it (a compressed type), or with nothing encoded
// (a type without compression: the writer copies the file itself).
// Memory: the old and new files, the encoder's tables (about 6.2 bytes per
// old byte) and the two stored forms; at most one such job per thread.
bool EncodeDeltaJob(FileJob& job, const BuildOptions& options, const char* password, const std::uint64_t* seed,
                    Progress* progress, KRTFileObject* spill) {
    const HostEntry& entry = *job.node->entry;
    const std::string where = PathText(entry.source);
    std::vector<std::uint8_t> young;
    if (!ReadWhole(entry.source, entry.size, &young, &job.error)) return false;
    if (progress) progress->AddBytes(entry.size);
    // The whole file as it would be stored.
    std::uint64_t wholeStored = entry.size;
    if (IsCompressed(job.encodeType)) {
        KRTFileObject* out = JobOutput(job, spill, where);
        if (!out) return false;
        job.info.encodeType = job.encodeType;
        if (!EncodeBytes(young, job.info, out, password, options.level, seed)) {
            return Fail(&job.error, where + ": the archive entry cannot be created");
        }
        job.encodedWhole = true;
        wholeStored = std::min<std::uint64_t>(out->GetLargeLength(), entry.size);
    }

    std::error_code code;
    const std::uint64_t oldSize = fs::file_size(job.deltaOld, code);
    if (code) return Fail(&job.error, PathText(job.deltaOld) + ": cannot be read");
    if (oldSize > kLargestDeltaOld) return true;
    std::vector<std::uint8_t> old, delta;
    if (!ReadWhole(job.deltaOld, oldSize, &old, &job.error)) return false;
    try {
        const Delta::DeltaResult made = Delta::EncodeDelta(old, young, delta);
        if (!made.Ok()) return Fail(&job.error, where + ": its delta cannot be made: " + made.reason);
    } catch (const std::bad_alloc&) {
        return Fail(&job.error, where + ": out of memory making its delta");
    }
    old = {};
    young = {};
    auto deltaInfo = std::make_unique<ArchiveEntryInfo>();
    deltaInfo->encodeType = WithoutCompression(job.encodeType);
    std::unique_ptr<EMemoryFile> deltaStored;
    std::uint64_t stored = delta.size();
    if (deltaInfo->encodeType != archiveEncodeRaw) {
        deltaStored = std::make_unique<EMemoryFile>();
        if (delta.size() >= (1u << 31) - 4096 ||
            deltaStored->Create(static_cast<std::uint32_t>(delta.size() + 4096)) != krtErrorSuccess) {
            return Fail(&job.error, where + ": out of memory");
        }
        if (!EncodeBytes(delta, *deltaInfo, deltaStored.get(), password, options.level, seed)) {
            return Fail(&job.error, where + ": the archive entry cannot be created");
        }
        stored = deltaStored->GetLargeLength();
    }
    if (stored >= wholeStored) return true;
    job.delta = true;
    job.encodedWhole = false;
    job.deltaStored = stored;
    deltaInfo->size = delta.size();
    job.stored = std::move(deltaStored);
    if (deltaInfo->encodeType == archiveEncodeRaw) job.deltaBytes = std::move(delta);
    job.deltaInfo = std::move(deltaInfo);
    return true;
}

// Encodes the entries of a list ahead of the thread that writes the archive,
// on helper threads, in list order, within a bound of source bytes held in
// memory; the writer collects them in list order. An entry no helper has
// started when the writer reaches it is the writer's own.
class EncodePool {
public:
    // Entries above this size are always encoded by the writer, straight
    // into the archive.
    static constexpr std::uint64_t kLargestEntry = 64ull << 20;
    // Source bytes of the entries encoded but not yet written, at most.
    static constexpr std::uint64_t kBudget = 256ull << 20;

    EncodePool(std::deque<FileJob>& jobs, const ORVASArchive& archive, const BuildOptions& options,
               const char* password, Progress* progress)
        : jobs_(jobs), archive_(archive), options_(options), password_(password), progress_(progress) {}
    ~EncodePool() { Stop(); }

    void Start(unsigned helpers) {
        for (unsigned t = 0; t < helpers; ++t) threads_.emplace_back([this] { Work(); });
    }

    // The writer's turn at job `i`: true when a helper encoded it (Ready or
    // Failed); false when it is the writer's to encode (it is Taken). While a
    // helper is still encoding it, the writer encodes entries further on.
    bool Collect(std::size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        FileJob& job = jobs_[i];
        if (job.state == FileJob::State::Pending) {
            job.state = FileJob::State::Taken;
            return false;
        }
        while (job.state == FileJob::State::Encoding) {
            std::size_t ahead = 0;
            if (Claim(&ahead)) {
                EncodeClaimed(lock, ahead);
            } else {
                changed_.wait(lock);
            }
        }
        return job.state == FileJob::State::Ready || job.state == FileJob::State::Failed;
    }

    // Job `i` is written: its memory goes back to the budget.
    void Done(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        FileJob& job = jobs_[i];
        if (job.state == FileJob::State::Ready || job.state == FileJob::State::Failed) held_ -= job.node->entry->size;
        job.stored.reset();
        job.state = FileJob::State::Taken;
        changed_.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            std::size_t i = 0;
            if (Claim(&i)) {
                EncodeClaimed(lock, i);
            } else if (next_ < jobs_.size()) {
                changed_.wait(lock);  // for the budget, or the stop
            } else {
                return;
            }
        }
    }

    // Under the lock: takes the next job that may be encoded ahead, when the
    // budget allows it now.
    bool Claim(std::size_t* index) {
        while (next_ < jobs_.size() && (!jobs_[next_].parallel || jobs_[next_].state != FileJob::State::Pending)) {
            ++next_;
        }
        if (stop_ || next_ >= jobs_.size()) return false;
        const std::uint64_t size = jobs_[next_].node->entry->size;
        if (held_ != 0 && held_ + size > kBudget) return false;
        *index = next_++;
        jobs_[*index].state = FileJob::State::Encoding;
        held_ += size;
        return true;
    }

    // Encodes the claimed job `i` outside the lock.
    void EncodeClaimed(std::unique_lock<std::mutex>& lock, std::size_t i) {
        lock.unlock();
        const bool encoded = Encode(jobs_[i]);
        lock.lock();
        jobs_[i].state = encoded ? FileJob::State::Ready : FileJob::State::Failed;
        changed_.notify_all();
    }

    bool Encode(FileJob& job) {
        if (!job.deltaOld.empty()) {
            std::uint64_t seed = 0;
            const bool seeded = archive_.GetEntryMultiplierSeed(job.ordinal, &seed);
            return EncodeDeltaJob(job, options_, password_, seeded ? &seed : nullptr, progress_, nullptr);
        }
        return EncodeJob(job, archive_, options_, password_, progress_, nullptr);
    }

    std::deque<FileJob>& jobs_;
    const ORVASArchive& archive_;
    const BuildOptions& options_;
    const char* password_;
    Progress* progress_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;    // the first job a helper may still take
    std::uint64_t held_ = 0;  // source bytes of jobs taken by helpers and not yet written
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Writer {
public:
    // `spillPath`: where an entry too large to hold in memory is encoded
    // first (removed after use).
    Writer(ORVASArchive& archive, const BuildOptions& options, const char* password, Progress* progress,
           ArchiveTotals* totals, std::string* error, std::string spillPath)
        : archive_(archive), options_(options), password_(password), progress_(progress), totals_(totals),
          error_(error), spillPath_(std::move(spillPath)) {}

    // The listing of `node`'s entries, and the entries in listing order.
    bool List(const Node& node, ArchiveEntryList* list, std::vector<const Node*>* ordered) {
        std::map<std::string, const Node*> byName;
        for (const auto& child : node.children) {
            const HostEntry& entry = *child->entry;
            if (list->FindEntry(child->ansi.GetText()) != nullptr) {
                return Fail(error_, PathText(entry.source) + ": another name differs from it only in letter case");
            }
            auto* info = new ArchiveEntryInfo;
            info->size = entry.directory ? 0 : entry.size;
            info->attribute = entry.directory ? std::uint32_t{attrDirectory} : 0u;
            info->encodeType = entry.directory ? std::uint32_t{archiveEncodeRaw} : options_.rules.TypeOf(entry.path);
            info->timeStamp = TimeStampOf(options_.modified ? *options_.modified : entry.modified);
            if (!info->SetName(child->ansi.GetText(), child->ansi.GetLength()) ||
                list->InsertSorted(info) != krtErrorSuccess) {
                return Fail(error_, "out of memory");
            }
            byName[std::string(child->ansi.GetText(), child->ansi.GetLength())] = child.get();
        }
        for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
            const EFileName* item = list->GetItem(i);
            ordered->push_back(byName.at(std::string(item->GetText(), item->GetLength())));
        }
        return true;
    }

    // Lists every directory below `ordered` (entries of one directory in
    // listing order) and the file entries in the order they are written.
    bool Plan(const std::vector<const Node*>& ordered) {
        for (const Node* node : ordered) {
            if (!node->entry->directory) {
                jobOf_[node] = jobs_.size();
                FileJob& job = jobs_.emplace_back();
                job.node = node;
                job.encodeType = options_.rules.TypeOf(node->entry->path);
                job.ordinal = archive_.GetNextEntryOrdinal() + jobOf_[node];
                if (auto old = options_.deltaFrom.find(node->entry->path); old != options_.deltaFrom.end()) {
                    job.deltaOld = old->second;
                }
                job.parallel = (job.encodeType != archiveEncodeRaw || !job.deltaOld.empty()) &&
                               node->entry->size <= EncodePool::kLargestEntry;
                continue;
            }
            Listing& listing = listings_[node];
            if (!List(*node, &listing.list, &listing.children) || !Plan(listing.children)) return false;
        }
        return true;
    }

    // Writes the planned entries, encoding the compressed and enciphered ones
    // on `jobs` threads at a time (the writer's own included).
    bool WriteAll(const std::vector<const Node*>& ordered, unsigned jobs) {
        const bool any = std::any_of(jobs_.begin(), jobs_.end(), [](const FileJob& job) { return job.parallel; });
        if (jobs > 1 && any) {
            pool_ = std::make_unique<EncodePool>(jobs_, archive_, options_, password_, progress_);
            pool_->Start(jobs - 1);
        }
        const bool written = WriteEntries(ordered);
        pool_.reset();
        return written;
    }

private:
    struct Listing {
        ArchiveEntryList list;
        std::vector<const Node*> children;
    };

    bool WriteEntries(const std::vector<const Node*>& ordered) {
        for (const Node* node : ordered) {
            if (!node->entry->directory) {
                if (!WriteFile(jobOf_.at(node))) return false;
                continue;
            }
            Listing& listing = listings_.at(node);
            const std::string where = PathText(node->entry->source);
            if (archive_.DescendDirectory(node->ansi.GetText(), &listing.list) != krtErrorSuccess) {
                return Fail(error_, where + ": the archive directory cannot be created");
            }
            totals_->directories++;
            if (!WriteEntries(listing.children)) return false;
            if (archive_.AscendDirectory() != krtErrorSuccess) {
                return Fail(error_, where + ": the archive directory cannot be finished");
            }
        }
        return true;
    }

    // Writes job `index`. A compressed entry is encoded before it is written
    // (ahead by a helper, or here): when its stored form is not smaller than
    // the file, the entry is stored with its type without the compression
    // (raw, or the cipher alone) instead, so that no entry ever grows.
    bool WriteFile(std::size_t index) {
        FileJob& job = jobs_[index];
        const HostEntry& entry = *job.node->entry;
        const bool ahead = pool_ && job.parallel && pool_->Collect(index);
        if (!ahead && !IsCompressed(job.encodeType) && job.deltaOld.empty()) return EncodeFile(*job.node, true);
        bool ok = ahead ? job.state == FileJob::State::Ready : EncodeHere(job);
        if (!ok) {
            *error_ = job.error;
        } else if (job.delta) {
            ok = WriteDelta(job);
        } else if (!job.encodedWhole) {
            ok = EncodeFile(*job.node, false);  // its bytes were counted once already
        } else {
            KRTFileObject* stored = job.stored ? static_cast<KRTFileObject*>(job.stored.get()) : &spill_;
            if (stored->GetLargeLength() >= entry.size) {
                const std::uint32_t alone = WithoutCompression(job.encodeType);
                // The archive's own copy of the directory's listing, which it
                // writes when the directory is left.
                ArchiveEntryInfo* listed = archive_.GetCurrentDirectory()
                                               ? archive_.GetCurrentDirectory()->FindEntry(job.node->ansi.GetText())
                                               : nullptr;
                if (!listed) {
                    ok = Fail(error_, PathText(entry.source) + ": the archive entry cannot be changed");
                } else {
                    listed->encodeType = alone;
                    totals_->notCompressed.push_back(entry.path + ": " + ArchiveEncodeTypeName(job.encodeType) +
                                                     " would not make it smaller; stored as " +
                                                     ArchiveEncodeTypeName(alone));
                    ok = EncodeFile(*job.node, false);  // its bytes were counted once already
                }
            } else if (archive_.WriteEncodedFile(job.node->ansi.GetText(), job.info, stored) != krtErrorSuccess) {
                ok = Fail(error_, PathText(entry.source) + ": writing the archive failed: " +
                                      ArchiveWriteReason(archive_));
            } else {
                totals_->files++;
                totals_->bytes += entry.size;
                if (progress_) progress_->AddFile(entry.path);
            }
        }
        if (ahead) pool_->Done(index);
        job.stored.reset();
        DropSpill();
        return ok;
    }

    // Encodes `job` on the writer's thread: in memory, or into the spill
    // file when it is larger than the pool would hold.
    bool EncodeHere(FileJob& job) {
        std::uint64_t seed = 0;
        const bool seeded = archive_.GetEntryMultiplierSeed(job.ordinal, &seed);
        const bool inMemory = job.node->entry->size <= EncodePool::kLargestEntry || !IsCompressed(job.encodeType);
        if (!job.deltaOld.empty() && inMemory) {
            return EncodeDeltaJob(job, options_, password_, seeded ? &seed : nullptr, progress_, nullptr);
        }
        if (job.node->entry->size <= EncodePool::kLargestEntry) {
            return EncodeJob(job, archive_, options_, password_, progress_, nullptr);
        }
        EString ansi;
        if (!HostToAnsi(spillPath_, &ansi) ||
            spill_.Open(ansi.GetText(), OpenCreate | OpenRead | OpenWrite) != krtErrorSuccess) {
            return Fail(&job.error, spillPath_ + ": cannot be created: " + RawFileReason(StatusCode::WriteError));
        }
        spillOpen_ = true;
        if (!job.deltaOld.empty()) {
            return EncodeDeltaJob(job, options_, password_, seeded ? &seed : nullptr, progress_, &spill_);
        }
        return EncodeJob(job, archive_, options_, password_, progress_, &spill_);
    }

    // Writes the delta of `job` as its entry: the listing's type and size
    // become the delta's.
    bool WriteDelta(FileJob& job) {
        const HostEntry& entry = *job.node->entry;
        const std::string where = PathText(entry.source);
        ArchiveEntryInfo* listed = archive_.GetCurrentDirectory()
                                       ? archive_.GetCurrentDirectory()->FindEntry(job.node->ansi.GetText())
                                       : nullptr;
        if (!listed) return Fail(error_, where + ": the archive entry cannot be changed");
        const ArchiveEntryInfo& info = *job.deltaInfo;
        listed->encodeType = info.encodeType;
        listed->size = info.size;
        if (info.encodeType != archiveEncodeRaw) {
            if (archive_.WriteEncodedFile(job.node->ansi.GetText(), info, job.stored.get()) != krtErrorSuccess) {
                return Fail(error_, where + ": writing the archive failed");
            }
        } else {
            if (archive_.OpenFile(job.node->ansi.GetText(), password_, 1) != krtErrorSuccess) {
                return Fail(error_, where + ": the archive entry cannot be created");
            }
            bool whole = true;
            const std::vector<std::uint8_t>& bytes = job.deltaBytes;
            for (std::size_t at = 0; whole && at < bytes.size(); at += kCopyBlock) {
                const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCopyBlock, bytes.size() - at));
                whole = archive_.Write(bytes.data() + at, count) == count;
            }
            if (archive_.CloseFile() != krtErrorSuccess || !whole) {
                return Fail(error_, where + ": writing the archive failed");
            }
        }
        const DeltaNote note{entry.path, job.deltaStored, entry.size};
        totals_->files++;
        totals_->bytes += entry.size;
        totals_->deltas.push_back(note);
        if (progress_) progress_->AddFile(DeltaLine(note));  // --verbose says what it became
        job.deltaBytes = {};
        return true;
    }

    void DropSpill() {
        if (!spillOpen_) return;
        spill_.Close();
        spillOpen_ = false;
        std::error_code code;
        fs::remove(HostPath(spillPath_), code);
    }

    // Reads the file into the archive's entry, encoding it on the way;
    // `countBytes` false when its bytes were counted in the progress before.
    bool EncodeFile(const Node& node, bool countBytes) {
        const HostEntry& entry = *node.entry;
        const std::string where = PathText(entry.source);
        errno = 0;
        std::ifstream in(entry.source, std::ios::binary);
        if (!in) return Fail(error_, where + ": cannot be read: " + RuntimeReason(errno));
        if (archive_.OpenFile(node.ansi.GetText(), password_, 1) != krtErrorSuccess) {
            return Fail(error_, where + ": the archive entry cannot be created");
        }
        if (!CopyFile(
                in, where, entry.size, buffer_, countBytes ? progress_ : nullptr,
                [&](const char* block, std::uint32_t count) { return archive_.Write(block, count); },
                [&] { return archive_.CloseFile() == krtErrorSuccess; },
                [&] { return ArchiveWriteReason(archive_); }, error_)) {
            return false;
        }
        totals_->files++;
        totals_->bytes += entry.size;
        if (progress_) progress_->AddFile(entry.path);
        return true;
    }

    ORVASArchive& archive_;
    const BuildOptions& options_;
    const char* password_;
    Progress* progress_;
    ArchiveTotals* totals_;
    std::string* error_;
    std::vector<char> buffer_;
    std::map<const Node*, Listing> listings_;
    std::deque<FileJob> jobs_;
    std::map<const Node*, std::size_t> jobOf_;
    std::unique_ptr<EncodePool> pool_;
    std::string spillPath_;
    ERawFile spill_;
    bool spillOpen_ = false;
};

std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string DeltaLine(const DeltaNote& note) {
    return note.path + "  (delta " + FormatBytes(static_cast<double>(note.stored)) + " of " +
           FormatBytes(static_cast<double>(note.size)) + ")";
}

bool ChooseDeltas(const std::vector<HostEntry>& entries, const BuildOptions& options, Progress* progress,
                  std::vector<DeltaNote>* deltas, std::string* error) {
    deltas->clear();
    EString ansiPassword;
    const char* password = nullptr;
    if (!AnsiPassword(options.password, &ansiPassword, &password, error)) return false;
    std::vector<Node> nodes;
    nodes.reserve(entries.size());
    std::uint64_t bytes = 0;
    for (const HostEntry& entry : entries) {
        if (entry.directory || !options.deltaFrom.count(entry.path)) continue;
        nodes.push_back(Node{&entry, {}, {}, {}});
        bytes += entry.size;
    }
    std::deque<FileJob> jobs;
    for (const Node& node : nodes) {
        FileJob& job = jobs.emplace_back();
        job.node = &node;
        job.encodeType = options.rules.TypeOf(node.entry->path);
        job.deltaOld = options.deltaFrom.at(node.entry->path);
    }
    if (progress) progress->Start("measuring deltas", jobs.size(), bytes);
    // One job per thread at a time: each holds both files and the encoder's
    // tables.
    std::mutex mutex;
    std::size_t next = 0;
    std::string failure;
    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next >= jobs.size() || !failure.empty()) return;
                i = next++;
            }
            FileJob& job = jobs[i];
            const bool done = EncodeDeltaJob(job, options, password, nullptr, progress, nullptr);
            job.stored.reset();
            job.deltaBytes = {};
            if (progress) progress->AddFile();
            if (!done) {
                std::lock_guard<std::mutex> lock(mutex);
                if (failure.empty()) failure = job.error;
            }
        }
    };
    const unsigned threads =
        std::max(1u, std::min<unsigned>(options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency()),
                                        static_cast<unsigned>(std::max<std::size_t>(1, jobs.size()))));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    if (progress) progress->Finish();
    if (!failure.empty()) return Fail(error, failure);
    for (const FileJob& job : jobs) {
        if (job.delta) deltas->push_back({job.node->entry->path, job.deltaStored, job.node->entry->size});
    }
    return true;
}

bool ParseTime(const std::string& text, std::int64_t* seconds) {
    std::string digits = text;
    if (!digits.empty() && digits[0] == '@') digits.erase(0, 1);
    if (!digits.empty() && digits.size() <= 18 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
        *seconds = std::stoll(digits);
        return true;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0, rest = 0;
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator,
                                &hour, &minute, &second, &rest);
    if (!(got == 3 || (got == 7 && (separator == ' ' || separator == 'T')))) return false;
    if (got == 3 && text.size() != 10) return false;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || year < 1970 || hour > 23 || minute > 59 || second > 59) return false;
    *seconds = sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
    return true;
}

ArchiveTimeStamp TimeStampOf(std::int64_t seconds) {
    using namespace std::chrono;
    if (seconds < 0) seconds = 0;
    const sys_days days{std::chrono::days(seconds / 86400)};
    const year_month_day date{days};
    const std::int64_t inDay = seconds % 86400;
    ArchiveTimeStamp stamp{};
    stamp.second = static_cast<std::uint8_t>(inDay % 60);
    stamp.minute = static_cast<std::uint8_t>(inDay / 60 % 60);
    stamp.hour = static_cast<std::uint8_t>(inDay / 3600);
    stamp.dayOfWeek = static_cast<std::uint8_t>(weekday(days).c_encoding());
    stamp.day = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
    stamp.month = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
    stamp.year = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    return stamp;
}

bool WriteArchive(const std::vector<HostEntry>& entries, const std::string& archivePath, const BuildOptions& options,
                  Progress* progress, ArchiveTotals* totals, std::string* error) {
    *totals = ArchiveTotals{};
    EString ansiPassword;
    const char* password = nullptr;
    if (!AnsiPassword(options.password, &ansiPassword, &password, error)) return false;

    // The tree of entries, each with its Shift-JIS name.
    Node root;
    std::map<std::string, Node*> directories{{"", &root}};
    std::uint64_t fileCount = 0, byteCount = 0;
    for (const HostEntry& entry : entries) {
        auto parent = directories.find(Parent(entry.path));
        if (parent == directories.end()) return Fail(error, entry.path + ": its directory is not part of the archive");
        auto node = std::make_unique<Node>();
        node->entry = &entry;
        node->name = entry.path.substr(entry.path.rfind('/') + 1);
        if (!HostToAnsi(node->name, &node->ansi)) {
            return Fail(error, PathText(entry.source) + ": the name has no Shift-JIS form");
        }
        if (!CheckEntryName(node->ansi.GetText()).Ok()) {
            return Fail(error, PathText(entry.source) + ": a name Windows gives a meaning to (a device name such as "
                                                        "CON or aux.txt, or a trailing dot or blank)");
        }
        if (!entry.directory && node->ansi.CompareNoCase(kInstallerLogName) == 0) {
            return Fail(error, PathText(entry.source) + ": the installer's log; the patch program keeps the game's "
                                                        "own uninst.log itself, and a patch carrying one would fail on "
                                                        "every game that has one");
        }
        if (entry.directory) {
            directories[entry.path] = node.get();
        } else {
            fileCount++;
            byteCount += entry.size;
        }
        parent->second->children.push_back(std::move(node));
    }

    EString ansiPath;
    if (!HostToAnsi(archivePath, &ansiPath)) return Fail(error, archivePath + ": the path has no Shift-JIS form");
    const std::string temporary = archivePath + ".tmp-vermore-pack";
    EString ansiTemporary;
    (void)HostToAnsi(temporary, &ansiTemporary);  // the same characters as the path, plus ASCII
    if (progress) progress->Start("writing", fileCount, byteCount);
    bool written = false;
    TemporaryGuard guard(HostPath(temporary));
    {
        ERawFile file;
        if (file.Open(ansiTemporary.GetText(), OpenCreate | OpenRead | OpenWrite) != krtErrorSuccess) {
            return Fail(error, archivePath + ": cannot be created: " + RawFileReason(StatusCode::WriteError));
        }
        ORVASArchive archive;
        archive.SetCompressionLevel(options.level);
        // A fixed time (--mtime, SOURCE_DATE_EPOCH) asks for a reproducible
        // archive: the crypt32 multipliers then follow from it too.
        if (options.modified) archive.SetMultiplierSeed(static_cast<std::uint64_t>(*options.modified));
        Writer writer(archive, options, password, progress, totals, error, temporary + ".entry");
        ArchiveEntryList list;
        std::vector<const Node*> ordered;
        if (writer.List(root, &list, &ordered)) {
            if (archive.Open(&file, &list) != krtErrorSuccess) {
                *error = archivePath + ": cannot start the archive: " + ArchiveWriteReason(archive);
            } else {
                const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
                written = writer.Plan(ordered) && writer.WriteAll(ordered, jobs);
                archive.Close();
            }
        }
        file.Close();
    }
    if (progress) progress->Finish();
    std::error_code code;
    if (written) {
        fs::rename(HostPath(temporary), HostPath(archivePath), code);
        if (code) *error = archivePath + ": " + code.message();
    }
    if (!written || code) {
        fs::remove(HostPath(temporary), code);
        return false;
    }
    return true;
}

}  // namespace pack
