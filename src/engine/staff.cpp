// Staff: the daily job candidates, hiring, firing, raises, the club's two options that decide who
// works, morale after an open night and strikes (the morning step and the owner's ways to end one).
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

// Candidates' first names, men's and women's, as many of each; a drawn name keeps its index in the whole
// list (men first), so a seeded game draws the same people as before the lists were split.
const std::vector<std::string> MEN = {"Adam", "Bartek", "Czarek", "Darek", "Edek",  "Filip", "Grzegorz",
                                      "Igor", "Kamil",  "Marek",  "Piotr", "Rafał", "Tomek", "Zbyszek"};
// Order matters here: index 14 is Ania and index 27 is Żaneta, so inserting or moving a name
// changes the people a seeded game draws. Both lists hold 14 names, which the modulo in
// candidate_name relies on.
const std::vector<std::string> WOMEN = {"Ania",    "Basia",  "Dominika", "Ewa",     "Gosia",
                                        "Iza",     "Kasia",  "Monika",   "Natalia", "Ola",
                                        "Paulina", "Sandra", "Weronika", "Żaneta"};

// Nicknames in the form for a man and for a woman, so that "Weronika" is never "Młody".
const std::vector<std::pair<std::string, std::string>> NICKNAMES = {
    {"Szybki", "Szybka"}, {"Cichy", "Cicha"}, {"Duży", "Duża"},     {"Mały", "Mała"},
    {"Łysy", "Łysa"},     {"Rudy", "Ruda"},   {"Blondi", "Blondi"}, {"Profesor", "Profesorka"},
    {"Młody", "Młoda"},   {"Stary", "Stara"}, {"Czarny", "Czarna"}, {"Kocur", "Kocica"},
    {"Byk", "Pantera"},   {"Lis", "Lisica"}};

// A candidate's name for a role: the rules speak of the escort role's members as women, so that role
// draws women's names only; the nickname agrees with the name.
std::string candidate_name(Random& rng, const std::string& role) {
    const int64_t count = static_cast<int64_t>(MEN.size() + WOMEN.size());
    const auto i = static_cast<size_t>(rng.randint(0, count - 1));
    // Drawn whatever the role, like the name, so the role does not shift the sequence of random
    // numbers that follows.
    const auto& nick =
        NICKNAMES[static_cast<size_t>(rng.randint(0, static_cast<int64_t>(NICKNAMES.size()) - 1))];
    // With i = 3 a role open to men gives Darek, while the escort role gives WOMEN[3], Ewa; i = 17
    // gives Ewa for either, since 17 % 14 = 3. The role can therefore turn a man's index into a
    // woman's name without a second draw.
    const bool woman = i >= MEN.size() || is_dp_role(role);
    const std::string& first = woman ? WOMEN[i % WOMEN.size()] : MEN[i];
    return first + " \"" + (woman ? nick.second : nick.first) + "\"";
}

// Skill stars 1 to 5 are drawn with these weights.
constexpr std::array<double, 5> SKILL_WEIGHTS = {3, 4, 4, 2, 1};

// Above this a raise stops growing, so that wages and their sums stay well inside int64.
constexpr int64_t MAX_WAGE = 1'000'000'000'000;

// A saved strike record is read leniently: a field of the wrong kind counts as absent.
int64_t clamped_int(const Json& record, const char* key) {
    // Clamped while still a double, because converting a double outside the int64 range is
    // undefined; the bound also leaves room for the caller to add 1.
    return static_cast<int64_t>(std::clamp(num_of(record, key), -1e9, 1e9));
}

// "nights" counts the mornings the strike has lasted, "demand_pct" freezes the raise asked for at
// the start, and "negotiated" turns true at the first attempt to negotiate.
Json new_strike(double demand_pct) {
    return Json{{"nights", 0}, {"demand_pct", demand_pct}, {"negotiated", false}};
}

Json reply(std::string message, Json club) {
    return Json{{"message", std::move(message)}, {"club", std::move(club)}};
}

}  // namespace

