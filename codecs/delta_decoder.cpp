// The delta decoder (codecs/delta_decoder.h).
#include "codecs/delta_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/crc32.h"
#include "codecs/delta_model.h"

namespace Delta {

namespace {

// Rebuilds a new file from an old file and a delta, checking CRC-32s at each stage. DecodeDelta
// validates the header and payload, then the old file, and only then lets Rebuild run the
// commands. Each command moves the position in the old file, copies a stretch with byte
// differences added, and appends extra bytes. One allocation of three buffers serves old bytes,
// differences and pending output. The sink receives data before the final CRC is compared, so its
// contents count only when the result is Ok.
constexpr std::size_t kBufferSize = 64 * 1024;
// A copy is decoded a buffer at a time; its diff blocks must not straddle two.
static_assert(kBufferSize % DeltaModel::kDiffBlock == 0);
// The range decoder reads no byte past a whole payload; more than this past
// it means the commands ran out (a few are allowed so that the check can
// wait for the end of a command).
constexpr std::size_t kAllowedOverrun = 4;

// Little-endian, built from the last byte down: 78 56 34 12 gives 0x12345678.
std::uint32_t Get32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}
std::uint64_t Get48(const std::uint8_t* at) {
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// Collects new bytes and gives them to the sink a buffer at a time, keeping
// their CRC-32.
class Output {
public:
    // The caller's buffer must hold kBufferSize bytes and outlive this object.
    Output(DeltaSink& sink, std::uint8_t* buffer) : sink_(sink), buffer_(buffer) {}
    Status Put(std::uint8_t byte) {
        // There is room for this byte because a buffer that becomes full is flushed at once,
        // leaving used_ below kBufferSize between calls.
        buffer_[used_++] = byte;
        return used_ == kBufferSize ? Flush() : Status{};
    }
    Status Put(const std::uint8_t* bytes, std::size_t n) {
        while (n != 0) {
            const std::size_t room = std::min(n, kBufferSize - used_);
            std::memcpy(buffer_ + used_, bytes, room);
            used_ += room;
            bytes += room;
            n -= room;
            if (used_ == kBufferSize) {
                if (Status flushed = Flush(); !flushed.Ok()) return flushed;
            }
        }
        return {};
    }
    Status Flush() {
        if (used_ == 0) return {};
        // The CRC is taken at flush time, so Crc() covers flushed bytes only and the last partial
        // buffer must be flushed before it is read.
        crc_ = MirelCL::UpdateCRC32(crc_, buffer_, used_);
        const std::size_t n = used_;
        // Emptied before the write, so the bytes are not offered again if the sink fails.
        used_ = 0;
        return sink_.Write(buffer_, n);
    }
    std::uint32_t Crc() const { return crc_ ^ 0xFFFFFFFFu; }

private:
    DeltaSink& sink_;
    std::uint8_t* buffer_;
    std::size_t used_ = 0;
    std::uint32_t crc_ = MirelCL::kCRC32Start;
};

DeltaResult CheckOld(DeltaOldReader& oldFile, const DeltaInfo& info, std::uint8_t* buffer) {
    std::uint32_t crc = MirelCL::kCRC32Start;
    for (std::uint64_t at = 0; at < info.oldSize;) {
        // The minimum is taken in 64 bits before narrowing, so a large file size is not cut where
        // size_t is smaller. An empty old file skips the loop and has CRC 0.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, info.oldSize - at));
        const Status read = oldFile.ReadAt(at, buffer, n);
        if (!read.Ok()) return DeltaResult{read, "the old file could not be read"};
        crc = MirelCL::UpdateCRC32(crc, buffer, n);
        at += n;
    }
    if ((crc ^ 0xFFFFFFFFu) != info.oldCrc)
        return DeltaResult::Fail(StatusCode::CheckFailed,
                                 "the old file is not the one the delta was made from (its CRC-32 differs)");
    return {};
}

DeltaResult Rebuild(DeltaOldReader& oldFile, const DeltaInfo& info, std::span<const std::uint8_t> payload,
                    DeltaModel& model, std::uint8_t* oldBuffer, Output& out) {
    const char* const kWriteFailed = "the new file could not be written";
    RangeDecoder coder(payload.data(), payload.size());
    // Throughout the loop produced <= newSize and oldPosition <= oldSize. The checks below compare
    // against the remaining distance, so neither the subtractions nor huge decoded numbers can
    // wrap.
    std::uint64_t produced = 0;
    std::uint64_t oldPosition = 0;
    while (produced < info.newSize) {
        // The model calls must keep this order, seek, copy length, differences, extra length, raw
        // flag, extra bytes, because they all draw on one range-coded stream.
        const std::int64_t seek = model.CodeSeek(coder, 0);
        const std::uint64_t copy = model.CodeNumber(coder, kCopyField, 0);
        if (seek < 0) {
            // Negates without overflow: -5 gives 4 + 1 = 5, and the smallest int64 gives 2^63,
            // which a plain negation could not represent.
            const std::uint64_t back = static_cast<std::uint64_t>(-(seek + 1)) + 1;
            if (back > oldPosition)
                return DeltaResult::Fail(StatusCode::Malformed, "a delta command seeks before the old file's start");
            oldPosition -= back;
        } else {
            if (static_cast<std::uint64_t>(seek) > info.oldSize - oldPosition)
                return DeltaResult::Fail(StatusCode::Malformed, "a delta command seeks past the old file's end");
            oldPosition += static_cast<std::uint64_t>(seek);
        }
        if (copy > info.newSize - produced)
            return DeltaResult::Fail(StatusCode::Malformed, "a delta command runs past the new file's end");
        if (copy > info.oldSize - oldPosition)
            return DeltaResult::Fail(StatusCode::Malformed, "a delta command reads past the old file's end");
        // Once per command, even for an empty copy, and not once per buffer below, so a long copy
        // split into buffers remains one copy to the model.
        model.StartCopy();
        for (std::uint64_t done = 0; done < copy;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, copy - done));
            const Status read = oldFile.ReadAt(oldPosition + done, oldBuffer, n);
            if (!read.Ok()) return DeltaResult{read, "the old file could not be read"};
            // The second of the three buffers; the first holds the old bytes and the third belongs
            // to `out`.
            std::uint8_t* diffs = oldBuffer + kBufferSize;
            model.CodeDiffs(coder, diffs, oldBuffer, n);
            // The sum wraps modulo 256: difference 0xFE on old byte 0x05 gives 0x03.
            for (std::size_t i = 0; i < n; ++i) diffs[i] = static_cast<std::uint8_t>(diffs[i] + oldBuffer[i]);
            const Status put = out.Put(diffs, n);
            if (!put.Ok()) return DeltaResult{put, kWriteFailed};
            done += n;
        }
        // The next seek is relative to the end of this copy. From position 100, a seek of 20 and a
        // copy of 50 lead to 170, and a seek of -70 then returns to 100.
        oldPosition += copy;
        produced += copy;
        const std::uint64_t extra = model.CodeNumber(coder, kExtraField, 0);
        if (extra > info.newSize - produced)
            return DeltaResult::Fail(StatusCode::Malformed, "a delta command runs past the new file's end");
        // Requiring at least one byte per command makes the outer loop end; damaged data could
        // otherwise yield empty commands indefinitely.
        if (copy == 0 && extra == 0)
            return DeltaResult::Fail(StatusCode::Malformed, "a delta command produces nothing");
        // The flag is decoded only for runs of at least kRawMinimum; reading it for a shorter run
        // would shift everything after it.
        const bool raw = extra >= DeltaModel::kRawMinimum && model.CodeRawFlag(coder, 0);
        for (std::uint64_t i = 0; i < extra; ++i) {
            const Status put = out.Put(raw ? model.CodeRawExtra(coder, 0) : model.CodeExtra(coder, 0));
            if (!put.Ok()) return DeltaResult{put, kWriteFailed};
        }
        produced += extra;
        // Checked once per command; the work done on input that has run out is still bounded by
        // newSize.
        if (coder.Overrun() > kAllowedOverrun)
            return DeltaResult::Fail(StatusCode::Truncated, "the delta's commands end before the new file does");
    }
    const Status flushed = out.Flush();
    if (!flushed.Ok()) return DeltaResult{flushed, kWriteFailed};
    if (out.Crc() != info.newCrc)
        return DeltaResult::Fail(StatusCode::CheckFailed, "the rebuilt file's CRC-32 differs from the delta's");
    return {};
}

}  // namespace

