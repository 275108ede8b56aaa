// The online night: the hooks through which the server's night cycle begins, advances, controls and
// ends the night of every club at fixed hours, the live night log each open club writes as it goes,
// and the player's choice whether the club opens at the coming night ("set_open") with the cleaning
// that runs until the night begins.
#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "base/log.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

using engine_detail::join;
using engine_detail::round1;
using engine_detail::round_even;

namespace {

// The planned time of the last slice an open night has played (see `mark` of the hooks).
constexpr const char* PLAYED_TO = "played_to";
// The planned times of the controls that hit the club this night.
constexpr const char* CONTROLS = "controls";

// A product missing from the inventory, or held there as something other than a number, counts as
// 0 in stock.
int64_t stock_of(const Club& club, const std::string& key) {
    auto it = club.inventory.find(key);
    return it != club.inventory.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// A null night means that the club has not entered the night yet; an object with `open` false
// means a closed one. Both give false here. The object test comes first because value() throws on
// a null.
bool open_night(const Club& club) {
    return club.night.is_object() && club.night.value("open", false);
}

// An object rather than null: cycle_begin then skips the club if it runs again, and cycle_end
// still finds a record and takes the club through its closed night.
Json closed_night() {
    return Json{{"open", false}, {"log", Json::array()}};
}

// Products of the night's `empty` list whose stock is still 0; a restocked one may be announced again.
void keep_empty(const Club& club, Json& night) {
    // The list is rebuilt rather than edited in place, so a missing or malformed `empty` also ends
    // up as an array that cycle_tick can search and append to.
    Json kept = Json::array();
    if (night.contains("empty") && night["empty"].is_array()) {
        for (const auto& key : night["empty"]) {
            if (key.is_string() && stock_of(club, key.get<std::string>()) <= 0) kept.push_back(key);
        }
    }
    night["empty"] = std::move(kept);
}

}  // namespace

// Without a night object nothing is written, so the callers first give the club its record. A
// missing or damaged `log` is replaced by an empty array before the entry is added.
void GameEngine::_night_log(Club& club, const std::string& label, const std::string& text) {
    if (!club.night.is_object()) return;
    Json& log = club.night["log"];
    if (!log.is_array()) log = Json::array();
    log.push_back(Json{{"time", label}, {"text", text}});
}

// The pointers are collected first, so a club added while `fn` runs is not visited and cannot
// disturb the loop; `fn` must not remove a club that is still waiting in the list. The scope sets
// the club's own language for the texts `fn` builds.
void GameEngine::_each(const std::function<void(Club&)>& fn) {
    std::vector<Club*> list;
    list.reserve(clubs_.size());
    for (auto& club : clubs_)
        list.push_back(club.get());
    for (Club* club : list) {
        Using scope(club->lang);
        fn(*club);
    }
}

// A night step is not undone when its save fails: its changes stay in memory and in dirty_, the
// cycle moves on, and the next save that works writes them. Re-running the step instead would charge
// every club again for each pass the database stays away.
void GameEngine::_persist_night() {
    try {
        // persist() clears dirty_ and removed_ after the write has returned, so an exception here
        // leaves both filled for the next save.
        persist();
    } catch (const StoreUnavailable&) {
        // The store has logged the outage once.
    } catch (const StoreError& e) {
        log::error("Zapis kroku nocy nie powiódł się, ponowi go następny zapis: %s", e.what());
    }
}

// Settles what is due by now (cleaning, then deliveries) before the night opens, so the opening
// starts from the resulting state. Clubs that already have a night record are skipped, which makes
// a second call in the same night harmless to them.
void GameEngine::cycle_begin(const std::string& label) {
    std::lock_guard<EngineMutex> guard(mutex_);
    double now = clock_();
    _each([&](Club& club) {
        if (club.game_over || !club.night.is_null()) return;
        _touch(club);
        _normalize(club);
        _apply_cleaning(club, now);
        _apply_deliveries(club, false);
        if (club.open_tonight) {
            // `night` is a separate value that supplies the opening events; the list of sold-out
            // products has to go into club.night, where the later slices look for it.
            Json night = _night_begin(club);
            club.night["empty"] = Json::array();
            std::vector<std::string> parts{tr("Klub otwarty, zaczyna się noc.")};
            for (const auto& e : night["events"])
                parts.push_back(e.get<std::string>());
            _night_log(club, label, join(parts, " "));
            _notify(club, tr("Noc się zaczęła ({0}). Log nocy aktualizuje się na żywo.", label));
        } else {
            club.night = closed_night();
            _night_log(club, label, tr("Klub zamknięty tej nocy."));
        }
    });
    _persist_night();
}

// Plays one slice of the night for each open club and writes one log entry about it. `share` is
// handed to _night_segment; `mark` is the planned time of the slice and keeps it from being played
// twice.
void GameEngine::cycle_tick(double share, const std::string& label, std::optional<double> mark) {
    std::lock_guard<EngineMutex> guard(mutex_);
    auto cfg = config::current();
    double now = clock_();
    _each([&](Club& club) {
        if (club.night.is_null() && !club.game_over) {
            // A club that came to be during the night (or missed its start) joins now.
            _touch(club);
            _normalize(club);
            _apply_cleaning(club, now);
            if (club.open_tonight) {
                Json night = _night_begin(club);
                club.night["empty"] = Json::array();
                std::vector<std::string> parts{tr("Klub otwarty, dołącza do trwającej nocy.")};
                for (const auto& e : night["events"])
                    parts.push_back(e.get<std::string>());
                _night_log(club, label, join(parts, " "));
            } else {
                club.night = closed_night();
                _night_log(club, label, tr("Klub zamknięty tej nocy."));
            }
        }
        // A club that has just joined as open falls through to here and plays this slice at once;
        // one that joined closed stops.
        if (!open_night(club) || club.game_over) return;
        Json& night = club.night;
        // With 100 stored, a mark of 90 or 100 is skipped and 110 is played. Before the first
        // slice nothing is stored, and minus infinity lets any finite mark through.
        if (mark && night.value(PLAYED_TO, -INFINITY) >= *mark) return;
        _touch(club);
        // Counted before the deliveries and the slice, so the loop near the end can report just
        // what they added: with 2 events before and 3 after, it prints the one at index 2.
        size_t events_before = night.contains("events") ? night["events"].size() : 0;
        Json arrived = _apply_deliveries(club, false);
        // What the player restocked since the last slice is no longer sold out.
        keep_empty(club, night);
        Json seg = _night_segment(club, night, share);

        std::vector<std::string> parts;
        if (!arrived.empty()) parts.push_back(tr("Dotarła dostawa: {0}.", join(arrived, ", ")));
        parts.push_back(tr("Gości: {0}, obsłużonych: {1}, przychód: {2} NC.", seg["guests"].get<int64_t>(),
                           seg["served"].get<int64_t>(), seg["revenue"].get<int64_t>()));
        const Json& sold = seg["sold"];
        if (!sold.empty()) {
            std::vector<std::string> items;
            // Walking the configured products gives the sales their configured order instead of
            // the order of `sold`. "uslugi" is looked up separately after the loop.
            for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
                if (sold.contains(it.key()))
                    items.push_back(_product_name(it.key()) + " " +
                                    std::to_string(sold[it.key()].get<int64_t>()));
            }
            if (sold.contains("uslugi"))
                items.push_back(_product_name("uslugi") + " " +
                                std::to_string(sold["uslugi"].get<int64_t>()));
            parts.push_back(tr("Sprzedano: {0}.", join(items, ", ")));
        }
        const Json& missing = seg["missing"];
        if (!missing.empty()) {
            std::vector<std::string> items;
            std::vector<std::string> gone;
            // `items` names every shortage of the slice, `gone` just the products that have
            // reached 0 and are not yet in `empty`. A product that stays at 0 for two slices is
            // thus reported short twice but announced as run out once.
            Json& empty = night["empty"];
            for (auto it = missing.begin(); it != missing.end(); ++it) {
                items.push_back(_product_name(it.key()) + " (" + std::to_string(it->get<int64_t>()) + ")");
                if (stock_of(club, it.key()) <= 0 &&
                    std::find(empty.begin(), empty.end(), Json(it.key())) == empty.end()) {
                    empty.push_back(it.key());
                    gone.push_back(_product_name(it.key()));
                }
            }
            parts.push_back(tr("Za mało towaru! Zabrakło: {0}.", join(items, ", ")));
            if (!gone.empty()) parts.push_back(tr("W magazynie skończyło się: {0}.", join(gone, ", ")));
        }
        keep_empty(club, night);
        if (int64_t unserved = seg["unserved"].get<int64_t>(); unserved > 0) {
            parts.push_back(tr("Przy barze nie obsłużono {0} (za mało barmanów).",
                               plural(unserved, N_("gościa"), N_("gości"), N_("gości"))));
        }
        if (int64_t away = seg["turned_away"].get<int64_t>(); away > 0) {
            parts.push_back(tr("Przed wejściem odprawiono {0} (za mało ochrony).",
                               plural(away, N_("osobę"), N_("osoby"), N_("osób"))));
        }
        const Json& events = night["events"];
        for (size_t i = events_before; i < events.size(); ++i)
            parts.push_back(events[i].get<std::string>());
        _night_log(club, label, join(parts, " "));
        // Written last, into the same club record as the results of the slice, so a saved mark
        // comes with the changes it stands for.
        if (mark) night[PLAYED_TO] = *mark;
    });
    _persist_night();
}

