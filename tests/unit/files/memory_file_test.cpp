// EMemoryFile: capacity arithmetic, seeks and extension, end of file,
// deep-copy Duplicate, the base's 64-bit slots, and the object lock.
#include "files/memory_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "files/file_classes.h"

namespace {

// Runs EMemoryFile through creation, growth, seeks, cutting, copying and locking, then checks the
// class records of the file classes. Most tests create a file, write a counting byte pattern from
// this helper and compare length, capacity, position and content separately, because an operation
// may change one and must leave the others. Create has to come before the first write, since a
// file without a block accepts no bytes. Bytes wraps its values modulo 256, so long patterns
// repeat after 256 bytes.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
    return out;
}

TEST(MemoryFile, ReleasedUntilCreated) {
    EMemoryFile file;
    EXPECT_EQ(file.attributes, 0u);
    EXPECT_EQ(file.GetBuffer(), nullptr);
    EXPECT_EQ(file.Write("abc", 3), 0u);  // no block to write into
    EXPECT_EQ(file.GetLength(), 0u);
    ASSERT_EQ(file.Create(16), krtErrorSuccess);
    EXPECT_EQ(file.attributes, static_cast<std::uint32_t>(OpenCreate | OpenRead | OpenWrite));
    EXPECT_EQ(file.GetCapacity(), 16u);
    EXPECT_EQ(file.GetLength(), 0u);
    // Release must bring back the state of a file that was never created, with no attributes and
    // no block.
    file.Release();
    EXPECT_EQ(file.attributes, 0u);
    EXPECT_EQ(file.GetBuffer(), nullptr);
}

TEST(MemoryFile, WriteGrowthRule) {
    EMemoryFile file;
    // Starting from capacity 0 makes the first write allocate, and the result is a whole 4096-byte
    // step although only 10 bytes are needed.
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    auto ten = Bytes(10, 1);
    ASSERT_EQ(file.Write(ten.data(), 10), 10u);
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetCapacity(), 4096u);
    auto more = Bytes(5000, 2);
    ASSERT_EQ(file.Write(more.data(), 5000), 5000u);
    EXPECT_EQ(file.GetLength(), 5010u);
    EXPECT_EQ(file.GetCapacity(), 12288u);  // 5010 + 2048 + 5000 + 4095 = 16153, low 12 bits cleared
    EXPECT_EQ(file.GetPosition(), 5010u);

    // A write inside the capacity does not grow; one inside the length does
    // not lengthen.
    ASSERT_EQ(file.Seek(3, FromBegin), 3u);
    // This overwrites offsets 3 to 5 only. The comparisons below check the bytes before them and
    // the second write from offset 10, which also shows that growing the block kept its content.
    ASSERT_EQ(file.Write("xyz", 3), 3u);
    EXPECT_EQ(file.GetLength(), 5010u);
    EXPECT_EQ(file.GetCapacity(), 12288u);
    EXPECT_EQ(std::memcmp(file.GetBuffer(), ten.data(), 3), 0);
    EXPECT_EQ(std::memcmp(file.GetBuffer() + 3, "xyz", 3), 0);
    EXPECT_EQ(std::memcmp(file.GetBuffer() + 10, more.data(), 5000), 0);
}