// Replaces the club's candidates with CANDIDATES_PER_DAY new ones. The order of the draws (role,
// skill, wage, name, then what the role needs) decides what a seeded game produces, so moving a
// draw changes the later candidates too.
void GameEngine::_generate_candidates(Club& club) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    std::vector<std::string> roles;
    for (auto it = cfg->staff_roles.begin(); it != cfg->staff_roles.end(); ++it)
        roles.push_back(it.key());
    // Cleared before the check for roles, so content without any roles leaves an empty list
    // instead of yesterday's people.
    club.candidates.clear();
    if (roles.empty()) return;
    double weight_sum = 0;
    for (double w : SKILL_WEIGHTS)
        weight_sum += w;
    for (int64_t i = 0; i < b.CANDIDATES_PER_DAY; ++i) {
        StaffMember m;
        m.role = rng().choice(roles);
        // A weighted draw: the weights add up to 14, and each step takes one weight off the pick.
        // A pick of 5 is not below 3, becomes 2, is below 4 and gives skill 2.
        double pick = rng().uniform() * weight_sum;
        // The top skill is the fallback for when rounding in the subtractions leaves the pick
        // above the last weight.
        m.skill = static_cast<int64_t>(SKILL_WEIGHTS.size());
        for (size_t s = 0; s < SKILL_WEIGHTS.size(); ++s) {
            if (pick < SKILL_WEIGHTS[s]) {
                m.skill = static_cast<int64_t>(s) + 1;
                break;
            }
            pick -= SKILL_WEIGHTS[s];
        }
        double base = cfg->staff_roles[m.role].value("wage", 0.0);
        // Skill 1 earns 0.85 of the role's wage, skill 2 the full wage and skill 5 1.45 of it.
        // With a base of 100, skill 3 means 115, spread to 103 to 126 after truncation. Keep the
        // factor equal to the one in _fair_wage, or new staff start out overpaid or underpaid in
        // the eyes of _night_morale.
        m.wage = static_cast<int64_t>(base * (0.7 + 0.15 * static_cast<double>(m.skill)) *
                                      rng().uniform(0.9, 1.1));
        m.name = candidate_name(rng(), m.role);
        if (is_dp_role(m.role)) m.hiv = rng().chance(b.HIV_CHANCE);
        double skill = static_cast<double>(m.skill);
        if (is_pp_role(m.role)) {
            // The minimum of 1 keeps a low setting or rounding from producing a member with no
            // points at all.
            m.pp = std::max<int64_t>(1, engine_detail::round_even(static_cast<double>(b.PP_PER_SKILL) *
                                                                  skill * rng().uniform(0.8, 1.2)));
        } else if (is_dp_role(m.role)) {
            m.max_dp = std::max<int64_t>(1, engine_detail::round_even(static_cast<double>(b.DP_PER_SKILL) *
                                                                      skill * rng().uniform(0.8, 1.2)));
            m.dp = static_cast<double>(m.max_dp);
        }
        // The id is given to the candidate and kept on hiring, so candidates and staff share one
        // counter; candidates nobody hires use up ids as well.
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

// The wage a member expects, without the random spread of the offer. A role that the content no
// longer has gives 0, which _night_morale takes as no opinion about pay.
double GameEngine::_fair_wage(const StaffMember& member) const {
    auto cfg = config::current();
    auto it = cfg->staff_roles.find(member.role);
    if (it == cfg->staff_roles.end()) return 0.0;
    return num_of(*it, "wage") * (0.7 + 0.15 * static_cast<double>(member.skill));
}

// A raise above 0% adds at least 1, so small wages do not get stuck: 3 at 10% is 3.3, which rounds
// to 3, and becomes 4. A wage at MAX_WAGE or above, or a percentage of 0 or less, comes back
// unchanged.
int64_t GameEngine::_raised(int64_t wage, double pct) {
    if (pct <= 0 || wage >= MAX_WAGE) return wage;
    double grown = std::min(static_cast<double>(MAX_WAGE), static_cast<double>(wage) * (1.0 + pct / 100.0));
    return std::max(wage + 1, engine_detail::round_even(grown));
}

StaffMember& GameEngine::_member(Club& club, const Json& request) {
    StaffMember* m = club.find_staff(param_int(request, "staff_id", -1));
    if (!m) throw GameError(tr("Nie ma takiego pracownika."));
    return *m;
}

// Both ways to settle a strike start here, so they refuse before changing anything when nobody is
// striking.
std::vector<StaffMember*> GameEngine::_strikers(Club& club) {
    auto strikers = club.strikers();
    if (strikers.empty()) throw GameError(tr("Nikt nie strajkuje."));
    return strikers;
}

// Gives the strikers the raise and sends them back to work, returning how much the daily wages
// grew: 100 and 200 at 10% give 30. Morale is lifted to STRIKE_END_MORALE but not lowered; without
// the lift, someone still under STRIKE_MORALE could strike again the next morning.
int64_t GameEngine::_end_strike(Club& club, const std::vector<StaffMember*>& strikers, double pct) {
    const auto& b = config::current()->balance;
    int64_t grown = 0;
    for (StaffMember* m : strikers) {
        int64_t before = m->wage;
        m->wage = _raised(before, pct);
        grown += m->wage - before;
        m->on_strike = false;
        m->morale = std::max(m->morale, b.STRIKE_END_MORALE);
    }
    club.strike = nullptr;
    return grown;
}

// ---- actions ----

Json GameEngine::cmd_hire(const Json& request) {
    Club& club = _club(request);
    int64_t id = param_int(request, "candidate_id", -1);
    auto it = std::find_if(club.candidates.begin(), club.candidates.end(),
                           [id](const StaffMember& m) { return m.id == id; });
    if (it == club.candidates.end()) throw GameError(tr("Nie ma takiego kandydata."));
    if (club.money < it->wage) throw GameError(tr("Nie stać cię na zaliczkę (1 dniówka)."));
    club.money -= it->wage;
    // Moved out first, because erasing the candidate invalidates the iterator; the message in turn
    // is built before the record moves on into the staff.
    StaffMember hired = std::move(*it);
    club.candidates.erase(it);
    std::string message = tr("Zatrudniono: {0} ({1}).", hired.name, role_name(hired.role));
    club.staff.push_back(std::move(hired));
    return reply(message, _snapshot(club)["club"]);
}

Json GameEngine::cmd_fire(const Json& request) {
    const auto& b = config::current()->balance;
    Club& club = _club(request);
    StaffMember& member = _member(club, request);
    // Copied now, as the reference to the member must not be used once the staff list has been
    // erased from.
    bool striker = member.on_strike;
    // Severance is owed even when it puts the club into debt.
    club.money -= member.wage;
    std::string message = tr("Zwolniono: {0} (odprawa {1} NC).", member.name, member.wage);
    // The id is captured by value: erasing shifts the elements, so reading it through the
    // reference midway could give another employee's id.
    std::erase_if(club.staff, [id = member.id](const StaffMember& m) { return m.id == id; });
    if (striker) {
        for (StaffMember& m : club.staff)
            m.morale = std::max(0.0, m.morale - b.MORALE_FIRE_STRIKER);
        // Firing the last striker drops the strike record; with strikers left, the record and its
        // count of nights stay, so firing one buys no time.
        _normalize_strike(club);
        message += tr(" Reszta personelu jest oburzona zwolnieniem strajkującego (zadowolenie -{0:g}).",
                      b.MORALE_FIRE_STRIKER);
        if (!club.strike.is_object()) message += tr(" Nikt już nie strajkuje, strajk się skończył.");
    }
    return reply(message, _snapshot(club)["club"]);
}

Json GameEngine::cmd_set_option(const Json& request) {
    auto cfg = config::current();
    Club& club = _club(request);
    std::string option = param_text(request, "option", std::string());
    if (option != "drugs" && option != "escort") throw GameError(tr("Nieznana opcja."));
    // No default for `on`: a request that does not say which way must not switch anything.
    bool on = param_bool(request, "on");
    std::string message;
    if (option == "drugs") {
        std::vector<std::string> drugs;
        // The names come from the content, so the message lists whatever products carry the
        // category now; products without a category are passed over.
        for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
            auto category = it->find("category");
            if (category != it->end() && *category == "narkotyki") drugs.push_back(_product_name(it.key()));
        }
        std::string names = engine_detail::join(drugs, ", ");
        club.sell_drugs = on;
        message = on ? tr("Klub sprzedaje narkotyki ({0}).", names)
                     : tr("Klub nie sprzedaje narkotyków ({0}): goście ich nie kupią, a policja przestanie "
                          "się tym interesować. Towar w magazynie nadal może znaleźć przy nalocie.",
                          names);
    } else {
        club.offer_escort = on;
        message = on ? tr("Klub oferuje usługi towarzyskie. Prostytutki pracują i dostają pensję.")
                     : tr("Klub nie oferuje usług towarzyskich: prostytutki nie pracują i nie dostają "
                          "pensji, a usługi nie ściągają policji.");
    }
    return reply(message, _snapshot(club)["club"]);
}

