// File objects for tests: sources that hand data over in tiny reads or stop
// after a given number of bytes, and that count the calls they receive.
//
// TestSourceFile reads from (and writes over) its own copy of the bytes,
// delivering at most `maxPerRead` bytes per Read and nothing once
// `failAfter` bytes have moved in total (reads and writes together); a Write
// that would cross that limit moves only the bytes below it.
// OneBytePerReadFile and FailingFile are the two usual settings.
//
// ShortReadFile and ShortWriteFile are memory files (filled with Create and
// Write as usual) whose reads, or writes, stop short after a given number of
// bytes in all.
#pragma once
#include <cstdint>
#include <vector>

#include "files/memory_file.h"
#include "foundation/file/file_object.h"

class TestSourceFile : public KRTFileObject {
public:
    static constexpr std::uint64_t kNeverFails = ~std::uint64_t{0};

    TestSourceFile(const void* data, std::uint32_t size, std::uint32_t maxPerRead,
                   std::uint64_t failAfter = kNeverFails);

    KRTFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override { return position_; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    int ReadCalls() const { return readCalls_; }
    int WriteCalls() const { return writeCalls_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t position_ = 0;
    std::uint32_t maxPerRead_;
    std::uint64_t failAfter_;
    std::uint64_t moved_ = 0;
    int readCalls_ = 0;
    int writeCalls_ = 0;
};

// Delivers exactly one byte per Read while bytes remain.
class OneBytePerReadFile : public TestSourceFile {
public:
    OneBytePerReadFile(const void* data, std::uint32_t size) : TestSourceFile(data, size, 1) {}
};

// Reads and writes normally until `failAfter` bytes have moved, then returns 0.
class FailingFile : public TestSourceFile {
public:
    FailingFile(const void* data, std::uint32_t size, std::uint64_t failAfter)
        : TestSourceFile(data, size, 0xFFFFFFFFu, failAfter) {}
};

// Reports its whole length but delivers only the first `limit` bytes read.
class ShortReadFile : public EMemoryFile {
public:
    explicit ShortReadFile(std::uint32_t limit) : limit_(limit) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        const std::uint32_t n = count < limit_ ? count : limit_;
        limit_ -= n;
        return n == 0 ? 0 : EMemoryFile::Read(buffer, n);
    }

private:
    std::uint32_t limit_;
};

// Accepts at most `room` bytes in all, then writes short.
class ShortWriteFile : public EMemoryFile {
public:
    explicit ShortWriteFile(std::uint32_t room) : room_(room) {}
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const std::uint32_t n = count < room_ ? count : room_;
        room_ -= n;
        return n == 0 ? 0 : EMemoryFile::Write(buffer, n);
    }

private:
    std::uint32_t room_;
};
