// The suffix array of a byte string, by induced sorting (SA-IS): linear
// time, and besides the array itself one bit per byte and, in the reduced
// problems, at most two bytes per byte of bucket counts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Delta {

// The largest string whose suffixes fit 32-bit indices with the empty one.
inline constexpr std::size_t kMaxSuffixArrayInput = 0x7FFFFFFEu;

// Fills sa[0..n] (n + 1 entries) with the start positions of the suffixes
// of bytes[0..n), the empty suffix (position n) included, in lexicographic
// order: sa[0] = n. False when n exceeds kMaxSuffixArrayInput or memory for
// the work tables runs out.
bool BuildSuffixArray(const std::uint8_t* bytes, std::size_t n, std::int32_t* sa);

}  // namespace Delta
