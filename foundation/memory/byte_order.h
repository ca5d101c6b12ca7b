// Little-endian loads and stores: the byte order of every number in the
// system's file headers, records and directory entries, whatever the
// processor's own order.
#pragma once
#include <cstdint>

inline std::uint16_t krtLoad16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t krtLoad32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline std::uint64_t krtLoad64(const std::uint8_t* p) {
    return std::uint64_t{krtLoad32(p)} | (std::uint64_t{krtLoad32(p + 4)} << 32);
}

inline void krtStore16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void krtStore32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void krtStore64(std::uint8_t* p, std::uint64_t value) {
    krtStore32(p, static_cast<std::uint32_t>(value));
    krtStore32(p + 4, static_cast<std::uint32_t>(value >> 32));
}
