// The ORVAS encoder in both carriers (ORVASEncodeContext and
// ORVAS::MGLORVASNEncodeContext over ORVAS::MGLEncodeBitStream): every stream
// it writes decodes, through both decoders, to exactly the bytes written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/support/byte_streams.h"
#include "tests/unit/support/test_data.h"
#include "codecs/arithmetic_decoder.h"
#include "codecs/arithmetic_encoder.h"
#include "codecs/decode_context.h"
#include "codecs/encode_bit_stream.h"
#include "codecs/encode_context.h"
#include "codecs/orvas_encoder.h"
#include "codecs/orvas_parser.h"
#include "files/memory_file.h"

namespace {

using test_data::Binary;
using test_data::Bytes;
using test_data::LongRepeats;
using test_data::Random;
using test_data::Text;

struct Input {
    std::string name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    std::vector<Input> in;
    in.push_back({"empty", {}});
    in.push_back({"one byte", {0x5A}});
    in.push_back({"one zero byte", {0x00}});
    in.push_back({"run of zeros", Bytes(100000, 0)});
    in.push_back({"run after a byte", [] {
                      Bytes b(5000, 0xEE);
                      b[0] = 1;
                      return b;
                  }()});
    in.push_back({"alternating runs", [] {
                      Bytes b;
                      for (int i = 0; i < 300; ++i) b.insert(b.end(), 1 + i % 300, static_cast<std::uint8_t>(i));
                      return b;
                  }()});
    in.push_back({"all 256 byte values", [] {
                      Bytes b;
                      for (int rep = 0; rep < 3; ++rep)
                          for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(rep == 1 ? 255 - i : i));
                      return b;
                  }()});
    in.push_back({"text", Text(200000)});
    in.push_back({"binary records", Binary(150000)});
    in.push_back({"random", Random(100000, 5)});
    in.push_back({"period longer than a copy", [] {
                      const Bytes unit = Random(700, 9);
                      Bytes b;
                      for (int i = 0; i < 60; ++i) b.insert(b.end(), unit.begin(), unit.end());
                      return b;
                  }()});
    in.push_back({"long repeats, several MiB", LongRepeats(5u << 20)});
    // Random bytes give every model many sub-contexts: the pool of 2048
    // models fills and coding goes on with the models that exist.
    in.push_back({"contexts to fill the model pool", Random(400000, 21)});
    return in;
}

// Carrier A: an ORVASEncodeContext writing to a memory file, written in
// pieces of `step` bytes; `parser` null is the built-in greedy one.
Bytes EncodeA(const Bytes& input, std::uint32_t step, std::uint32_t bufferSize = 16384,
              ORVAS::OrvasParser* parser = nullptr) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(1024), krtErrorSuccess);
    ORVASEncodeContext encoder(bufferSize);
    encoder.SetSinkFile(&file);
    EXPECT_EQ(encoder.BeginOrvasEncoding(parser), krtErrorSuccess);
    for (std::size_t at = 0; at < input.size(); at += step) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(step, input.size() - at));
        EXPECT_EQ(encoder.EncodeBytes(input.data() + at, n), n);
    }
    EXPECT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    const std::uint8_t* p = file.GetBuffer();
    return Bytes(p, p + file.GetLength());
}

// Carrier B: an ORVAS::MGLORVASNEncodeContext over an encode bit stream.
Bytes EncodeB(const Bytes& input, std::uint32_t step, ORVAS::OrvasParser* parser = nullptr) {
    codec_test::ByteSink sink;
    ORVAS::MGLEncodeBitStream bits(&sink, 16384);
    ORVAS::MGLORVASNEncodeContext encoder(&bits);
    EXPECT_EQ(encoder.BeginEncoding(parser), krtErrorSuccess);
    for (std::size_t at = 0; at < input.size(); at += step) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(step, input.size() - at));
        EXPECT_EQ(encoder.Write(input.data() + at, n), n);
    }
    EXPECT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    EXPECT_EQ(bits.Flush(), krtErrorSuccess);
    return sink.bytes;
}

