// The engine's frame: the action table and the one entry every request goes through, the clubs
// as the rules find them, and the frame's own actions. Parameters, saving and the kept "state"
// replies have files of their own.
#include "engine/game_engine.h"
#include "engine/dispatch.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <tuple>

#include "base/i18n.h"
#include "base/log.h"
#include "base/unicode.h"
#include "content/config.h"

namespace bw {

namespace fs = std::filesystem;

// ---- the single entry ----

// The one list of actions: each one's handler and what is true about it (see ActionFlag). A new action
// is one line here and its handler.
const std::unordered_map<std::string, GameEngine::ActionInfo>& GameEngine::actions() {
    // clang-format off
    static const std::unordered_map<std::string, ActionInfo> table = {
        {"new_game", {&GameEngine::cmd_new_game, NO_CLUB | FOUNDS_CLUB}},
        {"state", {&GameEngine::cmd_state, READ_ONLY | KEPT_REPLY}},
        {"mark_read", {&GameEngine::cmd_mark_read, 0}},
        {"open_night", {&GameEngine::cmd_open_night, LOCAL_NIGHT}},
        {"set_open", {&GameEngine::cmd_set_open, NEXT_NIGHT}},
        {"hire", {&GameEngine::cmd_hire, 0}},
        {"fire", {&GameEngine::cmd_fire, 0}},
        {"set_option", {&GameEngine::cmd_set_option, 0}},
        {"raise_wage", {&GameEngine::cmd_raise_wage, 0}},
        {"strike_accept", {&GameEngine::cmd_strike_accept, 0}},
        {"strike_negotiate", {&GameEngine::cmd_strike_negotiate, 0}},
        {"buy_stock", {&GameEngine::cmd_buy_stock, 0}},
        {"set_price", {&GameEngine::cmd_set_price, 0}},
        {"market", {&GameEngine::cmd_market, SHOWS_OWNERS}},
        {"market_sell", {&GameEngine::cmd_market_sell, SHOWS_OWNERS}},
        {"market_buy", {&GameEngine::cmd_market_buy, SHOWS_OWNERS}},
        {"market_cancel", {&GameEngine::cmd_market_cancel, SHOWS_OWNERS}},
        {"buy_upgrade", {&GameEngine::cmd_buy_upgrade, 0}},
        {"upgrade_level", {&GameEngine::cmd_upgrade_level, 0}},
        {"service", {&GameEngine::cmd_service, 0}},
        {"space", {&GameEngine::cmd_space, 0}},
        {"style", {&GameEngine::cmd_style, 0}},
        {"attack", {&GameEngine::cmd_attack, TARGETS_PLAYER}},
        {"bribe", {&GameEngine::cmd_bribe, 0}},
        {"test_escorts", {&GameEngine::cmd_test_escorts, 0}},
        {"map_cities", {&GameEngine::cmd_map_cities, NO_CLUB}},
        {"set_city", {&GameEngine::cmd_set_city, 0}},
        {"map", {&GameEngine::cmd_map, SHOWS_OWNERS}},
        {"map_act", {&GameEngine::cmd_map_act, 0}},
        // Answered by the server from its accounts; a local game has no such action.
        {"ranking", {nullptr, SERVICE}},
        {"rivals", {nullptr, SERVICE}},
    };
    // clang-format on
    return table;
}

std::optional<unsigned> GameEngine::action_flags(const std::string& action) {
    const auto& table = actions();
    auto it = table.find(action);
    if (it == table.end()) return std::nullopt;
    return it->second.flags;
}

namespace engine_detail {

const Json* named_language(const Json& request) {
    if (!request.is_object()) return nullptr;
    auto lang = request.find("lang");
    if (lang == request.end() || !lang->is_string() || lang->get_ref<const std::string&>().empty())
        return nullptr;
    return &*lang;
}

}  // namespace engine_detail

namespace {

// Ends an action's undo record whichever way the action leaves.
class UndoScope {
  public:
    explicit UndoScope(GameEngine& engine, bool active) : engine_(active ? &engine : nullptr) {
        if (engine_) engine_->_begin_undo();
    }
    ~UndoScope() {
        if (engine_) engine_->_end_undo();
    }
    // Puts back what the action changed.
    void undo() {
        if (engine_) engine_->_undo();
    }
    UndoScope(const UndoScope&) = delete;
    UndoScope& operator=(const UndoScope&) = delete;

