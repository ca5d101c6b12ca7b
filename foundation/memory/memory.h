// Processor features and memory primitives.
//
// The enabled processor features are one process-wide flag set, 0 until the
// library start-up detects them. The fill and move primitives take their
// streaming SIMD paths (16-byte non-temporal stores) only when the SSE flag
// is enabled and the area is at least kStreamingThreshold bytes; otherwise
// they use plain word and byte stores. Both paths give identical results.
#pragma once
#include <cstddef>
#include <cstdint>

enum : std::uint32_t {
    vktProcessorMMX = 0x02,
    vktProcessorSSE = 0x08,
    vktProcessorSSE2 = 0x10,
    vktProcessorSSE3 = 0x20,
};

// The enabled feature set. It is written only by the library start-up and its
// enable/disable functions, while no vector routine runs; reading needs no lock.
std::uint32_t krtGetEnabledProcessorFeatures();
void krtSetEnabledProcessorFeatures(std::uint32_t flags);

// Detects what the processor offers (never 0x01 or 0x04). Does not change the
// enabled set. On processors other than x86 the result is 0.
std::uint32_t krtDetectProcessorFeatures();

// Areas of this many bytes or more use the streaming path when SSE is enabled.
constexpr std::size_t kStreamingThreshold = 128;

// Whether a fill or move of `count` bytes takes the streaming path now.
bool krtUsesStreamingPath(std::size_t count);

// Sets `count` bytes at `destination` to the low byte of `value`.
void krtFill(void* destination, int value, std::size_t count);

// Copies `count` bytes; correct for overlapping areas in both directions.
void krtMove(void* destination, const void* source, std::size_t count);
