// Upgrades and services: the "buy_upgrade", "upgrade_level" and "service" actions, the effective
// upgrades with their SP, insurance refunds, both rescues, the morning renewal of services and the
// service notes of the snapshot.
#include <algorithm>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "content/schema.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

namespace engine_detail {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

std::string join(const Json& texts, const std::string& sep) {
    std::vector<std::string> parts;
    for (const auto& t : texts)
        parts.push_back(t.is_string() ? t.get<std::string>() : t.dump());
    return join(parts, sep);
}

std::string rescuer(const Club& club) {
    auto cfg = config::current();
    for (const auto& key : club.services) {
        auto it = cfg->services.find(key);
        if (it == cfg->services.end() || !it->value("rescue", false)) continue;
        auto last = club.service_rescues.find(key);
        if (last == club.service_rescues.end() || !last->is_number()) return key;
        int64_t every = it->value("rescue_every_nights", int64_t{30});
        if (club.day - last->get<int64_t>() >= every) return key;
    }
    return {};
}

void record_rescue(GameEngine& engine, Club& club, const std::string& key, std::string text, Json& events,
                   bool notify) {
    auto cfg = config::current();
    club.service_rescues[key] = club.day;
    int64_t every = 0;
    if (auto it = cfg->services.find(key); it != cfg->services.end()) {
        every = it->value("rescue_every_nights", int64_t{30});
    }
    if (every > 1) text += tr(" Następny taki ratunek najwcześniej za {0}.", nights_text(every));
    events.push_back(text);
    if (notify) engine._notify(club, text);
}

}  // namespace engine_detail

namespace {

// Content costs are whole NC; a record holding 2500.0 still reads as 2500.
int64_t whole_nc(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return engine_detail::round_even(v.get<double>());
    return 0;
}

int64_t cost_of(const Json& item) {
    auto it = item.find("cost");
    return it == item.end() ? 0 : whole_nc(*it);
}

}  // namespace

std::vector<Json> GameEngine::_upgrades(const Club& club) const {
    auto cfg = config::current();
    std::vector<Json> out;
    for (const auto& key : club.upgrades) {
        auto info = cfg->upgrades.find(key);
        if (info == cfg->upgrades.end()) continue;
        auto level = club.upgrade_levels.find(key);
        out.push_back(effective_upgrade(*info, level == club.upgrade_levels.end() ? Json(nullptr) : *level));
    }
    return out;
}

double GameEngine::_sp(const Club& club, const std::string& key) const {
    auto cfg = config::current();
    auto info = cfg->upgrades.find(key);
    if (info == cfg->upgrades.end() || !club.has(key)) return 0.0;
    auto level = club.upgrade_levels.find(key);
    return upgrade_status(*info, level == club.upgrade_levels.end() ? Json(nullptr) : *level)["sp"]
        .get<double>();
}

std::string GameEngine::_upgrade_name(const std::string& key) const {
    auto cfg = config::current();
    auto it = cfg->upgrades.find(key);
    return it == cfg->upgrades.end() ? key : word(it->value("name", key));
}

std::string GameEngine::_upgrade_tab(const std::string& key) const {
    auto cfg = config::current();
    std::string group = "lokal";
    if (auto it = cfg->upgrades.find(key); it != cfg->upgrades.end()) {
        auto g = it->find("group");
        if (g != it->end() && g->is_string() && !g->get_ref<const std::string&>().empty()) group = *g;
    }
    for (const Option& o : UPGRADE_GROUPS)
        if (o.value == group) return word(o.label);
    return word(N_("Ulepszenia"));
}

std::string GameEngine::_service_name(const std::string& key) const {
    auto cfg = config::current();
    auto it = cfg->services.find(key);
    return it == cfg->services.end() ? key : word(it->value("name", key));
}

