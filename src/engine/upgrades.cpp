// Upgrades and services as the night uses them: the effective upgrades, insurance refunds, the
// bankruptcy rescue and the morning renewal of services. The actions that buy upgrades and services
// come with the upgrades and services work.
#include <algorithm>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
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

std::string service_name(const Json& services, const std::string& key) {
    auto it = services.find(key);
    return it == services.end() ? key : word(it->value("name", key));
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
            payers.push_back(word(it->value("name", key)));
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
    std::string name = service_name(config::current()->services, key);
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
        int64_t cost = it->value("cost", int64_t{0});
        std::string name = word(it->value("name", key));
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

}  // namespace bw
