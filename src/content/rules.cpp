/*
 * Works out game figures from JSON records (staff places, guest capacity, upgrade strength, what
 * to restock) and words such records as short texts in the current language. Arguments are only
 * read, and results are fresh values. For upgrades, has_levels decides whether level records
 * count, upgrade_status turns them into a factor, and effective_upgrade applies that factor to a
 * copy; effects_text applies no factor itself, so it must be given that copy to show a level's
 * real values. The effect texts share one pattern: collect the parts that matter, then join them.
 * Zone sums and zone texts both go through worker_m2, which keeps their staff places in step.
 */
#include "content/rules.h"

#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "content/schema.h"

namespace bw {

namespace {

// Records come from content, saves and snapshots; a field of the wrong kind reads as absent rather
// than throwing out of a text function (the readers of base/json.h).

// Whole numbers (money, counts) print without a decimal point even when a record holds them as 2.0.
Arg whole(const Json& rec, const char* key) {
    const Json* v = member(rec, key);
    // A missing or non-numeric field prints as 0, so a sentence built around it stays complete.
    if (!v || !v->is_number()) return Arg(int64_t{0});
    if (v->is_number_integer()) return Arg(v->get<int64_t>());
    double d = v->get<double>();
    // The 9e15 bound lies just under 2^53, where doubles still hold each whole number exactly, and
    // it keeps the cast within int64_t. Infinity fails the bound and NaN fails the equality, so
    // both go on as doubles.
    if (std::trunc(d) == d && std::fabs(d) < 9e15) return Arg(static_cast<int64_t>(d));
    return Arg(d);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would not end.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// "+2.0/noc" reads "+2/noc".
std::string reputation_part(double value) {
    // The slash in the pattern ties the match to the end of the number: 2.5 keeps its decimal, 2.0
    // loses it. A translation must keep "/" right after the number for this to work.
    return replace_all(tr("reputacja {0:+.1f}/noc", value), ".0/", "/");
}

double worker_m2(const Json& zone) {
    // The floor of 1 m² keeps the divisions by this value away from zero and negative sizes; a
    // zone that gives no figure counts 10 m² per worker.
    return std::max(1.0, num_of(zone, "m2_per_worker", 10.0));
}

// Reads a level number from any JSON value. Fractions are cut (2.9 gives 2), and the clamp comes
// before the cast because casting a double outside the int64_t range is undefined. Anything that
// is not a finite number counts as level 1.
int64_t level_of(const Json& level) {
    if (level.is_number_integer()) return level.get<int64_t>();
    if (level.is_number_float()) {
        double d = level.get<double>();
        return std::isfinite(d) ? static_cast<int64_t>(std::clamp(d, -1e9, 1e9)) : 1;
    }
    return 1;
}

}  // namespace

bool is_pp_role(std::string_view role) {
    return std::find(PP_ROLES.begin(), PP_ROLES.end(), role) != PP_ROLES.end();
}

bool is_dp_role(std::string_view role) {
    return std::find(DP_ROLES.begin(), DP_ROLES.end(), role) != DP_ROLES.end();
}

// A role without an entry in the option list is shown by its own key, passed through word.
std::string role_name(std::string_view role) {
    for (const Option& o : ZONE_ROLE_OPTIONS)
        if (o.value == role) return word(o.label);
    return word(role);
}

// Staff places per role, summed over the zones that name it. A role whose zones are too small
// still gets an entry, with 0.
std::map<std::string, int64_t> zone_slots(const Json& zones, const Json& layout) {
    std::map<std::string, int64_t> slots;
    if (!zones.is_object()) return slots;
    for (auto it = zones.begin(); it != zones.end(); ++it) {
        std::string role = text_of(*it, "staff_role");
        if (role.empty()) continue;
        double m2 = num_of(layout, it.key().c_str());
        // Rounding down happens per zone, before adding: two 15 m² zones at 10 m² per worker give
        // 1 + 1 = 2 places, not 3, because leftover space in separate zones does not combine.
        slots[role] += static_cast<int64_t>(std::floor(m2 / worker_m2(*it)));
    }
    return slots;
}

// The same count for one role, without building the map. No value means that no zone employs the
// role, while 0 means that such zones exist but have no room for a whole worker; callers must keep
// the two apart.
std::optional<int64_t> zone_slots(const Json& zones, const Json& layout, std::string_view role) {
    std::optional<int64_t> slots;
    if (!zones.is_object() || role.empty()) return slots;
    for (auto it = zones.begin(); it != zones.end(); ++it) {
        const Json* r = member(*it, "staff_role");
        if (!r || !r->is_string() || r->get_ref<const std::string&>() != role) continue;
        double m2 = num_of(layout, it.key().c_str());
        slots = slots.value_or(0) + static_cast<int64_t>(std::floor(m2 / worker_m2(*it)));
    }
    return slots;
}

// Unlike staff places, guests are rounded once, after the sum: two 15 m² zones at 0.5 guests per
// m² give 7.5 + 7.5 = 15, where rounding each zone would give 14.
int64_t space_capacity(const Json& zones, const Json& layout) {
    double total = 0.0;
    if (!zones.is_object()) return 0;
    for (auto it = zones.begin(); it != zones.end(); ++it)
        total += num_of(layout, it.key().c_str()) * num_of(*it, "guests_per_m2");
    return static_cast<int64_t>(std::trunc(total));
}

// Levels count only when the switch is on and the list has records, so a list left behind with the
// switch off has no effect.
bool has_levels(const Json& info) {
    const Json* levels = member(info, "levels");
    return flag_of(info, "levels_enabled") && levels && levels->is_array() && !levels->empty();
}

// Strength is start_sp plus the sp of each level record already bought. With start_sp 10 and
// records of 5 and 10 sp, level 2 has 15 sp and factor 1.5, with level 3 as next; level 3 has 25
// sp, factor 2.5 and a null next.
Json upgrade_status(const Json& info, const Json& level) {
    static const Json NO_LEVELS = Json::array();
    double start = num_of(info, "start_sp", 10.0);
    // has_levels must be asked first: operator[] on a const object needs the key to exist. Both
    // branches are const lvalues, so the list is bound by reference and not copied.
    const Json& levels = has_levels(info) ? info["levels"] : NO_LEVELS;
    int64_t count = static_cast<int64_t>(levels.size());
    int64_t lvl = level_of(level);
    if (lvl == 0) lvl = 1;
    // A level outside the list is pulled to the nearest end: with two records, 9 reads as 3.
    // Without levels the result is 1, which gives factor 1.
    lvl = std::clamp<int64_t>(lvl, 1, count + 1);

    double sp = start;
    for (int64_t i = 0; i < lvl - 1; ++i)
        sp += num_of(levels[static_cast<size_t>(i)], "sp");

    Json next = nullptr;
    if (lvl <= count) {
        // Level 1 has no record, so index 0 describes the step to level 2 and index lvl - 1 the
        // step up from lvl. The check against count keeps the index valid.
        const Json& rec = levels[static_cast<size_t>(lvl - 1)];
        const Json* cost = member(rec, "cost");
        next = Json{{"level", lvl + 1},
                    {"cost", cost && cost->is_number() ? *cost : Json(0)},
                    {"sp", num_of(rec, "sp")},
                    {"desc", text_of(rec, "desc")}};
    }
    // The description of the current level sits at lvl - 2, the record that led to it; level 1
    // takes its text from the upgrade itself. A start_sp of zero or less gives factor 1 instead of
    // a division by zero.
    return Json{{"levels", has_levels(info)},
                {"level", lvl},
                {"max_level", count + 1},
                {"sp", sp},
                {"factor", start > 0 ? sp / start : 1.0},
                {"level_desc", lvl == 1 ? text_of(info, "level1_desc")
                                        : text_of(levels[static_cast<size_t>(lvl - 2)], "desc")},
                {"next", std::move(next)}};
}

// A copy of the upgrade with its effects scaled by the level's factor. Fields not listed below,
// such as cost or cold_storage, pass through unchanged.
Json effective_upgrade(const Json& info, const Json& level) {
    double f = upgrade_status(info, level)["factor"].get<double>();
    if (f == 1.0) return info;
    Json u = info;
    // Only numbers already present are scaled, so an absent effect stays absent and keeps the
    // default its reader chooses.
    auto scale = [&](const char* key, auto fn) {
        auto it = u.find(key);
        if (it != u.end() && it->is_number()) *it = fn(it->get<double>());
    };
    scale("guests_pct", [&](double v) { return v * f; });
    scale("reputation_per_night", [&](double v) { return v * f; });
    // 1.0 means no effect for a multiplier, so only the part above it grows: 2.0 at factor 1.5
    // becomes 2.5, not 3.0.
    scale("escort_capacity_mult", [&](double v) { return 1.0 + (v - 1.0) * f; });
    // A chance is a fraction, so it stops at 1.0: 0.8 at factor 1.5 would be 1.2.
    scale("raid_warning_chance", [&](double v) { return std::min(1.0, v * f); });
    scale("raid_hidden_share", [&](double v) { return std::min(1.0, v * f); });
    // Reductions are negative, and -100 already cancels the whole gain: -80 at factor 1.5 stops
    // there instead of reaching -120.
    scale("dirt_gain_pct", [&](double v) { return std::max(-100.0, v * f); });
    // Defence stays a whole number; halves go to the even neighbour.
    scale("defense", [&](double v) { return Json(static_cast<int64_t>(std::nearbyint(v * f))); });
    scale("dp_regen_pct", [&](double v) { return v * f; });
    return u;
}

// Returns the attacker's required upgrades first, the target's second. List entries that are not
// strings are dropped.
std::pair<std::vector<std::string>, std::vector<std::string>> attack_requirements(const Json& attack) {
    auto strings = [&](const char* key) {
        std::vector<std::string> out;
        const Json* list = member(attack, key);
        if (list && list->is_array())
            for (const Json& v : *list)
                if (v.is_string()) out.push_back(v.get<std::string>());
        return out;
    };
    std::vector<std::string> mine = strings("attacker_requires");
    std::string tool = text_of(attack, "attacker_upgrade");
    // The attack's own tool is required even when the list omits it, and then goes first: tool "a"
    // with list "b" gives "a", "b". A tool already listed keeps its place and is not repeated.
    if (!tool.empty() && std::find(mine.begin(), mine.end(), tool) == mine.end())
        mine.insert(mine.begin(), tool);
    return {std::move(mine), strings("target_requires")};
}

bool is_sp_duel(const Json& attack) {
    return !text_of(attack, "attacker_upgrade").empty() && !text_of(attack, "defense_upgrade").empty();
}

// The strike threshold is tested first, so a threshold above 50 takes over part of the later
// bands. A value equal to a limit belongs to the band above it.
std::string morale_status(double value, double strike_threshold) {
    if (value < strike_threshold) return tr("grozi strajkiem");
    if (value < 50) return tr("narzeka");
    if (value < 75) return tr("w porządku");
    return tr("świetny nastrój");
}

// Proposes one order line per product that last night's report shows demand for, covering only
// what neither stock nor pending deliveries will supply. Wanted 30, in stock 12 and 5 on the way
// give 13 units; at cost 4 that is 52. Without a sales report the plan is empty.
std::vector<RestockLine> restock_plan(const Json& club, const Json& products) {
    std::vector<RestockLine> plan;
    const Json* report = member(club, "last_report");
    const Json* sales = report ? member(*report, "sales") : nullptr;
    if (!sales || !sales->is_object() || !products.is_object()) return plan;
    const Json* inventory = member(club, "inventory");
    const Json* deliveries = member(club, "deliveries");
    const Json* suppliers = member(club, "suppliers");
    const Json* dealer = suppliers ? member(*suppliers, "dealer") : nullptr;
    const double discount = dealer ? num_of(*dealer, "discount") : 0.0;
    const Json* drugs = member(club, "sell_drugs");
    // Only an explicit false stops drug sales; a missing or odd value counts as selling.
    const bool sells_drugs = !(drugs && drugs->is_boolean() && !drugs->get<bool>());
    for (auto it = products.begin(); it != products.end(); ++it) {
        const Json& product = it.value();
        const char* key = it.key().c_str();
        if (!sells_drugs && text_of(product, "category") == "narkotyki") continue;
        const Json* sold = member(*sales, key);
        if (!sold) continue;
        double need = num_of(*sold, "wanted") - (inventory ? num_of(*inventory, key) : 0.0);
        if (deliveries && deliveries->is_array()) {
            for (const Json& d : *deliveries)
                need -= text_of(d, "product") == it.key() ? num_of(d, "qty") : 0.0;
        }
        // Less than one unit is not worth a line, and the upper bound keeps the cast below within
        // range.
        if (need < 1 || need > 1e12) continue;
        const auto qty = static_cast<int64_t>(need);
        double price = num_of(product, "cost") * static_cast<double>(qty);
        const Json* legal = member(product, "legal");
        // The dealer's discount applies only to goods marked legal = false; a product without the
        // field pays full price. The result is rounded up: 52 at 15% off is 44.2, so 45.
        if (legal && legal->is_boolean() && !legal->get<bool>() && discount > 0)
            price = std::ceil(price * (100.0 - discount) / 100.0);
        plan.push_back({it.key(), qty, static_cast<int64_t>(price)});
    }
    return plan;
}

std::string rep_status(double v) {
    if (v < 20) return tr("podrzędna speluna");
    if (v < 40) return tr("lokal jakich wiele");
    if (v < 60) return tr("znane miejsce");
    if (v < 80) return tr("modny klub");
    return tr("legenda nocnego życia");
}

// closure_heat is consulted only from 50 up, and a raid threshold of 50 or more leaves no room for
// the second text.
std::string heat_status(double v, double raid_heat_threshold, double closure_heat) {
    if (v < raid_heat_threshold) return tr("spokój, nalotów nie będzie");
    if (v < 50) return tr("policja węszy, możliwe naloty");
    if (v < closure_heat) return tr("duże ryzyko nalotu");
    return tr("nalot może zamknąć klub");
}

std::string dirt_status(double v, double sanepid_threshold) {
    if (v < 30) return tr("czysto");
    if (v < 50) return tr("przydałoby się sprzątanie");
    if (v < sanepid_threshold) return tr("brudno, goście to widzą");
    return tr("ryzyko kontroli sanepidu");
}

// The max_dp check keeps people without a DP pool from counting as tired. With max_dp 80 and
// tired_pct 25 the limit is 20, and exactly 20 is not yet tired. The parameter hides the JSON
// helper member() inside this function.
bool tired(const Json& member, double tired_pct) {
    double max_dp = num_of(member, "max_dp");
    return max_dp > 0 && num_of(member, "dp") < max_dp * tired_pct / 100.0;
}

// Empty for a role with neither kind of points, or whose points are zero or missing.
std::string power_text(const Json& member, double tired_pct) {
    std::string role = text_of(member, "role");
    if (is_pp_role(role) && num_of(member, "pp") != 0) return tr("PP {0}", whole(member, "pp"));
    if (is_dp_role(role) && num_of(member, "max_dp") != 0) {
        double dp = num_of(member, "dp");
        std::string out = tr("DP {0:.0f} z {1}", dp, whole(member, "max_dp"));
        // Exhaustion is tested before tiredness, since a member at 0 DP would usually pass both
        // tests. The negated comparison also catches NaN.
        if (!(dp > 0))
            out += tr(", wyczerpana: nie obsługuje klientów");
        else if (tired(member, tired_pct))
            out += tr(", zmęczona");
        return out;
    }
    return {};
}

std::string nights_text(int64_t n) {
    // Polish needs three plural forms, which plural picks; other languages get by with one form
    // for 1 and another for the rest.
    if (current() == "pl") return plural(n, "noc", "noce", "nocy");
    return std::to_string(n) + " " + (n == 1 ? word("noc") : word("nocach"));
}

std::string effects_text(const Json& u) {
    std::vector<std::string> parts;
    if (double v = num_of(u, "guests_pct"); v != 0) parts.push_back(tr("goście {0:+.0f}%", v));
    if (double v = num_of(u, "reputation_per_night"); v != 0) parts.push_back(reputation_part(v));
    if (flag_of(u, "cold_storage")) parts.push_back(tr("chłodzenie napojów"));
    // "×2.0" reads "×2"; one decimal means ".0" can only be the end of the number.
    if (double v = num_of(u, "escort_capacity_mult", 1.0); v > 1)
        parts.push_back(replace_all(tr("usługi towarzyskie ×{0:.1f}", v), ".0", ""));
    // The two raid fields are fractions, so 0.25 prints as 25%; fields ending in _pct already hold
    // percentages and are printed as they are.
    if (double v = num_of(u, "raid_warning_chance"); v != 0)
        parts.push_back(tr("ostrzeżenie przed nalotem {0:.0f}%", v * 100));
    if (double v = num_of(u, "raid_hidden_share"); v != 0)
        parts.push_back(tr("ukryty towar {0:.0f}%", v * 100));
    if (double v = num_of(u, "dirt_gain_pct"); v != 0) parts.push_back(tr("brud {0:+.0f}%", v));
    if (num_of(u, "defense") != 0) parts.push_back(tr("obrona +{0}", whole(u, "defense")));
    if (double v = num_of(u, "dp_regen_pct"); v != 0) parts.push_back(tr("regeneracja DP +{0:.0f}%", v));
    return join(parts, ", ");
}

// Effects fade with the condition, given in percent: +20% guests at condition 50 reads +10%. No
// condition means 100, the full effect.
std::string style_effects_text(const Json& s, std::optional<double> condition) {
    double f = std::clamp(condition.value_or(100.0), 0.0, 100.0) / 100.0;
    // std::clamp lets NaN through, so it is caught here and treated as full condition.
    if (std::isnan(f)) f = 1.0;
    std::vector<std::string> parts;
    auto pct = [&](const char* key, const char* tmpl) {
        // The zero test looks at the unscaled value, so at condition 0 an effect is still listed,
        // as +0%.
        if (double v = num_of(s, key); v != 0) parts.push_back(tr(tmpl, v * f));
    };
    pct("guests_pct", N_("goście {0:+.0f}%"));
    pct("alcohol_demand_pct", N_("alkohol {0:+.0f}%"));
    pct("drugs_demand_pct", N_("narkotyki {0:+.0f}%"));
    pct("escort_demand_pct", N_("usługi towarzyskie {0:+.0f}%"));
    pct("heat_pct", N_("policja {0:+.0f}%"));
    pct("dirt_gain_pct", N_("brud {0:+.0f}%"));
    if (double v = num_of(s, "reputation_per_night"); v != 0) {
        std::string part = reputation_part(v * f);
        // The cap is a limit on reputation, not an effect, so the condition does not scale it. It
        // is mentioned only below 100.
        if (double cap = num_of(s, "reputation_cap", 100.0); cap < 100) part += tr(" (do {0:g})", cap);
        parts.push_back(std::move(part));
    }
    return join(parts, ", ");
}

// Without an area the text gives the zone's rates; with one it gives totals for that size. At 250
// m², 0.5 guests per m² reads as room for 125, and 4% per 100 m² as +10%.
std::string zone_effects_text(const Json& z, std::optional<double> m2) {
    std::vector<std::string> parts;
    double guests = num_of(z, "guests_per_m2");
    std::string role = text_of(z, "staff_role");
    double guests_pct = num_of(z, "guests_pct_per_100m2");
    double dirt_pct = num_of(z, "dirt_pct_per_100m2");
    if (!m2) {
        if (guests != 0) parts.push_back(tr("{0:g} gościa na m²", guests));
        if (!role.empty()) parts.push_back(tr("{0}: {1:g} m² na osobę", role_name(role), worker_m2(z)));
        if (guests_pct != 0) parts.push_back(tr("goście {0:+.0f}%", guests_pct) + tr(" na 100 m²"));
        if (dirt_pct != 0) parts.push_back(tr("brud {0:+.0f}%", dirt_pct) + tr(" na 100 m²"));
    } else {
        double size = *m2;
        if (guests != 0)
            parts.push_back(tr("mieści {0}", plural(static_cast<int64_t>(std::trunc(size * guests)),
                                                    N_("gościa"), N_("gości"), N_("gości"))));
        // Uses the same rounding as zone_slots, so the text and the rules agree on the number of
        // places.
        if (!role.empty())
            parts.push_back(tr("{0}: miejsca dla {1}", role_name(role),
                               static_cast<int64_t>(std::floor(size / worker_m2(z)))));
        // At size 0 the percentages would only read +0% and are left out, while guest room and
        // staff places are still shown as 0.
        if (size != 0) {
            if (guests_pct != 0) parts.push_back(tr("goście {0:+.0f}%", guests_pct * size / 100));
            if (dirt_pct != 0) parts.push_back(tr("brud {0:+.0f}%", dirt_pct * size / 100));
        }
    }
    return join(parts, ", ");
}

// Except for reputation, which prints its own sign, the signs and the wording of loss are part of
// the templates, so these fields are expected as positive amounts. With no effects it returns a
// word for "none" rather than an empty text.
std::string attack_effects_text(const Json& m) {
    std::vector<std::string> parts;
    auto add = [&](const char* key, const char* tmpl) {
        if (double v = num_of(m, key); v != 0) parts.push_back(tr(tmpl, v));
    };
    add("target_reputation", N_("reputacja celu {0:g}"));
    add("target_heat", N_("policja u celu +{0:g}"));
    add("target_dirt", N_("brud u celu +{0:g}"));
    add("target_decor", N_("wystrój celu -{0:g}%"));
    add("target_money_pct", N_("cel traci {0:g}% gotówki"));
    add("target_stock_pct", N_("cel traci {0:g}% towaru"));
    if (num_of(m, "target_staff_poach") != 0)
        parts.push_back(tr("odchodzi pracowników celu: {0}", whole(m, "target_staff_poach")));
    return parts.empty() ? tr("brak") : join(parts, ", ");
}

std::string service_price_text(const Json& s) {
    double period = num_of(s, "period_nights", 1.0);
    // A period of 0 is treated as one night, the same as a missing one. In Polish, cost 500 with
    // period 7 reads "500 NC za 7 nocy".
    if (period == 0) period = 1;
    if (period == 1) return tr("{0} NC za noc", whole(s, "cost"));
    return tr("{0} NC za {1}", whole(s, "cost"), nights_text(static_cast<int64_t>(period)));
}

std::string service_effects_text(const Json& s) {
    std::vector<std::string> parts;
    if (flag_of(s, "rescue")) {
        std::string part = tr("ratuje klub przed końcem gry (bankructwo, zamknięcie przez prokuraturę)");
        // The frequency is added only when it limits something, that is, above one night.
        if (double every = num_of(s, "rescue_every_nights"); every > 1)
            part += tr(" najwyżej raz na {0}", nights_text(static_cast<int64_t>(every)));
        parts.push_back(std::move(part));
    }
    if (double v = num_of(s, "damage_cover_pct"); v != 0)
        parts.push_back(tr("zwrot {0:g}% zniszczeń (awantury, rozwałki)", v));
    if (double v = num_of(s, "attack_cover_pct"); v != 0)
        parts.push_back(tr("zwrot {0:g}% gotówki straconej w atakach rywali", v));
    if (double v = num_of(s, "fine_cover_pct"); v != 0)
        parts.push_back(tr("zwrot {0:g}% kar (policja, sanepid)", v));
    // The daily limit only qualifies the parts before it, so a service with a limit and nothing
    // else gives an empty text.
    if (!parts.empty() && num_of(s, "daily_limit") != 0)
        parts.push_back(tr("razem do {0} NC na dobę", whole(s, "daily_limit")));
    return join(parts, ", ");
}

// Empty when the club has no strike record. The costs and nights come ready from that record;
// nothing is calculated here, so the text is only as current as the record.
std::string strike_text(const Json& club, const Json& staff_roles, double negotiate_chance) {
    const Json* strike = member(club, "strike");
    if (!strike || !strike->is_object()) return {};

    std::vector<std::string> names;
    if (const Json* staff = member(club, "staff"); staff && staff->is_array()) {
        for (const Json& m : *staff) {
            if (!flag_of(m, "on_strike")) continue;
            std::string role = text_of(m, "role");
            const Json* info = member(staff_roles, role.c_str());
            // The role's name from staff_roles comes first; role_name is the fallback when the
            // role is missing there or has no name.
            std::string label =
                info && !text_of(*info, "name").empty() ? word(text_of(*info, "name")) : role_name(role);
            names.push_back(text_of(m, "name") + " (" + label + ")");
        }
    }
    const Json& st = *strike;
    // The order matters because the parts are joined into one paragraph: who is striking, what
    // they demand, then the deadline. The word for nights is chosen separately from the number,
    // with one form for exactly 1.
    std::vector<std::string> parts{
        tr("STRAJK! Nie pracują i nie dostają pensji: {0}.", join(names, ", ")),
        tr("Żądają podwyżki o {0:g}% (pensje wzrosną o {1} NC dziennie).", num_of(st, "demand_pct"),
           whole(st, "raise_cost")),
        tr("Bez porozumienia odejdą z pracy po {0} {1} strajku.", whole(st, "nights_left"),
           num_of(st, "nights_left") == 1 ? word("nocy") : word("nocach")),
    };
    // After a failed negotiation the offer is replaced by a note, so the chance and the reduced
    // cost no longer appear. negotiate_chance is a fraction: 0.4 prints as 40%.
    if (flag_of(st, "negotiated"))
        parts.push_back(tr("Negocjacje już się nie udały."));
    else
        parts.push_back(
            tr("Negocjacje: szansa {0:.0f}%, udane kończą strajk za połowę podwyżki (pensje wzrosną o "
               "{1} NC dziennie).",
               negotiate_chance * 100, whole(st, "negotiate_cost")));
    return join(parts, " ");
}

}  // namespace bw
