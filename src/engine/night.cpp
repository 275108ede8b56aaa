// One night of one club: the begin stage, segments, the morning after an open or a closed night, the
// next day, and the local night of the demo game ("open_night").
#include <algorithm>
#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

using engine_detail::fans_protect;
using engine_detail::join;
using engine_detail::METER_MAX;
using engine_detail::round1;
using engine_detail::round_even;

namespace {

// The night's fixed numbers.
constexpr double BASE_GUESTS = 60.0;        // a whole night's guests at reputation 25 with nothing else
constexpr double WEEKEND_GUESTS = 1.4;      // Friday and Saturday nights
constexpr double DIRTY_AT = 50.0;           // dirt above this keeps guests away and costs reputation
constexpr double DIRTY_GUESTS = 0.85;       // the guests of a dirty club
constexpr double DIRTY_REPUTATION = 2.0;    // a whole night's reputation lost to dirt
constexpr double MIN_GUESTS_FACTOR = 0.1;   // style and premises never keep more than 90% of guests away
constexpr double MIN_DIRT_FACTOR = 0.1;     // nor take away more than 90% of the dirt
constexpr double OWNER_BAR = 15.0;          // a whole night's guests the owner serves alone at the bar
constexpr double WARM_DEMAND = 0.6;         // demand for a cold product without cold storage
constexpr double SERVICE_REPUTATION = 3.0;  // from -1.5 (nobody served) to +1.5 (all served) a night
constexpr double MISSING_REPUTATION = 3.0;  // a night's reputation lost when nothing wanted was in stock

// Adds `n` to an integer counter of a record, creating it when first needed.
void add_int(Json& record, const char* key, int64_t n) {
    record[key] = int_of(record, key) + n;
}

}  // namespace

// Rounds at random in proportion to the fraction, so averages survive: 2.3 becomes 3 in about 30%
// of calls and 2 otherwise. Small slices of a night would lose guests and sales with plain
// truncation. One random number is drawn per call, even for a whole x.
int64_t GameEngine::_round(double x) {
    double whole = std::trunc(x);
    double u = rng().uniform();
    auto w = static_cast<int64_t>(whole);
    return u < x - whole ? w + 1 : w;
}

// Demand falls faster than the price rises: at the base price the factor is 1, at double the price
// about 0.35. Half the price would give 2.83 and is held at 2. A price of zero or less gets 2 at
// once, which also avoids the division.
double GameEngine::_price_factor(double base_price, double price) {
    if (price <= 0) return 2.0;
    return std::clamp(std::pow(base_price / price, 1.5), 0.0, 2.0);
}

bool GameEngine::weekend(int64_t day) {
    // In C++ the remainder of a negative number is negative, so 7 is added and the remainder taken
    // again: day -1 gives 6, day 12 gives 5.
    int64_t d = ((day % 7) + 7) % 7;
    return d == 5 || d == 6;
}

// Collects the opening events and then sets up a fresh night record with its counters at zero. It
// has to run before the first _night_segment, which adds to those counters, and it replaces
// whatever record the club had.
Json GameEngine::_night_begin(Club& club) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    _normalize_space(club);
    Json events = Json::array();
    if (weekend(club.day)) events.push_back(tr("Weekend - więcej chętnych na imprezę."));
    auto strikers = club.strikers();
    if (!strikers.empty()) events.push_back(tr("Strajk: tej nocy nie pracują {0}.", _names(strikers)));
    if (club.working("barman").empty()) {
        events.push_back(tr("Brak barmanów - sam stoisz za barem, obsłużysz niewielu."));
    }
    // Each role is gathered once, in zone order, so two zones that share a role do not report the
    // same people twice.
    std::vector<std::string> roles;
    for (const auto& zone : cfg->zones) {
        std::string role = zone.value("staff_role", std::string());
        if (!role.empty() && std::find(roles.begin(), roles.end(), role) == roles.end())
            roles.push_back(role);
    }
    for (const auto& role : roles) {
        auto slots = club.slots(role);
        if (!slots) continue;
        auto cramped = club.cramped(role);
        if (cramped.empty()) continue;
        events.push_back(tr("Za mało miejsca w lokalu: tej nocy nie pracują {0} (strefa mieści {1}).",
                            _names(cramped), *slots));
    }
    // Only announces the loss; the reputation itself is taken in _slice_totals, in proportion to
    // the length of each slice.
    if (!_style(club).is_null() && club.decor < b.DECOR_SHABBY) {
        events.push_back(tr("Obskurny wystrój (stan {0:.0f}%) odstrasza gości: reputacja -{1:g}.", club.decor,
                            b.DECOR_SHABBY_REPUTATION));
    }
    int64_t idle = 0;
    for (const StaffMember* m : club.staff_of("prostytutka")) {
        if (club.idle(*m)) ++idle;
    }
    if (idle > 0) {
        events.push_back(
            tr("Klub nie oferuje usług towarzyskich: prostytutki mają przestój bez pensji ({0}).", idle));
    }
    // Receives `events` and may add to it, so it must run before the list is copied into the
    // record below.
    double match_pct = _match_pct(club, events);

    // match_pct is fixed here for the whole night and read by each slice. decor_start lets
    // _night_finish tell how much the decor wore down. Further keys, such as turned_away_space and
    // rival_fans, appear only when something sets them.
    club.night = Json{{"open", true},
                      {"guests", 0},
                      {"turned_away", 0},
                      {"served", 0},
                      {"sales", Json::object()},
                      {"revenue", 0},
                      {"damage", 0},
                      {"fines", 0},
                      {"heat_gain", 0.0},
                      {"reputation_change", 0.0},
                      {"missing", 0},
                      {"wanted", 0},
                      {"events", events},
                      {"log", Json::array()},
                      {"match_pct", match_pct},
                      {"decor_start", club.decor}};
    return club.night;
}

