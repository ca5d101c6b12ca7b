// orvas_file: one file through the ORVAS coder of the "orvas_code" entries,
// for the side-by-side comparison of bench/compare_compressors.sh.
//
//   orvas_file c LEVEL IN OUT   encode IN at LEVEL (1..9) into OUT
//   orvas_file d IN OUT         decode IN into OUT
//   orvas_file t LEVEL IN       encode and decode in memory, print the size
//                               and the seconds of each, check the bytes
//   orvas_file s LEVEL IN       where the bits go at LEVEL (priced step by
//                               step): literals in their context model,
//                               literals escaped to the root, the escapes
//                               that start copies, references, lengths; and
//                               the size with literals only (level 0)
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

// Reads piece by piece until nothing comes, without asking for a size, so a pipe works too. The
// bytes are appended to out, so callers pass an empty vector.
bool ReadFile(const char* path, Bytes& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::uint8_t buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFile(const char* path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its own failure
    // counts, since buffered bytes may be written only here.
    return std::fclose(f) == 0 && ok;
}

// Settings to try instead of a level: KRT_ORVAS_PLAN=candidates,block,nice
// for the planner, KRT_ORVAS_GREEDY=candidates,shortest for the greedy parser.
std::unique_ptr<ORVAS::OrvasParser> MakeParser(int level) {
    // The environment takes precedence over the level, and the planner over the greedy parser if
    // both are set. All numbers must parse: a plan of "48,4096" gives 2 instead of 3 and is passed
    // over.
    const char* plan = std::getenv("KRT_ORVAS_PLAN");
    unsigned candidates, block, nice;
    if (plan && std::sscanf(plan, "%u,%u,%u", &candidates, &block, &nice) == 3) {
        auto parser = std::make_unique<ORVAS::PricingOrvasParser>(candidates, block, nice);
        // The planner's memory is obtained in a separate step; a null result makes Encode fail
        // before any coding starts.
        if (!parser->Allocate()) return nullptr;
        return parser;
    }
    const char* greedy = std::getenv("KRT_ORVAS_GREEDY");  // candidates,shortest copy
    // nice serves here as the second greedy setting, the shortest copy.
    if (greedy && std::sscanf(greedy, "%u,%u", &candidates, &nice) == 2)
        return std::make_unique<ORVAS::GreedyOrvasParser>(candidates, nice);
    return ORVAS::MakeOrvasParser(level);
}

bool Encode(const Bytes& input, int level, Bytes& out) {
    EMemoryFile file;
    if (file.Create(1 << 20) != krtErrorSuccess) return false;
    ORVASEncodeContext encoder(1 << 16);
    encoder.SetSinkFile(&file);
    const std::unique_ptr<ORVAS::OrvasParser> parser = MakeParser(level);
    if (!parser || encoder.BeginOrvasEncoding(parser.get()) != krtErrorSuccess) return false;
    // Feeds the encoder in slices of 64 KiB: 150000 bytes go in as 65536, 65536 and 18928. Each
    // slice must be taken whole, or the encoding has failed.
    for (std::size_t at = 0; at < input.size(); at += 1 << 16) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1 << 16, input.size() - at));
        if (encoder.EncodeBytes(input.data() + at, n) != n) return false;
    }
    // The stream is complete only after this call, so the buffer is copied afterwards.
    if (encoder.FinishEncoding() != krtErrorSuccess) return false;
    out.assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    return true;
}

