// The ORVAS code: symbol models, and both decoders (A in ORVASDecodeContext,
// B in MGLORVASNDecodeContext) on streams made by orvas_test::Encoder and on
// one stream worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/decode_context.h"
#include "codecs/orvas_model.h"
#include "files/memory_file.h"
#include "orvas_test_encoder.h"
#include "tests/unit/support/byte_streams.h"

namespace {

using orvas_test::Copy;
using orvas_test::EndCode;
using orvas_test::Lit;
using Bytes = std::vector<std::uint8_t>;
using codec_test::ByteSource;

// Both carriers over the same stream bytes.
struct Decoders {
    explicit Decoders(const Bytes& stream) : source(stream), bits(&source, 65536), b(&bits) {
        EXPECT_EQ(file.Create(static_cast<std::uint32_t>(stream.size()) + 1), krtErrorSuccess);
        if (!stream.empty()) file.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
        file.Seek(0, FromBegin);
        a.SetSourceFile(&file);
        EXPECT_EQ(a.BeginOrvasDecoding(), krtErrorSuccess);
        EXPECT_EQ(b.BeginDecoding(), krtErrorSuccess);
    }
    EMemoryFile file;
    ORVASDecodeContext a{65536};
    ByteSource source;
    ORVAS::MGLDecodeBitStream bits;
    MGLORVASNDecodeContext b;
};

// Reads in steps of `step` until a call returns less than asked.
Bytes ReadAll(std::uint32_t (*read)(void*, void*, std::uint32_t), void* decoder, std::uint32_t step) {
    Bytes out;
    std::vector<std::uint8_t> buffer(step);
    for (;;) {
        const std::uint32_t got = read(decoder, buffer.data(), step);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got < step || out.size() >= (1u << 22)) return out;
    }
}
std::uint32_t ReadA(void* d, void* buffer, std::uint32_t n) {
    return static_cast<ORVASDecodeContext*>(d)->DecodeOrvasBytes(buffer, n);
}
std::uint32_t ReadB(void* d, void* buffer, std::uint32_t n) { return static_cast<MGLORVASNDecodeContext*>(d)->Read(buffer, n); }

TEST(SymbolModel, CountSymbolKeepsOrderAndHalvesAt8192) {
    auto model = std::make_unique<ORVAS::SymbolModel>();
    ORVAS::ResetModel(*model);
    EXPECT_EQ(model->total, 257u);
    EXPECT_EQ(model->symbols[256].symbol, ORVAS::kEscape);
    ORVAS::CountSymbol(*model, 5);  // symbol 5 reaches 2 and moves to the front
    EXPECT_EQ(model->symbols[0].symbol, 5);
    EXPECT_EQ(model->symbols[1].symbol, 0);
    ORVAS::CountSymbol(*model, 7);  // symbol 7 reaches 2: equal counts stay ahead
    EXPECT_EQ(model->symbols[0].symbol, 5);
    EXPECT_EQ(model->symbols[1].symbol, 7);
    model->subModels[3].counter = 1;
    model->subModels[4].counter = 9;
    // Bring the total to 8192: symbol 5 gains 7933 counts.
    while (model->total < 8191) ORVAS::CountSymbol(*model, 0);
    ASSERT_EQ(model->symbols[0].occurrence, 7934);
    ORVAS::CountSymbol(*model, 0);
    EXPECT_EQ(model->symbols[0].occurrence, 7935 / 2 + 1);
    EXPECT_EQ(model->symbols[1].occurrence, 1);  // (2 + 1) / 2
    EXPECT_EQ(model->symbols[256].occurrence, 1);  // count 1 keeps 1
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < model->count; ++i) sum += model->symbols[i].occurrence;
    EXPECT_EQ(model->total, sum);
    EXPECT_EQ(model->subModels[3].counter, 0);
    EXPECT_EQ(model->subModels[4].counter, 4);
}