// Decodes with decoder A through a file source, asking for `expected` + 1
// bytes: the stream's end code must stop it at exactly the bytes written.
Bytes DecodeA(const Bytes& stream, std::size_t expected) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(static_cast<std::uint32_t>(stream.size()) + 1), krtErrorSuccess);
    if (!stream.empty()) file.Write(stream.data(), static_cast<std::uint32_t>(stream.size()));
    file.Seek(0, FromBegin);
    ORVASDecodeContext decoder(65536);
    decoder.SetSourceFile(&file);
    EXPECT_EQ(decoder.BeginOrvasDecoding(), krtErrorSuccess);
    Bytes out(expected + 1);
    out.resize(decoder.DecodeOrvasBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

Bytes DecodeB(const Bytes& stream, std::size_t expected) {
    codec_test::ByteSource source(stream, 65536);
    ORVAS::MGLDecodeBitStream bits(&source, 65536);
    MGLORVASNDecodeContext decoder(&bits);
    EXPECT_EQ(decoder.BeginDecoding(), krtErrorSuccess);
    Bytes out(expected + 1);
    out.resize(decoder.Read(out.data(), static_cast<std::uint32_t>(out.size())));
    EXPECT_EQ(decoder.GetOverrun(), 0u);
    return out;
}

TEST(OrvasEncoder, RoundTripThroughBothCarriersAndBothDecoders) {
    for (const Input& in : Inputs()) {
        SCOPED_TRACE(in.name);
        const Bytes a = EncodeA(in.bytes, 65536);
        // Both carriers write the same stream: the same coder, other packing.
        EXPECT_EQ(EncodeB(in.bytes, 65536), a);
        EXPECT_EQ(a.size() % 4, 0u);
        EXPECT_TRUE(DecodeA(a, in.bytes.size()) == in.bytes);
        EXPECT_TRUE(DecodeB(a, in.bytes.size()) == in.bytes);
    }
}

// Every level's parser, one parser object serving both carriers and every
// input in turn (each begin starts it afresh). The several-MiB input is cut
// to 1.5 MiB here, still many times the history, to keep the run short.
TEST(OrvasEncoder, EveryLevelRoundTripsThroughBothCarriersAndBothDecoders) {
    std::vector<Input> inputs = Inputs();
    for (Input& in : inputs) {
        if (in.bytes.size() > (3u << 19)) in.bytes.resize(3u << 19);
    }
    for (int level = ORVAS::kMinLevel; level <= ORVAS::kMaxLevel; ++level) {
        const std::unique_ptr<ORVAS::OrvasParser> parser = ORVAS::MakeOrvasParser(level);
        ASSERT_NE(parser, nullptr);
        for (const Input& in : inputs) {
            SCOPED_TRACE(in.name + " at level " + std::to_string(level));
            const Bytes a = EncodeA(in.bytes, 65536, 16384, parser.get());
            EXPECT_TRUE(EncodeB(in.bytes, 65536, parser.get()) == a);
            EXPECT_EQ(a.size() % 4, 0u);
            EXPECT_TRUE(DecodeA(a, in.bytes.size()) == in.bytes);
            EXPECT_TRUE(DecodeB(a, in.bytes.size()) == in.bytes);
        }
    }
}

TEST(OrvasEncoder, PiecesOfAnySizeGiveTheSameStream) {
    const Bytes input = LongRepeats(300000);
    const Bytes whole = EncodeA(input, 1u << 30);
    for (std::uint32_t step : {1u, 7u, 255u, 256u, 4099u}) {
        EXPECT_TRUE(EncodeA(input, step) == whole) << step;
        EXPECT_TRUE(EncodeB(input, step) == whole) << step;
    }
    // An output buffer smaller than a word's worth of lookahead still works.
    EXPECT_TRUE(EncodeA(input, 1000, 4) == whole);
}

TEST(OrvasEncoder, FindsRunsAndCopies) {
    // Coded as literals, 1 MiB of zeros would take far more than 1 bit each.
    EXPECT_LT(EncodeA(Bytes(1u << 20, 0), 65536).size(), 8000u);
    const Bytes unit = Random(2000, 4);
    Bytes repeated;
    for (int i = 0; i < 50; ++i) repeated.insert(repeated.end(), unit.begin(), unit.end());
    // Random bytes cost about 8 bits each; 49 of the 50 copies come almost free.
    EXPECT_LT(EncodeA(repeated, 65536).size(), unit.size() * 3);
    EXPECT_LT(EncodeA(Text(200000), 65536).size(), 200000u / 3);
}

// The copy simulation the parser relies on: reference 1 reads the oldest
// byte of the history, overlapping copies repeat their own output.
TEST(OrvasEncoder, CopyMatchLengthFollowsTheDecoder) {
    struct Sink final : ORVAS::OrvasBitSink {
        void PutBits(std::uint32_t, std::uint32_t) override {}
    } sink;
    ORVAS::OrvasEncoder encoder;
    ASSERT_EQ(encoder.Begin(&sink), krtErrorSuccess);
    for (std::uint8_t x : {'a', 'b', 'c', 'a'}) encoder.EncodeLiteral(x);
    const Bytes ahead = {'b', 'c', 'a', 'b', 'c', 'a', 'x'};
    // 'a' occurred at 3 (itself) and 0: reference 2 continues from 1 ("bca..."),
    // overlapping its own output after three bytes.
    EXPECT_EQ(ORVAS::CopyMatchLength(encoder.State(), 2, ahead.data(), 7), 6u);
    EXPECT_EQ(ORVAS::CopyMatchLength(encoder.State(), 2, ahead.data(), 4), 4u);
    // Reference 1 starts at the write position: the zeros of a fresh history.
    const Bytes zeros = {0, 0, 1};
    EXPECT_EQ(ORVAS::CopyMatchLength(encoder.State(), 1, zeros.data(), 3), 2u);
    const Bytes as = {'a', 'a', 'b'};
    EXPECT_EQ(ORVAS::CopyMatchLength(encoder.State(), 0, as.data(), 3), 2u);
}

// A parser that proposes copies which do not match: the encoder codes
// literals instead and the output stays correct.
class LyingParser final : public ORVAS::OrvasParser {
public:
    ORVAS::OrvasChoice Choose(const ORVAS::OrvasState&, const std::uint8_t*, std::uint32_t available) override {
        ++calls;
        return {calls % 3, available};
    }
    std::uint32_t calls = 0;
};

TEST(OrvasEncoder, ParserChoicesAreCheckedAgainstTheInput) {
    const Bytes input = Text(20000);
    LyingParser parser;
    EMemoryFile file;
    ASSERT_EQ(file.Create(1024), krtErrorSuccess);
    ORVASEncodeContext encoder(16384);
    encoder.SetSinkFile(&file);
    ASSERT_EQ(encoder.BeginOrvasEncoding(&parser), krtErrorSuccess);
    EXPECT_EQ(encoder.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
    ASSERT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    EXPECT_GT(parser.calls, 0u);
    const Bytes stream(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    EXPECT_TRUE(DecodeA(stream, input.size()) == input);
    EXPECT_TRUE(DecodeB(stream, input.size()) == input);
}

// ORVAS output chained into a BSHF encipherer, read back through the
// deciphering context chain of "orvas_crypt" entries.
TEST(OrvasEncoder, ChainedIntoBshf) {
    const Bytes input = Text(70000);
    EMemoryFile file;
    ASSERT_EQ(file.Create(1024), krtErrorSuccess);
    ORVASEncodeContext bshf(16384);
    ORVASEncodeContext orvas(16384);
    bshf.SetSinkFile(&file);
    orvas.SetSinkContext(&bshf);
    ASSERT_EQ(bshf.BeginBshfEncoding("key"), krtErrorSuccess);
    ASSERT_EQ(orvas.BeginOrvasEncoding(), krtErrorSuccess);
    EXPECT_EQ(orvas.EncodeBytes(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
    ASSERT_EQ(orvas.FinishEncoding(), krtErrorSuccess);
    ASSERT_EQ(bshf.FinishEncoding(), krtErrorSuccess);
    EXPECT_EQ(file.GetLength() % 32, 0u);

    file.Seek(0, FromBegin);
    ORVASDecodeContext decipher(65536);
    ORVASDecodeContext decode(65536);
    decipher.SetSourceFile(&file);
    decode.SetSourceContext(&decipher);
    ASSERT_EQ(decipher.BeginBshfDecoding("key"), krtErrorSuccess);
    ASSERT_EQ(decode.BeginOrvasDecoding(), krtErrorSuccess);
    Bytes out(input.size() + 1);
    out.resize(decode.DecodeOrvasBytes(out.data(), static_cast<std::uint32_t>(out.size())));
    EXPECT_TRUE(out == input);
}

TEST(OrvasEncoder, SinkThatTakesLessFailsTheEncoder) {
    const Bytes input = Random(100000, 8);
    codec_test::ByteSink sink(1000);
    ORVAS::MGLEncodeBitStream bits(&sink, 512);
    ORVAS::MGLORVASNEncodeContext encoder(&bits);
    ASSERT_EQ(encoder.BeginEncoding(), krtErrorSuccess);
    encoder.Write(input.data(), static_cast<std::uint32_t>(input.size()));
    const KRTError finished = encoder.FinishEncoding();
    const KRTError flushed = bits.Flush();
    EXPECT_TRUE(finished != krtErrorSuccess || flushed != krtErrorSuccess);
    EXPECT_TRUE(bits.HasFailed());
    EXPECT_EQ(encoder.Write(input.data(), 10), 0u);

    // With no sink the context traces its warning and fails at finishing.
    ORVASEncodeContext orphan(64);
    ASSERT_EQ(orphan.BeginOrvasEncoding(), krtErrorSuccess);
    orphan.EncodeBytes(input.data(), 5000);
    EXPECT_NE(orphan.FinishEncoding(), krtErrorSuccess);
}

TEST(OrvasEncoder, FinishedEncoderTakesNothingAndBeginsAgain) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), krtErrorSuccess);
    ORVASEncodeContext encoder(64);
    encoder.SetSinkFile(&file);
    const std::uint8_t byte = 1;
    EXPECT_EQ(encoder.EncodeBytes(&byte, 1), 0u);  // not begun
    ASSERT_EQ(encoder.BeginOrvasEncoding(), krtErrorSuccess);
    ASSERT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    EXPECT_EQ(encoder.EncodeBytes(&byte, 1), 0u);
    EXPECT_NE(encoder.FinishEncoding(), krtErrorSuccess);
    const Bytes first(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    // A second stream from the same context starts from fresh models.
    ASSERT_EQ(encoder.BeginOrvasEncoding(), krtErrorSuccess);
    ASSERT_EQ(encoder.FinishEncoding(), krtErrorSuccess);
    const Bytes both(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    EXPECT_EQ(both.size(), 2 * first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin() + static_cast<std::ptrdiff_t>(first.size())));
}

}  // namespace
