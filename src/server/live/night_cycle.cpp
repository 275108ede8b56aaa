/*
 * Turns clock time into game nights: it works out when a night runs on a zone's wall clock, cuts
 * it into equal slices, scatters police controls over it and plays both into the engine in time
 * order. A pass of `step` begins a night, catches up with whatever has fallen due, and closes the
 * night once its end has passed and its slices are played. The running night lives in `state_`,
 * guarded by `mutex_` during a step and written to disk after each change, so a restart goes on
 * from the last saved event. `info` and `window` use only the time, the zone and the balance, not
 * that state.
 */
#include "server/live/night_cycle.h"

#include <pthread.h>

#include <date/tz.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/log.h"
#include "content/config.h"
#include "server/accounts/accounts.h"

namespace bw {

namespace {

// Used on wall-clock numbers, where a day is exactly this long even on the dates when the clocks
// change.
constexpr double DAY = 86400;
constexpr double HOUR_SECONDS = 3600;
// Controls keep at most this far from the night's edges (less in a short night).
constexpr double CONTROL_MARGIN = 600;

// Whole seconds and the fraction of a time stamp, for the calendar functions.
std::pair<int64_t, double> split(double t) {
    // Floor, not a cast, so the fraction stays in [0, 1) before 1970 too: -0.25 gives -1 and 0.75.
    double whole = std::floor(t);
    return {static_cast<int64_t>(whole), t - whole};
}

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2, 7.5 gives 8.
int64_t round_even(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

// The member `key` as saved, null included (a null night is no night, a missing one is damage).
const Json* entry(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// The saved night checked field by field; throws std::runtime_error naming what is wrong.
Json checked_night(const Json& data) {
    if (!data.is_object()) throw std::runtime_error("to nie jest obiekt JSON");
    const Json* night = entry(data, "night");
    if (!night) throw std::runtime_error("brak pola night");
    // Becomes a null Json, the value `state_` has between nights.
    if (night->is_null()) return nullptr;
    if (!night->is_object()) throw std::runtime_error("night nie jest obiektem");
    auto number = [&](const char* key) {
        const Json* v = entry(*night, key);
        if (!v || !v->is_number() || !std::isfinite(v->get<double>()))
            throw std::runtime_error(std::string("złe pole ") + key);
        return v->get<double>();
    };
    auto whole = [&](const char* key) {
        const Json* v = entry(*night, key);
        if (!v || !v->is_number_integer()) throw std::runtime_error(std::string("złe pole ") + key);
        return v->get<int64_t>();
    };
    double start = number("start"), end = number("end");
    int64_t ticks = whole("ticks"), done = whole("done");
    if (!(start < end)) throw std::runtime_error("koniec nocy nie jest po jej początku");
    // At least one slice, because `step` divides by `ticks`. `done` equal to `ticks` is valid: the
    // slices are played but the night was not closed yet.
    if (ticks < 1 || done < 0 || done > ticks) throw std::runtime_error("złe liczby odcinków nocy");
    // The night of the content in force, give or take the hour a change of clocks adds or takes; a
    // slice is at least a minute. Anything else would play a night of absurd length.
    const auto& b = config::current()->balance;
    // With NIGHT_HOURS at 8, lengths from 7 to 9 hours pass, and a night of exactly 8 hours may
    // have at most 480 slices.
    const double length = static_cast<double>(b.NIGHT_HOURS) * HOUR_SECONDS;
    if (std::fabs((end - start) - length) > HOUR_SECONDS)
        throw std::runtime_error("długość nocy nie zgadza się z zawartością gry");
    if (static_cast<double>(ticks) > (end - start) / 60.0) throw std::runtime_error("za dużo odcinków nocy");
    const Json* controls = entry(*night, "controls");
    const Json* controlled = entry(*night, "controlled");
    if (!controls || !controls->is_array() || !controlled || !controlled->is_array())
        throw std::runtime_error("złe listy kontroli");
    // Rebuilt from the three checked members, so anything else in the file's controls is dropped.
    Json plan = Json::array();
    for (const auto& c : *controls) {
        const Json* at = c.is_object() ? entry(c, "at") : nullptr;
        const Json* high = c.is_object() ? entry(c, "high") : nullptr;
        const Json* finished = c.is_object() ? entry(c, "done") : nullptr;
        if (!at || !at->is_number() || !std::isfinite(at->get<double>()) || !high || !high->is_boolean() ||
            !finished || !finished->is_boolean())
            throw std::runtime_error("zła kontrola w planie");
        plan.push_back(Json{{"at", at->get<double>()}, {"high", *high}, {"done", *finished}});
    }
    for (const auto& id : *controlled) {
        if (!id.is_string()) throw std::runtime_error("zły klub na liście skontrolowanych");
    }
    return Json{{"start", start}, {"end", end},       {"ticks", ticks},
                {"done", done},   {"controls", plan}, {"controlled", *controlled}};
}

}  // namespace

// ---- Zone ----

Zone Zone::named(const std::string& name, bool warn) {
    Zone zone;
    try {
        const date::time_zone* tz = date::locate_zone(name);
        // The zone's rules are read on first use; a damaged file must fail here, not in a pass.
        tz->get_info(date::sys_seconds{});
        // Set only after the rules were read; on failure `tz_` stays null, and a null `tz_` makes
        // the conversions use the system's local time.
        zone.tz_ = tz;
    } catch (const std::exception&) {
        if (warn)
            log::warning(
                "Brak bazy stref czasowych (pakiet tzdata): noce liczone wg czasu systemu, nie polskiego.");
    }
    return zone;
}

Zone Zone::system_local() {
    return Zone();
}

const Zone& Zone::warsaw() {
    // A local static is initialised once even with several threads calling, so the lookup and its
    // warning are not repeated here.
    static const Zone zone = named("Europe/Warsaw", true);
    return zone;
}

// The local clock reading written as seconds, as if it were UTC, so that plain arithmetic finds
// midnights and hours. In Warsaw, time 0 gives 3600, because clocks there showed 01:00.
double Zone::to_wall(double t) const {
    auto [secs, frac] = split(t);
    if (tz_) {
        auto local = tz_->to_local(date::sys_seconds{std::chrono::seconds{secs}});
        return static_cast<double>(local.time_since_epoch().count()) + frac;
    }
    time_t tt = static_cast<time_t>(secs);
    struct tm tm {};
    localtime_r(&tt, &tm);
    return static_cast<double>(timegm(&tm)) + frac;
}

// The inverse of `to_wall`. With zone data, a reading that occurs twice when clocks go back means
// its first occurrence, and one skipped when they go forward means the moment of the change.
double Zone::from_wall(double wall) const {
    auto [secs, frac] = split(wall);
    if (tz_) {
        auto sys = tz_->to_sys(date::local_seconds{std::chrono::seconds{secs}}, date::choose::earliest);
        return static_cast<double>(sys.time_since_epoch().count()) + frac;
    }
    time_t tt = static_cast<time_t>(secs);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    // Lets mktime decide whether summer time applies; gmtime_r has just set the field to zero,
    // which would force winter time.
    tm.tm_isdst = -1;
    return static_cast<double>(mktime(&tm)) + frac;
}

// ---- NightCycle ----

NightCycle::NightCycle(GameEngine& engine, std::optional<std::filesystem::path> state_path, Clock clock,
                       std::optional<Zone> zone, std::optional<std::string> seed)
    : engine_(engine),
      path_(std::move(state_path)),
      clock_(clock ? std::move(clock) : Clock(system_clock_seconds)),
      zone_(zone ? *zone : Zone::warsaw()),
      rng_(seed ? Random(*seed) : Random()) {
    // Comes after the member initialisers because it needs the path and the engine.
    load();
}

NightCycle::~NightCycle() {
    // A pass uses this object's members, so the thread must be finished before they are destroyed.
    stop();
}

void NightCycle::load() {
    if (!path_) return;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent.
    if (!std::filesystem::exists(*path_, ec)) {
        // The first start has no file; clubs in the middle of a night mean it was lost.
        bool running = false;
        {
            std::lock_guard engine_lock(engine_.lock());
            for (const auto& club : engine_.clubs())
                running = running || !club->night.is_null();
        }
        if (running) {
            log::warning("Brak pliku stanu nocy %s, a kluby mają trwającą noc: cykl nocy zaczyna od nowa.",
                         path_->string());
        }
        return;
    }
    try {
        state_ = checked_night(parse_json(read_text(*path_)));
    } catch (const std::exception& e) {
        log::warning("Uszkodzony plik stanu nocy %s (%s): cykl nocy zaczyna bez zapisanej nocy.",
                     path_->string(), e.what());
        // Without a saved night, the next step inside the night's hours begins it again with a new
        // plan.
        state_ = nullptr;
    }
}

void NightCycle::save() {
    if (!path_) return;
    // Between nights this writes a null `night`, which `checked_night` accepts as no night.
    atomic_write(*path_, dump_pretty(Json{{"night", state_}}));
}

// The night running at `now`, or else the next one. With a start at 22 and 8 hours, 03:00 is
// before yesterday's end at 06:00, so the start moves back a day; 07:00 gets tonight's 22:00. The
// edges are converted separately, so a night with a clock change lasts an hour more or less in
// real time.
std::pair<double, double> NightCycle::window(double now) const {
    const auto& b = config::current()->balance;
    double wall = zone_.to_wall(now);
    double start = std::floor(wall / DAY) * DAY + static_cast<double>(b.NIGHT_START_HOUR) * HOUR_SECONDS;
    double length = static_cast<double>(b.NIGHT_HOURS) * HOUR_SECONDS;
    // Yesterday's night may still run.
    if (now < zone_.from_wall(start - DAY + length)) start -= DAY;
    return {zone_.from_wall(start), zone_.from_wall(start + length)};
}

std::string NightCycle::label(double time) const {
    double wall = zone_.to_wall(time);
    auto of_day = static_cast<int64_t>(std::floor(wall - std::floor(wall / DAY) * DAY));
    // "HH:MM" and its terminator need six bytes; seconds are cut off, not rounded.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day % 3600 / 60));
    return text;
}

Json NightCycle::info() const {
    return info(clock_());
}

// Takes no lock and does not look at `state_`: the phase follows the clock, even if the engine has
// not begun the night yet.
Json NightCycle::info(double now) const {
    const auto& b = config::current()->balance;
    auto [start, end] = window(now);
    bool night = start <= now && now < end;
    // By day `start` already is the coming night; during a night, a moment one minute after its
    // end makes `window` give the following one.
    double next = night ? window(end + 60).first : start;
    char start_label[8];
    std::snprintf(start_label, sizeof start_label, "%02d:00", static_cast<int>(b.NIGHT_START_HOUR));
    return Json{{"phase", night ? "night" : "day"},
                {"server_time", now},
                {"night_start", start},
                {"night_end", end},
                {"next_night_start", next},
                {"start_label", start_label},
                {"end_label", label(end)}};
}

void NightCycle::attach(GameService& service) {
    // The callback keeps a bare `this`, so this object must outlive the service's use of it.
    service.set_cycle([this] { return info(); });
}

// Random times at least `gap` apart: the gaps are first taken out of the usable span, sorted
// offsets are drawn in what is left, and control i gets i gaps back. For 8 hours, 3 controls and a
// 60-minute gap, `free` is 27600 - 7200 = 20400 s; offsets 1000, 5000 and 20400 give 1600, 9200
// and 28200 s after the start.
Json NightCycle::plan_controls(double start, double end) {
    const auto& b = config::current()->balance;
    Json plan = Json::array();
    int64_t count = b.POLICE_CONTROLS;
    if (count <= 0) return plan;
    double gap = static_cast<double>(b.POLICE_CONTROL_GAP_MINUTES) * 60.0;
    double margin = std::min(CONTROL_MARGIN, (end - start) / 10.0);
    double low = start + margin, high = end - margin;
    double free = (high - low) - gap * static_cast<double>(count - 1);
    // Too many controls for the gap: they are spaced evenly with no randomness. Ten in the same 8
    // hours get a gap of 2760 s instead of 3600.
    if (free < 0) {
        gap = (high - low) / static_cast<double>(count);
        free = 0;
    }
    std::vector<double> offsets;
    for (int64_t i = 0; i < count; ++i)
        offsets.push_back(rng_.uniform(0.0, free));
    // The order matters twice: it keeps the gaps, and `step` takes the first control not done as
    // the earliest.
    std::sort(offsets.begin(), offsets.end());
    // Exactly one control of the night is the high one.
    int64_t strict = rng_.randint(0, count - 1);
    for (int64_t i = 0; i < count; ++i) {
        plan.push_back(Json{{"at", low + offsets[static_cast<size_t>(i)] + static_cast<double>(i) * gap},
                            {"high", i == strict},
                            {"done", false}});
    }
    return plan;
}

void NightCycle::step() {
    step(clock_());
}

// Holds `mutex_` for the whole pass, engine calls included. `now` only decides what is due; events
// are played with their own planned times.
void NightCycle::step(double now) {
    MutexLock lock(mutex_);
    const auto& b = config::current()->balance;
    if (state_.is_null()) {
        auto [start, end] = window(now);
        // A night that passed entirely without a saved state is not made up for.
        if (!(start <= now && now < end)) return;
        // 8 hours in 15-minute slices make 32; never below one, since the slice length is divided
        // by it.
        int64_t ticks = std::max<int64_t>(1, round_even(static_cast<double>(b.NIGHT_HOURS) * 60.0 /
                                                        static_cast<double>(b.NIGHT_TICK_MINUTES)));
        Json controls = plan_controls(start, end);
        // Counted here because `controls` is moved into the state before the log line.
        size_t planned = controls.size();
        // The state exists only once the engine has begun the night; a failed begin is tried again.
        engine_.cycle_begin(label(start));
        state_ = Json{{"start", start},
                      {"end", end},
                      {"ticks", ticks},
                      {"done", 0},
                      {"controls", std::move(controls)},
                      {"controlled", Json::array()}};
        log::info("Noc się zaczęła (%s), %d kontroli policji", label(start), static_cast<int>(planned));
        save();
    }
    // Read from the state, not the balance, so new constants do not shift a night already running.
    // After a late begin, `start` is still the planned hour and the loop below plays everything
    // missed since.
    const double start = state_["start"].get<double>();
    const double end = state_["end"].get<double>();
    const int64_t ticks = state_["ticks"].get<int64_t>();
    const double slice = (end - start) / static_cast<double>(ticks);
    // A stop ends the catching up between two slices; the next start goes on from the saved state.
    while (!thread_.stopping()) {
        int64_t done = state_["done"].get<int64_t>();
        // Stays empty once all slices are played, which leaves only controls to consider.
        std::optional<double> next_slice;
        // The last slice falls exactly on the end, whatever the rounding of the slices before.
        if (done < ticks)
            next_slice = done + 1 == ticks ? end : start + static_cast<double>(done + 1) * slice;
        Json* control = nullptr;
        for (auto& c : state_["controls"]) {
            if (!c["done"].get<bool>()) {
                control = &c;
                break;
            }
        }
        double at = control ? (*control)["at"].get<double>() : 0.0;
        // The earlier event goes first, and a slice wins a tie. With 900 s slices, a control at
        // 1600 s comes after the slice at 900 and before the one at 1800.
        if (control && at <= now && (!next_slice || at < *next_slice)) {
            std::set<std::string> controlled;
            for (const auto& id : state_["controlled"])
                controlled.insert(id.get<std::string>());
            // The control is marked done only after this returns; if it throws, the next pass
            // tries the same control again.
            std::optional<std::string> hit =
                engine_.cycle_control((*control)["high"].get<bool>(), label(at), controlled, at);
            (*control)["done"] = true;
            if (hit) state_["controlled"].push_back(*hit);
            save();
        } else if (next_slice && *next_slice <= now) {
            // Each slice carries an equal share of the night, 1/32 when there are 32.
            engine_.cycle_tick(1.0 / static_cast<double>(ticks), label(*next_slice), *next_slice);
            state_["done"] = done + 1;
            save();
        } else {
            break;
        }
    }
    // A stop in the middle of catching up leaves slices unplayed, so the night stays open. The
    // state is cleared only after the engine has ended the night; a failure there is tried again
    // on the next pass.
    if (now >= end && state_["done"].get<int64_t>() >= ticks) {
        engine_.cycle_end(label(end));
        log::info("Noc się skończyła (%s)", label(end));
        state_ = nullptr;
        save();
    }
}

// The thread's body: no exception may leave it, and `state_` keeps its progress for the next pass.
void NightCycle::pass() {
    try {
        step();
    } catch (const StoreUnavailable&) {
        // Logged once by the store; the next pass tries again.
    } catch (const std::exception& e) {
        log::error("Błąd cyklu nocy: %s", e.what());
    } catch (...) {
        log::error("Błąd cyklu nocy: nieznany wyjątek");
    }
}

void NightCycle::start(double pass_seconds) {
    thread_.start("night-cycle", pass_seconds, [this] { pass(); });
}

void NightCycle::stop() {
    // The loop in `step` checks the stop flag between events, so a long catch-up need not finish
    // first.
    thread_.stop();
}

Json NightCycle::state() const {
    MutexLock lock(mutex_);
    // A copy made under the lock; the caller waits while a step is running.
    return state_;
}

}  // namespace bw
