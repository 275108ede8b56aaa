// Game actions of logged-in players: the session becomes the player's own club before the engine
// sees the request, so a client can never act for another club.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "server/accounts/account_util.h"
#include "server/accounts/accounts.h"

namespace bw {

namespace {

using account_util::text_of;

bool ok(const Json& reply) {
    const Json* v = member(reply, "ok");
    return v && *v == true;
}

// Refuses with "no_club" unless `club` names a club of the engine.
void require_club(GameEngine& engine, const std::string& club) {
    bool present = false;
    {
        std::lock_guard engine_lock(engine.read_lock());
        present = !club.empty() && engine.clubs().find(club);
    }
    if (!present) throw AccountError(tr("Nie masz jeszcze klubu. Załóż nowy."), AccountError::NO_CLUB);
}

constexpr std::array<const char*, 3> RANKING_SORTS = {"reputation", "money", "nights"};

// Halves to even, as every whole-number reputation shown to players.
int64_t whole_reputation(double reputation) {
    return static_cast<int64_t>(std::nearbyint(reputation));
}

// Adds "key":value as the last member of `record`, the compact text of a JSON object: what dumping the
// record with that member appended would give.
void append_member(std::string& record, const char* key, const Json& value) {
    record.pop_back();  // the closing brace
    record += ",\"";
    record += key;
    record += "\":";
    record += dump_compact(value);
    record += '}';
}

}  // namespace

std::optional<Json> GameService::service_game_action(const std::string& action, unsigned flags,
                                                     const Login& login, const Json& request,
                                                     Caller& caller) {
    if ((flags & SERVICE) && action == "ranking") {
        std::string sort = text_of(member(request, "sort")).value_or("reputation");
        Json reply = {{"ok", true}};
        reply.update(ranking(sort, RANKING_SIZE, login.key));
        if (cycle_) reply["cycle"] = cycle_();
        return reply;
    }
    if ((flags & SERVICE) && action == "rivals") {
        Json reply = {{"ok", true}, {"rivals", rivals(login)}};
        if (cycle_) reply["cycle"] = cycle_();
        return reply;
    }
    if (!cycle_) return std::nullopt;
    if (flags & LOCAL_NIGHT) {
        throw AccountError(
            tr("W grze online noc zaczyna się sama o {0:02d}:00. Zaznacz „Otwieraj klub na noc”, "
               "żeby klub był otwarty.",
               config::current()->balance.NIGHT_START_HOUR));
    }
    if (flags & NEXT_NIGHT) {
        Json info = cycle_();
        if (const Json* next = member(info, "next_night_start"); next && next->is_number())
            caller.next_night_at = next->get<double>();
    }
    return std::nullopt;
}

std::vector<std::array<std::string, 3>> GameService::players() {
    std::vector<std::array<std::string, 3>> out;
    MutexLock lock(mutex_);
    for (const auto& [key, account] : accounts_) {
        if (std::optional<std::string> club = text_of(member(account, "player_id")))
            out.push_back({key, account_util::username(account), *club});
    }
    return out;
}

Json GameService::ranking(const std::string& requested, size_t limit, const std::optional<std::string>& me) {
    const std::string sort =
        std::find(RANKING_SORTS.begin(), RANKING_SORTS.end(), requested) != RANKING_SORTS.end()
            ? requested
            : "reputation";
    struct Row {
        std::string key, folded;
        double value;
        Json row;
    };
    std::vector<Row> rows;
    const auto list = players();
    {
        std::lock_guard engine_lock(engine_.read_lock());
        for (const auto& [key, name, id] : list) {
            Club* club = engine_.clubs().find(id);
            if (!club || club->game_over) continue;
            Json row = {{"place", 0},
                        {"username", name},
                        {"club_name", club->name},
                        {"reputation", whole_reputation(club->reputation)},
                        {"money", club->money},
                        {"nights", std::max<int64_t>(0, club->day - 1)},
                        {"city", engine_.city_of(*club)},
                        {"me", false}};
            double value = sort == "money"    ? static_cast<double>(club->money)
                           : sort == "nights" ? static_cast<double>(club->day)
                                              : club->reputation;
            rows.push_back({key, account_key(name), value, std::move(row)});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.value != b.value) return a.value > b.value;
        return a.folded < b.folded;
    });
    Json mine = nullptr;
    Json out = Json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
        Json& row = rows[i].row;
        row["place"] = i + 1;
        if (me && rows[i].key == *me) {
            row["me"] = true;
            mine = row;
        }
        if (i < limit) out.push_back(row);
    }
    return Json{{"sort", sort}, {"rows", std::move(out)}, {"me", std::move(mine)}, {"total", rows.size()}};
}