// What a slice of the night carries from one step to the next.
struct GameEngine::NightSlice {
    // The part of the night this slice covers, with 1.0 for a whole night. Rates given per night
    // are multiplied by it; amounts counted from the slice's own guests are not, as those are
    // already reduced.
    double share;
    // Pointers to the club's staff as found when the slice began; they are good only while the
    // staff list is not rearranged.
    std::vector<StaffMember*> guards, bartenders, escorts;
    std::vector<Json> ups;
    Json style;
    int64_t guests = 0, turned_away = 0, served = 0;
    int64_t revenue = 0, missing = 0, wanted_total = 0, tired = 0, damage = 0, fights_played = 0;
    double heat_gain = 0.0;
    // Counts per product for this slice's reply, without zeros. The running totals of the night
    // are kept in night["sales"].
    Json sold_now = Json::object(), missing_now = Json::object();

    // A percent of the club's style (0 without one).
    double style_pct(const char* field) const { return style.is_null() ? 0.0 : num_of(style, field); }
};

// Plays one slice and adds it to `night`. The steps depend on each other: sales need the guests,
// fights need the heat of the sales, wear needs the damage and the number of fights, and the
// totals book what the others have gathered.
Json GameEngine::_night_segment(Club& club, Json& night, double share) {
    // 1. Who works and what the club owns.
    NightSlice slice{share,
                     club.working("ochrona"),
                     club.working("barman"),
                     club.working("prostytutka"),
                     _upgrades(club),
                     _style(club)};
    _slice_guests(club, night, slice);
    _slice_sales(club, night, slice);
    _slice_fights(club, night, slice);
    _slice_wear(club, night, slice);
    return _slice_totals(club, night, slice);
}

// 2-5. Demand, the door and the premises: how many guests come in.
void GameEngine::_slice_guests(Club& club, Json& night, NightSlice& slice) {
    const auto& b = config::current()->balance;
    double m = 1.0;
    for (const Json& u : slice.ups)
        m *= 1.0 + num_of(u, "guests_pct") / 100.0;
    // The percentages of style and zones are added up before use, while each upgrade multiplies on
    // its own: two upgrades of +10% make 1.21. A style of -50 with zones at -60 would turn demand
    // negative, so the floor of 0.1 applies.
    m *= std::max(MIN_GUESTS_FACTOR,
                  1.0 + (slice.style_pct("guests_pct") + _zone_pct(club, "guests_pct_per_100m2")) / 100.0);
    if (weekend(club.day)) m *= WEEKEND_GUESTS;
    if (club.dirt > DIRTY_AT) m *= DIRTY_GUESTS;
    m *= 1.0 + num_of(night, "match_pct") / 100.0;
    // Reputation 0 halves the base, 25 leaves it at 60 and 100 makes it 150, before the other
    // factors and the random spread of 20% either way.
    double demand = BASE_GUESTS * (0.5 + club.reputation / 50.0) * m * rng().uniform(0.8, 1.2) * slice.share;

    // How many people the door can handle: a base number plus a fixed addition for each working
    // guard, cut to the slice.
    double capacity = static_cast<double>(b.BASE_CAPACITY +
                                          static_cast<int64_t>(slice.guards.size()) * b.CAPACITY_PER_GUARD) *
                      slice.share;
    bool full = false;
    // The premises take over as the limit only when they hold fewer than the door lets in; on a
    // tie the door counts as the limit. `full` remembers this for the closing message.
    if (auto space = _space_capacity(club); space && static_cast<double>(*space) * slice.share < capacity) {
        full = true;
        capacity = static_cast<double>(*space) * slice.share;
    }
    slice.guests = _round(std::min(demand, capacity));
    // Demand is rounded again by its own random draw, which can come out below the guests: 40.4
    // may give 41 guests but a demand of 40. The max keeps that from counting as -1.
    slice.turned_away = std::max<int64_t>(0, _round(demand) - slice.guests);
    // Kept apart from the general count so that _night_finish can tell a small club from a weak
    // door.
    if (full && slice.turned_away > 0) add_int(night, "turned_away_space", slice.turned_away);
}

