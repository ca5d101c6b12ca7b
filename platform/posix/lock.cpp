// Re-entrant lock: the slow paths of the futex lock (lock.h) on Linux; a
// recursive pthread mutex on other POSIX systems.
#include "platform/lock.h"

#if defined(__linux__)

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on a plain 32-bit word");

void RecursiveLock::Wait() {
    // From here on the word says that someone waits, so that the holder's
    // Leave wakes a sleeper; whoever finds it free takes it.
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
        syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kWaited, nullptr, nullptr, 0);
}

void RecursiveLock::Wake() { syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace plat

#else

#include <pthread.h>

#include <new>

namespace plat {

static_assert(sizeof(pthread_mutex_t) <= sizeof(RecursiveLock) && alignof(pthread_mutex_t) <= 8);

static pthread_mutex_t* Mutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mutex(storage_)); }

void RecursiveLock::Enter() { pthread_mutex_lock(Mutex(storage_)); }

void RecursiveLock::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

}  // namespace plat

#endif
