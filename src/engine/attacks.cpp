// Clubs against clubs: the "attack" action (a chance weakened by the target's defence, or a duel of
// strength points), its effects on the target, the power of guards and cleaners with the owner as the
// last resort, the contact page, and the rival fans who come to wreck a club under fans' protection.
#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"
#include "world/geometry.h"

namespace bw {

// One effect of an attack, kept as a template so that each side reads it in its own language.
struct GameEngine::AttackEffect {
    // Points at a string literal marked with N_, still untranslated; tr_args looks it up when the
    // effect is rendered, so the pointer is not owned.
    const char* tmpl;
    // The values for {0}, {1} and so on, in the order the template numbers them.
    std::vector<Arg> args;
};

using engine_detail::METER_MAX;

namespace {

// Limit, in characters and not bytes, for the attacker's name in the notice sent to the target.
constexpr size_t ATTACKER_NAME_CHARS = 40;

// An empty list gives 0, which _gpp and _guard_gpp take as the sign to fall back on the owner.
double pp_sum(const std::vector<StaffMember*>& members) {
    double sum = 0.0;
    for (const StaffMember* m : members)
        sum += static_cast<double>(m->pp);
    return sum;
}

// A text cut to `limit` characters (UTF-8 sequences are kept whole).
std::string cut_chars(const std::string& text, size_t limit) {
    // Counts characters by their first bytes and cuts where the first surplus one begins. With
    // limit 2, "żaba" is cut before its byte 3 and gives "ża", whose first letter takes two bytes.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) return text.substr(0, i);
        ++chars;
    }
    return text;
}

using Effect = GameEngine::AttackEffect;

// Translates into the language in force at the moment of the call. cmd_attack therefore renders
// the same effects twice, once inside the target's language scope and once outside it.
std::string render(const std::vector<Effect>& effects) {
    std::vector<std::string> parts;
    for (const Effect& e : effects)
        parts.push_back(tr_args(e.tmpl, e.args));
    // An attack can succeed and still yield no effect, for example when the method takes only cash
    // and the target has none; the list then reads as a fixed phrase.
    return parts.empty() ? tr("bez widocznych skutków") : engine_detail::join(parts, ", ");
}

}  // namespace

// The summed power of the staff working in a role. The test is on the sum, so the owner also steps
// in when the people at work add up to 0.
double GameEngine::_gpp(Club& club, const std::string& role) {
    double sum = pp_sum(club.working(role));
    return sum == 0 ? static_cast<double>(config::current()->balance.OWNER_PP) : sum;
}

double GameEngine::_guard_gpp(Club& club) {
    const auto& b = config::current()->balance;
    double sum = pp_sum(club.working("ochrona"));
    // The fans are added before the test for 0, so a protected club without guards fights with
    // PROTECTION_PP, and the owner's power is used only if the total is still 0.
    if (engine_detail::fans_protect(*this, club)) sum += static_cast<double>(b.PROTECTION_PP);
    return sum == 0 ? static_cast<double>(b.OWNER_PP) : sum;
}

// True when the owner has to do the role's work personally. It asks whether anybody is working,
// not how strong they are, and fans' protection plays no part.
bool GameEngine::_owner_alone(Club& club, const std::string& role) {
    return config::current()->balance.OWNER_PP != 0 && club.working(role).empty();
}

// The defence in percentage points, which _attack_succeeds divides by 100: guards at work, fans'
// protection and the "defense" of the club's upgrades add up. No cap is applied here; that happens
// where the chance is computed.
int64_t GameEngine::_defense(Club& club) {
    const auto& b = config::current()->balance;
    double d = static_cast<double>(club.working("ochrona").size()) * static_cast<double>(b.DEFENSE_PER_GUARD);
    if (engine_detail::fans_protect(*this, club)) d += static_cast<double>(b.PROTECTION_DEFENSE);
    for (const Json& u : _upgrades(club))
        d += num_of(u, "defense");
    // The cast drops the fraction, so 12.9 counts as 12.
    return static_cast<int64_t>(d);
}

