#include "server/transports/rate_limiter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "base/log.h"

namespace bw {

namespace {

std::optional<double> parse_positive(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // NaN and infinity would make every comparison of the bucket meaningless.
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

double valid_or(std::optional<double> value, double fallback) {
    return value && std::isfinite(*value) && *value > 0 ? *value : fallback;
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Json rate_limited_reply() {
    return Json{{"ok", false}, {"error", RATE_LIMITED_ERROR}, {"rate_limited", true}};
}

double positive_from_env(const char* name, double fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || *raw == '\0') return fallback;
    if (auto value = parse_positive(raw)) return *value;
    log::warning("Niepoprawna wartość %s=%s, używam %g", name, raw, fallback);
    return fallback;
}

RateLimiter::RateLimiter(std::optional<double> rate, std::optional<double> burst, Clock clock)
    : rate_(rate ? valid_or(rate, RATE) : positive_from_env("BW_RATE_LIMIT", RATE)),
      burst_(burst ? valid_or(burst, BURST) : positive_from_env("BW_RATE_BURST", BURST)),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)) {}

bool RateLimiter::allow(std::string_view address) {
    const double now = clock_();  // outside the lock: a slow clock must not hold up other threads
    MutexLock lock(mutex_);
    Bucket& b = buckets_.try_emplace(std::string(address), Bucket{burst_, now}).first->second;
    double tokens = std::min(burst_, b.tokens + (now - b.last) * rate_);
    bool allowed = tokens >= 1;
    // A refusal also moves the time, so the refill just counted is not counted again.
    b = Bucket{allowed ? tokens - 1 : tokens, now};
    if (buckets_.size() > MAX_TRACKED) {
        // A bucket idle this long is full again, so forgetting it changes no later answer.
        const double idle = burst_ / rate_;
        std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.last >= idle; });
    }
    return allowed;
}

std::size_t RateLimiter::tracked() const {
    MutexLock lock(mutex_);
    return buckets_.size();
}

}  // namespace bw
