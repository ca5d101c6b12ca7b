// Thread-local slots and atomic counters.
#pragma once
#include <cstdint>

namespace plat {

// A slot holds one pointer per thread, null until the thread sets it.
using TlsSlot = std::uint32_t;
constexpr TlsSlot kNoTlsSlot = 0xFFFFFFFFu;

TlsSlot TlsAllocate();             // kNoTlsSlot when none is left
void TlsRelease(TlsSlot slot);
void* TlsGet(TlsSlot slot);
bool TlsSet(TlsSlot slot, void* value);

// Atomic increment and decrement; both return the new value.
std::int32_t AtomicIncrement(volatile std::int32_t* value);
std::int32_t AtomicDecrement(volatile std::int32_t* value);

}  // namespace plat
