#include "base/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bw::test {
namespace {

TEST(SerialWorker, JobsOfManyCallersRunOneAtATimeOnOneThreadAndEachGetsItsOwnResult) {
    SerialWorker worker("test-worker");
    std::atomic<int> inside{0}, most_inside{0};
    std::atomic<bool> other_thread{false};
    std::thread::id seen;
    std::vector<long> results(16 * 200, -1);
    std::vector<std::thread> callers;
    for (int c = 0; c < 16; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < 200; ++i) {
                const long n = c * 200 + i;
                results[n] = worker.run([&, n] {
                    const int now = ++inside;
                    most_inside = std::max(most_inside.load(), now);
                    if (seen == std::thread::id()) seen = std::this_thread::get_id();
                    if (seen != std::this_thread::get_id()) other_thread = true;
                    --inside;
                    return n * 2;
                });
            }
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(most_inside.load(), 1) << "two jobs ran at once";
    EXPECT_FALSE(other_thread.load()) << "every job runs on the worker's one thread";
    EXPECT_NE(seen, std::this_thread::get_id());
    for (size_t n = 0; n < results.size(); ++n)
        ASSERT_EQ(results[n], static_cast<long>(n) * 2) << "job " << n;
}

TEST(SerialWorker, AJobsExceptionReachesItsCallerAndTheWorkerGoesOn) {
    SerialWorker worker("test-worker");
    EXPECT_THROW(worker.run([]() -> int { throw std::runtime_error("zepsute"); }), std::runtime_error);
    try {
        worker.run([] { throw std::invalid_argument("drugie"); });
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "drugie");
    }
    EXPECT_EQ(worker.run([] { return std::string("dalej"); }), "dalej");
}

TEST(SerialWorker, AJobThatHandsOverAnotherRunsItInPlace) {
    SerialWorker worker("test-worker");
    // Waiting for its own queue would never end; the inner job runs at once, on the same thread.
    const bool same = worker.run([&] {
        const auto outer = std::this_thread::get_id();
        return worker.run([&] { return std::this_thread::get_id() == outer; });
    });
    EXPECT_TRUE(same);
}

TEST(SerialWorker, TheDestructorWaitsForTheJobAlreadyHandedOver) {
    auto worker = std::make_unique<SerialWorker>("test-worker");
    std::atomic<bool> started{false}, finished{false};
    int result = 0;
    std::thread caller([&] {
        result = worker->run([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return 7;
        });
    });
    while (!started)
        std::this_thread::yield();
    worker.reset();
    EXPECT_TRUE(finished.load()) << "the worker went before the job it had begun was done";
    caller.join();
    EXPECT_EQ(result, 7);
    // A worker that never got a job has no thread to join.
    SerialWorker idle("test-idle");
}

}  // namespace
}  // namespace bw::test
