// Delta files: a new file carried as its difference from an old one, and
// the declarations both the encoder (codecs/delta_encoder.h) and the
// decoder (codecs/delta_decoder.h) use.
//
// Layout (integers little-endian):
//
//   offset  size  field
//        0     4  magic "VMDL"
//        4     1  version, 2
//        5     1  flags, 0 (every other value is refused)
//        6     6  old size: the length of the old file the delta applies to
//       12     6  new size: the length of the file it rebuilds
//       18     4  CRC-32 of the whole old file
//       22     4  CRC-32 of the whole new file
//       26     4  CRC-32 of the payload
//       30     4  CRC-32 of bytes 0..29
//       34        payload: every byte after the header (its length is the
//                 delta's length less the header's; the entry that carries
//                 a delta knows its own length)
//
// Sizes are 48-bit: files up to 256 TiB. A small change to a text file makes
// a delta of a few hundred bytes, of which the header is a tenth.
//
// The payload is one binary arithmetic-coded stream (codecs/delta_model.h)
// of commands, each three fields, until the new size is reached:
//
//   seek   signed: added to the old position before the copy
//   copy   n bytes: new[i] = old[oldPos + i] + diff[i] (mod 256), the diff
//          bytes coded in the stream; the old position advances by n
//   extra  m bytes coded in the stream, appended as they are
//
// Invariants the decoder checks at every command (a failure refuses the
// delta): 0 <= old position + seek and old position + seek + n <= old size;
// produced + n + m <= new size; n + m > 0 (so the number of commands is at
// most the new size). The old and new positions start at 0. The three
// kinds of fields, the diff bytes and the extra bytes are modelled apart,
// each with its own contexts, but they share one coded stream in the order
// the decoder needs them, so that applying a delta reads the payload once,
// front to back, and never needs a stream buffered whole.
//
// A wrong old file is refused before anything is written: its size against
// the header, then (unless the caller has checked the file already) its
// CRC-32. Damage to the delta is refused before anything is written by the
// two CRCs of the header; the new file's CRC-32 is checked at its end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/status/status.h"

namespace Delta {

inline constexpr std::uint8_t kMagic[4] = {'V', 'M', 'D', 'L'};
inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::size_t kHeaderSize = 34;
// The largest old or new size a header holds.
inline constexpr std::uint64_t kMaxFileSize = (std::uint64_t{1} << 48) - 1;

// What the header says; `payloadSize` is the length after the header (not
// stored: what follows the header).
struct DeltaInfo {
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint32_t oldCrc = 0;
    std::uint32_t newCrc = 0;
    std::uint64_t payloadSize = 0;
    std::uint32_t payloadCrc = 0;
};

// The outcome of an encoder or decoder call: a status and, on failure, a
// short English reason for logs and the tool (a static string). A default
// result is success.
struct [[nodiscard]] DeltaResult {
    Status status;
    const char* reason = "";

    bool Ok() const { return status.Ok(); }
    static DeltaResult Fail(StatusCode code, const char* why, std::uint32_t system = 0) {
        return DeltaResult{Status{code, system}, why};
    }
};

// The old file, read by position. ReadAt delivers exactly `count` bytes at
// `offset` (offset + count <= Size()) or fails.
class DeltaOldReader {
public:
    virtual std::uint64_t Size() const = 0;
    virtual Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;

protected:
    ~DeltaOldReader() = default;
};

// Where the new file goes, front to back.
class DeltaSink {
public:
    virtual Status Write(const void* bytes, std::size_t count) = 0;

protected:
    ~DeltaSink() = default;
};

// Header serialisation, shared by both sides.
void WriteDeltaHeader(const DeltaInfo& info, std::uint8_t (&header)[kHeaderSize]);

}  // namespace Delta
