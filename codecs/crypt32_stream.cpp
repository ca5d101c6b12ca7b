// The crypt32 cipher: key derivation, the multiplier, the block operations
// and the two streams.
#include "codecs/crypt32_stream.h"

#include <cstring>

#include "codecs/cipher_settings.h"
#include "codecs/crc32.h"
#include "codecs/randomizer.h"
#include "foundation/encoding/encoding.h"
#include "foundation/memory/byte_order.h"
#include "foundation/string/string.h"

namespace ORVAS {
namespace {

}  // namespace

// Enciphers and deciphers byte streams in 32-byte blocks, each 32-bit word going through an XOR
// with the key block and a multiplication modulo 2^32. SetKey fills the key block and CRC and has
// to run before a multiplier is generated or restored, since both mix in that CRC. Both streams
// push bytes through Feed, transform the block once it is full, and end with PadBlock for the
// remainder. The block and its fill count are the state these steps share, and the transforms
// reset the count for the next block.
std::uint32_t InverseModulo2To32(std::uint32_t value) {
    if ((value & 1u) == 0) return 0;
    // Invariant: r0 = s0 * value (mod 2^32), likewise r1 and s1.
    std::int64_t r0 = std::int64_t{1} << 32, r1 = value;
    // For value 3 the first quotient is 1431655765 with remainder 1, so s0 ends as -1431655765.
    // The final cast reduces that modulo 2^32 to 0xAAAAAAAB, and 3 * 0xAAAAAAAB = 0x200000001,
    // which is 1 in 32 bits.
    std::int64_t s0 = 0, s1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        const std::int64_t r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        // |s| stays below 2^32 for these operands, so the products fit.
        const std::int64_t s2 = s0 - q * s1;
        s0 = s1;
        s1 = s2;
    }
    // r0 is gcd(2^32, value) = 1 for an odd value.
    return static_cast<std::uint32_t>(s0);
}

// ---------------------------------------------------------------------------
// MGLSimpleCrypt32Context

KRTError MGLSimpleCrypt32Context::SetKey(const char16_t* text, int count) {
    // Clearing first means that each early return below leaves the zero key block and CRC 0.
    std::memset(keyBlock, 0, sizeof keyBlock);
    keyCrc = 0;
    filled = 0;
    if (!text || count == 0) return krtErrorSuccess;

    const int n = krtUnicodeToUtf8(text, count, nullptr, 0);
    if (n <= 0) return krtErrorSuccess;
    EString utf8;
    if (!utf8.AllocString(static_cast<std::uint32_t>(n))) return krtErrorFailed;
    krtUnicodeToUtf8(text, count, utf8.GetBuffer(), n);
    const auto* key = reinterpret_cast<const std::uint8_t*>(utf8.GetText());
    const auto length = static_cast<std::uint32_t>(n);

    keyCrc = MirelCL::ComputeCRC32(key, length);
    // Keys longer than a block fold over themselves: byte 32 is XORed into position 0 again.
    for (std::uint32_t i = 0; i < length; ++i) keyBlock[i % kBlockSize] ^= static_cast<std::uint8_t>(~key[i]);

    // Second pass: from n mod 32 to the end of the key block, the key bytes
    // again from the first, scaled by a factor that changes at each wrap.
    std::uint8_t factor = kCrypt32FactorInitial;
    std::uint32_t p = 0;
    // A 5-byte key fills positions 0 to 4 above; here 5 to 9 take the five bytes with the initial
    // factor, 10 to 14 with the next one, and so on. A 40-byte key starts at 8 and uses bytes 0 to
    // 23, so the factor does not change. A 32-byte key starts at 0 and covers the whole block a
    // second time.
    for (std::uint32_t j = length % kBlockSize; j < kBlockSize; ++j) {
        keyBlock[j] ^= static_cast<std::uint8_t>(static_cast<std::uint8_t>(~key[p]) * factor);
        if (++p == length) {
            p = 0;
            factor = static_cast<std::uint8_t>(factor * kCrypt32FactorMultiplier + kCrypt32FactorAddend);
        }
    }
    return krtErrorSuccess;
}

std::uint32_t MGLSimpleCrypt32Context::GenerateMultiplier() {
    MirelCL::MCLRandomizer randomizer;
    return GenerateMultiplier(randomizer);
}

std::uint32_t MGLSimpleCrypt32Context::GenerateMultiplier(MirelCL::MCLRandomizer& randomizer) {
    // Setting the low bit makes g odd, and adding 2 below keeps it odd.
    std::uint32_t g = randomizer.Next() | 1u;
    std::uint32_t inverse = InverseModulo2To32(g);
    // Every odd g has an inverse; the check only guards the arithmetic.
    while (g * inverse != 1u) {
        g += 2;
        inverse = InverseModulo2To32(g);
    }
    // The encipherer multiplies by the inverse, while the returned value lets SetStoredMultiplier
    // recover g itself, provided the same key was set there.
    multiplier = inverse;
    return g ^ keyCrc;
}

