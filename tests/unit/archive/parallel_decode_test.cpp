// Tests of the parallel decoder: every encode type decoded on several
// workers gives the bytes one worker gives; the failure reported is the
// first in listing order; a failure or a stop ends the other entries
// promptly; entries in flight stay within the workers; progress reaches
// the observer on the calling thread only; the readers end where they
// started.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/parallel_decode.h"
#include "archive/tree_walk.h"
#include "tests/unit/support/archive/archive_fixture.h"

using namespace archive_test;

namespace {

constexpr std::uint32_t kTypes[] = {archiveEncodeRaw,    archiveEncodeOrvasCode, archiveEncodeBshfCrypt,
                                    archiveEncodeOrvasCrypt, archiveEncodeCrypt32, archiveEncodeOrvasCrypt32};

// Text with some noise: compressible, but not trivially.
std::string Data(std::size_t n, std::uint32_t seed) { return archive_test::WordData(n, seed); }

Node Typed(const std::string& name, const std::string& data, std::uint32_t type) {
    Node node = File(name, data);
    node.encodeType = type;
    return node;
}

// An archive in memory, and as many readers of it as asked (each on its
// own copy of the bytes, as each worker has its own file handle).
struct Archive {
    explicit Archive(const std::vector<Node>& root) {
        EMemoryFile made;
        opened = WriteArchive(made, root, 1);
        bytes = Contents(made);
        Reopen();
    }

    // Flips a byte of the body of root entry `name`, `into` bytes in.
    void Damage(const char* name, std::size_t into) {
        bytes[64 + archive->GetCurrentDirectory()->FindEntry(name)->offset + 16 + into] ^= 0x5A;
        Reopen();
    }

    struct MemoryReader : ArchiveReader {
        EMemoryFile file;
        ORVASArchive archive;
        ORVASArchive& Archive() override { return archive; }
    };

    ArchiveReaderFactory Readers() {
        return [this]() -> std::unique_ptr<ArchiveReader> {
            auto reader = std::make_unique<MemoryReader>();
            if (!Load(reader->file, bytes) || reader->archive.Open(&reader->file) != krtErrorSuccess) return nullptr;
            return reader;
        };
    }

    ORVASArchive& Main() { return *archive; }

    bool opened = false;
    Bytes bytes;

private:
    void Reopen() {
        archive.reset();
        file = std::make_unique<EMemoryFile>();
        archive = std::make_unique<ORVASArchive>();
        opened = opened && Load(*file, bytes) && archive->Open(file.get()) == krtErrorSuccess;
    }
    std::unique_ptr<EMemoryFile> file;
    std::unique_ptr<ORVASArchive> archive;
};

// The plan of the whole archive, from the tree walk.
class PlanVisitor : public ArchiveTreeVisitor {
public:
    explicit PlanVisitor(DecodePlan& plan) : builder_(plan) {}
    Status EnterDirectory(const ArchiveWalkItem& item) override {
        builder_.EnterDirectory(item);
        return {};
    }
    Status VisitFile(const ArchiveWalkItem& item) override {
        builder_.VisitFile(item);
        paths.push_back(item.path.GetText());
        return {};
    }
    std::vector<std::string> paths;

private:
    DecodePlanBuilder builder_;
};

// Collects every entry's bytes; can fail or stop at a chosen entry, or hold
// one back until the observer heard of a failure (several workers only).
class Collector : public DecodeTarget, public DecodeObserver {
public:
    explicit Collector(std::size_t entries) : data(entries), finished(entries, 0) {}

    class Sink : public EntrySink {
    public:
        Sink(Collector& owner, std::size_t entry) : owner_(owner), entry_(entry) {}
        ~Sink() override { owner_.open_.fetch_sub(1); }
        Status Write(const void* bytes, std::uint32_t count) override {
            if (entry_ == owner_.failAt) {
                return Status(StatusCode::WriteError);
            }
            if (entry_ == owner_.stopAt && owner_.decoder) owner_.decoder->Stop();
            if (entry_ == owner_.holdUntilFailed) {
                // Until the observer heard of the failure: the decoder
                // recorded it before.
                while (!owner_.failureHeard.load()) std::this_thread::yield();
            }
            owner_.data[entry_].append(static_cast<const char*>(bytes), count);
            return {};
        }