// 6-8. The bar, the goods and the escort services: what is sold and what was wanted.
void GameEngine::_slice_sales(Club& club, Json& night, NightSlice& slice) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    // 6. The bar.
    double bar = 0.0;
    if (slice.bartenders.empty()) {
        bar = OWNER_BAR;
    } else {
        // Skill 2 serves exactly the role's capacity, each further level adds 10% of it: skill 5
        // gives 1.3 times. If the config lacks the role, the capacity stays 0.
        double per = 0.0;
        if (auto role = cfg->staff_roles.find("barman"); role != cfg->staff_roles.end()) {
            per = num_of(*role, "capacity");
        }
        for (const StaffMember* t : slice.bartenders)
            bar += per * (0.8 + 0.1 * static_cast<double>(t->skill));
    }
    // Capped by the guests, so the unserved count in the reply cannot fall below zero.
    slice.served = std::min(slice.guests, _round(bar * slice.share));

    // 7. Goods.
    bool cold_storage = false;
    for (const Json& u : slice.ups)
        cold_storage = cold_storage || u.value("cold_storage", false);
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        const std::string& key = it.key();
        const Json& p = it.value();
        if (!club.sells(key)) continue;
        bool legal = p.value("legal", true);
        // Legal goods are sold over the bar, so only served guests count; illegal goods reach all
        // guests, however slow the bar is.
        double pool = static_cast<double>(legal ? slice.served : slice.guests);
        double base = num_of(p, "price");
        // The club's own price wins over the one in the config. The base still matters, as demand
        // follows the ratio of the two.
        double price = club.prices.contains(key) ? num_of(club.prices, key.c_str()) : base;
        double chance = num_of(p, "demand") * _price_factor(base, price);
        if (p.value("cold", false) && !cold_storage) chance *= WARM_DEMAND;
        if (!slice.escorts.empty()) chance *= num_of(p, "escort_demand_boost");
        std::string category = p.value("category", std::string());
        // The style's percentages apply to these two categories only. The floor of 0 stops a style
        // of -100% or lower from making demand negative.
        if (!slice.style.is_null() && category == "alkohol") {
            chance *= std::max(0.0, 1.0 + slice.style_pct("alcohol_demand_pct") / 100.0);
        } else if (!slice.style.is_null() && category == "narkotyki") {
            chance *= std::max(0.0, 1.0 + slice.style_pct("drugs_demand_pct") / 100.0);
        }
        double u = rng().uniform(0.85, 1.15);
        // With a pool of 100, a chance of 0.3, 2 pieces per guest and a neutral draw, 60 pieces
        // are wanted.
        int64_t wanted = _round(pool * chance * num_of(p, "per_guest") * u);
        // A negative count in the storeroom is treated as none, so nothing is sold from it and the
        // sale cannot turn negative.
        int64_t stock = std::max<int64_t>(0, int_of(club.inventory, key.c_str()));
        int64_t sold = std::min(wanted, stock);
        club.inventory[key] = int_of(club.inventory, key.c_str()) - sold;
        int64_t income = sold * static_cast<int64_t>(price);
        slice.revenue += income;
        slice.heat_gain += static_cast<double>(sold) * num_of(p, "heat");
        slice.missing += wanted - sold;
        slice.wanted_total += wanted;
        Json& sales = night["sales"];
        // The entry is created even when nothing was sold, so the report also shows goods that
        // were on sale but found no buyer.
        if (!sales.contains(key)) sales[key] = Json{{"wanted", 0}, {"sold", 0}, {"income", 0}};
        add_int(sales[key], "wanted", wanted);
        add_int(sales[key], "sold", sold);
        add_int(sales[key], "income", income);
        if (sold != 0) slice.sold_now[key] = sold;
        if (wanted - sold != 0) slice.missing_now[key] = wanted - sold;
    }

    // 8. Escort services.
    if (!slice.escorts.empty()) {
        // Price works as it does for goods, through _price_factor against the standard price; the
        // style can lower the demand to zero but no further.
        double chance =
            b.ESCORT_DEMAND *
            _price_factor(static_cast<double>(b.ESCORT_PRICE), static_cast<double>(club.escort_price)) *
            std::max(0.0, 1.0 + slice.style_pct("escort_demand_pct") / 100.0);
        double u = rng().uniform(0.8, 1.2);
        int64_t wanted = _round(static_cast<double>(slice.guests) * chance * u);
        // Wanted clients are only a request: what was really served and how many were served badly
        // comes back in the result, and only served clients bring money and heat.
        Json result = _escort_clients(club, night, wanted);
        int64_t done = int_of(result, "served");
        slice.tired = int_of(result, "tired");
        // The club earns only its cut, and the fraction is dropped: 3 clients at 55 with a cut of
        // 0.5 make 82.5, booked as 82.
        auto income = static_cast<int64_t>(static_cast<double>(done) *
                                           static_cast<double>(club.escort_price) * b.ESCORT_CUT);
        slice.revenue += income;
        slice.heat_gain += static_cast<double>(done) * b.ESCORT_HEAT;
        // Services are booked beside the products under their own key, so the report can list them
        // in the same way.
        Json& sales = night["sales"];
        if (!sales.contains("uslugi")) sales["uslugi"] = Json{{"wanted", 0}, {"sold", 0}, {"income", 0}};
        add_int(sales["uslugi"], "wanted", wanted);
        add_int(sales["uslugi"], "sold", done);
        add_int(sales["uslugi"], "income", income);
        if (done != 0) slice.sold_now["uslugi"] = done;
        // Only reports the loss. _slice_totals takes it from the reputation with the same factor,
        // so the two must be changed together.
        if (slice.tired > 0) {
            night["events"].push_back(
                tr("Zmęczone prostytutki (mało DP) obsłużyły źle {0}. Reputacja -{1:g}.",
                   plural(slice.tired, N_("klienta"), N_("klientów"), N_("klientów")),
                   round1(static_cast<double>(slice.tired) * b.ESCORT_TIRED_REPUTATION)));
        }
    }
}

