#include "desktop/club_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "desktop/texts.h"

namespace bw::desktop {

namespace {

const Json& list_of(const Json& club, const char* key) {
    static const Json EMPTY = Json::array();
    const Json& v = part_of(club, key);
    return v.is_array() ? v : EMPTY;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? sep : "") + parts[i];
    return out;
}

bool legal(const Json& product) {
    return flag_of(product, "legal", true);
}

// The owned upgrades the content knows, with the effects of their level laid over them.
std::vector<Json> owned_upgrades(const Json& club) {
    std::vector<Json> out;
    auto cfg = config::current();
    const Json& status = part_of(club, "upgrade_status");
    for (const Json& key : list_of(club, "upgrades")) {
        if (!key.is_string() || !cfg->upgrades.contains(key.get<std::string>())) continue;
        Json u = cfg->upgrades[key.get<std::string>()];
        const Json& effects = part_of(part_of(status, key.get<std::string>().c_str()), "effects");
        if (effects.is_object())
            for (auto it = effects.begin(); it != effects.end(); ++it)
                u[it.key()] = it.value();
        out.push_back(std::move(u));
    }
    return out;
}

std::string member_power(const Json& m) {
    return power_text(m, config::current()->balance.DP_TIRED_PCT);
}

}  // namespace

bool is_idle(const Json& club, const Json& member) {
    const Json& offer = part_of(club, "offer_escort");
    return text_of(member, "role") == "prostytutka" && offer.is_boolean() && !offer.get<bool>();
}

int64_t working(const Json& club, const std::string& role) {
    int64_t n = 0;
    for (const Json& m : list_of(club, "staff"))
        if (text_of(m, "role") == role && !flag_of(m, "on_strike") && !is_idle(club, m)) ++n;
    return n;
}

int64_t wages(const Json& club) {
    int64_t sum = 0;
    for (const Json& m : list_of(club, "staff"))
        if (!flag_of(m, "on_strike") && !is_idle(club, m)) sum += int_of(m, "wage");
    return sum;
}

int64_t rent(const Json& club) {
    return int_of(club, "rent", config::current()->balance.RENT_PER_DAY);
}

int64_t capacity(const Json& club) {
    const Balance& b = config::current()->balance;
    int64_t cap = b.BASE_CAPACITY + working(club, "ochrona") * b.CAPACITY_PER_GUARD;
    const Json& space = part_of(part_of(club, "space"), "space_capacity");
    if (space.is_number()) cap = std::min(cap, int_of(part_of(club, "space"), "space_capacity"));
    return cap;
}

std::string info_line(const Json& club) {
    int64_t day = int_of(club, "day", 1);
    return tr("Dzień {0} ({1}{2})   ·   Pojemność sali: {3}   ·   Koszty dzienne: {4}", day, weekday(day),
              is_weekend(day) ? tr(", weekend") : "", capacity(club),
              zl(static_cast<double>(wages(club) + rent(club))));
}

int meter_value(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(value, 0.0, 100.0)));
}

std::string meter_text(const std::string& which, double value) {
    double v = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    std::string status = which == "heat" ? heat_status(v) : which == "dirt" ? dirt_status(v) : rep_status(v);
    return tr("{0:.0f} na 100, {1}", v, status);
}

std::vector<std::string> note_lines(const Json& notes) {
    std::vector<std::string> out;
    if (!notes.is_array()) return out;
    for (const Json& n : notes)
        if (n.is_string()) out.push_back(n.get<std::string>());
    return out;
}

