// Test data that several tests build alike: a deterministic pseudo-random
// generator and byte patterns, English-like text, binary records, inputs
// with long repeats and a Shift-JIS game script. Everything depends only on
// its arguments, so a failure replays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace test_data {

using Bytes = std::vector<std::uint8_t>;

// Deterministic pseudo-random numbers, so a failure replays.
struct Lcg {
    std::uint32_t x;
    std::uint32_t Next() {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    }
};

// `n` bytes of the classic C library generator from `seed` (its high bits).
inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    return bytes;
}

// Words of English with line breaks.
inline Bytes Text(std::size_t size) {
    static const char* words[] = {"the ", "archive ", "entry ", "of ", "a ", "patch ", "program ", "is ",
                                  "written ", "and ", "read ", "back ", "\n", "decoder ", "model ", "copy "};
    Bytes out;
    Lcg r{42};
    while (out.size() < size) {
        const char* w = words[r.Next() % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

// Pseudo-random bytes from `seed`.
inline Bytes Random(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    Lcg r{seed};
    for (auto& b : out) b = static_cast<std::uint8_t>(r.Next());
    return out;
}

// Structured binary: little-endian records with counters and small fields.
inline Bytes Binary(std::size_t size) {
    Bytes out;
    Lcg r{7};
    for (std::uint32_t i = 0; out.size() < size; ++i) {
        const std::uint32_t fields[4] = {i, i * 3 + 0x1000, r.Next() % 16, 0xFFFF0000u | (i & 0xFF)};
        for (std::uint32_t f : fields)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(f >> (8 * k)));
    }
    out.resize(size);
    return out;
}

// Several MiB made of blocks that recur near and far (beyond the 64 KiB
// history too), with long runs and a few changed bytes.
inline Bytes LongRepeats(std::size_t size) {
    const Bytes base = Random(300000, 3);
    Bytes out;
    Lcg r{11};
    while (out.size() < size) {
        const std::uint32_t kind = r.Next() % 4;
        if (kind == 0) {
            out.insert(out.end(), 1000 + r.Next() % 3000, static_cast<std::uint8_t>(r.Next()));
        } else {
            const std::size_t at = r.Next() % (base.size() - 5000);
            const std::size_t n = 500 + r.Next() % 4000;
            out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(at),
                       base.begin() + static_cast<std::ptrdiff_t>(at + n));
            if (out.size() > 100) out[out.size() - 1 - r.Next() % 100] ^= 0x20;
            if (kind == 3 && out.size() > 20000) {
                const std::size_t back = out.size() - 1 - r.Next() % 20000;
                const Bytes recent(out.begin() + static_cast<std::ptrdiff_t>(back), out.end());
                out.insert(out.end(), recent.begin(), recent.end());
            }
        }
    }
    out.resize(size);
    return out;
}

// Lines of a script in Shift-JIS: speakers, stock phrases and commands
// that recur near and far.
inline Bytes Script(std::size_t size) {
    static const char* pieces[] = {
        "\x81\x79\x83\x47\x83\x8A\x83\x58\x81\x7A",  // 【エリス】
        "\x81\x75\x8D\xA1\x93\xFA\x82\xCD\x82\xA2\x82\xA2\x93\x56\x8B\x43\x82\xC5\x82\xB7\x82\xCB\x81\x42\x81\x76",
        "@voice file=v_", "[p]\r\n", "@wait time=300\r\n", "\x82\xA0\x82\xCC\x82\xCB\x81\x41",  // あのね、
        "\x96\xBE\x93\xFA\x82\xCC\x8E\x8E\x8C\xB1\x81\x48\r\n", "0123456789", "\r\n"};
    Bytes out;
    Lcg r{5};
    while (out.size() < size) {
        const char* p = pieces[r.Next() % 9];
        out.insert(out.end(), p, p + std::strlen(p));
        if (r.Next() % 5 == 0) out.push_back(static_cast<std::uint8_t>('0' + r.Next() % 10));
    }
    out.resize(size);
    return out;
}

}  // namespace test_data
