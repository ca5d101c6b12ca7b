// CRC-32: known check values, incremental updates, and the pass-through
// streams with their second base part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/support/byte_streams.h"
#include "codecs/crc32.h"

namespace {

using codec_test::ByteSink;
using codec_test::ByteSource;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(CRC32, KnownCheckValues) {
    const struct {
        std::string text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
    };
    // The length is passed explicitly, so the 32 zero bytes of the last case are all counted.
    // Leading zeros matter here because the register does not start at zero.
    for (const auto& c : cases) {
        EXPECT_EQ(MirelCL::ComputeCRC32(c.text.data(), c.text.size()), c.crc) << '"' << c.text << '"';
    }
}

TEST(CRC32, UpdateInPiecesEqualsOneRun) {
    std::vector<std::uint8_t> data(1000);
    // The product alone would repeat every 256 bytes; the shifted term varies it, so a piece taken
    // from the wrong place is more likely to change the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    // None of the sizes above 1 divides 1000, so each ends on a shorter piece: 64 leaves 40 bytes,
    // while 3 and 999 leave 1.
    for (std::uint32_t piece : {1u, 3u, 64u, 999u}) {
        MirelCL::CRC32Context context;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min<std::size_t>(piece, data.size() - at);
            context.Update(data.data() + at, static_cast<std::uint32_t>(n));
        }
        // The context holds the running register, and ComputeCRC32 gives the finished value, which
        // is its complement.
        EXPECT_EQ(~context.crc, MirelCL::ComputeCRC32(data.data(), data.size())) << piece;
    }
    // The creator's start value is used as it is.
    MirelCL::CRC32Context zero(0);
    zero.Update("123456789", 9);
    // Both sides are registers before the final complement. A different start value carries
    // through equal input to a different register, so the two cannot meet.
    EXPECT_NE(zero.crc, ~0xCBF43926u);
}

// The fast forms (eight tables; folding where the processor has it) agree
// with the one-table register on every length, alignment and start value.
TEST(CRC32, FastFormsAgreeWithTheTable) {
    // Long enough for the greatest length at the greatest offset, 69990 + 8 = 69998.
    std::vector<std::uint8_t> data(70000);
    std::uint32_t x = 5;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    // Lengths sit on and beside 8, 16, 64 and 256, where block-wise code passes from its main loop
    // to its leftover bytes; 0 must return the start value unchanged.
    for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 257u, 300u, 1024u, 4111u, 69990u}) {
        for (std::size_t offset : {0u, 1u, 3u, 8u}) {
            for (std::uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
                // All three functions take and return the bare register, so no complement is
                // applied on either side.
                const std::uint32_t expected = MirelCL::UpdateCRC32Bytewise(start, data.data() + offset, length);
                ASSERT_EQ(MirelCL::UpdateCRC32(start, data.data() + offset, length), expected) << length << " " << offset;
                ASSERT_EQ(MirelCL::UpdateCRC32Sliced(start, data.data() + offset, length), expected) << length;
            }
        }
    }
}

TEST(CRC32, InputStreamChecksumsWhatPassesInTinyReads) {
    ByteSource source(Bytes("123456789"), 1);
    MirelCL::CRC32InputStream stream(&source);
    // Sixteen bytes leave room for the last request, which asks for 4 at offset 9 and so may reach
    // 13.
    std::uint8_t buffer[16] = {};
    std::uint32_t total = 0;
    while (std::uint32_t n = stream.Read(buffer + total, 4)) total += n;
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(std::memcmp(buffer, "123456789", 9), 0);
    EXPECT_EQ(~stream.crc, 0xCBF43926u);
}

TEST(CRC32, StreamsReturnZeroWithoutTouchingBeneath) {
    ByteSource source(Bytes("abc"), 8);
    MirelCL::CRC32InputStream input(&source);
    std::uint8_t buffer[4];
    // A request for nothing must not reach the source, which the call count confirms, and must
    // leave the register at its start value.
    EXPECT_EQ(input.Read(buffer, 0), 0u);
    EXPECT_EQ(source.calls, 0);
    EXPECT_EQ(input.crc, MirelCL::kCRC32Start);

    MirelCL::CRC32InputStream noSource;
    EXPECT_EQ(noSource.Read(buffer, 4), 0u);
    MirelCL::CRC32OutputStream noSink;
    EXPECT_EQ(noSink.Write("abc", 3), 0u);
    EXPECT_EQ(noSink.crc, MirelCL::kCRC32Start);
}

TEST(CRC32, OutputStreamCountsOnlyWhatTheSinkAccepted) {
    ByteSink sink(5);
    MirelCL::CRC32OutputStream stream(&sink);
    EXPECT_EQ(stream.Write("1234", 4), 4u);
    // The sink has room for one more byte, so only '5' enters the checksum. A caller can then
    // offer the remaining bytes again without having them counted twice.
    EXPECT_EQ(stream.Write("56789", 5), 1u);
    EXPECT_EQ(~stream.crc, MirelCL::ComputeCRC32("12345", 5));
    EXPECT_EQ(sink.bytes, Bytes("12345"));
}

TEST(CRC32, StreamsAnswerForTheirContextPart) {
    ByteSource source({}, 1);
    MirelCL::CRC32InputStream input(&source);
    ByteSink sink;
    MirelCL::CRC32OutputStream output(&sink);
    // Both arrays are filled by implicit upcasts, which may adjust the address, so the two
    // pointers to one stream need not be equal.
    KRTObject* objects[] = {&input, &output};
    const MirelCL::CRC32Context* parts[] = {&input, &output};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(objects[i]->IsKindOf(&MirelCL::CRC32Context::classRecord));
        // The cast has to return the address of the context part itself; handing back the object's
        // own address would break users of crc wherever the two differ.
        EXPECT_EQ(objects[i]->DynamicCast(&MirelCL::CRC32Context::classRecord), parts[i]);
    }
    EXPECT_TRUE(input.IsKindOf(&MBase::SInputStream::classRecord));
    EXPECT_FALSE(input.IsKindOf(&MBase::SOutputStream::classRecord));
    EXPECT_TRUE(output.IsKindOf(&MBase::SOutputStream::classRecord));
    EXPECT_STREQ(input.GetClassName(), "MirelCL::CRC32InputStream");
    EXPECT_STREQ(output.GetClassName(), "MirelCL::CRC32OutputStream");
    // The context's record has no base of its own, so it forms a separate root beside the stream
    // classes that the streams must also answer for.
    EXPECT_EQ(MirelCL::CRC32Context::classRecord.base, nullptr);
}

}  // namespace