bool Decode(const Bytes& stream, Bytes& out) {
    EMemoryFile file;
    // The extra byte keeps the requested size above zero when the stream is empty.
    if (file.Create(static_cast<std::uint32_t>(stream.size()) + 1) != krtErrorSuccess) return false;
    if (!stream.empty() && file.Write(stream.data(), static_cast<std::uint32_t>(stream.size())) != stream.size())
        return false;
    file.Seek(0, FromBegin);
    ORVASDecodeContext decoder(1 << 16);
    decoder.SetSourceFile(&file);
    if (decoder.BeginOrvasDecoding() != krtErrorSuccess) return false;
    out.clear();
    // Only a starting guess to save reallocations; the vector grows if the output is larger.
    out.reserve(stream.size() * 4);
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::uint32_t n = decoder.DecodeOrvasBytes(buffer, sizeof buffer);
        out.insert(out.end(), buffer, buffer + n);
        // The length of the output is not known beforehand, so a short buffer marks its end. An
        // output of exactly 65536 bytes takes a second call that returns 0.
        if (n < sizeof buffer) return true;
    }
}

// Prices each step the wrapped parser chooses, in the state it is coded in.
class Accounting final : public ORVAS::OrvasParser {
public:
    // The inner parser is borrowed and may be null; each step is then a literal.
    explicit Accounting(ORVAS::OrvasParser* inner) : inner_(inner) {}
    std::uint32_t Lookahead() const override { return inner_ ? inner_->Lookahead() : ORVAS::kMaxCopyLength; }
    void Reset() override {
        if (inner_) inner_->Reset();
    }
    // Called by the encoder for each step. The inner parser's choice is priced in the state s as
    // it stands before the step is coded, then handed on, so the sums follow the models as they
    // adapt.
    ORVAS::OrvasChoice Choose(const ORVAS::OrvasState& s, const std::uint8_t* ahead, std::uint32_t available) override {
        ORVAS::OrvasChoice c = inner_ ? inner_->Choose(s, ahead, available) : ORVAS::OrvasChoice{};
        // A copy that does not match for its full length becomes a literal before pricing, so the
        // sums and the returned choice describe the same step.
        if (c.length != 0 && ORVAS::CopyMatchLength(s, c.reference, ahead, available) < c.length) c = {};
        if (c.length == 0) {
            const std::uint32_t price = ORVAS::LiteralPrice(s, *ahead);
            // A literal the context model knows costs less than its escape.
            std::uint8_t recent[4];
            // Reads the ring of four backwards from the slot before lastIndex: with lastIndex 1
            // the slots are 0, 3, 2, 1. Adding 3 keeps the sum from going below zero before the
            // mask.
            for (std::uint32_t b = 0; b < 4; ++b) recent[b] = s.last[(s.lastIndex + 3 - b) & 3];
            const ORVAS::SymbolModel* m = &s.pool.root;
            // Goes down from the root, one recent byte for each level, and stops where no child
            // model exists. m is then the deepest model present for this context.
            for (std::uint32_t d = 0; d < 4; ++d) {
                const std::int16_t child = m->subModels[recent[d] >> ORVAS::kOrderShift[d]].model;
                if (child < 0) break;
                m = &s.pool.models[child];
            }
            // No price in that model means the byte is not in it and must be escaped. In both
            // cases the full literal price is added, including any escapes; only the column
            // differs.
            if (ORVAS::SymbolPrice(*m, *ahead) == ORVAS::kNoPrice) {
                escaped += price;
                ++escapedCount;
            } else {
                known += price;
                ++knownCount;
            }
        } else {
            // A copy costs three parts: the escape that announces it, the reference and the
            // length. Reference 0 takes its length from a model of its own, so it has to be priced
            // there.
            copyEscape += ORVAS::CopyEscapePrice(s);
            reference += ORVAS::SymbolPrice(s.referenceModel, static_cast<int>(c.reference));
            length += ORVAS::SymbolPrice(c.reference == 0 ? s.runLengthModel : s.copyLengthModel,
                                         static_cast<int>(c.length));
            ++copies;
            copied += c.length;
        }
        return c;
    }
    // Sums of prices in units of 1/kPriceOne bit, by kind of step; Statistics turns them into
    // bytes.
    double known = 0, escaped = 0, copyEscape = 0, reference = 0, length = 0;
    std::uint64_t knownCount = 0, escapedCount = 0, copies = 0, copied = 0;

private:
    ORVAS::OrvasParser* inner_;
};

