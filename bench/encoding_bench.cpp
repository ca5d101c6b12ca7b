// Character-code conversion benchmarks: decoding and encoding 16 MiB of
// Japanese text in Shift-JIS, EUC-JP and UTF-8, side by side with glibc's
// iconv doing the same conversions (CP932, EUC-JP and UTF-8 to UTF-16LE and
// back) on the same bytes. Throughput is reported per source byte, so the
// pairs Ours*/Iconv* compare directly.
//
// The text: a deterministic mix of hiragana, katakana, kanji of the first
// level (JIS rows 0x30..0x4F) and about one fifth ASCII, all characters that
// the three byte encodings and both converters map the same way.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/encoding/encoding.h"
#include "foundation/encoding/text_encoding.h"

namespace {

// Builds one corpus on first use, as UTF-16 units and as three byte strings encoded from them, and
// runs six benchmarks over it, once per encoding. Decoders read the byte strings, encoders read
// the units, and both count throughput in encoded bytes. The benchmark argument is an encoding
// index, which Slot turns into a corpus position and IconvName into a converter name. The byte
// strings come from krtEncodeUnits, so iconv decodes what that call wrote.
constexpr std::size_t kTextBytes = 16u << 20;

struct Corpus {
    std::u16string units;
    std::string bytes[3];  // by krtEncodingShiftJis, krtEncodingUtf8, krtEncodingEucJp order below
};

// Any index other than the first two lands in slot 2, so a further encoding needs its own slot
// here, a larger bytes array and a name in IconvName.
int Slot(int index) { return index == krtEncodingShiftJis ? 0 : index == krtEncodingUtf8 ? 1 : 2; }

// The static local is built once, on the first call. The benchmarks call this before their timed
// loops, so the building is not measured.
const Corpus& GetCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            // Unsigned arithmetic wraps modulo 2^32, as this generator needs. The fixed seed
            // repeats the same text on each run: the first draw is 21468, which modulo 100 is 68
            // and so picks a kanji.
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0x7FFF;
        };
        // About 16 MiB of Shift-JIS: two bytes per Japanese character.
        while (c.units.size() * 2 < kTextBytes) {
            unsigned r = next() % 100;
            int jis;
            if (r < 20) {
                jis = 0x20 + static_cast<int>(next() % 0x5F);  // ASCII, space to '~'
            } else if (r < 50) {
                jis = 0x2421 + static_cast<int>(next() % 83);  // hiragana
            } else if (r < 65) {
                jis = 0x2521 + static_cast<int>(next() % 86);  // katakana
            } else {
                jis = ((0x30 + static_cast<int>(next() % 0x1F)) << 8) | (0x21 + static_cast<int>(next() % 94));
            }
            int unit = krtJisToUnicode(jis);
            // Codes without a mapping are dropped, and so are tilde and backslash, whose byte
            // values Japanese converters may read as overline and yen sign. The loop then draws
            // again.
            if (unit > 0 && unit != 0x7E && unit != 0x5C) c.units.push_back(static_cast<char16_t>(unit));
        }
        // About 8 Mi units, one fifth of them ASCII, come to roughly 15 MiB in the two-byte
        // encodings and 21 MiB in UTF-8, where a Japanese character takes three bytes.
        for (int index : {krtEncodingShiftJis, krtEncodingUtf8, krtEncodingEucJp}) {
            std::string& out = c.bytes[Slot(index)];
            // The first call has no output buffer and serves only to get the size; the second
            // fills the string.
            out.resize(krtEncodeUnits(index, c.units.data(), c.units.size(), nullptr, 0));
            krtEncodeUnits(index, c.units.data(), c.units.size(), out.data(), out.size());
        }
        return c;
    }();
    return corpus;
}

const char* IconvName(int index) {
    return index == krtEncodingShiftJis ? "CP932" : index == krtEncodingUtf8 ? "UTF-8" : "EUC-JP";
}

// ---------------------------------------------------------------------------
// Decoding to UTF-16

void OursDecode(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const std::string& bytes = GetCorpus().bytes[Slot(index)];
    // Room for the worst case is allocated once, outside the loop, so only the conversion is
    // timed.
    std::vector<char16_t> out(krtDecodedUnitsBound(index, bytes.size()));
    for (auto _ : state) {
        std::size_t n = krtDecodeBytes(index, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The string-level call the program makes: room, decode, terminate.
void OursDecodeText(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const std::string& bytes = GetCorpus().bytes[Slot(index)];
    EString source(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) {
        // A new string per pass puts its allocation and release into the measured time, unlike
        // OursDecode.
        EWideString wide;
        if (krtDecodeText(wide, source, index) != krtErrorSuccess) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(wide.GetText());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void IconvDecode(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const std::string& bytes = GetCorpus().bytes[Slot(index)];
    // A source byte gives at most one two-byte unit: an ASCII byte becomes two bytes, a three-byte
    // UTF-8 character also two.
    std::vector<char> out(bytes.size() * 2 + 16);
    iconv_t cd = iconv_open("UTF-16LE", IconvName(index));
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        // iconv advances these pointers and lowers the counts, so they are set anew for each pass;
        // otherwise the second pass would find no input.
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char* o = out.data();
        std::size_t outLeft = out.size();
        // Null arguments put the descriptor back into its initial conversion state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// ---------------------------------------------------------------------------
// Encoding from UTF-16 (throughput per encoded byte as well)

void OursEncode(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const Corpus& c = GetCorpus();
    const std::string& bytes = c.bytes[Slot(index)];
    // Just enough room: the corpus bytes came from this same call on the same units.
    std::vector<char> out(bytes.size());
    for (auto _ : state) {
        std::size_t n = krtEncodeUnits(index, c.units.data(), c.units.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The string-level call: count, room, convert.
void OursEncodeText(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const Corpus& c = GetCorpus();
    EWideString source(c.units.data(), static_cast<int>(c.units.size()));
    for (auto _ : state) {
        EString narrow;
        if (krtEncodeText(narrow, source, index) != krtErrorSuccess) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(narrow.GetText());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes[Slot(index)].size()));
}

void IconvEncode(benchmark::State& state) {
    int index = static_cast<int>(state.range(0));
    const Corpus& c = GetCorpus();
    const std::string& bytes = c.bytes[Slot(index)];
    std::vector<char> out(bytes.size() + 16);
    iconv_t cd = iconv_open(IconvName(index), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        // The units are handed over as they lie in memory, which is UTF-16LE on a little-endian
        // machine. iconv counts bytes, hence twice the number of units.
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(c.units.data()));
        std::size_t inLeft = c.units.size() * 2;
        char* o = out.data();
        std::size_t outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Begins with an arrow because it continues the BENCHMARK expression before it. Each Arg value
// reaches the benchmark as state.range(0).
#define ENCODINGS ->Arg(krtEncodingShiftJis)->Arg(krtEncodingEucJp)->Arg(krtEncodingUtf8)->Unit(benchmark::kMillisecond)
BENCHMARK(OursDecode) ENCODINGS;
BENCHMARK(OursDecodeText) ENCODINGS;
BENCHMARK(IconvDecode) ENCODINGS;
BENCHMARK(OursEncode) ENCODINGS;
BENCHMARK(OursEncodeText) ENCODINGS;
BENCHMARK(IconvEncode) ENCODINGS;

}  // namespace

BENCHMARK_MAIN();