// 9-11. The heat of business, the fights (with the police they may bring) and rival fans.
void GameEngine::_slice_fights(Club& club, Json& night, NightSlice& slice) {
    const auto& b = config::current()->balance;
    // 9. The style scales the heat of business only, not what the police add at fights.
    if (slice.style_pct("heat_pct") != 0)
        slice.heat_gain *= std::max(0.0, 1.0 + slice.style_pct("heat_pct") / 100.0);

    // 10. Fights.
    double gpp = _guard_gpp(club);
    // Rounded for the messages only; the length of a fight and the police threshold use the exact
    // value.
    int64_t gpp_shown = round_even(gpp);
    // With one fight per 50 guests, 130 guests give 2.6, so 3 fights in about 60% of cases and 2
    // otherwise.
    int64_t fights = _round(static_cast<double>(slice.guests) / static_cast<double>(b.GUESTS_PER_FIGHT));
    double fight_losses = 0.0;
    // Selects the wording for an owner who breaks up fights alone; it has no effect on the
    // numbers.
    bool alone = gpp > 0 && _owner_alone(club, "ochrona") && !fans_protect(*this, club);
    for (int64_t i = 0; i < fights; ++i) {
        ++slice.fights_played;
        double work = b.FIGHT_WORK * rng().uniform(0.5, 1.5);
        // Stronger guards end a fight sooner: work of 30 takes 3 minutes at a strength of 10. With
        // no strength at all the longest duration is used, which avoids dividing by zero. The next
        // line keeps the result between 1 minute and that maximum.
        double length = gpp > 0 ? work / gpp : b.FIGHT_MAX_MINUTES;
        int64_t minutes = std::max<int64_t>(1, round_even(std::min(b.FIGHT_MAX_MINUTES, length)));
        int64_t cost =
            round_even(static_cast<double>(minutes * b.FIGHT_DAMAGE_PER_MINUTE) * rng().uniform(0.8, 1.2));
        // The rounded figure is both shown and added up, so the owner loses what the messages say.
        // The cost above is handled in the same way.
        double loss = round1(static_cast<double>(minutes) * b.FIGHT_REPUTATION_PER_MINUTE);
        slice.damage += cost;
        fight_losses += loss;
        std::string text;
        if (alone) {
            text =
                tr("Awantura na parkiecie! Nie masz ochrony, więc rozdzielałeś bijących sam (gPP {0}), "
                   "trwała {1} "
                   "min.",
                   gpp_shown, minutes);
        } else if (gpp > 0) {
            text = tr("Awantura na parkiecie! Ochrona (gPP {0}) opanowała ją w {1} min.", gpp_shown, minutes);
        } else {
            text = tr("Awantura na parkiecie! Nie miał jej kto przerwać, trwała {0} min.", minutes);
        }
        text += tr(" Zniszczenia: {0} NC, reputacja -{1:g}.", cost, loss);
        if (gpp <= static_cast<double>(b.FIGHT_POLICE_GPP))
            _fight_police(club, night, slice, gpp_shown, text);
        // Added after the police step, because _fight_police appends its own sentences to `text`.
        night["events"].push_back(text);
        // Once the game is over the remaining fights are not played, and the decor wears only for
        // those in fights_played.
        if (club.game_over) break;
    }
    // Taken once after the loop and before _slice_totals, so the reputation caps checked there
    // already see the lowered value.
    club.reputation = std::max(0.0, club.reputation - fight_losses);

    // 11. Rival fans of a club under protection.
    if (fans_protect(*this, club) && !night.contains("rival_fans") && !club.game_over &&
        rng().chance(b.RIVAL_FANS_CHANCE * slice.share)) {
        // Marks the night record, not the slice, so rival fans come at most once a night however
        // many slices it has. The chance is scaled by the slice's share for the same reason.
        night["rival_fans"] = true;
        Json fans = _rival_fans(club, night);
        // Joins the damage of the fights, so it is insured in _slice_wear and charged in
        // _slice_totals together with them.
        slice.damage += int_of(fans, "damage");
        slice.heat_gain += num_of(fans, "heat");
    }
}

