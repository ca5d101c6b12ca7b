// Re-entrant lock: a thread that holds it may enter it again, and must leave it
// as many times as it entered.
#pragma once
#include <cstddef>

#if defined(__linux__)
#include <atomic>
#include <cstdint>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define PLAT_KNOWS_SINGLE_THREADED 1
#endif
#endif

namespace plat {

#if defined(__linux__)

// A word the kernel waits on (futex), the owner and the depth. Entering and
// leaving a lock nobody else wants costs one atomic exchange each way, and
// none while the process has a single thread (the C library tells), as its
// own allocator does: the heap takes this lock on every call.
class RecursiveLock {
public:
    RecursiveLock() = default;
    ~RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Enter() {
        const std::uintptr_t self = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        if (SingleThreaded()) {
            // No other thread exists that could hold or want the lock.
            state_.store(kHeld, std::memory_order_relaxed);
        } else {
            std::uint32_t expected = kFree;
            if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                Wait();
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void Leave() {
        if (--depth_) return;
        owner_.store(0, std::memory_order_relaxed);
        // Asked now, not when the lock was entered: a thread started while it
        // was held may be waiting. (A process that has been single-threaded
        // since has none.)
        if (SingleThreaded()) {
            state_.store(kFree, std::memory_order_relaxed);
        } else if (state_.exchange(kFree, std::memory_order_release) == kWaited) {
            Wake();
        }
    }

private:
    static constexpr std::uint32_t kFree = 0, kHeld = 1, kWaited = 2;
    // An address that no other living thread shares.
    static std::uintptr_t ThreadTag() {
        static thread_local char tag;
        return reinterpret_cast<std::uintptr_t>(&tag);
    }
    static bool SingleThreaded() {
#ifdef PLAT_KNOWS_SINGLE_THREADED
        return __libc_single_threaded != 0;
#else
        return false;
#endif
    }
    void Wait();  // takes the lock, sleeping while another thread holds it
    void Wake();  // one sleeping thread tries again

    std::atomic<std::uint32_t> state_{kFree};
    std::uint32_t depth_ = 0;  // read and written by the owner only
    std::atomic<std::uintptr_t> owner_{0};
};

#else

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Enter();
    void Leave();

private:
    // Storage for the system object (a critical section); the Windows
    // source checks that it fits.
    alignas(8) unsigned char storage_[64];
};

#endif

// Holds a lock for the lifetime of a scope.
class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace plat
