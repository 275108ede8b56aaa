/*
 * Turns one map view record into the texts, table rows and follow-up requests of the map page, and
 * one attack into the lines of its dialog. The record's "view" text picks the kind, and that kind
 * decides which list holds the entries and how they are worded. The functions that take or return
 * a row number use it as an index into the list from map_entries, so that list and the rows shown
 * must keep the same order. The attack functions combine the attack, the attacking club and the
 * target with the content configuration in force.
 */
#include "desktop/map_texts.h"

#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "base/text.h"
#include "content/config.h"
#include "content/rules.h"
#include "desktop/texts.h"

namespace bw::desktop {

namespace {

std::string kind_of(const Json& view) {
    return text_of(view, "view");
}

// Glue is added only once some text has been collected, so one part comes back unchanged, no parts
// give an empty string, and {"a", "b"} with ", " gives "a, b".
std::string joined(const std::vector<std::string>& parts, const std::string& glue) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : glue) + p;
    return out;
}

// Bounds-checked access to the entry behind a list row. A negative row, a row past the end or a
// list that isn't an array gives a shared null value, which callers detect with is_object(). The
// static keeps that returned reference valid after the call.
const Json& entry(const Json& view, int row) {
    static const Json NONE;
    const Json& rows = map_entries(view);
    if (!rows.is_array() || row < 0 || row >= static_cast<int>(rows.size())) return NONE;
    return rows[static_cast<size_t>(row)];
}

// Brings ids to one textual form for comparison: a string is taken without its quotes, null
// becomes empty, and other values use their JSON text, so the number 17 and the string "17"
// compare equal.
std::string id_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
}

}  // namespace

// The tables hold Polish templates that N_ only marks for translation. They are built once and
// handed out by reference, so a translated title must not be stored here: it would stay in the
// language of the first call. The column order must match the order of the cells that map_rows
// pushes for the same kind.
const std::vector<MapColumn>& map_columns(const std::string& kind) {
    static const std::vector<MapColumn> COUNTRY = {
        {N_("Miasto"), 170}, {N_("Odległość"), 90, true}, {N_("Dzielnice i obiekty"), 420}};
    static const std::vector<MapColumn> CITY = {
        {N_("Dzielnica"), 190}, {N_("Odległość"), 90, true}, {N_("Obiekty"), 400}};
    static const std::vector<MapColumn> DISTRICT = {{N_("Rodzaj"), 130},
                                                    {N_("Nazwa"), 230},
                                                    {N_("Odległość"), 90, true},
                                                    {N_("Zasięg"), 250},
                                                    {N_("Akcje"), 260}};
    static const std::vector<MapColumn> NO_LOCATION = {{N_("Miasto"), 250}};
    static const std::vector<MapColumn> NONE = {{N_("Nazwa"), 200}};
    if (kind == "country") return COUNTRY;
    if (kind == "city") return CITY;
    if (kind == "district") return DISTRICT;
    if (kind == "no_location") return NO_LOCATION;
    return NONE;
}

// The fallback to "cities" serves the country view and the "no_location" view, as both list
// cities. The result is a reference, so the view has to outlive its use.
const Json& map_entries(const Json& view) {
    std::string kind = kind_of(view);
    if (kind == "city") return part_of(view, "districts");
    if (kind == "district") return part_of(view, "items");
    return part_of(view, "cities");
}

// Actions that are missing or not an array give no labels; map_rows then shows a placeholder and
// map_details leaves out its actions line.
std::vector<std::string> item_action_labels(const Json& item) {
    std::vector<std::string> labels;
    const Json& actions = part_of(item, "actions");
    if (actions.is_array())
        for (const Json& a : actions)
            labels.push_back(text_of(a, "label"));
    return labels;
}