int64_t GameEngine::_insured(Club& club, const std::string& kind, int64_t loss, Json* night, Json* events) {
    auto cfg = config::current();
    std::string field;
    for (const auto& [k, f] : COVER_FIELDS) {
        if (k == kind) field = f;
    }
    if (field.empty() || loss <= 0) return 0;
    int64_t left = loss;
    bool capped = false;
    std::vector<std::string> payers;
    for (const auto& key : club.services) {
        if (left <= 0) break;
        auto it = cfg->services.find(key);
        if (it == cfg->services.end()) continue;
        double cover = it->value(field, 0.0);
        if (cover == 0) continue;
        // The percentage is of the whole loss; later insurers only fill what is left.
        int64_t pay = std::min(left, engine_detail::round_even(static_cast<double>(loss) * cover / 100.0));
        int64_t limit = it->value("daily_limit", int64_t{0});
        if (limit > 0) {
            int64_t room = std::max<int64_t>(0, limit - club.service_payouts.value(key, int64_t{0}));
            if (pay > room) capped = true;
            pay = std::min(pay, room);
        }
        if (pay > 0) {
            club.service_payouts[key] = club.service_payouts.value(key, int64_t{0}) + pay;
            left -= pay;
            payers.push_back(_service_name(key));
        }
    }
    int64_t total = loss - left;
    club.money += total;
    if (events && (total > 0 || capped)) {
        std::string what = kind == "damage"   ? word(N_("zniszczenia"))
                           : kind == "attack" ? word(N_("straty po ataku"))
                                              : word(N_("kary"));
        if (total > 0) {
            std::string text =
                tr("{0} zwraca {1} NC za {2}.", engine_detail::join(payers, ", "), total, what);
            if (capped) text += tr(" Limit zwrotów na dobę jest już wyczerpany.");
            events->push_back(text);
        } else {
            events->push_back(
                tr("Ubezpieczenie nic nie zwraca za {0}: limit zwrotów na dobę jest wyczerpany.", what));
        }
    }
    // Last, because a new key in the night record may move the events list the caller passed.
    if (night && total > 0) (*night)["insurance"] = night->value("insurance", int64_t{0}) + total;
    return total;
}

int64_t GameEngine::_rescue_bankruptcy(Club& club, Json* night, Json& events) {
    const auto& b = config::current()->balance;
    if (club.game_over || club.money >= b.BANKRUPTCY_LIMIT) return 0;
    std::string key = engine_detail::rescuer(club);
    if (key.empty()) return 0;
    int64_t paid = -club.money;
    club.money = 0;
    std::string name = _service_name(key);
    engine_detail::record_rescue(*this, club, key,
                                 tr("Komornik już pukał do drzwi, ale {0} spłacił twoje długi ({1} NC). Klub "
                                    "przetrwał, kasa wynosi 0 NC.",
                                    name, paid),
                                 events, true);
    if (night) (*night)["insurance"] = night->value("insurance", int64_t{0}) + paid;
    return paid;
}

int64_t GameEngine::_renew_services(Club& club, Json& events) {
    auto cfg = config::current();
    int64_t total = 0;
    std::vector<std::string> kept;
    for (const auto& key : club.services) {
        auto it = cfg->services.find(key);
        if (it == cfg->services.end()) continue;  // gone from the content: dropped without a word
        if (club.services_paid.value(key, int64_t{0}) > club.day) {
            kept.push_back(key);
            continue;
        }
        int64_t cost = cost_of(*it);
        std::string name = _service_name(key);
        if (club.money < cost) {
            std::string text = tr("Nie stać cię na opłatę za usługę {0} ({1}). Usługa wygasła.", name,
                                  service_price_text(*it));
            events.push_back(text);
            _notify(club, text);
            continue;
        }
        int64_t period = std::max<int64_t>(1, it->value("period_nights", int64_t{1}));
        club.money -= cost;
        club.services_paid[key] = club.day + period;
        total += cost;
        if (period > 1) {
            events.push_back(
                tr("Opłata za usługę {0}: {1} NC, opłacona do nocy {2}.", name, cost, club.day + period));
        }
        kept.push_back(key);
    }
    club.services = std::move(kept);
    return total;
}

Json GameEngine::_service_notes(Club& club) {
    auto cfg = config::current();
    Json notes = Json::array();
    for (const auto& key : club.services) {
        auto it = cfg->services.find(key);
        // Still paid for the coming night: nothing falls due on the next morning.
        if (it == cfg->services.end() || club.services_paid.value(key, int64_t{0}) > club.day) continue;
        std::string name = _service_name(key);
        if (club.money < cost_of(*it)) {
            notes.push_back(
                tr("UWAGA: rano po tej nocy opłata za usługę {0} ({1}), a w kasie jest za mało. Bez opłaty "
                   "usługa wygaśnie.",
                   name, service_price_text(*it)));
        } else {
            notes.push_back(tr("Rano po tej nocy opłata za usługę {0}: {1}.", name, service_price_text(*it)));
        }
    }
    return notes;
}

// ---- actions ----