std::string summary_text(const Json& club) {
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    std::vector<std::string> out;
    int64_t day = int_of(club, "day", 1);
    out.push_back(tr("Noc {0}: {1}", day, weekday(day)) +
                  (is_weekend(day) ? tr(" (weekend, więcej gości)") : ""));
    out.push_back(tr("Kasa: {0}", zl(num_of(club, "money"))));
    double rep = num_of(club, "reputation"), heat = num_of(club, "heat"), dirt = num_of(club, "dirt");
    out.push_back(tr("Reputacja: {0:.0f} na 100, {1}", rep, rep_status(rep)));
    out.push_back(tr("Policja: {0:.0f} na 100, {1}", heat, heat_status(heat)));
    out.push_back(tr("Brud: {0:.0f} na 100, {1}", dirt, dirt_status(dirt)));
    out.push_back("");
    out.push_back(tr("Przygotowanie:"));
    int64_t bartenders = working(club, "barman");
    out.push_back(bartenders > 0 ? tr("OK: barmani: {0}", bartenders)
                                 : tr("PROBLEM: brak barmanów, sam obsłużysz tylko ok. 15 gości."));
    int64_t guards = working(club, "ochrona");
    out.push_back(guards > 0
                      ? tr("OK: ochrona: {0}, zmieści się {1} gości", guards,
                           b.BASE_CAPACITY + guards * b.CAPACITY_PER_GUARD)
                      : tr("UWAGA: brak ochrony, wejdzie tylko {0} gości, możliwe bójki.", b.BASE_CAPACITY));
    int64_t drinks = 0;
    const Json& inventory = part_of(club, "inventory");
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
        if (legal(it.value())) drinks += int_of(inventory, it.key().c_str());
    if (drinks == 0) {
        out.push_back(tr("PROBLEM: bar jest pusty, kup towar w magazynie."));
    } else {
        out.push_back(tr("{0}: napoje na stanie: {1} szt.", drinks < 60 ? tr("UWAGA") : tr("OK"), drinks));
    }
    if (dirt >= 40 && working(club, "sprzatajacy") == 0)
        out.push_back(tr("UWAGA: robi się brudno, a nie masz sprzątających."));
    const Json& staff = list_of(club, "staff");
    int64_t strikers = 0;
    std::vector<std::string> unhappy;
    for (const Json& m : staff) {
        if (flag_of(m, "on_strike")) {
            ++strikers;
        } else if (num_of(m, "morale", 100) < b.STRIKE_MORALE) {
            unhappy.push_back(text_of(m, "name"));
        }
    }
    if (strikers > 0)
        out.push_back(
            tr("PROBLEM: strajk, nie pracuje {0} z {1} pracowników. Szczegóły w zakładce Personel (Ctrl+3).",
               strikers, static_cast<int64_t>(staff.size())));
    if (!unhappy.empty())
        out.push_back(
            tr("UWAGA: grozi strajkiem: {0}. Pomoże podwyżka (zakładka Personel).", join(unhappy, ", ")));
    for (const char* key : {"power_notes", "service_notes", "space_notes"})
        for (const std::string& line : note_lines(part_of(club, key)))
            out.push_back(line);
    if (flag_of(club, "has_map") && part_of(club, "location").is_null())
        out.push_back(
            tr("UWAGA: klub nie ma jeszcze miejsca na mapie. Wybierz miasto w zakładce Mapa (Ctrl+8)."));
    out.push_back(tr("Koszt tej nocy: pensje {0} i czynsz {1}.", zl(static_cast<double>(wages(club))),
                     zl(static_cast<double>(rent(club)))));
    std::vector<std::string> map_notes = note_lines(part_of(club, "map_notes"));
    if (!map_notes.empty()) {
        out.push_back("");
        out.push_back(tr("Okolica:"));
        out.insert(out.end(), map_notes.begin(), map_notes.end());
    }
    out.push_back("");
    const Json& r = part_of(club, "last_report");
    if (r.is_object()) {
        out.push_back(tr("Ostatnia noc ({0}): goście {1}, przychód {2}, wynik {3}. Pełny raport: Ctrl+R.",
                         int_of(r, "day"), int_of(r, "guests"), zl(num_of(r, "revenue")),
                         signed_zl(num_of(r, "profit"))));
        const Json& events = part_of(r, "events");
        if (events.is_array())
            for (const Json& e : events)
                out.push_back("- " + (e.is_string() ? e.get<std::string>() : e.dump()));
    } else {
        out.push_back(tr("Klub jeszcze nie był otwarty."));
    }
    const Json& notes = list_of(club, "notifications");
    if (!notes.empty()) {
        out.push_back("");
        out.push_back(tr("Wiadomości (nowe: {0}; wszystkie: F3):", int_of(club, "unread", 0)));
        size_t shown = 0;
        for (auto it = notes.rbegin(); it != notes.rend() && shown < 5; ++it, ++shown)
            out.push_back(tr("- dzień {0}: {1}", int_of(*it, "day"), text_of(*it, "text")));
    }
    return join_lines(out);
}

