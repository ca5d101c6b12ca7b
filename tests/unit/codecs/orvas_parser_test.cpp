// The ORVAS parsers that price their choices (codecs/orvas_parser.h): prices
// against the bits the coder really spends, the levels, and the plan kept in
// step with the coder however the input arrives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/encode_context.h"
#include "codecs/orvas_encoder.h"
#include "codecs/orvas_parser.h"
#include "files/memory_file.h"
#include "tests/unit/support/test_data.h"

namespace {

using test_data::Bytes;
using test_data::Lcg;
using test_data::Script;

// Counts the bits the coder gives out.
struct CountingSink final : ORVAS::OrvasBitSink {
    void PutBits(std::uint32_t, std::uint32_t n) override { bits += n; }
    std::uint64_t bits = 0;
};

Bytes Encode(const Bytes& input, ORVAS::OrvasParser* parser, std::uint32_t step = 1u << 30) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(1024), krtErrorSuccess);
    ORVASEncodeContext encoder(4096);
    encoder.SetSinkFile(&file);
    EXPECT_EQ(encoder.BeginOrvasEncoding(parser), krtErrorSuccess);
    for (std::size_t at = 0; at < input.size(); at += step) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(step, input.size() - at));
        EXPECT_EQ(encoder.EncodeBytes(input.data() + at, n), n);
    }
    EXPECT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

Bytes EncodeAtLevel(const Bytes& input, int level, std::uint32_t step = 1u << 30) {
    const std::unique_ptr<ORVAS::OrvasParser> parser = ORVAS::MakeOrvasParser(level);
    EXPECT_NE(parser, nullptr);
    return parser ? Encode(input, parser.get(), step) : Bytes{};
}

TEST(OrvasPrices, Log2IsExactAtPowersOfTwoAndNeverFalls) {
    const std::uint32_t one = ORVAS::kPriceOne;
    EXPECT_EQ(ORVAS::PriceLog2(1), 0u);
    EXPECT_EQ(ORVAS::PriceLog2(2), one);
    EXPECT_EQ(ORVAS::PriceLog2(8192), 13 * one);
    EXPECT_EQ(ORVAS::PriceLog2(0x80000000u), 31 * one);
    // log2(3) = 1.58496..., log2(257) = 8.00561...
    EXPECT_NEAR(ORVAS::PriceLog2(3), 1.58496 * one, 1.0);
    EXPECT_NEAR(ORVAS::PriceLog2(257), 8.00561 * one, 1.0);
    for (std::uint32_t n = 2; n < 20000; ++n) {
        ASSERT_GE(ORVAS::PriceLog2(n), ORVAS::PriceLog2(n - 1)) << n;
        if (n < 4096) {
            ASSERT_GT(ORVAS::PriceLog2(n), ORVAS::PriceLog2(n - 1)) << n;
        }
    }
}

// Priced step by step in the coder's own state, a stream of literals
// (escapes and new models included) and copy codes of every kind costs what
// the coder spends on it, to within a fraction of a percent.
TEST(OrvasPrices, MatchTheBitsTheCoderSpends) {
    const Bytes input = Script(60000);
    CountingSink sink;
    ORVAS::OrvasEncoder encoder;
    ASSERT_EQ(encoder.Begin(&sink), krtErrorSuccess);
    const ORVAS::OrvasState& s = encoder.State();
    double priced = 0;
    Lcg r{9};
    std::size_t copies = 0;
    for (std::size_t at = 0; at < input.size();) {
        const std::uint32_t reference = r.Next() % 40;
        const std::uint32_t length = ORVAS::CopyMatchLength(s, reference, input.data() + at,
                                                            static_cast<std::uint32_t>(input.size() - at));
        if (at > 1000 && length >= 2 && r.Next() % 2) {
            const ORVAS::SymbolModel& lengths = reference == 0 ? s.runLengthModel : s.copyLengthModel;
            priced += ORVAS::CopyEscapePrice(s) + ORVAS::SymbolPrice(s.referenceModel, static_cast<int>(reference)) +
                      ORVAS::SymbolPrice(lengths, static_cast<int>(length));
            encoder.EncodeCopy(reference, length);
            at += length;
            ++copies;
        } else {
            priced += ORVAS::LiteralPrice(s, input[at]);
            encoder.EncodeLiteral(input[at++]);
        }
    }
    encoder.FinishBits();
    EXPECT_GT(copies, 1000u);
    const double pricedBits = priced / ORVAS::kPriceOne;
    // The coder's range is 16 bits wide: each symbol loses a little to
    // rounding, and the stream has 16 leading and 17 closing bits.
    EXPECT_NEAR(static_cast<double>(sink.bits), pricedBits, pricedBits * 0.005 + 40) << pricedBits;
}

TEST(OrvasLevels, HigherLevelsGiveSmallerOutput) {
    const Bytes input = Script(200000);
    const std::size_t greedy = EncodeAtLevel(input, 1).size();
    const std::size_t middle = EncodeAtLevel(input, 5).size();
    const std::size_t best = EncodeAtLevel(input, ORVAS::kMaxLevel).size();
    // The planned parse beats the greedy one by a clear margin.
    EXPECT_LT(middle * 100, greedy * 95);
    EXPECT_LT(best, middle);
}

TEST(OrvasLevels, OutputDependsOnlyOnTheInputAndTheLevel) {
    const Bytes input = Script(100000);
    for (int level : {1, 4, 9}) {
        SCOPED_TRACE(level);
        const std::unique_ptr<ORVAS::OrvasParser> parser = ORVAS::MakeOrvasParser(level);
        ASSERT_NE(parser, nullptr);
        const Bytes whole = Encode(input, parser.get());
        // A parser reused for another stream starts afresh; the pieces the
        // input comes in change nothing.
        EXPECT_TRUE(Encode(Script(5000), parser.get()) != whole);
        EXPECT_TRUE(Encode(input, parser.get()) == whole);
        for (std::uint32_t step : {1u, 255u, 4099u}) EXPECT_TRUE(EncodeAtLevel(input, level, step) == whole) << step;
    }
    // Levels out of range are the nearest level.
    const Bytes small = Script(20000);
    EXPECT_TRUE(EncodeAtLevel(small, 0) == EncodeAtLevel(small, ORVAS::kMinLevel));
    EXPECT_TRUE(EncodeAtLevel(small, 42) == EncodeAtLevel(small, ORVAS::kMaxLevel));
}

}  // namespace
