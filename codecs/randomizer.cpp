// MirelCL::MCLRandomizer: seeding and the generator step.
#include "codecs/randomizer.h"

#include <atomic>
#include <chrono>

namespace MirelCL {
namespace {

std::atomic<std::uint64_t> seedCount{0};

// Spreads every bit of `x` over the whole word, so seeds that differ in a
// few low bits start far apart.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

}  // namespace

MCLRandomizer::MCLRandomizer() {
    const auto date = std::chrono::system_clock::now().time_since_epoch().count();
    const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::uint64_t count = seedCount.fetch_add(1, std::memory_order_relaxed);
    state_ = Mix(static_cast<std::uint64_t>(date) ^ Mix(static_cast<std::uint64_t>(clock) + count));
}

MCLRandomizer::MCLRandomizer(std::uint64_t seed) : state_(Mix(seed)) {}

std::uint32_t MCLRandomizer::Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t x = state_;
    // Xorshift of the high bits, then a rotation chosen by the top five.
    const auto shifted = static_cast<std::uint32_t>(((x >> 18) ^ x) >> 27);
    const auto rotation = static_cast<std::uint32_t>(x >> 59);
    return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
}

}  // namespace MirelCL
