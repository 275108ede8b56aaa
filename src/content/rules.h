// Rules and short texts derived from content items, shared by the engine and every client so that all
// of them compute the same figures from the same content: workers and guests the premises hold, an
// upgrade's level and strength, what an attack requires, and the effect texts ("goście +40%, reputacja
// +2/noc"). Everything here is a pure function of JSON records (members and clubs in their JSON form),
// so it never depends on the engine. Texts come out in the calling thread's current language. Safe to
// call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace bw {

// Roles whose members have power points (`pp`).
inline constexpr std::array<std::string_view, 2> PP_ROLES{"ochrona", "sprzatajacy"};
// Roles whose members have stamina points (`dp`, `max_dp`).
inline constexpr std::array<std::string_view, 1> DP_ROLES{"prostytutka"};
// Upgrade fields that grow with SP.
inline constexpr std::array<std::string_view, 8> SP_SCALED{"guests_pct",
                                                           "reputation_per_night",
                                                           "escort_capacity_mult",
                                                           "raid_warning_chance",
                                                           "raid_hidden_share",
                                                           "dirt_gain_pct",
                                                           "defense",
                                                           "dp_regen_pct"};
// Style fields that weaken with the decor's condition.
inline constexpr std::array<std::string_view, 7> STYLE_SCALED{
    "guests_pct", "reputation_per_night", "alcohol_demand_pct", "drugs_demand_pct", "escort_demand_pct",
    "heat_pct",   "dirt_gain_pct"};
// The service field that insures each kind of loss.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> COVER_FIELDS{{
    {"damage", "damage_cover_pct"},
    {"attack", "attack_cover_pct"},
    {"fine", "fine_cover_pct"},
}};

bool is_pp_role(std::string_view role);
bool is_dp_role(std::string_view role);

// The translated label of a staff role ("Barman", "Ochrona"...); other keys go through `word` as they are.
std::string role_name(std::string_view role);

// Role -> workers of that role the premises hold; roles without a zone are absent (no limit).
std::map<std::string, int64_t> zone_slots(const Json& zones, const Json& layout);
// The entry of `role` in zone_slots: nullopt when no zone has the role.
std::optional<int64_t> zone_slots(const Json& zones, const Json& layout, std::string_view role);

// Guests the premises hold: sum of m² × guests_per_m2, fraction cut off once at the end.
int64_t space_capacity(const Json& zones, const Json& layout);

bool has_levels(const Json& info);

// {levels, level, max_level, sp, factor, level_desc, next}; `level` null or 0 means level 1, and it is
// clamped to the levels the upgrade has. `next` is null at the top, else {level, cost, sp, desc}.
Json upgrade_status(const Json& info, const Json& level = nullptr);

// The upgrade with its SP_SCALED fields at the strength of `level` (the record itself at factor 1).
Json effective_upgrade(const Json& info, const Json& level = nullptr);

// (upgrades the attacker must own, upgrades the target must own); `attacker_upgrade` comes first.
std::pair<std::vector<std::string>, std::vector<std::string>> attack_requirements(const Json& attack);

// An attack decided by comparing SP: both `attacker_upgrade` and `defense_upgrade` are set.
bool is_sp_duel(const Json& attack);

// A word for an employee's morale.
std::string morale_status(double value, double strike_threshold);
// One purchase of a quick restock: `qty` of `product` for `cost` NC (the dealer's discount counted).
struct RestockLine {
    std::string product;
    int64_t qty = 0;
    int64_t cost = 0;
};
// What brings a club's stock back to last night's demand: for every product of `products` (catalogue
// order) that the club sells, what its guests wanted last night (`last_report` sales) less what is in
// stock and on its way. Empty when there is no report or nothing is missing.
std::vector<RestockLine> restock_plan(const Json& club, const Json& products);

// The words every client shows beside the three meters, from the balance thresholds passed in.
std::string rep_status(double reputation);
std::string heat_status(double heat, double raid_heat_threshold, double closure_heat);
std::string dirt_status(double dirt, double sanepid_threshold);

// An escort below `tired_pct` percent of her greatest DP.
bool tired(const Json& member, double tired_pct);

// "PP 3", "DP 4 z 10, zmęczona" or empty for roles without points.
std::string power_text(const Json& member, double tired_pct);

// "1 noc", "2 noce", "5 nocy" (English: "1 night", "2 nights").
std::string nights_text(int64_t n);

// Effect texts: parts joined by ", ", empty when there is nothing to say.
std::string effects_text(const Json& upgrade);
// `condition`: the decor's condition in percent (100 when absent), clamped to 0..100.
std::string style_effects_text(const Json& style, std::optional<double> condition = std::nullopt);
// Without `m2` the figures are per m²; with it they are for a zone of that size.
std::string zone_effects_text(const Json& zone, std::optional<double> m2 = std::nullopt);
// The translation of "brak" when the attack has no effect.
std::string attack_effects_text(const Json& attack);
std::string service_price_text(const Json& service);
std::string service_effects_text(const Json& service);

// The strike paragraph of a club snapshot (empty without a strike). `staff_roles` is the role map of
// the content; `negotiate_chance` is a probability (0..1).
std::string strike_text(const Json& club, const Json& staff_roles, double negotiate_chance);

}  // namespace bw