bool GameEngine::_contact(const Club& club) const {
    auto cfg = config::current();
    for (const auto& key : club.upgrades) {
        auto it = cfg->upgrades.find(key);
        // An upgrade key the configuration doesn't know is passed over; one upgrade with a contact
        // page is enough.
        if (it != cfg->upgrades.end() && it->value("contact_page", false)) return true;
    }
    return false;
}

// Settles one visit of rival fans. Reputation and dirt are changed on the club here, while damage
// and heat are only returned, so the caller has to charge the money and add the heat. The text
// goes both into the night's events and to the club as a notification.
Json GameEngine::_rival_fans(Club& club, Json& night) {
    const auto& b = config::current()->balance;
    // The rivals' strength lies between half and one and a half times RIVAL_FANS_PP: with 100 it
    // would be 50 to 150.
    int64_t strength =
        engine_detail::round_even(static_cast<double>(b.RIVAL_FANS_PP) * rng().uniform(0.5, 1.5));
    double defenders = _guard_gpp(club);
    std::string rivals = _rival_label(club.protection);
    std::string own = _stadium_label(club.protection);
    std::string text;
    int64_t damage = 0;
    double heat = 0.0;
    // A tie goes to the defenders.
    if (defenders >= static_cast<double>(strength)) {
        // Even a repelled visit costs about a tenth of the full damage, give or take 20 %: with
        // RIVAL_FANS_DAMAGE at 1000 that is 80 to 120, against 800 to 1200 after a defeat.
        damage = engine_detail::round_even(static_cast<double>(b.RIVAL_FANS_DAMAGE) * 0.1 *
                                           rng().uniform(0.8, 1.2));
        text =
            tr("Przyszli {0} zrobić rozwałkę, bo pilnują cię kibice klubu {1}. Ochrona z twoimi kibicami "
               "(gPP {2}) ich odparła (siła {3} PP). Drobne zniszczenia: {4} NC.",
               rivals, own, engine_detail::round_even(defenders), strength, damage);
    } else {
        damage =
            engine_detail::round_even(static_cast<double>(b.RIVAL_FANS_DAMAGE) * rng().uniform(0.8, 1.2));
        // Reputation stops at 0 and dirt at 100, but the message quotes the configured amounts.
        club.reputation = std::max(0.0, club.reputation - b.RIVAL_FANS_REPUTATION);
        club.dirt = std::min(100.0, club.dirt + b.RIVAL_FANS_DIRT);
        heat = b.RIVAL_FANS_HEAT;
        text =
            tr("ROZWAŁKA! Przyszli {0}, bo pilnują cię kibice klubu {1}. Byli silniejsi (siła {2} PP) niż "
               "ochrona z twoimi kibicami (gPP {3}). Zniszczenia: {4} NC, reputacja -{5:g}, brud +{6:g}, "
               "zainteresowanie policji +{7:g}.",
               rivals, own, strength, engine_detail::round_even(defenders), damage, b.RIVAL_FANS_REPUTATION,
               b.RIVAL_FANS_DIRT, b.RIVAL_FANS_HEAT);
    }
    night["events"].push_back(text);
    _notify(club, text);
    return Json{{"damage", damage}, {"heat", heat}};
}

// Gives the first reason why the target may not be attacked, or nullopt when it may. It changes
// nothing and covers only the target's state and the distance; the attacker's own limits, upgrades
// and money are checked in _attack_target.
std::optional<std::string> GameEngine::attack_refusal(const Club& attacker, const Club& target) const {
    const auto& b = config::current()->balance;
    // The last protected day is included: with a limit of 3, day 3 is still refused and day 4 is
    // open.
    if (target.day <= b.NEWBIE_PROTECTION_DAYS)
        return tr("Ten klub jest nowy i chroniony przez pierwsze {0}.",
                  nights_text(b.NEWBIE_PROTECTION_DAYS));
    if (target.attacked_today >= b.MAX_ATTACKS_RECEIVED_PER_DAY)
        return tr("Ten klub ma już dziś dość kłopotów. Spróbuj po jego następnej nocy.");
    // The distance limit counts only between two clubs on the map.
    if (_mapped(attacker) && _mapped(target) && !_contact(target)) {
        // A target with a contact page doesn't get here, so it can be attacked from any distance.
        // A club exactly at the limit is still within reach.
        double d = distance(attacker.location, target.location);
        if (d > b.MAP_RIVAL_REACH_KM) {
            return tr(
                "Klub „{0}” jest za daleko ({1}). Bez strony kontaktowej możesz atakować tylko "
                "kluby do {2} od twojego.",
                target.name, km_text(d), km_text(b.MAP_RIVAL_REACH_KM));
        }
    }
    return std::nullopt;
}

