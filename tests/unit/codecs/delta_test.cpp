// Deltas: the suffix array against a plain sort, round trips over a table of
// file pairs, and the refusal of damaged deltas and wrong old files before
// anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/delta_decoder.h"
#include "codecs/delta_encoder.h"
#include "codecs/delta_model.h"
#include "codecs/suffix_array.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A deterministic sequence, so that a failure replays.
class Random {
public:
    // Adding 1 keeps seed 0 from producing a zero state, which the shifts and XORs in Next could
    // not leave.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Takes bits 16 to 47 of the state and drops the rest.
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    // `alphabet` must not be 0. A small one gives text with many repeats, which works the matching
    // and sorting code harder than plain noise does.
    Bytes Fill(std::size_t n, std::uint32_t alphabet = 256) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(Next() % alphabet);
        return b;
    }

private:
    std::uint64_t state_;
};

// Collects the output in memory and can be told to fail once a total size would be exceeded.
class VectorSink final : public Delta::DeltaSink {
public:
    Status Write(const void* bytes, std::size_t count) override {
        // The check comes before the insert, so a refused write stores nothing at all. A negative
        // limit turns failures off.
        if (failAfter >= 0 && static_cast<std::int64_t>(data.size() + count) > failAfter)
            return Status{StatusCode::WriteError, 112};
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        ++writes;
        return {};
    }
    Bytes data;
    int writes = 0;
    std::int64_t failAfter = -1;
};

// An old file that checks every read stays inside it and counts the bytes.
class CheckedReader final : public Delta::DeltaOldReader {
public:
    // Keeps a reference, not a copy, so the vector has to outlive the reader.
    explicit CheckedReader(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    Status ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        EXPECT_LE(offset + count, bytes_.size());
        // EXPECT_LE records the fault but lets the function go on, so this return is what prevents
        // the copy from running past the vector.
        if (offset + count > bytes_.size()) return Status{StatusCode::ReadError};
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
        bytesRead += count;
        return {};
    }
    std::uint64_t bytesRead = 0;

private:
    const Bytes& bytes_;
};

Bytes Encode(const Bytes& oldFile, const Bytes& newFile) {
    Bytes delta;
    const Delta::DeltaResult result = Delta::EncodeDelta(oldFile, newFile, delta);
    EXPECT_TRUE(result.Ok()) << result.reason;
    return delta;
}

