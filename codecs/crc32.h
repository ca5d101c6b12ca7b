// CRC-32 (IEEE 802.3 / ZIP) and the pass-through streams that checksum
// everything they carry.
//
// The register runs over the reflected polynomial 0xEDB88320, least
// significant bit first; the result is that of one table lookup per byte:
//     register = table[(register ^ x) & 0xFF] ^ (register >> 8)
// computed faster (codecs/crc32.cpp).
// The standard checksum starts the register at 0xFFFFFFFF and is the
// complement of the final register; the creator of a context chooses the
// start value and its owner reads the register directly.
//
// The streams hold their register as a second base part (CRC32Context), so
// `DynamicCast` with CRC32Context's record yields the contained part. They
// point at the stream beneath them and do not own it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codecs/streams.h"
#include "foundation/object/object.h"

namespace MirelCL {

inline constexpr std::uint32_t kCRC32Start = 0xFFFFFFFFu;

class CRC32Context {
    KRT_PART_RECORD("MirelCL::CRC32Context")

    explicit CRC32Context(std::uint32_t start = kCRC32Start) : crc(start) {}
    // Runs the register over `count` bytes.
    void Update(const void* bytes, std::uint32_t count);

    std::uint32_t crc;
};

// The standard checksum of `count` bytes (0 for none).
std::uint32_t ComputeCRC32(const void* bytes, std::size_t count);

// The register after `count` bytes. Eight bytes per step through eight
// tables, or, where the processor multiplies without carry (PCLMULQDQ with
// SSE4.1), 64 bytes per step by folding; both give the table's register.
std::uint32_t UpdateCRC32(std::uint32_t value, const void* bytes, std::size_t count);
// The one-table and eight-table forms alone (tests and benchmarks).
std::uint32_t UpdateCRC32Bytewise(std::uint32_t value, const void* bytes, std::size_t count);
std::uint32_t UpdateCRC32Sliced(std::uint32_t value, const void* bytes, std::size_t count);

// Reads from `source` and runs the register over what it delivers.
class CRC32InputStream : public MBase::SInputStream, public CRC32Context {
    KRT_CLASS_WITH_PART(CRC32InputStream, MBase::SInputStream, CRC32Context, "MirelCL::CRC32InputStream")

public:
    explicit CRC32InputStream(MBase::SInputStream* source = nullptr, std::uint32_t start = kCRC32Start)
        : CRC32Context(start), source_(source) {}
    void SetSource(MBase::SInputStream* source) { source_ = source; }
    // 0 at once for a count of 0 or no source; otherwise the source's count,
    // clamped to `count`, after the register has run over those bytes.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;

private:
    MBase::SInputStream* source_;  // not owned
};

// Writes to `sink` and runs the register over what it accepts.
class CRC32OutputStream : public MBase::SOutputStream, public CRC32Context {
    KRT_CLASS_WITH_PART(CRC32OutputStream, MBase::SOutputStream, CRC32Context, "MirelCL::CRC32OutputStream")

public:
    explicit CRC32OutputStream(MBase::SOutputStream* sink = nullptr, std::uint32_t start = kCRC32Start)
        : CRC32Context(start), sink_(sink) {}
    void SetSink(MBase::SOutputStream* sink) { sink_ = sink; }
    // 0 at once for a count of 0 or no sink; otherwise the sink's count,
    // clamped to `count`, after the register has run over those bytes.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;

private:
    MBase::SOutputStream* sink_;  // not owned
};

}  // namespace MirelCL
