// Thread-local slots and interlocked counters.
#include "platform/thread.h"

#include <windows.h>

namespace plat {

// Passes thread-local slots and counters on to Win32, turning the system's out-of-indexes value
// into kNoTlsSlot, which TlsRelease then ignores.
TlsSlot TlsAllocate() {
    DWORD slot = TlsAlloc();
    return slot == TLS_OUT_OF_INDEXES ? kNoTlsSlot : static_cast<TlsSlot>(slot);
}

void TlsRelease(TlsSlot slot) {
    if (slot != kNoTlsSlot) TlsFree(slot);
}

void* TlsGet(TlsSlot slot) { return TlsGetValue(slot); }

bool TlsSet(TlsSlot slot, void* value) { return TlsSetValue(slot, value) != 0; }

// Returns the value this call produced, so no separate read of the counter is needed.
std::int32_t AtomicIncrement(volatile std::int32_t* value) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

std::int32_t AtomicDecrement(volatile std::int32_t* value) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

}  // namespace plat
