// Fuzz target: the delta decoder. Input layout:
//
//   byte 0      mode: bit 0 repairs the header's CRCs (header, payload and
//               old file) so that the fuzzer reaches the command decoder;
//               bit 1 tells the decoder the old file was checked already;
//               bit 2 also encodes a delta from the old file to the rest
//               of the input, which must decode to it
//   bytes 1-2   n, the old file's length (little-endian; at most what is left)
//   n bytes     the old file
//   the rest    the delta
//
// Every decode must stay inside the old file (the reader aborts otherwise),
// write at most the header's new size, and on success exactly that many
// bytes with the header's CRC-32. Deltas whose new size is above 1 MiB are
// only checked by ReadDeltaHeader, to keep each run short.
//
// Seeds in tests/fuzz/delta_fuzzer/: seed_empty (no input), seed_text_edit
// (a valid delta of an edited text, CRCs intact), seed_repair_insert (a
// valid delta of an insertion, repair mode), seed_round_trip (mode 4 with a
// small old and new file), seed_repair_random (repair mode with a random
// payload).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/delta_decoder.h"
#include "codecs/delta_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
    if (!condition) std::abort();
}

class StrictReader final : public Delta::DeltaOldReader {
public:
    explicit StrictReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        Check(offset <= bytes_.size() && count <= bytes_.size() - offset);
        if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class CollectingSink final : public Delta::DeltaSink {
public:
    Status Write(const void* bytes, std::size_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return {};
    }
    Bytes data;
};

void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void DecodeChecked(std::span<const std::uint8_t> oldFile, std::span<const std::uint8_t> delta, bool oldChecked) {
    Delta::DeltaInfo info;
    if (!Delta::ReadDeltaHeader(delta, &info).Ok()) {
        StrictReader reader(oldFile);
        CollectingSink sink;
        Check(!Delta::DecodeDelta(reader, delta, sink, oldChecked).Ok());
        Check(sink.data.empty());
        return;
    }
    if (info.newSize > (1u << 20)) return;
    StrictReader reader(oldFile);
    CollectingSink sink;
    const Delta::DeltaResult result = Delta::DecodeDelta(reader, delta, sink, oldChecked);
    Check(sink.data.size() <= info.newSize);
    Check(result.reason != nullptr);
    if (result.Ok()) {
        Check(sink.data.size() == info.newSize);
        Check(MirelCL::ComputeCRC32(sink.data.data(), sink.data.size()) == info.newCrc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        DecodeChecked({}, std::span<const std::uint8_t>(data, size), false);
        return 0;
    }
    const std::uint8_t mode = data[0];
    std::size_t oldSize = data[1] | (static_cast<std::size_t>(data[2]) << 8);
    if (oldSize > size - 3) oldSize = size - 3;
    const std::span<const std::uint8_t> oldFile(data + 3, oldSize);
    Bytes delta(data + 3 + oldSize, data + size);

    if ((mode & 1) != 0 && delta.size() >= Delta::kHeaderSize) {
        Put32(delta.data() + 18, MirelCL::ComputeCRC32(oldFile.data(), oldFile.size()));
        const std::size_t payload = delta.size() - Delta::kHeaderSize;
        Put32(delta.data() + 26, MirelCL::ComputeCRC32(delta.data() + Delta::kHeaderSize, payload));
        Put32(delta.data() + 30, MirelCL::ComputeCRC32(delta.data(), 30));
    }
    DecodeChecked(oldFile, delta, (mode & 2) != 0);

    if ((mode & 4) != 0) {
        Bytes made;
        Check(Delta::EncodeDelta(oldFile, delta, made).Ok());
        StrictReader reader(oldFile);
        CollectingSink sink;
        Check(Delta::DecodeDelta(reader, made, sink).Ok());
        Check(sink.data == delta);
    }
    return 0;
}
