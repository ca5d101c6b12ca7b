// EMemoryFile: a file object over a growable block of global-heap memory.
//
// Invariant for a created memory file: position <= length <= capacity, and
// the block holds `capacity` bytes. Positions are 32-bit; the 64-bit slots
// are the base's. A released file has no block and `attributes` 0.
#pragma once
#include <cstdint>

#include "foundation/file/file_object.h"

class EMemoryFile : public KRTFileObject {
    KRT_CLASS(EMemoryFile, KRTFileObject)

public:
    EMemoryFile() = default;
    ~EMemoryFile() override;

    // Releases what it held, allocates `capacity` bytes, empties the file and
    // sets `attributes` to OpenCreate | OpenRead | OpenWrite. krtErrorFailed
    // (and a released file) when the block cannot be allocated.
    [[nodiscard]] KRTError Create(std::uint32_t capacity);
    void Release();

    KRTFileObject* Duplicate() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Returns `count`, or 0 when the block cannot grow to hold the bytes (or
    // the file is released); nothing is changed then.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t GetLength() override { return length_; }
    std::uint32_t Seek(std::int32_t distance, int origin) override;
    std::uint32_t GetPosition() override { return position_; }
    [[nodiscard]] KRTError SetEndOfFile() override;

    const std::uint8_t* GetBuffer() const { return buffer_; }
    std::uint32_t GetCapacity() const { return capacity_; }

private:
    // Reallocates the block to `capacity` bytes keeping its contents.
    bool Grow(std::uint32_t capacity);

    std::uint8_t* buffer_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t capacity_ = 0;
};