  private:
    GameEngine* engine_;
};

}  // namespace

namespace engine_detail {

Json run_action(GameEngine& engine, GameEngine::Handler handler, const Json& request, bool save) {
    UndoScope undo(engine, save);
    Json result;
    try {
        result = (engine.*handler)(request);
    } catch (const GameError& e) {
        return Json{{"ok", false}, {"error", e.what()}};
    } catch (const ParamError&) {
        return Json{{"ok", false}, {"error", tr("Niepoprawne parametry żądania.")}};
    } catch (const Json::type_error&) {
        return Json{{"ok", false}, {"error", tr("Niepoprawne parametry żądania.")}};
    } catch (...) {
        // A fault of the server half-way through a rule: nothing of it may stay.
        undo.undo();
        throw;
    }
    if (save) {
        try {
            engine.persist();
        } catch (const std::exception& e) {
            undo.undo();
            // The reason (SQL, the system's error) is for the operator; the player learns only that
            // nothing happened. A database that went away has said so once already.
            if (!dynamic_cast<const StoreUnavailable*>(&e)) {
                log::error("Zapis po akcji %s nie powiódł się, akcja cofnięta: %s",
                           request.value("action", std::string("-")), e.what());
            }
            return Json{{"ok", false},
                        {"error", tr("Nie udało się zapisać gry. Spróbuj ponownie za chwilę.")}};
        }
    }
    Json reply = {{"ok", true}};
    for (auto it = result.begin(); it != result.end(); ++it)
        reply[it.key()] = std::move(it.value());
    return reply;
}

// The caller of the action running on this thread; set by handle() and state_text() for their run.
thread_local const Caller* running_caller = nullptr;

CallerScope::CallerScope(const Caller& caller) : previous_(running_caller) {
    running_caller = &caller;
}

CallerScope::~CallerScope() {
    running_caller = previous_;
}

}  // namespace engine_detail

using engine_detail::CallerScope;
using engine_detail::named_language;
using engine_detail::run_action;
using engine_detail::running_caller;

Caller Caller::of_request(const Json& request) {
    Caller caller;
    if (request.is_object()) {
        auto it = request.find("player_id");
        if (it != request.end() && it->is_string()) caller.player_id = it->get<std::string>();
    }
    return caller;
}

const Caller& GameEngine::_caller(const Json& request) {
    if (running_caller) return *running_caller;
    thread_local Caller local;
    local = Caller::of_request(request);
    return local;
}

Json GameEngine::handle(const Json& request) {
    return handle(request, Caller::of_request(request));
}

Json GameEngine::handle(const Json& request, const Caller& caller) {
    return handle(request, caller, nullptr);
}

Json GameEngine::handle(const Json& request, const Caller& caller, std::string* state_text) {
    return handle(request, caller, state_text, nullptr);
}

std::string GameEngine::write_later(LaterText& later) {
    if (!later.due) return {};
    later.due = false;
    return _write_state(later.reply, std::move(later.keep));
}

Json GameEngine::handle(const Json& request, const Caller& caller, std::string* state_text,
                        LaterText* later) {
    if (state_text) state_text->clear();
    if (later) later->due = false;
    CallerScope scope_of_caller(caller);
    std::string action;
    if (request.is_object()) {
        auto it = request.find("action");
        if (it != request.end() && it->is_string()) action = it->get<std::string>();
    }
    std::optional<Using> scope;
    if (const Json* lang = named_language(request)) scope.emplace(*lang);
    const auto& table = actions();
    auto handler = table.find(action);
    if (handler == table.end() || !handler->second.handler) {
        // Refused before the lock: nothing is touched, but the text is in the request's language.
        return Json{{"ok", false}, {"error", tr("Nieznana akcja: {0}", action)}};
    }
    // A read-only action ("state") changes nothing another club's reply shows (its own kept reply is
    // replaced when it is made again) and saves nothing; every other action counts as a change and saves.
    if (handler->second.flags & READ_ONLY) {
        std::lock_guard<std::mutex> guard(mutex_.reading());
        return run_action(*this, handler->second.handler, request, false);
    }
    std::unique_lock<EngineMutex> guard(mutex_);
    // Read before the action: content or a catalogue changing meanwhile leaves a kept reply older.
    const uint64_t texts = texts_version();
    std::shared_ptr<const void> content = config::current();
    const double before = clock_();
    state_reply_of_.clear();
    Json reply;
    {
        engine_detail::FlagScope as_text(state_as_text_, state_text != nullptr);
        reply = run_action(*this, handler->second.handler, request, true);
    }
    const bool shows_caller = !state_reply_of_.empty() && state_reply_of_ == caller.player_id;
    state_reply_of_.clear();
    if (!shows_caller) return reply;
    // The reply is {"ok": true, the snapshot's members..., "message"}; without its message it is what
    // "state" would answer now, and may be kept as the caller's next one.
    const Json* ok = member(reply, "ok");
    if (!ok || *ok != true) return reply;  // a refusal, or a failed save that put everything back
    StateToKeep keep = _state_to_keep(caller.player_id, request, std::move(content), texts, before);
    if (!state_text && !keep.keep) return reply;
    // Written out after the lock is let go (the snapshot's parts are text when the caller wants it).
    guard.unlock();
    std::optional<Json> message;
    const auto& members = reply.get_ref<const Json::object_t&>();
    if (!members.empty() && members.back().first == "message") {
        message = std::move(reply["message"]);
        reply.erase("message");
    } else if (reply.contains("message")) {
        expand_raw(reply);  // not the shape of a state reply: the record goes back whole, not kept
        return reply;
    }
    Json rest = {{"ok", true}};
    if (state_text && later) {
        later->reply = std::move(reply);
        later->keep = std::move(keep);
        later->due = true;
        if (message) rest["message"] = std::move(*message);
        return rest;
    }
    std::string text = _write_state(reply, std::move(keep));
    if (!state_text) {
        if (message) reply["message"] = std::move(*message);
        return reply;
    }
    *state_text = std::move(text);
    if (message) rest["message"] = std::move(*message);
    return rest;
}

// ---- clubs ----

Club& GameEngine::_club(const Json& request, bool allow_game_over) {
    Club* club = clubs_.find(_caller(request).player_id);
    if (!club) throw GameError(tr("Nie znaleziono klubu. Załóż nową grę."));
    _touch(*club);
    if (auto it = request.find("lang"); it != request.end() && it->is_string()) {
        for (const auto& l : LANGUAGES) {
            if (*it == l.code) club->lang = l.code;
        }
    }
    if (club->game_over && !allow_game_over)
        throw GameError(tr("Gra zakończona: {0}", club->game_over_reason));
    _normalize(*club);
    double now = clock_();
    _clean_before_opening(*club, now);
    _apply_deliveries(*club, false);
    return *club;
}

void GameEngine::_normalize(Club& club) {
    auto cfg = config::current();
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        if (!club.inventory.contains(it.key())) club.inventory[it.key()] = 0;
        if (!club.prices.contains(it.key())) club.prices[it.key()] = it.value().value("price", int64_t{15});
    }
    const auto& b = cfg->balance;
    auto fix = [&](StaffMember& m) {
        if ((m.role == "ochrona" || m.role == "sprzatajacy") && m.pp <= 0) m.pp = b.PP_PER_SKILL * m.skill;
        if (m.role == "prostytutka" && m.max_dp <= 0) {
            m.max_dp = b.DP_PER_SKILL * m.skill;
            m.dp = static_cast<double>(m.max_dp);
        }
    };
    for (auto& m : club.staff)
        fix(m);
    for (auto& m : club.candidates)
        fix(m);
    _normalize_space(club);
    _normalize_strike(club);
}

