// Server log: one line per event on standard error, "YYYY-MM-DD HH:MM:SS,mmm LEVEL message".
// Messages are Polish and use printf-style placeholders. Any thread may log; lines never interleave.
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>

namespace bw::log {

enum class Level { Info, Warning, Error };

// Lines below this level are dropped (INFO by default).
void set_level(Level level);

// Writes one finished line; tests may redirect the sink.
void write(Level level, std::string_view message);

// Replaces the sink (nullptr restores standard error). Tests only.
using Sink = void (*)(Level, const std::string& line);
void set_sink(Sink sink);

// The local time stamp of a log line.
std::string timestamp();

template <class... A>
void info(const char* format, const A&... args) {
    write(Level::Info, fmt::sprintf(format, args...));
}
template <class... A>
void warning(const char* format, const A&... args) {
    write(Level::Warning, fmt::sprintf(format, args...));
}
template <class... A>
void error(const char* format, const A&... args) {
    write(Level::Error, fmt::sprintf(format, args...));
}

// "ab***@example.com": the first two characters of the local part, then the domain.
std::string mask_email(std::string_view email);

}  // namespace bw::log
