/*
 * Builds log lines and hands each to the sink if one is set, else to standard error. Level and
 * sink are atomics, so they may change while other threads log. The mutex covers standard error
 * only, so a sink can be called from several threads at once.
 */
#include "base/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace bw::log {

namespace {
std::atomic<int> g_level{0};
std::atomic<Sink> g_sink{nullptr};
std::mutex g_mutex;

const char* level_name(Level l) {
    switch (l) {
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        default:
            return "INFO";
    }
}
}  // namespace

void set_level(Level level) {
    g_level.store(static_cast<int>(level));
}

void set_sink(Sink sink) {
    g_sink.store(sink);
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // The remainder is the part within the current second: 5123 ms since the epoch gives 123,
    // printed as ",123".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
    return out;
}

void write(Level level, std::string_view message) {
    if (static_cast<int>(level) < g_level.load()) return;
    std::string line = timestamp() + " " + level_name(level) + " " + std::string(message);
    // Loaded once, so the pointer tested is the one called even if set_sink runs in between.
    if (Sink sink = g_sink.load()) {
        sink(level, line);
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string mask_email(std::string_view email) {
    size_t at = email.rfind('@');
    std::string_view local = at == std::string_view::npos ? email : email.substr(0, at);
    // The first two characters, not bytes, so a Polish letter is never cut in half.
    size_t end = 0;
    for (int chars = 0; end < local.size() && chars < 2; ++chars) {
        ++end;
        // Bytes of the form 10xxxxxx continue a character: C5 82 61 is two characters, so end
        // becomes 3.
        while (end < local.size() && (static_cast<unsigned char>(local[end]) & 0xC0) == 0x80)
            ++end;
    }
    std::string head(local.substr(0, end));
    if (at == std::string_view::npos) return head + "***";
    return head + "***@" + std::string(email.substr(at + 1));
}

}  // namespace bw::log