// Sends a control to one open club and returns its player id, or nothing when no club qualifies.
// Clubs in `exclude` are left out of the draw.
std::optional<std::string> GameEngine::cycle_control(bool high, const std::string& label,
                                                     const std::set<std::string>& exclude,
                                                     std::optional<double> mark) {
    std::lock_guard<EngineMutex> guard(mutex_);
    const auto& b = config::current()->balance;
    if (mark) {
        // Carried out already, and saved, before the caller could note it.
        for (const auto& club : clubs_) {
            if (!open_night(*club) || !club->night.contains(CONTROLS)) continue;
            const Json& done = club->night[CONTROLS];
            // The comparison is exact, so a repeated call must pass the very same mark. It then
            // gets the earlier club's id back, even if that id is now in `exclude`, and no second
            // fine is charged.
            if (std::find(done.begin(), done.end(), Json(*mark)) != done.end()) return club->player_id;
        }
    }
    std::vector<Club*> candidates;
    for (auto& club : clubs_) {
        if (open_night(*club) && !club->game_over && !exclude.count(club->player_id))
            candidates.push_back(club.get());
    }
    auto pool_of = [&](double heat) {
        std::vector<Club*> pool;
        for (Club* club : candidates) {
            if (club->heat >= heat) pool.push_back(club);
        }
        return pool;
    };
    std::vector<Club*> pool;
    // A high control prefers the hotter clubs but falls back to the lower threshold. With
    // thresholds of, say, 70 and 30, heats of 40 and 80 leave just the 80 in the pool, while heats
    // of 40 and 50 leave both.
    if (high) pool = pool_of(b.CONTROL_HIGH_HEAT);
    if (pool.empty()) pool = pool_of(b.CONTROL_MIN_HEAT);
    // Nothing has been changed or drawn yet, so there is nothing to save.
    if (pool.empty()) return std::nullopt;

    Club& club = *rng().choice(pool);
    {
        Using scope(club.lang);
        _touch(club);
        Json& night = club.night;
        Json events = Json::array();
        int64_t fine = _raid(club, club.working("prostytutka"), club.working("prawnik"), events)
                           .value("fine", int64_t{0});
        club.money -= fine;
        // Fines add up over the night: 500 and then 300 are recorded as 800.
        night["fines"] = night.value("fines", int64_t{0}) + fine;
        // Called after the fine is booked and before `events` is copied into the night, so that
        // anything it appends reaches both the record and the message.
        if (fine > 0) _insured(club, "fine", fine, &night, &events);
        if (!night.contains("events") || !night["events"].is_array()) night["events"] = Json::array();
        for (const auto& e : events)
            night["events"].push_back(e);
        std::string text = tr("KONTROLA POLICJI! ") + join(events, " ");
        _night_log(club, label, text);
        _notify(club, label + ": " + text);
        // push_back turns a missing entry into an array, so the first control needs no setup.
        if (mark) night[CONTROLS].push_back(*mark);
    }
    _persist_night();
    return club.player_id;
}

