// Fuzz target: the input as bytes to compress. The first byte chooses the
// write step; the rest is encoded with the built-in parser and at every
// level from kMinLevel to kMaxLevel by ORVASEncodeContext (carrier A) and by
// ORVAS::MGLORVASNEncodeContext (carrier B), which must write the same
// stream; the stream must decode, through ORVASDecodeContext and
// MGLORVASNDecodeContext, to exactly the bytes encoded, with nothing after
// them.
//
// Seeds in tests/fuzz/orvas_encoder_fuzzer/: runs, text with repeats, all
// byte values, binary records (seed_records, seed_binary), English text
// (seed_text), and no input at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/arithmetic_encoder.h"
#include "codecs/decode_context.h"
#include "codecs/encode_bit_stream.h"
#include "codecs/encode_context.h"
#include "codecs/orvas_parser.h"
#include "files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
    if (!condition) std::abort();
}

class ByteSource : public MBase::SInputStream {
public:
    explicit ByteSource(const Bytes& bytes) : bytes_(bytes) {}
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

class ByteSink : public MBase::SOutputStream {
public:
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    Bytes bytes;
};

Bytes EncodeA(const std::uint8_t* data, std::size_t size, std::uint32_t step, ORVAS::OrvasParser* parser) {
    EMemoryFile file;
    Check(file.Create(256) == krtErrorSuccess);
    ORVASEncodeContext encoder(512);
    encoder.SetSinkFile(&file);
    Check(encoder.BeginOrvasEncoding(parser) == krtErrorSuccess);
    for (std::size_t at = 0; at < size; at += step) {
        const auto n = static_cast<std::uint32_t>(size - at < step ? size - at : step);
        Check(encoder.EncodeBytes(data + at, n) == n);
    }
    Check(encoder.FinishEncoding() == krtErrorSuccess);
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

Bytes EncodeB(const std::uint8_t* data, std::size_t size, ORVAS::OrvasParser* parser) {
    ByteSink sink;
    ORVAS::MGLEncodeBitStream bits(&sink, 1024);
    ORVAS::MGLORVASNEncodeContext encoder(&bits);
    Check(encoder.BeginEncoding(parser) == krtErrorSuccess);
    if (size) Check(encoder.Write(data, static_cast<std::uint32_t>(size)) == size);
    Check(encoder.FinishEncoding() == krtErrorSuccess);
    Check(bits.Flush() == krtErrorSuccess);
    return sink.bytes;
}

// Asks for one byte more than expected: the end code must stop the decoder.
Bytes DecodeA(const Bytes& stream, std::size_t expected) {
    EMemoryFile file;
    Check(file.Create(static_cast<std::uint32_t>(stream.size()) + 1) == krtErrorSuccess);
    if (!stream.empty()) Check(file.Write(stream.data(), static_cast<std::uint32_t>(stream.size())) == stream.size());
    file.Seek(0, FromBegin);
    ORVASDecodeContext decoder(4096);
    decoder.SetSourceFile(&file);
    Check(decoder.BeginOrvasDecoding() == krtErrorSuccess);
    Bytes out(expected + 1);
    out.resize(decoder.DecodeOrvasBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

Bytes DecodeB(const Bytes& stream, std::size_t expected) {
    ByteSource source(stream);
    ORVAS::MGLDecodeBitStream bits(&source, 4096);
    MGLORVASNDecodeContext decoder(&bits);
    Check(decoder.BeginDecoding() == krtErrorSuccess);
    Bytes out(expected + 1);
    out.resize(decoder.Read(out.data(), static_cast<std::uint32_t>(out.size())));
    Check(decoder.GetOverrun() == 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static const std::uint32_t kSteps[] = {1, 3, 64, 255, 256, 1000, 4096, 1u << 20};
    const std::uint32_t step = kSteps[data[0] & 7];
    ++data;
    --size;
    const Bytes input(data, data + size);
    static std::unique_ptr<ORVAS::OrvasParser> parsers[ORVAS::kMaxLevel + 1];
    for (int level = ORVAS::kMinLevel; level <= ORVAS::kMaxLevel; ++level) {
        if (!parsers[level]) parsers[level] = ORVAS::MakeOrvasParser(level);
        ORVAS::OrvasParser* parser = parsers[level].get();
        Check(parser != nullptr);
        const Bytes stream = EncodeA(data, size, step, parser);
        Check(stream.size() % 4 == 0);
        Check(EncodeB(data, size, parser) == stream);
        Check(DecodeA(stream, size) == input);
        Check(DecodeB(stream, size) == input);
    }
    return 0;
}