Rows map_rows(const Json& view) {
    std::string kind = kind_of(view);
    Rows rows;
    const Json& list = map_entries(view);
    if (!list.is_array()) return rows;
    for (const Json& e : list) {
        // A broken entry keeps its row, so rows and entries stay in step.
        if (!e.is_object()) {
            // As many blank cells as the kind has columns, for example five in a district view.
            // Skipping the entry instead would make each later row point at the entry before its
            // own in map_details and map_enter_request.
            rows.push_back(Row(map_columns(kind).size()));
            continue;
        }
        if (kind == "country") {
            rows.push_back({text_of(e, "name") + (flag_of(e, "mine") ? tr(" (twoje miasto)") : ""),
                            text_of(e, "distance"), text_of(e, "summary")});
        } else if (kind == "city") {
            rows.push_back({text_of(e, "name") + (flag_of(e, "mine") ? tr(" (twój klub)") : ""),
                            text_of(e, "distance"), text_of(e, "summary")});
        } else if (kind == "district") {
            std::vector<std::string> labels = item_action_labels(e);
            // Five cells in the order of the DISTRICT columns. The last one lists the action
            // labels separated by commas, or "brak" when there are none.
            rows.push_back({text_of(e, "type_name"), text_of(e, "name"), text_of(e, "distance"),
                            text_of(e, "reach"), labels.empty() ? tr("brak") : joined(labels, ", ")});
        } else if (kind == "no_location") {
            rows.push_back({text_of(e, "name")});
        }
    }
    return rows;
}

std::string map_info_text(const Json& view) {
    if (kind_of(view) == "no_location")
        return tr(
            "Twój klub nie ma jeszcze miejsca na mapie. Wybierz miasto z listy i naciśnij Enter; "
            "dzielnicę wylosuje serwer. Tego nie da się potem zmienić.");
    // The distances use the g format, which drops trailing zeros: 5.0 is shown as 5 and 2.5 as
    // 2.5.
    return tr(
        "Twój klub: {0}. Sklep albo dilera bez telefonu osiągniesz do {1:g} km, a klub rywala bez "
        "strony kontaktowej do {2:g} km. Enter na liście: wejdź do miasta albo dzielnicy, a na "
        "obiekcie wybierz akcję. Backspace: poziom wyżej. Sklepy, lokale, osiedla i stadiony: dane "
        "© autorzy OpenStreetMap; dilerzy są zmyśleni.",
        text_of(part_of(view, "me"), "where"), num_of(view, "reach_km"), num_of(view, "rival_reach_km"));
}

// Only the country's name goes through word(); names of cities and districts are put in as the
// record gives them. An unknown kind gives an empty text.
std::string map_place_text(const Json& view) {
    std::string kind = kind_of(view);
    if (kind == "no_location") return tr("Wybór miasta");
    if (kind == "country") return tr("Widok: {0}", word(text_of(view, "name")));
    if (kind == "city") return tr("Widok: Polska, {0}", text_of(view, "name"));
    if (kind == "district")
        return tr("Widok: Polska, {0}, {1}", text_of(view, "name"), text_of(view, "district_name"));
    return "";
}

std::string map_list_label(const Json& view) {
    std::string kind = kind_of(view);
    const Json& list = map_entries(view);
    // A list that isn't an array counts as zero entries, so the label can still be built.
    int64_t n = list.is_array() ? static_cast<int64_t>(list.size()) : 0;
    if (kind == "no_location") return tr("Miasta:");
    if (kind == "country") return tr("Miasta ({0}), od najbliższego:", n);
    if (kind == "city") return tr("Dzielnice: {0} ({1}), od najbliższej:", text_of(view, "name"), n);
    if (kind == "district") {
        // The view may carry fewer items than the district has. Without a "total" the number of
        // items stands in for it, which selects the plain count below.
        int64_t total = int_of(view, "total", n);
        // With 50 items and a total of 120 this reads "50 najbliższych z 120"; with 50 items and a
        // total of 50 it is just "50".
        std::string shown = total > n ? tr("{0} najbliższych z {1}", n, total) : std::to_string(n);
        return tr("Obiekty{0}: {1} ({2}), od najbliższego:",
                  flag_of(view, "mine_district") ? tr(" w twojej okolicy") : "",
                  text_of(view, "district_name"), shown);
    }
    return tr("Lista:");
}

// A row without a usable entry gives an empty text, so callers may pass -1 when nothing is
// selected.
std::string map_details(const Json& view, int row) {
    const Json& e = entry(view, row);
    if (!e.is_object()) return "";
    std::string kind = kind_of(view);
    if (kind == "district") {
        // The player's own club gets a fixed sentence in place of distance and reach. Both
        // conditions are needed: an item flagged as mine with another type still shows its
        // distance.
        std::string state = flag_of(e, "mine") && text_of(e, "type") == "club"
                                ? tr("Tu jest twój klub.")
                                : tr("{0} od klubu, {1}.", text_of(e, "distance"), text_of(e, "reach"));
        std::string text = tr("{0}: {1} (dzielnica {2}). {3}\n{4}", text_of(e, "type_name"),
                              text_of(e, "name"), text_of(e, "district_name"), state, text_of(e, "details"));
        std::vector<std::string> labels = item_action_labels(e);
        if (!labels.empty()) text += "\n" + tr("Akcje (Enter): {0}.", joined(labels, ", "));
        return text;
    }
    if (kind == "country")
        return tr("{0}: {1} od klubu. {2}. Enter: dzielnice miasta.", text_of(e, "name"),
                  text_of(e, "distance"), text_of(e, "summary"));
    if (kind == "city")
        return tr("{0}: {1} od klubu. {2}. Enter: obiekty w dzielnicy.", text_of(e, "name"),
                  text_of(e, "distance"), text_of(e, "summary"));
    if (kind == "no_location") return tr("{0}: Enter przenosi tu twój klub.", text_of(e, "name"));
    return "";
}

