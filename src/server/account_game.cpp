// Game actions of logged-in players: the session becomes the player's own club before the engine
// sees the request, so a client can never act for another club.
#include <algorithm>
#include <array>

#include "base/i18n.h"
#include "server/account_util.h"
#include "server/accounts.h"

namespace bw {

namespace {

using account_util::field;
using account_util::text_of;

// Keys only the service may set; a client's own values are dropped first.
constexpr std::array<const char*, 6> SERVER_KEYS = {"session",       "player_id",     "target_id",
                                                    "attacker_name", "next_night_at", "_owners"};
// Actions that show other players' names (map objects, market offers).
constexpr std::array<const char*, 5> OWNER_ACTIONS = {"map", "market", "market_sell", "market_buy",
                                                      "market_cancel"};

bool ok(const Json& reply) {
    const Json* v = field(reply, "ok");
    return v && *v == true;
}

}  // namespace

std::optional<Json> GameService::service_game_action(const std::string&, const Login&, Json&) {
    return std::nullopt;
}

Json GameService::owners_locked() const {
    Json owners = Json::object();
    for (const auto& [key, account] : accounts_) {
        if (std::optional<std::string> club = text_of(field(account, "player_id")))
            owners[*club] = account_util::username(account);
    }
    return owners;
}

Json GameService::game_action(Json request) {
    Login login;
    {
        std::lock_guard lock(mutex_);
        login = check_session_locked(request, clock_());
    }
    for (const char* key : SERVER_KEYS)
        request.erase(key);
    const std::string action = text_of(field(request, "action")).value_or("");
    if (std::optional<Json> reply = service_game_action(action, login, request)) return *reply;

    Json reply;
    if (action == "map_cities") {
        reply = engine_.handle(request);  // needs no club
    } else if (action == "new_game") {
        reply = engine_.handle(request);
        const Json* club = ok(reply) ? field(reply, "club") : nullptr;
        if (std::optional<std::string> id = club ? text_of(field(*club, "player_id")) : std::nullopt) {
            // An earlier club stays in the engine, owned by nobody.
            std::lock_guard lock(mutex_);
            if (auto it = accounts_.find(login.key); it != accounts_.end() && it->second.is_object()) {
                it->second["player_id"] = *id;
                persist_locked(clock_());
            }
        }
    } else {
        std::string club = text_of(field(login.account, "player_id")).value_or("");
        bool present = false;
        {
            std::lock_guard engine_lock(engine_.lock());
            present = !club.empty() && engine_.clubs().find(club);
        }
        if (!present) throw AccountError(tr("Nie masz jeszcze klubu. Załóż nowy."), AccountError::NO_CLUB);
        if (std::find(OWNER_ACTIONS.begin(), OWNER_ACTIONS.end(), action) != OWNER_ACTIONS.end()) {
            std::lock_guard lock(mutex_);
            request["_owners"] = owners_locked();
        }
        if (action == "attack") {
            // The target is a player name; a text breaking the name rule matches nobody.
            std::string target;
            if (std::optional<std::string> name =
                    clean_username(field(request, "target") ? request["target"] : Json())) {
                std::lock_guard lock(mutex_);
                auto it = accounts_.find(account_key(*name));
                if (it != accounts_.end()) target = text_of(field(it->second, "player_id")).value_or("");
            }
            bool found = false;
            {
                std::lock_guard engine_lock(engine_.lock());
                found = !target.empty() && engine_.clubs().find(target);
            }
            if (!found) throw AccountError(tr("Nie ma takiego gracza albo nie ma on klubu."));
            request["target_id"] = target;
            request["attacker_name"] = account_util::username(login.account);
        }
        request["player_id"] = club;
        reply = engine_.handle(request);
    }
    if (cycle_ && ok(reply)) reply["cycle"] = cycle_();
    return reply;
}

}  // namespace bw
