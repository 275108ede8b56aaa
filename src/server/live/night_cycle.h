// NightCycle: the online game's nights at fixed hours of Polish time. One pass (`step`) begins the
// night for every club when its hour has come, plays the night in equal slices, sends the police on
// the controls planned for the night and ends it, each through an engine hook. The running night and
// its plan are saved to a small state file after every step, so a restart in the middle of a night
// catches up what it missed and repeats nothing. `info` tells clients when nights start and end.
//
// Threads: `start` runs the passes on a thread of its own until `stop`; a pass holds the cycle's lock
// and takes the engine's lock inside each hook. `info`, `window` and `label` read only the clock and
// the constants and may be called from any thread (request threads do).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/periodic_thread.h"
#include "base/random.h"
#include "base/thread_annotations.h"
#include "engine/game_engine.h"

namespace date {
class time_zone;
}

namespace bw {

class GameService;

// A wall clock: a zone of the system's time-zone database, or the system's local time when that
// database (or the zone) is missing. Copies are cheap; any thread may use one.
class Zone {
  public:
    // The zone `name`, or the system's local time (`fallback()` true) when it cannot be found; with
    // `warn` the fallback logs the warning that nights follow the system clock.
    static Zone named(const std::string& name, bool warn = false);
    // The system's local time.
    static Zone system_local();
    // "Europe/Warsaw", looked up once per process; a fallback is logged then, once.
    static const Zone& warsaw();

    bool fallback() const { return tz_ == nullptr; }
    // Wall-clock seconds: the local date and time of `t` counted as if it were UTC, so that calendar
    // days and hours can be added without regard to daylight saving.
    double to_wall(double t) const;
    // The time stamp of a wall-clock moment: the earlier one in an hour that repeats, the moment of
    // the change for an hour that the clocks skip.
    double from_wall(double wall) const;

  private:
    const date::time_zone* tz_ = nullptr;
};

class NightCycle {
  public:
    // Seconds between the passes of the background thread.
    static constexpr double PASS_SECONDS = 5;
    // File name of the state beside the database.
    static constexpr const char* STATE_FILE = "night.json";

    // Reads the saved night from `state_path` when the file exists; a damaged file is logged and
    // treated as no night. No path: nothing is saved. No clock: the wall clock. No zone: Warsaw.
    // No seed: an unseeded generator for the control plan. REQUIRES: the engine outlives the cycle
    // (the destructor stops the thread).
    NightCycle(GameEngine& engine, std::optional<std::filesystem::path> state_path, Clock clock = nullptr,
               std::optional<Zone> zone = std::nullopt, std::optional<std::string> seed = std::nullopt);
    ~NightCycle();
    NightCycle(const NightCycle&) = delete;
    NightCycle& operator=(const NightCycle&) = delete;

    // (start, end) of the night running at `now`, or of the next one when none runs.
    std::pair<double, double> window(double now) const;
    // The local time of `time` in the zone as "HH:MM".
    std::string label(double time) const;
    // The cycle record for clients: phase, server_time, night_start, night_end, next_night_start,
    // start_label, end_label.
    Json info() const;
    Json info(double now) const;
    // Makes `service` add the cycle record to its replies (and refuse "open_night", plan cleaning).
    // REQUIRES: called before the service serves requests; this cycle outlives the service's use.
    void attach(GameService& service);

    // One pass of the scheduler at the clock's time, or at `now`. Throws what a hook or the saving
    // throws; the step that failed is tried again by the next pass.
    void step();
    void step(double now);
    // One pass as the thread runs it: a failure is logged, not thrown.
    void pass();

    // Starts the thread "night-cycle": a pass at once, then one every `pass_seconds`.
    // REQUIRES: not running.
    void start(double pass_seconds = PASS_SECONDS);
    // Raises the stop flag and waits for the thread to finish the slice it plays: a pass catching up
    // on many slices ends between two of them. Idempotent.
    void stop();
    // Whether stop() was called. Any thread.
    bool stopping() const { return thread_.stopping(); }

    // A copy of the running night's state, or null between nights.
    Json state() const;

  private:
    Json plan_controls(double start, double end);
    void save() BW_REQUIRES(mutex_);
    // Only the constructor calls it, before another thread can see the cycle.
    void load() BW_NO_THREAD_SAFETY_ANALYSIS;

    GameEngine& engine_;
    std::optional<std::filesystem::path> path_;
    Clock clock_;
    Zone zone_;
    Random rng_;

    mutable Mutex mutex_;  // held by a whole step
    Json state_ BW_GUARDED_BY(mutex_) = nullptr;

    PeriodicThread thread_;
};

}  // namespace bw
