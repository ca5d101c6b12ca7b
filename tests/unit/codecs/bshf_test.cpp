// The BSHF cipher: key expansion, the bit-position walk against a reference
// written from the accumulator's invariant, block round trips, and the
// streaming decipherer and encipherer over short and cut inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bshf.h"
#include "codecs/cipher_settings.h"
#include "codecs/decode_context.h"
#include "codecs/encode_context.h"
#include "files/memory_file.h"
#include "tests/unit/support/test_data.h"

namespace {

using test_data::Pattern;

// Copies the expanded key out of the buffer by its stored length rather than up to a terminator,
// because the expansion adds bytes modulo 256 and nothing keeps a zero byte from turning up inside
// the key.
std::vector<std::uint8_t> Key(const ORVBshfBuffer& buffer) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.password.GetText());
    return {p, p + buffer.password.GetLength()};
}

// The walk stated on the accumulator alone: a names the bit 8 * byte +
// (7 - bit), so "next byte, same mask" is a + 8 and "next lower bit, after
// bit 0 two bytes on" is a + 1, or a + 9 from bit 0.
void ReferenceDecode(const std::vector<std::uint8_t>& key, std::uint32_t start, const std::uint8_t* in,
                     std::uint8_t* out) {
    // One flag per plain bit. Each pass of the loop takes exactly one free position, so the 256
    // stored bits land on 256 different places and the block is a pure rearrangement of bits.
    bool taken[256] = {};
    std::memset(out, 0, 32);
    std::uint32_t k = start;
    std::uint8_t a = 0;
    for (int i = 0; i < 256; ++i) {
        // The sum wraps at 256 on purpose, and a keeps any displacement made by the searches
        // below, so one collision shifts every later position too. With key bytes of 8 the first
        // round ends at a = 0; the next step gives 8, which is taken, moves to 9, and the step
        // after that starts from 9 and reaches 17.
        a = static_cast<std::uint8_t>(a + key[k]);
        // The key index wraps at the key's own length, which may exceed 32, and a start other than
        // 0 simply enters the ring further along.
        k = (k + 1) % key.size();
        // Tells whether all eight bits of the byte holding this position are taken; at & ~7 is the
        // first position of that byte.
        auto full = [&](std::uint8_t at) {
            for (int b = 0; b < 8; ++b)
                if (!taken[(at & ~7) + b]) return false;
            return true;
        };
        while (full(a)) a = static_cast<std::uint8_t>(a + 8);
        while (taken[a]) a = static_cast<std::uint8_t>(a + ((a & 7) == 7 ? 9 : 1));
        taken[a] = true;
        if (in[i / 8] & (0x80 >> (i % 8))) out[a / 8] |= static_cast<std::uint8_t>(0x80 >> (a % 8));
    }
}

TEST(Bshf, KeyExpansion) {
    // One buffer serves all the passwords in turn, so each SetPassword must replace the former key
    // completely, including going from 100 characters back to two.
    ORVBshfBuffer buffer;
    // A 31-character password is completed by the marker alone.
    const std::string p31(31, 'x');
    ASSERT_EQ(buffer.SetPassword(p31.c_str()), krtErrorSuccess);
    auto key = Key(buffer);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key[31], ORVAS::kBshfKeyMarker);
    // 32 and 100 characters are used as they are.
    for (std::size_t n : {32u, 100u}) {
        // The differing last character shows that the whole text is kept up to its end.
        const auto text = std::string(n - 1, 'y') + "z";
        ASSERT_EQ(buffer.SetPassword(text.c_str()), krtErrorSuccess);
        EXPECT_EQ(Key(buffer), std::vector<std::uint8_t>(text.begin(), text.end())) << n;
    }
    // "ab": marker at 2, then byte i = byte i-1 + byte i mod 3.
    ASSERT_EQ(buffer.SetPassword("ab"), krtErrorSuccess);
    key = Key(buffer);
    ASSERT_EQ(key.size(), 32u);
    const std::uint8_t m = ORVAS::kBshfKeyMarker;
    EXPECT_EQ(key[2], m);
    EXPECT_EQ(key[3], static_cast<std::uint8_t>(m + 'a'));
    EXPECT_EQ(key[4], static_cast<std::uint8_t>(m + 'a' + 'b'));
    // The third source byte is the marker itself, so the repeating pattern covers the password
    // plus marker: byte 5 is byte 4 plus byte 2.
    EXPECT_EQ(key[5], static_cast<std::uint8_t>(m + 'a' + 'b' + m));
    // Null, empty and the default password give one key.
    ASSERT_EQ(buffer.SetPassword(ORVAS::kBshfDefaultPassword), krtErrorSuccess);
    const auto defaultKey = Key(buffer);
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_EQ(buffer.SetPassword(none), krtErrorSuccess);
        EXPECT_EQ(Key(buffer), defaultKey);
    }
}

