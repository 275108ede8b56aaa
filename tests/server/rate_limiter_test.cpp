#include "server/transports/rate_limiter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace bw {
namespace {

// A clock the test moves by hand.
struct FakeClock {
    double now = 1000.0;
    RateLimiter::Clock fn() {
        return [this] { return now; };
    }
};

int allowed_in_a_row(RateLimiter& limiter, const std::string& address, int tries) {
    int n = 0;
    for (int i = 0; i < tries; ++i)
        n += limiter.allow(address) ? 1 : 0;
    return n;
}

TEST(RateLimiter, BurstThenRefillAtTheRate) {
    FakeClock clock;
    RateLimiter limiter(RATE, BURST, clock.fn());
    EXPECT_EQ(allowed_in_a_row(limiter, "10.0.0.1", 60), 60);
    EXPECT_FALSE(limiter.allow("10.0.0.1"));
    EXPECT_TRUE(limiter.allow("10.0.0.2")) << "another address has its own bucket";

    clock.now += 0.1;
    EXPECT_TRUE(limiter.allow("10.0.0.1"));
    EXPECT_FALSE(limiter.allow("10.0.0.1"));

    // An idle address refills to the burst and no further.
    clock.now += 3600;
    EXPECT_EQ(allowed_in_a_row(limiter, "10.0.0.1", 100), 60);
}

TEST(RateLimiter, RefusalDoesNotLengthenTheWait) {
    FakeClock clock{0.0};  // near zero the steps of 0.05 s add up exactly
    RateLimiter limiter(RATE, BURST, clock.fn());
    allowed_in_a_row(limiter, "a", 60);
    clock.now += 0.05;  // half a token
    EXPECT_FALSE(limiter.allow("a"));
    clock.now += 0.05;  // the other half
    EXPECT_TRUE(limiter.allow("a"));
}

TEST(RateLimiter, SettingsFromTheEnvironment) {
    // clang-format off
    const struct { const char* label; const char* rate; const char* burst; double want_rate; double want_burst; } cases[] = {
        {"unset",            nullptr, nullptr, 10,  60},
        {"empty",            "",      "",      10,  60},
        {"not a number",     "abc",   "1x",    10,  60},
        {"zero",             "0",     "0",     10,  60},
        {"negative",         "-5",    "-1",    10,  60},
        {"not finite",       "inf",   "nan",   10,  60},
        {"valid",            "2.5",   "100",   2.5, 100},
        {"blanks and plus",  " +20 ", "\t7\n", 20,  7},
    };
    // clang-format on
    auto set = [](const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const auto& c : cases) {
        set("BW_RATE_LIMIT", c.rate);
        set("BW_RATE_BURST", c.burst);
        RateLimiter limiter;
        EXPECT_DOUBLE_EQ(limiter.rate(), c.want_rate) << c.label;
        EXPECT_DOUBLE_EQ(limiter.burst(), c.want_burst) << c.label;
    }
    // Values given in code win over the environment; unusable ones fall back to the defaults.
    set("BW_RATE_LIMIT", "3");
    RateLimiter given(1.0, 5.0);
    EXPECT_DOUBLE_EQ(given.rate(), 1.0);
    EXPECT_DOUBLE_EQ(given.burst(), 5.0);
    RateLimiter unusable(0.0, -1.0);
    EXPECT_DOUBLE_EQ(unusable.rate(), RATE);
    EXPECT_DOUBLE_EQ(unusable.burst(), BURST);
    unsetenv("BW_RATE_LIMIT");
    unsetenv("BW_RATE_BURST");
}

TEST(RateLimiter, ForgetsOnlyIdleAddressesOnceOverTheLimit) {
    FakeClock clock;  // starts at 1000 s
    RateLimiter limiter(RATE, BURST, clock.fn());
    const size_t group = MAX_TRACKED / 2 - 1;
    for (size_t i = 0; i < group; ++i)
        limiter.allow("old-" + std::to_string(i));
    clock.now = 1001;
    allowed_in_a_row(limiter, "edge", 60);  // exactly burst / rate = 6 s idle at the sweep
    clock.now = 1001.5;
    limiter.allow("recent");
    clock.now = 1005;
    for (size_t i = 0; i < group; ++i)
        limiter.allow("new-" + std::to_string(i));
    ASSERT_EQ(limiter.tracked(), MAX_TRACKED);

    clock.now = 1007;
    limiter.allow("new-0");
    EXPECT_EQ(limiter.tracked(), MAX_TRACKED) << "at the limit nothing is forgotten";

    EXPECT_TRUE(limiter.allow("caller"));
    EXPECT_EQ(limiter.tracked(), group + 2) << "the new group, recent and the caller remain";
    // A forgotten bucket comes back full, as it would have been.
    EXPECT_EQ(allowed_in_a_row(limiter, "edge", 61), 60);
}

TEST(RateLimiter, ConcurrentRequestsNeverOverspendTheBucket) {
    FakeClock clock;
    RateLimiter limiter(RATE, BURST, clock.fn());
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] { allowed += allowed_in_a_row(limiter, "10.1.1.1", 50); });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(allowed.load(), 60);
}

TEST(RateLimiter, RefusalReply) {
    EXPECT_EQ(
        rate_limited_reply(),
        Json::parse(R"({"ok": false, "error": "Za dużo żądań naraz. Odczekaj chwilę i spróbuj ponownie.",
                              "rate_limited": true})"));
}

}  // namespace
}  // namespace bw
