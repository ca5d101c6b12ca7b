// The delta decoder: rebuilds a new file from an old one and a delta in the
// format of codecs/delta_format.h. It never depends on the encoder.
//
// Memory: the models (about 3.5 MiB) and three 64 KiB buffers (old bytes,
// their diff bytes, new bytes waiting for the sink); neither file is held. The old file is read
// by position, each byte at most once per copy that uses it; the new file
// is written front to back.
#pragma once
#include <cstdint>
#include <span>

#include "codecs/delta_format.h"

namespace Delta {

// Reads and checks the header of `delta` (the whole delta: its payload's
// length and CRC-32 are checked too). Fails with Truncated when the delta
// is shorter than its header says, Malformed when it is not a delta or
// longer, CheckFailed when a CRC does not match and UnsupportedType for an
// unknown version or flags.
DeltaResult ReadDeltaHeader(std::span<const std::uint8_t> delta, DeltaInfo* info);

// Rebuilds the new file into `sink`. Refused before anything is written:
// a damaged delta (as ReadDeltaHeader), an old file of another size
// (CheckFailed) and, unless `oldChecked` says the caller has checked it
// already (a hash of its own), an old file of another CRC-32 (CheckFailed,
// one sequential read of it). While decoding, a command that leaves either
// file is Malformed, a failed read or write keeps its status; at the end a
// new file of another CRC-32 is CheckFailed (the sink then holds bytes that
// must be thrown away).
DeltaResult DecodeDelta(DeltaOldReader& oldFile, std::span<const std::uint8_t> delta, DeltaSink& sink,
                        bool oldChecked = false);

// An old file held in memory.
class MemoryOldReader final : public DeltaOldReader {
public:
    explicit MemoryOldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace Delta