std::string night_log_text(const Json& club) {
    const Json& night = part_of(club, "night");
    if (night.is_object()) return join_lines(night_log_lines(part_of(night, "log")));
    const Json& r = part_of(club, "last_report");
    std::vector<std::string> lines = night_log_lines(part_of(r, "log"));
    if (!lines.empty()) {
        lines.insert(lines.begin(), tr("Ostatnia noc (dzień {0}):", int_of(r, "day")));
        return join_lines(lines);
    }
    return tr("Log pojawi się, gdy zacznie się noc.");
}

bool sold_to_guests(const Json& club, const std::string& product) {
    const Json& p = part_of(config::current()->products, product.c_str());
    const Json& drugs = part_of(club, "sell_drugs");
    return !(drugs.is_boolean() && !drugs.get<bool>() && text_of(p, "category") == "narkotyki");
}

Rows stock_rows(const Json& club, const std::vector<std::string>& product_keys) {
    auto cfg = config::current();
    bool cooled = false;
    for (const Json& u : owned_upgrades(club))
        cooled = cooled || flag_of(u, "cold_storage");
    const Json& inventory = part_of(club, "inventory");
    const Json& prices = part_of(club, "prices");
    Rows rows;
    for (const std::string& key : product_keys) {
        const Json& p = part_of(cfg->products, key.c_str());
        std::vector<std::string> notes;
        if (!sold_to_guests(club, key)) notes.push_back(tr("nie sprzedajesz (Pulpit)"));
        if (!legal(p)) notes.push_back(tr("nielegalne"));
        if (flag_of(p, "cold") && !cooled) notes.push_back(tr("bez lodówek mniejszy popyt"));
        int64_t coming = 0, soonest = std::numeric_limits<int64_t>::max();
        for (const Json& d : list_of(club, "deliveries")) {
            if (text_of(d, "product") != key) continue;
            coming += int_of(d, "qty");
            soonest = std::min(soonest, int_of(d, "minutes_left"));
        }
        if (coming > 0 || soonest != std::numeric_limits<int64_t>::max())
            notes.push_back(tr("w drodze: {0} szt., najbliższa dostawa za ok. {1} min", coming, soonest));
        rows.push_back({product_name(key), tr("{0} szt.", int_of(inventory, key.c_str())),
                        zl(num_of(p, "cost")), zl(num_of(prices, key.c_str(), num_of(p, "price"))),
                        zl(num_of(p, "price")), join(notes, ", ")});
    }
    return rows;
}

std::string heat_source_text(const Json& club) {
    auto cfg = config::current();
    std::vector<std::string> names;
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
        if (num_of(it.value(), "heat") > 0 && sold_to_guests(club, it.key()))
            names.push_back(product_name(it.key()));
    bool escorts = false;
    for (const Json& m : list_of(club, "staff"))
        escorts = escorts || text_of(m, "role") == "prostytutka";
    if (flag_of(club, "offer_escort", true) && escorts) names.push_back(tr("usługi towarzyskie"));
    if (!names.empty()) return tr("Zainteresowanie policji rośnie przez: ") + join(names, ", ") + ".";
    return tr("Nie sprzedajesz nic nielegalnego: zainteresowanie policji spada o {0:g} za każdą noc.",
              cfg->balance.HEAT_DECAY_PER_DAY + cfg->balance.CLEAN_NIGHT_HEAT_DECAY);
}

std::string supply_text(const Json& club) {
    const Json& suppliers = part_of(club, "suppliers");
    if (!suppliers.is_object()) {
        if (!flag_of(club, "has_map") || part_of(club, "location").is_null())
            return tr("Towar trafia do magazynu od razu (klub nie ma miejsca na mapie).");
        return "";
    }
    auto line = [&](const char* key, const std::string& what) {
        const Json& s = part_of(suppliers, key);
        if (!s.is_object()) return tr("brak w zasięgu, znajdź {0} na mapie", what);
        std::string extra;
        if (num_of(s, "discount") != 0) extra += tr(", rabat {0:g}%", num_of(s, "discount"));
        if (!flag_of(s, "default")) extra += tr(", najbliższy osiągalny");
        return tr("{0} ({1} od klubu, dostawa ok. {2} min{3})", text_of(s, "title"), text_of(s, "distance"),
                  int_of(s, "minutes"), extra);
    };
    std::vector<std::string> out;
    out.push_back(tr("Alkohol i reszta legalnego towaru: {0}.", line("shop", tr("sklep"))));
    out.push_back(tr("Narkotyki: {0}.", line("dealer", tr("dilera"))));
    for (const Json& d : list_of(club, "deliveries")) {
        int64_t left = int_of(d, "minutes_left");
        out.push_back(tr("W drodze: {0} x {1} od: {2}, {3}.", int_of(d, "qty"), text_of(d, "name"),
                         text_of(d, "source"), left == 0 ? tr("zaraz będzie") : tr("za ok. {0} min", left)));
    }
    return join_lines(out);
}

