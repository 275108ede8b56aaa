// The premises and their style: the "space" and "style" actions, the layout brought up to the content,
// the guests the zones hold, the zones' percentages, the style's effects at the decor's condition and
// the premises record and notes of the snapshot.
#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "engine/content_texts.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

namespace {

// Roles that some zone names, once each, in zone order.
std::vector<std::string> zone_roles(const Json& zones) {
    std::vector<std::string> roles;
    for (const auto& zone : zones) {
        auto role = zone.find("staff_role");
        if (role == zone.end() || !role->is_string() || role->get_ref<const std::string&>().empty()) continue;
        if (std::find(roles.begin(), roles.end(), *role) == roles.end()) roles.push_back(*role);
    }
    return roles;
}

int64_t layout_m2(const Json& layout, const std::string& key) {
    auto it = layout.find(key);
    return it != layout.end() && it->is_number() ? it->get<int64_t>() : 0;
}

int64_t used_m2(const Json& layout) {
    int64_t used = 0;
    for (const auto& m2 : layout)
        if (m2.is_number()) used += m2.get<int64_t>();
    return used;
}

void refuse_in_night(const Club& club, const char* text) {
    if (!club.night.is_null()) throw GameError(tr(text));
}

}  // namespace

Json GameEngine::_style(const Club& club) const {
    if (club.style.empty()) return nullptr;
    auto cfg = config::current();
    auto it = cfg->styles.find(club.style);
    if (it == cfg->styles.end()) return nullptr;
    Json style = *it;
    double f = std::clamp(club.decor, 0.0, 100.0) / 100.0;
    for (std::string_view field : STYLE_SCALED) {
        auto v = style.find(std::string(field));
        if (v != style.end() && v->is_number()) *v = v->get<double>() * f;
    }
    return style;
}

std::string GameEngine::_style_name(const std::string& key) const {
    if (key.empty()) return tr("surowe wnętrze");
    auto cfg = config::current();
    auto it = cfg->styles.find(key);
    return it == cfg->styles.end() ? key : word(it->value("name", key));
}

std::string GameEngine::_style_name(const Club& club) const {
    return _style_name(club.style);
}

std::string GameEngine::_zone_name(const std::string& key) const {
    auto cfg = config::current();
    auto it = cfg->zones.find(key);
    return it == cfg->zones.end() ? key : word(it->value("name", key));
}

double GameEngine::_zone_pct(const Club& club, const char* field) const {
    auto cfg = config::current();
    double sum = 0.0;
    for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it) {
        auto m2 = club.layout.find(it.key());
        if (m2 == club.layout.end() || !m2->is_number()) continue;
        sum += it->value(field, 0.0) * m2->get<double>() / 100.0;
    }
    return sum;
}

std::optional<int64_t> GameEngine::_space_capacity(const Club& club) const {
    auto cfg = config::current();
    if (cfg->zones.empty()) return std::nullopt;
    return space_capacity(cfg->zones, club.layout);
}

void GameEngine::_normalize_space(Club& club) {
    auto cfg = config::current();
    if (!club.style.empty() && !cfg->styles.contains(club.style)) club.style.clear();
    if (cfg->zones.empty()) return;
    Json old = club.layout.is_object() ? club.layout : Json::object();
    if (old.empty()) {
        for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it) {
            old[it.key()] = it->value("start_m2", int64_t{0});
        }
    }
    Json layout = Json::object();
    int64_t used = 0;
    for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it) {
        auto m2 = old.find(it.key());
        int64_t size = 0;
        if (m2 != old.end() && m2->is_number()) size = static_cast<int64_t>(std::trunc(m2->get<double>()));
        size = std::max<int64_t>(0, size);
        layout[it.key()] = size;
        used += size;
    }
    club.layout = std::move(layout);
    // Zones that no longer fit after a change of balance make the premises grow rather than shrink.
    club.area = std::max(club.area, used);
}

int64_t GameEngine::_renovation_cost(const Club& club) const {
    if (club.style.empty()) return 0;
    auto cfg = config::current();
    auto it = cfg->styles.find(club.style);
    if (it == cfg->styles.end()) return 0;
    double cost = it->value("cost", 0.0);
    return engine_detail::round_even(cost * cfg->balance.RENOVATION_COST_PCT / 100.0 *
                                     (100.0 - std::max(0.0, club.decor)) / 100.0);
}

