// Re-entrant lock: the slow paths of the futex lock (lock.h).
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
#error "the re-entrant lock is built on the Linux futex (platform/lock.h)"
#endif