// The searches of the coders (by v, by v scaled by the range, by symbol)
// against a plain walk of the entries, and the block sums against the
// counts, while a model grows, reorders, gains symbols and halves.
TEST(SymbolModel, SearchesAgreeWithAPlainWalk) {
    auto model = std::make_unique<ORVAS::SymbolModel>();
    ORVAS::ResetModel(*model);
    model->count = 3;  // an array model's shape: a few symbols and the escape
    model->symbols[0] = {40, 'e'};
    model->symbols[1] = {3, 't'};
    model->symbols[2] = {1, ORVAS::kEscape};
    model->total = 44;
    ORVAS::SumBlocks(*model);
    std::uint32_t x = 1;
    auto check = [&](int step) {
        std::uint32_t sum = 0;
        std::uint32_t blocks[ORVAS::kBlockCount] = {};
        for (std::uint32_t i = 0; i < model->count; ++i) {
            blocks[i >> ORVAS::kBlockShift] += model->symbols[i].occurrence;
            sum += model->symbols[i].occurrence;
        }
        ASSERT_EQ(model->total, sum) << step;
        for (std::uint32_t b = 0; b < ORVAS::kBlockCount; ++b) ASSERT_EQ(model->blockSums[b], blocks[b]) << step;
        for (std::uint32_t v : {0u, 1u, sum / 3, sum / 2, sum - 1, sum, sum + 7, 0x3FFFFFFFu, 0xFFFFFFFFu}) {
            std::uint32_t expected = model->count, expectedCum = 0, walked = 0;
            for (std::uint32_t i = 0; i < model->count; ++i) {
                if (v < walked + model->symbols[i].occurrence) {
                    expected = i;
                    expectedCum = walked;
                    break;
                }
                walked += model->symbols[i].occurrence;
            }
            std::uint32_t cum = 0xDEAD;
            ASSERT_EQ(ORVAS::FindCumulative(*model, v, cum), expected) << step << " v " << v;
            if (expected < model->count) {
                ASSERT_EQ(cum, expectedCum) << step << " v " << v;
            }
            // The same search on x = v * range + a remainder, without dividing.
            for (std::uint32_t range : {1u, 3u, 0x8000u, 0xB6D5u, 0xFFFFu}) {
                const std::uint64_t scaled = std::uint64_t{v} * range + (x % range);
                if (scaled > 0xFFFFFFFFu) continue;
                cum = 0xDEAD;
                ASSERT_EQ(ORVAS::FindCumulativeScaled(*model, static_cast<std::uint32_t>(scaled), range, cum), expected)
                    << step << " v " << v << " range " << range;
                if (expected < model->count) {
                    ASSERT_EQ(cum, expectedCum) << step << " v " << v;
                }
            }
        }
        for (std::uint32_t k = 0; k < model->count; k += 7) {
            std::uint32_t cum = 0;
            ASSERT_EQ(ORVAS::FindSymbol(*model, model->symbols[k].symbol, cum), k) << step;
            std::uint32_t before = 0;
            for (std::uint32_t i = 0; i < k; ++i) before += model->symbols[i].occurrence;
            ASSERT_EQ(cum, before) << step;
        }
    };
    for (int step = 0; step < 40000; ++step) {
        x = x * 1103515245u + 12345u;
        if (step % 97 == 0 && model->count < 257) {
            // A byte the model lacks.
            std::int16_t symbol = static_cast<std::int16_t>((x >> 16) & 0xFF);
            std::uint32_t unused = 0;
            while (ORVAS::FindSymbol(*model, symbol, unused) != model->count)
                symbol = static_cast<std::int16_t>((symbol + 1) & 0xFF);
            ORVAS::AppendSymbol(*model, symbol);
        } else {
            // Skewed towards the front, as real data are.
            const std::uint32_t r = (x >> 8) % model->count;
            ORVAS::CountSymbol(*model, (x >> 30) == 0 ? r : r / 8);
        }
        if (step % 61 == 0) {
            check(step);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(model->count, 200u);
}

TEST(OrvasDecoder, HandWorkedEmptyStream) {
    // Root escape then reference escape, worked out from the decoder's
    // arithmetic: code 0xFFFE gives v = 256 in the root (T 257, range 0xFFFF),
    // leaving code 254, range 255; the shift by 8 takes 0x80: code 65152,
    // v = 256 in the reference model (range 0xFF00), its escape.
    const Bytes stream = {0x00, 0x00, 0xFF, 0xFE, 0x80};
    Decoders d(stream);
    std::uint8_t buffer[4];
    EXPECT_EQ(d.a.DecodeOrvasBytes(buffer, 4), 0u);
    EXPECT_EQ(d.b.Read(buffer, 4), 0u);
    EXPECT_EQ(d.a.DecodeOrvasBytes(buffer, 4), 0u);
    // The encoder ends an empty script the same way.
    orvas_test::Encoder encoder;
    Decoders e(encoder.Run({EndCode()}));
    EXPECT_EQ(e.a.DecodeOrvasBytes(buffer, 4), 0u);
    EXPECT_EQ(e.b.Read(buffer, 4), 0u);
}

struct Case {
    const char* name;
    std::vector<orvas_test::Op> script;
    Bytes expected;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"literals", {Lit('a'), Lit('b'), Lit('a'), Lit('b'), Lit('a'), EndCode()}, {'a', 'b', 'a', 'b', 'a'}});
    cases.push_back({"run of the previous byte", {Lit(0x41), Copy(0, 5), Lit(0x42), EndCode()},
                     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x42}});
    // "xyz" then the 2nd most recent 'z' is... only one 'z' exists: use 'x'.
    cases.push_back({"copy after an earlier occurrence", {Lit('x'), Lit('y'), Lit('z'), Lit('x'), Copy(2, 3), EndCode()},
                     {'x', 'y', 'z', 'x', 'y', 'z', 'x'}});
    cases.push_back({"overlapping copy", {Lit('q'), Lit('r'), Lit('q'), Copy(2, 6), EndCode()},
                     {'q', 'r', 'q', 'r', 'q', 'r', 'q', 'r', 'q'}});
    cases.push_back({"zero length copy", {Lit(7), Copy(0, 0), Lit(8), EndCode()}, {7, 8}});
    {
        Case big{"long text grows the tree", {}, {}};
        std::uint32_t x = 1;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1664525u + 1013904223u;
            const int byte = "the quick brown fox "[(x >> 24) % 20];
            big.script.push_back(Lit(byte));
            big.expected.push_back(static_cast<std::uint8_t>(byte));
        }
        big.script.push_back(EndCode());
        cases.push_back(big);
    }
    return cases;
}

