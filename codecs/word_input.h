// Helpers of the word input shared by both bit readers of the codecs.
#pragma once
#include <cstdint>

namespace ORVAS {

// The size asked of a source per fetch: the requested size rounded up to a
// multiple of 4 (sizes that would overflow stop at the largest multiple).
inline std::uint32_t RoundBufferSize(std::uint32_t size) {
    return size > 0xFFFFFFFCu ? 0xFFFFFFFCu : (size + 3u) & ~3u;
}

// Clamps a count delivered by a source to the buffer and pads it with zero
// bytes to a whole word; returns the padded count. `size` is a multiple of 4.
inline std::uint32_t PadToWord(std::uint8_t* buffer, std::uint32_t size, std::uint32_t delivered) {
    if (delivered > size) delivered = size;
    while (delivered % 4 != 0) buffer[delivered++] = 0;
    return delivered;
}

// A word stored most significant byte first.
inline std::uint32_t LoadWord(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace ORVAS
