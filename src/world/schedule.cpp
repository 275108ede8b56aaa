/*
 * Keeps a table of home matches by date and team name, filled from a football service or through
 * set_home() and cached in a file. On the feed's thread step() decides whether a refresh is due;
 * refresh() turns team names into ids with find_team() and then asks for the fixtures day by day,
 * and both send their questions through request(), which spaces them out. A finished table is
 * swapped in under mutex_ as a shared pointer, so home_match() and next_home() copy the pointer
 * and search without holding the lock. The constructor with a path calls load(), and save()
 * follows each looked-up id and each completed refresh.
 */
#include "world/schedule.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <date/date.h>

#include "base/log.h"
#include "base/text.h"
#include "world/world.h"

namespace bw {

namespace {

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes DAYS after subtracting one; parse_iso_date checks
// that before it calls here.
int month_days(int year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

// Counts on a serial day number, so month and year ends carry over: 2026-12-31 plus 1 gives
// 2027-01-01, and a negative count goes back the same way.
Date add_days(Date day, int days) {
    date::year_month_day ymd{date::sys_days{date::year{day.year} / day.month / day.day} + date::days{days}};
    return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Characters, not bytes, of a UTF-8 text.
size_t length(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "Łódź" has 7 bytes, 3
    // of them continuations, so its length is 4.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Goes one level down for each key and gives null at the first one that is not found, so a caller
// checks once for the whole path. The pointer leads into the record and lives no longer than it.
const Json* path_of(const Json& record, std::initializer_list<const char*> keys) {
    const Json* at = &record;
    for (const char* key : keys)
        if (!(at = member(*at, key))) return nullptr;
    return at;
}

// The reply's list of results; a reply without one is a failure, not an empty answer, so it never
// empties a good schedule.
const Json& results(const Json& reply) {
    // The returned list is part of the reply, so a caller must keep the reply in a variable while
    // it loops over the list.
    const Json* list = member(reply, "response");
    if (!list || !list->is_array()) throw FootballError("odpowiedź bez listy \"response\"");
    return *list;
}

std::shared_ptr<Schedule::Home> parse_home(const Json& home) {
    if (!home.is_object()) throw std::invalid_argument("the home matches must be a record of dates");
    auto table = std::make_shared<Schedule::Home>();
    for (auto day = home.begin(); day != home.end(); ++day) {
        std::optional<Date> date = parse_iso_date(day.key());
        if (!date || !day->is_object()) continue;
        // The key is written anew by iso_date, so it has exactly the form the lookups build. A day
        // whose teams are all left out still gets an empty entry.
        auto& teams = (*table)[iso_date(*date)];
        for (auto team = day->begin(); team != day->end(); ++team)
            if (team->is_string()) teams[team.key()] = team->get<std::string>();
    }
    return table;
}

double system_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ascii_name(const std::string& name) {
    // clang-format off
    static const std::pair<const char*, char> LETTERS[] = {
        {"ą", 'a'}, {"ć", 'c'}, {"ę", 'e'}, {"ł", 'l'}, {"ń", 'n'}, {"ó", 'o'}, {"ś", 's'}, {"ź", 'z'}, {"ż", 'z'},
        {"Ą", 'A'}, {"Ć", 'C'}, {"Ę", 'E'}, {"Ł", 'L'}, {"Ń", 'N'}, {"Ó", 'O'}, {"Ś", 'S'}, {"Ź", 'Z'}, {"Ż", 'Z'},
    };
    // clang-format on
    std::string out;
    out.reserve(name.size());
    // Compares whole UTF-8 sequences at the current byte and steps over the full letter on a
    // match: "Łódź" goes in as 7 bytes and comes out as the 4 of "Lodz".
    for (size_t i = 0; i < name.size();) {
        bool replaced = false;
        for (const auto& [letter, plain] : LETTERS) {
            std::string_view l(letter);
            if (name.compare(i, l.size(), l) == 0) {
                out += plain;
                i += l.size();
                replaced = true;
                break;
            }
        }
        // Other bytes are copied one by one, so a character outside the table comes through
        // unchanged even when it takes several bytes.
        if (!replaced) out += name[i++];
    }
    return out;
}

std::string iso_date(Date day) {
    char buf[32];
    // The zero padding matters: next_home relies on text order being calendar order, and without
    // it "2026-9-27" would sort after "2026-10-01".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buf;
}

std::optional<Date> parse_iso_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Checking the digits first keeps std::stoi from throwing and from accepting a sign or a
    // blank, as in "+1".
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    Date d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    // The month is tested before month_days uses it as an index. "2026-02-29" is refused because
    // that February has 28 days; "2028-02-29" passes.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > month_days(d.year, d.month)) return std::nullopt;
    return d;
}

Schedule::Schedule() = default;

Schedule::Schedule(std::filesystem::path path, std::string key, FootballGet get,
                   std::function<double()> clock, std::string tz, double gap)
    : path_(std::move(path)),
      key_(std::move(key)),
      get_(std::move(get)),
      clock_(std::move(clock)),
      tz_(std::move(tz)),
      gap_(gap) {
    // Runs in the body, when home_ already holds its empty table, so a file that cannot be used
    // leaves a working empty schedule.
    load();
}

Schedule::~Schedule() {
    // The thread's work uses the other members, so it is ended before any of them is destroyed.
    stop();
}

std::shared_ptr<Schedule> Schedule::from_env(const std::filesystem::path& path, FootballGet get,
                                             std::function<double()> clock, double gap) {
    const char* value = std::getenv(FOOTBALL_KEY_ENV);
    std::string key = value ? value : "";
    const char* blanks = " \t\r\n\f\v";
    // For a key of blanks alone the search gives npos and the whole text is erased; the next
    // search then gives npos again, npos + 1 wraps to 0, and erasing from 0 on the empty text does
    // nothing.
    key.erase(0, key.find_first_not_of(blanks));
    key.erase(key.find_last_not_of(blanks) + 1);
    if (key.empty()) return nullptr;
    return std::make_shared<Schedule>(path, std::move(key), std::move(get), std::move(clock), FOOTBALL_ZONE,
                                      gap);
}

void Schedule::set_home(Json home) {
    // Parsed before the lock is taken, so a throw leaves the old table in place and readers do not
    // wait for the parsing.
    auto table = parse_home(home);
    MutexLock lock(mutex_);
    home_ = std::move(table);
}

double Schedule::now() const {
    return clock_ ? clock_() : system_seconds();
}

Json Schedule::request(const std::string& path, const FootballParams& params) {
    // Once stop() has been called, the next request of a running refresh ends here, which unwinds
    // the whole refresh as a FootballError.
    if (thread_.stopping()) throw FootballError("zatrzymano");
    if (!get_) throw FootballError("brak połączenia z serwisem");
    std::optional<Json> reply;
    // The error is held back rather than thrown at once, so that the pause below comes first.
    // Exceptions of other types pass straight through without a pause.
    std::optional<FootballError> failure;
    try {
        reply = get_(path, params, key_);
    } catch (const FootballError& e) {
        failure = e;
    }
    // The pause follows failed requests too: the service counts them against the plan all the same.
    if (gap_ > 0) thread_.sleep(gap_);
    if (failure) throw *failure;
    return std::move(*reply);
}

// Gives the id of the Polish team that fits the name best, or 0 when no query finds one. A name
// starting with NATIONAL, in any case, is looked up as the national team "Poland"; others are
// asked for without Polish letters.
int64_t Schedule::find_team(const std::string& name) {
    const bool national = lower_ascii(name).rfind(NATIONAL, 0) == 0;
    const std::string query = national ? "Poland" : ascii_name(name);
    std::vector<std::string> queries{query};
    // The second, wider query is the first word: "Wisła Kraków" is asked as "Wisla Krakow" and
    // then as "Wisla". A name of one word gives a single query.
    std::string first = query.substr(0, query.find(' '));
    if (first != query) queries.push_back(first);
    for (const std::string& text : queries) {
        if (length(text) < 3) continue;
        Json reply = request("/teams", {{"search", text}});
        std::vector<std::pair<int64_t, std::string>> candidates;
        for (const Json& item : results(reply)) {
            const Json* team = member(item, "team");
            if (!team) continue;
            const Json* id = member(*team, "id");
            const Json* country = member(*team, "country");
            const Json* is_national = member(*team, "national");
            const Json* team_name = member(*team, "name");
            // The national flag must equal the kind of team wanted, so a club never stands in for
            // the national team or the other way round. Items with missing or mistyped fields are
            // passed over.
            if (!id || !id->is_number_integer() || !country || *country != "Poland" || !is_national ||
                !is_national->is_boolean() || is_national->get<bool>() != national)
                continue;
            candidates.emplace_back(id->get<int64_t>(),
                                    team_name && team_name->is_string() ? team_name->get<std::string>() : "");
        }
        // The next query is tried only when this one left no candidate at all; one inexact
        // candidate is enough to settle the search here.
        if (candidates.empty()) continue;
        const std::string wanted = lower_ascii(query);
        for (const auto& [id, found] : candidates)
            if (lower_ascii(ascii_name(found)) == wanted) return id;
        // With no exact name the shortest one wins, and the first of equally short ones, since
        // min_element keeps the earliest.
        auto shortest = std::min_element(
            candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return length(a.second) < length(b.second); });
        return shortest->first;
    }
    return 0;
}

void Schedule::refresh(const FootballTeams& teams) {
    // One id may serve several names, for instance two spellings in the map, and each of them gets
    // the match.
    std::map<int64_t, std::vector<std::string>> followed;
    for (const auto& [name, given] : teams) {
        int64_t id = 0;
        if (given) {
            id = *given;
        } else {
            std::optional<int64_t> known;
            {
                // The lock covers only the lookup in teams_. Holding it through find_team would
                // block every reader for the length of the requests and their pauses.
                MutexLock lock(mutex_);
                auto it = teams_.find(name);
                if (it != teams_.end()) known = it->second;
            }
            if (known) {
                id = *known;
            } else {
                id = find_team(name);
                {
                    MutexLock lock(mutex_);
                    // An id of 0 is remembered too, so a name that was not found is not asked for
                    // again, even after a restart. An id given in the map takes precedence over
                    // it.
                    teams_[name] = id;
                }
                if (id == 0)
                    log::warning("API-Football: nie znaleziono drużyny %s (można wpisać team_id w mapie)",
                                 name);
                // Saved after each lookup, so ids already learned survive when a later request
                // fails.
                save();
            }
        }
        if (id != 0) followed[id].push_back(name);
    }

    const double at = now();
    // Offsets run from -1 to DAYS_AHEAD - 1, which with 7 makes 8 requests, one for each day.
    // Yesterday is included, so its matches stay in the new table.
    const Date today = night_date(at, tz_);
    auto table = std::make_shared<Home>();
    // Without a team to follow there is nothing to ask, and the free plan's requests are few.
    for (int offset = -1; offset < DAYS_AHEAD && !followed.empty(); ++offset) {
        const std::string day = iso_date(add_days(today, offset));
        Json reply = request("/fixtures", {{"date", day}, {"timezone", tz_}});
        for (const Json& item : results(reply)) {
            const Json* home_id = path_of(item, {"teams", "home", "id"});
            if (!home_id || !home_id->is_number_integer()) continue;
            // Only the home side's id is compared, so an away match of a followed team leaves no
            // entry.
            auto team = followed.find(home_id->get<int64_t>());
            if (team == followed.end()) continue;
            const Json* status = path_of(item, {"fixture", "status", "short"});
            if (status && status->is_string() &&
                std::find(SKIPPED.begin(), SKIPPED.end(), status->get<std::string>()) != SKIPPED.end())
                continue;
            // "2026-09-27T20:30:00+02:00": the time in the requested zone.
            const Json* when = path_of(item, {"fixture", "date"});
            std::string kickoff;
            // Characters 11 to 15 of the text are the hour and minute, "20:30" in the example. A
            // shorter text leaves the time empty, but the match is still entered.
            if (when && when->is_string() && when->get<std::string>().size() >= 16)
                kickoff = when->get<std::string>().substr(11, 5);
            for (const std::string& name : team->second)
                (*table)[day][name] = kickoff;
        }
    }

    {
        MutexLock lock(mutex_);
        home_ = std::move(table);
        // Dated by the start of the fixture requests, not their end, so the pauses between them do
        // not push the next refresh back.
        updated_ = at;
        error_.clear();
    }
    save();
}

void Schedule::step(const FootballTeams& teams) {
    const double at = now();
    {
        MutexLock lock(mutex_);
        // Both times are in seconds of the same clock. A refresh finished at 1000000 holds the
        // next off until 1043200, which is 12 hours; the retry time is tested first and applies
        // even when that refresh is long past.
        if (at < retry_at_) return;
        // A last refresh dated after now (a clock set back) does not hold the next one off.
        if (updated_ > 0 && at >= updated_ && at - updated_ < REFRESH_HOURS * 3600.0) return;
    }
    try {
        refresh(teams);
        size_t matches = 0;
        for (const auto& [day, playing] : *table())
            matches += playing.size();
        log::info("API-Football: terminarz na %d dni, mecze u siebie: %d", DAYS_AHEAD, matches);
    } catch (const FootballError& e) {
        if (thread_.stopping()) return;  // cut short by stop(); not a failure of the service
        {
            MutexLock lock(mutex_);
            error_ = e.what();
            // Reads the clock again, because the failed refresh may itself have taken a minute or
            // more in pauses. The retry time is not saved, so a restart may try at once.
            retry_at_ = now() + RETRY_MINUTES * 60.0;
        }
        log::warning("API-Football: %s (następna próba za %d min)", e.what(), RETRY_MINUTES);
    }
}

void Schedule::start(FootballTeams teams, double interval) {
    // The thread owns its copy of the teams. step() deals with FootballError itself; anything else
    // derived from std::exception is caught here, so the thread goes on to its next round.
    thread_.start("football", interval, [this, teams = std::move(teams)] {
        try {
            step(teams);
        } catch (const std::exception& e) {
            log::error("API-Football: %s", e.what());
        }
    });
}

void Schedule::stop() {
    thread_.stop();
}

void Schedule::load() {
    std::error_code ec;
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return;
    try {
        Json data = parse_json(read_text(path_));
        if (!data.is_object()) throw std::invalid_argument("not a record");
        // Everything is read into locals and stored only at the end, so a file damaged halfway
        // changes no member. Single ids that are not integers are skipped, while a wrong kind of
        // "teams", "home" or "updated" rejects the whole file.
        std::map<std::string, int64_t> teams;
        std::shared_ptr<Home> home = std::make_shared<Home>();
        double updated = 0;
        if (const Json* t = member(data, "teams")) {
            if (!t->is_object()) throw std::invalid_argument("\"teams\" is not a record");
            for (auto it = t->begin(); it != t->end(); ++it)
                if (it->is_number_integer()) teams[it.key()] = it->get<int64_t>();
        }
        if (const Json* h = member(data, "home")) home = parse_home(*h);
        if (const Json* u = member(data, "updated")) {
            if (!u->is_number()) throw std::invalid_argument("\"updated\" is not a number");
            updated = u->get<double>();
        }
        MutexLock lock(mutex_);
        teams_ = std::move(teams);
        home_ = std::move(home);
        updated_ = updated;
    } catch (const std::exception& e) {
        // The file is only a cache: the feed builds it again.
        log::warning("API-Football: uszkodzony plik %s (%s), terminarz od nowa", path_.string(), e.what());
    }
}

void Schedule::save() {
    if (path_.empty()) return;
    // The record is built under the lock, so its three parts belong together, and written after
    // the lock is released, so a slow disk does not hold up readers.
    Json data;
    {
        MutexLock lock(mutex_);
        Json teams = Json::object();
        for (const auto& [name, id] : teams_)
            teams[name] = id;
        data["teams"] = std::move(teams);
        Json home = Json::object();
        for (const auto& [day, playing] : *home_)
            home[day] = playing;
        data["home"] = std::move(home);
        data["updated"] = updated_;
    }
    try {
        atomic_write(path_, dump_pretty(data));
    } catch (const FileError& e) {
        log::warning("API-Football: nie można zapisać terminarza: %s", e.what());
    }
}

std::map<std::string, int64_t> Schedule::teams() const {
    MutexLock lock(mutex_);
    return teams_;
}

Json Schedule::home() const {
    Json out = Json::object();
    for (const auto& [day, playing] : *table())
        out[day] = playing;
    return out;
}

double Schedule::updated() const {
    MutexLock lock(mutex_);
    return updated_;
}

std::string Schedule::error() const {
    MutexLock lock(mutex_);
    return error_;
}

double Schedule::retry_at() const {
    MutexLock lock(mutex_);
    return retry_at_;
}

std::shared_ptr<const Schedule::Home> Schedule::table() const {
    MutexLock lock(mutex_);
    return home_;
}

std::optional<std::string> Schedule::home_match(const std::string& team, Date day) const {
    // The local pointer keeps this table alive for the whole lookup, even if a refresh replaces
    // home_ meanwhile.
    auto home = table();
    auto it = home->find(iso_date(day));
    if (it == home->end()) return std::nullopt;
    auto match = it->second.find(team);
    if (match == it->second.end()) return std::nullopt;
    return match->second;
}

std::optional<std::pair<Date, std::string>> Schedule::next_home(const std::string& team, Date day) const {
    auto home = table();
    // ISO dates sort as texts in calendar order.
    for (auto it = home->lower_bound(iso_date(day)); it != home->end(); ++it) {
        // The date can be taken from the optional without a check because the table's keys are
        // made by iso_date from real dates. Days without this team are stepped over.
        auto match = it->second.find(team);
        if (match != it->second.end()) return std::make_pair(*parse_iso_date(it->first), match->second);
    }
    return std::nullopt;
}

}  // namespace bw
