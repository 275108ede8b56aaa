// Collects the program's log lines while it lives. The log sink is a plain function, hence the
// static store; one capture at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace bw::test {

class LogCapture {
  public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        log::set_sink([](log::Level, const std::string& line) {
            std::lock_guard lock(mutex());
            lines().push_back(line);
        });
    }
    ~LogCapture() { log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    // The lines that contain `text`.
    std::vector<std::string> with(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& l : all())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    // The message part of every line: without the time stamp, with the level.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : all())
            out.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
        return out;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> v;
        return v;
    }
};

}  // namespace bw::test
