// Parallel decoding: the plan, the schedule, the workers and the delivery of
// their progress on the calling thread.
#include "archive/parallel_decode.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "archive/archive.h"
#include "archive/entry_info.h"
#include "archive/tree_walk.h"
#include "foundation/startup/startup.h"

// ---------------------------------------------------------------------------
// The plan

DecodePlan::DecodePlan() { directories_.push_back(Directory{kStart, EString()}); }

std::uint32_t DecodePlan::AddDirectory(std::uint32_t parent, const char* name) {
    directories_.push_back(Directory{parent, EString(name)});
    return static_cast<std::uint32_t>(directories_.size() - 1);
}

std::size_t DecodePlan::AddFile(std::uint32_t directory, const ArchiveEntryInfo& info) {
    entries_.push_back(Entry{directory, EString(info.GetName()), info.size, info.encodeType});
    return entries_.size() - 1;
}

std::vector<std::uint32_t> DecodePlan::PathOf(std::uint32_t directory) const {
    std::vector<std::uint32_t> path;
    for (std::uint32_t at = directory; at != kStart; at = directories_[at].parent) path.push_back(at);
    std::reverse(path.begin(), path.end());
    return path;
}

std::uint32_t DecodePlanBuilder::Parent(std::uint32_t depth) {
    // The walk's depths say how many of the open directories still hold the
    // item: the rest were left since.
    open_.resize(std::min<std::size_t>(open_.size(), depth));
    return open_.empty() ? DecodePlan::kStart : open_.back();
}

void DecodePlanBuilder::EnterDirectory(const ArchiveWalkItem& item) {
    const std::uint32_t parent = Parent(item.depth);
    open_.push_back(plan_.AddDirectory(parent, item.info.GetName()));
}

std::size_t DecodePlanBuilder::VisitFile(const ArchiveWalkItem& item) {
    return plan_.AddFile(Parent(item.depth), item.info);
}

unsigned DefaultDecodeWorkers() { return std::max(1u, std::thread::hardware_concurrency()); }

// ---------------------------------------------------------------------------
// What the workers share

namespace {

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();
// How long the calling thread waits for news before it passes on the bytes
// decoded meanwhile: often enough for a progress bar, rarely enough to cost
// nothing.
constexpr auto kDeliveryInterval = std::chrono::milliseconds(20);

}  // namespace

// The listing order with one worker; with more, size classes (powers of
// two) largest first, listing order inside a class. A class is wide enough
// that the small entries of one directory stay together (a reader then
// rarely moves between directories), and narrow enough that the longest
// entries start first.
std::vector<std::size_t> DecodeSchedule(const DecodePlan& plan, unsigned workers) {
    std::vector<std::size_t> order(plan.Size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (workers > 1) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::bit_width(plan[a].size) > std::bit_width(plan[b].size);
        });
    }
    return order;
}

namespace {

// Moves a reader between the plan's directories by their names, and back to
// where it started.
class ReaderPath {
public:
    ReaderPath(ORVASArchive& archive, const DecodePlan& plan) : archive_(archive), plan_(plan) {}
    ~ReaderPath() {
        while (!current_.empty()) Ascend();
    }

    Status MoveTo(std::uint32_t directory) {
        const std::vector<std::uint32_t> target = plan_.PathOf(directory);
        std::size_t common = 0;
        while (common < current_.size() && common < target.size() && current_[common] == target[common]) ++common;
        while (current_.size() > common) Ascend();
        for (std::size_t i = common; i < target.size(); ++i) {
            // The plan was read from this archive: a directory missing now
            // is a record that cannot be read again.
            if (archive_.DescendDirectory(plan_.DirectoryName(target[i]).GetText()) != krtErrorSuccess) {
                const Status reason = archive_.GetLastStatus();
                return reason.Ok() ? Status(StatusCode::Malformed) : reason;
            }
            current_.push_back(target[i]);
        }
        return {};
    }

private:
    void Ascend() {
        (void)archive_.AscendDirectory();  // leaving a level already read does not fail
        current_.pop_back();
    }

    ORVASArchive& archive_;
    const DecodePlan& plan_;
    std::vector<std::uint32_t> current_;
};

}  // namespace

struct ParallelDecoder::Shared {
    Shared(const DecodePlan& plan, DecodeTarget& target, const DecodeOptions& options, std::atomic<bool>& stop)
        : plan(plan), target(target), options(options), stop(stop) {}

    const DecodePlan& plan;
    DecodeTarget& target;
    const DecodeOptions& options;
    std::atomic<bool>& stop;
    std::vector<std::size_t> schedule;
    std::atomic<std::size_t> next{0};  // the next place of the schedule to take
    // The lowest entry that failed (kNoFailure: none): the entries after it
    // stop, unless every entry is tried. Lowered under the mutex only.
    std::atomic<std::size_t> failedBelow{kNoFailure};
    std::atomic<std::uint64_t> bytes{0};  // handed to sinks, all workers

    // Without threads the one worker is the calling thread: it tells the
    // observer at once.
    DecodeObserver* directObserver = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DecodeFailure> failures;                   // under the mutex
    std::vector<std::pair<std::size_t, bool>> finished;    // under the mutex, not yet delivered
    unsigned running = 0;                                  // under the mutex

