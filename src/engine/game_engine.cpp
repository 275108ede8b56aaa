#include "engine/game_engine.h"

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

double system_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---- ClubMap ----

Club* ClubMap::find(const std::string& player_id) {
    auto it = index_.find(player_id);
    return it == index_.end() ? nullptr : clubs_[it->second].get();
}

const Club* ClubMap::find(const std::string& player_id) const {
    auto it = index_.find(player_id);
    return it == index_.end() ? nullptr : clubs_[it->second].get();
}

Club& ClubMap::add(Club club) {
    std::string id = club.player_id;
    clubs_.push_back(std::make_unique<Club>(std::move(club)));
    index_[id] = clubs_.size() - 1;
    return *clubs_.back();
}

bool ClubMap::erase(const std::string& player_id) {
    auto it = index_.find(player_id);
    if (it == index_.end()) return false;
    clubs_.erase(clubs_.begin() + static_cast<long>(it->second));
    index_.clear();
    for (size_t i = 0; i < clubs_.size(); ++i)
        index_[clubs_[i]->player_id] = i;
    return true;
}

// ---- request parameters ----

namespace {

const Json* param(const Json& request, const char* key) {
    if (!request.is_object()) return nullptr;
    auto it = request.find(key);
    return it == request.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

int64_t param_int(const Json& request, const char* key, std::optional<int64_t> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9e15) throw ParamError(key);
        return static_cast<int64_t>(d);  // toward zero, as a whole-number conversion does
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        size_t pos = 0;
        try {
            long long n = std::stoll(s, &pos, 10);
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
                ++pos;
            if (pos == s.size()) return n;
        } catch (const std::exception&) {
        }
    }
    throw ParamError(key);
}

double param_number(const Json& request, const char* key, std::optional<double> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_number()) {
        double d = v->get<double>();
        if (std::isfinite(d)) return d;
        throw ParamError(key);
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        size_t pos = 0;
        try {
            double d = std::stod(s, &pos);
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
                ++pos;
            if (pos == s.size() && std::isfinite(d)) return d;
        } catch (const std::exception&) {
        }
    }
    throw ParamError(key);
}

std::string param_text(const Json& request, const char* key, std::optional<std::string> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    if (v->is_number_float()) return float_repr(v->get<double>());
    throw ParamError(key);
}

bool param_bool(const Json& request, const char* key, std::optional<bool> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        // Only the spellings of a truth value: "false" must never switch something on.
        const std::string& s = v->get_ref<const std::string&>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0" || s.empty()) return false;
    }
    throw ParamError(key);
}

// ---- construction and saving ----

GameEngine::GameEngine(EngineOptions options)
    : mutex_(options.reentrant_lock),
      rng_(options.seed ? Random(*options.seed) : Random()),
      dealer_rng_(options.seed ? Random("dealers-" + *options.seed) : Random()),
      clock_(options.clock ? options.clock : Clock(system_clock_seconds)),
      save_path_(options.save_path) {
    if (options.world)
        world_ = *options.world;
    else
        world_ = std::shared_ptr<World>(default_world());
    load();
}

GameEngine::~GameEngine() = default;

// The dealers saved beside a save file; nothing when there is no such file or it cannot be used, so
// a damaged file costs only the dealers' positions, never the game.
std::optional<Json> GameEngine::_read_dealers_file() const {
    if (!world_ || !save_path_) return std::nullopt;
    fs::path path = fs::path(*save_path_).parent_path() / "dealers.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    try {
        Json data = parse_json(read_text(path));
        if (data.is_object()) return data;
    } catch (const std::exception&) {
    }
    log::warning("Plik dilerów %s jest uszkodzony: dilerzy zaczynają od nowa.", path.string());
    return std::nullopt;
}

// With a map: the night's date follows the engine's clock, the dealers come back or are made.
void GameEngine::_start_map(const std::optional<Json>& dealers) {
    if (!world_) return;
    world_->today = [this] { return night_date(now()); };
    _load_dealers(dealers);
}