std::string cost_text(const Json& club, const std::string& product, int64_t qty) {
    if (product.empty() || !club.is_object() || club.empty()) return "";
    const Json& p = part_of(config::current()->products, product.c_str());
    int64_t cost = int_of(p, "cost") * qty;
    const Json& dealer = part_of(part_of(club, "suppliers"), "dealer");
    if (!legal(p) && dealer.is_object() && num_of(dealer, "discount") != 0)
        cost = static_cast<int64_t>(
            std::ceil(static_cast<double>(cost) * (1 - num_of(dealer, "discount") / 100) - 1e-9));
    return tr("koszt: ") + zl(static_cast<double>(cost));
}

std::string staff_info_text(const Json& club) {
    auto cfg = config::current();
    std::vector<std::string> roles;
    for (auto it = cfg->staff_roles.begin(); it != cfg->staff_roles.end(); ++it) {
        int64_t strikers = 0;
        for (const Json& m : list_of(club, "staff"))
            if (text_of(m, "role") == it.key() && flag_of(m, "on_strike")) ++strikers;
        std::string part = role_name(it.key()) + ": " + std::to_string(working(club, it.key()));
        if (strikers > 0) part += tr(" (strajkuje: {0})", strikers);
        roles.push_back(part);
    }
    std::vector<std::string> out{
        tr("Pensje: {0} dziennie. {1}.", zl(static_cast<double>(wages(club))), join(roles, ", "))};
    for (const std::string& line : note_lines(part_of(club, "power_notes")))
        out.push_back(line);
    return join_lines(out);
}

Rows staff_rows(const Json& club) {
    Rows rows;
    for (const Json& m : list_of(club, "staff")) {
        std::string wage = zl(num_of(m, "wage"));
        if (is_idle(club, m)) wage += tr(" (przestój, bez pensji)");
        rows.push_back({role_name(text_of(m, "role")), text_of(m, "name"), skill_text(int_of(m, "skill")),
                        member_power(m), wage, morale_text(m), hiv_text(m)});
    }
    return rows;
}

Rows candidate_rows(const Json& club) {
    auto cfg = config::current();
    Rows rows;
    for (const Json& m : list_of(club, "candidates")) {
        std::string role = text_of(m, "role");
        rows.push_back({role_name(role), text_of(m, "name"), skill_text(int_of(m, "skill")), member_power(m),
                        zl(num_of(m, "wage")),
                        word(text_of(part_of(cfg->staff_roles, role.c_str()), "desc"))});
    }
    return rows;
}

std::vector<std::string> member_ids(const Json& members) {
    std::vector<std::string> ids;
    if (!members.is_array()) return ids;
    for (const Json& m : members) {
        const Json& id = part_of(m, "id");
        ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    }
    return ids;
}

std::string messages_text(const Json& club) {
    const Json& notes = list_of(club, "notifications");
    if (notes.empty()) return tr("Brak wiadomości.");
    std::vector<std::string> out;
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
        out.push_back(tr("Dzień {0}: {1}", int_of(*it, "day"), text_of(*it, "text")));
    return join_lines(out);
}

