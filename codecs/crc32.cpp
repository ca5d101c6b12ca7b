// CRC-32: the table of the reflected polynomial and the checksum streams.
#include "codecs/crc32.h"

#include <array>

namespace MirelCL {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

void CRC32Context::Update(const void* bytes, std::uint32_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t value = crc;
    for (std::uint32_t i = 0; i < count; ++i) value = kTable[(value ^ p[i]) & 0xFFu] ^ (value >> 8);
    crc = value;
}

std::uint32_t ComputeCRC32(const void* bytes, std::size_t count) {
    CRC32Context context(kCRC32Start);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // Update takes 32-bit counts; longer runs go in pieces.
    while (count > 0) {
        const std::uint32_t piece = count > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(count);
        context.Update(p, piece);
        p += piece;
        count -= piece;
    }
    return ~context.crc;
}

std::uint32_t CRC32InputStream::Read(void* buffer, std::uint32_t count) {
    if (count == 0 || !source_) return 0;
    std::uint32_t got = source_->Read(buffer, count);
    // A source claiming more than was asked has written no more than that.
    if (got > count) got = count;
    Update(buffer, got);
    return got;
}

std::uint32_t CRC32OutputStream::Write(const void* buffer, std::uint32_t count) {
    if (count == 0 || !sink_) return 0;
    std::uint32_t accepted = sink_->Write(buffer, count);
    if (accepted > count) accepted = count;
    Update(buffer, accepted);
    return accepted;
}

}  // namespace MirelCL
