// Word input, bit reads and chaining of ORVASDecodeContext; the bit stream of
// the stream family; class records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/arithmetic_decoder.h"
#include "codecs/bit_stream.h"
#include "codecs/codec_trace.h"
#include "codecs/decode_context.h"
#include "files/memory_file.h"
#include "orvas_test_encoder.h"
#include "tests/unit/support/byte_streams.h"
#include "tests/unit/support/test_data.h"

namespace {

using codec_test::ByteSource;
using test_data::Pattern;

// Holds the file a context reads from. Contexts are given a pointer to `file`, so a MemorySource
// has to be declared before them and outlive them.
struct MemorySource {
    explicit MemorySource(const std::vector<std::uint8_t>& bytes) {
        // One byte more than the data is requested, so an empty vector still asks for a file of
        // nonzero size.
        EXPECT_EQ(file.Create(static_cast<std::uint32_t>(bytes.size()) + 1), krtErrorSuccess);
        if (!bytes.empty()) {
            EXPECT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
        }
        // Writing moved the file position to the end of the data; reading has to start from the
        // beginning.
        file.Seek(0, FromBegin);
    }
    EMemoryFile file;
};

// The n bits at bit offset `at` of `bytes` (first bit most significant),
// zero past the end.
std::uint32_t BitsAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t n) {
    // Builds the value one bit at a time, independently of the word-wise code under test. For
    // bytes A1 B2, 8 bits from offset 4 are 0x1B.
    std::uint32_t value = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t bit = at + k;
        // Bit 0 of a byte's numbering is its top bit, hence the shift by 7 - bit % 8.
        const std::uint32_t b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
        value = (value << 1) | b;
    }
    return value;
}

TEST(DecodeContext, ReadBitsOfEveryWidthAcrossWordBoundaries) {
    const std::vector<std::uint8_t> bytes = Pattern(400, 0x12345678u);
    // A 4-byte buffer holds a single word and so forces a refill for each one, while the largest
    // takes in the whole input at once.
    for (std::uint32_t bufferSize : {4u, 6u, 65536u}) {  // 6 rounds up to 8
        MemorySource source(bytes);
        ORVASDecodeContext context(bufferSize);
        context.SetSourceFile(&source.file);
        std::size_t at = 0;
        // Widths run from 1 to 32 and start over. One cycle uses 528 bits, 16 more than a multiple
        // of 32, so the next cycle meets the word boundaries at other widths. Stopping 32 bits
        // before the end keeps even the widest read inside the data.
        for (std::uint32_t width = 1; at + 32 <= bytes.size() * 8; width = width % 32 + 1) {
            ASSERT_EQ(context.ReadBits(width), BitsAt(bytes, at, width)) << "width " << width << " at bit " << at;
            at += width;
        }
    }
}