// `out` is filled on failure too, so callers can check how much was written before a refusal. With
// `oldChecked` left false, the decoder verifies the old file itself.
Delta::DeltaResult Decode(const Bytes& oldFile, const Bytes& delta, Bytes* out, bool oldChecked = false) {
    CheckedReader reader(oldFile);
    VectorSink sink;
    Delta::DeltaResult result = Delta::DecodeDelta(reader, delta, sink, oldChecked);
    *out = sink.data;
    return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Does no bounds check: `from + n` must not exceed the size of `b`.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Code-like bytes: instructions of a few lengths, a fifth of them calls
// (E8 and a 32-bit displacement) to one of `functions` entry points, laid
// out from `base`. Inserting code moves every later entry point, which
// changes the displacement of every call that crosses the insertion.
Bytes Program(std::uint64_t seed, std::size_t instructions, std::size_t insertAt, std::size_t inserted) {
    // Separate generators keep the random sequences apart. The inserted bytes come from `extra`,
    // so a program with an insertion draws the same instructions as the one without it and differs
    // just in the inserted block and the displacements.
    Random random(seed);
    Random extra(seed + 99);
    Bytes code;
    std::vector<std::uint32_t> targets;
    Random layout(seed + 7);
    // Instructions average 3.8 bytes, so targets below three times the instruction count fall
    // inside the code.
    for (int i = 0; i < 200; ++i) targets.push_back(layout.Next() % static_cast<std::uint32_t>(instructions * 3));
    std::sort(targets.begin(), targets.end());
    // Entry points at or after the insertion move by its length; earlier ones stay.
    const auto shift = [&](std::uint32_t at) { return at >= insertAt ? at + static_cast<std::uint32_t>(inserted) : at; };
    for (std::size_t i = 0; i < instructions; ++i) {
        // The block goes in at the first instruction boundary at or after `insertAt`. The size
        // then lies past the tested range, so this happens at most once. With `insertAt` at the
        // largest value and `inserted` 0, the range is empty and nothing is inserted.
        if (code.size() >= insertAt && code.size() < insertAt + inserted) {
            Bytes more = extra.Fill(inserted);
            code.insert(code.end(), more.begin(), more.end());
        }
        const std::uint32_t kind = random.Next() % 5;
        if (kind == 0) {
            const std::uint32_t target = shift(targets[random.Next() % targets.size()]);
            // The displacement counts from the end of the 5-byte call. A backward one wraps as
            // unsigned: a call at 100 to 90 gives 90 - 105 = -15, stored as 0xFFFFFFF1.
            const auto rel = static_cast<std::uint32_t>(target - (code.size() + 5));
            code.push_back(0xE8);
            // The low byte goes first.
            for (int k = 0; k < 4; ++k) code.push_back(static_cast<std::uint8_t>(rel >> (8 * k)));
        } else {
            const std::uint32_t length = 1 + kind;
            // Filler bytes run from 0x40 to 0x67, so they cannot be mistaken for the 0xE8 that
            // opens a call.
            for (std::uint32_t k = 0; k < length; ++k) code.push_back(static_cast<std::uint8_t>(random.Next() % 40 + 0x40));
        }
    }
    return code;
}

// Bits at extreme and middling probabilities, including long runs of the
// unlikely bit (which drive low's carries through runs of 0xFF bytes).
TEST(DeltaRangeCoder, DecodesWhatWasCodedAndReadsNothingPast) {
    // The "likely ones" and "unlikely ones" rows set the probability against the data: half the
    // bits are the value predicted to come once in 4096. In "ones as predicted", onesIn is 1 and
    // so every bit is a 1.
    const struct {
        const char* name;
        int probability;       // of a 1, in 4096ths; 0 draws one per bit
        std::uint32_t onesIn;  // a bit is 1 once in this many
    } cases[] = {
        {"even", 2048, 2},         {"likely ones", 4095, 2}, {"unlikely ones", 1, 2},
        {"ones as predicted", 4095, 1}, {"skewed", 300, 13},  {"varying", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Random random(9);
        std::vector<int> bits(20000), probabilities(bits.size());
        for (std::size_t i = 0; i < bits.size(); ++i) {
            bits[i] = random.Next() % c.onesIn == 0 ? 1 : 0;
            // Draws lie between 1 and 4095, so neither bit value is ever given a probability of
            // zero.
            probabilities[i] = c.probability != 0 ? c.probability : static_cast<int>(1 + random.Next() % 4095);
        }
        Bytes coded;
        Delta::RangeEncoder encoder(&coded);
        for (std::size_t i = 0; i < bits.size(); ++i) encoder.Code(bits[i], probabilities[i]);
        // Without Flush the last bits would remain in the encoder and be missing from `coded`.
        encoder.Flush();
        Delta::RangeDecoder decoder(coded.data(), coded.size());
        std::size_t wrong = 0;
        // The decoder returns the bit, so the 0 merely fills the argument where the encoder takes
        // one. Probabilities must be repeated in the order used for coding. Mismatches are counted
        // to get one failure message instead of thousands.
        for (std::size_t i = 0; i < bits.size(); ++i) wrong += decoder.Code(0, probabilities[i]) != bits[i];
        EXPECT_EQ(wrong, 0u);
        // Decoding must manage with the coded bytes alone, without asking for more after the end.
        EXPECT_EQ(decoder.Overrun(), 0u);
    }
}

TEST(SuffixArray, MatchesAPlainSort) {
    Random random(1);
    // The fixed texts cover the empty one, a single byte, equal bytes, a long run and a short
    // period, where many suffixes share long prefixes.
    std::vector<Bytes> texts = {{}, {7}, {0, 0}, {1, 0}, Bytes(300, 0xAA), {1, 2, 1, 2, 1, 2, 1}};
    for (std::uint32_t alphabet : {2u, 4u, 256u})
        for (std::size_t n : {5u, 64u, 1000u}) texts.push_back(random.Fill(n, alphabet));
    Bytes period;
    for (int i = 0; i < 500; ++i) period.push_back(static_cast<std::uint8_t>("abcab"[i % 5]));
    texts.push_back(period);
    for (const Bytes& text : texts) {
        // There is one entry more than there are bytes, for the empty suffix, which sorts first.
        // For {1, 0} the order is 2, 1, 0.
        std::vector<std::int32_t> expected(text.size() + 1);
        std::iota(expected.begin(), expected.end(), 0);
        std::sort(expected.begin(), expected.end(), [&](std::int32_t a, std::int32_t b) {
            return std::lexicographical_compare(text.begin() + a, text.end(), text.begin() + b, text.end());
        });
        // Filled with -5, which is no valid position, so an entry left unwritten would show up.
        std::vector<std::int32_t> sa(text.size() + 1, -5);
        ASSERT_TRUE(Delta::BuildSuffixArray(text.data(), text.size(), sa.data()));
        EXPECT_EQ(sa, expected) << "text of " << text.size() << " bytes";
    }
}

TEST(Delta, RoundTripsAndStaysSmall) {
    Random random(2);
    const Bytes base = random.Fill(200000);
    const Bytes text = [] {
        Bytes t;
        const std::string line = "function update(state, delta) { return state.value + delta; }\n";
        for (int i = 0; i < 3000; ++i) {
            std::string s = line;
            // Replaces "update" in the line with the line's number, so the lines are alike but not
            // identical.
            s.replace(9, 6, std::to_string(i));
            t.insert(t.end(), s.begin(), s.end());
        }
        return t;
    }();
    Bytes editedText = text;
    // Scatters single-byte edits 9000 bytes apart, with long unchanged stretches between them.
    for (std::size_t at = 1000; at < editedText.size(); at += 9000) editedText[at] = '#';
    // The same bytes in a different block order, so matches have to be found far from their old
    // position.
    const Bytes moved =
        Concat({Slice(base, 150000, 50000), Slice(base, 50000, 100000), Slice(base, 0, 50000)});
    // The 3000 fresh random bytes cannot be copied from the old file, and so the size limit for
    // this case includes them.
    const Bytes inserted = Concat({Slice(base, 0, 70000), random.Fill(3000), Slice(base, 70000, 130000)});
    const Bytes deleted = Concat({Slice(base, 0, 40000), Slice(base, 45000, 155000)});
    // An insertion point that is out of reach gives the program without an insertion.
    const Bytes programOld = Program(3, 60000, ~std::size_t{0}, 0);
    // The same seed repeats the instructions; the 700 extra bytes alter the displacement of calls
    // that cross them, which makes many small differences spread over the file.
    const Bytes programNew = Program(3, 60000, 90000, 700);
    const Bytes zeros(300000, 0);
    Bytes zerosEdited = zeros;
    zerosEdited[123456] = 1;

    const struct {
        const char* name;
        Bytes oldFile;
        Bytes newFile;
        std::size_t maxDelta;  // an upper bound that a sound matcher stays under
    } cases[] = {
        {"identical", base, base, 200},
        {"both empty", {}, {}, 60},
        {"empty old", {}, text, text.size() / 3},
        {"empty new", base, {}, 60},
        {"one byte", {1}, {2}, 70},
        {"insertion", base, inserted, 3000 + 400},
        {"deletion", base, deleted, 300},
        {"moved blocks", base, moved, 400},
        {"edited text", text, editedText, 600},
        {"shifted program", programOld, programNew, programNew.size() / 10},
        {"runs", zeros, zerosEdited, 200},
        {"unrelated random", base, random.Fill(150000), 150000 + 1000},
        {"new much longer", Slice(base, 0, 1000), base, 200000 + 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = Encode(c.oldFile, c.newFile);
        Bytes rebuilt;
        const Delta::DeltaResult result = Decode(c.oldFile, delta, &rebuilt);
        ASSERT_TRUE(result.Ok()) << result.reason;
        // Compared inside EXPECT_TRUE, so a failure does not print hundreds of thousands of bytes.
        EXPECT_TRUE(rebuilt == c.newFile);
        EXPECT_LE(delta.size(), c.maxDelta);
        Delta::DeltaInfo info;
        ASSERT_TRUE(Delta::ReadDeltaHeader(delta, &info).Ok());
        EXPECT_EQ(info.oldSize, c.oldFile.size());
        EXPECT_EQ(info.newSize, c.newFile.size());
        // Whatever follows the header counts as payload; there is no trailer.
        EXPECT_EQ(info.payloadSize, delta.size() - Delta::kHeaderSize);
    }
}

TEST(Delta, DecodingReadsOldFileOnlyWhereNeeded) {
    Random random(4);
    const Bytes oldFile = random.Fill(100000);
    const Bytes newFile = Concat({Slice(oldFile, 10000, 5000), random.Fill(100)});
    const Bytes delta = Encode(oldFile, newFile);
    CheckedReader reader(oldFile);
    VectorSink sink;
    // Stating that the old file was checked spares the decoder a pass over its 100000 bytes, so
    // that `bytesRead` reflects what the copies needed.
    ASSERT_TRUE(Delta::DecodeDelta(reader, delta, sink, /*oldChecked=*/true).Ok());
    EXPECT_TRUE(sink.data == newFile);
    // The new file takes 5000 bytes from the old one; the limit leaves 100 to spare.
    EXPECT_LE(reader.bytesRead, 5100u);
    EXPECT_GT(sink.writes, 0);
}

// The header's fields: each damaged byte of the header is refused with the
// status its check gives, and nothing is written.
TEST(Delta, DamagedDeltasAreRefusedBeforeWriting) {
    Random random(5);
    const Bytes oldFile = random.Fill(20000);
    Bytes newFile = oldFile;
    newFile.insert(newFile.begin() + 5000, 50, 0x33);
    const Bytes delta = Encode(oldFile, newFile);
    // Makes sure the payload is long enough for the cases that cut it or change a byte inside it.
    ASSERT_GT(delta.size(), Delta::kHeaderSize + 8);

    // Renews the CRC-32 that covers the first 30 header bytes and is stored low byte first at
    // offsets 30 to 33. Without this, a changed version or flag byte would be refused as
    // CheckFailed and its own check would not be reached.
    const auto withHeaderCrc = [](Bytes d) {
        const std::uint32_t crc = MirelCL::ComputeCRC32(d.data(), 30);
        for (int i = 0; i < 4; ++i) d[30 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        return d;
    };
    const struct {
        const char* name;
        Bytes delta;
        StatusCode expected;
    } cases[] = {
        {"empty", {}, StatusCode::Malformed},
        {"other magic", [&] { Bytes d = delta; d[0] = 'X'; return d; }(), StatusCode::Malformed},
        {"cut inside the header", Slice(delta, 0, 30), StatusCode::Truncated},
        {"header byte changed", [&] { Bytes d = delta; d[17] ^= 1; return d; }(), StatusCode::CheckFailed},
        {"unknown version", withHeaderCrc([&] { Bytes d = delta; d[4] = 3; return d; }()), StatusCode::UnsupportedType},
        {"unknown flags", withHeaderCrc([&] { Bytes d = delta; d[5] = 1; return d; }()), StatusCode::UnsupportedType},
        // The payload is what follows the header: cut or lengthened, it
        // fails its CRC-32.
        {"payload cut", Slice(delta, 0, delta.size() - 1), StatusCode::CheckFailed},
        {"bytes after the end", Concat({delta, Bytes{0}}), StatusCode::CheckFailed},
        {"payload byte changed", [&] { Bytes d = delta; d[Delta::kHeaderSize + 3] ^= 0x10; return d; }(),
         StatusCode::CheckFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        const Delta::DeltaResult result = Decode(oldFile, c.delta, &out);
        EXPECT_EQ(result.status.code, c.expected) << result.reason;
        EXPECT_TRUE(out.empty());
        EXPECT_STRNE(result.reason, "");
    }
}

TEST(Delta, WrongOldFilesAreRefusedBeforeWriting) {
    Random random(6);
    const Bytes oldFile = random.Fill(30000);
    Bytes newFile = oldFile;
    newFile[100] ^= 0xFF;
    const Bytes delta = Encode(oldFile, newFile);
    Bytes changed = oldFile;
    // Leaves the size unchanged, so this file can be told apart by its content alone; the other
    // wrong files differ in size.
    changed[20000] ^= 1;
    for (const Bytes& wrong : {changed, Slice(oldFile, 0, 29999), Concat({oldFile, Bytes{1}}), Bytes{}}) {
        Bytes out;
        const Delta::DeltaResult result = Decode(wrong, delta, &out);
        EXPECT_EQ(result.status.code, StatusCode::CheckFailed) << result.reason;
        EXPECT_TRUE(out.empty());
    }
    // When the caller says it checked the old file but it is wrong after all,
    // the new file's check still refuses the result.
    Bytes out;
    // The output is not required to be empty here: the new file's check covers the whole result,
    // so bytes may have reached the sink before it fails.
    EXPECT_EQ(Decode(changed, delta, &out, /*oldChecked=*/true).status.code, StatusCode::CheckFailed);
}

// Payloads that pass the header's checks but code nonsense (made by hand
// with fresh CRCs): refused with a clear status, never a read outside the
// old file, never more output than the header's new size.
TEST(Delta, NonsensePayloadsAreRefused) {
    Random random(7);
    const Bytes oldFile = random.Fill(5000);
    int refused = 0;
    for (int round = 0; round < 150; ++round) {
        Delta::DeltaInfo info;
        info.oldSize = oldFile.size();
        info.newSize = 1 + random.Next() % 20000;
        info.oldCrc = MirelCL::ComputeCRC32(oldFile.data(), oldFile.size());
        // A random CRC means that even a payload that happens to decode to the full new size is
        // refused, barring a chance match of 1 in 2^32.
        info.newCrc = random.Next();
        // Payloads are 0 to 63 bytes long. In every third round they consist of 0 and 1 bytes
        // only, which leads the decoder down other paths than noise does.
        const Bytes payload = random.Fill(random.Next() % 64, round % 3 == 0 ? 2 : 256);
        info.payloadSize = payload.size();
        // The payload CRC is correct on purpose, so the refusal has to come from decoding and not
        // from the header's checks.
        info.payloadCrc = MirelCL::ComputeCRC32(payload.data(), payload.size());
        std::uint8_t header[Delta::kHeaderSize];
        Delta::WriteDeltaHeader(info, header);
        const Bytes delta = Concat({Bytes(header, header + Delta::kHeaderSize), payload});
        Bytes out;
        const Delta::DeltaResult result = Decode(oldFile, delta, &out);
        EXPECT_LE(out.size(), info.newSize);
        if (!result.Ok()) {
            ++refused;
            EXPECT_NE(result.status.code, StatusCode::Ok);
            EXPECT_STRNE(result.reason, "");
        }
    }
    // The exact count is repeatable because the seed is fixed.
    EXPECT_EQ(refused, 150);
}

TEST(Delta, ASinkFailureStopsDecoding) {
    Random random(8);
    const Bytes oldFile = random.Fill(300000);
    const Bytes newFile = Concat({random.Fill(100), oldFile});
    const Bytes delta = Encode(oldFile, newFile);
    CheckedReader reader(oldFile);
    VectorSink sink;
    // The new file has 300100 bytes, so the limit is reached partway through the output.
    sink.failAfter = 100000;
    const Delta::DeltaResult result = Delta::DecodeDelta(reader, delta, sink);
    EXPECT_EQ(result.status.code, StatusCode::WriteError);
    // The sink's own error number arrives unchanged in the result.
    EXPECT_EQ(result.status.systemError, 112u);
}

}  // namespace
