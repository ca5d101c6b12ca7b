// ORVBshfBuffer: the block state of the BSHF bit-shuffling cipher.
//
// BSHF moves each of a 32-byte block's 256 bits to a position chosen by a
// running sum of password bytes. Positions are (byte 0..31, mask 0x80 down
// to 0x01). For one block, with P the expanded password of N >= 32 bytes and
// k the block's start index into it, the i-th position (i = 0..255) is found
// from an 8-bit accumulator a (0 at the block's start):
//     a += P[k++ mod N]; byte = a / 8; mask = 0x80 >> (a mod 8)
//     while occupied[byte] == 0xFF: byte += 1, a += 8          (mod 32, 256)
//     while occupied[byte] & mask:  a += 1, next lower bit; after bit 0 the
//                                   mask is 0x80 again, byte += 2, a += 8
//     occupied[byte] |= mask
// so a = 8 * byte + (7 - bit) throughout. Deciphering writes bit i of the
// input (byte i / 8, most significant first) to position i; enciphering
// reads position i into bit i. Consecutive blocks start at consecutive
// password bytes (k = 0, 1, ..., N - 1, 0, ...).
//
// The sequence of a block depends only on its start index k, so it is worked
// out once per password position and kept (for keys up to kCachedKeyLimit
// bytes; longer keys, or a cache that cannot be allocated, walk each block).
//
// Key expansion: a null or empty password becomes the default password
// (codecs/cipher_settings.h); one shorter than 32 bytes gets the marker byte
// appended (length L), then bytes i = L..31 each the sum of byte i - 1 and
// byte i mod L (mod 256). Passwords of 32 bytes or more are used whole.
#pragma once
#include <cstdint>

#include "foundation/object/object.h"
#include "foundation/string/string.h"

class ORVBshfBuffer : public KRTObject {
    KRT_CLASS(ORVBshfBuffer, KRTObject)

public:
    static constexpr std::uint32_t kBlockSize = 32;
    static constexpr std::uint32_t kMinimumKey = 32;

    static constexpr std::uint32_t kCachedKeyLimit = 1024;

    ORVBshfBuffer() = default;
    ~ORVBshfBuffer() override;
    ORVBshfBuffer(const ORVBshfBuffer&) = delete;
    ORVBshfBuffer& operator=(const ORVBshfBuffer&) = delete;

    // Expands `password` (8-bit text or null) into the key and restarts the
    // block sequence at password byte 0. Fails only when the key cannot be
    // stored; the buffer is then unkeyed.
    [[nodiscard]] KRTError SetPassword(const char* password);
    bool IsKeyed() const { return password.GetLength() >= kMinimumKey; }

    // inputBlock enciphered -> outputBlock plain, and the reverse. Each
    // advances blockIndex by one. An unkeyed buffer only clears outputBlock.
    void DecodeBlock();
    void EncodeBlock();

    EString password;
    std::uint32_t blockIndex = 0;
    std::uint8_t outputBlock[kBlockSize] = {};
    std::uint8_t inputBlock[kBlockSize] = {};
    std::uint8_t occupied[kBlockSize] = {};

private:
    // Fills `positions` with the 256 (byte, mask) pairs of the block that
    // starts at password byte k, byte in the high 8 bits and mask in the low
    // 8, in sequence order.
    void WalkPositions(std::uint32_t k, std::uint16_t* positions);
    // One block's sequence, and its inverse: for each position (byte * 8 +
    // bit from the top), the number i of the step that chose it.
    struct Sequence {
        std::uint16_t positions[256];
        std::uint8_t steps[256];
    };
    // The sequence of the next block (advances blockIndex): from the cache,
    // or worked out into `scratch`.
    const Sequence& NextSequence(Sequence& scratch);
    void ReleaseCache();

    Sequence* sequences_ = nullptr;  // one per password position, kCachedKeyLimit at most
    std::uint8_t* known_ = nullptr;  // which sequences are filled in
};