TEST(MemoryFile, Seeks) {
    struct Case {
        std::int32_t distance;
        int origin;
        std::uint32_t position, length;
    };
    // From a file of 10 bytes at position 4.
    const Case cases[] = {
        {-5, FromBegin, 0, 10},
        {7, FromBegin, 7, 10},
        {-3, FromCurrent, 1, 10},
        {-10, FromCurrent, 0, 10},          // before the start: 0
        {-2, FromEnd, 8, 10},
        {5, FromEnd, 15, 15},               // beyond the end: extends
        {100, FromBegin, 100, 100},
        {3, 7, 4, 10},                      // unknown origin: unchanged
        {INT32_MIN, FromBegin, 0, 10},      // negative as a signed number: 0
    };
    // Each case gets its own file, so the rows are independent of their order. The capacity starts
    // at exactly 10, so the seeks to 15 and 100 have to enlarge the block as well as the length.
    for (const Case& c : cases) {
        EMemoryFile file;
        ASSERT_EQ(file.Create(10), krtErrorSuccess);
        auto ten = Bytes(10, 1);
        ASSERT_EQ(file.Write(ten.data(), 10), 10u);
        ASSERT_EQ(file.Seek(4, FromBegin), 4u);
        EXPECT_EQ(file.Seek(c.distance, c.origin), c.position) << c.distance << "/" << c.origin;
        EXPECT_EQ(file.GetPosition(), c.position);
        EXPECT_EQ(file.GetLength(), c.length);
        EXPECT_GE(file.GetCapacity(), file.GetLength());
        // The extension reads as zeros; the old bytes stay.
        std::vector<std::uint8_t> all(file.GetLength());
        ASSERT_EQ(file.Seek(0, FromBegin), 0u);
        // The count is far larger than the buffer, which holds just the file's length. The read
        // must be cut to what is left in the file, or it would overrun the vector.
        ASSERT_EQ(file.Read(all.data(), 0xFFFFFFFFu), file.GetLength());
        EXPECT_TRUE(std::equal(ten.begin(), ten.end(), all.begin()));
        for (std::size_t i = 10; i < all.size(); ++i) ASSERT_EQ(all[i], 0) << i;
    }
}

TEST(MemoryFile, SeekExtendsAnEmptyFile) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    // Nothing was written before, so the seek itself has to provide the block. Only a lower bound
    // is checked for the capacity because growth may round up.
    EXPECT_EQ(file.Seek(100, FromBegin), 100u);
    EXPECT_EQ(file.GetLength(), 100u);
    EXPECT_GE(file.GetCapacity(), 100u);
}

TEST(MemoryFile, ReadsAreCutAtTheEnd) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    auto ten = Bytes(10, 1);
    ASSERT_EQ(file.Write(ten.data(), 10), 10u);
    std::uint8_t out[16] = {};
    // The write left the position at 10, so there is nothing to read until the seek back.
    EXPECT_EQ(file.Read(out, 5), 0u);  // at the end
    ASSERT_EQ(file.Seek(7, FromBegin), 7u);
    // From position 7 of 10 only 3 of the 16 bytes asked for exist, and the position advances by
    // those 3, not by the request.
    EXPECT_EQ(file.Read(out, 16), 3u);
    EXPECT_EQ(std::memcmp(out, ten.data() + 7, 3), 0);
    EXPECT_EQ(file.GetPosition(), 10u);
}

TEST(MemoryFile, SetEndOfFileCutsAtThePosition) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    auto ten = Bytes(10, 1);
    ASSERT_EQ(file.Write(ten.data(), 10), 10u);
    std::uint32_t capacity = file.GetCapacity();
    ASSERT_EQ(file.Seek(3, FromBegin), 3u);
    EXPECT_EQ(file.SetEndOfFile(), krtErrorSuccess);
    EXPECT_EQ(file.GetLength(), 3u);
    EXPECT_EQ(file.GetCapacity(), capacity);  // the block keeps its size
    std::uint8_t out[10];
    // The cut leaves the position at the new end, so without this seek the read would return 0
    // whatever the length was.
    ASSERT_EQ(file.Seek(0, FromBegin), 0u);
    EXPECT_EQ(file.Read(out, 10), 3u);
}

TEST(MemoryFile, DuplicateIsADeepCopyAtPositionZero) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    auto data = Bytes(6000, 4);
    ASSERT_EQ(file.Write(data.data(), 6000), 6000u);
    KRTFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "EMemoryFile");
    EXPECT_EQ(copy->GetPosition(), 0u);
    EXPECT_EQ(copy->GetLength(), 6000u);
    EXPECT_EQ(file.GetPosition(), 6000u);  // the source is untouched
    // Writing to the copy and then comparing the source with the original data shows that the two
    // do not share a block.
    ASSERT_EQ(copy->Write("QQ", 2), 2u);
    EXPECT_EQ(std::memcmp(file.GetBuffer(), data.data(), 6000), 0);
    std::vector<std::uint8_t> out(6000);
    // The write moved the copy to position 2, so it is rewound before the whole content is read.
    ASSERT_EQ(copy->Seek(0, FromBegin), 0u);
    ASSERT_EQ(copy->Read(out.data(), 6000), 6000u);
    EXPECT_EQ(std::memcmp(out.data(), "QQ", 2), 0);
    EXPECT_TRUE(std::equal(data.begin() + 2, data.end(), out.begin() + 2));
    // The caller owns the duplicate and deletes it through the base pointer.
    delete copy;
}

