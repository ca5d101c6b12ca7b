// ORVAS encoder by level: encode speed (bytes per second of input) and the
// compressed size (counter "ratio"), on generated text and structured
// binary of 1 MiB; and the decoder on each level's stream.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/decode_context.h"
#include "codecs/encode_context.h"
#include "codecs/orvas_parser.h"
#include "files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator starts from a constant, so each call with the same size gives the same bytes and
// runs can be compared. Text drawn from a short word list repeats itself often, and a digit after
// about one word in four breaks up the repeats.
Bytes Text(std::size_t size) {
    static const char* words[] = {"the ", "archive ", "entry ", "of ", "a ", "patch ", "program ", "is ",
                                  "written ", "and ", "read ", "back ", "\n", "decoder ", "model ", "copy ",
                                  "<file path=\"data\\bg\\", "\" size=\"", "\"/>\r\n", "version "};
    Bytes out;
    std::uint32_t x = 42;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the index is
        // taken from bit 8 up. The 20 must match the number of entries in words.
        const char* w = words[(x >> 8) % 20];
        out.insert(out.end(), w, w + std::strlen(w));
        if ((x >> 20) % 4 == 0) out.push_back(static_cast<std::uint8_t>('0' + (x >> 12) % 10));
    }
    // The loop ends on a whole word or digit, so out can be a few bytes too long here.
    out.resize(size);
    return out;
}

// Builds 16-byte records of four little-endian fields: two counters, a value from 0 to 15, and a
// field with a fixed upper half. For i = 1 the second field is 0x1003, stored as 03 10 00 00, and
// the fourth is 0xFFFF0001, stored as 01 00 FF FF.
Bytes Binary(std::size_t size) {
    Bytes out;
    std::uint32_t x = 7;
    for (std::uint32_t i = 0; out.size() < size; ++i) {
        x = x * 1664525u + 1013904223u;
        const std::uint32_t fields[4] = {i, i * 3 + 0x1000, (x >> 8) % 16, 0xFFFF0000u | (i & 0xFF)};
        for (std::uint32_t f : fields)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(f >> (8 * k)));
    }
    out.resize(size);
    return out;
}

// An empty result stands for failure. The parser is only borrowed, which lets the caller use one
// parser for many streams. The bytes are copied out because the memory file ends with this
// function.
Bytes Encode(const Bytes& input, ORVAS::OrvasParser* parser) {
    EMemoryFile file;
    if (file.Create(1 << 20) != krtErrorSuccess) return {};
    ORVASEncodeContext encoder(1 << 16);
    encoder.SetSinkFile(&file);
    if (encoder.BeginOrvasEncoding(parser) != krtErrorSuccess) return {};
    encoder.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size()));
    if (encoder.FinishEncoding() != krtErrorSuccess) return {};
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The parser is made before the timed loop, so its construction is not measured; the memory file,
// the encoder and the copy of the result are.
void EncodeLevel(benchmark::State& state, const Bytes& input) {
    const std::unique_ptr<ORVAS::OrvasParser> parser = ORVAS::MakeOrvasParser(static_cast<int>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        const Bytes out = Encode(input, parser.get());
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // Compressed size over input size, from the last iteration: 0.25 means the stream is a quarter
    // of the input.
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(input.size());
}

void DecodeLevel(benchmark::State& state, const Bytes& input) {
    const std::unique_ptr<ORVAS::OrvasParser> parser = ORVAS::MakeOrvasParser(static_cast<int>(state.range(0)));
    const Bytes stream = Encode(input, parser.get());
    // One byte more than the input, so the request is not yet filled when the last input byte has
    // been decoded.
    Bytes out(input.size() + 1);
    for (auto _ : state) {
        EMemoryFile file;
        if (file.Create(static_cast<std::uint32_t>(stream.size())) != krtErrorSuccess) break;
        file.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
        // Writing left the position at the end of the stream, and the decoder has to read from its
        // start.
        file.Seek(0, FromBegin);
        ORVASDecodeContext decoder(1 << 16);
        decoder.SetSourceFile(&file);
        if (decoder.BeginOrvasDecoding() != krtErrorSuccess) break;
        benchmark::DoNotOptimize(decoder.DecodeOrvasBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Built on the first call and kept for later ones. The call is made for the argument of
// EncodeLevel or DecodeLevel, so generation stays outside the timed loop.
const Bytes& TextInput() {
    static const Bytes bytes = Text(1 << 20);
    return bytes;
}
const Bytes& BinaryInput() {
    static const Bytes bytes = Binary(1 << 20);
    return bytes;
}

void BM_OrvasEncodeText(benchmark::State& state) { EncodeLevel(state, TextInput()); }
void BM_OrvasEncodeBinary(benchmark::State& state) { EncodeLevel(state, BinaryInput()); }
void BM_OrvasDecodeText(benchmark::State& state) { DecodeLevel(state, TextInput()); }

BENCHMARK(BM_OrvasEncodeText)->DenseRange(ORVAS::kMinLevel, ORVAS::kMaxLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvasEncodeBinary)->DenseRange(ORVAS::kMinLevel, ORVAS::kMaxLevel)->Unit(benchmark::kMillisecond);
// Decoding is timed on text only, for the streams of levels 1 and 9.
BENCHMARK(BM_OrvasDecodeText)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
