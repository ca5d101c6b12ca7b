// CRC-32: the table of the reflected polynomial and the checksum streams.
#include "codecs/crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Computes CRC-32 by three routes that leave the same register: carry-less folding, eight-byte
// table steps and single bytes. UpdateCRC32 sends the bulk of a long run to UpdateFolding where
// the processor allows it and the rest to UpdateTables. The update functions take and return the
// raw register, so a checksum can go on across calls; ComputeCRC32 adds the start value and the
// final complement. The two stream classes pass data through and update their register with the
// bytes that actually moved.
#define CRC32_FOLDING 1
#include <immintrin.h>
#else
#define CRC32_FOLDING 0
#endif

namespace MirelCL {
namespace {

// kTables[0] is the byte-wise table; kTables[k][x] is the register change of
// byte x followed by k zero bytes, so eight bytes fold in one step
// ("slicing by 8").
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 must be complete before the others, since each later entry pushes the one from table k -
// 1 through one more zero byte. As an example, tables[0][128] is 0xEDB88320: seven shifts bring
// the bit down to 1, and the eighth brings in the polynomial.
constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        tables[0][i] = value;
    }
    for (std::uint32_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFFu];
    return tables;
}

// Being built at compile time, the tables are ready even for checksums taken during static
// initialisation.
constexpr Tables kTables = MakeTables();

std::uint32_t UpdateTables(std::uint32_t value, const std::uint8_t* p, std::size_t count) {
    while (count >= 8) {
        // The register is 32 bits wide, so it mixes into the first four bytes only. Assembling the
        // words by shifts keeps the result independent of the machine's byte order and of the
        // alignment of p.
        const std::uint32_t low = value ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                           std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        const std::uint32_t high =
            std::uint32_t{p[4]} | std::uint32_t{p[5]} << 8 | std::uint32_t{p[6]} << 16 | std::uint32_t{p[7]} << 24;
        // A byte's table number is the count of bytes after it in this step: p[0] has seven behind
        // it and uses table 7, while p[7] uses table 0.
        value = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
                kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^ kTables[2][(high >> 8) & 0xFFu] ^
                kTables[1][(high >> 16) & 0xFFu] ^ kTables[0][high >> 24];
        p += 8;
        count -= 8;
    }
    for (; count > 0; --count) value = kTables[0][(value ^ *p++) & 0xFFu] ^ (value >> 8);
    return value;
}

#if CRC32_FOLDING
// Folding with carry-less multiplication (processors with PCLMULQDQ and
// SSE4.1): four 128-bit lanes fold 64 bytes per step, then fold into one
// lane, reduce to 64 bits and, by Barrett reduction, to the 32-bit register.
// The constants are x^k mod P for the reflected polynomial P (k1 = x^(4*128+32),
// k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32), k5 = x^64), and P with
// its Barrett quotient mu. Takes a register and at least 64 bytes, a
// multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t UpdateFolding(std::uint32_t crc, const std::uint8_t* buf,
                                                                      std::size_t len) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The incoming register enters through the first four bytes, just as in the table version.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64) {
        // The low half of each lane is multiplied by k1 and the high half by k2. The low products
        // go to separate variables because the lanes are overwritten by the high products before
        // the two are combined.
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    // The lanes are merged in input order, each fold carrying x1 forward by 16 bytes, the distance
    // to the next lane.
    __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x4), x5);

    // At most three blocks remain here: a length of 304 leaves 240 after the first load, and three
    // 64-byte steps leave 48.
    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // This mask keeps the low 32 bits of each 64-bit half, so the multiplications below see 32-bit
    // operands.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    // Multiplying by mu, the high half of poly, estimates the quotient; multiplying that by P
    // gives the multiple to cancel. The remainder is then left in the second 32-bit element.
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasFolding() {
    // The local static asks the processor once, and its initialisation is thread-safe.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

}  // namespace

std::uint32_t UpdateCRC32(std::uint32_t value, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
#if CRC32_FOLDING
    if (count >= 256 && HasFolding()) {
        // Folding takes whole 16-byte blocks, and the 256-byte threshold keeps it above its
        // 64-byte minimum. With count 300 it takes 288 bytes, leaving 12 for the tables: one
        // eight-byte step and four single bytes.
        const std::size_t folded = count & ~std::size_t{15};
        value = UpdateFolding(value, p, folded);
        p += folded;
        count -= folded;
    }
#endif
    return UpdateTables(value, p, count);
}

std::uint32_t UpdateCRC32Bytewise(std::uint32_t value, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (; count > 0; --count) value = kTables[0][(value ^ *p++) & 0xFFu] ^ (value >> 8);
    return value;
}

std::uint32_t UpdateCRC32Sliced(std::uint32_t value, const void* bytes, std::size_t count) {
    return UpdateTables(value, static_cast<const std::uint8_t*>(bytes), count);
}

void CRC32Context::Update(const void* bytes, std::uint32_t count) { crc = UpdateCRC32(crc, bytes, count); }

std::uint32_t ComputeCRC32(const void* bytes, std::size_t count) {
    // The complement makes this a finished checksum, not a register to continue from; data in
    // several parts must go through UpdateCRC32.
    return ~UpdateCRC32(kCRC32Start, bytes, count);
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
    // Only accepted bytes are counted, so a caller that resends the rest has each byte counted
    // once: if 60 of 100 are taken, the other 40 enter with the next call.
    Update(buffer, accepted);
    return accepted;
}

}  // namespace MirelCL
