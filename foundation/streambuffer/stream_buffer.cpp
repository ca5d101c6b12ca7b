// EStreamBuffer: chunk management, reads, gathering and file loading.
#include "foundation/streambuffer/stream_buffer.h"

#include <new>

#include "foundation/file/file_object.h"
#include "foundation/heap/heap.h"
#include "foundation/memory/memory.h"

namespace {

constexpr std::uint32_t kBlockUnit = 4096;
// Two block units, so one full read exactly fills the block of a fresh chunk.
constexpr std::uint32_t kFileStep = 8192;

// n rounded up to a multiple of 4096 (at least one unit); 0 when that does
// not fit in 32 bits.
std::uint32_t RoundToBlock(std::uint64_t n) {
    // The sum is 64-bit so that it cannot wrap near the 32-bit limit. 1 and 4096 give 4096, 4097
    // gives 8192; anything above 0xFFFFF000 rounds to 2^32 and is answered with 0 below.
    std::uint64_t rounded = (n + kBlockUnit - 1) & ~static_cast<std::uint64_t>(kBlockUnit - 1);
    if (rounded == 0) rounded = kBlockUnit;
    return rounded > UINT32_MAX ? 0 : static_cast<std::uint32_t>(rounded);
}

}  // namespace

EStreamBuffer::~EStreamBuffer() { Clear(); }

void EStreamBuffer::Clear() {
    while (first_) FreeFirstChunk();
    length_ = 0;
}

// Needs a non-empty list. It leaves length_ alone: Read has already subtracted the bytes, and
// Clear zeroes the count afterwards.
void EStreamBuffer::FreeFirstChunk() {
    Chunk* chunk = first_;
    first_ = chunk->next;
    if (!first_) last_ = nullptr;
    krtHeapFree(nullptr, chunk->data, 0);
    delete chunk;
}

// Returns room for n bytes behind the last chunk's content. Nothing counts as content until
// CommitWrite, and a later call may move or free the block, so the pointer is for immediate use.
void* EStreamBuffer::GetWriteBuffer(std::uint32_t n) {
    // The content length is 32-bit: room that could never be committed is refused.
    if (n > UINT32_MAX - length_) return nullptr;

    Chunk* chunk = last_;
    // Bytes already read count as free here, since the content can be shifted over them.
    if (!chunk || chunk->capacity - chunk->dataLength < n) {
        chunk = new (std::nothrow) Chunk{};
        if (!chunk) return nullptr;
        if (last_) {
            last_->next = chunk;
        } else {
            first_ = chunk;
        }
        last_ = chunk;
    }

    // Here the read front still counts as occupied. With capacity 4096, readOffset 3000,
    // dataLength 1000 and n 2000, the chunk has enough room in total, but 6000 exceeds 4096, so
    // the 1000 unread bytes move to the start of a new block.
    if (static_cast<std::uint64_t>(chunk->readOffset) + chunk->dataLength + n > chunk->capacity) {
        std::uint32_t size = RoundToBlock(static_cast<std::uint64_t>(chunk->dataLength) + n);
        auto* block = size ? static_cast<std::uint8_t*>(krtHeapAllocate(nullptr, size, 0)) : nullptr;
        if (!block) return nullptr;  // the chunk (maybe new and empty) stays usable
        if (chunk->dataLength) krtMove(block, chunk->data + chunk->readOffset, chunk->dataLength);
        // The old block is freed only after its unread bytes are copied; a failed allocation above
        // therefore loses no content.
        krtHeapFree(nullptr, chunk->data, 0);
        chunk->data = block;
        chunk->capacity = size;
    } else if (chunk->readOffset != 0 && chunk->dataLength != 0) {
        // Source and destination may overlap, which krtMove allows.
        krtMove(chunk->data, chunk->data + chunk->readOffset, chunk->dataLength);
    }
    chunk->readOffset = 0;
    return chunk->data + chunk->dataLength;
}

void EStreamBuffer::CommitWrite(std::uint32_t n) {
    if (!last_) return;
    // Never more than the room the last chunk has: committed bytes must lie
    // inside its block.
    std::uint32_t room = last_->capacity - last_->readOffset - last_->dataLength;
    if (n > room) n = room;
    last_->dataLength += n;
    length_ += n;
}

// Takes bytes across chunk borders, freeing chunks as they drain, and returns fewer than n only
// when the content runs out.
std::uint32_t EStreamBuffer::Read(void* destination, std::uint32_t n) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t moved = 0;
    while (moved < n && first_) {
        Chunk* chunk = first_;
        std::uint32_t take = n - moved;
        if (take > chunk->dataLength) take = chunk->dataLength;
        if (take) {
            krtMove(out + moved, chunk->data + chunk->readOffset, take);
            chunk->readOffset += take;
            chunk->dataLength -= take;
            length_ -= take;
            moved += take;
        }
        // Also drops a chunk that was already empty, for instance after Skip; otherwise the loop
        // would never advance.
        if (chunk->dataLength == 0) FreeFirstChunk();
    }
    return moved;
}

const void* EStreamBuffer::GetReadBuffer(std::uint32_t n, std::uint32_t* count) {
    *count = 0;
    if (!first_) return nullptr;
    if (n == 0 || n > length_) n = length_;

    // With chunks of 100 and 4000 bytes and n 500, the new front chunk gets 500 bytes and the
    // second keeps 3600.
    if (first_->dataLength < n) {
        // Gather the first n bytes into one new chunk at the front.
        std::uint32_t size = RoundToBlock(n);
        auto* block = size ? static_cast<std::uint8_t*>(krtHeapAllocate(nullptr, size, 0)) : nullptr;
        Chunk* chunk = block ? new (std::nothrow) Chunk{} : nullptr;
        if (!chunk) {
            krtHeapFree(nullptr, block, 0);
            return nullptr;
        }
        // Read lowers length_ by the bytes it takes, yet they return to the buffer in the new
        // chunk, so the old total is restored.
        std::uint32_t total = length_;
        std::uint32_t got = Read(block, n);
        length_ = total;
        chunk->data = block;
        chunk->capacity = size;
        chunk->dataLength = got;
        chunk->next = first_;
        first_ = chunk;
        // If Read drained every chunk, last_ is null and the new chunk is both ends of the list.
        if (!last_) last_ = chunk;
    }
    std::uint32_t shown = n < first_->dataLength ? n : first_->dataLength;
    *count = shown;
    return first_->data + first_->readOffset;
}

// Works within the first chunk only; a larger n is cut to its content, so it suits bytes just
// shown by GetReadBuffer. A drained chunk stays in the list.
void EStreamBuffer::Skip(std::uint32_t n) {
    if (!first_) return;
    if (n > first_->dataLength) n = first_->dataLength;
    first_->readOffset += n;
    first_->dataLength -= n;
    length_ -= n;
}

KRTError EStreamBuffer::ReadFromFile(KRTFileObject* file) {
    for (;;) {
        void* room = GetWriteBuffer(kFileStep);
        if (!room) return krtErrorFailed;
        std::uint32_t got = file->Read(room, kFileStep);
        if (got > kFileStep) got = kFileStep;  // a misbehaving file object cannot overrun the room
        CommitWrite(got);
        // A short read marks the end: 20000 bytes arrive as 8192, 8192 and 3616, while exactly
        // 16384 need a third read that returns 0.
        if (got < kFileStep) return krtErrorSuccess;
    }
}
