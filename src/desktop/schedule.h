// The online window's clock to the next night and its poll schedule, from the server's night-cycle
// record. Times are seconds since the epoch; the local time is passed in, so the rules are tested
// without a clock or a window. Used on the user-interface thread.
#pragma once

#include <string>

#include "base/json.h"

namespace bw::desktop {

// Seconds between polls while a night runs and by day.
inline constexpr double POLL_NIGHT_SECONDS = 30;
inline constexpr double POLL_DAY_SECONDS = 120;
// A cycle moment younger than this (by the server's clock) triggers a poll at once.
inline constexpr double EDGE_SECONDS = 2;

class CycleClock {
  public:
    // Keeps a reply's non-empty `cycle` record and the server's clock offset measured at `local_now`.
    void take(const Json& reply, double local_now);
    bool known() const { return cycle_.is_object() && !cycle_.empty(); }
    const Json& cycle() const { return cycle_; }
    double offset() const { return offset_; }
    double server_now(double local_now) const { return local_now + offset_; }
    // night_start <= now < night_end by the server's clock.
    bool night_runs(double local_now) const;
    // The cycle moment (night_start, night_end or next_night_start) that the server's time is less
    // than EDGE_SECONDS past, else 0.
    double edge(double local_now) const;
    // "Noc trwa do ..." or "Do rozpoczęcia nocy (...): ...", or the text for a missing record.
    std::string text(double local_now) const;

  private:
    Json cycle_ = nullptr;
    double offset_ = 0;
};

class PollSchedule {
  public:
    // `every` > 0 replaces both regular intervals (a development run's test setting).
    explicit PollSchedule(double every = 0) : every_(every) {}
    // True when a poll is due at `local_now` (the regular time has come or a cycle moment has just
    // passed); it then sets the next regular poll 30 s on by night, 120 s by day. One cycle moment
    // brings one poll, though the one-second timer sees it twice within EDGE_SECONDS.
    bool due(const CycleClock& clock, double local_now);
    double next_poll() const { return next_poll_; }

  private:
    double every_ = 0;
    double next_poll_ = 0;
    double last_edge_ = 0;
};

}  // namespace bw::desktop
