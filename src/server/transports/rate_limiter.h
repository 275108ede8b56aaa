// The server's limit of requests per client address: a token bucket per address, shared by the TCP
// and the web server so that a client's requests count together whichever way they arrive. Any
// thread may call `allow`; the limiter's lock is never held while another lock is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "base/thread_annotations.h"

namespace bw {

inline constexpr double RATE = 10.0;   // tokens per second
inline constexpr double BURST = 60.0;  // bucket capacity
// Above this many tracked addresses, addresses whose bucket would be full again are forgotten.
inline constexpr std::size_t MAX_TRACKED = 50000;

// The refusal both servers send; Polish only, like the servers' other protocol texts.
inline constexpr const char* RATE_LIMITED_ERROR = "Za dużo żądań naraz. Odczekaj chwilę i spróbuj ponownie.";

// {"ok": false, "error": RATE_LIMITED_ERROR, "rate_limited": true}
Json rate_limited_reply();

// A positive, finite number from the environment variable `name`, else `fallback` (missing, empty,
// not a number, zero, negative, infinite or NaN).
double positive_from_env(const char* name, double fallback);

class RateLimiter {
  public:
    // Seconds from a monotonic clock.
    using Clock = std::function<double()>;

    // Without values, `rate` comes from BW_RATE_LIMIT and `burst` from BW_RATE_BURST. A value that is
    // not positive and finite gives the default.
    explicit RateLimiter(std::optional<double> rate = std::nullopt,
                         std::optional<double> burst = std::nullopt, Clock clock = nullptr);

    // True when this request of `address` fits into the limit; it then takes one token.
    bool allow(std::string_view address);

    double rate() const { return rate_; }
    double burst() const { return burst_; }
    std::size_t tracked() const;

  private:
    struct Bucket {
        double tokens;
        double last;
    };

    double rate_;
    double burst_;
    Clock clock_;
    mutable Mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_ BW_GUARDED_BY(mutex_);
};

}  // namespace bw
