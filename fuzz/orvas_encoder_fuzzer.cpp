// Fuzz target: the input bytes coded by the ORVAS encoder in both carriers
// (ORVASEncodeContext into a memory file, ORVAS::MGLORVASNEncodeContext over
// an encode bit stream), written in pieces whose size the first input byte
// chooses. Both carriers must write the same stream, and both decoders must
// read it back to exactly the input, stopping at its end code.
//
// Seeds in tests/fuzz/orvas_encoder_fuzzer/: runs, text with repeats, all
// byte values, and a short binary record sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/arithmetic_encoder.h"
#include "codecs/bit_stream.h"
#include "codecs/decode_context.h"
#include "codecs/encode_bit_stream.h"
#include "codecs/encode_context.h"
#include "files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
    if (!condition) std::abort();
}

class VectorSink final : public MBase::SOutputStream {
public:
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    Bytes bytes;
};

class VectorSource final : public MBase::SInputStream {
public:
    explicit VectorSource(const Bytes& bytes) : bytes_(bytes) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        std::size_t n = bytes_.size() - at_;
        if (n > count) n = count;
        if (n) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::uint32_t step = size ? 1u + data[0] * 97u : 1u;
    const auto total = static_cast<std::uint32_t>(size);

    EMemoryFile file;
    Check(file.Create(64) == krtErrorSuccess);
    ORVASEncodeContext a(64);
    a.SetSinkFile(&file);
    Check(a.BeginOrvasEncoding() == krtErrorSuccess);
    VectorSink sink;
    ORVAS::MGLEncodeBitStream bits(&sink, 100);
    ORVAS::MGLORVASNEncodeContext b(&bits);
    Check(b.BeginEncoding() == krtErrorSuccess);
    for (std::uint32_t at = 0; at < total; at += step) {
        const std::uint32_t n = total - at < step ? total - at : step;
        Check(a.EncodeBytes(data + at, n) == n);
        Check(b.Write(data + at, n) == n);
    }
    Check(a.FinishEncoding() == krtErrorSuccess);
    Check(b.FinishEncoding() == krtErrorSuccess);
    Check(bits.Flush() == krtErrorSuccess);
    const Bytes stream(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    Check(stream == sink.bytes);

    Bytes out(size + 1);
    file.Seek(0, FromBegin);
    ORVASDecodeContext decoderA(65536);
    decoderA.SetSourceFile(&file);
    Check(decoderA.BeginOrvasDecoding() == krtErrorSuccess);
    Check(decoderA.DecodeOrvasBytes(out.data(), total + 1) == total);
    Check(size == 0 || std::memcmp(out.data(), data, size) == 0);

    VectorSource source(stream);
    ORVAS::MGLDecodeBitStream input(&source, 65536);
    MGLORVASNDecodeContext decoderB(&input);
    Check(decoderB.BeginDecoding() == krtErrorSuccess);
    Check(decoderB.Read(out.data(), total + 1) == total);
    Check(size == 0 || std::memcmp(out.data(), data, size) == 0);
    return 0;
}