void GameEngine::load() {
    if (!save_path_) {
        _start_map(std::nullopt);
        return;
    }
    if (is_db(*save_path_)) {
        store_ = Store::open(*save_path_);
        for (auto& [id, data] : store_->load("clubs")) {
            std::optional<Club> club;
            try {
                club = Club::from_dict(data);
            } catch (const std::exception& e) {
                // One damaged club stops the start with its row named; nothing has been written.
                throw StoreError(store_->path().string() + ": tabela clubs, wiersz " + id + ": " + e.what());
            }
            if (!clubs_.find(club->player_id)) clubs_.add(std::move(*club));
        }
        std::optional<Json> dealers;
        for (auto& [id, data] : store_->load("state")) {
            if (id == "market") _load_market(data);
            if (id == "dealers") dealers = data;
        }
        _start_map(dealers);
        return;
    }
    _start_map(_read_dealers_file());
    std::error_code ec;
    if (!fs::exists(*save_path_, ec)) return;
    Json data = parse_json(read_text(*save_path_));
    if (!data.is_object()) throw RecordError(*save_path_ + ": zapis gry musi być obiektem JSON");
    for (auto it = data.begin(); it != data.end(); ++it) {
        Club club = Club::from_dict(it.value());
        if (clubs_.find(club.player_id)) continue;
        clubs_.add(std::move(club));
    }
}

void GameEngine::save_file() {
    Json data = Json::object();
    for (const auto& club : clubs_)
        data[club->player_id] = club->to_dict();
    fs::path path(*save_path_);
    if (dealers_changed_ && world_) {
        atomic_write(path.parent_path() / "dealers.json", dump_compact(_dealers_state()));
        dealers_changed_ = false;
    }
    atomic_write(path, dump_compact(data));
}

void GameEngine::persist() {
    if (store_) {
        // Only the clubs an action touched are serialised; a removal needs the whole table so the
        // store can drop the row.
        Tables full, partial;
        if (!removed_.empty()) {
            Rows& all = full["clubs"];
            for (const auto& club : clubs_)
                all[club->player_id] = club->to_dict();
        } else {
            Rows& changed = partial["clubs"];
            for (const auto& id : dirty_) {
                if (const Club* club = clubs_.find(id)) changed[id] = club->to_dict();
            }
        }
        partial["state"]["market"] = _market_state();
        if (dealers_changed_ && world_) partial["state"]["dealers"] = _dealers_state();
        store_->sync(full, partial);
        dealers_changed_ = false;
    } else if (save_path_) {
        save_file();
    }
    // The file is rewritten whole; the database writer takes only dirty_ and removed_.
    dirty_.clear();
    removed_.clear();
}

void GameEngine::_begin_undo() {
    undo_.active = true;
    undo_.clubs_before = clubs_.size();
    undo_.rng.emplace(rng_);
}

void GameEngine::_end_undo() {
    undo_.active = false;
    undo_.clubs.clear();
    undo_.market.reset();
    undo_.rng.reset();
}

void GameEngine::_undo() {
    // Clubs are only ever added at the end during an action.
    while (clubs_.size() > undo_.clubs_before) {
        std::string id = (*(clubs_.end() - 1))->player_id;
        clubs_.erase(id);
        dirty_.erase(id);
    }
    for (auto& [id, before] : undo_.clubs) {
        if (Club* club = clubs_.find(id)) *club = std::move(before);
    }
    if (undo_.market) std::tie(market_, next_offer_) = std::move(*undo_.market);
    if (undo_.rng) rng_ = *undo_.rng;
    _end_undo();
}

bool GameEngine::remove_club(const std::string& player_id) {
    if (!clubs_.erase(player_id)) return false;
    dirty_.erase(player_id);
    removed_.insert(player_id);
    return true;
}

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

namespace {

// The request's "lang" when it names one (a text, not empty): the language of its reply's texts.
const Json* named_language(const Json& request) {
    if (!request.is_object()) return nullptr;
    auto lang = request.find("lang");
    if (lang == request.end() || !lang->is_string() || lang->get_ref<const std::string&>().empty())
        return nullptr;
    return &*lang;
}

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

// The reply to one action, its refusals as error replies; `save`: everything is saved after it, and
// when that save fails the game is put back as it was before the action, so that an error reply
// never stands for a change that stays (the player's natural retry would do it twice).
// REQUIRES: the engine's lock is held.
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

}  // namespace

