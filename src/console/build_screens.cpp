// What a club buys for itself in the console client: upgrades (with their levels), services, the
// premises with their zones, and the decor style.
#include "base/i18n.h"
#include "console/game_client.h"
#include "content/config.h"
#include "content/rules.h"
#include "content/schema.h"

namespace bw::console {

namespace {

std::string name_of(const Json& item, const std::string& key) {
    return word(text_of(item, "name", key));
}

bool owns(const Json& club, const std::string& key) {
    const Json& owned = part_of(club, "upgrades");
    if (!owned.is_array()) return false;
    for (const Json& k : owned) {
        if (k.is_string() && k.get<std::string>() == key) return true;
    }
    return false;
}

std::string group_title(const std::string& group) {
    for (const Option& o : UPGRADE_GROUPS) {
        if (o.value == group) return word(o.label);
    }
    return group;
}

}  // namespace

void GameClient::upgrade_screen(const std::string& group) {
    for (;;) {
        auto cfg = config::current();
        t_.line(tr("\n{0}{1}{2}   (kasa: {3} NC)", t_.BOLD, group_title(group), t_.RESET, club_int("money")));
        const Json& status_all = club_part("upgrade_status");
        std::vector<std::string> keys;
        for (auto it = cfg->upgrades.begin(); it != cfg->upgrades.end(); ++it) {
            const Json& info = it.value();
            if (text_of(info, "group", "lokal") != group) continue;
            keys.push_back(it.key());
            int64_t number = static_cast<int64_t>(keys.size());
            std::string name = name_of(info, it.key());
            std::string desc = word(text_of(info, "desc"));
            const Json& status = part_of(status_all, it.key().c_str());
            if (!owns(club_, it.key())) {
                std::string levels;
                if (has_levels(info))
                    levels = tr(" (poziomów: {0})", static_cast<int64_t>(info["levels"].size()) + 1);
                t_.line(tr("{0:>2}. {1:<22} {2:>6} NC  {3}{4}{5}{6}", number, name, int_of(info, "cost"),
                           t_.DIM, desc, levels, t_.RESET));
            } else if (!flag_of(status, "levels")) {
                std::string sp = status.is_object() ? tr(", SP {0:g}", num_of(status, "sp")) : "";
                t_.line(tr("{0:>2}. {1:<22} {2}[MASZ{3}]{4}  {5}{6}{7}", number, name, t_.GREEN, sp, t_.RESET,
                           t_.DIM, desc, t_.RESET));
            } else {
                std::string now = text_of(status, "level_desc");
                if (now.empty()) now = text_of(status, "effects_text");
                const Json& next = part_of(status, "next");
                std::string next_text = next.is_object()
                                            ? tr("poziom {0}: {1} NC, +{2:g} SP", int_of(next, "level"),
                                                 int_of(next, "cost"), num_of(next, "sp"))
                                            : tr("maksymalny poziom");
                t_.line(tr("{0:>2}. {1:<22} {2}[POZ. {3}/{4}, SP {5:g}]{6}  {7}{8} | następny: {9}{10}",
                           number, name, t_.GREEN, int_of(status, "level", 1), int_of(status, "max_level", 1),
                           num_of(status, "sp"), t_.RESET, t_.DIM, now, next_text, t_.RESET));
            }
        }
        if (keys.empty()) t_.line(tr("  {0}(nic tu jeszcze nie ma){1}", t_.DIM, t_.RESET));
        std::optional<int64_t> choice =
            t_.ask_choice(tr("Co kupić albo ulepszyć? (0 = powrót)"), static_cast<int64_t>(keys.size()));
        if (!choice) return;
        const std::string& key = keys[static_cast<size_t>(*choice - 1)];
        bool levelled = owns(club_, key) && flag_of(part_of(status_all, key.c_str()), "levels");
        call(levelled ? "upgrade_level" : "buy_upgrade", {{"upgrade", key}});
    }
}

void GameClient::services_screen() {
    for (;;) {
        auto cfg = config::current();
        t_.line(tr("\n{0}Usługi{1}   (kasa: {2} NC; opłata z góry, rezygnacja w każdej chwili)", t_.BOLD,
                   t_.RESET, club_int("money")));
        if (cfg->services.empty()) t_.line(tr("  {0}(nic tu jeszcze nie ma){1}", t_.DIM, t_.RESET));
        std::vector<std::string> keys;
        std::vector<bool> subscribed;
        const Json& mine = club_part("services");
        int64_t today = club_int("day", 1);
        for (auto it = cfg->services.begin(); it != cfg->services.end(); ++it) {
            const std::string& key = it.key();
            const Json& info = it.value();
            bool on = false;
            if (mine.is_array()) {
                for (const Json& k : mine)
                    on = on || (k.is_string() && k.get<std::string>() == key);
            }
            keys.push_back(key);
            subscribed.push_back(on);
            int64_t paid = int_of(club_part("services_paid"), key.c_str());
            std::string status;
            if (on) {
                status = tr("{0}[WYKUPIONA do nocy {1}]{2}", t_.GREEN, paid, t_.RESET);
                if (int64_t limit = int_of(info, "daily_limit"); limit > 0) {
                    status += tr(" zwroty od rana: {0} z {1} NC",
                                 int_of(club_part("service_payouts"), key.c_str()), limit);
                }
                const Json& rescue = part_of(club_part("service_rescue_in"), key.c_str());
                if (rescue.is_number()) {
                    int64_t nights = int_of(club_part("service_rescue_in"), key.c_str());
                    status += nights == 0 ? tr(", ratunek gotowy")
                                          : tr(", ratunek znowu za {0}", nights_text(nights));
                }
            } else if (part_of(club_part("services_paid"), key.c_str()).is_number() && paid >= today) {
                status = tr("{0}[opłacona do nocy {1}: wznowienie za darmo]{2}", t_.DIM, paid, t_.RESET);
            } else {
                status = tr("{0}[do wykupienia]{1}", t_.DIM, t_.RESET);
            }
            std::string price = text_of(club_part("service_price"), key.c_str());
            if (price.empty()) price = service_price_text(info);
            t_.line(tr("{0:>2}. {1:<22} {2}  {3}", static_cast<int64_t>(keys.size()), name_of(info, key),
                       price, status));
            t_.line("      " + t_.DIM + word(text_of(info, "desc")) + t_.RESET);
            std::string effects = text_of(club_part("service_effects"), key.c_str());
            if (effects.empty()) effects = service_effects_text(info);
            if (!effects.empty()) t_.line("      " + t_.DIM + effects + t_.RESET);
        }
        std::optional<int64_t> choice =
            t_.ask_choice(tr("Którą usługę wykupić albo z której zrezygnować? (0 = powrót)"),
                          static_cast<int64_t>(keys.size()));
        if (!choice) return;
        size_t i = static_cast<size_t>(*choice - 1);
        if (subscribed[i]) {
            std::string name = name_of(cfg->services[keys[i]], keys[i]);
            std::string answer =
                t_.ask(tr("Zrezygnować z usługi {0}? Opłata nie wraca (do końca opłaconego okresu "
                          "wznowienie za darmo). [t/N]",
                          name));
            if (yes_answer(answer, false)) call("service", {{"service", keys[i]}, {"do", "cancel"}});
        } else {
            call("service", {{"service", keys[i]}, {"do", "buy"}});
        }
    }
}

void GameClient::premises_screen() {
    for (;;) {
        const Json& space = club_part("space");
        if (!space.is_object()) {
            t_.line(tr("Serwer nie obsługuje jeszcze lokalu."));
            return;
        }
        auto cfg = config::current();
        const Balance& b = cfg->balance;
        t_.line(tr("\n{0}Lokal{1}   (kasa: {2} NC)", t_.BOLD, t_.RESET, club_int("money")));
        int64_t free = int_of(space, "free");
        t_.line(tr("Metraż: {0} m², zajęte: {1} m², wolne: {2} m². Czynsz za noc: {3} NC.",
                   int_of(space, "area"), int_of(space, "used"), free, club_int("rent", b.RENT_PER_DAY)));
        if (part_of(space, "space_capacity").is_number()) {
            t_.line(tr("Lokal mieści {0}, ochrona wpuści {1}.",
                       plural(int_of(space, "space_capacity"), N_("gościa"), N_("gości"), N_("gości")),
                       int_of(space, "guard_capacity")));
        }
        std::vector<std::string> zones;
        const Json& layout = part_of(space, "zones");
        for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it) {
            zones.push_back(it.key());
            const Json& zone = part_of(layout, it.key().c_str());
            t_.line(tr("{0:>2}. {1:<22} {2:>5} m²  {3}", static_cast<int64_t>(zones.size()),
                       name_of(it.value(), it.key()), int_of(zone, "m2"), text_of(zone, "effects")));
            t_.line("      " + t_.DIM + word(text_of(it.value(), "desc")) + t_.RESET);
        }
        const Json& staff = part_of(space, "staff");
        if (staff.is_object()) {
            for (const Json& s : staff) {
                t_.line(tr("  {0}{1}: miejsca {2}, gotowych do pracy {3}{4}",
                           int_of(s, "cramped") > 0 ? t_.RED : t_.DIM, text_of(s, "name"), int_of(s, "slots"),
                           int_of(s, "ready"), t_.RESET));
            }
        }
        std::string style_line = tr("Wystrój: {0}", text_of(space, "style_name"));
        if (!club_text("style").empty()) style_line += tr(", stan {0:.0f}%", club_num("decor", 100));
        t_.line(style_line);
        std::string style_effects = text_of(space, "style_effects");
        if (!style_effects.empty()) t_.line(t_.DIM + style_effects + t_.RESET);
        if (flag_of(space, "can_expand")) {
            t_.line(tr(" d. Dokup {0} m² za {1} NC (czynsz +{2} NC za noc)", b.AREA_STEP,
                       int_of(space, "expand_cost"), int_of(space, "rent_per_step")));
        } else {
            t_.line(tr(" d. (największy możliwy metraż)"));
        }
        t_.line(tr(" w. Zmień wystrój"));
        if (!club_text("style").empty() && int_of(space, "renovation_cost") != 0)
            t_.line(tr(" r. Odnów wystrój za {0} NC", int_of(space, "renovation_cost")));
        std::string answer = t_.ask_key(tr("Numer strefy do zmiany metrażu, d, w, r (0 = powrót):"),
                                        {"d", "w", "r"}, static_cast<int64_t>(zones.size()));
        if (answer == "d") {
            call("space", {{"do", "expand"}});
        } else if (answer == "w") {
            style_screen();
        } else if (answer == "r") {
            call("style", {{"do", "renovate"}});
        } else if (std::optional<int64_t> n = parse_whole(answer);
                   n && *n >= 1 && *n <= static_cast<int64_t>(zones.size())) {
            const std::string& key = zones[static_cast<size_t>(*n - 1)];
            std::optional<int64_t> m2 = t_.ask_number(
                tr("Nowy metraż strefy {0} w m² (teraz {1}, wolne {2}; każdy dodany m² kosztuje {3} NC):",
                   name_of(cfg->zones[key], key), int_of(part_of(layout, key.c_str()), "m2"), free,
                   b.REBUILD_COST_PER_M2));
            if (m2 && !t_.at_end()) call("space", {{"do", "zone"}, {"zone", key}, {"m2", *m2}});
        } else {
            return;
        }
    }
}