    // Whether entry `entry` is to stop (or not to start).
    bool Stopped(std::size_t entry) const {
        if (stop.load(std::memory_order_relaxed)) return true;
        return !options.tryEvery && entry > failedBelow.load(std::memory_order_relaxed);
    }

    void AddBytes(std::uint32_t count) {
        if (directObserver) {
            directObserver->BytesDone(count);
            return;
        }
        bytes.fetch_add(count, std::memory_order_relaxed);
    }

    void Finished(std::size_t entry, const DecodeFailure* failure) {
        if (directObserver) {
            if (failure) Record(*failure);
            directObserver->EntryDone(entry, failure == nullptr);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failure) RecordLocked(*failure);
            finished.emplace_back(entry, failure == nullptr);
        }
        changed.notify_one();
    }

    void Record(const DecodeFailure& failure) {
        std::lock_guard<std::mutex> lock(mutex);
        RecordLocked(failure);
    }

    void RecordLocked(const DecodeFailure& failure) {
        failures.push_back(failure);
        if (!options.tryEvery && failure.entry < failedBelow.load(std::memory_order_relaxed))
            failedBelow.store(failure.entry, std::memory_order_relaxed);
    }
};

// One worker: a reader, its place in the tree and one buffer.
class ParallelDecoder::Worker {
public:
    Worker(Shared& shared, ORVASArchive& archive, std::unique_ptr<ArchiveReader> owned,
           std::unique_ptr<unsigned char[]> buffer)
        : shared_(shared), archive_(archive), owned_(std::move(owned)), buffer_(std::move(buffer)) {}

    // Takes entries from the schedule until none is left or all stop.
    void Run() {
        ReaderPath path(archive_, shared_.plan);
        for (;;) {
            if (shared_.stop.load(std::memory_order_relaxed)) break;
            const std::size_t place = shared_.next.fetch_add(1, std::memory_order_relaxed);
            if (place >= shared_.schedule.size()) break;
            const std::size_t entry = shared_.schedule[place];
            if (shared_.Stopped(entry)) continue;
            DecodeFailure failure{entry, DecodeStep::None, {}};
            bool done = false;
            try {
                done = Decode(path, entry, &failure);
            } catch (const std::bad_alloc&) {
                (void)archive_.CloseFile();
                failure.step = DecodeStep::Sink;
                failure.status = Status(StatusCode::NoMemory);
            }
            if (done) shared_.Finished(entry, nullptr);
            else if (failure.step != DecodeStep::None) shared_.Finished(entry, &failure);
            // else: stopped, neither done nor failed
        }
    }

private:
    // What the archive says of the entry that failed, or `otherwise`.
    Status Reason(StatusCode otherwise) const {
        const Status reason = archive_.GetLastStatus();
        return reason.Ok() ? Status(otherwise) : reason;
    }
    bool Fail(DecodeFailure* failure, DecodeStep step, Status status) {
        failure->step = step;
        failure->status = status;
        return false;
    }

    // True when the entry was decoded, checked and finished by its sink;
    // false with `failure` set when it failed, or with its step None when it
    // was stopped.
    bool Decode(ReaderPath& path, std::size_t entry, DecodeFailure* failure) {
        const DecodePlan::Entry& item = shared_.plan[entry];
        if (Status moved = path.MoveTo(item.directory); !moved.Ok()) return Fail(failure, DecodeStep::Open, moved);
        if (archive_.OpenFile(item.name.GetText(), shared_.options.password, 1) != krtErrorSuccess) {
            const Status reason = Reason(StatusCode::CheckFailed);
            (void)archive_.CloseFile();
            return Fail(failure, DecodeStep::Open, reason);
        }
        std::unique_ptr<EntrySink> sink;
        if (Status opened = shared_.target.OpenSink(entry, &sink); !opened.Ok() || !sink) {
            (void)archive_.CloseFile();
            return Fail(failure, DecodeStep::Sink, opened.Ok() ? Status(StatusCode::NoMemory) : opened);
        }
        const std::uint32_t chunk = shared_.options.bufferSize;
        for (std::uint64_t copied = 0; copied < item.size;) {
            if (shared_.Stopped(entry)) {
                (void)archive_.CloseFile();
                return false;
            }
            const std::uint32_t step =
                item.size - copied < chunk ? static_cast<std::uint32_t>(item.size - copied) : chunk;
            const std::uint32_t read = archive_.Read(buffer_.get(), step);
            if (read < step) {
                const Status reason = Reason(StatusCode::Truncated);
                (void)archive_.CloseFile();
                return Fail(failure, DecodeStep::Read, reason);
            }
            if (Status written = sink->Write(buffer_.get(), read); !written.Ok()) {
                (void)archive_.CloseFile();
                return Fail(failure, DecodeStep::Sink, written);
            }
            shared_.AddBytes(read);
            copied += read;
        }
        // The entry's check value is known at its end.
        if (archive_.CloseFile() != krtErrorSuccess) return Fail(failure, DecodeStep::Check, Reason(StatusCode::CheckFailed));
        if (Status finished = sink->Finish(); !finished.Ok()) return Fail(failure, DecodeStep::Sink, finished);
        return true;
    }