// A fight the guards were too weak for: someone called the police, who may search the club at once.
// Adds it to the fight's `text` (told to the owner whole when the police search).
void GameEngine::_fight_police(Club& club, Json& night, NightSlice& slice, int64_t gpp_shown,
                               std::string& text) {
    const auto& b = config::current()->balance;
    // Taken before the call adds its own heat, so the call does not raise the chance of its own
    // raid. With club heat 30, slice heat 4 and a call worth 5, the chance is based on 34 while
    // the raid sees 39.
    double heat_now = std::min(METER_MAX, club.heat + slice.heat_gain);
    slice.heat_gain += b.FIGHT_POLICE_HEAT;
    text +=
        tr(" Przy tak słabej ochronie (gPP {0}, do {1}) ktoś wezwał policję: zainteresowanie policji "
           "+{2:g}.",
           gpp_shown, b.FIGHT_POLICE_GPP, b.FIGHT_POLICE_HEAT);
    double chance = _fight_raid_chance(heat_now);
    if (chance > 0 && rng().chance(chance)) {
        // The search sees the heat of the night so far, so it is booked before the raid.
        club.heat = std::min(METER_MAX, club.heat + slice.heat_gain);
        night["heat_gain"] = num_of(night, "heat_gain") + slice.heat_gain;
        // Already booked in the club and in the night, so it is cleared; otherwise _slice_totals
        // would add it a second time.
        slice.heat_gain = 0.0;
        Json raid_events = Json::array();
        int64_t fine = int_of(_raid(club, slice.escorts, club.working("prawnik"), raid_events), "fine");
        // Paid at once and noted in the night's fines. _night_finish starts its sum from that note
        // and does not charge it again.
        club.money -= fine;
        add_int(night, "fines", fine);
        // Gets raid_events as well, so what the insurance has to say ends up in the same message
        // as the search.
        if (fine > 0) _insured(club, "fine", fine, &night, &raid_events);
        std::vector<std::string> parts{
            tr("Przy okazji policja przeszukała klub (szansa {0:.0f}% przy zainteresowaniu {1:.0f}).",
               chance * 100.0, heat_now)};
        for (const auto& e : raid_events)
            parts.push_back(e.get<std::string>());
        // Appended in two steps: GCC 12 at -O3 warns falsely (-Wrestrict) about " " + text.
        text += ' ';
        text += join(parts, " ");
        // The owner is notified only when a search took place; a mere call to the police stays in
        // the events of the night.
        _notify(club, text);
    }
}

// 12-15. Insurance for the damage, then dirt, the decor's wear and the cleaning.
void GameEngine::_slice_wear(Club& club, Json& night, NightSlice& slice) {
    const auto& b = config::current()->balance;
    // Claims for the damage of the whole slice at once, after the fights and the rival fans. The
    // damage is still charged in full in _slice_totals; insurance is a separate figure in the
    // report.
    if (slice.damage > 0) {
        Json insurance_events = Json::array();
        _insured(club, "damage", slice.damage, &night, &insurance_events);
        for (auto& e : insurance_events)
            night["events"].push_back(std::move(e));
    }

    double dirt_gain = static_cast<double>(slice.guests) * b.DIRT_PER_GUEST;
    for (const Json& u : slice.ups)
        dirt_gain *= std::max(0.0, 1.0 + num_of(u, "dirt_gain_pct") / 100.0);
    // However much the zones reduce dirt, a tenth remains: a sum of -120 is raised to -90, which
    // gives the factor 0.1.
    dirt_gain *=
        std::max(MIN_DIRT_FACTOR, 1.0 + std::max(-90.0, _zone_pct(club, "dirt_pct_per_100m2")) / 100.0);
    dirt_gain *= std::max(0.0, 1.0 + slice.style_pct("dirt_gain_pct") / 100.0);
    // Only a club with a style has decor to wear down. At 200 guests it loses twice the rate per
    // 100 guests, plus a fixed amount for each fight played.
    if (!slice.style.is_null()) {
        club.decor = std::max(
            0.0, club.decor - static_cast<double>(slice.guests) / 100.0 * b.DECOR_WEAR_PER_100_GUESTS -
                     static_cast<double>(slice.fights_played) * b.DECOR_WEAR_PER_FIGHT);
    }
    // Multiplied by the share because cleaners work by time. The dirt gained is not, as it already
    // comes from this slice's guests.
    double cleaning = _gpp(club, "sprzatajacy") * b.CLEAN_PER_PP * slice.share;
    // Clamped after both are applied, so cleaning beyond zero is lost and not saved for later.
    club.dirt = std::clamp(club.dirt + dirt_gain - cleaning, 0.0, METER_MAX);
}