// Step 1: the target and whether this attack may be made on it now; refusals change nothing.
Club& GameEngine::_attack_target(Club& club, const Json& request, const Json& method) {
    const auto& b = config::current()->balance;
    // The target's id comes from the caller data of the request; an id without a club and a club
    // that has ended the game get the same answer.
    Club* found = clubs_.find(_caller(request).target_id);
    if (!found || found->game_over) throw GameError(tr("Tego klubu już nie ma."));
    Club& target = *found;
    // Compares addresses, which works because both are references to the stored clubs and not
    // copies.
    if (&target == &club) throw GameError(tr("Nie możesz zaatakować własnego klubu."));
    if (club.attacks_today >= b.ATTACKS_PER_DAY)
        throw GameError(tr("Dziś już atakowałeś. Następny atak po kolejnej nocy."));
    if (std::optional<std::string> refusal = attack_refusal(club, target)) throw GameError(*refusal);

    // Two lists of upgrade keys: what the attacker must own and what the target must own for the
    // method to make sense. Each check collects the whole list of gaps before refusing, so the
    // player sees them together.
    auto [needs, target_needs] = attack_requirements(method);
    std::vector<std::string> missing;
    for (const auto& up : needs) {
        if (!club.has(up)) missing.push_back(tr("{0} (zakładka {1})", _upgrade_name(up), _upgrade_tab(up)));
    }
    if (!missing.empty())
        throw GameError(tr("Do tego ataku potrzebujesz: {0}.", engine_detail::join(missing, ", ")));
    // The list is reused for the target's side, so it must be empty again.
    missing.clear();
    for (const auto& up : target_needs) {
        if (!target.has(up)) missing.push_back(_upgrade_name(up));
    }
    if (!missing.empty()) {
        throw GameError(tr("Klub „{0}” nie ma: {1}. Tego ataku nie da się na nim przeprowadzić.", target.name,
                           engine_detail::join(missing, ", ")));
    }
    // cmd_attack later subtracts this same amount without asking again, so this test is what keeps
    // the attack from pushing the attacker below zero.
    auto cost = static_cast<int64_t>(num_of(method, "cost"));
    if (club.money < cost) throw GameError(tr("Brak pieniędzy. Potrzeba {0} NC.", cost));
    return target;
}

// Step 3: whether the attack succeeds: a duel of the two clubs' upgrades, or a chance the target's
// defence lowers. `duel_text` tells the duel in the attacker's language.
bool GameEngine::_attack_succeeds(Club& club, Club& target, const Json& method, std::string& duel_text) {
    // A duel involves no luck: the higher SP of the two named upgrades wins, so 12 against 12
    // fails and 13 against 12 succeeds. `duel_text` is filled only on this path and stays as it
    // was for a chance attack.
    if (is_sp_duel(method)) {
        std::string up_attack = method.value("attacker_upgrade", std::string());
        std::string up_defense = method.value("defense_upgrade", std::string());
        double attack_sp = _sp(club, up_attack);
        double defense_sp = _sp(target, up_defense);
        duel_text = tr("{0} (SP {1:g}) kontra {2} celu (SP {3:g})", _upgrade_name(up_attack), attack_sp,
                       _upgrade_name(up_defense), defense_sp);
        return attack_sp > defense_sp;  // a tie goes to the defence
    }
    const auto& b = config::current()->balance;
    // The defence takes away a share of the chance, not points from it. With success_chance 0.6
    // and a defence of 30 the chance is 0.6 x 0.7 = 0.42. MAX_DEFENSE_REDUCTION caps the share: if
    // it were 0.5, a defence of 80 would still leave 0.3.
    double reduction = std::min(b.MAX_DEFENSE_REDUCTION, static_cast<double>(_defense(target)) / 100.0);
    return rng().uniform() < num_of(method, "success_chance") * (1.0 - reduction);
}