    Shared& shared_;
    ORVASArchive& archive_;
    std::unique_ptr<ArchiveReader> owned_;  // null for the caller's archive
    std::unique_ptr<unsigned char[]> buffer_;
};

// ---------------------------------------------------------------------------
// The decoder

ParallelDecoder::ParallelDecoder(ORVASArchive& archive, ArchiveReaderFactory factory, const DecodeOptions& options)
    : archive_(archive), factory_(std::move(factory)), options_(options) {
    if (options_.bufferSize == 0) options_.bufferSize = 65536;
}

ParallelDecoder::~ParallelDecoder() = default;

void ParallelDecoder::Stop() { stopRequested_.store(true); }

DecodeResult ParallelDecoder::Run(const DecodePlan& plan, DecodeTarget& target, DecodeObserver* observer) {
    DecodeResult result;
    if (plan.Size() == 0) return result;
    Shared shared(plan, target, options_, stopRequested_);

    // The workers: at most one per entry, each with a reader and a buffer;
    // one that cannot have them is left out.
    unsigned wanted = options_.workers ? options_.workers : DefaultDecodeWorkers();
    if (!factory_) wanted = 1;
    wanted = static_cast<unsigned>(std::min<std::size_t>(wanted, plan.Size()));
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned w = 0; w < wanted; ++w) {
        std::unique_ptr<ArchiveReader> reader;
        if (w > 0 && !(reader = factory_())) break;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[options_.bufferSize]);
        if (!buffer) break;
        ORVASArchive& archive = reader ? reader->Archive() : archive_;
        workers.push_back(std::make_unique<Worker>(shared, archive, std::move(reader), std::move(buffer)));
    }
    if (workers.empty()) {
        result.status = Status(StatusCode::NoMemory);
        result.failures.push_back(DecodeFailure{0, DecodeStep::Open, result.status});
        return result;
    }
    shared.schedule = DecodeSchedule(plan, static_cast<unsigned>(workers.size()));

    std::vector<std::thread> threads;
    if (workers.size() > 1) {
        threads.reserve(workers.size());
        shared.running = static_cast<unsigned>(workers.size());
        for (std::size_t w = 0; w < workers.size(); ++w) {
            try {
                threads.emplace_back([&shared, worker = workers[w].get()] {
                    // A thread that runs the library's code has its task
                    // (its crash report among them).
                    vktInitializeTask();
                    worker->Run();
                    vktCloseTask();
                    {
                        std::lock_guard<std::mutex> lock(shared.mutex);
                        --shared.running;
                    }
                    shared.changed.notify_one();
                });
            } catch (const std::system_error&) {
                // No more threads to be had: the ones made do the work.
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.running -= static_cast<unsigned>(workers.size() - w);
                break;
            }
        }
    }
    if (threads.empty()) {
        // One worker, or no thread at all: the calling thread decodes, in
        // the schedule made for the workers it has.
        shared.schedule = DecodeSchedule(plan, 1);
        shared.directObserver = observer;
        workers.front()->Run();
    } else {
        // The calling thread passes the progress on, so that the observer is
        // called from one thread only, with totals that only grow.
        std::uint64_t delivered = 0;
        std::exception_ptr thrown;
        std::unique_lock<std::mutex> lock(shared.mutex);
        for (;;) {
            if (shared.running != 0) shared.changed.wait_for(lock, kDeliveryInterval);
            // A worker counts itself out after its last entry is listed.
            const bool last = shared.running == 0;
            std::vector<std::pair<std::size_t, bool>> finished;
            finished.swap(shared.finished);
            lock.unlock();
            // Bytes after the entries were taken: they hold every byte of
            // those entries.
            const std::uint64_t bytes = shared.bytes.load(std::memory_order_relaxed);
            try {
                if (observer) {
                    if (bytes != delivered) observer->BytesDone(bytes - delivered);
                    for (const auto& [entry, ok] : finished) observer->EntryDone(entry, ok);
                }
            } catch (...) {
                // An observer that throws (memory running out) ends the
                // run: the workers stop and are joined before it goes on.
                thrown = std::current_exception();
                stopRequested_.store(true);
            }
            delivered = bytes;
            lock.lock();
            if (last || thrown) break;
        }
        lock.unlock();
        for (std::thread& thread : threads) thread.join();
        if (thrown) std::rethrow_exception(thrown);
    }
    result.workers = threads.empty() ? 1 : static_cast<unsigned>(threads.size());

    std::sort(shared.failures.begin(), shared.failures.end(),
              [](const DecodeFailure& a, const DecodeFailure& b) { return a.entry < b.entry; });
    if (!options_.tryEvery && shared.failures.size() > 1) shared.failures.resize(1);
    result.failures = std::move(shared.failures);
    if (!result.failures.empty()) result.status = result.failures.front().status;
    else if (stopRequested_.load()) result.status = Status(StatusCode::Cancelled);
    return result;
}