    private:
        Collector& owner_;
        std::size_t entry_;
    };

    Status OpenSink(std::size_t entry, std::unique_ptr<EntrySink>* sink) override {
        const int now = open_.fetch_add(1) + 1;
        for (int seen = maxOpen.load(); now > seen && !maxOpen.compare_exchange_weak(seen, now);) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened.push_back(entry);
        }
        *sink = std::make_unique<Sink>(*this, entry);
        return {};
    }

    void BytesDone(std::uint64_t bytes) override {
        Called();
        bytesDone += bytes;
    }
    void EntryDone(std::size_t entry, bool ok) override {
        Called();
        finished[entry] = ok ? 1 : 2;
        if (!ok) failureHeard.store(true);
    }

    std::vector<std::string> data;
    std::vector<char> finished;  // 0 not heard of, 1 ok, 2 failed
    std::vector<std::size_t> opened;
    std::uint64_t bytesDone = 0;
    std::atomic<int> maxOpen{0};
    std::set<std::thread::id> observerThreads;
    std::size_t failAt = SIZE_MAX;
    std::size_t stopAt = SIZE_MAX;
    std::size_t holdUntilFailed = SIZE_MAX;
    std::atomic<bool> failureHeard{false};
    ParallelDecoder* decoder = nullptr;

private:
    void Called() { observerThreads.insert(std::this_thread::get_id()); }
    std::atomic<int> open_{0};
    std::mutex mutex_;
};

// A tree with every type at sizes around the buffer and the ORVAS blocks,
// in nested directories, listed in an order the schedule changes.
std::vector<Node> MixedTree() {
    const std::size_t sizes[] = {0, 1, 100, 4096, 65537, 300000};
    std::vector<Node> root, data, maps;
    std::uint32_t seed = 1;
    for (std::uint32_t type : kTypes) {
        for (std::size_t size : sizes) {
            const std::string name = "t" + std::to_string(type) + "s" + std::to_string(size) + ".bin";
            const std::string content = Data(size, ++seed);
            (seed % 3 == 0 ? root : seed % 3 == 1 ? data : maps).push_back(Typed(name, content, type));
        }
    }
    data.push_back(Dir("maps", maps));
    root.push_back(Dir("data", data));
    root.push_back(Dir("empty", {}));
    return root;
}

// The contents by walk path, from the tree description.
void Expected(const std::vector<Node>& nodes, const std::string& prefix, std::vector<std::pair<std::string, std::string>>* out) {
    for (const Node& node : nodes) {
        if (node.directory) Expected(node.children, prefix + node.name + "\\", out);
        else out->emplace_back(prefix + node.name, node.data);
    }
}

std::string ContentOf(const std::vector<std::pair<std::string, std::string>>& all, const std::string& path) {
    for (const auto& [p, c] : all)
        if (p == path) return c;
    return "<missing>";
}

}  // namespace

// Every type and size, 1 to 8 workers, buffers from 1 byte up: the bytes of
// each entry are those written; progress adds up on the calling thread; the
// readers are back where they started.
TEST(ParallelDecoder, EveryEntryTypeDecodesAsWithOneWorker) {
    const std::vector<Node> tree = MixedTree();
    std::vector<std::pair<std::string, std::string>> expected;
    Expected(tree, "", &expected);
    Archive archive(tree);
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());
    ASSERT_EQ(plan.Size(), expected.size());
    ArchiveDirectory* start = archive.Main().GetCurrentDirectory();

    struct Case {
        unsigned workers;
        std::uint32_t buffer;
    };
    for (const Case c : {Case{1, 65536}, Case{2, 65536}, Case{3, 4096}, Case{8, 65536}, Case{4, 1000}, Case{2, 1}}) {
        SCOPED_TRACE("workers " + std::to_string(c.workers) + ", buffer " + std::to_string(c.buffer));
        DecodeOptions options;
        options.workers = c.workers;
        options.bufferSize = c.buffer;
        ParallelDecoder decoder(archive.Main(), archive.Readers(), options);
        Collector collector(plan.Size());
        const DecodeResult result = decoder.Run(plan, collector, &collector);
        EXPECT_TRUE(result.status.Ok()) << StatusText(result.status.code);
        EXPECT_TRUE(result.failures.empty());
        EXPECT_EQ(result.workers, c.workers);
        std::uint64_t total = 0;
        for (std::size_t e = 0; e < plan.Size(); ++e) {
            EXPECT_EQ(collector.data[e], ContentOf(expected, visitor.paths[e])) << visitor.paths[e];
            EXPECT_EQ(collector.finished[e], 1) << visitor.paths[e];
            total += plan[e].size;
        }
        EXPECT_EQ(collector.bytesDone, total);
        EXPECT_EQ(collector.observerThreads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_LE(collector.maxOpen.load(), static_cast<int>(c.workers));
        EXPECT_EQ(archive.Main().GetCurrentDirectory(), start);
        if (c.workers == 1) {
            // One worker: the listing order, on the calling thread.
            std::vector<std::size_t> listing(plan.Size());
            for (std::size_t e = 0; e < listing.size(); ++e) listing[e] = e;
            EXPECT_EQ(collector.opened, listing);
        }
    }
}

