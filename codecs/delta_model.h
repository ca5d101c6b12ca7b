// The coder of delta payloads (codecs/delta_format.h): a binary range coder
// and the context models of the command fields, the diff bytes and the
// extra bytes, shared by the encoder and the decoder.
//
// Range coder. Probabilities are 12-bit: p = P(bit = 1) * 4096, 1..4095.
// For each bit, with a 32-bit range (kept >= 2^24) and low:
//     bound = (range >> 12) * p
//     bit 1: range = bound          bit 0: low += bound, range -= bound
//     while range < 2^24: a byte of low goes out, range <<= 8
// The encoder holds back the last byte given out and the run of 0xFF bytes
// after it until a carry out of low is known (low is 33 bits wide); its
// first byte is always 0 and its flush gives out five more bytes, so the
// decoder, which reads five bytes to start, never needs a byte past the
// payload. Past the payload it is given zero bytes and counts them.
//
// Models. Every bit is predicted by a few adaptive counters, each chosen by
// a context; their predictions are combined by a logistic mixer (weights
// chosen by a small context, trained on each bit) and coded. A counter moves
// towards each bit by 1/(n + 1.5), n being how many bits it has seen up to a
// limit, so it learns fast at first and then settles. All arithmetic is on
// integers, so that every build predicts exactly alike.
//
//   fields  a value v: its bit length (0..64) in a 7-level binary tree
//           whose context is the field and the bit length of the field's
//           previous value; then the bits below the leading one, the first
//           three with the length as context, the rest by bit position.
//           A seek says first whether it is coded as it is or as its sum
//           with the previous non-zero seek (a return), with the previous
//           seek's answer as context; then a sign, with the same field's
//           previous sign, and the magnitude.
//   diff    in blocks of 32 bytes from the copy's start (most diff bytes
//           are 0, and a block known to be all zero costs the decoder one
//           bit): whether the block is all zero, from the last eight
//           blocks' answers, the run of zero diffs with the last non-zero
//           diff, and the block's first and last old bytes. In a block that
//           is not: whether each byte is 0, from the old byte with the
//           old byte before it, and from the run of zero diffs with the
//           last non-zero diff (the last byte of a block whose other bytes
//           are 0 is known not to be); a non-zero byte bit by bit from the
//           old byte and from the last non-zero diff. Two inputs each: a
//           third for each (the old byte alone for the flag, no context for
//           the value) saved 1% of a rebuilt executable's delta and cost a
//           sixth more apply time.
//   extra   bit by bit from the previous one, two and three new bytes
//           (the longer two hashed into 2^18 counters each) and none; or,
//           for a run of extras said to be stored, each bit at 1/2.
//
// The decoder's memory is these tables: about 3.5 MiB, independent of the
// files' sizes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Delta {

// --- Range coder ------------------------------------------------------------

