// krtFill and krtMove: the plain paths and the streaming SSE paths.
//
// The streaming paths use only SSE (not SSE2) instructions: unaligned and
// aligned 16-byte loads, 16-byte non-temporal stores (movntps), prefetch and
// the store fence, so they run on every processor that reports SSE. The float
// registers carry raw bits; loads and stores of them never change a bit.
#include "foundation/memory/memory.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define KRT_X86 1
#endif

namespace {

using Byte = unsigned char;

inline void store8(Byte* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void store4(Byte* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store2(Byte* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// Byte steps up to a 4-byte boundary, 8-byte steps, byte steps for the tail.
void fillPlain(Byte* d, Byte value, std::size_t count) {
    while (count && (reinterpret_cast<std::uintptr_t>(d) & 3)) {
        *d++ = value;
        --count;
    }
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    for (; count >= 8; count -= 8, d += 8) store8(d, pattern);
    while (count--) *d++ = value;
}

#if KRT_X86

__attribute__((target("sse"))) void fillStreaming(Byte* d, Byte value, std::size_t count) {
    const std::uint32_t pattern = 0x01010101u * value;
    // Head up to the 16-byte boundary in 1-, 2- and 4-byte stores (count >= 128,
    // so the head always fits).
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    std::size_t h = head;
    if (h & 1) *d++ = value;
    if (h & 2) { store2(d, static_cast<std::uint16_t>(pattern)); d += 2; }
    for (h &= 12; h; h -= 4, d += 4) store4(d, pattern);
    count -= head;

    float lane;
    std::memcpy(&lane, &pattern, 4);
    const __m128 v = _mm_set1_ps(lane);
    // Whole 64-byte lines first, so that each write-combining buffer fills.
    for (; count >= 64; count -= 64, d += 64) {
        _mm_stream_ps(reinterpret_cast<float*>(d), v);
        _mm_stream_ps(reinterpret_cast<float*>(d + 16), v);
        _mm_stream_ps(reinterpret_cast<float*>(d + 32), v);
        _mm_stream_ps(reinterpret_cast<float*>(d + 48), v);
    }
    for (; count >= 16; count -= 16, d += 16) _mm_stream_ps(reinterpret_cast<float*>(d), v);
    _mm_sfence();

    const std::uint64_t wide = (static_cast<std::uint64_t>(pattern) << 32) | pattern;
    for (; count >= 8; count -= 8, d += 8) store8(d, wide);
    while (count--) *d++ = value;
}

// dst < src (or disjoint): ascending copy. The destination is aligned first;
// each 16- or 32-byte block is loaded completely before it is stored, which
// keeps the ascending copy correct when the areas overlap.
__attribute__((target("sse"))) void moveForwardStreaming(Byte* d, const Byte* s, std::size_t count) {
    while (reinterpret_cast<std::uintptr_t>(d) & 15) {
        *d++ = *s++;
        --count;
    }
    if ((reinterpret_cast<std::uintptr_t>(s) & 15) == 0) {
        for (; count >= 32; count -= 32, d += 32, s += 32) {
            if (count > 512) _mm_prefetch(reinterpret_cast<const char*>(s + 512), _MM_HINT_NTA);
            const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
            const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + 16));
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
            _mm_stream_ps(reinterpret_cast<float*>(d + 16), b);
        }
    } else {
        for (; count >= 16; count -= 16, d += 16, s += 16) {
            const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s));
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
        }
    }
    _mm_sfence();
    for (; count >= 4; count -= 4, d += 4, s += 4) {
        std::uint32_t w;
        std::memcpy(&w, s, 4);
        std::memcpy(d, &w, 4);
    }
    while (count--) *d++ = *s++;
}

// dst > src: the mirror image, descending from the end. Every block is loaded
// before it is stored, so the source bytes not yet copied are never
// overwritten.
__attribute__((target("sse"))) void moveBackwardStreaming(Byte* d, const Byte* s, std::size_t count) {
    d += count;
    s += count;
    while (reinterpret_cast<std::uintptr_t>(d) & 15) {
        *--d = *--s;
        --count;
    }
    if ((reinterpret_cast<std::uintptr_t>(s) & 15) == 0) {
        for (; count >= 32; count -= 32) {
            d -= 32;
            s -= 32;
            if (count > 512) _mm_prefetch(reinterpret_cast<const char*>(s - 512), _MM_HINT_NTA);
            const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
            const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + 16));
            _mm_stream_ps(reinterpret_cast<float*>(d + 16), b);
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
        }
    } else {
        for (; count >= 16; count -= 16) {
            d -= 16;
            s -= 16;
            const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s));
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
        }
    }
    _mm_sfence();
    for (; count >= 4; count -= 4) {
        d -= 4;
        s -= 4;
        std::uint32_t w;
        std::memcpy(&w, s, 4);
        std::memcpy(d, &w, 4);
    }
    while (count--) *--d = *--s;
}

#endif  // KRT_X86

}  // namespace

bool krtUsesStreamingPath(std::size_t count) {
#if KRT_X86
    return count >= kStreamingThreshold && (krtGetEnabledProcessorFeatures() & vktProcessorSSE) != 0;
#else
    return false;
#endif
}

void krtFill(void* destination, int value, std::size_t count) {
    Byte* d = static_cast<Byte*>(destination);
    const Byte v = static_cast<Byte>(value);
#if KRT_X86
    if (krtUsesStreamingPath(count)) {
        fillStreaming(d, v, count);
        return;
    }
#endif
    fillPlain(d, v, count);
}

void krtMove(void* destination, const void* source, std::size_t count) {
    Byte* d = static_cast<Byte*>(destination);
    const Byte* s = static_cast<const Byte*>(source);
    if (d == s || count == 0) return;
#if KRT_X86
    if (krtUsesStreamingPath(count)) {
        if (d < s) {
            moveForwardStreaming(d, s, count);
        } else {
            moveBackwardStreaming(d, s, count);
        }
        return;
    }
#endif
    std::memmove(d, s, count);
}
