// Byte streams for tests of the codecs and whatever reads or writes through
// them: a source that hands out its bytes in small pieces and a sink that
// takes a limited number of bytes; both count their calls.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/streams.h"

namespace codec_test {

// Hands out at most `chunk` bytes per call (by default as many as asked).
class ByteSource : public MBase::SInputStream {
public:
    explicit ByteSource(std::vector<std::uint8_t> bytes, std::uint32_t chunk = UINT32_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        ++calls;
        std::uint32_t n = static_cast<std::uint32_t>(bytes_.size() - at_);
        if (n > count) n = count;
        if (n > chunk_) n = chunk_;
        if (n != 0) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    int calls = 0;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::uint32_t chunk_;
};

// Keeps at most `limit` bytes in all.
class ByteSink : public MBase::SOutputStream {
public:
    explicit ByteSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        ++calls;
        std::size_t n = limit_ - bytes.size();
        if (n > count) n = count;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        return static_cast<std::uint32_t>(n);
    }
    std::vector<std::uint8_t> bytes;
    int calls = 0;

private:
    std::size_t limit_;
};

}  // namespace codec_test