// Going down uses the entry's "key", not its displayed name. A district entry has to be combined
// with the city of the enclosing view, because the request names both.
std::optional<Json> map_enter_request(const Json& view, int row) {
    const Json& e = entry(view, row);
    if (!e.is_object()) return std::nullopt;
    std::string kind = kind_of(view);
    if (kind == "country") return Json{{"view", "city"}, {"city", text_of(e, "key")}};
    if (kind == "city")
        return Json{{"view", "district"}, {"city", text_of(view, "city")}, {"district", text_of(e, "key")}};
    return std::nullopt;
}

// The way up mirrors map_enter_request: district to city to country. The district view must carry
// its "city", as the request for the level above is built from it.
std::optional<Json> map_up_request(const Json& view) {
    std::string kind = kind_of(view);
    if (kind == "district") return Json{{"view", "city"}, {"city", text_of(view, "city")}};
    if (kind == "city") return Json{{"view", "country"}};
    return std::nullopt;
}

// With no city in the view, the key is left out of the request altogether instead of being sent as
// an empty string.
Json map_city_request(const Json& view) {
    std::string city = text_of(view, "city");
    if (city.empty()) return Json{{"view", "city"}};
    return Json{{"view", "city"}, {"city", city}};
}

// The checks run from the most specific reason to the most general. The player's own club is named
// first even if it is also marked unreachable, and an item without a "reachable" flag counts as
// reachable, so it gets the general reason.
std::string item_refusal(const Json& item) {
    std::string reason;
    if (flag_of(item, "mine") && text_of(item, "type") == "club")
        reason = tr("To twój klub.");
    else if (!flag_of(item, "reachable", true))
        reason = tr("Poza zasięgiem: {0}.", text_of(item, "reach"));
    else
        reason = tr("Nic więcej nie da się tu zrobić.");
    return tr("{0}: {1}", text_of(item, "name"), reason);
}

std::string item_actions_question(const Json& item) {
    return tr("{0}: {1}\n{2}\n\nCo zrobić?", text_of(item, "type_name"), text_of(item, "name"),
              text_of(item, "details"));
}

namespace {

// Whether the club's "upgrades" list contains this key. A missing list means it owns nothing, and
// elements that aren't strings are skipped instead of being converted.
bool owns(const Json& club, const std::string& upgrade) {
    const Json& upgrades = part_of(club, "upgrades");
    if (!upgrades.is_array()) return false;
    return std::any_of(upgrades.begin(), upgrades.end(),
                       [&](const Json& u) { return u.is_string() && u.get<std::string>() == upgrade; });
}

// The display name of an upgrade, falling back to its key when the content has no such upgrade or
// the upgrade has no name. The configuration is fetched once, so find() and end() refer to the
// same object.
std::string upgrade_name(const std::string& key) {
    auto cfg = config::current();
    auto it = cfg->upgrades.find(key);
    if (it == cfg->upgrades.end()) return key;
    return word(text_of(it.value(), "name", key));
}

}  // namespace

std::string attack_chance_text(const Json& attack, const Json& club) {
    // A duel has no percentage, since it is decided by comparing SP. Otherwise the fraction is
    // rounded to a whole percent: 0.35 gives "35%". The cast to an integer matters, as to_string
    // on a double would print six decimals.
    std::string text =
        is_sp_duel(attack)
            ? "SP"
            : std::to_string(static_cast<int64_t>(std::nearbyint(num_of(attack, "success_chance") * 100))) +
                  "%";
    // Only the attacker's requirements, the first half of the pair, are checked here. The first
    // one missing settles the text, so several missing upgrades still add a single note.
    for (const std::string& u : attack_requirements(attack).first)
        if (!owns(club, u)) return tr("{0}, brak wymagań", text);
    return text;
}