// Step 4: what a successful attack does to the target, as the effects told to both sides; `refund` is
// what the target's insurance pays back of the cash lost.
std::vector<GameEngine::AttackEffect> GameEngine::_attack_effects(Club& target, const Json& method,
                                                                  int64_t& refund) {
    // Each effect below is driven by its own field of the method, and a value of 0 skips it
    // without a word in the report.
    auto cfg = config::current();
    std::vector<Effect> effects;
    // The value is added, so a loss is a negative number: reputation 50 with -8 becomes 42, and
    // the :+g format shows the sign.
    if (double v = num_of(method, "target_reputation"); v != 0) {
        target.reputation = std::clamp(target.reputation + v, 0.0, METER_MAX);
        effects.push_back({N_("reputacja {0:+g}"), {Arg(v)}});
    }
    if (double v = num_of(method, "target_heat"); v != 0) {
        target.heat = std::min(METER_MAX, target.heat + v);
        effects.push_back({N_("zainteresowanie policji +{0:g}"), {Arg(v)}});
    }
    if (double v = num_of(method, "target_dirt"); v != 0) {
        target.dirt = std::min(METER_MAX, target.dirt + v);
        effects.push_back({N_("brud +{0:g}"), {Arg(v)}});
    }
    // Only a club with a chosen style and some decor left can lose any. The loss is limited to
    // what is there, and that real loss is reported: decor 3 with a value of 10 loses 3.
    if (double v = num_of(method, "target_decor"); v != 0 && !target.style.empty() && target.decor > 0) {
        double lost = std::min(target.decor, v);
        target.decor -= lost;
        effects.push_back({N_("zniszczony wystrój (stan -{0:g}%)"), {Arg(engine_detail::round1(lost))}});
    }
    refund = 0;
    // A club with no cash or in debt is left out; a negative balance would otherwise give a
    // negative loss and pay the target.
    if (double v = num_of(method, "target_money_pct"); v != 0 && target.money > 0) {
        // Rounded down: 10 % of 1999 NC is 199, which leaves 1800.
        auto loss = static_cast<int64_t>(static_cast<double>(target.money) * v / 100.0);
        target.money -= loss;
        effects.push_back({N_("straty {0} NC ({1:g}% gotówki)"), {Arg(loss), Arg(v)}});
        // The refund is handed back separately instead of joining the effects, because cmd_attack
        // tells it to the target alone.
        refund = _insured(target, "attack", loss, nullptr, nullptr);
    }
    if (double v = num_of(method, "target_stock_pct"); v != 0) {
        int64_t gone = 0;
        for (auto it = target.inventory.begin(); it != target.inventory.end(); ++it) {
            // Entries that are not whole numbers are left untouched. The share is rounded down per
            // item, so at 20 % a stock of 9 loses 1 and a stock of 3 loses nothing.
            if (!it->is_number_integer()) continue;
            auto take = static_cast<int64_t>(static_cast<double>(it->get<int64_t>()) * v / 100.0);
            *it = it->get<int64_t>() - take;
            gone += take;
        }
        effects.push_back({N_("zniknęło {0} szt. towaru"), {Arg(gone)}});
    }
    if (double v = num_of(method, "target_staff_poach"); v != 0) {
        // Here the value is a number of people, not a percentage; the loop ends early when the
        // staff runs out.
        for (auto n = static_cast<int64_t>(v); n > 0 && !target.staff.empty(); --n) {
            // Both ends of randint count, hence the -1; the loop condition guarantees at least one
            // person to pick.
            auto index = static_cast<size_t>(rng().randint(0, static_cast<int64_t>(target.staff.size()) - 1));
            // Copied before the erase, which destroys or overwrites that element, because the name
            // and role are still needed for the report.
            StaffMember left = target.staff[index];
            target.staff.erase(target.staff.begin() + static_cast<std::ptrdiff_t>(index));
            const auto role = cfg->staff_roles.find(left.role);
            // A role missing from the configuration is shown by its key.
            std::string role_name =
                role == cfg->staff_roles.end() ? left.role : role->value("name", left.role);
            effects.push_back({N_("odszedł pracownik: {0} ({1})"), {Arg(left.name), Arg(role_name)}});
        }
    }
    // Comes after the poaching, so the strike is brought into line with the staff that remains.
    _normalize_strike(target);
    return effects;
}

