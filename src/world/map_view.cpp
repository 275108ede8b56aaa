// Reach, prices and names of map objects, and the country, city and district views built from them.
#include "world/map_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/config.h"
#include "content/rules.h"
#include "world/schedule.h"

namespace bw {

namespace {

struct TypeInfo {
    const char* type;
    const char* name;
    std::array<const char*, 3> forms;  // one, few, many
};

const std::array<TypeInfo, 5> TYPES{{
    {"club", N_("Konkurencja"), {N_("klub"), N_("kluby"), N_("klubów")}},
    {"stadium", N_("Stadion piłkarski"), {N_("stadion"), N_("stadiony"), N_("stadionów")}},
    {"shop", N_("Sklep"), {N_("sklep"), N_("sklepy"), N_("sklepów")}},
    {"dealer", N_("Diler"), {N_("diler"), N_("dilerzy"), N_("dilerów")}},
    {"venue", N_("Lokal"), {N_("lokal"), N_("lokale"), N_("lokali")}},
}};

// The shop kinds of the map and the short names lists show next to the type.
const std::array<std::pair<const char*, const char*>, 3> SHOP_KINDS{{
    {N_("Sklep spożywczy"), N_("spożywczy")},
    {N_("Supermarket"), N_("supermarket")},
    {N_("Sklep monopolowy"), N_("monopolowy")},
}};
const char* const PLAIN_SHOP = N_("sklep");

const std::array<const char*, 7> WEEKDAYS{N_("poniedziałek"), N_("wtorek"), N_("środa"),    N_("czwartek"),
                                          N_("piątek"),       N_("sobota"), N_("niedziela")};

const TypeInfo* type_info(const std::string& type) {
    for (const auto& t : TYPES)
        if (type == t.type) return &t;
    return nullptr;
}

// Nearest whole number, halves to even.
int64_t round_even(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

double round_to(double x, double scale) {
    return std::nearbyint(x * scale) / scale;
}

std::string label(const Json& stadium) {
    std::string l = text_of(stadium, "label");
    return l.empty() ? "A" : l;
}

bool is_mine(const Json& o) {
    return flag_of(o, "mine");
}

const char* shop_short(const std::string& kind) {
    for (const auto& [k, short_name] : SHOP_KINDS)
        if (kind == k) return short_name;
    return nullptr;
}

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
int64_t day_number(Date d) {
    int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (d.month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : sep) + p;
    return out;
}

// The clubs among `clubs` that stand in the city (and the district, when given).
std::vector<const Json*> clubs_in(const Json& clubs, const std::string& city, const std::string* district) {
    std::vector<const Json*> out;
    if (!clubs.is_array()) return out;
    for (const Json& c : clubs)
        if (text_of(c, "city") == city && (!district || text_of(c, "district") == *district))
            out.push_back(&c);
    return out;
}

Json counts_of(const std::vector<const Json*>& objects) {
    Json counts = Json::object();
    for (const auto& t : TYPES)
        counts[t.type] = 0;
    for (const Json* o : objects) {
        std::string type = text_of(*o, "type");
        if (type_info(type)) counts[type] = counts[type].get<int64_t>() + 1;
    }
    return counts;
}

// Every object of the list plus the clubs, as one list.
std::vector<const Json*> with_clubs(const World::Objects& objects, const std::vector<const Json*>& clubs) {
    std::vector<const Json*> all(objects.begin(), objects.end());
    all.insert(all.end(), clubs.begin(), clubs.end());
    return all;
}

Json point(const Json& o) {
    return Json{{"id", o.value("id", Json(""))},
                {"type", o.value("type", Json(""))},
                {"name", title(o)},
                {"district", o.value("district", Json(""))},
                {"lat", num_of(o, "lat")},
                {"lon", num_of(o, "lon")},
                {"mine", is_mine(o)}};
}

Json action(const char* op, std::string label_text) {
    return Json{{"do", op}, {"label", std::move(label_text)}};
}

// The detail lines and actions of a stadium for the club.
void stadium_details(const World& world, const ClubPlace& club, const Json& stadium, double d,
                     std::vector<std::string>& lines, Json& actions) {
    const auto& b = config::current()->balance;
    std::string host = stadium_team(stadium);
    if (!world.schedule) {
        lines.push_back(tr("Gospodarz: {0}. Terminarz prawdziwych meczów jest niedostępny.", host));
    } else {
        Date today = world.today ? world.today() : Date{};
        auto next = world.schedule->next_home(text_of(stadium, "team"), today);
        if (next)
            lines.push_back(tr("Gospodarz: {0}. Najbliższy mecz u siebie: {1}.", host,
                               match_when(next->first, next->second, today)));
        else
            lines.push_back(tr("Gospodarz: {0}. W najbliższym tygodniu nie gra u siebie.", host));
    }
    if (near_stadium(d))
        lines.push_back(
            tr("Twój klub stoi przy stadionie: po każdym meczu u siebie +{0:.0f}% gości, ale czynsz "
               "jest wyższy o {1:.0f}%.",
               b.MATCH_GUESTS_PCT, b.STADIUM_RENT_PCT));
    else
        lines.push_back(
            tr("Po meczu kibice przychodzą tylko do klubów przy stadionie (do {0}): +{1:.0f}% gości, "
               "za to czynsz tam jest wyższy o {2:.0f}%.",
               km_text(b.MATCH_RADIUS_KM), b.MATCH_GUESTS_PCT, b.STADIUM_RENT_PCT));
    std::string id = text_of(stadium, "id");
    if (!club.protection.empty() && club.protection == id) {
        lines.push_back(tr("Kibice klubu {0} pilnują twojego klubu: obrona +{1}, {2} NC za noc.",
                           label(stadium), b.PROTECTION_DEFENSE, b.PROTECTION_COST));
        actions.push_back(action("protection_cancel", tr("Zerwij umowę o protekcję")));
    } else if (text_of(stadium, "city") == text_of(club.location, "city")) {
        lines.push_back(tr("Protekcja kibiców klubu {0}: obrona +{1} i spokój na sali, {2} NC za noc.",
                           label(stadium), b.PROTECTION_DEFENSE, b.PROTECTION_COST));
        if (b.RIVAL_FANS_CHANCE != 0)
            lines.push_back(
                tr("Ryzyko: kibice konkurencji mogą przyjść zrobić rozwałkę (szansa {0:.0f}% na otwartą "
                   "noc).",
                   b.RIVAL_FANS_CHANCE * 100));
        actions.push_back(
            action("protection", tr("Dogadaj się o protekcję ({0} NC za noc)", b.PROTECTION_COST)));
    } else {
        lines.push_back(tr("Kibice z innego miasta nie zapewnią ci protekcji."));
    }
}

void dealer_details(const ClubPlace& club, const Json& dealer, double d, std::vector<std::string>& lines,
                    Json& actions) {
    const auto& b = config::current()->balance;
    std::string id = text_of(dealer, "id");
    lines.push_back(tr("Dostawa narkotyków: ok. {0} min.", delivery_minutes(d)));
    lines.push_back(flag_of(dealer, "contact") ? tr("Ma telefon.")
                                               : tr("Nie ma telefonu, załatwiasz osobiście."));
    if (!club.default_dealer.empty() && club.default_dealer == id)
        lines.push_back(tr("To twój domyślny diler."));
    else
        actions.push_back(action("set_dealer", tr("Ustaw jako domyślnego dilera")));
    const Json* attempt = nullptr;
    if (club.dealer_deals.is_object() && club.dealer_deals.contains(id)) attempt = &club.dealer_deals[id];
    if (dealer_deal(club, id)) {
        lines.push_back(
            tr("Dogadany: {0:g}% taniej i bez nerwowych kontaktów (zakupy nie zwiększają "
               "zainteresowania policji).",
               b.DEALER_DEAL_DISCOUNT));
    } else if (attempt && attempt->is_number() && attempt->get<double>() == static_cast<double>(club.day)) {
        lines.push_back(tr("Dziś już próbowałeś się dogadać. Spróbuj po następnej nocy."));
    } else {
        actions.push_back(action("deal", tr("Dogadaj się (szansa {0:.0f}%)", b.DEALER_DEAL_CHANCE * 100)));
    }
}

}  // namespace

double distance(const Json& location, const Json& object) {
    return km(num_of(location, "lat"), num_of(location, "lon"), num_of(object, "lat"), num_of(object, "lon"));
}

std::pair<bool, std::string> reach(const Json& location, const Json& object) {
    const auto& b = config::current()->balance;
    const bool ok = reachable(object, distance(location, object));
    const bool contact = flag_of(object, "contact");
    const std::string type = text_of(object, "type");
    if (type == "club") {
        if (contact) return {true, tr("ma stronę kontaktową, osiągalny z całej Polski")};
        if (ok) return {true, tr("w zasięgu")};
        return {false, tr("za daleko: bez strony kontaktowej klub jest osiągalny do {0}",
                          km_text(b.MAP_RIVAL_REACH_KM))};
    }
    if (contact)
        return {true, type == "dealer" ? tr("ma telefon, osiągalny z każdej odległości")
                                       : tr("ma kontakt, osiągalny z każdej odległości")};
    if (ok) return {true, tr("w zasięgu")};
    return {false, tr("za daleko: bez kontaktu osiągalny do {0}", km_text(b.MAP_REACH_KM))};
}

namespace {

// Whom a club reaches: anything with a contact from anywhere, a rival club within MAP_RIVAL_REACH_KM,
// anything else within MAP_REACH_KM.
bool within_reach(const Balance& b, bool contact, bool rival_club, double d) {
    return contact || d <= (rival_club ? b.MAP_RIVAL_REACH_KM : b.MAP_REACH_KM);
}

}  // namespace

bool reachable(const Json& object, double d) {
    return within_reach(config::current()->balance, flag_of(object, "contact"),
                        text_of(object, "type") == "club", d);
}

int64_t delivery_minutes(double d) {
    const auto& b = config::current()->balance;
    double minutes = std::ceil(b.DELIVERY_BASE_MINUTES + b.DELIVERY_MINUTES_PER_KM * d);
    return std::max<int64_t>(1, static_cast<int64_t>(minutes));
}

std::string stadium_team(const Json& stadium) {
    return tr("klub {0}", label(stadium));
}

bool near_stadium(double d) {
    double radius = config::current()->balance.MATCH_RADIUS_KM;
    return radius > 0 && d < radius;
}

std::vector<std::pair<const Json*, double>> stadiums_near(const World& world, const Json& location) {
    std::vector<std::pair<const Json*, double>> out;
    const double lat = num_of(location, "lat"), lon = num_of(location, "lon");
    for (const World::Spot& s : world.spots(text_of(location, "city"), "stadium")) {
        double d = km(lat, lon, s.lat, s.lon);
        if (near_stadium(d)) out.emplace_back(s.object, d);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

int64_t rent(const World* world, const Json& location) {
    const auto& b = config::current()->balance;
    if (world && world->city(text_of(location, "city")) && !stadiums_near(*world, location).empty())
        return round_even(static_cast<double>(b.RENT_PER_DAY) * (1 + b.STADIUM_RENT_PCT / 100));
    return b.RENT_PER_DAY;
}

std::vector<MatchToday> matches_today(const World& world, const Json& location) {
    std::vector<MatchToday> out;
    if (!world.schedule || !world.today) return out;
    Date today = world.today();
    for (const auto& [stadium, d] : stadiums_near(world, location)) {
        auto kickoff = world.schedule->home_match(text_of(*stadium, "team"), today);
        if (kickoff) out.push_back(MatchToday{stadium, d, *kickoff});
    }
    return out;
}

std::string match_when(Date day, const std::string& kickoff, Date today) {
    int64_t n = day_number(day), t = day_number(today);
    std::string when;
    if (n == t) {
        when = tr("dziś");
    } else if (n == t + 1) {
        when = tr("jutro");
    } else {
        // 1970-01-01 was a Thursday.
        int64_t weekday = ((n % 7) + 7 + 3) % 7;
        char date[16];
        std::snprintf(date, sizeof date, " %d.%02d", day.day, day.month);
        when = word(WEEKDAYS[static_cast<size_t>(weekday)]) + date;
    }
    if (!kickoff.empty()) when += tr(" o {0}", kickoff);
    return when;
}

std::string type_name(const Json& object) {
    std::string type = text_of(object, "type");
    std::string kind = text_of(object, "kind");
    if (type == "venue" && !kind.empty()) return word(kind);
    const TypeInfo* t = type_info(type);
    return t ? word(t->name) : type;
}

std::string title(const Json& object) {
    std::string type = text_of(object, "type");
    if (type == "shop") {
        std::string kind = text_of(object, "kind");
        return shop_short(kind) ? word(kind) : type_name(object);
    }
    if (type == "venue") {
        std::string name = text_of(object, "name");
        return name.empty() ? type_name(object) : type_name(object) + " " + name;
    }
    if (type == "dealer") return tr("diler {0}", text_of(object, "name"));
    if (type == "stadium") return tr("Stadion klubu {0}", label(object));
    if (type == "club") return text_of(object, "name");
    return type_name(object);
}

std::string short_name(const Json& object) {
    std::string type = text_of(object, "type");
    if (type == "shop") {
        const char* s = shop_short(text_of(object, "kind"));
        return word(s ? s : PLAIN_SHOP);
    }
    if (type == "venue" || type == "dealer") return text_of(object, "name");
    if (type == "stadium") return stadium_team(object);
    return title(object);
}

std::optional<std::pair<const Json*, double>> supplier(const World& world, const ClubPlace& club,
                                                       const std::string& kind) {
    if (kind != "shop" && kind != "dealer") return std::nullopt;
    if (!club.location.is_object()) return std::nullopt;
    const std::string& chosen = kind == "shop" ? club.default_shop : club.default_dealer;
    if (!chosen.empty()) {
        const Json* o = world.object(chosen);
        if (o && text_of(*o, "type") == kind) {
            double d = distance(club.location, *o);
            if (reachable(*o, d)) return std::make_pair(o, d);
        }
    }
    const auto content = config::current();
    const Balance& balance = content->balance;
    const double lat = num_of(club.location, "lat"), lon = num_of(club.location, "lon");
    std::optional<std::pair<const Json*, double>> best;
    for (const World::Spot& s : world.spots(text_of(club.location, "city"), kind)) {
        double d = km(lat, lon, s.lat, s.lon);
        if (!within_reach(balance, s.contact, false, d)) continue;
        if (!best || d < best->second) best = std::make_pair(s.object, d);
    }
    return best;
}

bool dealer_deal(const ClubPlace& club, const std::string& id) {
    if (!club.dealer_deals.is_object()) return false;
    auto it = club.dealer_deals.find(id);
    return it != club.dealer_deals.end() && it->is_string() && it->get<std::string>() == "ok";
}

Json rival_objects(const Json& rivals) {
    Json out = Json::array();
    if (!rivals.is_array() && !rivals.is_object()) return out;
    for (const Json& r : rivals) {
        if (!r.is_object() || !r.contains("location") || !r["location"].is_object()) continue;
        const Json& loc = r["location"];
        Json reputation = r.value("reputation", Json(0));
        if (reputation.is_number_float()) reputation = round_even(reputation.get<double>());
        std::string username = text_of(r, "username");
        out.push_back(Json{{"id", "club:" + username},
                           {"type", "club"},
                           {"city", loc.value("city", Json(""))},
                           {"district", loc.value("district", Json(""))},
                           {"lat", num_of(loc, "lat")},
                           {"lon", num_of(loc, "lon")},
                           {"name", text_of(r, "club_name")},
                           {"username", username},
                           {"contact", flag_of(r, "contact")},
                           {"reputation", reputation},
                           {"day", r.value("day", Json(0))},
                           {"defense", r.value("defense", Json(0))},
                           {"protected", flag_of(r, "protected")},
                           {"busy", flag_of(r, "busy")}});
    }
    return out;
}

Json object_item(const World& world, const ClubPlace& club, const Json& object) {
    std::string id = text_of(object, "id");
    std::string type = text_of(object, "type");
    double d = distance(club.location, object);
    bool mine = type == "club" && is_mine(object);

    bool reachable = true;
    std::string reason;
    std::vector<std::string> lines;
    Json actions = Json::array();
    if (mine) {
        reason = tr("twój klub");
        lines.push_back(tr("To twój klub."));
    } else if (type == "venue") {
        reason = tr("lokal w okolicy");
        // Venues of the map's own data are real places; the shipped map makes the rest up.
        lines.push_back(
            text_of(object, "source").starts_with("osm:")
                ? tr("Prawdziwy lokal w tym miejscu: sąsiad, nie gracz. Nic tu nie załatwisz.")
                : tr("Lokal z okolicy, wymyślony do gry: sąsiad, nie gracz. Nic tu nie załatwisz."));
    } else {
        std::tie(reachable, reason) = reach(club.location, object);
        if (type == "club") {
            lines.push_back(tr("Gracz {0}, reputacja {1}, dzień {2}, obrona {3}.",
                               text_of(object, "username"),
                               Arg::from_json(object.value("reputation", Json(0))),
                               Arg::from_json(object.value("day", Json(0))),
                               Arg::from_json(object.value("defense", Json(0)))));
            if (flag_of(object, "protected"))
                lines.push_back(tr("Nowy klub, chroniony przez pierwsze {0}.",
                                   nights_text(config::current()->balance.NEWBIE_PROTECTION_DAYS)));
            else if (flag_of(object, "busy"))
                lines.push_back(tr("Dziś już atakowany, spróbuj po jego następnej nocy."));
            // Offered to protected and busy clubs too: the attack itself says why it cannot happen.
            actions.push_back(action("attack", tr("Atakuj")));
        } else if (type == "stadium") {
            stadium_details(world, club, object, d, lines, actions);
        } else if (type == "shop") {
            lines.push_back(
                tr("Dostawa alkoholu i reszty legalnego towaru: ok. {0} min.", delivery_minutes(d)));
            if (!club.default_shop.empty() && club.default_shop == id)
                lines.push_back(tr("To twój domyślny sklep."));
            else
                actions.push_back(action("set_shop", tr("Ustaw jako domyślny sklep dla alkoholu")));
        } else if (type == "dealer") {
            dealer_details(club, object, d, lines, actions);
        }
        if (!reachable) actions = Json::array();
    }

    std::string name = mine ? tr("Twój klub „") + text_of(object, "name") + "”" : short_name(object);
    std::string district = text_of(object, "district");
    const Json* district_record = world.district(text_of(object, "city"), district);
    Json item{{"id", id},
              {"type", type},
              // The player's own club is not a rival: it has a type word of its own.
              {"type_name", mine ? word(N_("Siedziba")) : type_name(object)},
              {"name", name},
              {"district", district},
              {"district_name", district_record ? text_of(*district_record, "name") : ""},
              {"lat", num_of(object, "lat")},
              {"lon", num_of(object, "lon")},
              {"distance_km", round_to(d, 100)},
              {"distance", km_text(d)},
              {"reachable", reachable},
              {"reach", reason},
              {"details", join(lines, " ")},
              {"actions", actions}};
    for (const char* key : {"username", "mine", "protected", "busy", "defense", "reputation"})
        if (type == "club" && object.contains(key)) item[key] = object[key];
    item["default"] =
        !id.empty() && (id == club.default_shop || id == club.default_dealer || id == club.protection);
    return item;
}

std::string summary(const Json& counts) {
    std::vector<std::string> parts;
    for (const auto& t : TYPES) {
        int64_t n = 0;
        if (counts.is_object() && counts.contains(t.type) && counts[t.type].is_number())
            n = counts[t.type].get<int64_t>();
        if (n != 0)
            parts.push_back(plural(n, std::array<std::string, 3>{t.forms[0], t.forms[1], t.forms[2]}));
    }
    return parts.empty() ? tr("brak obiektów") : join(parts, ", ");
}

Json view(const World& world, const ClubPlace& club, const std::string& name, const std::string& city,
          const std::string& district, const Json& clubs) {
    const auto& b = config::current()->balance;
    const Json& loc = club.location;
    std::string own_city = text_of(loc, "city"), own_district = text_of(loc, "district");

    Json me = loc.is_object() ? loc : Json::object();
    me["where"] = world.where(loc);
    auto common = [&](const char* kind) {
        return Json{{"view", kind},
                    {"me", me},
                    {"reach_km", b.MAP_REACH_KM},
                    {"rival_reach_km", b.MAP_RIVAL_REACH_KM}};
    };

    if (name == "country") {
        Json out = common("country");
        out["name"] = world.country().value("name", Json("Polska"));
        out["outline"] = world.country().value("outline", Json::array());
        std::vector<std::pair<double, Json>> cities;
        for (auto it = world.cities().begin(); it != world.cities().end(); ++it) {
            const Json& c = *it;
            double d = km(num_of(loc, "lat"), num_of(loc, "lon"), num_of(c, "lat"), num_of(c, "lon"));
            double rounded = round_to(d, 10);
            Json counts = counts_of(with_clubs(world.by_city(it.key()), clubs_in(clubs, it.key(), nullptr)));
            auto districts = static_cast<int64_t>(c["districts"].size());
            cities.emplace_back(
                rounded,
                Json{{"key", it.key()},
                     {"name", text_of(c, "name")},
                     {"lat", num_of(c, "lat")},
                     {"lon", num_of(c, "lon")},
                     {"distance_km", rounded},
                     {"distance", km_text(d)},
                     {"mine", it.key() == own_city},
                     {"districts", districts},
                     {"counts", counts},
                     {"summary", plural(districts, N_("dzielnica"), N_("dzielnice"), N_("dzielnic")) + "; " +
                                     summary(counts)}});
        }
        std::stable_sort(cities.begin(), cities.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        out["cities"] = Json::array();
        for (auto& [d, c] : cities)
            out["cities"].push_back(std::move(c));
        return out;
    }

    bool city_view = name == "city";
    std::string city_key = city, district_key = district;
    if (city_view) {
        if (city_key.empty()) city_key = own_city;
    } else if (name == "here" || city_key.empty()) {
        city_key = own_city;
        district_key = own_district;
    }
    const Json* c = world.city(city_key);
    if (!c) throw MapViewError(tr("Nie ma takiego miasta na mapie."));
    const Json* dist = nullptr;
    if (!city_view) {
        dist = world.district(city_key, district_key);
        if (!dist) throw MapViewError(tr("Nie ma takiej dzielnicy na mapie."));
    }

    Json out = common(city_view ? "city" : "district");
    out["city"] = city_key;
    out["name"] = text_of(*c, "name");
    out["center"] = Json::array({num_of(*c, "lat"), num_of(*c, "lon")});
    const DistrictShapes& shapes = world.shapes(city_key);
    Json shapes_json = shapes.to_json();
    out["boundary"] = shapes_json["boundary"];

    std::vector<std::pair<double, Json>> districts;
    const Json& ds = (*c)["districts"];
    for (auto it = ds.begin(); it != ds.end(); ++it) {
        double d = distance(loc, *it);
        double rounded = round_to(d, 10);
        Json counts = counts_of(
            with_clubs(world.by_district(city_key, it.key()), clubs_in(clubs, city_key, &it.key())));
        Json polygon =
            shapes_json["districts"].contains(it.key()) ? shapes_json["districts"][it.key()] : Json::array();
        districts.emplace_back(rounded, Json{{"key", it.key()},
                                             {"name", text_of(*it, "name")},
                                             {"lat", num_of(*it, "lat")},
                                             {"lon", num_of(*it, "lon")},
                                             {"distance_km", rounded},
                                             {"distance", km_text(d)},
                                             {"mine", city_key == own_city && it.key() == own_district},
                                             {"counts", counts},
                                             {"summary", summary(counts)},
                                             {"polygon", std::move(polygon)}});
    }
    std::stable_sort(districts.begin(), districts.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    out["districts"] = Json::array();
    for (auto& [d, rec] : districts)
        out["districts"].push_back(std::move(rec));

    Json points = Json::array();
    for (const Json* o : with_clubs(world.by_city(city_key), clubs_in(clubs, city_key, nullptr)))
        points.push_back(point(*o));
    out["points"] = std::move(points);
    if (city_view) return out;

    out["district"] = district_key;
    out["district_name"] = text_of(*dist, "name");
    out["mine_district"] = city_key == own_city && district_key == own_district;
    std::vector<std::pair<const Json*, double>> objects;
    for (const Json* o :
         with_clubs(world.by_district(city_key, district_key), clubs_in(clubs, city_key, &district_key)))
        objects.emplace_back(o, distance(loc, *o));
    std::stable_sort(objects.begin(), objects.end(), [](const auto& x, const auto& y) {
        bool xm = is_mine(*x.first) && text_of(*x.first, "type") == "club";
        bool ym = is_mine(*y.first) && text_of(*y.first, "type") == "club";
        if (xm != ym) return xm;
        return x.second < y.second;
    });
    Json items = Json::array();
    for (size_t i = 0; i < objects.size() && i < MAX_LIST_ITEMS; ++i)
        items.push_back(object_item(world, club, *objects[i].first));
    out["items"] = std::move(items);
    out["total"] = objects.size();
    return out;
}

}  // namespace bw