Json GameEngine::_space_info(Club& club) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    int64_t used = used_m2(club.layout);
    Json zones = Json::object();
    auto texts = ContentTexts::current();
    for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it) {
        int64_t m2 = layout_m2(club.layout, it.key());
        zones[it.key()] = Json{{"m2", m2},
                               {"effects", texts->zone_effects(it.key(), m2)},
                               {"about", texts->zone_about().at(it.key())}};
    }
    Json staff = Json::object();
    for (const auto& role : zone_roles(cfg->zones)) {
        staff[role] = Json{{"slots", club.slots(role).value_or(0)},
                           {"ready", club.available(role).size()},
                           {"cramped", club.cramped(role).size()},
                           {"name", role_name(role)}};
    }
    auto capacity = _space_capacity(club);
    const Json& styles = texts->styles();
    std::string style_effects;
    if (auto it = cfg->styles.find(club.style); !club.style.empty() && it != cfg->styles.end())
        style_effects = style_effects_text(*it, club.decor);
    int64_t rent_per_step = 0;
    if (club.area != 0) {
        rent_per_step =
            engine_detail::round_even(static_cast<double>(_rent(club)) / static_cast<double>(club.area) *
                                      static_cast<double>(b.AREA_STEP));
    }
    return Json{{"area", club.area},
                {"used", used},
                {"free", club.area - used},
                {"zones", std::move(zones)},
                {"staff", std::move(staff)},
                {"space_capacity", capacity ? Json(*capacity) : Json(nullptr)},
                {"guard_capacity", b.BASE_CAPACITY + static_cast<int64_t>(club.working("ochrona").size()) *
                                                         b.CAPACITY_PER_GUARD},
                {"can_expand", club.area + b.AREA_STEP <= b.MAX_AREA},
                {"expand_cost", b.AREA_STEP * b.AREA_COST_PER_M2},
                {"rent_per_step", rent_per_step},
                {"style_name", _style_name(club)},
                {"style_effects", style_effects},
                {"styles", styles},
                {"renovation_cost", _renovation_cost(club)},
                {"shabby", !club.style.empty() && club.decor < b.DECOR_SHABBY},
                {"guests_pct", engine_detail::round1(_zone_pct(club, "guests_pct_per_100m2"))},
                {"dirt_pct", engine_detail::round1(std::max(-90.0, _zone_pct(club, "dirt_pct_per_100m2")))}};
}

Json GameEngine::_space_notes(Club& club) {
    auto cfg = config::current();
    Json notes = Json::array();
    for (const auto& role : zone_roles(cfg->zones)) {
        auto cramped = club.cramped(role);
        if (cramped.empty()) continue;
        notes.push_back(
            tr("Za mało miejsca w lokalu: {0} bez stanowiska pracy ({1}). Dostają pensję, ale nie "
               "pracują. Powiększ strefę w zakładce Lokal.",
               role_name(role), _names(cramped)));
    }
    if (!club.style.empty() && club.decor < cfg->balance.DECOR_SHABBY) {
        notes.push_back(tr(
            "Wystrój jest obskurny (stan {0:.0f}%): klub traci reputację co noc. Odnów go w zakładce Lokal.",
            club.decor));
    }
    return notes;
}

// ---- actions ----