void GameClient::style_screen() {
    auto cfg = config::current();
    if (cfg->styles.empty()) {
        t_.line(tr("  {0}(nic tu jeszcze nie ma){1}", t_.DIM, t_.RESET));
        return;
    }
    std::vector<std::string> keys;
    const Json& effects_all = part_of(club_part("space"), "styles");
    std::string current_style = club_text("style");
    for (auto it = cfg->styles.begin(); it != cfg->styles.end(); ++it) {
        keys.push_back(it.key());
        std::string now = it.key() == current_style ? tr("{0}[TERAZ]{1}", t_.GREEN, t_.RESET) : "";
        t_.line(tr("{0:>2}. {1:<24} {2:>6} NC  {3}", static_cast<int64_t>(keys.size()),
                   name_of(it.value(), it.key()), int_of(it.value(), "cost"), now));
        t_.line("      " + t_.DIM + word(text_of(it.value(), "desc")) + t_.RESET);
        std::string effects = text_of(effects_all, it.key().c_str());
        if (effects.empty()) effects = style_effects_text(it.value());
        if (!effects.empty()) t_.line("      " + t_.DIM + effects + t_.RESET);
    }
    std::optional<int64_t> choice =
        t_.ask_choice(tr("W którym stylu urządzić klub? (0 = powrót)"), static_cast<int64_t>(keys.size()));
    if (!choice) return;
    call("style", {{"do", "set"}, {"style", keys[static_cast<size_t>(*choice - 1)]}});
}

}  // namespace bw::console
