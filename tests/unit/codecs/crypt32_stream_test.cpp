// The crypt32 cipher: key derivation, the multiplier, block operations, and
// the deciphering and enciphering streams in round trips and at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/support/byte_streams.h"
#include "tests/unit/support/test_data.h"
#include "codecs/cipher_settings.h"
#include "codecs/crc32.h"
#include "codecs/crypt32_stream.h"
#include "codecs/randomizer.h"

namespace {

using test_data::Pattern;

using ORVAS::MGLDecrypt32InputStream;
using ORVAS::MGLEncrypt32OutputStream;
using ORVAS::MGLSimpleCrypt32Context;

using codec_test::ByteSink;
using codec_test::ByteSource;

// Complementing promotes the byte to int, so the result is cut back to 8 bits: Not('a') is 0x9E,
// not 0xFFFFFF9E.
std::uint8_t Not(char c) { return static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)); }

// Enciphers `plain` with a fresh multiplier; returns the stored bytes and the
// multiplier's stored form.
std::vector<std::uint8_t> Encipher(const std::vector<std::uint8_t>& plain, const char16_t* key,
                                   std::uint32_t& stored, std::uint32_t piece) {
    ByteSink sink;
    MGLEncrypt32OutputStream stream(&sink);
    EXPECT_EQ(stream.SetKey(key), krtErrorSuccess);
    // The key is set before the multiplier is drawn, and the value returned is the form that
    // Decipher later hands to SetStoredMultiplier.
    stored = stream.GenerateMultiplier();
    // `piece` must not be 0, or the loop would not advance. 5000 bytes in pieces of 7 give 714
    // full writes and a last one of 2; an empty `plain` makes no write.
    for (std::size_t at = 0; at < plain.size(); at += piece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, plain.size() - at));
        EXPECT_EQ(stream.Write(plain.data() + at, n), n);
    }
    // Flush sends out the last, partly filled block; without it the final 8 of 5000 bytes would
    // stay behind in the stream.
    EXPECT_EQ(stream.Flush(), krtErrorSuccess);
    return sink.bytes;
}