Json GameEngine::cmd_raise_wage(const Json& request) {
    const auto& b = config::current()->balance;
    Club& club = _club(request);
    StaffMember& member = _member(club, request);
    // A single raise would leave the on_strike mark in place, so strikers are dealt with only
    // through the strike commands or by firing.
    if (member.on_strike) {
        throw GameError(
            tr("{0} strajkuje. Spełnij żądania strajkujących, negocjuj z nimi albo zwolnij.", member.name));
    }
    int64_t before = member.wage;
    member.wage = _raised(before, b.RAISE_PCT);
    // Morale rises even when the wage is already at its ceiling and _raised leaves it alone.
    member.morale = std::min(100.0, member.morale + b.MORALE_RAISE);
    std::string message =
        tr("Podwyżka dla: {0}. Dniówka rośnie z {1} NC do {2} NC, zadowolenie {3:.0f} na 100.", member.name,
           before, member.wage, member.morale);
    return reply(message, _snapshot(club)["club"]);
}

Json GameEngine::cmd_strike_accept(const Json& request) {
    const auto& b = config::current()->balance;
    Club& club = _club(request);
    auto strikers = _strikers(club);
    // The demand is the one recorded when the strike began, so a later change of the balance does
    // not alter it; the current setting only fills in for a missing value.
    double demand = num_of(club.strike, "demand_pct", b.STRIKE_DEMAND_PCT);
    std::string names = _names(strikers);
    int64_t grown = _end_strike(club, strikers, demand);
    std::string message = tr(
        "Żądania spełnione, strajk zakończony. Podwyżka o {0:g}% dla: {1}. Pensje rosną o {2} NC dziennie, "
        "a strajkujący wracają do pracy.",
        demand, names, grown);
    return reply(message, _snapshot(club)["club"]);
}