int Statistics(const Bytes& input, int level) {
    // Level 0 leaves the parser null and so measures literals alone. MakeParser is not called
    // then, so the environment settings have no effect.
    std::unique_ptr<ORVAS::OrvasParser> inner = level > 0 ? MakeParser(level) : nullptr;
    Accounting accounting(inner.get());
    EMemoryFile file;
    if (file.Create(1 << 20) != krtErrorSuccess) return 1;
    ORVASEncodeContext encoder(1 << 16);
    encoder.SetSinkFile(&file);
    if (encoder.BeginOrvasEncoding(&accounting) != krtErrorSuccess) return 1;
    encoder.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size()));
    if (encoder.FinishEncoding() != krtErrorSuccess) return 1;
    const double one = ORVAS::kPriceOne * 8.0;  // price units per byte
    // The five sums cover each priced step, so the shares below add up to 100% apart from
    // rounding. This total is an estimate from the models, while the size printed beside it is the
    // real length of the stream.
    const double all = (accounting.known + accounting.escaped + accounting.copyEscape + accounting.reference +
                        accounting.length) / one;
    std::printf("level %d: %u bytes (priced %.0f)\n", level, file.GetLength(), all);
    std::printf("  literals in context  %9llu  %10.0f bytes  %5.1f%%\n",
                static_cast<unsigned long long>(accounting.knownCount), accounting.known / one,
                100 * accounting.known / one / all);
    std::printf("  literals escaped     %9llu  %10.0f bytes  %5.1f%%\n",
                static_cast<unsigned long long>(accounting.escapedCount), accounting.escaped / one,
                100 * accounting.escaped / one / all);
    std::printf("  copies %llu (%llu bytes): escapes %.0f bytes %.1f%%, references %.0f bytes %.1f%%, lengths %.0f "
                "bytes %.1f%%\n",
                static_cast<unsigned long long>(accounting.copies), static_cast<unsigned long long>(accounting.copied),
                accounting.copyEscape / one, 100 * accounting.copyEscape / one / all, accounting.reference / one,
                100 * accounting.reference / one / all, accounting.length / one, 100 * accounting.length / one / all);
    return 0;
}

// The steady clock never runs backwards, so a change of the system time cannot distort the result.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Usage() {
    std::fprintf(stderr, "usage: orvas_file c LEVEL IN OUT | d IN OUT | t LEVEL IN | s LEVEL IN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The shortest valid commands have three arguments after the program name. Each branch below
    // checks its own exact count, and a mismatch falls through to Usage.
    if (argc < 4) return Usage();
    Bytes input, output;
    if (std::strcmp(argv[1], "c") == 0 && argc == 5) {
        // The comma operator prints the reason and then yields 1 as the exit code.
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
        // Started after the file is read, so disk time is left out. Making the parser and copying
        // the stream are included.
        auto start = std::chrono::steady_clock::now();
        if (!Encode(input, std::atoi(argv[2]), output)) return std::fprintf(stderr, "encoding failed\n"), 1;
        const double encodeSeconds = Seconds(start);
        Bytes back;
        start = std::chrono::steady_clock::now();
        if (!Decode(output, back)) return std::fprintf(stderr, "decoding failed\n"), 1;
        const double decodeSeconds = Seconds(start);
        // One line for a script to read: input size, stream size, seconds to encode, seconds to
        // decode, and the verdict. A mismatch also gives exit code 1.
        std::printf("%zu %zu %.3f %.3f %s\n", input.size(), output.size(), encodeSeconds, decodeSeconds,
                    back == input ? "ok" : "MISMATCH");
        return back == input ? 0 : 1;
    }
    if (std::strcmp(argv[1], "s") == 0 && argc == 4) {
        if (!ReadFile(argv[3], input)) return std::perror(argv[3]), 1;
        // atoi gives 0 for text that is not a number, which selects the literals-only statistics.
        return Statistics(input, std::atoi(argv[2]));
    }
    return Usage();
}