TEST(OrvasDecoder, BothCarriersDecodeTheSameBytes) {
    for (const Case& c : Cases()) {
        orvas_test::Encoder encoder;
        Bytes produced;
        const Bytes stream = encoder.Run(c.script, &produced);
        ASSERT_EQ(produced, c.expected) << c.name;
        for (std::uint32_t step : {1u, 3u, 65536u}) {
            Decoders d(stream);
            EXPECT_EQ(ReadAll(ReadA, &d.a, step), c.expected) << c.name << " A step " << step;
            EXPECT_EQ(ReadAll(ReadB, &d.b, step), c.expected) << c.name << " B step " << step;
            std::uint8_t byte;
            EXPECT_EQ(d.a.DecodeOrvasBytes(&byte, 1), 0u);
            EXPECT_EQ(d.b.Read(&byte, 1), 0u);
        }
    }
}

TEST(OrvasDecoder, FirstLiteralCreatesAnEscapeOnlyModel) {
    orvas_test::Encoder encoder;
    Bytes produced;
    const Bytes stream = encoder.Run({Lit(0x61)}, &produced);
    ASSERT_EQ(produced, Bytes{0x61});
    // The root's counts (1 and 2) divided by 16 are 0: only the escape is copied.
    EXPECT_EQ(encoder.State().pool.used, 1u);
    const ORVAS::SubModelSlot slot = encoder.State().pool.root.subModels[0x61 >> 1];
    EXPECT_EQ(slot.model, 0);
    EXPECT_EQ(slot.counter, 1);
    const ORVAS::SymbolModel& created = encoder.State().pool.models[0];
    EXPECT_EQ(created.count, 1u);
    EXPECT_EQ(created.total, 1u);
    EXPECT_EQ(created.symbols[0].symbol, ORVAS::kEscape);
    Decoders d(stream);
    std::uint8_t byte = 0;
    ASSERT_EQ(d.a.DecodeOrvasBytes(&byte, 1), 1u);
    EXPECT_EQ(byte, 0x61);
}