namespace {

// The caller of the action running on this thread; set by handle() and state_text() for their run.
thread_local const Caller* running_caller = nullptr;

class CallerScope {
  public:
    explicit CallerScope(const Caller& caller) : previous_(running_caller) { running_caller = &caller; }
    ~CallerScope() { running_caller = previous_; }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

  private:
    const Caller* previous_;
};

}  // namespace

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
    std::lock_guard<EngineMutex> guard(mutex_);
    return run_action(*this, handler->second.handler, request, true);
}

// ---- cached state replies ----

namespace {

// The time from which a state reply of `club` made at `now` is too old: the next whole second of the
// clock (walking dealers, the fixtures, the date), the next delivery, the end of the cleaning.
double state_expiry(const Club& club, double now) {
    double expires = std::floor(now) + 1.0;
    if (club.deliveries.is_array()) {
        for (const Json& d : club.deliveries)
            expires = std::min(expires, d.value("at", 0.0));
    }
    if (club.cleaning.is_object()) expires = std::min(expires, club.cleaning.value("end", 0.0));
    return expires;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> GameEngine::_state_langs(const Json& request) const {
    std::string text_lang = current();
    std::optional<std::string> club_lang;
    if (const Json* lang = named_language(request)) {
        const std::string& code = lang->get_ref<const std::string&>();
        text_lang = clean(code);
        for (const auto& l : LANGUAGES) {
            if (code == l.code) club_lang = code;  // as _club() sets it
        }
    }
    return {text_lang, club_lang};
}

bool GameEngine::_state_fresh(const CachedState& entry,
                              const std::pair<std::string, std::optional<std::string>>& langs,
                              double now) const {
    return entry.changes == mutex_.changes() && now < entry.expires && entry.text_lang == langs.first &&
           (!langs.second || *langs.second == entry.club_lang) && entry.texts == texts_version() &&
           entry.config == config::current();
}

std::optional<std::string> GameEngine::cached_state(const Json& request, const Caller& caller) {
    if (!request.is_object() || caller.player_id.empty()) return std::nullopt;
    const auto langs = _state_langs(request);
    const double now = clock_();
    std::lock_guard lock(state_cache_mutex_);
    auto it = state_cache_.find(caller.player_id);
    if (it == state_cache_.end() || !_state_fresh(it->second, langs, now)) return std::nullopt;
    return it->second.text;
}

std::string GameEngine::state_text(const Json& request, const Caller& caller) {
    if (std::optional<std::string> cached = cached_state(request, caller)) return std::move(*cached);
    CallerScope scope_of_caller(caller);
    Json work = request;
    work["action"] = "state";
    const auto langs = _state_langs(work);
    std::optional<Using> scope;
    if (const Json* lang = named_language(work)) scope.emplace(*lang);
    std::lock_guard<std::mutex> guard(mutex_.reading());
    // Read before the reply is made: content or a catalogue changing meanwhile leaves the entry older.
    const uint64_t texts = texts_version();
    std::shared_ptr<const void> content = config::current();
    const Json reply = run_action(*this, &GameEngine::cmd_state, work, false);
    std::string text = dump_compact(reply);
    const Json* ok = reply.contains("ok") ? &reply["ok"] : nullptr;
    if (!ok || *ok != true) return text;  // refusals are never kept
    const std::string& id = caller.player_id;
    const Club* club = clubs_.find(id);
    if (!club) return text;
    const double now = clock_();
    CachedState entry{
        text, langs.first, club->lang, mutex_.changes(), state_expiry(*club, now), std::move(content), texts};
    std::lock_guard lock(state_cache_mutex_);
    // Entries made before the last change or in an earlier second can never be used again.
    const double second = std::floor(now);
    if (state_cache_changes_ != entry.changes || state_cache_second_ != second) {
        state_cache_.clear();
        state_cache_changes_ = entry.changes;
        state_cache_second_ = second;
    }
    state_cache_[id] = std::move(entry);
    return text;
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
    return _snapshot(_club(request, true));
}

Json GameEngine::cmd_mark_read(const Json& request) {
    Club& club = _club(request, true);
    club.unread = 0;
    return _snapshot(club);
}

}  // namespace bw
