// Codec benchmarks: CRC-32 beside zlib's crc32 on the same buffer; BSHF
// deciphering; ORVAS decoding with decoder A (ORVASDecodeContext over a
// memory file) and decoder B (MGLORVASNDecodeContext over a bit stream), in
// bytes of output per second; and ORVAS encoding with the default parser.
//
// The ORVAS input is KRT_BENCH_CORPUS when set (scripts/bench_codecs.sh sets
// it, so xz and gzip decode the same bytes), otherwise 16 MiB of generated
// text-like data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/arithmetic_encoder.h"
#include "codecs/bshf.h"
#include "codecs/crc32.h"
#include "codecs/decode_context.h"
#include "codecs/encode_bit_stream.h"
#include "codecs/encode_context.h"
#include "files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes come from a linear congruential generator with a fixed seed, so every run and every
// benchmark gets the same data. The multiplication wraps modulo 2^32, which is well defined for
// unsigned values.
Bytes Random(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods. From x = 1 the first step gives 1015568748, whose top byte is 60.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Repeated words give the encoder matches to find, which random bytes would not. The seed is
// fixed, so the text is identical from run to run.
Bytes GeneratedText(std::size_t size) {
    static const char* words[] = {"archive ", "entry ", "the ", "of ", "patch ", "decoder ", "model ", "copy ",
                                  "range ", "coder ", "history ", "\n", "byte ", "stream ", "word ", "cipher "};
    Bytes out;
    std::uint32_t x = 9;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        // Bits 20 to 23 pick the word, so the table must keep 16 entries for the modulus. From x =
        // 9 the first step gives 1028884948; shifted right by 20 that is 981, and 981 % 16 = 5
        // picks "decoder ".
        const char* w = words[(x >> 20) % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word can overshoot by up to 7 bytes; cutting it gives exactly the size asked for.
    out.resize(size);
    return out;
}

// Built on the first call and then shared, so the encoder and both decoders work from the same
// bytes. A path that cannot be opened falls back to the generated text. Sizes are later passed as
// 32-bit counts, so the corpus has to stay below 4 GiB.
const Bytes& Corpus() {
    static const Bytes corpus = [] {
        if (const char* path = std::getenv("KRT_BENCH_CORPUS")) {
            if (FILE* f = std::fopen(path, "rb")) {
                Bytes bytes;
                std::uint8_t chunk[65536];
                std::size_t n;
                while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
                std::fclose(f);
                return bytes;
            }
        }
        return GeneratedText(16u << 20);
    }();
    return corpus;
}

// The corpus coded once by carrier A (the stream is the same for B).
const Bytes& Encoded() {
    static const Bytes stream = [] {
        const Bytes& input = Corpus();
        EMemoryFile file;
        (void)file.Create(static_cast<std::uint32_t>(input.size() / 2 + 1024));
        ORVASEncodeContext encoder(16384);
        encoder.SetSinkFile(&file);
        (void)encoder.BeginOrvasEncoding();
        encoder.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size()));
        (void)encoder.FinishEncoding();
        // Copied only after FinishEncoding, so the stream is complete, and copied at all because
        // the file and its buffer end with this lambda.
        return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }();
    return stream;
}

// ---------------------------------------------------------------------------
// CRC-32

constexpr std::size_t kCrcSize = 64u << 20;