std::string attack_line(const Json& attack, const Json& club) {
    return word(text_of(attack, "name")) + " (" + zl(num_of(attack, "cost")) + ", " +
           attack_chance_text(attack, club) + ")";
}

std::string attack_heading(const Json& target) {
    return tr("Cel: klub „{0}”, gracz {1}, obrona {2}.", text_of(target, "name"), text_of(target, "username"),
              int_of(target, "defense", 0));
}

// Builds the description as separate lines and joins them at the end, so optional parts such as
// requirements and warnings can be left out without leaving blank lines. The target matters only
// for the chance and the closing warning.
std::string attack_description(const Json& attack, const Json& club, const Json& target) {
    const Balance& b = config::current()->balance;
    std::vector<std::string> lines;
    lines.push_back(word(text_of(attack, "name")) + ": " + word(text_of(attack, "desc")));
    lines.push_back(tr("Koszt: {0}. Skutki: {1}.", zl(num_of(attack, "cost")), attack_effects_text(attack)));
    lines.push_back(tr("Twoje ryzyko: policja +{0:g}, przy wpadce reputacja -{1:g}, a cel pozna twój login.",
                       num_of(attack, "attacker_heat"), num_of(attack, "fail_attacker_reputation")));
    bool duel = is_sp_duel(attack);
    std::string tool = text_of(attack, "attacker_upgrade");
    // The tool's SP comes from the club's "upgrade_status" entry for that upgrade, so the line is
    // shown only when the club owns it.
    if (duel && owns(club, tool))
        lines.push_back(tr("Twoje narzędzie: {0}, SP {1:g}.", upgrade_name(tool),
                           num_of(part_of(part_of(club, "upgrade_status"), tool.c_str()), "sp")));
    // The first list holds what the attacker must own, each marked below as owned or missing. The
    // second holds what the target must have, listed without such a mark.
    auto [mine, theirs] = attack_requirements(attack);
    if (!mine.empty()) {
        std::vector<std::string> parts;
        for (const std::string& u : mine)
            parts.push_back(upgrade_name(u) + " (" + (owns(club, u) ? tr("masz") : tr("brak")) + ")");
        lines.push_back(tr("Musisz mieć: ") + joined(parts, ", ") + ".");
    }
    if (!theirs.empty()) {
        std::vector<std::string> parts;
        for (const std::string& u : theirs)
            parts.push_back(upgrade_name(u));
        lines.push_back(tr("Cel musi mieć: ") + joined(parts, ", ") + ".");
    }
    if (duel) {
        lines.push_back(
            tr("Wynik: atak się uda, jeśli twoje SP jest wyższe niż SP ulepszenia {0} u celu (cel bez "
               "niego ma 0 SP). Przy remisie wygrywa obrona.",
               upgrade_name(text_of(attack, "defense_upgrade"))));
    } else {
        // Each point of defence takes one percent off the chance, up to the configured maximum. A
        // base chance of 0.5 against defence 30, if the maximum allows it, gives 0.5 * (1 - 0.3) *
        // 100, shown as 35%. The list of methods shows the base chance without this reduction.
        double reduction = std::min(b.MAX_DEFENSE_REDUCTION, num_of(target, "defense") / 100.0);
        lines.push_back(
            tr("Szansa powodzenia: {0:.0f}%.", num_of(attack, "success_chance") * (1 - reduction) * 100));
    }
    lines.push_back(tr("Ataki na dobę: {0} z {1}.", int_of(club, "attacks_today", 0),
                       static_cast<int64_t>(b.ATTACKS_PER_DAY)));
    // At most one warning is added: a protected club is reported as such even if it was also
    // attacked today.
    if (flag_of(target, "protected"))
        lines.push_back(tr("Uwaga: to nowy klub, jeszcze chroniony."));
    else if (flag_of(target, "busy"))
        lines.push_back(tr("Uwaga: ten klub był już dziś atakowany."));
    return joined(lines, "\n");
}

// Returns the first match. An empty id is refused up front because id_text turns a null id into an
// empty string, which would otherwise match an entry that has no id.
int item_row(const Json& view, const std::string& id) {
    const Json& list = map_entries(view);
    if (!list.is_array() || id.empty()) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (id_text(part_of(list[i], "id")) == id) return static_cast<int>(i);
    return -1;
}

}  // namespace bw::desktop
