// Parallel decoding: the file entries of an archive decoded on a pool of
// worker threads, each entry's bytes handed to a sink of the caller's.
//
// The format fixes the decoding of one entry to one thread (its coder is
// sequential), so the unit of work is a whole entry. An archive object is
// not thread-safe: each worker reads through a reader of its own, opened on
// the same archive by the caller's factory; worker 0 uses the caller's own
// archive (the calling thread does not touch it while the workers run).
//
// Terms:
//   plan     the file entries in listing order (their index is their
//            number), each with the directory it lies in; made by the
//            caller, usually from the tree walk (DecodePlanBuilder).
//   worker   a thread with a reader and one buffer of bufferSize bytes; it
//            takes the next entry of the schedule, moves its reader to the
//            entry's directory, decodes the entry in streaming mode through
//            its buffer into the entry's sink and checks it at its end.
// Invariants:
//   entries in flight <= workers; memory = workers * (buffer + one decode
//     chain), whatever the sizes of the entries;
//   the schedule is the listing order with one worker; with more, entries
//     of larger size classes (powers of two) go first, listing order inside
//     a class, so the last entries to start are the small ones;
//   the failure reported is the one of the lowest entry number that fails,
//     as a walk in listing order would report it: when entry k fails, the
//     entries after k stop (at their next buffer) or never start, and those
//     before k are still decoded, since one of them may fail first;
//   progress (bytes handed to sinks, entries finished) is delivered on the
//     calling thread only, so an observer sees its totals grow one call at
//     a time and never go down.
// Each reader is back in the directory it started from when Run returns.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/status/status.h"
#include "foundation/string/string.h"

class ORVASArchive;
struct ArchiveEntryInfo;
struct ArchiveWalkItem;

// One more reader of the archive, at the directory where the plan starts.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    virtual ORVASArchive& Archive() = 0;
};

// Opens one more reader; null when it cannot (the decoding then runs with
// the readers it has).
using ArchiveReaderFactory = std::function<std::unique_ptr<ArchiveReader>()>;

// A reader that owns what it reads through: any holder with Archive(), such
// as CarriedArchive.
template <class Holder>
class HeldArchiveReader : public ArchiveReader {
public:
    Holder holder;
    ORVASArchive& Archive() override { return holder.Archive(); }
};

class DecodePlan {
public:
    static constexpr std::uint32_t kStart = 0;  // the directory where the plan starts

    struct Entry {
        std::uint32_t directory;  // see AddDirectory
        EString name;             // in its directory
        std::uint64_t size;       // decoded size, from the listing
        std::uint32_t encodeType;
    };

    DecodePlan();
    // A directory named `name` inside directory `parent`; its number.
    std::uint32_t AddDirectory(std::uint32_t parent, const char* name);
    // A file entry of directory `directory`; its number (0, 1, ... in the
    // order added).
    std::size_t AddFile(std::uint32_t directory, const ArchiveEntryInfo& info);

    // Keeps the first `count` entries (a stage that must not go past a
    // point of the listing).
    void Truncate(std::size_t count) {
        if (count < entries_.size()) entries_.resize(count);
    }

    std::size_t Size() const { return entries_.size(); }
    const Entry& operator[](std::size_t entry) const { return entries_[entry]; }
    // The directories from the start down to `directory` (kStart excluded),
    // outermost first.
    std::vector<std::uint32_t> PathOf(std::uint32_t directory) const;
    const EString& DirectoryName(std::uint32_t directory) const { return directories_[directory].name; }

private:
    struct Directory {
        std::uint32_t parent;
        EString name;
    };
    std::vector<Directory> directories_;
    std::vector<Entry> entries_;
};

