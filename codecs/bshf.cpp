// ORVBshfBuffer: key expansion and the two block operations.
#include "codecs/bshf.h"

#include <cstring>

#include "codecs/cipher_settings.h"

KRTError ORVBshfBuffer::SetPassword(const char* text) {
    blockIndex = 0;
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
        for (std::uint32_t i = l; i < kMinimumKey; ++i) key[i] = static_cast<std::uint8_t>(key[i - 1] + key[i % l]);
    }
    // The key may hold zero bytes (derived ones among them): its length is
    // set, never searched for.
    password.ReleaseBuffer(static_cast<int>(size));
    return krtErrorSuccess;
}

void ORVBshfBuffer::WalkPositions(std::uint16_t (&positions)[256]) {
    const auto* key = reinterpret_cast<const std::uint8_t*>(password.GetText());
    const std::uint32_t n = password.GetLength();
    std::uint32_t k = blockIndex;
    blockIndex = k + 1 == n ? 0 : k + 1;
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
    std::uint16_t positions[256];
    WalkPositions(positions);
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (inputBlock[i >> 3] & (0x80u >> (i & 7u))) {
            const std::uint32_t byte = positions[i] >> 8;
            outputBlock[byte] = static_cast<std::uint8_t>(outputBlock[byte] | (positions[i] & 0xFFu));
        }
    }
}

void ORVBshfBuffer::EncodeBlock() {
    std::memset(outputBlock, 0, sizeof outputBlock);
    if (!IsKeyed()) return;
    std::uint16_t positions[256];
    WalkPositions(positions);
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (inputBlock[positions[i] >> 8] & (positions[i] & 0xFFu)) {
            outputBlock[i >> 3] = static_cast<std::uint8_t>(outputBlock[i >> 3] | (0x80u >> (i & 7u)));
        }
    }
}
