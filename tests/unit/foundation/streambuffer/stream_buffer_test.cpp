// EStreamBuffer: chunk sizes, commit and read order, gathering, file loading.
#include "foundation/streambuffer/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/unit/support/test_files.h"

namespace {

// The i >> 8 term shifts the sequence by one every 256 bytes. Without it every page would look
// alike; with it, byte 4096 is seed + 16, so swapped or repeated pages show up.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Writes in the order the buffer needs: ask for room, fill it, then commit, since bytes count as
// content only after the commit. A failed ASSERT here leaves this helper but not the calling test.
void Put(EStreamBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
    void* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(bytes.size()));
    ASSERT_NE(room, nullptr);
    std::memcpy(room, bytes.data(), bytes.size());
    buffer.CommitWrite(static_cast<std::uint32_t>(bytes.size()));
}

// Lists the capacities from the first chunk to the last, so one comparison checks both the number
// of chunks and their page rounding.
std::vector<std::uint32_t> ChunkCapacities(const EStreamBuffer& buffer) {
    std::vector<std::uint32_t> out;
    for (auto* chunk = buffer.GetFirstChunk(); chunk; chunk = chunk->next) out.push_back(chunk->capacity);
    return out;
}

TEST(StreamBuffer, ClassRecord) {
    EStreamBuffer buffer;
    EXPECT_STREQ(buffer.GetClassName(), "EStreamBuffer");
    EXPECT_EQ(buffer.GetLength(), 0u);
    // Starts at a nonzero value to prove that the call writes the count even when it returns null.
    std::uint32_t count = 7;
    EXPECT_EQ(buffer.GetReadBuffer(0, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(StreamBuffer, WriteRoomRoundsToPagesAndOpensANewChunkWhenTooSmall) {
    EStreamBuffer buffer;
    ASSERT_NE(buffer.GetWriteBuffer(1), nullptr);
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{4096}));
    EXPECT_EQ(buffer.GetLength(), 0u);  // room is not content
    buffer.CommitWrite(10);
    ASSERT_NE(buffer.GetWriteBuffer(5000), nullptr);  // 4086 left: a new chunk
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{4096, 8192}));
    // The request is 8182 bytes. The last chunk is still empty because nothing was committed to
    // it, so all its 8192 bytes are available.
    ASSERT_NE(buffer.GetWriteBuffer(4086 + 4096), nullptr);  // 8192 - 0 fits in the last chunk
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{4096, 8192}));
    EXPECT_EQ(buffer.GetLength(), 10u);
}

TEST(StreamBuffer, BytesComeOutInOrderAcrossChunks) {
    EStreamBuffer buffer;
    // The 3000 bytes leave 1096 in the first page, so the 6000 open a second chunk of 8192, and
    // the last 100 fit behind them. The seeds differ so that mixed-up parts are noticed.
    auto a = Pattern(3000, 1), b = Pattern(6000, 2), c = Pattern(100, 3);
    Put(buffer, a);
    Put(buffer, b);
    Put(buffer, c);
    std::vector<std::uint8_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    ASSERT_EQ(buffer.GetLength(), all.size());

    // Reads of odd sizes that end inside and at chunk boundaries.
    std::vector<std::uint8_t> got;
    // 1 + 2999 ends exactly at the end of the first chunk's data. 4000 and 2000 stay inside the
    // second, and the last read asks for 5000 but gets the remaining 100.
    for (std::uint32_t step : {1u, 2999u, 4000u, 2000u, 5000u}) {
        std::vector<std::uint8_t> piece(step);
        std::uint32_t n = buffer.Read(piece.data(), step);
        got.insert(got.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_EQ(got, all);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetFirstChunk(), nullptr);  // a read past the end leaves an empty chain
    EXPECT_EQ(buffer.GetLastChunk(), nullptr);
}

TEST(StreamBuffer, WriteRoomCompactsUnreadBytes) {
    EStreamBuffer buffer;
    Put(buffer, Pattern(100));
    std::uint8_t skip[60];
    ASSERT_EQ(buffer.Read(skip, 60), 60u);
    // 40 unread bytes at offset 60; room for 4000 fits the chunk only after
    // moving them to the front.
    auto more = Pattern(4000, 9);
    // Behind the 100 written bytes only 3996 are free, which is too few. With the 40 unread bytes
    // moved to the front, 4056 are free and no second chunk is needed.
    Put(buffer, more);
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{4096}));
    std::vector<std::uint8_t> out(4040);
    // Asks for more than is stored. The read must stop at 4040 bytes, which is also all that the
    // output vector can hold.
    ASSERT_EQ(buffer.Read(out.data(), 5000), 4040u);
    auto first = Pattern(100);
    EXPECT_TRUE(std::equal(first.begin() + 60, first.end(), out.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), out.begin() + 40));
}