class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<std::uint8_t>* out) : out_(out) {}
    int Code(int bit, int p) {
        const std::uint32_t bound = (range_ >> 12) * static_cast<std::uint32_t>(p);
        if (bit) {
            range_ = bound;
        } else {
            low_ += bound;
            range_ -= bound;
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
        return bit;
    }
    void Flush() {
        for (int i = 0; i < 5; ++i) ShiftLow();
    }

private:
    void ShiftLow() {
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<std::uint8_t>(low_ >> 32);
            std::uint8_t held = cache_;
            do {
                out_->push_back(static_cast<std::uint8_t>(held + carry));
                held = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        ++cacheSize_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    std::vector<std::uint8_t>* out_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint8_t cache_ = 0;
    std::uint64_t cacheSize_ = 1;
};

class RangeDecoder {
public:
    RangeDecoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | Next();
    }
    int Code(int /*bit*/, int p) {
        const std::uint32_t bound = (range_ >> 12) * static_cast<std::uint32_t>(p);
        int bit;
        if (code_ < bound) {
            range_ = bound;
            bit = 1;
        } else {
            code_ -= bound;
            range_ -= bound;
            bit = 0;
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = (code_ << 8) | Next();
        }
        return bit;
    }
    // Zero bytes given past the end of the data.
    std::size_t Overrun() const { return overrun_; }

private:
    std::uint32_t Next() {
        if (at_ < size_) return data_[at_++];
        ++overrun_;
        return 0;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t overrun_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
};

// --- Counters and mixing ----------------------------------------------------

namespace detail {
// Squash at every 128th point from -2048; linear between them.
inline constexpr int kSquashPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                          310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                          3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
constexpr int SquashOf(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 0;
    const int w = d & 127;
    const int i = (d >> 7) + 16;
    return (kSquashPoints[i] * (128 - w) + kSquashPoints[i + 1] * w + 64) >> 7;
}
inline constexpr std::array<std::int16_t, 4095> kSquash = [] {
    std::array<std::int16_t, 4095> table{};
    for (int d = -2047; d <= 2047; ++d) table[static_cast<std::size_t>(d + 2047)] = static_cast<std::int16_t>(SquashOf(d));
    return table;
}();
inline constexpr std::array<std::int16_t, 4096> kStretch = [] {
    std::array<std::int16_t, 4096> table{};
    int next = 0;
    for (int d = -2047; d <= 2047; ++d) {
        const int v = SquashOf(d);
        for (int p = next; p <= v; ++p) table[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(d);
        if (v + 1 > next) next = v + 1;
    }
    for (int p = next; p < 4096; ++p) table[static_cast<std::size_t>(p)] = 2047;
    return table;
}();
}  // namespace detail

// 1 / (1 + e^-d) for d in 1/256 units (-2047..2047), as a 12-bit
// probability (0..4095).
inline int Squash(int d) { return detail::kSquash[static_cast<std::size_t>(d + 2047)]; }
// Its inverse on 0..4095, -2047..2047.
inline int Stretch(int p) { return detail::kStretch[static_cast<std::size_t>(p)]; }

struct Counter {
    std::uint16_t p = 32768;  // P(1) * 65536
    std::uint16_t n = 0;      // bits seen, up to the limit
};

// 65536 * 2 / (2n + 3): the step of a counter that has seen n bits.
inline constexpr std::array<std::uint16_t, 256> kCounterStep = [] {
    std::array<std::uint16_t, 256> steps{};
    for (std::uint32_t n = 0; n < 256; ++n) steps[n] = static_cast<std::uint16_t>(131072u / (2 * n + 3));
    return steps;
}();

template <int Limit>
inline void Train(Counter& c, int bit) {
    const int target = bit ? 65535 : 0;
    const auto delta = static_cast<int>(
        (static_cast<std::int64_t>(target - static_cast<int>(c.p)) * kCounterStep[c.n]) >> 16);
    c.p = static_cast<std::uint16_t>(c.p + delta);
    if (c.n < Limit) ++c.n;
}

// Each mixer input: the stretched prediction of one counter.
template <int Inputs>
class Mixer {
public:
    explicit Mixer(std::size_t sets) : weights_(sets * (Inputs + 1)) {
        for (std::size_t i = 0; i < weights_.size(); ++i)
            weights_[i] = (i % (Inputs + 1) == Inputs) ? 0 : (1 << 16) * 3 / 10;
    }
    std::int32_t* Set(std::size_t set) { return &weights_[set * (Inputs + 1)]; }

private:
    std::vector<std::int32_t> weights_;
};

// Codes (or decodes: the coder's result) one bit predicted by `counters`
// with the weight set `w`, and trains them.
template <int Limit, int Inputs, class Coder>
inline int CodeMixed(Coder& coder, int bit, Counter* const (&counters)[Inputs], std::int32_t* w) {
    int st[Inputs + 1];
    std::int64_t dot = 0;
    for (int i = 0; i < Inputs; ++i) {
        st[i] = Stretch(counters[i]->p >> 4);
        dot += static_cast<std::int64_t>(w[i]) * st[i];
    }
    st[Inputs] = 256;
    dot += static_cast<std::int64_t>(w[Inputs]) * 256;
    int d = static_cast<int>(dot >> 16);
    if (d > 2047) d = 2047;
    if (d < -2047) d = -2047;
    int p = Squash(d);
    if (p < 1) p = 1;
    if (p > 4095) p = 4095;
    bit = coder.Code(bit, p);
    const int err = ((bit << 12) - p) * 6;
    for (int i = 0; i <= Inputs; ++i) w[i] += (st[i] * err) >> 10;
    for (int i = 0; i < Inputs; ++i) Train<Limit>(*counters[i], bit);
    return bit;
}

// Codes one bit with a lone counter.
template <int Limit, class Coder>
inline int CodeDirect(Coder& coder, int bit, Counter& c) {
    int p = c.p >> 4;
    if (p < 1) p = 1;
    if (p > 4095) p = 4095;
    bit = coder.Code(bit, p);
    Train<Limit>(c, bit);
    return bit;
}


// --- The models of a payload ------------------------------------------------

enum Field : int { kSeekField = 0, kCopyField = 1, kExtraField = 2, kReturnField = 3, kFieldCount = 4 };

class DeltaModel {
public:
    // Tables are allocated here; Ok() is false when they could not be.
    DeltaModel();
    bool Ok() const { return ok_; }

    // A non-negative value of a field. The decoder's result can be anything
    // up to 2^64 - 1; the caller checks it.
    template <class Coder>
    std::uint64_t CodeNumber(Coder& coder, int field, std::uint64_t value);
    // A seek: either as it is, or, when it returns near where the previous
    // seek came from, as its sum with the previous one (a short excursion
    // elsewhere and back is common: a few bytes matched in another place).
    template <class Coder>
    std::int64_t CodeSeek(Coder& coder, std::int64_t value);

    // Before the first diff byte of each copy.
    void StartCopy() {
        previousOld_ = 0;
        zeroRun_ = 0;
        blockHistory_ = 0;
    }
    // The diff bytes of `n` old bytes of a copy: given in `diffs` to the
    // encoder, written there by the decoder. They go in blocks of
    // kDiffBlock bytes from the copy's start, each first said to be all
    // zero or not; a copy coded in several calls is cut at multiples of
    // kDiffBlock.
    static constexpr std::size_t kDiffBlock = 32;
    template <class Coder>
    void CodeDiffs(Coder& coder, std::uint8_t* diffs, const std::uint8_t* old, std::size_t n);
    template <class Coder>
    std::uint8_t CodeExtra(Coder& coder, std::uint8_t byte);

    // Extra bytes of a command with at least kRawMinimum of them are
    // preceded by a flag: stored, each bit at probability 1/2 (new content
    // that does not compress: no model can win there, and a model that
    // tries loses about 1%), or modelled.
    static constexpr std::uint64_t kRawMinimum = 256;
    template <class Coder>
    int CodeRawFlag(Coder& coder, int raw) {
        raw = CodeDirect<30>(coder, raw, rawFlag_[previousRaw_]);
        previousRaw_ = raw;
        return raw;
    }
    template <class Coder>
    std::uint8_t CodeRawExtra(Coder& coder, std::uint8_t byte) {
        int value = 0;
        for (int position = 7; position >= 0; --position) value = (value << 1) | coder.Code((byte >> position) & 1, 2048);
        history_ = (history_ << 8) | static_cast<std::uint32_t>(value);
        return static_cast<std::uint8_t>(value);
    }

private:
    static constexpr int kLengthTree = 128;  // bit lengths 0..64 in 7 levels
    static constexpr std::uint32_t kHashBits = 18;

    bool ok_ = false;

    // Fields.
    std::vector<Counter> lengthTree_;   // [field][previous length][node]
    std::vector<Counter> highBits_;     // [field][length][node of the first 3 bits]
    std::vector<Counter> lowBits_;      // [field][bit position]
    std::vector<Counter> sign_;         // [field][previous sign]
    std::vector<Counter> seekReturn_;   // [previous seek was a return]
    int previousLength_[kFieldCount] = {};
    int previousSign_[kFieldCount] = {};
    int previousReturn_ = 0;
    std::int64_t previousSeek_ = 0;     // the last non-zero seek

    template <class Coder>
    std::int64_t CodeSigned(Coder& coder, int field, std::int64_t value);

    // Diff bytes.
    std::vector<Counter> zeroByPair_;   // [old before][old]
    std::vector<Counter> zeroByRun_;    // [run bucket][previous non-zero diff]
    std::vector<Counter> diffByOld_;    // [old][node]
    std::vector<Counter> diffByLast_;   // [last non-zero diff][node]
    std::vector<Counter> blockByHistory_;  // [the last 8 blocks' flags]
    std::vector<Counter> blockByRun_;      // [run bucket][last non-zero diff]
    std::vector<Counter> blockByOld_;      // [first old byte][last old byte]
    Mixer<3> blockMixer_{4};
    std::uint32_t blockHistory_ = 0;
    Mixer<2> zeroMixer_{16};
    Mixer<2> diffMixer_{8};
    std::uint8_t previousOld_ = 0;
    std::uint8_t lastDiff_ = 0;
    std::uint8_t previousDiff_ = 0;
    std::uint32_t zeroRun_ = 0;

    // Extra bytes.
    std::vector<Counter> extra0_;       // [node]
    std::vector<Counter> extra1_;       // [previous byte][node]
    std::vector<Counter> extra2_;       // hashed: two previous bytes, node
    std::vector<Counter> extra3_;       // hashed: three previous bytes, node
    Mixer<4> extraMixer_{256 * 3};
    std::uint32_t history_ = 0;         // the last three new bytes of extras
    Counter rawFlag_[2];                // [the previous flag]
    int previousRaw_ = 0;
};

// --- Template definitions ---------------------------------------------------

namespace detail {
inline int BitLength(std::uint64_t v) {
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}
inline std::uint32_t RunBucket(std::uint32_t run) {
    if (run < 4) return run;
    if (run < 8) return 4;
    if (run < 16) return 5;
    if (run < 64) return 6;
    return 7;
}
}  // namespace detail

template <class Coder>
std::uint64_t DeltaModel::CodeNumber(Coder& coder, int field, std::uint64_t value) {
    const int length = detail::BitLength(value);
    Counter* tree = &lengthTree_[(static_cast<std::size_t>(field) * 65 + previousLength_[field]) * kLengthTree];
    int node = 1;
    for (int level = 6; level >= 0; --level) {
        const int bit = CodeDirect<30>(coder, (length >> level) & 1, tree[node]);
        node = node * 2 + bit;
    }
    const int decodedLength = node - kLengthTree;
    if (decodedLength > 64) return ~std::uint64_t{0};  // no encoder writes this: the caller refuses it
    previousLength_[field] = decodedLength;
    if (decodedLength == 0) return 0;
    std::uint64_t result = 1;
    Counter* high = &highBits_[(static_cast<std::size_t>(field) * 65 + decodedLength) * 8];
    int highNode = 1;
    for (int position = decodedLength - 2; position >= 0; --position) {
        const int wanted = static_cast<int>((value >> position) & 1);
        int bit;
        if (highNode < 8) {
            bit = CodeDirect<30>(coder, wanted, high[highNode]);
            highNode = highNode * 2 + bit;
        } else {
            bit = CodeDirect<30>(coder, wanted, lowBits_[static_cast<std::size_t>(field) * 64 + position]);
        }
        result = (result << 1) | static_cast<std::uint64_t>(bit);
    }
    return result;
}

template <class Coder>
std::int64_t DeltaModel::CodeSigned(Coder& coder, int field, std::int64_t value) {
    const int negative = CodeDirect<30>(coder, value < 0 ? 1 : 0, sign_[field * 2 + previousSign_[field]]);
    previousSign_[field] = negative;
    // The magnitude of a negative value is coded less one, so that every
    // 64-bit value has one code; magnitudes above 2^63 - 1 come only from
    // damaged streams and give INT64_MIN, which every range check refuses.
    const std::uint64_t magnitude = value < 0 ? ~static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::uint64_t coded = CodeNumber(coder, field, magnitude);
    if (coded > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MIN;
    return negative ? -static_cast<std::int64_t>(coded) - 1 : static_cast<std::int64_t>(coded);
}

template <class Coder>
std::int64_t DeltaModel::CodeSeek(Coder& coder, std::int64_t value) {
    // value + previous seek, in 64-bit two's complement (wrapping): small
    // when the seek returns to the alignment the previous one left.
    const auto back = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) +
                                                static_cast<std::uint64_t>(previousSeek_));
    const auto magnitude = [](std::int64_t v) {
        return v < 0 ? ~static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    const int wantReturn = previousSeek_ != 0 && detail::BitLength(magnitude(back)) + 6 < detail::BitLength(magnitude(value));
    const int isReturn = CodeDirect<30>(coder, wantReturn, seekReturn_[previousReturn_]);
    previousReturn_ = isReturn;
    std::int64_t seek;
    if (isReturn) {
        const std::int64_t coded = CodeSigned(coder, kReturnField, back);
        if (coded == INT64_MIN) return INT64_MIN;
        seek = static_cast<std::int64_t>(static_cast<std::uint64_t>(coded) - static_cast<std::uint64_t>(previousSeek_));
    } else {
        seek = CodeSigned(coder, kSeekField, value);
    }
    if (seek != 0) previousSeek_ = seek;
    return seek;
}

template <class Coder>
void DeltaModel::CodeDiffs(Coder& coder, std::uint8_t* diffs, const std::uint8_t* old, std::size_t n) {
    for (std::size_t block = 0; block < n; block += kDiffBlock) {
        const std::size_t size = n - block < kDiffBlock ? n - block : kDiffBlock;
        std::uint8_t* d = diffs + block;
        const std::uint8_t* o = old + block;
        int wanted = 0;
        for (std::size_t i = 0; i < size; ++i) wanted |= d[i];
        const std::uint32_t run = detail::RunBucket(zeroRun_);
        Counter* const blockInputs[3] = {
            &blockByHistory_[blockHistory_ & 0xFF],
            &blockByRun_[run * 256u + lastDiff_],
            &blockByOld_[o[0] * 256u + o[size - 1]],
        };
        const int any = CodeMixed<60>(coder, wanted != 0, blockInputs, blockMixer_.Set(blockHistory_ & 3));
        blockHistory_ = (blockHistory_ << 1) | static_cast<std::uint32_t>(any);
        if (!any) {
            for (std::size_t i = 0; i < size; ++i) d[i] = 0;
            zeroRun_ += static_cast<std::uint32_t>(size);
            previousDiff_ = 0;
            previousOld_ = o[size - 1];
            continue;
        }
        bool seen = false;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t oldByte = o[i];
            int nonZero;
            if (!seen && i + 1 == size) {
                nonZero = 1;  // the block has a non-zero diff, and this is its last chance
            } else {
                const std::uint32_t r = detail::RunBucket(zeroRun_);
                Counter* const zeroInputs[2] = {
                    &zeroByPair_[previousOld_ * 256u + oldByte],
                    &zeroByRun_[r * 256u + lastDiff_],
                };
                nonZero = CodeMixed<60>(coder, d[i] != 0, zeroInputs, zeroMixer_.Set(r * 2 + (previousDiff_ != 0)));
            }
            std::uint8_t result = 0;
            if (nonZero) {
                seen = true;
                int node = 1;
                for (int position = 7; position >= 0; --position) {
                    Counter* const inputs[2] = {
                        &diffByOld_[oldByte * 256u + static_cast<std::uint32_t>(node)],
                        &diffByLast_[lastDiff_ * 256u + static_cast<std::uint32_t>(node)],
                    };
                    const int bit = CodeMixed<30>(coder, (d[i] >> position) & 1, inputs, diffMixer_.Set(7 - position));
                    node = node * 2 + bit;
                }
                // A non-zero diff has a non-zero code; a damaged stream can
                // decode 0 here, which is harmless (the output check refuses it).
                result = static_cast<std::uint8_t>(node);
                lastDiff_ = result;
                zeroRun_ = 0;
            } else {
                ++zeroRun_;
            }
            d[i] = result;
            previousDiff_ = result;
            previousOld_ = oldByte;
        }
    }
}

template <class Coder>
std::uint8_t DeltaModel::CodeExtra(Coder& coder, std::uint8_t byte) {
    const std::uint32_t c1 = history_ & 0xFF;
    const std::uint32_t h2 = ((history_ & 0xFFFF) + 0x10000u) * 0x9E3779B1u;
    const std::uint32_t h3 = ((history_ & 0xFFFFFF) + 0x1000000u) * 0x85EBCA77u;
    const std::uint32_t mask = (1u << kHashBits) - 1;
    int node = 1;
    for (int position = 7; position >= 0; --position) {
        const auto n = static_cast<std::uint32_t>(node);
        Counter* const inputs[4] = {
            &extra0_[n],
            &extra1_[c1 * 256 + n],
            &extra2_[((h2 >> 12) + n * 0x2F0B5u) & mask],
            &extra3_[((h3 >> 12) + n * 0x3A8F7u) & mask],
        };
        const std::size_t set = n + 256u * (c1 == 0 ? 0u : (c1 < 0x80 ? 1u : 2u));
        const int bit = CodeMixed<255>(coder, (byte >> position) & 1, inputs, extraMixer_.Set(set));
        node = node * 2 + bit;
    }
    const auto result = static_cast<std::uint8_t>(node);
    history_ = (history_ << 8) | result;
    return result;
}

}  // namespace Delta
