// The premises as the night reads them: the layout brought up to the content, the guests the zones
// hold, the zones' percentages and the style's effects at the decor's condition. The "space" and
// "style" actions come with the premises work.
#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "engine/game_engine.h"

namespace bw {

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

std::string GameEngine::_style_name(const Club& club) const {
    if (club.style.empty()) return tr("surowe wnętrze");
    auto cfg = config::current();
    auto it = cfg->styles.find(club.style);
    return it == cfg->styles.end() ? club.style : word(it->value("name", club.style));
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

}  // namespace bw
