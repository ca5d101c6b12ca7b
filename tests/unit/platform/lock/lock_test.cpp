#include "platform/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Entered three times, the lock stays held until it is left three times.
TEST(RecursiveLock, NestedEntriesHoldItUntilTheLastLeave) {
    plat::RecursiveLock lock;
    std::atomic<bool> taken{false};
    lock.Enter();
    lock.Enter();
    lock.Enter();
    std::thread other([&] {
        plat::LockGuard guard(lock);
        taken = true;
    });
    lock.Leave();
    lock.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load()) << "another thread entered a lock still held once";
    lock.Leave();
    other.join();
    EXPECT_TRUE(taken.load());
}

// Threads that increment a plain counter under the lock (entered twice each
// time) lose no increment.
TEST(RecursiveLock, ExcludesOtherThreads) {
    plat::RecursiveLock lock;
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                plat::LockGuard outer(lock);
                plat::LockGuard inner(lock);
                const long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Entered while this is the process's only thread (when the lock takes no
// atomic operation), then a thread is started: it waits until the lock is
// left, and the lock works between the two afterwards. Run in a process of
// its own (started afresh, not forked), so that the threads of the tests
// before do not count.
TEST(RecursiveLock, HeldWhileTheSecondThreadStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
#ifdef PLAT_KNOWS_SINGLE_THREADED
            if (!__libc_single_threaded) std::exit(2);
#endif
            plat::RecursiveLock lock;
            std::atomic<int> inside{0};
            lock.Enter();
            std::thread other([&] {
                for (int i = 0; i < 1000; ++i) {
                    plat::LockGuard guard(lock);
                    inside.fetch_add(1);
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int early = inside.load();
            lock.Leave();
            for (int i = 0; i < 1000; ++i) {
                plat::LockGuard guard(lock);
                inside.fetch_add(1);
            }
            other.join();
            std::exit(early == 0 && inside.load() == 2000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