// 16-18. Reputation, money, heat and the night's totals; the slice's own figures as the reply.
Json GameEngine::_slice_totals(Club& club, Json& night, NightSlice& slice) {
    const auto& b = config::current()->balance;
    const double share = slice.share;
    double r = 0.0;
    // Half the guests served is neutral. With 80 of 100 served, a whole night brings 2.4 - 1.5 =
    // +0.9. An empty slice is skipped, which avoids dividing by zero and leaves the reputation
    // alone.
    if (slice.guests > 0)
        r += (SERVICE_REPUTATION * static_cast<double>(slice.served) / static_cast<double>(slice.guests) -
              SERVICE_REPUTATION / 2.0) *
             share;
    // Depends on the proportion, not the number: 20 missing out of 80 wanted costs 3 * 0.25 = 0.75
    // for a whole night.
    if (slice.wanted_total > 0)
        r -= MISSING_REPUTATION *
             (static_cast<double>(slice.missing) / static_cast<double>(slice.wanted_total)) * share;
    // Looks at the dirt left after this slice's cleaning, while the guests of the slice were
    // judged by the dirt before it.
    if (club.dirt > DIRTY_AT) r -= DIRTY_REPUTATION * share;
    // Not multiplied by the share: the clients were counted in this slice, so the number is
    // already in proportion.
    r -= static_cast<double>(slice.tired) * b.ESCORT_TIRED_REPUTATION;
    // The cap is compared with the reputation as it stood before `r` is applied, so the order of
    // the upgrades makes no difference.
    for (const Json& u : slice.ups) {
        double per_night = num_of(u, "reputation_per_night");
        if (per_night != 0 && club.reputation < u.value("reputation_cap", METER_MAX)) r += per_night * share;
    }
    if (!slice.style.is_null()) {
        double per_night = num_of(slice.style, "reputation_per_night");
        if (per_night != 0 && club.reputation < slice.style.value("reputation_cap", METER_MAX))
            r += per_night * share;
        if (club.decor < b.DECOR_SHABBY) r -= b.DECOR_SHABBY_REPUTATION * share;
    }
    club.reputation = std::clamp(club.reputation + r, 0.0, METER_MAX);

    // Fines are absent here because _fight_police has already taken them.
    club.money += slice.revenue - slice.damage;
    club.heat = std::min(METER_MAX, club.heat + slice.heat_gain);
    // Added and not assigned, since a night may consist of several slices that share one record.
    add_int(night, "guests", slice.guests);
    add_int(night, "turned_away", slice.turned_away);
    add_int(night, "served", slice.served);
    add_int(night, "revenue", slice.revenue);
    add_int(night, "damage", slice.damage);
    add_int(night, "missing", slice.missing);
    add_int(night, "wanted", slice.wanted_total);
    night["heat_gain"] = num_of(night, "heat_gain") + slice.heat_gain;
    night["reputation_change"] = num_of(night, "reputation_change") + r;

    // These figures cover this slice alone. "missing" is a list by product here, while the night
    // record holds it as a single count.
    return Json{{"guests", slice.guests},           {"served", slice.served},
                {"revenue", slice.revenue},         {"sold", slice.sold_now},
                {"damage", slice.damage},           {"missing", slice.missing_now},
                {"turned_away", slice.turned_away}, {"unserved", slice.guests - slice.served}};
}

