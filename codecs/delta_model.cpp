// The integer tables of the delta coder (codecs/delta_model.h).
#include "codecs/delta_model.h"

#include <array>
#include <new>

namespace Delta {

namespace {

// Squash at every 128th point from -2048; linear between them.
constexpr int kSquashPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                   310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                   3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

constexpr int SquashOf(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 0;
    const int w = d & 127;
    const int i = (d >> 7) + 16;
    return (kSquashPoints[i] * (128 - w) + kSquashPoints[i + 1] * w + 64) >> 7;
}

constexpr std::array<std::int16_t, 4096> MakeStretch() {
    std::array<std::int16_t, 4096> table{};
    int next = 0;
    for (int d = -2047; d <= 2047; ++d) {
        const int v = SquashOf(d);
        for (int p = next; p <= v; ++p) table[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(d);
        if (v + 1 > next) next = v + 1;
    }
    for (int p = next; p < 4096; ++p) table[static_cast<std::size_t>(p)] = 2047;
    return table;
}
constexpr std::array<std::int16_t, 4096> kStretch = MakeStretch();

constexpr std::array<std::int16_t, 4095> MakeSquash() {
    std::array<std::int16_t, 4095> table{};
    for (int d = -2047; d <= 2047; ++d) table[static_cast<std::size_t>(d + 2047)] = static_cast<std::int16_t>(SquashOf(d));
    return table;
}
constexpr std::array<std::int16_t, 4095> kSquash = MakeSquash();

}  // namespace

int Squash(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 0;
    return kSquash[static_cast<std::size_t>(d + 2047)];
}

int Stretch(int p) { return kStretch[static_cast<std::size_t>(p) & 4095]; }

DeltaModel::DeltaModel() {
    try {
        lengthTree_.resize(static_cast<std::size_t>(kFieldCount) * 65 * kLengthTree);
        highBits_.resize(static_cast<std::size_t>(kFieldCount) * 65 * 8);
        lowBits_.resize(static_cast<std::size_t>(kFieldCount) * 64);
        seekSign_.resize(2);
        zeroByOld_.resize(256 * 2);
        zeroByPair_.resize(256 * 256);
        zeroByRun_.resize(8 * 256);
        diffByOld_.resize(256 * 256);
        diffByLast_.resize(256 * 256);
        diffOrder0_.resize(256);
        extra0_.resize(256);
        extra1_.resize(256 * 256);
        extra2_.resize(std::size_t{1} << kHashBits);
        extra3_.resize(std::size_t{1} << kHashBits);
        ok_ = true;
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
}

}  // namespace Delta