namespace {

// 15.0, 85.0, 15.25: a decimal number with at least one digit after the point.
std::string decimal(double value) {
    std::string text = fmt::format("{:g}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string police_text(const Json& club) {
    const Balance& b = config::current()->balance;
    double heat = num_of(club, "heat");
    std::vector<std::string> lines;
    lines.push_back(tr("Zainteresowanie policji: {0:.0f} na 100, {1}.", heat, heat_status(heat)));
    lines.push_back(
        tr("Policję interesuje tylko to, co nielegalne: narkotyki i usługi towarzyskie. Alkohol i "
           "muzyka jej nie obchodzą."));
    lines.push_back(heat_source_text(club) +
                    tr(" Sprzedaż narkotyków i usługi towarzyskie wyłączysz na Pulpicie."));
    lines.push_back(tr("Spada samo o {0:g} za noc, a po nocy bez nielegalnych interesów o {1:g}.",
                       b.HEAT_DECAY_PER_DAY, b.HEAT_DECAY_PER_DAY + b.CLEAN_NIGHT_HEAT_DECAY));
    lines.push_back(
        tr("Naloty zdarzają się powyżej {0}. Powyżej {1} nalot może zamknąć klub i zakończyć grę.",
           decimal(b.RAID_HEAT_THRESHOLD), decimal(b.CLOSURE_HEAT)));
    int64_t lawyers = working(club, "prawnik");
    lines.push_back(
        tr("Prawnicy: {0}", lawyers) +
        (lawyers > 0 ? tr(", kary będą niższe.") : tr(". Obniżają kary i chronią przed zamknięciem.")));
    double unwarned = 1, hidden = 0;
    for (const Json& u : owned_upgrades(club)) {
        unwarned *= 1 - num_of(u, "raid_warning_chance");
        hidden = std::max(hidden, num_of(u, "raid_hidden_share"));
    }
    auto percent = [](double share) { return static_cast<int64_t>(std::nearbyint(share * 100)); };
    int64_t warning = percent(1 - unwarned);
    lines.push_back(warning > 0 ? tr("Ostrzeżenie przed nalotem: {0}% szans.", warning)
                                : tr("Ostrzeżenie przed nalotem: brak."));
    lines.push_back(percent(hidden) > 0 ? tr("Ukryty towar przy nalocie: {0}%.", percent(hidden))
                                        : tr("Ukryty towar przy nalocie: brak."));
    lines.push_back("");
    lines.push_back(flag_of(club, "bribed_today")
                        ? tr("Łapówka: dziś już próbowałeś, wróć po następnej nocy.")
                        : tr("Łapówka: możesz spróbować raz dziennie."));
    return join(lines, "\n");
}

std::string bribe_estimate_text(const Json& club, int64_t amount) {
    const Balance& b = config::current()->balance;
    double drop = static_cast<double>(amount) / 1000.0 * b.BRIBE_HEAT_PER_1000;
    double risk = std::min(100.0, (b.BRIBE_FAIL_CHANCE + num_of(club, "heat") / 400.0) * 100);
    return tr(
        "Jeśli się uda, zainteresowanie policji spadnie o ok. {0:.0f}. Ryzyko wpadki: ok. {1:.0f}%, wtedy "
        "wzrośnie o 15.",
        drop, risk);
}

namespace {

std::string service_price(const Json& club, const std::string& key, const Json& service) {
    const Json& given = part_of(part_of(club, "service_price"), key.c_str());
    return given.is_string() ? given.get<std::string>() : service_price_text(service);
}

std::string service_effects(const Json& club, const std::string& key, const Json& service) {
    const Json& given = part_of(part_of(club, "service_effects"), key.c_str());
    if (given.is_string()) return given.get<std::string>();
    std::string text = service_effects_text(service);
    return text.empty() ? tr("brak") : text;
}

}  // namespace

bool subscribed(const Json& club, const std::string& key) {
    for (const Json& k : list_of(club, "services"))
        if (k.is_string() && k.get<std::string>() == key) return true;
    return false;
}

std::string service_status_text(const Json& club, const std::string& key) {
    auto cfg = config::current();
    if (!cfg->services.contains(key)) return "";
    const Json& service = cfg->services[key];
    int64_t paid = int_of(part_of(club, "services_paid"), key.c_str(), 0);
    if (!subscribed(club, key)) {
        if (paid >= int_of(club, "day", 1))
            return tr("niewykupiona, opłacona do nocy {0}: wznowienie za darmo", paid);
        return num_of(club, "money") >= num_of(service, "cost") ? tr("do wykupienia") : tr("za mało kasy");
    }
    std::string text = tr("wykupiona, opłacona do nocy {0}", paid);
    if (num_of(service, "daily_limit") != 0)
        text += tr(", zwroty od rana: {0} z {1}", zl(num_of(part_of(club, "service_payouts"), key.c_str())),
                   zl(num_of(service, "daily_limit")));
    const Json& rescue = part_of(part_of(club, "service_rescue_in"), key.c_str());
    if (!rescue.is_null()) {
        int64_t in = rescue.is_number() ? rescue.get<int64_t>() : 0;
        text += in == 0 ? tr(", ratunek przed końcem gry: gotowy")
                        : tr(", ratunek przed końcem gry znowu za {0}", nights_text(in));
    }
    return text;
}

Rows service_rows(const Json& club) {
    Rows rows;
    auto cfg = config::current();
    for (auto it = cfg->services.begin(); it != cfg->services.end(); ++it)
        rows.push_back({word(text_of(it.value(), "name", it.key())),
                        service_price(club, it.key(), it.value()),
                        service_effects(club, it.key(), it.value()), service_status_text(club, it.key())});
    return rows;
}

std::string service_description(const Json& club, const std::string& key) {
    auto cfg = config::current();
    if (!cfg->services.contains(key)) return "";
    const Json& service = cfg->services[key];
    std::vector<std::string> lines;
    for (const std::string& line :
         {word(text_of(service, "name")), word(text_of(service, "desc")),
          tr("Co daje: {0}.", service_effects(club, key, service)),
          tr("Opłata: {0}, z góry. Pierwsza przy wykupieniu, następna rano po ostatniej opłaconej nocy "
             "(liczą się "
             "też noce z zamkniętym klubem). Gdy wtedy zabraknie kasy, usługa wygasa.",
             service_price(club, key, service)),
          tr("Status: {0}.", service_status_text(club, key))})
        if (!line.empty()) lines.push_back(line);
    return join(lines, "\n");
}

std::vector<std::string> upgrade_keys(const std::string& group) {
    std::vector<std::string> keys;
    auto cfg = config::current();
    for (auto it = cfg->upgrades.begin(); it != cfg->upgrades.end(); ++it)
        if (text_of(it.value(), "group", "lokal") == group) keys.push_back(it.key());
    return keys;
}

Json owned_status(const Json& club, const std::string& key) {
    bool owned = false;
    for (const Json& k : list_of(club, "upgrades"))
        if (k.is_string() && k.get<std::string>() == key) owned = true;
    if (!owned) return nullptr;
    const Json& status = part_of(part_of(club, "upgrade_status"), key.c_str());
    return status.is_object() ? status : Json{{"levels", false}};
}

Rows upgrade_rows(const Json& club, const std::string& group) {
    Rows rows;
    auto cfg = config::current();
    double money = num_of(club, "money");
    for (const std::string& key : upgrade_keys(group)) {
        const Json& u = cfg->upgrades[key];
        std::string name = word(text_of(u, "name", key));
        Json status = owned_status(club, key);
        if (status.is_null()) {
            std::string effect = word(text_of(u, "desc"));
            const Json& levels = part_of(u, "levels");
            if (flag_of(u, "levels_enabled") && levels.is_array() && !levels.empty())
                effect += tr(" Poziomów: {0}.", static_cast<int64_t>(levels.size()) + 1);
            rows.push_back({name, zl(num_of(u, "cost")), effect,
                            money >= num_of(u, "cost") ? tr("do kupienia") : tr("za mało kasy")});
        } else if (!flag_of(status, "levels")) {
            rows.push_back(
                {name, "", word(text_of(u, "desc")), tr("zainstalowane, SP {0:g}", num_of(status, "sp"))});
        } else {
            std::vector<std::string> parts;
            if (!text_of(status, "level_desc").empty()) parts.push_back(text_of(status, "level_desc"));
            if (!text_of(status, "effects_text").empty())
                parts.push_back("(" + text_of(status, "effects_text") + ")");
            std::string state = tr("poziom {0} z {1}, SP {2:g}", int_of(status, "level", 1),
                                   int_of(status, "max_level", 1), num_of(status, "sp"));
            const Json& next = part_of(status, "next");
            std::string cost;
            if (!next.is_object()) {
                state += tr(", maksymalny");
            } else {
                cost = zl(num_of(next, "cost"));
                state += money >= num_of(next, "cost") ? tr(", następny +{0:g} SP", num_of(next, "sp"))
                                                       : tr(", za mało kasy na następny");
            }
            rows.push_back({name, cost, join(parts, " "), state});
        }
    }
    return rows;
}

std::string defence_text(const Json& club) {
    const Balance& b = config::current()->balance;
    double defence = static_cast<double>(working(club, "ochrona")) * b.DEFENSE_PER_GUARD;
    for (const Json& u : owned_upgrades(club))
        defence += num_of(u, "defense");
    return tr(
        "Twoja obrona przed zwykłymi atakami: {0} (ochroniarze i ulepszenia). Przy atakach rozstrzyganych "
        "przez SP liczy się SP ulepszenia obronnego.",
        static_cast<int64_t>(std::nearbyint(defence)));
}

}  // namespace bw::desktop
