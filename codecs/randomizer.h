// MirelCL::MCLRandomizer: the library's source of uniformly distributed
// 32-bit numbers, for values that must differ between runs (the crypt32
// multiplier of each entry). Not for secrets: the sequence follows from its
// seed.
//
// State: one 64-bit word, advanced by a linear congruential step (multiplier
// 6364136223846793005, increment 1442695040888963407); each number is the
// state's high half mixed by a permuting output function, so the weak low
// bits of the step never show.
#pragma once
#include <cstdint>

namespace MirelCL {

class MCLRandomizer {
public:
    // Seeded from the clock, the date and a per-process count, so two
    // randomizers made in the same instant still differ.
    MCLRandomizer();
    // A fixed seed gives a fixed sequence (tests, replays).
    explicit MCLRandomizer(std::uint64_t seed);

    std::uint32_t Next();

private:
    std::uint64_t state_;
};

}  // namespace MirelCL
