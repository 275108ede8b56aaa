// The owned background thread every service runs on: a pass at once, stop() waking a long wait and
// joining, a second start refused, sleep() cut short by stop().
#include "base/periodic_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace bw {
namespace {

TEST(PeriodicThread, RunsAPassAtOnceAndStopWakesTheWait) {
    PeriodicThread thread;
    std::atomic<int> passes{0};
    // An hour between passes: only stop() can end the wait.
    thread.start("test", 3600, [&] { ++passes; });
    EXPECT_THROW(thread.start("test", 1, [] {}), std::logic_error);
    thread.stop();
    EXPECT_EQ(passes.load(), 1) << "the first pass runs even when stop() follows at once";
    EXPECT_TRUE(thread.stopping());
    EXPECT_TRUE(thread.sleep(3600)) << "a stopped thread's sleep returns at once";
    thread.stop();  // idempotent

    // Restartable, and passes repeat at the interval.
    passes = 0;
    thread.start("test", 0.001, [&] {
        if (++passes == 5) thread.sleep(3600);  // waits here until stop()
    });
    while (passes.load() < 5)
        std::this_thread::yield();
    thread.stop();
    EXPECT_EQ(passes.load(), 5);
}

}  // namespace
}  // namespace bw