TEST(Bshf, RotationKeyMovesEachBitOnePlace) {
    // Password bytes all 1: position i is a = i + 1 (mod 256), so bit i of
    // the stored block lands on bit i + 1 of the plain one.
    const std::string ones(32, '\x01');
    // The same buffer decodes all six blocks although its starting key byte moves on after each
    // one. With every key byte equal to 1 the start makes no difference.
    ORVBshfBuffer buffer;
    ASSERT_EQ(buffer.SetPassword(ones.c_str()), krtErrorSuccess);
    // The chosen bits cover a step within a byte, the crossings 7 to 8 and 254 to 255, and the
    // wrap from 255 to 0.
    for (int bit : {0, 7, 8, 100, 254, 255}) {
        std::memset(buffer.inputBlock, 0, 32);
        // Bits are numbered from the top of each byte, so bit 0 is mask 0x80 and bit 7 is mask
        // 0x01.
        buffer.inputBlock[bit / 8] = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        buffer.DecodeBlock();
        const int to = (bit + 1) % 256;
        for (int b = 0; b < 32; ++b) {
            EXPECT_EQ(buffer.outputBlock[b], b == to / 8 ? 0x80 >> (to % 8) : 0) << bit << ' ' << b;
        }
    }
}

TEST(Bshf, WalkMatchesTheAccumulatorReference) {
    // The set mixes keys that collide, a key of 0xFF bytes that steps the position back by one
    // each time, short passwords that need expansion, and lengths above 32 that are used
    // unchanged.
    const std::string passwords[] = {
        std::string(32, '\x08'),  // collisions from the second round on
        std::string(40, '\xFF'), "V", "password", std::string(100, 'q') + "r",
        // Longer than the sequence cache holds: every block walks anew.
        std::string(ORVBshfBuffer::kCachedKeyLimit + 3, 'k') + "\x01",
    };
    for (const auto& password : passwords) {
        ORVBshfBuffer buffer;
        ASSERT_EQ(buffer.SetPassword(password.c_str()), krtErrorSuccess);
        const auto key = Key(buffer);
        // Two blocks more than the key has bytes, so the starting index is seen to wrap to 0 and
        // go on to 1.
        for (std::uint32_t block = 0; block < key.size() + 2; ++block) {
            // Read before decoding, since DecodeBlock moves the index on. It advances by one key
            // byte per block, not by the 256 steps the walk consumes.
            const std::uint32_t start = buffer.blockIndex;
            EXPECT_EQ(start, block % key.size());
            const auto in = Pattern(32, block * 31 + 1);
            std::memcpy(buffer.inputBlock, in.data(), 32);
            buffer.DecodeBlock();
            std::uint8_t expected[32];
            ReferenceDecode(key, start, in.data(), expected);
            ASSERT_EQ(std::memcmp(buffer.outputBlock, expected, 32), 0) << password.size() << ' ' << block;
        }
    }
}