void GameEngine::_notify(Club& club, const std::string& text) {
    _touch(club);
    club.notifications.push_back(Json{{"day", club.day}, {"text", text}});
    while (club.notifications.size() > 30)
        club.notifications.erase(club.notifications.begin());
    club.unread += 1;
}

std::string GameEngine::_product_name(const std::string& key) const {
    if (key == "uslugi") return tr("usługi");
    auto cfg = config::current();
    auto it = cfg->products.find(key);
    if (it == cfg->products.end()) return key;
    return word(it->value("name", key));
}

// ---- actions of the frame ----

Json GameEngine::cmd_new_game(const Json& request) {
    std::string name = param_text(request, "name", std::string());
    // Trim white space, then keep the first 40 characters (not bytes).
    const char* ws = " \t\n\r\f\v";
    size_t a = name.find_first_not_of(ws);
    name = a == std::string::npos ? std::string() : name.substr(a, name.find_last_not_of(ws) - a + 1);
    size_t chars = 0, cut = name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
            if (chars == 40) {
                cut = i;
                break;
            }
            ++chars;
        }
    }
    name = name.substr(0, cut);
    // Other players see the name in their terminals and windows: no control, invisible or
    // direction-changing characters, as in player names.
    if (!unicode::valid_utf8(name)) throw GameError(tr("Nazwa klubu nie jest poprawnym tekstem UTF-8."));
    for (char32_t c : unicode::code_points(name)) {
        if (unicode::is_control_or_format(c))
            throw GameError(tr("Nazwa klubu nie może zawierać znaków sterujących ani niewidocznych."));
    }
    if (name.empty()) name = tr("Klub bez nazwy");
    Json location = nullptr;
    if (auto city = request.find("city"); city != request.end() && !city->is_null()) {
        std::string key = city->is_string() ? city->get<std::string>() : std::string();
        const Json* record = world_ ? world_->city(key) : nullptr;
        if (!record || (record->contains("start") && (*record)["start"] == false))
            throw GameError(tr("Nie ma takiego miasta startowego."));
        location = world_->place(key, rng());
    }
    std::string id;
    do {
        id = random_hex_id();
    } while (clubs_.find(id));
    Club club(id, name);
    club.lang = current();
    club.location = std::move(location);
    _generate_candidates(club);
    _normalize_space(club);
    Club& added = clubs_.add(std::move(club));
    _touch(added);
    _normalize(added);
    return _snapshot(added);
}

Json GameEngine::cmd_state(const Json& request) {
    return _snapshot(_club(request, true), state_as_text_);
}

Json GameEngine::cmd_mark_read(const Json& request) {
    Club& club = _club(request, true);
    club.unread = 0;
    return _state_reply(club, std::nullopt);
}

}  // namespace bw