Json GameEngine::cmd_strike_negotiate(const Json& request) {
    const auto& b = config::current()->balance;
    Club& club = _club(request);
    auto strikers = _strikers(club);
    auto negotiated = club.strike.find("negotiated");
    if (negotiated != club.strike.end() && *negotiated == true) {
        throw GameError(
            tr("Negocjacje już się nie udały. Zostaje spełnienie żądań albo zwolnienie strajkujących."));
    }
    // Set before the draw, so a failed attempt uses up the strike's one negotiation. On success
    // _end_strike discards the whole record.
    club.strike["negotiated"] = true;
    double demand = num_of(club.strike, "demand_pct", b.STRIKE_DEMAND_PCT);
    bool success = rng().chance(b.STRIKE_NEGOTIATE_CHANCE);
    std::string message;
    if (success) {
        double half = demand / 2.0;
        int64_t grown = _end_strike(club, strikers, half);
        message = tr(
            "Negocjacje udane! Strajk zakończony za podwyżkę o {0:g}% zamiast {1:g}%. Pensje rosną o {2} NC "
            "dziennie, a strajkujący wracają do pracy.",
            half, demand, grown);
    } else {
        // _strike_morning adds a night before comparing, so with a limit of 5 and 2 nights counted
        // they leave on the third morning from now. The minimum of 1 covers a limit lowered during
        // the strike, since leaving happens only in the morning.
        int64_t left = std::max<int64_t>(1, b.STRIKE_QUIT_NIGHTS - clamped_int(club.strike, "nights"));
        message = tr(
            "Negocjacje zerwane, strajkujący nie ustąpią. Możesz spełnić ich żądania albo ich zwolnić. Jeśli "
            "nic nie zrobisz, odejdą z pracy po {0}.",
            plural(left, N_("nocy"), N_("nocach"), N_("nocach")));
    }
    Json result = {{"message", message}, {"success", success}};
    result["club"] = _snapshot(club)["club"];
    return result;
}