TEST(MemoryFile, BaseSlotsServeThe64BitForms) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    // The calls go through a base reference, as they do for code that knows only KRTFileObject.
    KRTFileObject& object = file;
    ASSERT_EQ(object.Write("0123456789", 10), 10u);
    EXPECT_EQ(object.GetLargeLength(), 10u);
    EXPECT_EQ(object.SeekLarge(4, FromBegin), 4u);
    EXPECT_EQ(object.GetLargePosition(), 4u);
    // The base passes the low 32 bits of the distance: 2^32 + 2 is 2.
    EXPECT_EQ(object.SeekLarge((std::int64_t{1} << 32) + 2, FromBegin), 2u);
    EXPECT_EQ(object.OpenRelative(u"x", OpenRead), nullptr);
}

TEST(MemoryFile, WriteWhoseEndPassesFourGiBIsRefused) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    ASSERT_EQ(file.Write("abcd", 4), 4u);
    std::uint8_t byte = 1;
    // position 4 + 0xFFFFFFFF does not fit a 32-bit length: nothing is read
    // from the source and nothing changes.
    EXPECT_EQ(file.Write(&byte, 0xFFFFFFFFu), 0u);
    // In 32 bits the end would wrap to 3, which lies inside the 4096-byte block and would pass a
    // plain capacity check. The copy would then run far past the single source byte.
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.GetCapacity(), 4096u);
}

// The main thread takes the lock twice and releases it one level at a time while a second thread
// tries to use the file. After that thread starts, only EXPECT is used: an ASSERT would return
// early and destroy a joinable std::thread, which terminates the process.
TEST(MemoryFile, LockIsReentrantAndExcludesOtherThreads) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), krtErrorSuccess);
    file.Lock();
    file.Lock();
    ASSERT_EQ(file.Write("ab", 2), 2u);  // an operation inside the held lock
    std::atomic<bool> done{false};
    std::thread other([&] {
        std::uint8_t out[2];
        file.Seek(0, FromBegin);
        file.Read(out, 2);
        done = true;
    });
    // The pause gives the other thread time to reach the lock. If it is scheduled late, done is
    // still false, so a slow machine cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    file.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());  // still held once
    file.Unlock();
    // The join must follow the second Unlock. Before it, the other thread would wait for the lock
    // while this one waits for the thread.
    other.join();
    EXPECT_TRUE(done.load());
}

TEST(FileClasses, RegisteredUnderKRTFileObject) {
    struct Row {
        const KRTClassRecord* record;
        const char* name;
    };
    for (Row row : {Row{&EFileMappedBuffer::classRecord, "EFileMappedBuffer"},
                    Row{&EStreamFileBuffer::classRecord, "EStreamFileBuffer"},
                    Row{&ESyncStreamFile::classRecord, "ESyncStreamFile"},
                    Row{&EMemoryFile::classRecord, "EMemoryFile"}}) {
        EXPECT_STREQ(row.record->name, row.name);
        // The base is compared by address, so each class must link to the one KRTFileObject record
        // and not to an equal copy.
        EXPECT_EQ(row.record->base, &KRTFileObject::classRecord);
    }
    EXPECT_EQ(KRTFileObject::classRecord.base, &KRTObject::classRecord);
    EMemoryFile file;
    EXPECT_TRUE(file.IsKindOf(&KRTFileObject::classRecord));
    EXPECT_EQ(krtDynamicCast<EMemoryFile>(&file), &file);
    // Both classes derive from KRTFileObject, but a cast to a sibling class must give null.
    EXPECT_EQ(krtDynamicCast<ESyncStreamFile>(&file), nullptr);
}

}  // namespace
