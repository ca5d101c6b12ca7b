// The crypt32 word cipher: its key and block state, and the deciphering and
// enciphering streams built on it.
//
// Crypt32 works on 32-byte blocks read as eight 32-bit little-endian words.
// With K the key text's UTF-8 bytes, k[i] word i of the key block derived
// from K, and m an odd multiplier chosen per entry:
//     encipher  w' = ((w ^ k[i]) * m^-1) mod 2^32
//     decipher  w  = ((w' * m) mod 2^32) ^ k[i]
// The encipherer keeps the inverse of m as its `multiplier` and stores
// m ^ keyCrc with the entry; the decipherer recovers m from that value. A
// final partial block is padded with zero bytes to whole words, so a stream
// of n bytes enciphers to n rounded up to a multiple of 4.
//
// The streams hold their context as a second base part; `DynamicCast` with
// MGLSimpleCrypt32Context's record yields it. They point at the stream
// beneath them and do not own it.
#pragma once
#include <cstdint>

#include "codecs/streams.h"
#include "foundation/object/object.h"

namespace MirelCL {
class MCLRandomizer;
}

namespace ORVAS {

class MGLSimpleCrypt32Context {
    KRT_PART_RECORD("ORVAS::MGLSimpleCrypt32Context")

    static constexpr std::uint32_t kBlockSize = 32;

    // Unkeyed: key block zero, key CRC 0, multiplier 1 (the identity), so an
    // unkeyed context passes words through unchanged.
    MGLSimpleCrypt32Context() = default;

    // Keys the context with a UTF-16 text (null or empty: no key); `count`
    // units, or up to the NUL when negative. Empties the block. Fails only
    // when the UTF-8 form of the text cannot be held; the context is then
    // left unkeyed.
    [[nodiscard]] KRTError SetKey(const char16_t* text, int count = -1);
    // The multiplier from its stored form (the value XOR the key's CRC).
    void SetStoredMultiplier(std::uint32_t stored) { multiplier = stored ^ keyCrc; }
    // Draws an odd g, sets `multiplier` to its inverse modulo 2^32 and
    // returns the value to store with the entry, g ^ keyCrc.
    std::uint32_t GenerateMultiplier();
    std::uint32_t GenerateMultiplier(MirelCL::MCLRandomizer& randomizer);

    // Appends up to 32 - filled bytes to `block`; returns how many it took.
    std::uint32_t Feed(const void* bytes, std::uint32_t count);
    // Zeroes `block` from `filled` to its end; `filled` is kept.
    void PadBlock();
    // Each run over the first ceil(filled / 4) words, empties the block and
    // returns the number of bytes ready in it (filled rounded up to 4).
    std::uint32_t EncipherBlock();
    std::uint32_t DecipherBlock();

    std::uint8_t block[kBlockSize] = {};
    std::uint8_t keyBlock[kBlockSize] = {};
    std::uint32_t keyCrc = 0;
    std::uint32_t multiplier = 1;
    std::uint32_t filled = 0;  // 0..32
};

// The inverse of an odd value modulo 2^32, by the extended Euclidean
// algorithm; 0 for an even value (which has none).
std::uint32_t InverseModulo2To32(std::uint32_t value);

// Deciphers what it reads from its source. The source is read 512 bytes at
// a time; the deciphered bytes wait in a 544-byte area (16 whole blocks, or
// one final padded partial block after pending bytes).
class MGLDecrypt32InputStream : public MBase::SInputStream, public MGLSimpleCrypt32Context {
    KRT_CLASS_WITH_PART(MGLDecrypt32InputStream, MBase::SInputStream, MGLSimpleCrypt32Context,
                        "ORVAS::MGLDecrypt32InputStream")

public:
    static constexpr std::uint32_t kSourceChunk = 512;
    static constexpr std::uint32_t kOutputSize = 544;

    explicit MGLDecrypt32InputStream(MBase::SInputStream* source = nullptr) : source_(source) {}
    void SetSource(MBase::SInputStream* source) { source_ = source; }

    // Up to `count` deciphered bytes; fewer only at the end of the source,
    // after which every call returns 0. The source is not touched for a
    // count of 0. A source that returns 0 has ended (a failure included).
    std::uint32_t Read(void* buffer, std::uint32_t count) override;

private:
    // Reads one chunk from the source and deciphers what it completes.
    void Refill();

    MBase::SInputStream* source_;  // not owned
    std::uint8_t output_[kOutputSize] = {};
    std::uint32_t outputCount_ = 0;
    std::uint32_t outputAt_ = 0;
    bool sourceEnded_ = false;
};

// Enciphers what is written to it into its sink, a block at a time; `Flush`
// writes the final partial block. After `Flush`, or after the sink has
// accepted less than it was given, the stream takes nothing more.
class MGLEncrypt32OutputStream : public MBase::SOutputStream, public MGLSimpleCrypt32Context {
    KRT_CLASS_WITH_PART(MGLEncrypt32OutputStream, MBase::SOutputStream, MGLSimpleCrypt32Context,
                        "ORVAS::MGLEncrypt32OutputStream")

public:
    explicit MGLEncrypt32OutputStream(MBase::SOutputStream* sink = nullptr) : sink_(sink) {}
    void SetSink(MBase::SOutputStream* sink) { sink_ = sink; }

    // Takes all `count` bytes and returns count; 0 for a count of 0, no
    // sink, a flushed stream, or when a block written in this call or before
    // was not wholly accepted by the sink.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // Enciphers and writes the pending partial block (nothing when none is
    // pending). krtErrorFailed when any block did not reach the sink whole,
    // or when there is no sink; a second Flush writes nothing.
    [[nodiscard]] KRTError Flush();

private:
    bool WriteBlock(std::uint32_t size);

    MBase::SOutputStream* sink_;  // not owned
    bool failed_ = false;
    bool flushed_ = false;
};

}  // namespace ORVAS