// Builds a plan from the tree walk: call it from a visitor's EnterDirectory
// and VisitFile with the walk's items (the walk's depths give the nesting).
class DecodePlanBuilder {
public:
    explicit DecodePlanBuilder(DecodePlan& plan) : plan_(plan) {}
    void EnterDirectory(const ArchiveWalkItem& item);
    // The entry's number.
    std::size_t VisitFile(const ArchiveWalkItem& item);

private:
    std::uint32_t Parent(std::uint32_t depth);
    DecodePlan& plan_;
    std::vector<std::uint32_t> open_;  // the directory of each depth
};

// Where an entry failed.
enum class DecodeStep {
    None,
    Open,   // the entry (or its directory) could not be opened
    Read,   // it ended before its size, or its data did not decode
    Check,  // its check value did not match
    Sink,   // the caller's sink refused it
};

struct DecodeFailure {
    std::size_t entry = 0;
    DecodeStep step = DecodeStep::None;
    Status status;
};

// Receives the bytes of one entry, on the worker's thread. Sinks of
// different entries are used at the same time on different threads.
class EntrySink {
public:
    // Destroyed without Finish when the entry failed or was stopped: what
    // it made is the caller's to drop.
    virtual ~EntrySink() = default;
    // The next `count` bytes, in order; a failure stops the entry.
    virtual Status Write(const void* bytes, std::uint32_t count) = 0;
    // Every byte was written and the entry passed its check.
    virtual Status Finish() { return {}; }
};

class DecodeTarget {
public:
    virtual ~DecodeTarget() = default;
    // The sink of entry `entry`, after the entry was opened in the archive;
    // on a worker thread, so entries' sinks are opened concurrently.
    virtual Status OpenSink(std::size_t entry, std::unique_ptr<EntrySink>* sink) = 0;
};

// Hears of the progress, on the thread that called Run.
class DecodeObserver {
public:
    virtual ~DecodeObserver() = default;
    // `bytes` more bytes were handed to sinks (summed over all workers).
    virtual void BytesDone(std::uint64_t bytes) {}
    // Entry `entry` finished (in the order entries finish).
    virtual void EntryDone(std::size_t entry, bool ok) {}
};

struct DecodeOptions {
    unsigned workers = 0;          // 0: one per processor
    std::uint32_t bufferSize = 65536;
    const char* password = nullptr;  // Shift-JIS, or null for none
    // Every entry is decoded, whatever fails, and every failure reported;
    // otherwise the first failure stops the rest.
    bool tryEvery = false;
};

struct DecodeResult {
    // Ok, or the status of the first failure (lowest entry number), or
    // Cancelled after Stop.
    Status status;
    // The failures, by entry number: the first alone unless tryEvery.
    std::vector<DecodeFailure> failures;
    unsigned workers = 0;  // the workers that ran
};

// The number of workers "one per processor" gives here.
unsigned DefaultDecodeWorkers();

// The order in which `workers` workers take the entries of `plan` (entry
// numbers): see the invariants above.
std::vector<std::size_t> DecodeSchedule(const DecodePlan& plan, unsigned workers);

class ParallelDecoder {
public:
    ParallelDecoder(ORVASArchive& archive, ArchiveReaderFactory factory, const DecodeOptions& options);
    ~ParallelDecoder();
    ParallelDecoder(const ParallelDecoder&) = delete;
    ParallelDecoder& operator=(const ParallelDecoder&) = delete;

    // Decodes every entry of `plan` into the sinks of `target`; returns when
    // every worker has stopped. `observer` may be null; an exception it
    // throws stops the workers and leaves Run once they have ended.
    DecodeResult Run(const DecodePlan& plan, DecodeTarget& target, DecodeObserver* observer = nullptr);

    // From any thread: the running entries stop at their next buffer and no
    // other starts; Run reports Cancelled (unless an entry failed before).
    // For the rest of the decoder's life.
    void Stop();

private:
    struct Shared;
    class Worker;

    ORVASArchive& archive_;
    ArchiveReaderFactory factory_;
    DecodeOptions options_;
    std::atomic<bool> stopRequested_{false};
};