// With several workers the largest size classes start first, listing order
// inside a class; a factory that cannot open a reader leaves fewer workers.
TEST(ParallelDecoder, LargestFirstAndFewerReadersThanAsked) {
    std::vector<Node> root;
    const std::size_t sizes[] = {10, 200000, 30, 250000, 20, 40};
    for (std::size_t i = 0; i < 6; ++i) root.push_back(Typed("f" + std::to_string(i), Data(sizes[i], 7 + i), archiveEncodeOrvasCode));
    Archive archive(root);
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());

    // The two large entries (f1, f3: one size class of 18 bits) first, then
    // f5 (40 bytes: 6 bits), f2 and f4 (30 and 20: 5 bits), f0 (10: 4 bits).
    EXPECT_EQ(DecodeSchedule(plan, 2), (std::vector<std::size_t>{1, 3, 5, 2, 4, 0}));
    EXPECT_EQ(DecodeSchedule(plan, 1), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    DecodeOptions options;
    options.workers = 2;
    {
        int opened = 0;
        ParallelDecoder decoder(
            archive.Main(), [&]() -> std::unique_ptr<ArchiveReader> { ++opened; return nullptr; }, options);
        Collector collector(plan.Size());
        const DecodeResult result = decoder.Run(plan, collector, &collector);
        ASSERT_TRUE(result.status.Ok());
        EXPECT_EQ(result.workers, 1u);
        EXPECT_EQ(opened, 1);
        for (std::size_t e = 0; e < plan.Size(); ++e) EXPECT_EQ(collector.data[e], root[e].data);
    }
}

// Damaged entries among many in flight: the one reported is the first in
// listing order, with its step; every entry before it was decoded; trying
// every entry names them all.
TEST(ParallelDecoder, TheFirstDamagedEntryInListingOrderIsReported) {
    std::vector<Node> root;
    for (int i = 0; i < 24; ++i) {
        root.push_back(Typed("e" + std::string(i < 10 ? "0" : "") + std::to_string(i), Data(20000 + 3000 * i, 50 + i),
                             kTypes[i % 6]));
    }
    Archive archive(root);
    ASSERT_TRUE(archive.opened);
    // e05 (orvas_crypt32) and e19 (orvas_code), in the middle of their
    // bodies, for every reader.
    archive.Damage("e05", 200);
    archive.Damage("e19", 200);
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());

    for (unsigned workers : {1u, 2u, 5u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        DecodeOptions options;
        options.workers = workers;
        options.bufferSize = 4096;
        ParallelDecoder decoder(archive.Main(), archive.Readers(), options);
        Collector collector(plan.Size());
        const DecodeResult result = decoder.Run(plan, collector, &collector);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].entry, 5u);
        EXPECT_NE(result.failures[0].step, DecodeStep::Sink);
        EXPECT_EQ(result.status.code, result.failures[0].status.code);
        EXPECT_FALSE(result.status.Ok());
        for (std::size_t e = 0; e < 5; ++e) EXPECT_EQ(collector.finished[e], 1) << e;
        EXPECT_EQ(collector.finished[5], 2);

        options.tryEvery = true;
        ParallelDecoder every(archive.Main(), archive.Readers(), options);
        Collector all(plan.Size());
        const DecodeResult both = every.Run(plan, all, &all);
        ASSERT_EQ(both.failures.size(), 2u);
        EXPECT_EQ(both.failures[0].entry, 5u);
        EXPECT_EQ(both.failures[1].entry, 19u);
        for (std::size_t e = 0; e < plan.Size(); ++e) EXPECT_EQ(all.finished[e], e == 5 || e == 19 ? 2 : 1) << e;
    }
}

