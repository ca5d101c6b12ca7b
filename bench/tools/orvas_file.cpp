// orvas_file: one file through the ORVAS coder of the "orvas_code" entries,
// for the side-by-side comparison of bench/compare_compressors.sh.
//
//   orvas_file c LEVEL IN OUT   encode IN at LEVEL (1..9) into OUT
//   orvas_file d IN OUT         decode IN into OUT
//   orvas_file t LEVEL IN       encode and decode in memory, print the size
//                               and the seconds of each, check the bytes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/decode_context.h"
#include "codecs/encode_context.h"
#include "codecs/orvas_parser.h"
#include "files/memory_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool ReadFile(const char* path, Bytes& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::uint8_t buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFile(const char* path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Planner settings to try, instead of a level: KRT_ORVAS_PLAN=candidates,block,nice.
std::unique_ptr<ORVAS::OrvasParser> MakeParser(int level) {
    const char* plan = std::getenv("KRT_ORVAS_PLAN");
    unsigned candidates, block, nice;
    if (plan && std::sscanf(plan, "%u,%u,%u", &candidates, &block, &nice) == 3) {
        auto parser = std::make_unique<ORVAS::PricingOrvasParser>(candidates, block, nice);
        if (!parser->Allocate()) return nullptr;
        return parser;
    }
    return ORVAS::MakeOrvasParser(level);
}

bool Encode(const Bytes& input, int level, Bytes& out) {
    EMemoryFile file;
    if (file.Create(1 << 20) != krtErrorSuccess) return false;
    ORVASEncodeContext encoder(1 << 16);
    encoder.SetSinkFile(&file);
    const std::unique_ptr<ORVAS::OrvasParser> parser = MakeParser(level);
    if (!parser || encoder.BeginOrvasEncoding(parser.get()) != krtErrorSuccess) return false;
    for (std::size_t at = 0; at < input.size(); at += 1 << 16) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1 << 16, input.size() - at));
        if (encoder.EncodeBytes(input.data() + at, n) != n) return false;
    }
    if (encoder.FinishEncoding() != krtErrorSuccess) return false;
    out.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    return true;
}

bool Decode(const Bytes& stream, Bytes& out) {
    EMemoryFile file;
    if (file.Create(static_cast<std::uint32_t>(stream.size()) + 1) != krtErrorSuccess) return false;
    if (!stream.empty() && file.Write(stream.data(), static_cast<std::uint32_t>(stream.size())) != stream.size())
        return false;
    file.Seek(0, FromBegin);
    ORVASDecodeContext decoder(1 << 16);
    decoder.SetSourceFile(&file);
    if (decoder.BeginOrvasDecoding() != krtErrorSuccess) return false;
    out.clear();
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::uint32_t n = decoder.DecodeOrvasBytes(buffer, sizeof buffer);
        out.insert(out.end(), buffer, buffer + n);
        if (n < sizeof buffer) return true;
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Usage() {
    std::fprintf(stderr, "usage: orvas_file c LEVEL IN OUT | d IN OUT | t LEVEL IN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    Bytes input, output;
    if (std::strcmp(argv[1], "c") == 0 && argc == 5) {
        if (!ReadFile(argv[3], input)) return std::perror(argv[3]), 1;
        if (!Encode(input, std::atoi(argv[2]), output)) return std::fprintf(stderr, "encoding failed\n"), 1;
        return WriteFile(argv[4], output) ? 0 : (std::perror(argv[4]), 1);
    }
    if (std::strcmp(argv[1], "d") == 0 && argc == 4) {
        if (!ReadFile(argv[2], input)) return std::perror(argv[2]), 1;
        if (!Decode(input, output)) return std::fprintf(stderr, "decoding failed\n"), 1;
        return WriteFile(argv[3], output) ? 0 : (std::perror(argv[3]), 1);
    }
    if (std::strcmp(argv[1], "t") == 0 && argc == 4) {
        if (!ReadFile(argv[3], input)) return std::perror(argv[3]), 1;
        auto start = std::chrono::steady_clock::now();
        if (!Encode(input, std::atoi(argv[2]), output)) return std::fprintf(stderr, "encoding failed\n"), 1;
        const double encodeSeconds = Seconds(start);
        Bytes back;
        start = std::chrono::steady_clock::now();
        if (!Decode(output, back)) return std::fprintf(stderr, "decoding failed\n"), 1;
        const double decodeSeconds = Seconds(start);
        std::printf("%zu %zu %.3f %.3f %s\n", input.size(), output.size(), encodeSeconds, decodeSeconds,
                    back == input ? "ok" : "MISMATCH");
        return back == input ? 0 : 1;
    }
    return Usage();
}
