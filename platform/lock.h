// Re-entrant lock: a thread that holds it may enter it again, and must leave it
// as many times as it entered.
#pragma once
#include <cstddef>

namespace plat {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Enter();
    void Leave();

private:
    // Storage for the system object (a critical section on Windows, a
    // recursive mutex elsewhere); each platform source checks that it fits.
    alignas(8) unsigned char storage_[64];
};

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
