// The processor: feature probes, floating-point state, streaming stores and
// the register layout of a crash report. One section per instruction set.
#include "platform/processor.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <xmmintrin.h>

#include "platform/fault_guard.h"

namespace plat {
namespace {

using Byte = unsigned char;

inline void store8(Byte* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void store4(Byte* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store2(Byte* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

#if defined(__i386__)

// Whether bit 18 of EFLAGS (alignment check) can be changed: processors
// before the 486 cannot. The flags are restored afterwards.
bool CanToggleAlignmentCheck() {
    std::uint32_t before, after;
    asm volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x40000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x40000u) != 0;
}

// MMX works when a byte-wise compare of a register with itself gives all ones.
__attribute__((target("mmx"))) std::uint32_t MmxCompareSelf() {
    std::uint32_t low;
    asm volatile(
        "pcmpeqb %%mm0, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "emms"
        : "=r"(low)
        :
        : "mm0");
    return low;
}

// SSE works when an SSE compare (all ones), its move high-to-low and a word
// insert into an MMX register together leave 0xFFFF0000.
__attribute__((target("mmx,sse"))) std::uint32_t SseCheckValue() {
    std::uint32_t word, lanes;
    asm volatile(
        "xorps %%xmm0, %%xmm0\n\t"
        "cmpeqps %%xmm0, %%xmm0\n\t"
        "movhlps %%xmm0, %%xmm1\n\t"
        "movss %%xmm1, %1\n\t"
        "pxor %%mm0, %%mm0\n\t"
        "movl $0xFFFF, %0\n\t"
        "pinsrw $1, %0, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "emms"
        : "=&r"(word), "=m"(lanes)
        :
        : "xmm0", "xmm1", "mm0");
    return word & lanes;
}

// Runs under a fault guard: a processor without the identification
// instruction, MMX or SSE faults on it, and detection ends with the flags
// found so far.
void Probe(void* result) {
    std::uint32_t& flags = *static_cast<std::uint32_t*>(result);
    unsigned highest, ebx, ecx, edx;
    __cpuid(0, highest, ebx, ecx, edx);  // ebx, edx, ecx: the vendor; every vendor is treated alike
    if (highest < 1) return;
    unsigned eax;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((edx & (1u << 23)) && MmxCompareSelf() == 0xFFFFFFFFu) flags |= kFeatureMMX;
    if ((edx & (1u << 25)) && SseCheckValue() == 0xFFFF0000u) {
        flags |= kFeatureSSE;
        if (edx & (1u << 26)) flags |= kFeatureSSE2;
        if (ecx & 1u) flags |= kFeatureSSE3;
    }
}

#endif  // __i386__

__attribute__((target("sse"))) void RoundSseToNearest() { _mm_setcsr(_mm_getcsr() & ~0x6000u); }

}  // namespace

std::uint32_t DetectProcessorFeatures() {
    std::uint32_t flags = 0;
#if defined(__i386__)
    if (!CanToggleAlignmentCheck()) return 0;
    RunGuarded(&Probe, &flags);
#else
    // MMX, SSE and SSE2 belong to the 64-bit architecture: the identification
    // leaves are read, nothing needs probing.
    unsigned highest, eax, ebx, ecx, edx;
    __cpuid(0, highest, ebx, ecx, edx);
    if (highest >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        if (edx & (1u << 23)) flags |= kFeatureMMX;
        if (edx & (1u << 25)) {
            flags |= kFeatureSSE;
            if (edx & (1u << 26)) flags |= kFeatureSSE2;
            if (ecx & 1u) flags |= kFeatureSSE3;
        }
    }
#endif
    return flags;
}

void ResetFloatingPoint(bool sse) {
    asm volatile("fninit");
    if (sse) RoundSseToNearest();
}

bool HasStreamingStores() { return true; }

// The streaming kernels use only SSE (not SSE2) instructions: unaligned and
// aligned 16-byte loads, 16-byte non-temporal stores (movntps), prefetch and
// the store fence, so they run on every processor that reports SSE. The float
// registers carry raw bits; loads and stores of them never change a bit.
__attribute__((target("sse"))) void StreamFill(Byte* d, Byte value, std::size_t count) {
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
__attribute__((target("sse"))) void StreamMoveForward(Byte* d, const Byte* s, std::size_t count) {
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
__attribute__((target("sse"))) void StreamMoveBackward(Byte* d, const Byte* s, std::size_t count) {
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

const CrashRegisterLayout& GetCrashRegisterLayout() {
#if defined(__i386__)
    static const CrashRegisterLayout layout{
        "EIP", 8, 8, {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP"}, 7, true};
#else
    static const CrashRegisterLayout layout{
        "RIP", 16, 16,
        {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "RBP", "RSP", "R8", "R9", "R10", "R11", "R12", "R13", "R14",
         "R15"},
        7, true};
#endif
    return layout;
}

}  // namespace plat

#else  // neither 32- nor 64-bit x86

namespace plat {

std::uint32_t DetectProcessorFeatures() { return 0; }
void ResetFloatingPoint(bool) {}
bool HasStreamingStores() { return false; }

// Never called (HasStreamingStores is false); plain copies keep them correct.
void StreamFill(unsigned char* d, unsigned char value, std::size_t count) { std::memset(d, value, count); }
void StreamMoveForward(unsigned char* d, const unsigned char* s, std::size_t count) { std::memmove(d, s, count); }
void StreamMoveBackward(unsigned char* d, const unsigned char* s, std::size_t count) { std::memmove(d, s, count); }

const CrashRegisterLayout& GetCrashRegisterLayout() {
    static const CrashRegisterLayout layout{"PC", 2 * sizeof(void*), 1, {"SP"}, 0, false};
    return layout;
}

}  // namespace plat

#endif