TEST(StreamBuffer, GetReadBufferGathersAndSkipConsumes) {
    EStreamBuffer buffer;
    std::vector<std::uint8_t> all;
    // The sizes round to chunks of 8192, 12288 and 4096. The space left in each is too small for
    // the next part, so three chunks result.
    for (std::size_t size : {5000u, 9000u, 4000u}) {
        auto part = Pattern(size, static_cast<std::uint8_t>(size));
        Put(buffer, part);
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(ChunkCapacities(buffer).size(), 3u);

    std::uint32_t count = 0;
    // A length of 0 asks for all unread bytes. They must be contiguous, so the three chunks are
    // merged into one: 18000 bytes round up to 20480.
    auto* view = static_cast<const std::uint8_t*>(buffer.GetReadBuffer(0, &count));
    ASSERT_EQ(count, all.size());
    EXPECT_EQ(std::vector<std::uint8_t>(view, view + count), all);
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{20480}));
    EXPECT_EQ(buffer.GetLength(), all.size());  // nothing consumed

    buffer.Skip(count);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_NE(buffer.GetFirstChunk(), nullptr);  // the chunk stays allocated
    // An empty chunk that is still allocated gives its read position with a count of 0, whereas a
    // buffer without chunks gives null. Callers must go by the count, not the pointer.
    EXPECT_EQ(buffer.GetReadBuffer(0, &count), buffer.GetFirstChunk()->data + buffer.GetFirstChunk()->readOffset);
    EXPECT_EQ(count, 0u);
}

TEST(StreamBuffer, GetReadBufferOfAPrefix) {
    EStreamBuffer buffer;
    auto a = Pattern(10, 1);
    Put(buffer, a);
    Put(buffer, Pattern(5000, 3));  // a second chunk
    std::uint32_t count = 0;
    EXPECT_NE(buffer.GetReadBuffer(4, &count), nullptr);
    EXPECT_EQ(count, 4u);  // inside the first chunk: no gathering
    EXPECT_EQ(ChunkCapacities(buffer).size(), 2u);

    // The first chunk holds 10 bytes, so 12 cannot be shown as one range without taking 2 from the
    // second.
    auto* view = static_cast<const std::uint8_t*>(buffer.GetReadBuffer(12, &count));
    ASSERT_EQ(count, 12u);  // crosses into the second chunk: gathered
    EXPECT_TRUE(std::equal(a.begin(), a.end(), view));
    EXPECT_EQ(buffer.GetLength(), 5010u);
    // After the gathering the first chunk holds just the 12 requested bytes, so Skip(100) removes
    // 12 and 5010 becomes 4998.
    buffer.Skip(100);  // at most what the first chunk holds
    EXPECT_EQ(buffer.GetLength(), 4998u);
}

TEST(StreamBuffer, ScratchRoomLivesUntilClear) {
    EStreamBuffer buffer;
    auto* scratch = static_cast<std::uint8_t*>(buffer.GetWriteBuffer(65536));
    ASSERT_NE(scratch, nullptr);
    std::memset(scratch, 0xAB, 65536);  // the whole room is writable
    EXPECT_EQ(ChunkCapacities(buffer), (std::vector<std::uint32_t>{65536}));
    buffer.Clear();
    EXPECT_EQ(buffer.GetFirstChunk(), nullptr);
}