// Closes the night of each club that has a record, including one whose game ended during it. The
// dealers' step runs once, before the clubs.
void GameEngine::cycle_end(const std::string& label) {
    std::lock_guard<EngineMutex> guard(mutex_);
    _dealers_night();
    _each([&](Club& club) {
        // A club whose game ended before the night has no night record; its day does not advance.
        if (club.night.is_null()) return;
        _touch(club);
        if (open_night(club)) {
            // The closing line must be logged before _night_finish receives the night, or the
            // finished log would lack it.
            _night_log(club, label, tr("Koniec nocy, klub zamyka drzwi."));
            Json report = _night_finish(club, club.night, false);
            _notify(club,
                    tr("Noc się skończyła. Przychód {0} NC, wynik {1:+} NC. Raport jest w zakładce Pulpit.",
                       report.value("revenue", int64_t{0}), report.value("profit", int64_t{0})));
        } else {
            _night_log(club, label, tr("Koniec nocy."));
            // A copy, so the log stays valid even if club.night is replaced while the closed night
            // is settled.
            Json log = club.night.contains("log") ? club.night["log"] : Json::array();
            _night_closed(club, log);
        }
    });
    _persist_night();
}

Json GameEngine::cmd_set_open(const Json& request) {
    Club& club = _club(request);
    const auto& b = config::current()->balance;
    bool open = param_bool(request, "open");
    std::optional<double> next_night = _caller(request).next_night_at;
    bool was_open = club.open_tonight;
    club.open_tonight = open;
    // A running night is not affected by the choice, and the reply says so.
    std::string later = club.night.is_null() ? "" : tr(" Zmiana dotyczy następnej nocy.");
    std::string message;
    if (!open) {
        // Closing drops the cleaning plan; opening again later starts a new one from that moment.
        club.cleaning = nullptr;
        message = tr("Klub będzie zamknięty najbliższej nocy: bez pensji, czynsz trzeba zapłacić, zagrożenie "
                     "policji spadnie, a brud wzrośnie.") +
                  later;
    } else {
        message = tr("Klub będzie otwarty najbliższej nocy.") + later;
        double now = clock_();
        double hours = next_night ? (*next_night - now) / 3600.0 : 0.0;
        // Repeating "open" for a club that is already open leaves the running plan and its `last`
        // time alone. Without a known next night `hours` is 0, so no plan is made.
        if (!was_open && next_night && club.dirt > 0 && hours > 0) {
            // The plan is stored even when the cleaning rate is 0, which lets a cleaner hired
            // later start at once, as the last message promises.
            club.cleaning = Json{{"last", now}, {"end", *next_night}};
            double gpp = _gpp(club, "sprzatajacy");
            double rate = gpp * b.PREP_CLEAN_PER_PP;
            // A forecast for the message; the dirt itself is not changed here. Dirt 40 at a rate
            // of 5 an hour gives 25 after 3 hours, and 0 rather than -10 after 10.
            double expected = std::max(0.0, club.dirt - rate * hours);
            if (rate > 0 && _owner_alone(club, "sprzatajacy")) {
                message +=
                    tr(" Sprzątanie przed otwarciem: nie masz sprzątających, więc sprzątasz sam (gPP {0}): "
                       "{1:g} "
                       "punktu brudu na godzinę, do nocy brud spadnie z {2:.0f} do {3:.0f}.",
                       round_even(gpp), round1(rate), club.dirt, expected);
            } else if (rate > 0) {
                message +=
                    tr(" Sprzątanie przed otwarciem: sprzątający (gPP {0}) zbierają {1:g} punktów brudu na "
                       "godzinę, do nocy brud spadnie z {2:.0f} do {3:.0f}.",
                       round_even(gpp), round1(rate), club.dirt, expected);
            } else {
                message +=
                    tr(" Nie masz sprzątających (gPP 0), więc brud nie spadnie przed nocą. Zatrudniony "
                       "sprzątający zacznie sprzątać od razu.");
            }
        }
    }
    Json reply = {{"message", message}};
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

}  // namespace bw