// The magic is tested before the length, so a foreign file is reported as not a delta rather than
// as truncated.
DeltaResult ReadDeltaHeader(std::span<const std::uint8_t> delta, DeltaInfo* info) {
    if (delta.size() < 4 || std::memcmp(delta.data(), kMagic, 4) != 0)
        return DeltaResult::Fail(StatusCode::Malformed, "not a delta (no delta magic)");
    if (delta.size() < kHeaderSize) return DeltaResult::Fail(StatusCode::Truncated, "the delta is shorter than its header");
    const std::uint8_t* h = delta.data();
    // Bytes 0 to 29 are covered, including the payload's CRC at 26, and the header's own CRC
    // follows at 30.
    if (MirelCL::ComputeCRC32(h, 30) != Get32(h + 30))
        return DeltaResult::Fail(StatusCode::CheckFailed, "the delta's header is damaged");
    // Tested after the CRC, so a damaged version byte is reported as damage and not as an unknown
    // version.
    if (h[4] != kVersion || h[5] != 0)
        return DeltaResult::Fail(StatusCode::UnsupportedType, "a delta of an unknown version");
    DeltaInfo read;
    read.oldSize = Get48(h + 6);
    read.newSize = Get48(h + 12);
    read.oldCrc = Get32(h + 18);
    read.newCrc = Get32(h + 22);
    read.payloadCrc = Get32(h + 26);
    // Everything after the header is payload; the length check above keeps this from wrapping.
    const std::uint64_t present = delta.size() - kHeaderSize;
    read.payloadSize = present;
    // A payload cut short or lengthened fails its CRC-32.
    if (MirelCL::ComputeCRC32(h + kHeaderSize, present) != read.payloadCrc)
        return DeltaResult::Fail(StatusCode::CheckFailed, "the delta is damaged (its CRC-32 differs)");
    // The caller's info is filled only when all checks pass; null asks for the checks alone.
    if (info != nullptr) *info = read;
    return {};
}