Json GameService::rivals(const Login& login) {
    const int64_t newbie_days = config::current()->balance.NEWBIE_PROTECTION_DAYS;
    const int64_t busy_at = config::current()->balance.MAX_ATTACKS_RECEIVED_PER_DAY;
    std::vector<std::pair<double, Json>> found;
    const auto list = players();
    {
        std::lock_guard engine_lock(engine_.lock());
        for (const auto& [key, name, id] : list) {
            if (key == login.key) continue;
            Club* club = engine_.clubs().find(id);
            if (!club || club->game_over) continue;
            found.emplace_back(club->reputation, Json{{"username", name},
                                                      {"club_name", club->name},
                                                      {"day", club->day},
                                                      {"reputation", whole_reputation(club->reputation)},
                                                      {"defense", engine_.defense_of(*club)},
                                                      {"protected", club->day <= newbie_days},
                                                      {"busy", club->attacked_today >= busy_at}});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Json out = Json::array();
    for (size_t i = 0; i < found.size() && i < RIVALS_SIZE; ++i)
        out.push_back(std::move(found[i].second));
    return out;
}

Json GameService::owners_locked() const {
    Json owners = Json::object();
    for (const auto& [key, account] : accounts_) {
        if (std::optional<std::string> club = text_of(member(account, "player_id")))
            owners[*club] = account_util::username(account);
    }
    return owners;
}

Reply GameService::game_action(Json request, bool as_text) {
    Login login;
    {
        const std::string digest = token_digest(request);  // outside the lock every request takes
        MutexLock lock(mutex_);
        login = check_session_locked(request, clock_(), digest);
    }
    // The session has done its work; it goes no further than here. Who acts is the caller record,
    // built from the account alone: whatever else the request says of players is the client's.
    request.erase("session");
    const std::string action = text_of(member(request, "action")).value_or("");
    Caller caller;
    caller.player_id = text_of(member(login.account, "player_id")).value_or("");
    // What is true about the action comes from the engine's action table; an unknown one has no flags
    // and meets the engine's refusal once the player's club is found.
    const unsigned flags = GameEngine::action_flags(action).value_or(0);
    if (std::optional<Json> reply = service_game_action(action, flags, login, request, caller)) return *reply;

    if (as_text && (flags & KEPT_REPLY)) {
        // A cached reply means the club is there; only a reply made afresh needs the check below.
        std::optional<std::string> text = engine_.cached_state(request, caller);
        if (!text) {
            require_club(engine_, caller.player_id);
            text = engine_.state_text(request, caller);
        }
        // The text is the dumped reply; "cycle" goes last, as in the record.
        if (cycle_ && text->starts_with("{\"ok\":true") && text->ends_with('}'))
            append_member(*text, "cycle", cycle_());
        return Reply::of_text(std::move(*text));
    }
    Json reply;
    if ((flags & NO_CLUB) && !(flags & FOUNDS_CLUB)) {
        reply = engine_.handle(request, Caller{});
    } else if (flags & FOUNDS_CLUB) {
        reply = engine_.handle(request, Caller{});
        const Json* club = ok(reply) ? member(reply, "club") : nullptr;
        if (std::optional<std::string> id = club ? text_of(member(*club, "player_id")) : std::nullopt) {
            // An earlier club stays in the engine, owned by nobody.
            std::unique_lock<std::mutex> lock(mutex_);  // let go before the engine's lock on a failed save
            mutex_.assert_held();
            if (auto it = accounts_.find(login.key); it != accounts_.end() && it->second.is_object()) {
                it->second["player_id"] = *id;
                try {
                    persist_locked(clock_());
                } catch (const AccountError&) {
                    // The account could not be saved (and is back as it was): the player keeps the
                    // club they had, and the new one, owned by nobody, goes again.
                    lock.unlock();
                    std::lock_guard engine_lock(engine_.lock());
                    engine_.remove_club(*id);
                    try {
                        engine_.persist();
                    } catch (const std::exception&) {
                        // The row is dropped by the next save that works.
                    }
                    throw;
                }
            }
        }
    } else {
        require_club(engine_, caller.player_id);
        if (flags & SHOWS_OWNERS) {
            MutexLock lock(mutex_);
            caller.owners = owners_locked();
        }
        if (flags & TARGETS_PLAYER) {
            // The target is a player name; a text breaking the name rule matches nobody.
            std::string target;
            if (std::optional<std::string> name =
                    clean_username(member(request, "target") ? request["target"] : Json())) {
                MutexLock lock(mutex_);
                auto it = accounts_.find(account_key(*name));
                if (it != accounts_.end()) target = text_of(member(it->second, "player_id")).value_or("");
            }
            bool found = false;
            {
                std::lock_guard engine_lock(engine_.read_lock());
                found = !target.empty() && engine_.clubs().find(target);
            }
            if (!found) throw AccountError(tr("Nie ma takiego gracza albo nie ma on klubu."));
            caller.target_id = target;
            caller.name = account_util::username(login.account);
        }
        std::string state_text;
        std::string* text_out = as_text ? &state_text : nullptr;
        if (flags & READ_ONLY) {
            reply = engine_.handle(request, caller, text_out);
        } else {
            // Every change runs on the one thread of the service's writes (see SerialWorker), in this
            // request's language.
            const std::string lang = current();
            GameEngine::LaterText later;
            reply = writes_.run([&] {
                Using scope(lang);
                return engine_.handle(request, caller, text_out, &later);
            });
            // The reply's text on this thread: the worker goes on with the next change meanwhile.
            if (text_out) state_text = engine_.write_later(later);
        }
        if (!state_text.empty() && ok(reply) && state_text.back() == '}') {
            // The reply is that kept text and the message: written out once, not dumped again. The
            // members follow the record's order: the kept ones, "message", "cycle".
            if (auto message = reply.find("message"); message != reply.end())
                append_member(state_text, "message", *message);
            if (cycle_) append_member(state_text, "cycle", cycle_());
            return Reply::of_text(std::move(state_text));
        }
    }
    if (cycle_ && ok(reply)) reply["cycle"] = cycle_();
    return reply;
}

}  // namespace bw
