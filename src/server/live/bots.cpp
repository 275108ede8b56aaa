// The bots' passes: keeping their number, and each bot's turn played through the engine's actions.
#include "server/live/bots.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "base/log.h"
#include "base/paths.h"
#include "content/config.h"
#include "content/rules.h"
#include "server/accounts/account_util.h"
#include "world/geometry.h"
#include "world/world.h"

namespace bw {

namespace {

using account_util::text_of;

// Money under which a bot buys nothing big: what an upgrade or a style must leave in the till.
constexpr int64_t BIG_BUY_LEFT = 9000;
constexpr int64_t UPGRADE_MONEY = 14000;
constexpr int64_t STYLE_MONEY = 16000;
constexpr int64_t PROTECTION_MONEY = 18000;
constexpr double DECOR_RENOVATE = 50;

bool ok(const Json& reply) {
    const Json* v = member(reply, "ok");
    return v && *v == true;
}

std::string text(const Json& record, const char* key) {
    return text_of(member(record, key)).value_or("");
}

// Characters (not bytes) of a UTF-8 text.
size_t chars(const std::string& s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool owns(const Json& club, const std::string& upgrade) {
    const Json* list = member(club, "upgrades");
    if (!list || !list->is_array()) return false;
    return std::find(list->begin(), list->end(), Json(upgrade)) != list->end();
}

bool is_bot(const Json& account) {
    const Json* flag = member(account, "bot");
    return flag && *flag == true;
}

}  // namespace

const std::array<std::pair<const char*, int>, 3> BotManager::STAFF_TARGET = {
    {{"barman", 2}, {"ochrona", 2}, {"sprzatajacy", 1}}};

BotWords BotWords::load(const std::filesystem::path& path) {
    const std::string where = path.string();
    Json data;
    try {
        data = Json::parse(read_text(path));
    } catch (const std::exception& e) {
        throw std::runtime_error(where + ": " + e.what());
    }
    auto list = [&](const char* key) {
        const Json* v = member(data, key);
        if (!v || !v->is_array() || v->empty())
            throw std::runtime_error(where + ": „" + key + "” musi być niepustą listą tekstów");
        std::vector<std::string> out;
        for (const Json& item : *v) {
            if (!item.is_string() || item.get_ref<const std::string&>().empty())
                throw std::runtime_error(where + ": „" + key + "” musi być niepustą listą tekstów");
            out.push_back(item.get<std::string>());
        }
        return out;
    };
    return BotWords{list("adjectives"), list("nouns"), list("city_order")};
}

const BotWords& BotManager::words() {
    static const BotWords shipped = BotWords::load(velmora_path("bots.json"));
    return shipped;
}

BotManager::BotManager(GameService& service, std::optional<std::string> seed)
    : service_(service), engine_(service.engine_), rng_(seed ? Random(*seed) : Random()) {
    words();  // a damaged words file stops the start here, not at the first bot
}

BotManager::~BotManager() {
    stop();
}

std::vector<std::string> BotManager::start_cities() {
    std::lock_guard engine_lock(engine_.lock());
    const World* world = engine_.world();
    if (!world) return {};
    auto open = [](const Json* city) {
        if (!city || !city->is_object()) return false;
        const Json* start = member(*city, "start");
        return !start || *start != false;
    };
    std::vector<std::string> out;
    for (const std::string& key : words().city_order)
        if (open(world->city(key))) out.push_back(key);
    std::vector<std::string> rest;
    for (auto it = world->cities().begin(); it != world->cities().end(); ++it) {
        if (std::find(out.begin(), out.end(), it.key()) == out.end() && open(&it.value()))
            rest.push_back(it.key());
    }
    std::sort(rest.begin(), rest.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::string BotManager::draw_name() {
    for (;;) {
        int64_t n = rng_.chance(0.5) ? rng_.randint(100, 999) : rng_.randint(1000, 9999);
        const BotWords& w = words();
        const std::string& adjective =
            w.adjectives[static_cast<size_t>(rng_.randint(0, static_cast<int64_t>(w.adjectives.size()) - 1))];
        const std::string& noun =
            w.nouns[static_cast<size_t>(rng_.randint(0, static_cast<int64_t>(w.nouns.size()) - 1))];
        std::string name = adjective + "_" + noun + "_" + std::to_string(n);
        if (chars(name) <= NAME_CHARS) return name;
    }
}

std::vector<std::pair<std::string, Json>> BotManager::bots_locked() const {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [key, account] : service_.accounts_)
        if (is_bot(account)) out.emplace_back(key, account);
    return out;
}

void BotManager::ensure(std::optional<int64_t> wanted) {
    const int64_t count = std::max<int64_t>(0, wanted.value_or(config::current()->balance.BOTS));
    const std::vector<std::string> cities = start_cities();
    MutexLock lock(service_.mutex_);
    auto bots = bots_locked();
    bool changed = false;
    for (size_t i = static_cast<size_t>(count); i < bots.size(); ++i) {
        const auto& [key, account] = bots[i];
        service_.accounts_.erase(key);
        if (std::optional<std::string> club = text_of(member(account, "player_id"))) {
            std::lock_guard engine_lock(engine_.lock());
            engine_.remove_club(*club);
        }
        log::info("Usunięto bota %s", account_util::username(account));
        changed = true;
    }
    if (bots.size() > static_cast<size_t>(count)) bots.resize(static_cast<size_t>(count));

    std::set<std::string> taken;
    for (const auto& [key, account] : bots)
        if (std::optional<std::string> city = text_of(member(account, "city"))) taken.insert(*city);

    int64_t added = 0;
    size_t total = bots.size();
    while (total < static_cast<size_t>(count)) {
        std::string name = draw_name();
        std::string key = account_key(name);
        if (service_.accounts_.count(key)) continue;
        Json city = nullptr;
        if (!cities.empty()) {
            auto free =
                std::find_if(cities.begin(), cities.end(), [&](const auto& c) { return !taken.count(c); });
            city = free != cities.end() ? *free : cities.front();
            taken.insert(city.get<std::string>());
        }
        Json request = {{"action", "new_game"}, {"name", name}};
        if (!city.is_null()) request["city"] = city;
        Json reply = engine_.handle(request);
        std::optional<std::string> id;
        if (ok(reply)) id = text_of(member(reply["club"], "player_id"));
        if (!id) break;
        service_.accounts_[key] = Json{
            {"username", name}, {"email", nullptr}, {"player_id", *id},
            {"bot", true},      {"city", city},     {"created", static_cast<int64_t>(service_.clock_())}};
        ++added;
        ++total;
        changed = true;
    }
    if (changed) {
        service_.persist_locked(service_.clock_());
        std::lock_guard engine_lock(engine_.lock());
        engine_.persist();
    }
    if (added > 0) log::info("Dodano botów: %d (razem %d)", added, total);
}

void BotManager::step() {
    try {
        ensure();
        std::vector<std::pair<std::string, Json>> bots;
        {
            MutexLock lock(service_.mutex_);
            bots = bots_locked();
        }
        for (const auto& [key, account] : bots) {
            if (stopping()) break;
            try {
                turn(key, account);
            } catch (const std::exception& e) {
                log::error("Błąd bota %s: %s", account_util::username(account), e.what());
            } catch (...) {
                log::error("Błąd bota %s: nieznany wyjątek", account_util::username(account));
            }
        }
    } catch (const std::exception& e) {
        log::error("Błąd botów: %s", e.what());
    } catch (...) {
        log::error("Błąd botów: nieznany wyjątek");
    }
}

Json BotManager::act(const std::string& player_id, const Json& request, Caller caller) {
    caller.player_id = player_id;
    return engine_.handle(request, caller);
}

void BotManager::restart(const std::string& key, const Json& account) {
    const std::string name = account_util::username(account);
    Json request = {{"action", "new_game"}, {"name", name}};
    std::optional<std::string> city = text_of(member(account, "city"));
    if (city) {
        // A city that left the map (or a map that is gone) would refuse every new start: the bot
        // moves to the first start city, or goes without a city when there is none.
        std::vector<std::string> cities = start_cities();
        if (std::find(cities.begin(), cities.end(), *city) == cities.end())
            city = cities.empty() ? std::nullopt : std::optional<std::string>(cities.front());
    }
    if (city) request["city"] = *city;
    Json reply = engine_.handle(request);
    std::optional<std::string> id = ok(reply) ? text_of(member(reply["club"], "player_id")) : std::nullopt;
    if (!id) return;
    MutexLock lock(service_.mutex_);
    auto it = service_.accounts_.find(key);
    if (it == service_.accounts_.end() || !it->second.is_object()) return;
    it->second["player_id"] = *id;
    it->second["city"] = city ? Json(*city) : Json();
    service_.persist_locked(service_.clock_());
    log::info("Bot %s zaczyna od nowa", name);
}

void BotManager::turn(const std::string& key, const Json& account) {
    const std::string id = text(account, "player_id");
    Json club;
    // Every successful reply brings the club as it is now.
    auto send = [&](Json request) {
        Json reply = act(id, request);
        if (ok(reply) && member(reply, "club")) club = reply["club"];
        return reply;
    };

    Json state = act(id, {{"action", "state"}});
    const Json* now = ok(state) ? member(state, "club") : nullptr;
    if (!now || !now->is_object() || (*now)["game_over"] == true) {
        restart(key, account);
        return;
    }
    club = *now;

    if (member(club, "strike") && club["strike"].is_object()) send({{"action", "strike_accept"}});
    if (club.value("open_tonight", true) == false) send({{"action", "set_open"}, {"open", true}});

    for (const auto& [role, target] : STAFF_TARGET) {
        int64_t have = 0;
        for (const Json& member : club.value("staff", Json::array()))
            if (text(member, "role") == role) ++have;
        if (have >= target) continue;
        std::optional<Json> cheapest;
        for (const Json& candidate : club.value("candidates", Json::array())) {
            if (text(candidate, "role") != role) continue;
            if (!cheapest || int_of(candidate, "wage") < int_of(*cheapest, "wage")) cheapest = candidate;
        }
        if (!cheapest || int_of(club, "money") - int_of(*cheapest, "wage") <= RESERVE) continue;
        send({{"action", "hire"}, {"candidate_id", cheapest->value("id", Json())}});
    }

    std::map<std::string, int64_t> on_way;
    for (const Json& delivery : club.value("deliveries", Json::array()))
        on_way[text(delivery, "product")] += int_of(delivery, "qty");
    const Json products = config::current()->products;
    for (auto it = products.begin(); it != products.end(); ++it) {
        const bool legal = it.value().value("legal", true);
        const int64_t target = legal ? STOCK_TARGET : (rng_.chance(0.5) ? ILLEGAL_TARGET : 0);
        const Json inventory = club.value("inventory", Json::object());
        const int64_t need = target - int_of(inventory, it.key().c_str()) - on_way[it.key()];
        if (need <= 0) continue;
        if (int_of(club, "money") - need * int_of(it.value(), "cost") > RESERVE)
            send({{"action", "buy_stock"}, {"product", it.key()}, {"qty", need}});
    }

    const int64_t day = int_of(club, "day");
    {
        MutexLock lock(service_.mutex_);
        auto it = service_.accounts_.find(key);
        if (it == service_.accounts_.end() || !it->second.is_object()) return;
        if (const Json* planned = member(it->second, "plan_day"); planned && *planned == day) return;
        it->second["plan_day"] = day;  // saved with the next save of the accounts
    }
    daily(id, club);
}

void BotManager::daily(const std::string& id, Json& club) {
    auto cfg = config::current();
    auto send = [&](Json request) {
        Json reply = act(id, request);
        if (ok(reply) && member(reply, "club")) club = reply["club"];
    };

    if (int_of(club, "money") > UPGRADE_MONEY && rng_.chance(0.5)) {
        const std::string group = rng_.chance(0.4) ? "obrona" : "lokal";
        std::vector<std::string> options;
        for (auto it = cfg->upgrades.begin(); it != cfg->upgrades.end(); ++it) {
            std::string its = it.value().value("group", std::string());
            if ((its.empty() ? "lokal" : its) != group || owns(club, it.key())) continue;
            if (int_of(club, "money") - int_of(it.value(), "cost") <= BIG_BUY_LEFT) continue;
            if (group == "obrona" && it.key() == "ddos_ochrona" && !owns(club, "strona_www")) continue;
            options.push_back(it.key());
        }
        if (!options.empty()) send({{"action", "buy_upgrade"}, {"upgrade", rng_.choice(options)}});
    }

    const std::string style = text(club, "style");
    const Json space = club.value("space", Json::object());
    if (!style.empty() && num_of(club, "decor", 100) < DECOR_RENOVATE &&
        int_of(club, "money") - int_of(space, "renovation_cost") > RESERVE) {
        send({{"action", "style"}, {"do", "renovate"}});
    } else if (style.empty() && int_of(club, "money") > STYLE_MONEY && rng_.chance(0.3)) {
        std::vector<std::string> options;
        for (auto it = cfg->styles.begin(); it != cfg->styles.end(); ++it)
            if (int_of(club, "money") - int_of(it.value(), "cost") > BIG_BUY_LEFT)
                options.push_back(it.key());
        if (!options.empty()) send({{"action", "style"}, {"do", "set"}, {"style", rng_.choice(options)}});
    }

    const Json* location = member(club, "location");
    if (location && location->is_object() && text(club, "protection").empty() &&
        int_of(club, "money") > PROTECTION_MONEY) {
        std::vector<std::string> stadiums;
        bool has_map = false;
        {
            std::lock_guard engine_lock(engine_.lock());
            if (const World* world = engine_.world()) {
                has_map = true;
                for (const Json* o : world->by_city(text(*location, "city")))
                    if (text(*o, "type") == "stadium") stadiums.push_back(text(*o, "id"));
            }
        }
        if (has_map && rng_.chance(0.25) && !stadiums.empty())
            send({{"action", "map_act"}, {"object", rng_.choice(stadiums)}, {"do", "protection"}});
    }

    if (rng_.chance(cfg->balance.BOT_ATTACK_CHANCE)) attack(id, club);
}

void BotManager::attack(const std::string& id, const Json& club) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    const Json* location = member(club, "location");
    if (!location || !location->is_object() || int_of(club, "attacks_today") >= b.ATTACKS_PER_DAY) return;

    // player_id -> owner name, and the bot's own name.
    std::map<std::string, std::string> owners;
    {
        MutexLock lock(service_.mutex_);
        for (const auto& [key, account] : service_.accounts_)
            if (std::optional<std::string> club_id = text_of(member(account, "player_id")))
                owners[*club_id] = account_util::username(account);
    }
    auto me = owners.find(id);
    if (me == owners.end()) return;
    const std::string name = me->second;

    struct Target {
        std::string id, owner;
        std::vector<std::string> upgrades;
    };
    std::vector<Target> targets;
    {
        std::lock_guard engine_lock(engine_.lock());
        const Club* mine = engine_.clubs().find(id);
        if (!mine || !mine->location.is_object()) return;
        for (const auto& other : engine_.clubs()) {
            if (other->player_id == id || other->game_over || !other->location.is_object()) continue;
            auto owner = owners.find(other->player_id);
            if (owner == owners.end()) continue;
            if (engine_.attack_refusal(*mine, *other)) continue;
            targets.push_back({other->player_id, owner->second, other->upgrades});
        }
    }
    if (targets.empty()) return;
    const Target& target =
        targets[static_cast<size_t>(rng_.randint(0, static_cast<int64_t>(targets.size()) - 1))];

    std::vector<std::string> methods;
    for (auto it = cfg->attacks.begin(); it != cfg->attacks.end(); ++it) {
        auto [needs, target_needs] = attack_requirements(it.value());
        bool can =
            std::all_of(needs.begin(), needs.end(), [&](const auto& up) { return owns(club, up); }) &&
            std::all_of(target_needs.begin(), target_needs.end(), [&](const auto& up) {
                return std::find(target.upgrades.begin(), target.upgrades.end(), up) != target.upgrades.end();
            });
        if (can && int_of(club, "money") - int_of(it.value(), "cost") > 2 * RESERVE)
            methods.push_back(it.key());
    }
    if (methods.empty()) return;
    const std::string method = rng_.choice(methods);
    Caller attacker;
    attacker.target_id = target.id;
    attacker.name = name;
    Json reply = act(id, {{"action", "attack"}, {"method", method}}, attacker);
    if (!ok(reply)) return;
    log::info("Bot %s atakuje %s (%s): %s", name, target.owner, method,
              reply.value("success", false) ? "udany" : "nieudany");
}

bool BotManager::stopping() {
    return thread_.stopping();
}

void BotManager::start(double pass_seconds) {
    thread_.start("bots", pass_seconds, [this] { step(); });
}

void BotManager::stop() {
    thread_.stop();
}

}  // namespace bw