// Reads until a read returns 0, so the result also holds the zero bytes that padding added.
// `chunk` sets how much the source hands over at once and `piece` how much the caller asks for, so
// the two can be varied independently.
std::vector<std::uint8_t> Decipher(const std::vector<std::uint8_t>& stored, const char16_t* key,
                                   std::uint32_t multiplier, std::uint32_t chunk, std::uint32_t piece) {
    ByteSource source(stored, chunk);
    MGLDecrypt32InputStream stream(&source);
    EXPECT_EQ(stream.SetKey(key), krtErrorSuccess);
    stream.SetStoredMultiplier(multiplier);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(piece);
    while (std::uint32_t n = stream.Read(buffer.data(), piece)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_EQ(stream.Read(buffer.data(), piece), 0u);  // ended for good
    return out;
}

TEST(Crypt32, KeyBlockFirstAndSecondPass) {
    const std::uint8_t f0 = ORVAS::kCrypt32FactorInitial;
    // The factor steps modulo 256, which the cast reproduces.
    const auto f1 = static_cast<std::uint8_t>(f0 * ORVAS::kCrypt32FactorMultiplier + ORVAS::kCrypt32FactorAddend);

    // 32 bytes: the second pass covers all 32 positions with key byte j.
    const std::string k32 = "0123456789abcdefghijklmnopqrstuv";
    // Widening char by char is enough here because the keys are plain ASCII, whose UTF-8 bytes
    // equal the characters.
    const std::u16string w32(k32.begin(), k32.end());
    MGLSimpleCrypt32Context c32;
    ASSERT_EQ(c32.SetKey(w32.c_str()), krtErrorSuccess);
    for (int j = 0; j < 32; ++j) {
        // The product is cut to 8 bits before the XOR, since a key block entry is one byte and the
        // int product would be wider.
        EXPECT_EQ(c32.keyBlock[j], Not(k32[j]) ^ static_cast<std::uint8_t>(Not(k32[j]) * f0)) << j;
    }

    // 33 bytes: position 0 holds both first-pass bytes and no second pass;
    // positions 1..31 get key bytes 0..30.
    const std::string k33 = k32 + "w";
    const std::u16string w33(k33.begin(), k33.end());
    MGLSimpleCrypt32Context c33;
    ASSERT_EQ(c33.SetKey(w33.c_str()), krtErrorSuccess);
    // Key byte 32 wraps round to position 0. The two complements cancel, so the expected value is
    // simply '0' ^ 'w', or 0x30 ^ 0x77 = 0x47.
    EXPECT_EQ(c33.keyBlock[0], Not(k33[0]) ^ Not(k33[32]));
    for (int j = 1; j < 32; ++j) {
        EXPECT_EQ(c33.keyBlock[j], Not(k33[j]) ^ static_cast<std::uint8_t>(Not(k33[j - 1]) * f0)) << j;
    }

    // 3 bytes: the second pass starts at 3, and the factor changes after the
    // key wraps (positions 3..5 with f0, 6..8 with f1).
    MGLSimpleCrypt32Context c3;
    ASSERT_EQ(c3.SetKey(u"abc"), krtErrorSuccess);
    EXPECT_EQ(c3.keyBlock[0], Not('a'));
    EXPECT_EQ(c3.keyBlock[3], static_cast<std::uint8_t>(Not('a') * f0));
    EXPECT_EQ(c3.keyBlock[5], static_cast<std::uint8_t>(Not('c') * f0));
    // Position 6 is the fourth byte of the second pass: 6 - 3 = 3 wraps to key byte 0, so 'a'
    // comes round again under the next factor.
    EXPECT_EQ(c3.keyBlock[6], static_cast<std::uint8_t>(Not('a') * f1));
}

TEST(Crypt32, KeyCrcIsTheCrcOfTheUtf8Bytes) {
    // The last key has two UTF-16 units but four UTF-8 bytes, so a CRC taken over the units would
    // not match. A null key must behave just like an empty one.
    const struct {
        const char16_t* key;
        std::vector<std::uint8_t> utf8;
    } cases[] = {
        {nullptr, {}},
        {u"", {}},
        {u"123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}},
        {u"\u30F4a", {0xE3, 0x83, 0xB4, 'a'}},  // "ヴa"
    };
    for (const auto& c : cases) {
        MGLSimpleCrypt32Context context;
        ASSERT_EQ(context.SetKey(c.key), krtErrorSuccess);
        EXPECT_EQ(context.keyCrc, MirelCL::ComputeCRC32(c.utf8.data(), c.utf8.size())) << c.utf8.size();
        if (c.utf8.empty()) {
            for (std::uint8_t b : context.keyBlock) EXPECT_EQ(b, 0);
        }
    }
}

TEST(Crypt32, InverseOfOddValues) {
    MirelCL::MCLRandomizer randomizer(7);
    // The first four entries are the fixed edge values; the remaining 60 start as zero and are
    // filled below.
    std::uint32_t values[64] = {1u, 3u, 0xFFFFFFFFu, 0x80000001u};
    // Setting the low bit makes the draw odd: a multiple of 2 has no inverse modulo 2^32, because
    // its products stay even.
    for (int i = 4; i < 64; ++i) values[i] = randomizer.Next() | 1u;
    // Unsigned multiplication wraps modulo 2^32, which is the arithmetic wanted: 3 * 0xAAAAAAAB is
    // 0x200000001, which wraps to 1.
    for (std::uint32_t v : values) EXPECT_EQ(v * ORVAS::InverseModulo2To32(v), 1u) << v;
    // An even argument has no inverse and is answered with 0.
    EXPECT_EQ(ORVAS::InverseModulo2To32(2), 0u);
}

TEST(Crypt32, GeneratedAndStoredMultipliersUndoEachOther) {
    // The cast gives nullptr the same type as the literals, since a braced list needs one element
    // type to be deduced.
    for (const char16_t* key : {static_cast<const char16_t*>(nullptr), u"key", u"a much longer key text, longer than 32 bytes"}) {
        MGLSimpleCrypt32Context writer, reader;
        ASSERT_EQ(writer.SetKey(key), krtErrorSuccess);
        ASSERT_EQ(reader.SetKey(key), krtErrorSuccess);
        const std::uint32_t stored = writer.GenerateMultiplier();
        reader.SetStoredMultiplier(stored);
        // The writer multiplies by one value and the reader by its inverse, so enciphering and
        // then deciphering a word gives it back.
        EXPECT_EQ(writer.multiplier * reader.multiplier, 1u);

        // Both contexts serve the three sizes in turn, so each block operation has to leave its
        // context empty for the next round; otherwise a later Feed would find no room.
        for (std::uint32_t size : {32u, 13u, 1u}) {
            const auto plain = Pattern(32, size);
            EXPECT_EQ(writer.Feed(plain.data(), size), size);
            EXPECT_EQ(writer.Feed(plain.data(), 40), size == 32 ? 0u : 32u - size);  // takes only what fits
            // Setting the fill count back drops the bytes the second Feed added, so that padding
            // starts right after `size`.
            writer.filled = size;
            writer.PadBlock();
            const std::uint32_t ready = writer.EncipherBlock();
            // The length is rounded up to whole 4-byte words: 13 becomes 16 and 1 becomes 4.
            EXPECT_EQ(ready, (size + 3) & ~3u);
            EXPECT_EQ(writer.filled, 0u);
            EXPECT_EQ(reader.Feed(writer.block, ready), ready);
            EXPECT_EQ(reader.DecipherBlock(), ready);
            // Just the first `size` bytes are compared, as what follows them is padding.
            EXPECT_EQ(std::memcmp(reader.block, plain.data(), size), 0) << size;
        }
    }
}

TEST(Crypt32, DecipherOfAWordByHand) {
    // No key: the key block is zero, so deciphering multiplies each
    // little-endian word by the multiplier.
    MGLSimpleCrypt32Context context;
    ASSERT_EQ(context.SetKey(nullptr), krtErrorSuccess);
    context.SetStoredMultiplier(3);
    const std::uint8_t word[5] = {0x01, 0x00, 0x00, 0x80, 0x02};
    EXPECT_EQ(context.Feed(word, 5), 5u);
    context.PadBlock();
    // The words are 0x80000001 and, after padding, 0x00000002. Times 3 they become 0x180000003,
    // which wraps to 0x80000003, and 6.
    EXPECT_EQ(context.DecipherBlock(), 8u);
    const std::uint8_t expected[8] = {0x03, 0x00, 0x00, 0x80, 0x06, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(context.block, expected, 8), 0);
}

TEST(Crypt32, EncipheredLengthsAndPadding) {
    // Stored lengths round up to a multiple of 4, and the sink gets one write per 32-byte block,
    // with the remainder in a last one: 41 bytes give 32 + 12 in two writes, 1000 give 31 full
    // blocks and 8 bytes.
    const struct {
        std::uint32_t plain;
        std::size_t stored;
        int sinkWrites;
    } cases[] = {
        {0, 0, 0}, {1, 4, 1}, {32, 32, 1}, {40, 40, 2}, {41, 44, 2}, {64, 64, 2}, {1000, 1000, 32},
    };
    for (const auto& c : cases) {
        const auto plain = Pattern(c.plain, c.plain + 1);
        ByteSink sink;
        MGLEncrypt32OutputStream stream(&sink);
        ASSERT_EQ(stream.SetKey(u"pw"), krtErrorSuccess);
        const std::uint32_t stored = stream.GenerateMultiplier();
        // The empty case skips Write to show that Flush alone stores nothing.
        if (c.plain) {
            EXPECT_EQ(stream.Write(plain.data(), c.plain), c.plain);
        }
        EXPECT_EQ(stream.Flush(), krtErrorSuccess);
        EXPECT_EQ(sink.bytes.size(), c.stored) << c.plain;
        EXPECT_EQ(sink.calls, c.sinkWrites) << c.plain;

        auto back = Decipher(sink.bytes, u"pw", stored, 512, 100);
        // The stored bytes do not reveal the plain length, so deciphering yields the padded length
        // and a caller has to cut the tail itself.
        ASSERT_EQ(back.size(), c.stored) << c.plain;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << c.plain;
        for (std::size_t i = c.plain; i < back.size(); ++i) EXPECT_EQ(back[i], 0) << c.plain;
    }
}

TEST(Crypt32, RoundTripInTinyAndLargePieces) {
    // 5000 is a multiple of 4, so no padding is added and whole vectors can be compared.
    const auto plain = Pattern(5000, 99);
    const struct {
        std::uint32_t writePiece, sourceChunk, readPiece;
    } cases[] = {{1, 1, 1}, {7, 3, 5000}, {5000, 512, 33}, {511, 10000, 544}};
    for (const auto& c : cases) {
        std::uint32_t stored = 0;
        const auto enciphered = Encipher(plain, u"\u30F4\u30A7\u30EB", stored, c.writePiece);
        ASSERT_EQ(enciphered.size(), plain.size());
        EXPECT_NE(enciphered, plain);
        EXPECT_EQ(Decipher(enciphered, u"\u30F4\u30A7\u30EB", stored, c.sourceChunk, c.readPiece), plain)
            << c.writePiece << ' ' << c.sourceChunk << ' ' << c.readPiece;
        // Another key deciphers to other bytes.
        EXPECT_NE(Decipher(enciphered, u"other", stored, c.sourceChunk, c.readPiece), plain);
    }
}

TEST(Crypt32, ReadEdges) {
    ByteSource source(Pattern(64, 1), 64);
    MGLDecrypt32InputStream stream(&source);
    std::uint8_t buffer[8];
    EXPECT_EQ(stream.Read(buffer, 0), 0u);
    // A read of 0 bytes must not touch the source.
    EXPECT_EQ(source.calls, 0);

    MGLDecrypt32InputStream noSource;
    EXPECT_EQ(noSource.Read(buffer, 8), 0u);

    // A source cut 2 bytes into a word: the partial word is completed with
    // zero bytes and delivered as a whole word.
    ByteSource cut(Pattern(34, 3), 512);
    MGLDecrypt32InputStream cutStream(&cut);
    std::uint8_t all[64];
    // 34 bytes are one full block and 2 bytes over, which become a 4-byte word: 32 + 4 = 36.
    EXPECT_EQ(cutStream.Read(all, 64), 36u);
    EXPECT_EQ(cutStream.Read(all, 64), 0u);
}

TEST(Crypt32, WriteEdgesAndFailingSink) {
    ByteSink sink;
    MGLEncrypt32OutputStream stream(&sink);
    EXPECT_EQ(stream.Write("abc", 0), 0u);
    EXPECT_EQ(stream.Flush(), krtErrorSuccess);  // nothing pending: nothing written
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(stream.Write("abc", 3), 0u);  // flushed: takes nothing more

    MGLEncrypt32OutputStream noSink;
    EXPECT_EQ(noSink.Write("abc", 3), 0u);
    // Without a sink Flush fails even though nothing is pending.
    EXPECT_EQ(noSink.Flush(), krtErrorFailed);

    // A sink that takes 40 bytes: the second block falls short, the write
    // reports it and so does Flush.
    ByteSink shortSink(40);
    MGLEncrypt32OutputStream failing(&shortSink);
    const auto plain = Pattern(100, 5);
    EXPECT_EQ(failing.Write(plain.data(), 32), 32u);
    // These 40 bytes complete the second block, and storing it would need 64 bytes in the sink.
    // The return value is 0, not the count taken before the failure.
    EXPECT_EQ(failing.Write(plain.data() + 32, 40), 0u);
    // The failure sticks: even 4 bytes, too few to complete a block, are now turned down.
    EXPECT_EQ(failing.Write(plain.data() + 72, 4), 0u);
    EXPECT_EQ(failing.Flush(), krtErrorFailed);
}

TEST(Crypt32, StreamsAnswerForTheirContextPart) {
    ByteSource source({}, 1);
    MGLDecrypt32InputStream input(&source);
    ByteSink sink;
    MGLEncrypt32OutputStream output(&sink);
    const KRTClassRecord* part = &MGLSimpleCrypt32Context::classRecord;
    EXPECT_TRUE(input.IsKindOf(part));
    EXPECT_TRUE(output.IsKindOf(part));
    // The context is one of several bases, so its part may start at an offset inside the stream.
    // DynamicCast has to return that adjusted address, the same one static_cast computes.
    EXPECT_EQ(input.DynamicCast(part), static_cast<MGLSimpleCrypt32Context*>(&input));
    EXPECT_EQ(output.DynamicCast(part), static_cast<MGLSimpleCrypt32Context*>(&output));
    EXPECT_TRUE(input.IsKindOf(&MBase::SInputStream::classRecord));
    EXPECT_TRUE(output.IsKindOf(&MBase::SOutputStream::classRecord));
    EXPECT_STREQ(input.GetClassName(), "ORVAS::MGLDecrypt32InputStream");
    EXPECT_STREQ(output.GetClassName(), "ORVAS::MGLEncrypt32OutputStream");
}

}  // namespace
