// SHA-256 as FIPS 180-4 defines it: 64 rounds over 512-bit blocks,
// big-endian words, the length in bits in the last 64 bits of the padding.
#include "codecs/sha256.h"

#include <cstring>

namespace MirelCL {

namespace {

// Computes SHA-256 digests incrementally and converts them to and from hexadecimal text. Update
// counts the input, compresses each full 64-byte block into the eight state words and keeps the
// remainder in the buffer, so fewer than 64 bytes are pending between calls. Finish feeds the
// padding through Update, writes the state out as the digest and resets the object for the next
// message. ComputeSha256 runs that sequence once for input held in one piece.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit word.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t LoadBig(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promotes to signed int, where a value of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void Sha256::Reset() {
    static constexpr std::uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state_, kStart, sizeof state_);
    buffered_ = 0;
    length_ = 0;
}

void Sha256::Compress(const std::uint8_t block[64]) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBig(block + 4 * i);
    // Each later word depends on four earlier ones, the furthest 16 back, so the schedule must be
    // filled in ascending order.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) +
                                 kRound[i] + w[i];
        const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable is copied before it is
        // overwritten; e needs the old d, and a is set last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::Update(const void* bytes, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    length_ += count;
    if (buffered_ != 0) {
        // Tops up a partial block first. With 60 bytes pending and 100 given, 4 complete the
        // block, 64 are compressed directly from the input and 32 stay buffered.
        const std::size_t take = count < 64 - buffered_ ? count : 64 - buffered_;
        std::memcpy(buffer_ + buffered_, in, take);
        buffered_ += take;
        in += take;
        count -= take;
        // Without this return, the copy below would set the pending count to zero and lose the
        // partial block.
        if (buffered_ < 64) return;
        Compress(buffer_);
        buffered_ = 0;
    }
    for (; count >= 64; in += 64, count -= 64) Compress(in);
    std::memcpy(buffer_, in, count);
    buffered_ = count;
}

Sha256Digest Sha256::Finish() {
    // Taken before the padding goes through Update, which adds to length_ as well.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t padding[72] = {0x80};
    // Leaves 8 bytes of a block for the length. With 55 pending, 1 padding byte suffices; with 56,
    // it takes 64 and a second block, which with the length fills all 72 bytes of the array.
    const std::size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) padding[padLength + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(padding, padLength + 8);
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    Reset();
    return digest;
}

Sha256Digest ComputeSha256(const void* bytes, std::size_t count) {
    Sha256 hash;
    hash.Update(bytes, count);
    return hash.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
    // The exact length keeps both digit indices below within the text.
    if (text.size() != 64) return std::nullopt;
    Sha256Digest digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

}  // namespace MirelCL
