// Thread-local slots (pthread keys) and atomic counters.
#include "platform/thread.h"

#include <pthread.h>

namespace plat {

// Wraps pthread keys as thread-local slots and compiler atomics as counters. Keys have no
// destructor, so a stored pointer is not freed when its thread ends or its slot is released. Both
// counter functions return the value after the change.
TlsSlot TlsAllocate() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return kNoTlsSlot;
    return static_cast<TlsSlot>(key);
}

void TlsRelease(TlsSlot slot) {
    if (slot != kNoTlsSlot) pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* TlsGet(TlsSlot slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

bool TlsSet(TlsSlot slot, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

std::int32_t AtomicIncrement(volatile std::int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

std::int32_t AtomicDecrement(volatile std::int32_t* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

}  // namespace plat