DeltaResult DecodeDelta(DeltaOldReader& oldFile, std::span<const std::uint8_t> delta, DeltaSink& sink, bool oldChecked) {
    DeltaInfo info;
    if (DeltaResult header = ReadDeltaHeader(delta, &info); !header.Ok()) return header;
    // The cheap size comparison comes before the allocation and before reading the whole old file.
    if (oldFile.Size() != info.oldSize)
        return DeltaResult::Fail(StatusCode::CheckFailed,
                                 "the old file is not the one the delta was made from (its size differs)");
    std::unique_ptr<std::uint8_t[]> buffers(new (std::nothrow) std::uint8_t[3 * kBufferSize]);
    std::unique_ptr<DeltaModel> model(new (std::nothrow) DeltaModel);
    if (!buffers || !model || !model->Ok())
        return DeltaResult::Fail(StatusCode::NoMemory, "no memory for the delta decoder");
    // With oldChecked the caller vouches for the old file's contents; the final CRC comparison in
    // Rebuild still applies.
    if (!oldChecked) {
        if (DeltaResult checked = CheckOld(oldFile, info, buffers.get()); !checked.Ok()) return checked;
    }
    Output out(sink, buffers.get() + 2 * kBufferSize);
    return Rebuild(oldFile, info, delta.subspan(kHeaderSize), *model, buffers.get(), out);
}

Status MemoryOldReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    // Written without offset + count, which could overflow. With 10 bytes, offset 8 and count 3
    // fail because only 2 remain, while offset 10 with count 0 succeeds.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return Status{StatusCode::ReadError};
    if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return {};
}

}  // namespace Delta