Json GameEngine::cmd_buy_upgrade(const Json& request) {
    Club& club = _club(request);
    std::string key = param_text(request, "upgrade", std::string());
    auto cfg = config::current();
    auto info = cfg->upgrades.find(key);
    if (info == cfg->upgrades.end()) throw GameError(tr("Nieznane ulepszenie."));
    if (club.has(key)) throw GameError(tr("Już to masz."));
    int64_t cost = cost_of(*info);
    if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
    club.money -= cost;
    club.upgrades.push_back(key);
    club.upgrade_levels[key] = 1;
    std::string message = tr("Zainstalowano: {0}.", _upgrade_name(key));
    if (has_levels(*info))
        message += tr(" Poziom 1, SP {0:g}.", upgrade_status(*info, 1)["sp"].get<double>());
    return _state_reply(club, std::move(message));
}

Json GameEngine::cmd_upgrade_level(const Json& request) {
    Club& club = _club(request);
    std::string key = param_text(request, "upgrade", std::string());
    auto cfg = config::current();
    auto info = cfg->upgrades.find(key);
    if (info == cfg->upgrades.end()) throw GameError(tr("Nieznane ulepszenie."));
    if (!club.has(key)) throw GameError(tr("Najpierw kup to ulepszenie."));
    if (!has_levels(*info)) throw GameError(tr("To ulepszenie nie ma poziomów."));
    auto stored = club.upgrade_levels.find(key);
    Json status = upgrade_status(*info, stored == club.upgrade_levels.end() ? Json(nullptr) : *stored);
    const Json& next = status["next"];
    if (next.is_null()) throw GameError(tr("{0}: to już najwyższy poziom.", _upgrade_name(key)));
    int64_t cost = whole_nc(next["cost"]);
    if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
    club.money -= cost;
    int64_t level = next["level"].get<int64_t>();
    club.upgrade_levels[key] = level;
    Json now = upgrade_status(*info, level);
    std::string message = tr("{0}: poziom {1}, SP {2:g} (+{3:g}).", _upgrade_name(key), level,
                             now["sp"].get<double>(), next["sp"].get<double>());
    std::string desc = next.value("desc", std::string());
    if (!desc.empty()) message += " " + word(desc);
    return _state_reply(club, std::move(message));
}

Json GameEngine::cmd_service(const Json& request) {
    Club& club = _club(request);
    std::string key = param_text(request, "service", std::string());
    std::string what = param_text(request, "do", std::string("buy"));
    auto cfg = config::current();
    auto info = cfg->services.find(key);
    if (info == cfg->services.end()) throw GameError(tr("Nieznana usługa."));
    std::string name = _service_name(key);
    auto subscribed = std::find(club.services.begin(), club.services.end(), key);
    int64_t paid_until = club.services_paid.value(key, int64_t{0});
    std::string message;

    if (what == "cancel") {
        if (subscribed == club.services.end()) throw GameError(tr("Nie masz wykupionej usługi {0}.", name));
        // The paid-until night stays, so the rest of a paid period can be resumed for free.
        club.services.erase(subscribed);
        message = tr("Zrezygnowano z usługi {0}. Od teraz nie chroni klubu i nie pobiera opłat.", name);
        if (paid_until >= club.day)
            message += tr(" Opłata nie wraca, ale do nocy {0} możesz wznowić usługę za darmo.", paid_until);
    } else {
        if (subscribed != club.services.end()) throw GameError(tr("Usługa {0} jest już wykupiona.", name));
        if (paid_until >= club.day) {
            message = tr("Wznowiono usługę {0}. Jest opłacona do nocy {1}.", name, paid_until);
        } else {
            int64_t cost = cost_of(*info);
            if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
            int64_t period = std::max<int64_t>(1, info->value("period_nights", int64_t{1}));
            club.money -= cost;
            // Tonight is the first paid night.
            club.services_paid[key] = club.day + period - 1;
            message = tr("Wykupiono usługę {0}: {1}, opłacona do nocy {2}.", name, service_price_text(*info),
                         club.day + period - 1);
        }
        club.services.push_back(key);
        std::string effects = service_effects_text(*info);
        if (!effects.empty()) message += " " + tr("Chroni klub: {0}.", effects);
        message +=
            " " + tr("Następna opłata ({0}) rano po ostatniej opłaconej nocy. Zrezygnować można w każdej "
                     "chwili.",
                     service_price_text(*info));
    }
    return _state_reply(club, std::move(message));
}

}  // namespace bw
