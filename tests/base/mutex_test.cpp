// The annotated Mutex: a thread that finds it taken tries again for a while, then sleeps like a
// std::mutex. Either way only one holder at a time, and a long hold ends every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace bw::test {
namespace {

TEST(Mutex, OneHolderAtATimeWhetherTheWaitersSpinOrSleep) {
    Mutex mutex;
    long counter = 0;  // guarded by mutex; a plain long, so a second holder would lose increments
    std::atomic<int> inside{0}, most_inside{0};
    std::atomic<bool> long_hold_done{false};
    constexpr int THREADS = 8, ROUNDS = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                MutexLock lock(mutex);
                const int now = ++inside;
                most_inside = std::max(most_inside.load(), now);
                ++counter;
                // Once, a hold far longer than the spin: the others go to sleep on it and wake.
                if (t == 0 && i == ROUNDS / 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    long_hold_done = true;
                }
                --inside;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(THREADS) * ROUNDS);
    EXPECT_EQ(most_inside.load(), 1) << "two holders at once";
    EXPECT_TRUE(long_hold_done.load());
    // Free again; while held, another thread's try_lock fails.
    bool other = true;
    mutex.lock();
    std::thread([&] {
        const bool got = mutex.try_lock();
        if (got) mutex.unlock();
        other = got;
    }).join();
    mutex.unlock();
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace bw::test