void BM_CRC32_Library(benchmark::State& state) {
    // Filled before the loop, so generating the data is not part of the measured time.
    const Bytes data = Random(kCrcSize);
    for (auto _ : state) benchmark::DoNotOptimize(MirelCL::ComputeCRC32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_CRC32_Library)->Unit(benchmark::kMillisecond);

void BM_CRC32_LibraryEightTables(benchmark::State& state) {
    const Bytes data = Random(kCrcSize);
    // The caller supplies the starting value here, all bits set. The result is only kept from
    // being optimized away; it is not compared with the other CRC benchmarks.
    for (auto _ : state) benchmark::DoNotOptimize(MirelCL::UpdateCRC32Sliced(~0u, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_CRC32_LibraryEightTables)->Unit(benchmark::kMillisecond);

void BM_CRC32_Zlib(benchmark::State& state) {
    const Bytes data = Random(kCrcSize);
    // In zlib, crc32 with a null buffer returns the initial value, and crc32_z is the variant that
    // takes a size_t length.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_z(crc32(0, nullptr, 0), data.data(), static_cast<z_size_t>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_CRC32_Zlib)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// BSHF

void BM_BshfDecipher(benchmark::State& state) {
    const Bytes plain = Random(16u << 20);
    EMemoryFile file;
    (void)file.Create(static_cast<std::uint32_t>(plain.size()) + 64);
    {
        // Enciphering happens once, outside the timing; the password has to match the one given to
        // the decoder below.
        ORVASEncodeContext encoder(16384);
        encoder.SetSinkFile(&file);
        (void)encoder.BeginBshfEncoding("benchmark password");
        encoder.EncodeBytes(plain.data(), static_cast<std::uint32_t>(plain.size()));
        (void)encoder.FinishEncoding();
    }
    Bytes out(65536);
    for (auto _ : state) {
        // The encoder, and later each pass, leaves the position behind the data, so every pass
        // rewinds and starts with a fresh decoder. That setup is part of the measured time.
        file.Seek(0, FromBegin);
        ORVASDecodeContext decoder(65536);
        decoder.SetSourceFile(&file);
        (void)decoder.BeginBshfDecoding("benchmark password");
        std::size_t total = 0;
        while (total < plain.size()) {
            const std::uint32_t got = decoder.DecodeBshfBytes(out.data(), 65536);
            // A read of nothing ends the pass, since otherwise a decoder that stops early would
            // keep this loop running forever.
            if (got == 0) break;
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_BshfDecipher)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// ORVAS

void BM_OrvasDecodeA(benchmark::State& state) {
    const Bytes& stream = Encoded();
    EMemoryFile file;
    (void)file.Create(static_cast<std::uint32_t>(stream.size()) + 4);
    file.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
    Bytes out(65536);
    // Declared outside the loop so that the last pass can be checked after it, and reset in each
    // pass so that it holds the output of one pass, not the sum of all.
    std::size_t total = 0;
    for (auto _ : state) {
        file.Seek(0, FromBegin);
        ORVASDecodeContext decoder(65536);
        decoder.SetSourceFile(&file);
        (void)decoder.BeginOrvasDecoding();
        total = 0;
        while (std::uint32_t got = decoder.DecodeOrvasBytes(out.data(), 65536)) total += got;
    }
    if (total != Corpus().size()) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(total));
    // Coded size over decoded size, so smaller means better compression: 4 MiB for a 16 MiB corpus
    // would show 0.25.
    state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(Corpus().size());
}
BENCHMARK(BM_OrvasDecodeA)->Unit(benchmark::kMillisecond);

// Serves a byte vector as the input stream of decoder B. It keeps a reference, so the vector must
// outlive it; Encoded() returns a static, which does.
class MemorySource final : public MBase::SInputStream {
public:
    explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // Requests are cut to what is left, and the end shows as 0. A stream of 100000 bytes read
        // in steps of 65536 gives 65536, 34464, then 0.
        std::size_t n = bytes_.size() - at_;
        if (n > count) n = count;
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }

private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
};

void BM_OrvasDecodeB(benchmark::State& state) {
    const Bytes& stream = Encoded();
    Bytes out(65536);
    std::size_t total = 0;
    for (auto _ : state) {
        // A new source starts at offset 0, which does here what the rewind does for decoder A.
        // Source, bit stream and decoder are declared in this order because each is handed a
        // pointer to the one before, and destruction runs in reverse.
        MemorySource source(stream);
        ORVAS::MGLDecodeBitStream bits(&source, 65536);
        MGLORVASNDecodeContext decoder(&bits);
        (void)decoder.BeginDecoding();
        total = 0;
        while (std::uint32_t got = decoder.Read(out.data(), 65536)) total += got;
    }
    if (total != Corpus().size()) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_OrvasDecodeB)->Unit(benchmark::kMillisecond);

// Reports every byte as written and drops it, so the encoding time includes no storage cost.
class NullSink final : public MBase::SOutputStream {
public:
    std::uint32_t Write(const void*, std::uint32_t count) override { return count; }
};

void BM_OrvasEncodeGreedy(benchmark::State& state) {
    const Bytes& input = Corpus();
    for (auto _ : state) {
        NullSink sink;
        ORVAS::MGLEncodeBitStream bits(&sink, 16384);
        ORVAS::MGLORVASNEncodeContext encoder(&bits);
        (void)encoder.BeginEncoding();
        encoder.Write(input.data(), static_cast<std::uint32_t>(input.size()));
        (void)encoder.FinishEncoding();
        (void)bits.Flush();
    }
    // Counts input bytes, so the rate is corpus consumed per second, not coded output produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_OrvasEncodeGreedy)->Unit(benchmark::kMillisecond);

}  // namespace

// The corpus and its coded stream are built on first use, so a filter that selects only the CRC or
// BSHF benchmarks never loads or encodes them.
BENCHMARK_MAIN();
