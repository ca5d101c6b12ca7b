// ORVBshfBuffer: key expansion and the two block operations.
#include "codecs/bshf.h"

#include <bit>
#include <cstring>
#include <new>

#include "codecs/cipher_settings.h"

// Expands a password into a key and permutes the 256 bits of inputBlock into outputBlock under it.
// SetPassword comes first; each block operation then gets its permutation from NextSequence, which
// takes it from the cache or has WalkPositions work it out. Both directions advance the same
// blockIndex, so blocks must be deciphered in the order, and from the start index, in which they
// were enciphered. WalkPositions uses the member occupied as scratch space, so one object cannot
// serve two threads at once.
ORVBshfBuffer::~ORVBshfBuffer() { ReleaseCache(); }

void ORVBshfBuffer::ReleaseCache() {
    delete[] sequences_;
    delete[] known_;
    sequences_ = nullptr;
    known_ = nullptr;
}

KRTError ORVBshfBuffer::SetPassword(const char* text) {
    blockIndex = 0;
    // The cached sequences belong to the old key and its length, so they must go before a new key
    // is set.
    ReleaseCache();
    if (!text || text[0] == '\0') text = ORVAS::kBshfDefaultPassword;
    const std::size_t given = std::strlen(text);
    // The key's length is a 32-bit count; a longer text cannot be a key.
    if (given > 0xFFFFFFF0u) {
        password.FreeString();
        return krtErrorFailed;
    }
    const auto length = static_cast<std::uint32_t>(given);
    const std::uint32_t size = length < kMinimumKey ? kMinimumKey : length;
    password.FreeString();
    if (!password.AllocString(size)) return krtErrorFailed;
    auto* key = reinterpret_cast<std::uint8_t*>(password.GetBuffer());
    std::memcpy(key, text, length);
    if (length < kMinimumKey) {
        key[length] = ORVAS::kBshfKeyMarker;
        const std::uint32_t l = length + 1;
        // For "A" (0x41) the marker makes l = 2, so key[2] = 0xA5 + 0x41 = 0xE6 and key[3] = 0xE6
        // + 0xA5 = 0x8B modulo 256.
        for (std::uint32_t i = l; i < kMinimumKey; ++i) key[i] = static_cast<std::uint8_t>(key[i - 1] + key[i % l]);
    }
    // The key may hold zero bytes (derived ones among them): its length is
    // set, never searched for.
    password.ReleaseBuffer(static_cast<int>(size));
    // A Sequence takes 768 bytes, so the largest cache is 768 KiB. Only known_ is zeroed; it
    // guards the unfilled entries of sequences_.
    if (size <= kCachedKeyLimit) {
        sequences_ = new (std::nothrow) Sequence[size];
        known_ = new (std::nothrow) std::uint8_t[size]();
        // Without the cache every block walks its sequence: slower, the same.
        if (!sequences_ || !known_) ReleaseCache();
    }
    return krtErrorSuccess;
}

// The result refers to either the cache or the caller's scratch, so it must not outlive scratch or
// the next SetPassword.
const ORVBshfBuffer::Sequence& ORVBshfBuffer::NextSequence(Sequence& scratch) {
    const std::uint32_t k = blockIndex;
    blockIndex = k + 1 == password.GetLength() ? 0 : k + 1;
    Sequence* sequence = &scratch;
    if (sequences_) {
        sequence = &sequences_[k];
        if (known_[k]) return *sequence;
        known_[k] = 1;
    }
    WalkPositions(k, sequence->positions);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t at = sequence->positions[i];
        const std::uint32_t bit = static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint8_t>(at & 0xFFu)));
        // The index equals the accumulator value at which the walk stopped: position 0x0840 (byte
        // 8, mask 0x40) gives 8 * 8 + 1 = 65.
        sequence->steps[(at >> 8) * 8 + bit] = static_cast<std::uint8_t>(i);
    }
    return *sequence;
}

void ORVBshfBuffer::WalkPositions(std::uint32_t k, std::uint16_t* positions) {
    const auto* key = reinterpret_cast<const std::uint8_t*>(password.GetText());
    const std::uint32_t n = password.GetLength();
    std::memset(occupied, 0, sizeof occupied);
    std::uint32_t a = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        a = (a + key[k]) & 0xFFu;
        k = k + 1 == n ? 0 : k + 1;
        std::uint32_t byte = a >> 3;
        std::uint32_t mask = 0x80u >> (a & 7u);
        while (occupied[byte] == 0xFF) {
            byte = (byte + 1) & 31u;
            a = (a + 8) & 0xFFu;
        }
        // Ends: this byte has a free bit, and stepping by two bytes comes
        // back to it with the mask at 0x80.
        while (occupied[byte] & mask) {
            a = (a + 1) & 0xFFu;
            if (mask == 0x01u) {
                mask = 0x80u;
                byte = (byte + 2) & 31u;
                // Adding 1 has already carried a into the next byte, so 8 more completes the
                // two-byte step: a = 39 (byte 4, mask 0x01) becomes 48 (byte 6, mask 0x80).
                a = (a + 8) & 0xFFu;
            } else {
                mask >>= 1;
            }
        }
        occupied[byte] = static_cast<std::uint8_t>(occupied[byte] | mask);
        positions[i] = static_cast<std::uint16_t>((byte << 8) | mask);
    }
}

void ORVBshfBuffer::DecodeBlock() {
    std::memset(outputBlock, 0, sizeof outputBlock);
    if (!IsKeyed()) return;
    Sequence scratch;
    const Sequence& sequence = NextSequence(scratch);
    // Gathers: each output bit is the input bit of the step that chose it.
    const std::uint8_t* steps = sequence.steps;
    for (std::uint32_t j = 0; j < kBlockSize; ++j, steps += 8) {
        std::uint32_t out = 0;
        for (std::uint32_t b = 0; b < 8; ++b) {
            const std::uint32_t i = steps[b];
            // Step i names an input bit counted from the top of the block: i = 10 is byte 1,
            // shifted right by 5.
            out = (out << 1) | ((inputBlock[i >> 3] >> (7 - (i & 7u))) & 1u);
        }
        outputBlock[j] = static_cast<std::uint8_t>(out);
    }
}

void ORVBshfBuffer::EncodeBlock() {
    std::memset(outputBlock, 0, sizeof outputBlock);
    if (!IsKeyed()) return;
    Sequence scratch;
    const std::uint16_t* positions = NextSequence(scratch).positions;
    for (std::uint32_t j = 0; j < kBlockSize; ++j, positions += 8) {
        std::uint32_t out = 0;
        for (std::uint32_t b = 0; b < 8; ++b) {
            const std::uint32_t at = positions[b];
            // The high byte of the position selects the input byte and the low byte is the mask,
            // so 0x0840 tests mask 0x40 of byte 8.
            out = (out << 1) | ((inputBlock[at >> 8] & at & 0xFFu) != 0 ? 1u : 0u);
        }
        outputBlock[j] = static_cast<std::uint8_t>(out);
    }
}
