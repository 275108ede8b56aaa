/*
 * Turns a club snapshot into the texts and rows of the premises page. Names, descriptions and
 * style prices come from the content in force, while areas, current effects and the club's state
 * come from the snapshot, mostly from its `space` record. The key functions and the row functions
 * walk the same content maps in the same order, so a row index can be used to look up a key.
 * Nothing is kept between calls, and missing data turns into a fallback text, a zero or an empty
 * result.
 */
#include "desktop/premises_texts.h"

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "desktop/texts.h"

namespace bw::desktop {

namespace {

const Json& space_of(const Json& club) {
    return part_of(club, "space");
}

// Tells a snapshot with premises data from one without it; the callers choose their fallback on
// this test.
bool has_space(const Json& club) {
    return space_of(club).is_object();
}

const Json& zone_info(const Json& club, const std::string& zone) {
    return part_of(part_of(space_of(club), "zones"), zone.c_str());
}

// Keeps a cell or a sentence from ending up blank when there is nothing to list.
std::string or_none(const std::string& text) {
    return text.empty() ? tr("brak") : text;
}

// A style that the content does not know is shown by its key, so the question still names
// something.
std::string style_name(const std::string& key) {
    auto cfg = config::current();
    if (!cfg->styles.contains(key)) return key;
    return word(text_of(cfg->styles[key], "name", key));
}

}  // namespace

// zone_rows() loops over this result, which keeps keys and rows aligned; without `space` both are
// empty.
std::vector<std::string> zone_keys(const Json& club) {
    std::vector<std::string> keys;
    if (!has_space(club)) return keys;
    auto cfg = config::current();
    for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Takes no snapshot, so the styles are listed even when the club has no `space`. The loop must
// match the one in style_rows(), or a selected row would lead to the wrong style.
std::vector<std::string> style_keys() {
    std::vector<std::string> keys;
    auto cfg = config::current();
    for (auto it = cfg->styles.begin(); it != cfg->styles.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Builds one line per subject and joins them at the end. Capacity and staff lines appear only when
// the snapshot carries them, while the area, decor and expansion lines are there whenever `space`
// is.
std::string premises_text(const Json& club) {
    if (!has_space(club)) return tr("Serwer nie obsługuje jeszcze lokalu.");
    const Json& space = space_of(club);
    std::vector<std::string> lines;
    lines.push_back(tr("Metraż: {0} m², zajęte przez strefy: {1} m², wolne: {2} m². Czynsz za noc: {3}.",
                       int_of(space, "area", 0), int_of(space, "used", 0), int_of(space, "free", 0),
                       zl(static_cast<double>(rent(club)))));
    const Json& capacity = part_of(space, "space_capacity");
    // Both limits are printed side by side and the minimum is left to the reader: with 120 places
    // and guards for 80, the smaller number, 80, is the one that counts.
    if (capacity.is_number())
        lines.push_back(tr("Lokal mieści {0} gości, ochrona wpuści {1}. Wchodzi mniejsza z tych liczb.",
                           capacity.get<int64_t>(), int_of(space, "guard_capacity", 0)));
    const Json& staff = part_of(space, "staff");
    if (staff.is_object()) {
        for (auto it = staff.begin(); it != staff.end(); ++it) {
            const Json& role = it.value();
            std::string line = tr("{0}: miejsca {1}, gotowych do pracy {2}.", text_of(role, "name", it.key()),
                                  int_of(role, "slots", 0), int_of(role, "ready", 0));
            // The extra sentence about staff without a place is added only for a nonzero count, so
            // a role with enough room keeps a short line.
            if (int64_t cramped = int_of(role, "cramped", 0); cramped != 0)
                line += " " + tr("Bez miejsca: {0} (dostają pensję, ale nie pracują).", cramped);
            lines.push_back(line);
        }
    }
    // The sentence grows by pieces and gets its full stop only at the end, so no piece may bring
    // its own. With a decor of 85 and no effects or shabbiness it reads "Wystrój: ..., stan 85%.";
    // a missing decor value counts as 100.
    std::string style = tr("Wystrój: {0}", text_of(space, "style_name"));
    if (!text_of(club, "style").empty()) {
        style += tr(", stan {0:.0f}%", num_of(club, "decor", 100.0));
        if (!text_of(space, "style_effects").empty())
            style += tr(". Daje teraz: {0}", text_of(space, "style_effects"));
        if (flag_of(space, "shabby")) style += tr(". OBSKURNY: klub traci reputację co noc");
    }
    lines.push_back(style + ".");
    const Balance& b = config::current()->balance;
    lines.push_back(flag_of(space, "can_expand")
                        ? tr("Dokupienie {0} m²: {1}, czynsz wzrośnie o ok. {2} za noc.", b.AREA_STEP,
                             zl(num_of(space, "expand_cost")), zl(num_of(space, "rent_per_step")))
                        : tr("Lokal ma największy możliwy metraż."));
    return join_lines(lines);
}

Rows zone_rows(const Json& club) {
    Rows rows;
    auto cfg = config::current();
    for (const std::string& key : zone_keys(club)) {
        const Json& info = zone_info(club, key);
        rows.push_back({word(text_of(cfg->zones[key], "name", key)), tr("{0} m²", int_of(info, "m2", 0)),
                        or_none(text_of(info, "effects"))});
    }
    return rows;
}

Rows style_rows(const Json& club) {
    Rows rows;
    auto cfg = config::current();
    const std::string current = text_of(club, "style");
    const Json& given = part_of(space_of(club), "styles");
    for (auto it = cfg->styles.begin(); it != cfg->styles.end(); ++it) {
        const Json& effects = part_of(given, it.key().c_str());
        // The effects text in the snapshot wins; only when it is absent is one made from the
        // style's content.
        std::string gives = effects.is_string() ? effects.get<std::string>() : style_effects_text(it.value());
        double cost = num_of(it.value(), "cost");
        // The current style is tested before the money, so it is never marked as too expensive.
        // For the others, having exactly the price is enough: 5000 against a cost of 5000 gives
        // "do urządzenia".
        std::string status = it.key() == current ? tr("obecny, stan {0:.0f}%", num_of(club, "decor", 100.0))
                             : num_of(club, "money") >= cost ? tr("do urządzenia")
                                                             : tr("za mało kasy");
        rows.push_back({word(text_of(it.value(), "name", it.key())), zl(cost), or_none(gives), status});
    }
    return rows;
}

std::string zone_description(const Json& club, const std::string& zone) {
    auto cfg = config::current();
    if (!cfg->zones.contains(zone)) return "";
    const Json& content = cfg->zones[zone];
    const Json& info = zone_info(club, zone);
    std::vector<std::string> lines;
    // Empty lines, such as a missing description, are dropped. The last two always have text,
    // because or_none() fills their gaps.
    for (const std::string& line :
         {word(text_of(content, "name", zone)), word(text_of(content, "desc")),
          tr("Zasada: {0}.", or_none(text_of(info, "about"))),
          tr("Teraz {0} m²: {1}.", int_of(info, "m2", 0), or_none(text_of(info, "effects")))})
        if (!line.empty()) lines.push_back(line);
    return join_lines(lines);
}

int64_t zone_m2(const Json& club, const std::string& zone) {
    return int_of(zone_info(club, zone), "m2", 0);
}

// Only growth is charged and checked against the free area. With an old area of 40 and 10 free, 55
// needs 15 more and is refused, 50 costs 10 times REBUILD_COST_PER_M2, and 40 or less gets the
// text about no cost.
std::string rebuild_cost_text(const Json& club, const std::string& zone, int64_t m2) {
    if (!has_space(club) || zone.empty()) return "";
    int64_t old = zone_m2(club, zone);
    int64_t free = int_of(space_of(club), "free", 0);
    if (m2 - old > free) return tr("za mało wolnego miejsca (wolne: {0} m²)", free);
    if (m2 > old)
        return tr("koszt przebudowy: {0}",
                  zl(static_cast<double>((m2 - old) * config::current()->balance.REBUILD_COST_PER_M2)));
    return tr("zmniejszenie nic nie kosztuje");
}

// A missing cost reads as 0 and gives the plain label. Both variants keep the & before the same
// letter, so the keyboard shortcut does not change.
std::string renovation_label(const Json& club) {
    double cost = num_of(space_of(club), "renovation_cost");
    return cost != 0 ? tr("&Remont: odnów wystrój za {0}", zl(cost)) : tr("&Remont: odnów wystrój");
}

std::string style_question(const Json& club, const std::string& style) {
    auto cfg = config::current();
    double cost = cfg->styles.contains(style) ? num_of(cfg->styles[style], "cost") : 0;
    std::string question = tr("Urządzić klub w stylu {0} za {1}?", style_name(style), zl(cost));
    // The warning about replacement is added only when the club already has a style to lose.
    if (!text_of(club, "style").empty()) question += " " + tr("Obecny wystrój zostanie zastąpiony.");
    return question;
}

}  // namespace bw::desktop
