// Staff as the night and the morning need them: the daily job candidates, name lists, morale after an
// open night and the strike step of every morning. The hiring, firing, raise and strike actions come
// with the staff work.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

namespace {

const std::vector<std::string> FIRST_NAMES = {
    "Adam",  "Bartek", "Czarek",  "Darek",   "Edek",    "Filip",  "Grzegorz", "Igor",  "Kamil", "Marek",
    "Piotr", "Rafał",  "Tomek",   "Zbyszek", "Ania",    "Basia",  "Dominika", "Ewa",   "Gosia", "Iza",
    "Kasia", "Monika", "Natalia", "Ola",     "Paulina", "Sandra", "Weronika", "Żaneta"};

const std::vector<std::string> NICKNAMES = {"Szybki", "Cichy",  "Duży",     "Mały",  "Łysy",
                                            "Ruda",   "Blondi", "Profesor", "Młody", "Stary",
                                            "Czarna", "Kocica", "Byk",      "Lis"};

// Skill stars 1 to 5 are drawn with these weights.
constexpr std::array<double, 5> SKILL_WEIGHTS = {3, 4, 4, 2, 1};

// The norm of a member's wage for its role and skill.
double fair_wage(const Json& roles, const StaffMember& m) {
    auto it = roles.find(m.role);
    if (it == roles.end()) return 0.0;
    return it->value("wage", 0.0) * (0.7 + 0.15 * static_cast<double>(m.skill));
}

double num_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

void GameEngine::_generate_candidates(Club& club) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    std::vector<std::string> roles;
    for (auto it = cfg->staff_roles.begin(); it != cfg->staff_roles.end(); ++it)
        roles.push_back(it.key());
    club.candidates.clear();
    if (roles.empty()) return;
    double weight_sum = 0;
    for (double w : SKILL_WEIGHTS)
        weight_sum += w;
    for (int64_t i = 0; i < b.CANDIDATES_PER_DAY; ++i) {
        StaffMember m;
        m.role = rng().choice(roles);
        double pick = rng().uniform() * weight_sum;
        m.skill = static_cast<int64_t>(SKILL_WEIGHTS.size());
        for (size_t s = 0; s < SKILL_WEIGHTS.size(); ++s) {
            if (pick < SKILL_WEIGHTS[s]) {
                m.skill = static_cast<int64_t>(s) + 1;
                break;
            }
            pick -= SKILL_WEIGHTS[s];
        }
        double base = cfg->staff_roles[m.role].value("wage", 0.0);
        m.wage = static_cast<int64_t>(base * (0.7 + 0.15 * static_cast<double>(m.skill)) *
                                      rng().uniform(0.9, 1.1));
        const std::string& first = rng().choice(FIRST_NAMES);
        const std::string& nick = rng().choice(NICKNAMES);
        m.name = first + " \"" + nick + "\"";
        if (is_dp_role(m.role)) m.hiv = rng().chance(b.HIV_CHANCE);
        double skill = static_cast<double>(m.skill);
        if (is_pp_role(m.role)) {
            m.pp = std::max<int64_t>(1, engine_detail::round_even(static_cast<double>(b.PP_PER_SKILL) *
                                                                  skill * rng().uniform(0.8, 1.2)));
        } else if (is_dp_role(m.role)) {
            m.max_dp = std::max<int64_t>(1, engine_detail::round_even(static_cast<double>(b.DP_PER_SKILL) *
                                                                      skill * rng().uniform(0.8, 1.2)));
            m.dp = static_cast<double>(m.max_dp);
        }
        m.id = club.next_staff_id++;
        m.morale = b.MORALE_START;
        club.candidates.push_back(std::move(m));
    }
}

std::string GameEngine::_names(const std::vector<StaffMember*>& members) const {
    std::vector<std::string> parts;
    for (const StaffMember* m : members)
        parts.push_back(m->name + " (" + role_name(m->role) + ")");
    return engine_detail::join(parts, ", ");
}