TEST(Bshf, EncodeThenDecodeRestoresTheBlock) {
    const std::vector<std::uint8_t> blocks[] = {std::vector<std::uint8_t>(32, 0x00),
                                                std::vector<std::uint8_t>(32, 0xFF), Pattern(32, 5)};
    for (const char* password : {static_cast<const char*>(nullptr), "x", "a longer password of 33 bytes..."}) {
        for (const auto& block : blocks) {
            // Separate buffers are needed because each keeps its own starting index; both begin at
            // key byte 0, so the reader walks the same positions as the writer.
            ORVBshfBuffer writer, reader;
            ASSERT_EQ(writer.SetPassword(password), krtErrorSuccess);
            ASSERT_EQ(reader.SetPassword(password), krtErrorSuccess);
            std::memcpy(writer.inputBlock, block.data(), 32);
            writer.EncodeBlock();
            std::memcpy(reader.inputBlock, writer.outputBlock, 32);
            reader.DecodeBlock();
            EXPECT_EQ(std::memcmp(reader.outputBlock, block.data(), 32), 0);
            // Moving bits about cannot change a block of all zeros or all ones, so only the
            // patterned block can show that enciphering altered anything.
            if (block == blocks[2]) {
                EXPECT_NE(std::memcmp(writer.outputBlock, block.data(), 32), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Streams

// A decode context fed by `bytes` in pieces of at most `chunk` bytes.
class ChunkedContext : public ORVASDecodeContext {
public:
    // Takes the bytes over by value, so a caller may change or drop its own vector while the
    // context is still reading.
    ChunkedContext(std::vector<std::uint8_t> bytes, std::uint32_t chunk, std::uint32_t bufferSize)
        : ORVASDecodeContext(bufferSize), bytes_(std::move(bytes)), chunk_(chunk) {}
    // Returns the smallest of what is left, what was asked and the chunk size, and 0 once
    // everything has been handed out. As at_ grows only by that amount, the subtraction cannot go
    // below zero.
    std::uint32_t ReadNextData(void* buffer, std::uint32_t size) override {
        std::uint32_t n = static_cast<std::uint32_t>(bytes_.size() - at_);
        if (n > size) n = size;
        if (n > chunk_) n = chunk_;
        if (n != 0) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::uint32_t chunk_;
};

// Writing leaves the position at the end of the file, so it must go back to 0 before the content
// can be read.
std::vector<std::uint8_t> FileBytes(EMemoryFile& file) {
    std::vector<std::uint8_t> bytes(file.GetLength());
    file.Seek(0, FromBegin);
    if (!bytes.empty()) {
        EXPECT_EQ(file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    }
    return bytes;
}

// Feeds the plain bytes in pieces that need not match the 32-byte block. The file is collected
// only after FinishEncoding, which writes out the last partial block: 40 bytes in pieces of 7 go
// in as five sevens and a five, and 64 bytes come out.
std::vector<std::uint8_t> Encipher(const std::vector<std::uint8_t>& plain, const char* password,
                                   std::uint32_t bufferSize, std::uint32_t piece) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(16), krtErrorSuccess);
    ORVASEncodeContext context(bufferSize);
    context.SetSinkFile(&file);
    EXPECT_EQ(context.BeginBshfEncoding(password), krtErrorSuccess);
    for (std::size_t at = 0; at < plain.size(); at += piece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, plain.size() - at));
        EXPECT_EQ(context.EncodeBytes(plain.data() + at, n), n);
    }
    EXPECT_EQ(context.FinishEncoding(), krtErrorSuccess);
    return FileBytes(file);
}

// Reads until a call returns 0, so a short count alone does not end the loop. The chunk limits
// what the source gives, the piece what the caller asks for, and neither has to fit the block
// size.
std::vector<std::uint8_t> Decipher(const std::vector<std::uint8_t>& stored, const char* password,
                                   std::uint32_t chunk, std::uint32_t piece, std::uint32_t bufferSize = 64) {
    ChunkedContext context(stored, chunk, bufferSize);
    EXPECT_EQ(context.BeginBshfDecoding(password), krtErrorSuccess);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(piece);
    while (std::uint32_t n = context.DecodeBytes(buffer.data(), piece)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

TEST(Bshf, StreamRoundTripsPadToWholeBlocks) {
    // Sizes round up to a multiple of 32: 1000 bytes need 31.25 blocks and are stored as 32, while
    // an empty input stores no block at all.
    const struct {
        std::size_t plain, stored;
    } cases[] = {{0, 0}, {1, 32}, {32, 32}, {40, 64}, {1000, 1024}};
    for (const auto& c : cases) {
        const auto plain = Pattern(c.plain, static_cast<std::uint32_t>(c.plain));
        const auto stored = Encipher(plain, "pw", 48, 7);
        ASSERT_EQ(stored.size(), c.stored) << c.plain;
        const auto back = Decipher(stored, "pw", 5, 13);
        ASSERT_EQ(back.size(), c.stored) << c.plain;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << c.plain;
        // The stream does not record the plain length, so the zero padding comes back as data and
        // the caller has to cut it off.
        for (std::size_t i = c.plain; i < back.size(); ++i) EXPECT_EQ(back[i], 0) << c.plain;
    }
}

TEST(Bshf, StreamPiecesAndPasswords) {
    // 4096 is a whole number of blocks, so no padding is added and the result can be compared with
    // the plain bytes directly.
    const auto plain = Pattern(4096, 77);
    // The buffers include one of 4 bytes, smaller than a block, and one of 36, which holds a block
    // and a bit, so blocks must be put together across refills.
    const struct {
        const char* writePassword;
        const char* readPassword;
        std::uint32_t chunk, piece, buffer;
        bool same;
    } cases[] = {
        {nullptr, "", 1, 1, 4, true},   // no password either way: the default
        {"", nullptr, 4096, 4096, 65536, true},
        {"secret", "secret", 33, 31, 36, true},
        {"secret", "Secret", 512, 100, 64, false},
    };
    for (const auto& c : cases) {
        const auto stored = Encipher(plain, c.writePassword, 16384, 1000);
        EXPECT_NE(stored, plain);
        // A wrong password raises no error: Decipher still expects success from its begin call,
        // and the only sign is that the bytes differ.
        EXPECT_EQ(Decipher(stored, c.readPassword, c.chunk, c.piece, c.buffer) == plain, c.same)
            << c.chunk << ' ' << c.piece;
    }
}

TEST(Bshf, CutStreamDeliversWholeBlocksOnly) {
    const auto plain = Pattern(96, 3);
    auto stored = Encipher(plain, "k", 64, 96);
    stored.resize(64 + 10);  // ends 10 bytes into the third block
    for (std::uint32_t chunk : {1u, 10u, 74u}) {
        ChunkedContext context(stored, chunk, 32);
        ASSERT_EQ(context.BeginBshfDecoding("k"), krtErrorSuccess);
        std::uint8_t out[128];
        // The 10 bytes left over cannot be deciphered, since a block's bits are spread over all
        // its 32 bytes. They are dropped without an error, and the next call returns 0.
        EXPECT_EQ(context.DecodeBytes(out, 128), 64u);
        EXPECT_EQ(std::memcmp(out, plain.data(), 64), 0);
        EXPECT_EQ(context.DecodeBytes(out, 128), 0u);
    }
    // A context that was never begun, or has no buffer, delivers nothing.
    ChunkedContext idle(stored, 8, 32);
    std::uint8_t out[8];
    EXPECT_EQ(idle.DecodeBshfBytes(out, 8), 0u);
    ChunkedContext unbuffered(stored, 8, 0);
    // Beginning succeeds even with a buffer size of 0; the lack of a buffer shows only when
    // reading yields nothing.
    ASSERT_EQ(unbuffered.BeginBshfDecoding("k"), krtErrorSuccess);
    EXPECT_EQ(unbuffered.DecodeBytes(out, 8), 0u);
}

TEST(Bshf, BeginAgainRestartsAtPasswordByteZero) {
    // Two blocks enciphered by separate encoders both start at key byte 0;
    // a decoder begun again between them must restart there too.
    const auto first = Pattern(32, 9), second = Pattern(32, 10);
    auto stored = Encipher(first, "again", 64, 32);
    const auto more = Encipher(second, "again", 64, 32);
    stored.insert(stored.end(), more.begin(), more.end());
    // With a chunk and a buffer of 64 bytes, one fetch can take in both blocks, so beginning again
    // has to reset the key position without losing bytes already fetched.
    ChunkedContext context(stored, 64, 64);
    std::uint8_t out[32];
    ASSERT_EQ(context.BeginBshfDecoding("again"), krtErrorSuccess);
    EXPECT_EQ(context.DecodeBytes(out, 32), 32u);
    EXPECT_EQ(std::memcmp(out, first.data(), 32), 0);
    ASSERT_EQ(context.BeginBshfDecoding("again"), krtErrorSuccess);
    EXPECT_EQ(context.DecodeBytes(out, 32), 32u);
    EXPECT_EQ(std::memcmp(out, second.data(), 32), 0);
}

// A sink that takes at most `limit` bytes in all.
class LimitedFile : public EMemoryFile {
public:
    explicit LimitedFile(std::uint32_t limit) : limit_(limit) {}
    // Accepts as much as the remaining limit allows and lowers it by that amount. Of two 32-byte
    // writes against a limit of 40, the first passes whole and the second stores only 8.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const std::uint32_t n = count < limit_ ? count : limit_;
        limit_ -= n;
        return n == 0 ? 0 : EMemoryFile::Write(buffer, n);
    }

private:
    std::uint32_t limit_;
};

TEST(Bshf, EncoderReportsASinkThatFallsShort) {
    LimitedFile file(40);
    ASSERT_EQ(file.Create(16), krtErrorSuccess);
    ORVASEncodeContext context(32);
    context.SetSinkFile(&file);
    ASSERT_EQ(context.BeginBshfEncoding("k"), krtErrorSuccess);
    const auto plain = Pattern(100, 1);
    EXPECT_EQ(context.EncodeBytes(plain.data(), 32), 32u);
    // Only 8 bytes of room remain for the second block, and the call reports 0 rather than a
    // partial count.
    EXPECT_EQ(context.EncodeBytes(plain.data() + 32, 32), 0u);
    EXPECT_TRUE(context.HasFailed());
    // The failure sticks: finishing reports it too, although no more data was given.
    EXPECT_EQ(context.FinishEncoding(), krtErrorFailed);

    ORVASEncodeContext noSink(32);
    ASSERT_EQ(noSink.BeginBshfEncoding(nullptr), krtErrorSuccess);
    // Five bytes do not fill a block, so they are accepted and held; the missing sink comes to
    // light only when finishing has to write them.
    EXPECT_EQ(noSink.EncodeBytes(plain.data(), 5), 5u);
    EXPECT_EQ(noSink.FinishEncoding(), krtErrorFailed);
}

}  // namespace
