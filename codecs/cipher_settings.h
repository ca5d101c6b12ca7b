// The fixed parameters of the archive's two ciphers, kept in one place.
//
// Every value here is part of the stored format: an entry enciphered with one
// set of values deciphers only with the same set, so they never change once
// archives exist, and no value is ever derived from data. The BSHF default
// password is a built-in key, not a secret: it is what "no password" means
// for "bshf_crypt" and "orvas_crypt" entries, so anyone holding this library
// can read such entries. Real protection needs a password of the caller's.
#pragma once
#include <cstdint>

namespace ORVAS {

// BSHF: the one-character password used when a null or empty one is given.
inline constexpr char kBshfDefaultPassword[] = "V";
// BSHF: the byte appended to a password shorter than 32 bytes before the
// remaining bytes are derived from it.
inline constexpr std::uint8_t kBshfKeyMarker = 0xA5;

// crypt32: the 8-bit factor of the key block's second pass starts at
// kCrypt32FactorInitial and, each time the key text wraps around, becomes
// factor * kCrypt32FactorMultiplier + kCrypt32FactorAddend (modulo 256).
// An odd start, an odd multiplier and an even addend keep the factor odd, so
// the product with a key byte's complement (never 0 for UTF-8 bytes) is never
// 0: every key byte of the second pass changes the key block.
inline constexpr std::uint8_t kCrypt32FactorInitial = 0x3B;
inline constexpr std::uint8_t kCrypt32FactorMultiplier = 0x65;
inline constexpr std::uint8_t kCrypt32FactorAddend = 0x2E;

}  // namespace ORVAS
