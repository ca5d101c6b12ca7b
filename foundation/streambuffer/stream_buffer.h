// EStreamBuffer: a first-in, first-out byte queue made of a chain of heap
// chunks.
//
// Producers ask for room at the end (GetWriteBuffer), write into it and
// commit what they wrote (CommitWrite); consumers Read from the front, or
// look at a contiguous view of the first bytes (GetReadBuffer) and Skip them.
// Room that is asked for and never committed is scratch memory that lives
// until Clear or destruction.
//
// Chunk layout: the block holds [read offset, read offset + data length) as
// unread committed bytes; block sizes are multiples of 4096.
// Invariant: length = sum of the data lengths of all chunks.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"

class KRTFileObject;

class EStreamBuffer : public KRTObject {
    KRT_CLASS(EStreamBuffer, KRTObject)

public:
    EStreamBuffer() = default;
    ~EStreamBuffer() override;
    EStreamBuffer(const EStreamBuffer&) = delete;
    EStreamBuffer& operator=(const EStreamBuffer&) = delete;

    // Frees every chunk; the buffer becomes empty.
    void Clear();
    std::uint32_t GetLength() const { return length_; }

    // Room for n bytes after the committed bytes of the last chunk; null
    // when the memory cannot be obtained. Valid until the next call that
    // changes the chain.
    void* GetWriteBuffer(std::uint32_t n);
    // Makes n bytes of the room from the preceding GetWriteBuffer content.
    void CommitWrite(std::uint32_t n);

    // Moves up to n bytes from the front into `destination`; returns the
    // number moved.
    std::uint32_t Read(void* destination, std::uint32_t n);
    // A contiguous view of the first n unread bytes (all of them when n is 0
    // or above the length); `*count` receives its size. (null, 0) when the
    // chain is empty or the bytes cannot be gathered. Consumes nothing.
    const void* GetReadBuffer(std::uint32_t n, std::uint32_t* count);
    // Consumes up to n bytes from the first chunk (what GetReadBuffer showed).
    void Skip(std::uint32_t n);

    // Appends the rest of `file`, 8192 bytes at a time, until a read comes
    // back short. krtErrorSuccess, or krtErrorFailed when memory ran out (the
    // bytes read so far stay committed).
    [[nodiscard]] KRTError ReadFromFile(KRTFileObject* file);

    // The chain, for inspection.
    struct Chunk {
        Chunk* next;
        std::uint8_t* data;         // block on the global heap
        std::uint32_t readOffset;   // first unread byte in the block
        std::uint32_t dataLength;   // unread committed bytes from readOffset
        std::uint32_t capacity;     // block size, a multiple of 4096
    };
    const Chunk* GetFirstChunk() const { return first_; }
    const Chunk* GetLastChunk() const { return last_; }

private:
    void FreeFirstChunk();

    Chunk* first_ = nullptr;
    Chunk* last_ = nullptr;
    std::uint32_t length_ = 0;
};
