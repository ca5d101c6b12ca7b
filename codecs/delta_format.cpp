// The delta header's byte layout (codecs/delta_format.h).
#include "codecs/delta_format.h"

#include <cstring>

#include "codecs/crc32.h"

namespace Delta {

namespace {
void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Drops bits 48 and up without notice, so a size passed here must not exceed kMaxFileSize.
void Put48(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 6; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void WriteDeltaHeader(const DeltaInfo& info, std::uint8_t (&header)[kHeaderSize]) {
    // Also sets the flags at byte 5, which no later line writes, to the required 0.
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kMagic, 4);
    header[4] = kVersion;
    Put48(header + 6, info.oldSize);
    Put48(header + 12, info.newSize);
    Put32(header + 18, info.oldCrc);
    Put32(header + 22, info.newCrc);
    Put32(header + 26, info.payloadCrc);
    // Must come last: it covers the 30 bytes filled in above.
    Put32(header + 30, MirelCL::ComputeCRC32(header, 30));
}

}  // namespace Delta