std::uint32_t MGLSimpleCrypt32Context::Feed(const void* bytes, std::uint32_t count) {
    // A full block takes nothing, so callers that loop on Feed must transform the block as soon as
    // it is full or they would make no progress.
    if (filled >= kBlockSize) return 0;
    const std::uint32_t take = count < kBlockSize - filled ? count : kBlockSize - filled;
    if (take != 0) std::memcpy(block + filled, bytes, take);
    filled += take;
    return take;
}

void MGLSimpleCrypt32Context::PadBlock() {
    if (filled < kBlockSize) std::memset(block + filled, 0, kBlockSize - filled);
}

std::uint32_t MGLSimpleCrypt32Context::EncipherBlock() {
    // Rounds up to whole words: 5 pending bytes give 8, and 0 gives 0. The bytes between filled
    // and ready enter the result, so a partial block needs PadBlock first.
    const std::uint32_t ready = (filled + 3u) & ~3u;
    for (std::uint32_t at = 0; at < ready; at += 4) {
        krtStore32(block + at, (krtLoad32(block + at) ^ krtLoad32(keyBlock + at)) * multiplier);
    }
    filled = 0;
    return ready;
}

std::uint32_t MGLSimpleCrypt32Context::DecipherBlock() {
    const std::uint32_t ready = (filled + 3u) & ~3u;
    for (std::uint32_t at = 0; at < ready; at += 4) {
        // Undoes EncipherBlock in reverse order: the multiplication is cancelled first, then the
        // key word is XORed away.
        krtStore32(block + at, krtLoad32(keyBlock + at) ^ (krtLoad32(block + at) * multiplier));
    }
    filled = 0;
    return ready;
}

// ---------------------------------------------------------------------------
// MGLDecrypt32InputStream

void MGLDecrypt32InputStream::Refill() {
    std::uint8_t chunk[kSourceChunk];
    std::uint32_t got = source_->Read(chunk, kSourceChunk);
    if (got > kSourceChunk) got = kSourceChunk;
    outputCount_ = 0;
    outputAt_ = 0;
    sourceEnded_ = got == 0;
    // At most 31 bytes were pending, so 512 new ones complete at most 16
    // blocks: the area's 544 bytes are never exceeded.
    std::uint32_t at = 0;
    // One chunk may finish a block begun by the previous one; what is left after the last full
    // block stays in `block` for the next refill.
    while (at < got) {
        at += Feed(chunk + at, got - at);
        if (filled == kBlockSize) {
            const std::uint32_t ready = DecipherBlock();
            std::memcpy(output_ + outputCount_, block, ready);
            outputCount_ += ready;
        }
    }
    // With 70 source bytes, the first refill delivers 64 and keeps 6; the next read returns 0 and
    // those 6 come out as 8 bytes, padding included.
    if (sourceEnded_) {
        PadBlock();
        const std::uint32_t ready = DecipherBlock();
        std::memcpy(output_ + outputCount_, block, ready);
        outputCount_ += ready;
    }
}

std::uint32_t MGLDecrypt32InputStream::Read(void* buffer, std::uint32_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        if (outputAt_ < outputCount_) {
            std::uint32_t n = outputCount_ - outputAt_;
            if (n > count - done) n = count - done;
            std::memcpy(out + done, output_ + outputAt_, n);
            outputAt_ += n;
            done += n;
            continue;
        }
        // A refill may deliver no output when a short read completes no block, so the loop
        // continues until bytes arrive or the source ends.
        if (sourceEnded_ || !source_) break;
        Refill();
    }
    return done;
}

// ---------------------------------------------------------------------------
// MGLEncrypt32OutputStream

bool MGLEncrypt32OutputStream::WriteBlock(std::uint32_t size) {
    // The failure is sticky: a later complete write does not clear it.
    if (sink_->Write(block, size) != size) failed_ = true;
    return !failed_;
}

std::uint32_t MGLEncrypt32OutputStream::Write(const void* buffer, std::uint32_t count) {
    if (count == 0 || !sink_ || flushed_ || failed_) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t at = 0;
    while (at < count) {
        at += Feed(in + at, count - at);
        // Earlier blocks of the same call may already have reached the sink when this returns 0.
        if (filled == kBlockSize && !WriteBlock(EncipherBlock())) return 0;
    }
    return count;
}

KRTError MGLEncrypt32OutputStream::Flush() {
    if (flushed_) return failed_ ? krtErrorFailed : krtErrorSuccess;
    flushed_ = true;
    if (!sink_) return krtErrorFailed;
    if (!failed_) {
        // PadBlock leaves `filled` alone, so only the words holding real bytes are enciphered and
        // written.
        PadBlock();
        const std::uint32_t ready = EncipherBlock();
        if (ready != 0) WriteBlock(ready);
    }
    return failed_ ? krtErrorFailed : krtErrorSuccess;
}

}  // namespace ORVAS