// A sink that fails stops the entries after it at their next buffer: an
// entry held in flight until then is never finished.
TEST(ParallelDecoder, AFailureStopsTheEntriesAfterItPromptly) {
    std::vector<Node> root;
    for (int i = 0; i < 8; ++i) root.push_back(Typed("big" + std::to_string(i), Data(400000, 90 + i), archiveEncodeOrvasCode));
    Archive archive(root);
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());

    DecodeOptions options;
    options.workers = 3;
    options.bufferSize = 4096;
    ParallelDecoder decoder(archive.Main(), archive.Readers(), options);
    Collector collector(plan.Size());
    collector.failAt = 0;
    collector.holdUntilFailed = 1;
    const DecodeResult result = decoder.Run(plan, collector, &collector);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].entry, 0u);
    EXPECT_EQ(result.failures[0].step, DecodeStep::Sink);
    EXPECT_EQ(result.status.code, StatusCode::WriteError);
    EXPECT_EQ(collector.finished[1], 0);  // stopped: neither done nor failed
    EXPECT_LT(collector.data[1].size(), 400000u);
    for (std::size_t e = 1; e < plan.Size(); ++e) EXPECT_NE(collector.finished[e], 2) << e;
}

// Stop from a sink: every worker ends, the run reports Cancelled, the
// readers are back at their start.
TEST(ParallelDecoder, StopCancels) {
    std::vector<Node> tree = MixedTree();
    Archive archive(tree);
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());
    ArchiveDirectory* start = archive.Main().GetCurrentDirectory();
    for (unsigned workers : {1u, 4u}) {
        DecodeOptions options;
        options.workers = workers;
        ParallelDecoder decoder(archive.Main(), archive.Readers(), options);
        Collector collector(plan.Size());
        collector.decoder = &decoder;
        collector.stopAt = 0;
        while (plan[collector.stopAt].size < 100000) ++collector.stopAt;
        const DecodeResult result = decoder.Run(plan, collector, &collector);
        EXPECT_EQ(result.status.code, StatusCode::Cancelled);
        EXPECT_TRUE(result.failures.empty());
        std::size_t done = 0;
        for (char f : collector.finished) done += f == 1;
        EXPECT_LT(done, plan.Size());
        EXPECT_EQ(archive.Main().GetCurrentDirectory(), start);
    }
}

// An observer that throws (memory running out on the calling thread) ends
// the run once every worker has stopped; the readers are back at their
// start.
TEST(ParallelDecoder, AnObserverThatThrowsEndsTheRun) {
    Archive archive(MixedTree());
    ASSERT_TRUE(archive.opened);
    DecodePlan plan;
    PlanVisitor visitor(plan);
    ASSERT_TRUE(WalkArchiveTree(archive.Main(), visitor).Ok());
    ArchiveDirectory* start = archive.Main().GetCurrentDirectory();
    class Throwing : public Collector {
    public:
        using Collector::Collector;
        void EntryDone(std::size_t entry, bool ok) override {
            if (++done == 3) throw std::bad_alloc();
        }
        int done = 0;
    };
    for (unsigned workers : {1u, 3u}) {
        DecodeOptions options;
        options.workers = workers;
        ParallelDecoder decoder(archive.Main(), archive.Readers(), options);
        Throwing throwing(plan.Size());
        EXPECT_THROW(decoder.Run(plan, throwing, &throwing), std::bad_alloc);
        EXPECT_EQ(throwing.done, 3);
        EXPECT_EQ(archive.Main().GetCurrentDirectory(), start);
    }
}