TEST(OrvasDecoder, PoolLimitStopsGrowthButNotDecoding) {
    // Pseudo-random bytes give every model many sub-contexts: the pool fills.
    orvas_test::Encoder encoder;
    std::vector<orvas_test::Op> script;
    Bytes expected;
    std::uint32_t x = 7;
    for (int i = 0; i < 60000; ++i) {
        x = x * 1103515245u + 12345u;
        script.push_back(Lit(static_cast<int>(x >> 23) & 0xFF));
        expected.push_back(static_cast<std::uint8_t>(x >> 23));
    }
    script.push_back(EndCode());
    const Bytes stream = encoder.Run(script);
    EXPECT_EQ(encoder.State().pool.used, ORVAS::kModelCount);
    Decoders d(stream);
    EXPECT_EQ(ReadAll(ReadA, &d.a, 65536), expected);
    EXPECT_EQ(ReadAll(ReadB, &d.b, 65536), expected);
}

TEST(OrvasDecoder, TruncatedStreamStopsShort) {
    orvas_test::Encoder encoder;
    std::vector<orvas_test::Op> script;
    for (int i = 0; i < 3000; ++i) script.push_back(Lit("abcdefgh"[i % 8] + (i / 500)));
    script.push_back(EndCode());
    Bytes expected;
    const Bytes stream = encoder.Run(script, &expected);
    const std::size_t half = stream.size() / 2 & ~std::size_t{3};
    for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{8}, half, half + 1}) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
        Decoders d(cut);
        const Bytes a = ReadAll(ReadA, &d.a, 4096);
        const Bytes b = ReadAll(ReadB, &d.b, 4096);
        // A stops at the first word it cannot fetch. Cut at a word boundary,
        // every bit it used was genuine, so its bytes are a correct prefix
        // (a cut inside a word pads it with zeros and may spoil the last).
        ASSERT_LT(a.size(), expected.size()) << keep;
        if (keep % 4 == 0) {
            EXPECT_TRUE(std::equal(a.begin(), a.end(), expected.begin())) << keep;
        }
        // B runs on with zero bits past the end (a model that needs no bits
        // for its likeliest symbol costs none), so it yields at least A's
        // bytes; the caller bounds it by the entry size.
        ASSERT_GE(b.size(), a.size()) << keep;
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << keep;
        EXPECT_EQ(d.a.GetOverrun() % 32, 0u);
        EXPECT_LE(d.b.GetOverrun(), 256u);
    }
}

TEST(OrvasDecoder, DamagedStreamNeverFaults) {
    orvas_test::Encoder encoder;
    std::vector<orvas_test::Op> script;
    for (int i = 0; i < 2000; ++i) script.push_back(Lit(i * 7 % 61));
    script.push_back(Copy(3, 200));
    script.push_back(EndCode());
    const Bytes stream = encoder.Run(script);
    std::uint32_t x = 99;
    for (int trial = 0; trial < 40; ++trial) {
        Bytes damaged = stream;
        x = x * 1664525u + 1013904223u;
        damaged[(x >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1u << (x % 8));
        Decoders d(damaged);
        // Bounded by the ask; a decoder that fails keeps returning short counts.
        EXPECT_LE(ReadAll(ReadA, &d.a, 100000).size(), 100000u);
        EXPECT_LE(ReadAll(ReadB, &d.b, 100000).size(), 100000u);
    }
}

}  // namespace