TEST(DecodeContext, ShortInputIsPaddedToAWholeWord) {
    MemorySource source({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    ORVASDecodeContext context(65536);
    context.SetSourceFile(&source.file);
    EXPECT_EQ(context.ReadBits(32), 0xA1B2C3D4u);
    EXPECT_EQ(context.ReadBits(32), 0xE5F60000u);  // 2 bytes padded to one word
    EXPECT_EQ(context.ReadBits(32), 0u);
    EXPECT_EQ(context.ReadBits(1), 0u);
}

TEST(DecodeContext, ReadPastTheEndKeepsTheBitPosition) {
    MemorySource source({0x12, 0x34, 0x56, 0x78});
    ORVASDecodeContext context(16);
    context.SetSourceFile(&source.file);
    EXPECT_EQ(context.ReadBits(12), 0x123u);
    // A read that cannot be met in full returns 0 and consumes nothing, so the following read of
    // 20 bits still gets what was left of the word.
    EXPECT_EQ(context.ReadBits(32), 0u);  // only 20 bits are left
    EXPECT_EQ(context.ReadBits(20), 0x45678u);
    EXPECT_EQ(context.ReadBits(0), 0u);
    EXPECT_EQ(context.ReadBits(33), 0u);
}

// The trace hook is a plain function without a context argument, so the captured text has to live
// in a global, which the test clears before use.
std::string traced;
void CaptureTrace(const char* text) { traced += text; }

TEST(DecodeContext, NoSourceDeliversNothingAndWarns) {
    traced.clear();
    ORVASTraceHook previous = ORVASSetTraceHook(CaptureTrace);
    ORVASDecodeContext context(64);
    std::uint8_t buffer[64];
    EXPECT_EQ(context.ReadNextData(buffer, sizeof buffer), 0u);
    EXPECT_EQ(context.ReadBits(32), 0u);
    // The earlier hook is put back before the checks, so later tests do not write into `traced`.
    ORVASSetTraceHook(previous);
    // "警告：ReadNextData 関数がオーバーライドされていません。\n"
    EXPECT_NE(traced.find("\x8C\x78\x8D\x90\x81\x46ReadNextData \x8A\xD6\x90\x94"), std::string::npos);
    EXPECT_EQ(traced.back(), '\n');
}

TEST(DecodeContext, ChainedContextReadsTheDecodedOutput) {
    // The inner context decodes an ORVAS stream of 7 bytes; the outer one
    // sees them, padded with one zero byte to two words, then the end.
    orvas_test::Encoder encoder;
    std::vector<std::uint8_t> decoded;
    // Five literals and a copy of length 2 that repeats the final 'n' decode to 7 bytes,
    // deliberately not a multiple of 4.
    const auto stream = encoder.Run({orvas_test::Lit('c'), orvas_test::Lit('h'), orvas_test::Lit('a'),
                                     orvas_test::Lit('i'), orvas_test::Lit('n'), orvas_test::Copy(0, 2),
                                     orvas_test::EndCode()},
                                    &decoded);
    // Confirms the encoder's own account of the output first, so that a later mismatch points at
    // the chained contexts.
    ASSERT_EQ(decoded, (std::vector<std::uint8_t>{'c', 'h', 'a', 'i', 'n', 'n', 'n'}));
    MemorySource source(stream);
    ORVASDecodeContext inner(65536);
    inner.SetSourceFile(&source.file);
    // Decoding has to be started on the inner context before the outer one pulls from it;
    // otherwise the outer one reads nothing.
    ASSERT_EQ(inner.BeginOrvasDecoding(), krtErrorSuccess);
    ORVASDecodeContext outer(65536);
    outer.SetSourceContext(&inner);
    EXPECT_EQ(outer.ReadBits(32), 0x63686169u);  // "chai"
    EXPECT_EQ(outer.ReadBits(32), 0x6E6E6E00u);  // "nnn" and padding
    EXPECT_EQ(outer.ReadBits(8), 0u);
}

// The inner context has a file with 4 bytes, but without BeginOrvasDecoding it passes none of them
// on, and the outer read gives 0.
TEST(DecodeContext, SourceThatHasNotBegunDeliversNothing) {
    MemorySource source({1, 2, 3, 4});
    ORVASDecodeContext inner(16);
    inner.SetSourceFile(&source.file);
    ORVASDecodeContext outer(16);
    outer.SetSourceContext(&inner);
    EXPECT_EQ(outer.ReadBits(8), 0u);
}

TEST(DecodeBitStream, WordsOfAShortSourceAndItsEnd) {
    // 5 bytes: two words, the second padded with three zero bytes.
    ByteSource source({1, 2, 3, 4, 5}, 1000);
    ORVAS::MGLDecodeBitStream stream(&source, 65536);
    // FetchWord returns 0 on success and something else once the source is used up.
    ASSERT_EQ(stream.FetchWord(), 0);
    // The first byte of the source lands in the top 8 bits of the word.
    EXPECT_EQ(stream.currentWord, 0x01020304u);
    EXPECT_EQ(stream.bitsLeft, 32u);
    ASSERT_EQ(stream.FetchWord(), 0);
    EXPECT_EQ(stream.currentWord, 0x05000000u);
    EXPECT_NE(stream.FetchWord(), 0);
}

TEST(DecodeBitStream, TakeBitAcrossWordsAndShortReads) {
    // A source handing out 3 bytes at a time is padded after each of them,
    // as if its stream ended there; the next fetch continues with its bytes.
    const std::vector<std::uint8_t> bytes = {0x80, 0x01, 0xFF, 0x55, 0xAA, 0x0F};
    // The source gives less than the 8-byte buffer could take, so each refill is short and gets
    // its own padding.
    ByteSource source(bytes, 3);
    ORVAS::MGLDecodeBitStream stream(&source, 8);
    // Each group of 3 bytes is followed by one zero byte, so 6 source bytes are seen as 8.
    const std::vector<std::uint8_t> seen = {0x80, 0x01, 0xFF, 0x00, 0x55, 0xAA, 0x0F, 0x00};
    for (std::size_t bit = 0; bit < seen.size() * 8; ++bit) {
        // 7 is no bit value, so an output that TakeBit left untouched would show.
        std::uint32_t b = 7;
        ASSERT_TRUE(stream.TakeBit(b));
        ASSERT_EQ(b, BitsAt(seen, bit, 1)) << bit;
    }
    std::uint32_t b = 7;
    EXPECT_FALSE(stream.TakeBit(b));
    // At the end the output is set to 0 as well, not just the return value to false.
    EXPECT_EQ(b, 0u);
}

TEST(CodecClassRecords, NamesAndBases) {
    struct Row {
        const KRTClassRecord* record;
        const char* name;
        const KRTClassRecord* base;
    };
    // Bases are compared by address, so each record has to point at the very record of its base
    // class; IsKindOf relies on these links.
    const Row rows[] = {
        {&MBase::SInputStream::classRecord, "MBase::SInputStream", &KRTObject::classRecord},
        {&MBase::SOutputStream::classRecord, "MBase::SOutputStream", &KRTObject::classRecord},
        {&ORVASDecodeContext::classRecord, "ORVASDecodeContext", &KRTObject::classRecord},
        {&ORVAS::MGLDecodeBitStream::classRecord, "ORVAS::MGLDecodeBitStream", &KRTObject::classRecord},
        {&ORVAS::MGLAbstractDecodeContext::classRecord, "ORVAS::MGLAbstractDecodeContext",
         &MBase::SInputStream::classRecord},
        {&ORVAS::MGLORVASDecodeContext::classRecord, "ORVAS::MGLORVASDecodeContext",
         &ORVAS::MGLAbstractDecodeContext::classRecord},
        {&MGLORVASNDecodeContext::classRecord, "MGLORVASNDecodeContext", &ORVAS::MGLORVASDecodeContext::classRecord},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(row.record->name, row.name);
        EXPECT_EQ(row.record->base, row.base) << row.name;
    }
    ByteSource source({}, 1);
    ORVAS::MGLDecodeBitStream stream(&source, 16);
    MGLORVASNDecodeContext decoder(&stream);
    // Going through the root type makes the casts below depend on the class records instead of the
    // static type.
    KRTObject* object = &decoder;
    EXPECT_TRUE(object->IsKindOf(&MBase::SInputStream::classRecord));
    EXPECT_EQ(krtDynamicCast<ORVAS::MGLAbstractDecodeContext>(object), &decoder);
    // Despite the similar name, ORVASDecodeContext is not among the decoder's bases: both descend
    // from KRTObject on separate branches, so the cast gives null.
    EXPECT_EQ(krtDynamicCast<ORVASDecodeContext>(object), nullptr);
}

}  // namespace