// Turns the night record into a report and moves the club to the next day. Running costs and fines
// are paid first, then come morale and the rescue, then services, and bankruptcy is judged last,
// in _next_day. A record from elsewhere is first copied into the club.
Json GameEngine::_night_finish(Club& club, Json& night_in, bool random_police) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    // Morale and the rescue read the club's own night record.
    if (&night_in != &club.night) club.night = night_in;
    Json& night = club.night;
    // The events are moved to a local list that every later step extends and that ends up in the
    // report. The record gets an empty array back, so the field keeps its type for helpers that
    // are given the night.
    Json events = night.contains("events") ? std::move(night["events"]) : Json::array();
    night["events"] = Json::array();

    // 1. Closing events.
    int64_t missing = int_of(night, "missing");
    int64_t turned_away = int_of(night, "turned_away");
    if (missing > 10) {
        events.push_back(tr("Zabrakło towaru dla {0} - goście narzekają!",
                            plural(missing, N_("zamówienia"), N_("zamówień"), N_("zamówień"))));
    }
    const std::string people = plural(turned_away, N_("osobę"), N_("osoby"), N_("osób"));
    // The premises are blamed when they caused at least half of the refusals: 15 of 30 is enough,
    // 14 is not. Doubling avoids a division that would drop the remainder.
    if (turned_away > 20 && int_of(night, "turned_away_space") * 2 >= turned_away) {
        events.push_back(
            tr("Przed wejściem odprawiono {0} - lokal jest za mały (powiększ parkiet albo dokup metraż).",
               people));
    } else if (turned_away > 20) {
        events.push_back(tr("Przed wejściem odprawiono {0} - za mało ochrony.", people));
    }
    // The bar is the other bottleneck: guests who got in but were never served.
    if (int64_t unserved = int_of(night, "guests") - int_of(night, "served"); unserved > 0) {
        events.push_back(tr("Przy barze nie obsłużono {0} - za mało barmanów.",
                            plural(unserved, N_("gościa"), N_("gości"), N_("gości"))));
    }
    if (club.dirt > 50) events.push_back(tr("Brudno jak w melinie. Goście to zauważają."));
    // A record without a starting value falls back to the present one, so no wear is reported.
    double decor_start = night.contains("decor_start") ? num_of(night, "decor_start") : club.decor;
    if (!_style(club).is_null() && club.decor < decor_start) {
        events.push_back(tr("Wystrój ({0}) zużył się o {1:.1f} pkt: stan {2:.0f}%.", _style_name(club),
                            decor_start - club.decor, club.decor));
    }

    // 2. Wages, protection and rent.
    int64_t wages = 0;
    // Wages are summed before morale is handled, so changes to the staff made there do not alter
    // tonight's pay.
    for (const StaffMember* m : club.paid_staff())
        wages += m->wage;
    int64_t protection = _protection_cost(club);
    int64_t rent = _rent(club);
    club.money -= wages + rent + protection;

    // 3. Heat falls, faster after a night without illegal business.
    club.heat = std::max(0.0, club.heat - b.HEAT_DECAY_PER_DAY);
    // heat_gain includes calls to the police at fights, so a night of purely legal sales with such
    // a call does not count here. The extra drop applies only if the normal one left some heat.
    if (num_of(night, "heat_gain") <= 0 && b.CLEAN_NIGHT_HEAT_DECAY != 0 && club.heat > 0) {
        club.heat = std::max(0.0, club.heat - b.CLEAN_NIGHT_HEAT_DECAY);
        events.push_back(
            tr("Noc bez nielegalnych interesów: zainteresowanie policji spada szybciej (-{0:g} zamiast "
               "-{1:g}).",
               b.HEAT_DECAY_PER_DAY + b.CLEAN_NIGHT_HEAT_DECAY, b.HEAT_DECAY_PER_DAY));
    }

    // 4-5. The random raid of the local game and the sanitary inspection.
    int64_t fines = int_of(night, "fines");
    // Fines from searches during fights are already in `fines` and paid; only the new fine is
    // charged here. Each fine is put to the insurance separately.
    if (random_police) {
        int64_t fine = int_of(_police_check(club, events), "fine");
        club.money -= fine;
        fines += fine;
        if (fine > 0) _insured(club, "fine", fine, &night, &events);
    }
    int64_t sanepid = _sanepid_check(club, events);
    club.money -= sanepid;
    fines += sanepid;
    if (sanepid > 0) _insured(club, "fine", sanepid, &night, &events);

    // 6-9. Staff, stamina, rescue and services.
    _night_morale(club, events);
    _regen_dp(club, club.working("prostytutka"), int_of(night, "owner_clients") > 0);
    _rescue_bankruptcy(club, &night, events);
    int64_t services = _renew_services(club, events);

    // 10. The report.
    int64_t revenue = int_of(night, "revenue");
    int64_t damage = int_of(night, "damage");
    // Read only now, because the insurance and rescue steps above are given the night record and
    // may still change it.
    int64_t insurance = int_of(night, "insurance");
    // The profit counts insurance as income: revenue 5000, wages 1200, rent 600, services 100,
    // damage 300 and fines 200 with 150 from insurance leave 2750.
    Json report = {{"day", club.day},
                   {"guests", int_of(night, "guests")},
                   {"turned_away", turned_away},
                   {"served", int_of(night, "served")},
                   {"sales", night.contains("sales") ? night["sales"] : Json::object()},
                   {"revenue", revenue},
                   {"wages", wages},
                   {"rent", rent},
                   {"damage", damage},
                   {"fines", fines},
                   {"protection", protection},
                   {"services", services},
                   {"insurance", insurance},
                   {"profit", revenue - wages - rent - protection - services - damage - fines + insurance},
                   {"heat_gain", round1(num_of(night, "heat_gain"))},
                   {"reputation_change", round1(num_of(night, "reputation_change"))},
                   {"events", std::move(events)},
                   {"log", night.contains("log") ? night["log"] : Json::array()}};
    // Works on the report's own list, since `events` has been moved into it, and must run before
    // the report is saved so that the news of the morning is included. The report keeps the day
    // just ended, as club.day moves on inside this call.
    _next_day(club, report["events"]);
    // Null means that no night is in progress, which is what cmd_open_night checks. `night` refers
    // to this same field, so nothing may read it afterwards.
    club.night = nullptr;
    club.last_report = report;
    return report;
}

