// EMemoryFile: reads, writes and seeks over a heap block, with the growth
// rule of writes and the extension by seeks.
#include "files/memory_file.h"

#include <cstring>

#include "foundation/heap/heap.h"

EMemoryFile::~EMemoryFile() { Release(); }

KRTError EMemoryFile::Create(std::uint32_t capacity) {
    Release();
    void* block = krtHeapAllocate(nullptr, capacity, 0);
    if (!block) return krtErrorFailed;
    buffer_ = static_cast<std::uint8_t*>(block);
    capacity_ = capacity;
    length_ = 0;
    position_ = 0;
    attributes = OpenCreate | OpenRead | OpenWrite;
    return krtErrorSuccess;
}

void EMemoryFile::Release() {
    // Only a writable (created) file owns its block.
    if (attributes & OpenWrite) krtHeapFree(nullptr, buffer_, 0);
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    position_ = 0;
    attributes = 0;
}

bool EMemoryFile::Grow(std::uint32_t capacity) {
    void* block = krtHeapReallocate(nullptr, buffer_, capacity, 0);
    if (!block) return false;  // the old block stays valid and unchanged
    buffer_ = static_cast<std::uint8_t*>(block);
    capacity_ = capacity;
    return true;
}

std::uint32_t EMemoryFile::Read(void* buffer, std::uint32_t count) {
    KRTFileLock guard(*this);
    std::uint32_t available = position_ < length_ ? length_ - position_ : 0;
    if (count > available) count = available;
    if (count) {
        std::memcpy(buffer, buffer_ + position_, count);
        position_ += count;
    }
    return count;
}

std::uint32_t EMemoryFile::Write(const void* buffer, std::uint32_t count) {
    KRTFileLock guard(*this);
    // A released file owns no block to write into.
    if (!(attributes & OpenWrite)) return 0;
    if (count == 0) return 0;
    std::uint64_t end = static_cast<std::uint64_t>(position_) + count;
    if (end > UINT32_MAX) return 0;  // beyond what a 32-bit length can hold
    if (end > capacity_) {
        // end + capacity/2 + count + 0xFFF with the low 12 bits cleared; an
        // exact fit when that does not fit in 32 bits.
        std::uint64_t grown = (end + capacity_ / 2 + count + 0xFFF) & ~std::uint64_t{0xFFF};
        if (grown > UINT32_MAX) grown = end;
        if (!Grow(static_cast<std::uint32_t>(grown))) return 0;
    }
    if (position_ > length_) std::memset(buffer_ + length_, 0, position_ - length_);
    std::memcpy(buffer_ + position_, buffer, count);
    position_ = static_cast<std::uint32_t>(end);
    if (position_ > length_) length_ = position_;
    return count;
}

std::uint32_t EMemoryFile::Seek(std::int32_t distance, int origin) {
    KRTFileLock guard(*this);
    // Unsigned arithmetic wraps; the sign test below catches what went
    // below 0 (and what went past 2 GiB).
    std::uint32_t target = position_;
    switch (origin) {
        case FromBegin: target = static_cast<std::uint32_t>(distance); break;
        case FromCurrent: target = position_ + static_cast<std::uint32_t>(distance); break;
        case FromEnd: target = length_ + static_cast<std::uint32_t>(distance); break;
        default: break;
    }
    if (static_cast<std::int32_t>(target) < 0) target = 0;

    if (target > length_ && (attributes & OpenWrite)) {
        if (target > capacity_) {
            std::uint64_t grown = (static_cast<std::uint64_t>(target) + 0xFFF) & ~std::uint64_t{0xFFF};
            // Without room the file keeps its length and the position stays.
            if (!Grow(static_cast<std::uint32_t>(grown))) return position_;
        }
        // The bytes between the old end and the new one read as zeros.
        std::memset(buffer_ + length_, 0, target - length_);
        length_ = target;
    }
    position_ = target;
    return position_;
}

KRTError EMemoryFile::SetEndOfFile() {
    // Only a released file can stand beyond its block (its seeks do not
    // extend it); its length must not claim bytes it has no room for.
    if (position_ > capacity_) return krtErrorFailed;
    if (position_ > length_) std::memset(buffer_ + length_, 0, position_ - length_);
    length_ = position_;
    return krtErrorSuccess;
}

KRTFileObject* EMemoryFile::Duplicate() {
    KRTFileLock guard(*this);
    EMemoryFile* copy = new EMemoryFile;
    if (!copy) return nullptr;
    if (copy->Create(length_) != krtErrorSuccess || (length_ && copy->Write(buffer_, length_) != length_)) {
        delete copy;
        return nullptr;
    }
    copy->position_ = 0;
    return copy;
}