// ---- the night and the morning ----

void GameEngine::_night_morale(Club& club, Json& events) {
    const auto& b = config::current()->balance;
    static const Json no_night = Json::object();
    // Without a night record every count reads as 0, leaving pay, the night's work, dirt and debt
    // to move morale.
    const Json& night = club.night.is_object() ? club.night : no_night;
    double guests = num_of(night, "guests");
    double served = num_of(night, "served");
    double turned = num_of(night, "turned_away");
    double for_room = num_of(night, "turned_away_space");
    double escort_wanted = 0, escort_sold = 0;
    if (auto sales = night.find("sales"); sales != night.end() && sales->is_object()) {
        if (auto entry = sales->find("uslugi"); entry != sales->end()) {
            escort_wanted = num_of(*entry, "wanted");
            escort_sold = num_of(*entry, "sold");
        }
    }
    // An empty whole gives 0, so a night without guests or without demand counts as no overload
    // and nothing is divided by zero.
    auto share = [](double part, double whole) {
        return whole > 0 ? std::clamp(part / whole, 0.0, 1.0) : 0.0;
    };
    // How overworked a role was, from 0 to 1; roles not named here get 0. With 80 guests and 60
    // served the barmen get 0.25. With 30 turned away, 10 of them for lack of room, the guards get
    // 20 / 110, about 0.18.
    auto overload = [&](const std::string& role) -> double {
        if (role == "barman") return share(guests - served, guests);
        // Only those the guards could not let in count against them, not those the room had no place for.
        if (role == "ochrona") return share(std::max(0.0, turned - for_room), guests + turned);
        if (role == "prostytutka") return share(escort_wanted - escort_sold, escort_wanted);
        if (role == "sprzatajacy") return std::clamp(club.dirt / 100.0, 0.0, 1.0);
        return 0.0;
    };
    bool arrears = club.money < 0;
    auto paid = club.paid_staff();
    for (StaffMember* m : paid) {
        double fair = _fair_wage(*m);
        // The distance from the fair wage: 110 against 100 is 0.1, which the factor of 10 below
        // turns into one full MORALE_PAY_PER_10PCT. Pay below the fair wage makes it negative and
        // costs morale.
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

// Keeps one rule: a strike record exists exactly when somebody is striking. Strikers without a
// record get a fresh one with 0 nights, and a record without strikers is dropped.
void GameEngine::_normalize_strike(Club& club) {
    if (club.strikers().empty()) {
        club.strike = nullptr;
    } else if (!club.strike.is_object()) {
        club.strike = new_strike(config::current()->balance.STRIKE_DEMAND_PCT);
    }
}

void GameEngine::_strike_morning(Club& club, Json& events) {
    const auto& b = config::current()->balance;
    _normalize_strike(club);
    if (club.strike.is_object()) {
        int64_t nights = clamped_int(club.strike, "nights") + 1;
        club.strike["nights"] = nights;
        if (nights >= b.STRIKE_QUIT_NIGHTS) {
            // The names must be collected before the erase, since the strikers' pointers lead into
            // the staff list.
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
    // Gathered only after the leavers are gone, because erasing would leave these pointers wrong.
    // If they have just left, no strike is on any more, so the rest may start a new one this same
    // morning, subject to the draw.
    std::vector<StaffMember*> unhappy;
    for (auto& m : club.staff) {
        if (!m.on_strike && m.morale < b.STRIKE_MORALE) unhappy.push_back(&m);
    }
    if (unhappy.empty()) return;
    bool striking = club.strike.is_object();
    // A strike already on takes every newly unhappy employee at once; a new one needs the draw.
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
    // Joining does not restart the count: with a limit of 3, someone who joins at 2 nights leaves
    // with the others the next morning.
    if (striking) {
        text = tr("Do strajku dołączają: {0}.", _names(unhappy));
    } else {
        club.strike = new_strike(b.STRIKE_DEMAND_PCT);
        // Reputation is lost once, when a strike starts, and does not fall below 0; later joiners
        // cost nothing more.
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
