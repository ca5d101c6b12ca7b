// The delta header's byte layout (codecs/delta_format.h).
#include "codecs/delta_format.h"

#include <cstring>

#include "codecs/crc32.h"

namespace Delta {

namespace {
void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void WriteDeltaHeader(const DeltaInfo& info, std::uint8_t (&header)[kHeaderSize]) {
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kMagic, 4);
    header[4] = kVersion;
    Put64(header + 8, info.oldSize);
    Put64(header + 16, info.newSize);
    Put32(header + 24, info.oldCrc);
    Put32(header + 28, info.newCrc);
    Put64(header + 32, info.payloadSize);
    Put32(header + 40, info.payloadCrc);
    Put32(header + 44, MirelCL::ComputeCRC32(header, 44));
}

}  // namespace Delta