void GameEngine::_night_morale(Club& club, Json& events) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    const Json night = club.night.is_object() ? club.night : Json::object();
    double guests = num_of(night, "guests");
    double served = num_of(night, "served");
    double turned = num_of(night, "turned_away");
    double for_room = num_of(night, "turned_away_space");
    double escort_wanted = 0, escort_sold = 0;
    if (auto sales = night.find("sales"); sales != night.end() && sales->contains("uslugi")) {
        escort_wanted = num_of((*sales)["uslugi"], "wanted");
        escort_sold = num_of((*sales)["uslugi"], "sold");
    }
    auto overload = [&](const std::string& role) -> double {
        if (role == "barman") return guests > 0 ? (guests - served) / guests : 0.0;
        if (role == "ochrona") {
            double lacking = std::max(0.0, turned - for_room);
            return guests + turned > 0 ? lacking / (guests + turned) : 0.0;
        }
        if (role == "prostytutka")
            return escort_wanted > 0 ? (escort_wanted - escort_sold) / escort_wanted : 0.0;
        if (role == "sprzatajacy") return club.dirt / 100.0;
        return 0.0;
    };
    bool arrears = club.money < 0;
    auto paid = club.paid_staff();
    for (StaffMember* m : paid) {
        double fair = fair_wage(cfg->staff_roles, *m);
        double pay = fair > 0 ? static_cast<double>(m->wage) / fair - 1.0 : 0.0;
        double change =
            b.MORALE_PAY_PER_10PCT * pay * 10.0 - b.MORALE_WORK_NIGHT - b.MORALE_OVERWORK * overload(m->role);
        if (arrears) change -= b.MORALE_UNPAID;
        m->morale = std::clamp(m->morale + change, 0.0, 100.0);
    }
    if (arrears && !paid.empty() && b.MORALE_UNPAID != 0) {
        events.push_back(
            tr("Klub ma dług, więc pensje przyszły z opóźnieniem. Personel jest zły (zadowolenie -{0:g}).",
               b.MORALE_UNPAID));
    }
}

void GameEngine::_normalize_strike(Club& club) {
    const auto& b = config::current()->balance;
    if (club.strikers().empty()) {
        club.strike = nullptr;
    } else if (!club.strike.is_object()) {
        club.strike = Json{{"nights", 0}, {"demand_pct", b.STRIKE_DEMAND_PCT}, {"negotiated", false}};
    }
}

void GameEngine::_strike_morning(Club& club, Json& events) {
    const auto& b = config::current()->balance;
    _normalize_strike(club);
    if (club.strike.is_object()) {
        int64_t nights = club.strike.value("nights", int64_t{0}) + 1;
        club.strike["nights"] = nights;
        if (nights >= b.STRIKE_QUIT_NIGHTS) {
            std::string names = _names(club.strikers());
            std::erase_if(club.staff, [](const StaffMember& m) { return m.on_strike; });
            club.strike = nullptr;
            std::string text =
                tr("Strajkujący odeszli z pracy po {0} strajku bez porozumienia: {1}.",
                   plural(b.STRIKE_QUIT_NIGHTS, N_("nocy"), N_("nocach"), N_("nocach")), names);
            events.push_back(text);
            _notify(club, text);
        }
    }
    std::vector<StaffMember*> unhappy;
    for (auto& m : club.staff) {
        if (!m.on_strike && m.morale < b.STRIKE_MORALE) unhappy.push_back(&m);
    }
    if (unhappy.empty()) return;
    bool striking = club.strike.is_object();
    if (!striking && !rng().chance(b.STRIKE_CHANCE)) {
        events.push_back(
            tr("Personel narzeka i grozi strajkiem: {0} (zadowolenie poniżej {1:g}). Pomoże podwyżka albo "
               "wolna noc.",
               _names(unhappy), b.STRIKE_MORALE));
        return;
    }
    for (StaffMember* m : unhappy)
        m->on_strike = true;
    std::string text;
    if (striking) {
        text = tr("Do strajku dołączają: {0}.", _names(unhappy));
    } else {
        club.strike = Json{{"nights", 0}, {"demand_pct", b.STRIKE_DEMAND_PCT}, {"negotiated", false}};
        club.reputation = std::max(0.0, club.reputation - b.STRIKE_REPUTATION_LOSS);
        text = tr(
            "STRAJK! Od następnej nocy nie pracują: {0}. Żądają podwyżki o {1:g}%. Strajkujący nie dostają "
            "pensji. ",
            _names(unhappy), b.STRIKE_DEMAND_PCT);
        if (b.STRIKE_REPUTATION_LOSS != 0)
            text += tr("Klub traci reputację (-{0:g}). ", b.STRIKE_REPUTATION_LOSS);
        text += tr("Bez porozumienia po {0} strajku odejdą z pracy. Szczegóły w zakładce Personel.",
                   plural(b.STRIKE_QUIT_NIGHTS, N_("nocy"), N_("nocach"), N_("nocach")));
    }
    events.push_back(text);
    _notify(club, text);
}

}  // namespace bw