TEST(StreamBuffer, CommitNeverExceedsTheRoom) {
    EStreamBuffer buffer;
    ASSERT_NE(buffer.GetWriteBuffer(10), nullptr);
    // The limit is the free space of the chunk, a whole page, and not the 10 bytes that were asked
    // for.
    buffer.CommitWrite(100000);
    EXPECT_EQ(buffer.GetLength(), 4096u);
    EXPECT_EQ(buffer.GetWriteBuffer(0xFFFFFFFFu), nullptr);  // the length would pass 32 bits
}

TEST(StreamBuffer, ReadFromFile) {
    struct Case {
        std::uint32_t size, maxPerRead;
        std::uint64_t failAfter;
        std::uint32_t expectedLength;
        int expectedReads;
    };
    // The file is read in blocks of 8192, and a read that returns less ends the loop. So 20000
    // bytes take 8192 + 8192 + 3616, three reads, while 8192 bytes need a second, empty read to
    // find the end.
    const Case cases[] = {
        {0, 0xFFFFFFFFu, TestSourceFile::kNeverFails, 0, 1},          // empty: one read
        {8192, 0xFFFFFFFFu, TestSourceFile::kNeverFails, 8192, 2},    // full read, then an empty one
        {20000, 0xFFFFFFFFu, TestSourceFile::kNeverFails, 20000, 3},
        {20000, 8192, TestSourceFile::kNeverFails, 20000, 3},
        {20000, 1, TestSourceFile::kNeverFails, 1, 1},                // a short read ends the file
        {20000, 0xFFFFFFFFu, 10000, 10000, 2},                        // failure: what came before stays
    };
    for (const Case& c : cases) {
        auto bytes = Pattern(c.size, 5);
        TestSourceFile file(bytes.data(), c.size, c.maxPerRead, c.failAfter);
        EStreamBuffer buffer;
        // The result is success in the failing case too. A caller sees the failure only as a
        // shorter length.
        EXPECT_EQ(buffer.ReadFromFile(&file), krtErrorSuccess);
        EXPECT_EQ(buffer.GetLength(), c.expectedLength) << c.size << "/" << c.maxPerRead;
        EXPECT_EQ(file.ReadCalls(), c.expectedReads) << c.size << "/" << c.maxPerRead;
        std::vector<std::uint8_t> out(c.expectedLength);
        ASSERT_EQ(buffer.Read(out.data(), c.expectedLength), c.expectedLength);
        // Compares just the expected length, so a file cut short must match the beginning of the
        // source.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    }
}

TEST(StreamBuffer, OneByteReadsFillThroughReadCalls) {
    // The pattern of readers that feed a buffer themselves: ask for room,
    // read what the source gives, commit it, until the source is dry.
    auto bytes = Pattern(10000, 3);
    OneBytePerReadFile file(bytes.data(), 10000);
    EStreamBuffer buffer;
    for (;;) {
        void* room = buffer.GetWriteBuffer(16);
        ASSERT_NE(room, nullptr);
        std::uint32_t n = file.Read(room, 16);
        if (n == 0) break;
        // Commits what was read, not the 16 bytes asked for. The room left over is offered again
        // by the next request.
        buffer.CommitWrite(n);
    }
    ASSERT_EQ(buffer.GetLength(), 10000u);
    std::uint32_t count = 0;
    // A page is left once fewer than 16 bytes remain, that is after 4081 bytes. The 10000 bytes
    // therefore span three chunks, and this call has to gather them.
    auto* view = static_cast<const std::uint8_t*>(buffer.GetReadBuffer(0, &count));
    ASSERT_EQ(count, 10000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), view));
}

}  // namespace