// The counterpart of _night_finish for a night without guests: no wages, sales, fights or
// inspections, but rent and protection are still due. Rescue, services and the next day follow in
// the same order as after an open night.
Json GameEngine::_night_closed(Club& club, const Json& log) {
    auto cfg = config::current();
    const auto& b = cfg->balance;
    Json events = Json::array();
    events.push_back(tr("Klub był zamknięty tej nocy. Personel miał wolne (bez pensji), czynsz zapłacony."));

    int64_t protection = _protection_cost(club);
    int64_t rent = _rent(club);
    club.money -= protection + rent;
    if (fans_protect(*this, club)) {
        events.push_back(tr("Kibice pilnowali zamkniętego klubu: protekcja {0} NC.", protection));
    }

    // Remembered so that the message shows the real drop: with heat 3 and a decay of 10, the heat
    // falls by 3.
    double heat_before = club.heat;
    club.heat = std::max(0.0, club.heat - b.CLOSED_HEAT_DECAY);
    club.dirt = std::min(100.0, club.dirt + b.CLOSED_DIRT_GAIN);
    events.push_back(
        tr("Zainteresowanie policji spadło o {0:.0f}, a brud wzrósł o {1:g} (nikt nie sprzątał).",
           heat_before - club.heat, b.CLOSED_DIRT_GAIN));

    bool rested = false;
    // Strikers gain nothing from the day off. `rested` stays false if nobody else is employed, and
    // then no message is given.
    for (auto& m : club.staff) {
        if (m.on_strike) continue;
        m.morale = std::min(100.0, m.morale + b.MORALE_DAY_OFF);
        rested = true;
    }
    if (rested && b.MORALE_DAY_OFF != 0)
        events.push_back(tr("Personel odpoczął: zadowolenie +{0:g}.", b.MORALE_DAY_OFF));

    _regen_dp(club, {}, false);
    // With no night record to write to, the insurance comes from the return value.
    int64_t insurance = _rescue_bankruptcy(club, nullptr, events);
    int64_t services = _renew_services(club, events);

    // Uses the keys of an open night's report with zeros, so a reader can treat both alike;
    // "closed" tells them apart.
    Json report = {{"day", club.day},
                   {"closed", true},
                   {"guests", 0},
                   {"turned_away", 0},
                   {"served", 0},
                   {"sales", Json::object()},
                   {"revenue", 0},
                   {"wages", 0},
                   {"rent", rent},
                   {"damage", 0},
                   {"fines", 0},
                   {"protection", protection},
                   {"services", services},
                   {"insurance", insurance},
                   {"profit", -rent - protection - services + insurance},
                   {"heat_gain", 0.0},
                   {"reputation_change", 0.0},
                   {"events", std::move(events)},
                   {"log", log.is_array() ? log : Json::array()}};
    _next_day(club, report["events"]);
    club.night = nullptr;
    club.last_report = report;
    return report;
}

// Shared by open and closed nights. The strike step still sees the old day number, then the daily
// counters start afresh, and bankruptcy is tested at the end, once all costs of the night have
// been paid.
void GameEngine::_next_day(Club& club, Json& events) {
    const auto& b = config::current()->balance;
    if (!club.game_over) _strike_morning(club, events);
    club.day += 1;
    club.bribed_today = false;
    club.attacks_today = 0;
    club.attacked_today = 0;
    club.service_payouts = Json::object();
    _generate_candidates(club);
    // Money exactly at the limit is still enough. A game already over is skipped, so its first
    // reason is not overwritten.
    if (!club.game_over && club.money < b.BANKRUPTCY_LIMIT) {
        club.game_over = true;
        club.game_over_reason = tr("Bankructwo. Komornik zabrał klucze do klubu.");
    }
    // Also reports a game that ended earlier in the night, not just a bankruptcy found here.
    if (club.game_over) events.push_back(tr("KONIEC GRY: {0}", club.game_over_reason));
}

// Plays the whole night as a single slice with a share of 1.0, including the random police check.
Json GameEngine::_simulate_night(Club& club, const Json& pre_events) {
    _night_begin(club);
    // Done after _night_begin, which builds a new record and would wipe events stored earlier. The
    // given events are put first, so deliveries are read before the opening news.
    if (pre_events.is_array() && !pre_events.empty()) {
        Json events = pre_events;
        for (const auto& e : club.night["events"])
            events.push_back(e);
        club.night["events"] = std::move(events);
    }
    _night_segment(club, club.night, 1.0);
    // Passes the club's own record, so _night_finish works on it in place without copying.
    return _night_finish(club, club.night, true);
}

Json GameEngine::cmd_open_night(const Json& request) {
    Club& club = _club(request);
    // Checked before the deliveries are applied, so a refused request leaves the orders as they
    // were.
    if (!club.night.is_null()) throw GameError(tr("Noc już trwa."));
    // Everything ordered arrives before the local night opens, also what is not due yet.
    Json arrived = _apply_deliveries(club, true);
    Json pre = Json::array();
    if (!arrived.empty()) pre.push_back(tr("Przed otwarciem dotarły dostawy: {0}.", join(arrived, ", ")));
    Json report = _simulate_night(club, pre);
    _dealers_night();
    // The club's snapshot is taken after the night and the dealers' step, so the reply shows the
    // state of the new day.
    Json reply = {{"report", report}};
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

}  // namespace bw
