// Test file objects: bounded reads, failure after a byte budget, counters.
#include "tests/unit/support/test_files.h"

#include <cstring>

// Keeps the bytes, one position and one running count of moved bytes, and lets Read, Write and
// Seek act on them. Read and Write trim the requested count step by step, then advance both
// position and running count by what is left. Seek moves only the position and clamps it to the
// data, so it gives back none of the byte budget.
TestSourceFile::TestSourceFile(const void* data, std::uint32_t size, std::uint32_t maxPerRead,
                               std::uint64_t failAfter)
    : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size),
      maxPerRead_(maxPerRead),
      failAfter_(failAfter) {
    attributes = OpenRead | OpenWrite;
}

// The copy takes the bytes as they are now, earlier writes included, but starts at position 0 with
// zeroed counters and the whole failure budget again.
KRTFileObject* TestSourceFile::Duplicate() {
    auto* copy = new TestSourceFile(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()), maxPerRead_,
                                    failAfter_);
    return copy;
}

std::uint32_t TestSourceFile::Read(void* buffer, std::uint32_t count) {
    ++readCalls_;
    std::uint32_t left = position_ < bytes_.size() ? static_cast<std::uint32_t>(bytes_.size()) - position_ : 0;
    if (count > left) count = left;
    if (count > maxPerRead_) count = maxPerRead_;
    // With a limit of 10 and 8 bytes already moved, a request for 5 delivers 2, and later ones 0.
    std::uint64_t budget = moved_ < failAfter_ ? failAfter_ - moved_ : 0;
    if (count > budget) count = static_cast<std::uint32_t>(budget);
    if (count) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    moved_ += count;
    return count;
}

std::uint32_t TestSourceFile::Write(const void* buffer, std::uint32_t count) {
    ++writeCalls_;
    std::uint64_t budget = moved_ < failAfter_ ? failAfter_ - moved_ : 0;
    if (count > budget) count = static_cast<std::uint32_t>(budget);
    // Writing past the end grows the data; no gap can arise, because the position never exceeds
    // the size.
    if (position_ + static_cast<std::uint64_t>(count) > bytes_.size()) bytes_.resize(position_ + count);
    if (count) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    moved_ += count;
    return count;
}

std::uint32_t TestSourceFile::Seek(std::int32_t distance, int origin) {
    std::int64_t base = origin == FromBegin ? 0 : origin == FromCurrent ? position_ : static_cast<std::int64_t>(bytes_.size());
    std::int64_t target = base + distance;
    if (target < 0) target = 0;
    if (target > static_cast<std::int64_t>(bytes_.size())) target = static_cast<std::int64_t>(bytes_.size());
    position_ = static_cast<std::uint32_t>(target);
    return position_;
}