// Runs an attack from request to answer. _attack_target throws before anything is paid or counted;
// after it, cost, counters and heat are booked, then the outcome is decided and both sides are
// told in their own languages.
Json GameEngine::cmd_attack(const Json& request) {
    Club& club = _club(request);
    auto cfg = config::current();
    std::string key = param_text(request, "method", std::string());
    auto method = cfg->attacks.find(key);
    if (method == cfg->attacks.end()) throw GameError(tr("Nieznana metoda ataku."));
    Club& target = _attack_target(club, request, *method);

    // Step 2: from here on the attack happens, whatever its outcome; it costs and counts.
    _touch(target);
    // The target is brought up to date before its defence is read and its values are changed.
    _normalize(target);
    club.money -= static_cast<int64_t>(num_of(*method, "cost"));
    // _attack_target tests the attacker's counter and attack_refusal the target's; both go up for
    // a failed attack too.
    club.attacks_today += 1;
    target.attacked_today += 1;
    club.heat = std::min(METER_MAX, club.heat + num_of(*method, "attacker_heat"));

    std::string method_name = method->value("name", key);
    const bool duel = is_sp_duel(*method);
    std::string duel_text;
    // Called outside a language scope for the target, since it writes the duel text meant for the
    // attacker.
    const bool success = _attack_succeeds(club, target, *method, duel_text);

    const std::string& name = _caller(request).name;
    // A caller without a name is shown under the club's name.
    std::string attacker = !name.empty() ? cut_chars(name, ATTACKER_NAME_CHARS) : club.name;
    std::string message;
    if (!success) {
        double lost = num_of(*method, "fail_attacker_reputation");
        club.reputation = std::max(0.0, club.reputation - lost);
        {
            // The target's language holds only to the end of this block; the attacker's message
            // has to be built after it. A failed attack names its author, while the notice of a
            // successful one says only that somebody did it.
            Using scope(target.lang);
            _notify(target,
                    tr("Odparto atak: {0}. Sprawca: {1} (klub „{2}”).", method_name, attacker, club.name));
        }
        // The sentence is left open here; the duel figures may follow, and the reputation loss
        // closes it.
        message = tr("Atak nieudany. Klub „{0}” się obronił", target.name);
        if (duel) message += tr(" ({0}; przy remisie wygrywa obrona)", duel_text);
        message += tr(", a sprawa się wydała (twoja reputacja -{0:g}).", lost);
        // The snapshot is taken last, so the reply already shows the cost, the heat and the lost
        // reputation.
        return Json{{"success", false}, {"message", message}, {"club", _snapshot(club)["club"]}};
    }

    int64_t refund = 0;
    std::vector<Effect> effects = _attack_effects(target, *method, refund);
    {
        Using scope(target.lang);
        // A copy, so that the insurance line stays out of the list rendered for the attacker
        // below.
        std::vector<Effect> told = effects;
        if (refund > 0) told.push_back({N_("ubezpieczenie zwraca {0} NC straconej gotówki"), {Arg(refund)}});
        _notify(target,
                tr("Ktoś przeprowadził atak na twój klub: {0}. Skutki: {1}.", method_name, render(told)));
    }
    message = tr("Atak udany: {0} na klub „{1}”. ", method_name, target.name);
    if (duel) message += duel_text + ". ";
    // Rendered again now that the target's scope has ended, this time in the attacker's language.
    message += tr("Skutki: {0}.", render(effects));
    return Json{{"success", true}, {"message", message}, {"club", _snapshot(club)["club"]}};
}

}  // namespace bw
