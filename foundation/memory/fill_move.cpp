// krtFill and krtMove: the plain paths here, the streaming SSE paths in the
// platform layer (processor.h).
#include "foundation/memory/memory.h"

#include <cstring>

#include "platform/processor.h"

namespace {

using Byte = unsigned char;

inline void store8(Byte* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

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


}  // namespace

bool krtUsesStreamingPath(std::size_t count) {
    return count >= kStreamingThreshold && (krtGetEnabledProcessorFeatures() & vktProcessorSSE) != 0 &&
           plat::HasStreamingStores();
}

void krtFill(void* destination, int value, std::size_t count) {
    Byte* d = static_cast<Byte*>(destination);
    const Byte v = static_cast<Byte>(value);
    if (krtUsesStreamingPath(count)) {
        plat::StreamFill(d, v, count);
        return;
    }
    fillPlain(d, v, count);
}

void krtMove(void* destination, const void* source, std::size_t count) {
    Byte* d = static_cast<Byte*>(destination);
    const Byte* s = static_cast<const Byte*>(source);
    if (d == s || count == 0) return;
    if (krtUsesStreamingPath(count)) {
        if (d < s) {
            plat::StreamMoveForward(d, s, count);
        } else {
            plat::StreamMoveBackward(d, s, count);
        }
        return;
    }
    std::memmove(d, s, count);
}
