// Re-entrant lock: a critical section.
#include "platform/lock.h"

#include <windows.h>

#include <new>

namespace plat {

// The critical section lives in the lock's own `storage_`, built by the constructor and reached
// through Section; the build stops if it would not fit there.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RecursiveLock) && alignof(CRITICAL_SECTION) <= 8);

static CRITICAL_SECTION* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage_)); }

void RecursiveLock::Enter() { EnterCriticalSection(Section(storage_)); }

// Each Enter needs one Leave, from the same thread.
void RecursiveLock::Leave() { LeaveCriticalSection(Section(storage_)); }

}  // namespace plat