Json GameEngine::cmd_space(const Json& request) {
    Club& club = _club(request);
    auto cfg = config::current();
    const auto& b = cfg->balance;
    refuse_in_night(club, N_("Lokalu nie przebudujesz w trakcie nocy. Poczekaj do rana."));
    std::string what = param_text(request, "do", std::string("zone"));
    std::string message;

    if (what == "expand") {
        if (club.area + b.AREA_STEP > b.MAX_AREA)
            throw GameError(tr("Lokal ma już największy możliwy metraż ({0} m²).", club.area));
        int64_t cost = b.AREA_STEP * b.AREA_COST_PER_M2;
        if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
        club.money -= cost;
        club.area += b.AREA_STEP;
        message =
            tr("Dokupiono {0} m² za {1} NC. Lokal ma teraz {2} m², wolne: {3} m². Czynsz za noc: {4} NC.",
               b.AREA_STEP, cost, club.area, club.area - used_m2(club.layout), _rent(club));
    } else {
        std::string key = param_text(request, "zone", std::string());
        auto zone = cfg->zones.find(key);
        if (zone == cfg->zones.end()) throw GameError(tr("Nieznana strefa lokalu."));
        int64_t m2 = 0;
        try {
            m2 = param_int(request, "m2");
        } catch (const ParamError&) {
            throw GameError(tr("Podaj metraż strefy w m²."));
        }
        if (m2 < 0) throw GameError(tr("Metraż nie może być ujemny."));
        std::string name = _zone_name(key);
        int64_t old = layout_m2(club.layout, key);
        if (m2 == old) throw GameError(tr("Strefa {0} ma już {1} m².", name, old));
        int64_t free = club.area - used_m2(club.layout);
        if (m2 - old > free) {
            throw GameError(
                tr("Za mało wolnego miejsca: strefa {0} może urosnąć najwyżej o {1} m² (do {2} m²). "
                   "Zmniejsz inną strefę albo dokup metraż.",
                   name, free, old + free));
        }
        // Only added m² are built; shrinking is free and the m² become free area.
        int64_t cost = std::max<int64_t>(0, m2 - old) * b.REBUILD_COST_PER_M2;
        if (club.money < cost) throw GameError(tr("Brak pieniędzy. Przebudowa kosztuje {0} NC.", cost));
        club.money -= cost;
        club.layout[key] = m2;
        message = tr("{0}: {1} m² zamiast {2} m²", name, m2, old);
        message += cost > 0 ? tr(" (przebudowa: {0} NC).", cost) : std::string(".");
        std::string effects = zone_effects_text(*zone, static_cast<double>(m2));
        if (!effects.empty()) message += " " + tr("Teraz: {0}.", effects);
        message += " " + tr("Lokal mieści {0}, wolne: {1} m².",
                            plural(_space_capacity(club).value_or(0), N_("gościa"), N_("gości"), N_("gości")),
                            club.area - used_m2(club.layout));
        for (const auto& role : zone_roles(cfg->zones)) {
            auto cramped = club.cramped(role);
            if (cramped.empty()) continue;
            message += " " + tr("Uwaga: {0} - miejsca tylko dla {1}, bez miejsca: {2}.", role_name(role),
                                club.slots(role).value_or(0), _names(cramped));
        }
    }
    return _state_reply(club, std::move(message));
}

Json GameEngine::cmd_style(const Json& request) {
    Club& club = _club(request);
    auto cfg = config::current();
    refuse_in_night(club, N_("Wystroju nie zmienisz w trakcie nocy. Poczekaj do rana."));
    std::string what = param_text(request, "do", std::string("set"));
    std::string message;

    if (what == "renovate") {
        if (club.style.empty()) throw GameError(tr("Klub nie ma jeszcze wystroju do odnowienia."));
        int64_t cost = _renovation_cost(club);
        if (club.decor >= 100.0 || cost <= 0) throw GameError(tr("Wystrój jest w doskonałym stanie."));
        if (club.money < cost) throw GameError(tr("Brak pieniędzy. Odnowienie kosztuje {0} NC.", cost));
        double before = club.decor;
        club.money -= cost;
        club.decor = 100.0;
        message =
            tr("Odnowiono wystrój {0} za {1} NC: stan {2:.0f}% -> 100%.", _style_name(club), cost, before);
    } else {
        std::string key = param_text(request, "style", std::string());
        auto style = cfg->styles.find(key);
        if (style == cfg->styles.end()) throw GameError(tr("Nieznany styl wystroju."));
        if (key == club.style) {
            throw GameError(
                tr("Klub już jest urządzony w stylu {0}. Zużyty wystrój możesz odnowić.", _style_name(key)));
        }
        int64_t cost = style->value("cost", int64_t{0});
        if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
        // The old style is simply replaced; nothing of it comes back.
        club.money -= cost;
        club.style = key;
        club.decor = 100.0;
        message = tr("Klub urządzony w stylu {0} za {1} NC.", _style_name(key), cost);
        std::string effects = style_effects_text(*style, 100.0);
        if (!effects.empty()) message += " " + tr("Daje: {0}.", effects);
        message += " " + tr("Wystrój zużywa się z każdą nocą (goście, awantury), a zużyty działa słabiej.");
    }
    return _state_reply(club, std::move(message));
}

}  // namespace bw
