// The real football fixtures as the rules read them: which football team plays at home on which date
// and at what time. The fixtures feed fills it from its own thread ("football") while the engine's
// threads read it, so the whole table is replaced in one step and every reader sees either the old
// table or the new one, never a mix. The feed learns the teams' ids and the fixtures through a request
// function (the real one talks to API-Football, server/football.h) and keeps them in a cache file, so
// a restart soon after a refresh asks nothing. All public members are safe to call from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"
#include "base/periodic_thread.h"
#include "base/thread_annotations.h"

namespace bw {

inline constexpr const char* FOOTBALL_KEY_ENV = "BW_FOOTBALL_KEY";
inline constexpr const char* FOOTBALL_FILE = "football.json";
inline constexpr int DAYS_AHEAD = 7;
inline constexpr int REFRESH_HOURS = 12;
inline constexpr int RETRY_MINUTES = 60;
inline constexpr double REQUEST_GAP = 7.0;  // the free plan allows 10 requests a minute
inline constexpr std::array<const char*, 5> SKIPPED{"WO", "ABD", "AWD", "PST", "CANC"};
inline constexpr const char* NATIONAL = "reprezentacja";
inline constexpr const char* FOOTBALL_ZONE = "Europe/Warsaw";

// A failed request to the fixtures service; the text says why and never holds the key.
class FootballError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The query parameters of one request, in order.
using FootballParams = std::vector<std::pair<std::string, std::string>>;
// One request: (path, params, key) -> the decoded reply record. Throws FootballError.
using FootballGet = std::function<Json(const std::string&, const FootballParams&, const std::string&)>;
// Each stadium's football team name -> its id from the map, or nothing when the map gives none.
using FootballTeams = std::map<std::string, std::optional<int64_t>>;

// "2026-09-27" for a date.
std::string iso_date(Date day);
// The date of an ISO text "YYYY-MM-DD" that names a real calendar day; nothing for anything else.
std::optional<Date> parse_iso_date(const std::string& text);

// The name with the Polish letters replaced by their plain Latin ones ("Wisła Kraków" -> "Wisla Krakow").
std::string ascii_name(const std::string& name);

class Schedule {
  public:
    // Date -> football team name -> kick-off time ("20:30").
    using Home = std::map<std::string, std::map<std::string, std::string>>;

    // An empty schedule without a feed or a file; filled only through set_home.
    Schedule();
    // A schedule kept in the file `path` (read now: a missing file is an empty schedule, a damaged one
    // is logged and counts as empty) and refreshed through `get` with `key`. `clock` gives seconds since
    // the epoch (the system clock when null), `tz` names the zone of the nights and of the fixtures'
    // times, and every request is followed by a pause of `gap` seconds.
    Schedule(std::filesystem::path path, std::string key, FootballGet get,
             std::function<double()> clock = nullptr, std::string tz = FOOTBALL_ZONE,
             double gap = REQUEST_GAP);
    ~Schedule();
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // A schedule on `get` with the key from BW_FOOTBALL_KEY (surrounding blanks removed), or null when
    // the variable is empty or unset.
    static std::shared_ptr<Schedule> from_env(const std::filesystem::path& path, FootballGet get,
                                              std::function<double()> clock = nullptr,
                                              double gap = REQUEST_GAP);

    // Replaces the whole table of home matches by {"YYYY-MM-DD": {team name: "HH:MM"}}. Entries that
    // do not fit (a key that is not a date, a day that is not a record, a time that is not a text)
    // are left out. Throws std::invalid_argument, keeping the old table, when `home` is not a record.
    void set_home(Json home);

    // The kick-off time of the team's home match on that date, or nothing.
    std::optional<std::string> home_match(const std::string& team, Date day) const;

    // The date and kick-off time of the team's first home match on or after that date, or nothing.
    std::optional<std::pair<Date, std::string>> next_home(const std::string& team, Date day) const;

    // Looks up the teams not yet known, then fetches the fixtures from yesterday to DAYS_AHEAD - 1 days
    // ahead and replaces the table in one step. Throws FootballError, keeping the old table.
    void refresh(const FootballTeams& teams);
    // A refresh when one is due (REFRESH_HOURS after the last, not before the retry time after a
    // failure); failures are logged and retried RETRY_MINUTES later, never thrown.
    void step(const FootballTeams& teams);
    // A step at once and then every `interval` seconds on the thread "football", until stop().
    void start(FootballTeams teams, double interval = 600);
    // Ends the thread, cutting a pending pause between requests short. Safe to call more than once.
    void stop();

    // For the server's and the tests' eyes.
    std::map<std::string, int64_t> teams() const;
    Json home() const;
    double updated() const;
    std::string error() const;
    double retry_at() const;

  private:
    std::shared_ptr<const Home> table() const;
    double now() const;
    Json request(const std::string& path, const FootballParams& params);
    int64_t find_team(const std::string& name);
    void load();
    void save();

    std::filesystem::path path_;
    std::string key_;
    FootballGet get_;
    std::function<double()> clock_;
    std::string tz_;
    double gap_ = REQUEST_GAP;

    mutable Mutex mutex_;
    std::shared_ptr<const Home> home_ BW_GUARDED_BY(mutex_) = std::make_shared<const Home>();
    std::map<std::string, int64_t> teams_ BW_GUARDED_BY(mutex_);
    double updated_ BW_GUARDED_BY(mutex_) = 0;
    std::string error_ BW_GUARDED_BY(mutex_);
    double retry_at_ BW_GUARDED_BY(mutex_) = 0;

    PeriodicThread thread_;
};

}  // namespace bw
