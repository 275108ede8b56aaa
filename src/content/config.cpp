/*
 * Keeps the game content in force behind one atomic shared pointer. New data passes through
 * validation and normalisation, is unpacked into a fresh Config, and is published only when that
 * has succeeded. The lock is taken by writers alone, around the word table and the pointer swap,
 * while readers just load the pointer. The record for clients is put together from a single loaded
 * snapshot, so its values belong to one version.
 */
#include "content/config.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/i18n.h"

namespace bw {

// The returned reference lives as long as this Config, so the caller must keep its snapshot
// pointer. The fallback is static, which lets an unknown key return a reference too.
const Json& Config::category(std::string_view key) const {
    if (key == "products") return products;
    if (key == "staff_roles") return staff_roles;
    if (key == "upgrades") return upgrades;
    if (key == "attacks") return attacks;
    if (key == "services") return services;
    if (key == "zones") return zones;
    if (key == "styles") return styles;
    static const Json empty = Json::object();
    return empty;
}

namespace config {

namespace {

// Expects the output of content::normalized: at() throws when a section is missing.
std::shared_ptr<const Config> make_config(Json normalised) {
    auto c = std::make_shared<Config>();
    c->products = normalised.at("products");
    c->staff_roles = normalised.at("staff_roles");
    c->upgrades = normalised.at("upgrades");
    c->attacks = normalised.at("attacks");
    c->services = normalised.at("services");
    c->zones = normalised.at("zones");
    c->styles = normalised.at("styles");
    c->balance = Balance::from_json(normalised.at("balance"));
    // Moved last, because every line above still reads from `normalised`.
    c->content = std::move(normalised);
    return c;
}

// Built on first use rather than at static initialisation, so that the schema tables exist by then.
std::atomic<std::shared_ptr<const Config>>& slot() {
    // Normalising an empty object succeeds although validation would refuse it, since only
    // validation demands items. A local static is initialised once even if several threads arrive
    // together.
    static std::atomic<std::shared_ptr<const Config>> s{make_config(content::normalized(Json::object()))};
    return s;
}

// Keeps the word table and the snapshot in the same order when two threads apply at once.
std::mutex& apply_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::shared_ptr<const Config> current() {
    return slot().load();
}

void apply(const Json& data) {
    // All problems are gathered into one message, so a designer sees the full list at once.
    std::vector<std::string> problems = content::validate(data);
    if (!problems.empty()) {
        std::string text = "Błędy w zawartości gry:";
        for (const std::string& p : problems)
            text += "\n" + p;
        throw ContentError(text);
    }
    // Done before taking the lock: this is the long part, and if it throws, neither the words nor
    // the snapshot have changed.
    std::shared_ptr<const Config> next = make_config(content::normalized(data));
    std::lock_guard lock(apply_mutex());
    // The words come first so that whoever loads the new snapshot finds them registered. The order
    // is also forced by the move below, which leaves `next` empty.
    register_content(next->content);
    slot().store(std::move(next));
}

void load(const std::filesystem::path& path) {
    apply(content::load(path));
}

// The balance values are picked by hand, so a new constant reaches clients only when a line is
// added here.
Json client_config() {
    std::shared_ptr<const Config> c = current();
    const Balance& b = c->balance;
    Json out = Json::object();
    out["products"] = c->products;
    out["staff_roles"] = c->staff_roles;
    out["upgrades"] = c->upgrades;
    out["attacks"] = c->attacks;
    out["services"] = c->services;
    out["zones"] = c->zones;
    out["styles"] = c->styles;
    out["start_area"] = b.START_AREA;
    out["max_area"] = b.MAX_AREA;
    out["area_step"] = b.AREA_STEP;
    out["area_cost_per_m2"] = b.AREA_COST_PER_M2;
    out["rebuild_cost_per_m2"] = b.REBUILD_COST_PER_M2;
    out["renovation_cost_pct"] = b.RENOVATION_COST_PCT;
    out["decor_shabby"] = b.DECOR_SHABBY;
    out["escort_price"] = b.ESCORT_PRICE;
    // The key is not always the constant's name in small letters: RENT_PER_DAY goes out as "rent"
    // and HEAT_DECAY_PER_DAY as "heat_decay".
    out["rent"] = b.RENT_PER_DAY;
    out["base_capacity"] = b.BASE_CAPACITY;
    out["capacity_per_guard"] = b.CAPACITY_PER_GUARD;
    out["bankruptcy_limit"] = b.BANKRUPTCY_LIMIT;
    out["raid_heat_threshold"] = b.RAID_HEAT_THRESHOLD;
    out["closure_heat"] = b.CLOSURE_HEAT;
    out["sanepid_threshold"] = b.SANEPID_THRESHOLD;
    out["heat_decay"] = b.HEAT_DECAY_PER_DAY;
    out["clean_night_heat_decay"] = b.CLEAN_NIGHT_HEAT_DECAY;
    out["bribe_heat_per_1000"] = b.BRIBE_HEAT_PER_1000;
    out["bribe_fail_chance"] = b.BRIBE_FAIL_CHANCE;
    out["attacks_per_day"] = b.ATTACKS_PER_DAY;
    out["newbie_protection_days"] = b.NEWBIE_PROTECTION_DAYS;
    out["defense_per_guard"] = b.DEFENSE_PER_GUARD;
    out["max_defense_reduction"] = b.MAX_DEFENSE_REDUCTION;
    out["market_max_offers"] = b.MARKET_MAX_OFFERS;
    out["market_offer_days"] = b.MARKET_OFFER_DAYS;
    out["market_fee_pct"] = b.MARKET_FEE_PCT;
    out["market_price_min_pct"] = b.MARKET_PRICE_MIN_PCT;
    out["market_price_max_pct"] = b.MARKET_PRICE_MAX_PCT;
    out["hiv_test_cost"] = b.HIV_TEST_COST;
    out["raise_pct"] = b.RAISE_PCT;
    out["morale_raise"] = b.MORALE_RAISE;
    out["strike_morale"] = b.STRIKE_MORALE;
    out["strike_quit_nights"] = b.STRIKE_QUIT_NIGHTS;
    out["strike_negotiate_chance"] = b.STRIKE_NEGOTIATE_CHANCE;
    out["dp_tired_pct"] = b.DP_TIRED_PCT;
    return out;
}

}  // namespace config
}  // namespace bw
