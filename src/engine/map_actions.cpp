// The club's ties to the map: its place, the views and what a player does on map objects, the rent,
// fans' protection, deliveries, the dealers (made at the first start, arrested and replaced after
// every night, saved between runs), the snapshot's map notes and suppliers, and the cleaning before
// opening that runs until the night starts. Runs only under the engine's lock.
#include <algorithm>
#include <cmath>
#include <set>

#include "base/log.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"
#include "world/geometry.h"
#include "world/schedule.h"

namespace bw {

namespace engine_detail {

// Reduces the stadium lookup to yes or no. The club is passed as non-const because _protection may
// clear a stale agreement while answering.
bool fans_protect(GameEngine& engine, Club& club) {
    return engine._protection(club) != nullptr;
}

}  // namespace engine_detail

namespace {

// The text with its first letter in upper case, split as (that letter, the rest).
std::pair<std::string, std::string> split_capital(const std::string& text) {
    if (text.empty()) return {"", ""};
    // The cast keeps bytes of 0x80 and above positive, which both the comparison below and
    // std::toupper need.
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) return {std::string(1, static_cast<char>(std::toupper(c))), text.substr(1)};
    // The lead byte of a UTF-8 character tells its length. For "ł" it is 0xC5, and 0xC5 & 0xE0 is
    // 0xC0, so two bytes form the first letter. A byte that fits no pattern counts as one.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A character cut off at the end of the text must not push the second substr past the end.
    len = std::min(len, text.size());
    std::string first = text.substr(0, len);
    // The Polish letters, the only non-ASCII ones a title of the map starts with.
    static const std::pair<const char*, const char*> upper[] = {{"ą", "Ą"}, {"ć", "Ć"}, {"ę", "Ę"},
                                                                {"ł", "Ł"}, {"ń", "Ń"}, {"ó", "Ó"},
                                                                {"ś", "Ś"}, {"ź", "Ź"}, {"ż", "Ż"}};
    // Once replaced, the letter is upper case and matches no later entry, so the loop needs no
    // break. A letter outside the table is returned as it was.
    for (const auto& [lo, up] : upper)
        if (first == lo) first = up;
    return {first, text.substr(len)};
}

// The tie compares year first, then month, then day, so 31 December comes before 1 January of the
// next year.
bool date_less(const Date& a, const Date& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

bool same_date(const Date& a, const Date& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

// ---- the club on the map ----

bool GameEngine::_mapped(const Club& club) const {
    // The location is null until cmd_set_city fills it, and its city may be absent from the map. A
    // true result also means that world_ is set, which callers rely on before they dereference it.
    if (!world_ || !club.location.is_object()) return false;
    return world_->city(text_of(club.location, "city")) != nullptr;
}

// Gives a null value for a club without a place. The city pointer below needs no check, as _mapped
// has just found the same city. A city without a name shows its id.
Json GameEngine::_city_name(const Club& club) const {
    if (!_mapped(club)) return nullptr;
    const Json* city = world_->city(text_of(club.location, "city"));
    return city->value("name", text_of(club.location, "city"));
}

// Gathers the club fields that the map functions need, so they work without the Club itself. Build
// it after changing the club, since later changes do not reach it.
ClubPlace GameEngine::_place(const Club& club, const std::string& username) const {
    ClubPlace p;
    p.location = club.location;
    p.name = club.name;
    p.username = username;
    p.default_shop = club.default_shop;
    p.default_dealer = club.default_dealer;
    p.protection = club.protection;
    // Deals that are not an object become an empty one, so readers can look up dealer ids without
    // checking.
    p.dealer_deals = club.dealer_deals.is_object() ? club.dealer_deals : Json::object();
    p.day = club.day;
    return p;
}

// Brings all dealers to their positions for the current time. Repeated calls at the same time
// value skip the walk, and _dealers_night resets walked_at_ to force a new one. The caller must
// have checked world_.
World& GameEngine::_walked() {
    double t = now();
    if (t != walked_at_) {
        world_->walk_dealers(t);
        walked_at_ = t;
    }
    return *world_;
}

// The base is the rent of the place on the map, or the flat daily rent for a club without one. It
// then grows in proportion to the floor area: a base of 300 with an area of 150 against a
// START_AREA of 100 gives 450.
int64_t GameEngine::_rent(const Club& club) const {
    const auto& b = config::current()->balance;
    auto base = static_cast<double>(_mapped(club) ? rent(world_.get(), club.location) : b.RENT_PER_DAY);
    // The starting area needs no scaling, and a START_AREA of zero or less would make the division
    // below meaningless.
    if (club.area == b.START_AREA || b.START_AREA <= 0) return static_cast<int64_t>(base);
    return engine_detail::round_even(base * static_cast<double>(club.area) /
                                     static_cast<double>(b.START_AREA));
}

// Returns the stadium whose fans guard the club, or null when nobody does. The costs, notes and
// defense checks that use it can therefore change the club, because an agreement that no longer
// points to a stadium is dropped here.
const Json* GameEngine::_protection(Club& club) {
    if (club.protection.empty() || !world_) return nullptr;
    const Json* stadium = world_->object(club.protection);
    if (!stadium || text_of(*stadium, "type") != "stadium") {
        _touch(club);
        club.protection.clear();
        return nullptr;
    }
    // A club without a valid place keeps its agreement, but the agreement has no effect.
    return _mapped(club) ? stadium : nullptr;
}

// Uses the same lookup as the defense, so an agreement that gives no protection costs nothing.
int64_t GameEngine::_protection_cost(Club& club) {
    return _protection(club) ? config::current()->balance.PROTECTION_COST : 0;
}

std::string GameEngine::_stadium_label(const std::string& stadium) const {
    const Json* s = world_ ? world_->object(stadium) : nullptr;
    // A stadium without a label counts as "A", while an id missing from the map is shown as it is.
    return s ? s->value("label", std::string("A")) : stadium;
}

// Names the fans who may attack a protected club: those of another stadium in the same city, or
// fans from another city if there is none.
std::string GameEngine::_rival_label(const std::string& stadium) const {
    const Json* own = world_ ? world_->object(stadium) : nullptr;
    if (own) {
        std::vector<std::string> labels;
        for (const Json* o : world_->by_city(text_of(*own, "city")))
            if (text_of(*o, "type") == "stadium" && text_of(*o, "id") != stadium)
                labels.push_back(o->value("label", std::string("A")));
        // Taking the smallest label gives the same rival on every call, whatever order the objects
        // come in. With rivals "C" and "B" the answer is "B".
        if (!labels.empty()) return tr("kibice klubu {0}", *std::min_element(labels.begin(), labels.end()));
    }
    return tr("kibice klubu z innego miasta");
}

// Moves arrived goods into the inventory and returns one text for each delivery. With the time at
// 100, an entry due at 90 is added and one due at 110 stays pending; with `all` set both are
// added.
Json GameEngine::_apply_deliveries(Club& club, bool all) {
    Json texts = Json::array();
    if (!club.deliveries.is_array() || club.deliveries.empty()) return texts;
    double t = now();
    Json pending = Json::array();
    for (auto& d : club.deliveries) {
        double at = d.value("at", 0.0);
        if (!all && at > t) {
            // The entry may be moved out because the whole list is replaced by `pending` after the
            // loop.
            pending.push_back(std::move(d));
            continue;
        }
        std::string product = d.value("product", std::string());
        int64_t qty = d.value("qty", int64_t{0});
        // Adds to the stock already there, and a product the club has never had starts from zero.
        club.inventory[product] = club.inventory.value(product, int64_t{0}) + qty;
        texts.push_back(std::to_string(qty) + " x " + _product_name(product));
    }
    club.deliveries = std::move(pending);
    if (!texts.empty()) _touch(club);
    return texts;
}

// ---- suppliers, matches and notes ----

Json GameEngine::_supplier(const Club& club, const std::string& kind) {
    // Without a place there is no distance to measure, so the reply is null, the same as when no
    // supplier is found.
    if (!_mapped(club)) return nullptr;
    // Shops stay where they are. The dealers that can be the supplier are the chosen one (who may be in
    // another city, reached by phone) and those of the club's city: only they need to walk.
    if (kind == "dealer") {
        world_->walk_dealers(now(), text_of(club.location, "city"));
        // The chosen dealer may be missing from the map. In that case there is no second city to
        // walk, and supplier() works with those who are there.
        if (const Json* chosen = club.default_dealer.empty() ? nullptr : world_->object(club.default_dealer))
            world_->walk_dealers(now(), text_of(*chosen, "city"));
    }
    ClubPlace place = _place(club);
    auto found = supplier(*world_, place, kind);
    // The walking above has to come before this search, since the distance and delivery time below
    // come from the position found here.
    if (!found) return nullptr;
    const Json& o = *found->first;
    std::string id = text_of(o, "id");
    // Only dealers can have a deal, so a shop always gets a zero discount.
    bool deal = kind == "dealer" && dealer_deal(place, id);
    const std::string& chosen = kind == "shop" ? club.default_shop : club.default_dealer;
    return Json{{"id", id},
                {"title", title(o)},
                {"distance", km_text(found->second)},
                {"minutes", delivery_minutes(found->second)},
                {"discount", deal ? config::current()->balance.DEALER_DEAL_DISCOUNT : 0.0},
                {"default", id == chosen}};
}

// Returns the bonus in percent, not as a fraction, and adds one event text for each match. Bonuses
// are summed: two home matches at 20 percent each give 40.
double GameEngine::_match_pct(Club& club, Json& events) {
    if (!_mapped(club)) return 0.0;
    const auto& b = config::current()->balance;
    double pct = 0.0;
    for (const MatchToday& m : matches_today(*world_, club.location)) {
        pct += b.MATCH_GUESTS_PCT;
        events.push_back(tr("Mecz: {0} grał dziś u siebie ({1} od klubu). Po meczu więcej gości: +{2:.0f}%.",
                            stadium_team(*m.stadium), km_text(m.distance), b.MATCH_GUESTS_PCT));
    }
    return pct;
}

// Needs a club with a valid place, since world_ is used without a check from the first note on.
// The notes go from the place through nearby stadiums and matches to protection, and some depend
// on the schedule or the settings.
Json GameEngine::_map_notes(Club& club) {
    const auto& b = config::current()->balance;
    Json notes = Json::array();
    notes.push_back(tr("Twój klub: {0}.", world_->where(club.location)));
    auto near = stadiums_near(*world_, club.location);
    if (!near.empty()) {
        std::vector<std::string> titles;
        for (const auto& [stadium, d] : near)
            titles.push_back(title(*stadium));
        notes.push_back(
            tr("Klub stoi przy stadionie ({0}): czynsz {1} NC zamiast {2} NC, po meczu u siebie "
               "+{3:.0f}% gości.",
               engine_detail::join(titles, ", "), _rent(club), b.RENT_PER_DAY, b.MATCH_GUESTS_PCT));
        // Without a schedule the player is told so, instead of just seeing no matches.
        if (!world_->schedule) {
            notes.push_back(tr("Terminarz prawdziwych meczów jest niedostępny."));
        } else {
            struct Next {
                const Json* stadium;
                Date day;
                std::string kickoff;
            };
            Date today = world_->today();
            std::vector<Next> next;
            for (const auto& [stadium, d] : near) {
                std::string team = text_of(*stadium, "team");
                // A stadium without a team has nothing to look up in the schedule.
                if (team.empty()) continue;
                if (auto match = world_->schedule->next_home(team, today))
                    next.push_back({stadium, match->first, match->second});
            }
            // Soonest match first. Matches on the same day are ordered by their kickoff text, and
            // full ties keep the order of the nearby stadiums.
            std::stable_sort(next.begin(), next.end(), [](const Next& a, const Next& c) {
                if (!same_date(a.day, c.day)) return date_less(a.day, c.day);
                return a.kickoff < c.kickoff;
            });
            // Only the two nearest matches are shown, so a club beside several stadiums does not
            // get a long list.
            if (next.size() > 2) next.resize(2);
            for (const Next& n : next) {
                std::string when = match_when(n.day, n.kickoff, today);
                if (same_date(n.day, today))
                    notes.push_back(tr("Mecz: {0} gra u siebie {1}. Tej nocy więcej gości: +{2:.0f}%.",
                                       stadium_team(*n.stadium), when, b.MATCH_GUESTS_PCT));
                else
                    notes.push_back(tr("Następny mecz u siebie: {0}, {1}.", stadium_team(*n.stadium), when));
            }
        }
    }
    if (_protection(club)) {
        notes.push_back(tr("Protekcja: kibice klubu {0}, {1} NC za noc, obrona +{2}.",
                           _stadium_label(club.protection), b.PROTECTION_COST, b.PROTECTION_DEFENSE));
        // The chance is a fraction, so it is multiplied by 100 for the text: 0.15 shows as 15%.
        // With a chance of zero there is no risk to mention.
        if (b.RIVAL_FANS_CHANCE != 0) {
            notes.push_back(
                tr("Ryzyko protekcji: {0} mogą przyjść zrobić rozwałkę (szansa {1:.0f}% na noc, siła "
                   "ok. {2} PP). Twoja ochrona z kibicami ma gPP {3}.",
                   _rival_label(club.protection), b.RIVAL_FANS_CHANCE * 100.0, b.RIVAL_FANS_PP,
                   engine_detail::round_even(_guard_gpp(club))));
        }
    }
    return notes;
}

// ---- dealers ----

std::string GameEngine::_dealer_id() {
    // Uses the current number and then raises the counter: 5 gives "diler_5" and leaves 6. Taking
    // every new id from here keeps ids from repeating.
    return "diler_" + std::to_string(next_dealer_++);
}

Json GameEngine::_dealers_state() const {
    Json dealers = Json::object();
    if (world_) {
        for (const std::string& id : world_->dealer_ids())
            if (const Json* d = world_->object(id)) dealers[id] = *d;
    }
    // The counter is saved with the dealers because the highest id still on the map may be lower
    // than one already used by an arrested dealer.
    return Json{{"next_id", next_dealer_}, {"dealers", std::move(dealers)}};
}

// Restores the dealers when a saved object exists, even one with no dealers in it. Only without
// such an object is the map populated from scratch.
void GameEngine::_load_dealers(const std::optional<Json>& saved) {
    if (!world_) return;
    if (saved && saved->is_object()) {
        auto next = saved->find("next_id");
        // A missing or non-integer counter starts at 1, and a smaller number is raised to 1.
        next_dealer_ = next != saved->end() && next->is_number_integer()
                           ? std::max<int64_t>(1, next->get<int64_t>())
                           : 1;
        auto dealers = saved->find("dealers");
        if (dealers != saved->end() && dealers->is_object()) {
            for (auto it = dealers->begin(); it != dealers->end(); ++it) {
                if (!it.value().is_object()) continue;
                Json d = it.value();
                std::string city = text_of(d, "city"), district = text_of(d, "district");
                // A dealer of a district that left the map does not come back.
                if (!world_->district(city, district)) continue;
                // The key of the saved entry decides the id, whatever the record itself says, and
                // the type is set again so that the object counts as a dealer.
                d["id"] = it.key();
                d["type"] = "dealer";
                world_->add_object(std::move(d));
            }
        }
    } else {
        // One is listed twice, so a district gets one dealer about twice as often as two. The
        // central district gets one more, so two or three.
        static const std::vector<int64_t> per_district{1, 1, 2};
        for (auto c = world_->cities().begin(); c != world_->cities().end(); ++c) {
            const Json& city = c.value();
            const Json& districts = city["districts"];
            double clat = city.value("lat", 0.0), clon = city.value("lon", 0.0);
            std::string central;
            double best = 0;
            for (auto d = districts.begin(); d != districts.end(); ++d) {
                double dist = km(clat, clon, d.value().value("lat", 0.0), d.value().value("lon", 0.0));
                // The empty name makes the first district the starting candidate. The strict
                // comparison keeps the earlier one when two are equally far from the city's
                // coordinates.
                if (central.empty() || dist < best) {
                    central = d.key();
                    best = dist;
                }
            }
            for (auto d = districts.begin(); d != districts.end(); ++d) {
                int64_t n = dealer_rng_.choice(per_district) + (d.key() == central ? 1 : 0);
                for (int64_t i = 0; i < n; ++i)
                    world_->add_object(world_->new_dealer(dealer_rng_, _dealer_id(), c.key(), d.key()));
            }
        }
        dealers_changed_ = true;
    }
    // Puts restored and new dealers alike where they should be at this moment, before anything
    // reads their positions.
    _walked();
}

// Removes the arrested dealers, cuts the clubs' ties to them and then brings in new ones. Dealers
// who arrive tonight cannot be arrested tonight.
void GameEngine::_dealers_night() {
    if (!world_) return;
    const auto& b = config::current()->balance;
    std::vector<std::string> ids = world_->dealer_ids();
    // Sorting makes the draw depend on the random generator alone and not on the order in which
    // the map lists its dealers.
    std::sort(ids.begin(), ids.end());
    // The two limits work in either order, so swapped settings still give a valid range.
    int64_t lo = std::min(b.DEALER_ARRESTS_MIN, b.DEALER_ARRESTS_MAX);
    int64_t hi = std::max(b.DEALER_ARRESTS_MIN, b.DEALER_ARRESTS_MAX);
    auto count = static_cast<size_t>(std::max<int64_t>(0, dealer_rng_.randint(lo, hi)));
    // No more dealers can be arrested than there are. With an empty list the count is zero and the
    // draw below, which uses the size minus one, never runs.
    count = std::min(count, ids.size());
    // A partial Fisher-Yates draw: `count` distinct dealers.
    for (size_t i = 0; i < count; ++i) {
        auto j = static_cast<size_t>(
            dealer_rng_.randint(static_cast<int64_t>(i), static_cast<int64_t>(ids.size()) - 1));
        // The drawn id moves to the front and later draws start behind it. From a, b, c, d a first
        // draw of index 2 gives c, b, a, d, and the second draw picks among b, a and d.
        std::swap(ids[i], ids[j]);
    }
    std::vector<std::pair<std::string, Json>> arrested;
    for (size_t i = 0; i < count; ++i) {
        // The removed record is kept because the messages to the clubs need the dealer's name and
        // place after he has left the map.
        Json gone = world_->remove_object(ids[i]);
        if (!gone.is_null()) arrested.emplace_back(ids[i], std::move(gone));
    }
    // Only the clubs with a chosen dealer or a deal are looked at: a night costs the same however many
    // clubs there are.
    std::vector<std::string> tied(dealer_ties_.begin(), dealer_ties_.end());
    // The loop works on a copy because it erases entries from dealer_ties_ as it goes. Sorting
    // gives a fixed order of clubs.
    std::sort(tied.begin(), tied.end());
    for (const std::string& player_id : tied) {
        Club* found = clubs_.find(player_id);
        const bool deals = found && found->dealer_deals.is_object() && !found->dealer_deals.empty();
        // The tie is dropped when the club is gone or has neither a deal nor a chosen dealer. A
        // club that loses its last tie tonight is dropped on the next night.
        if (!found || (!deals && found->default_dealer.empty())) {
            dealer_ties_.erase(player_id);
            continue;
        }
        Club& club = *found;
        for (const auto& [id, gone] : arrested) {
            // The check of `deals` comes first because erasing by key from a value that is not an
            // object would throw.
            bool changed = deals && club.dealer_deals.erase(id) > 0;
            if (club.default_dealer == id) {
                club.default_dealer.clear();
                changed = true;
                // A finished game still loses its chosen dealer, but gets no message.
                if (!club.game_over) {
                    // The scope has to be open before the text is built, so that the message is in
                    // the club's own language.
                    Using scope(club.lang);
                    _notify(club, tr("Policja zatrzymała twojego dilera: {0} ({1}). Towar kupisz teraz u "
                                     "najbliższego osiągalnego dilera, a nowego ustawisz na mapie.",
                                     text_of(gone, "name"), world_->where(gone)));
                }
            }
            if (changed) _touch(club);
        }
    }
    for (int64_t i = 0; i < b.DEALERS_NEW_PER_NIGHT; ++i)
        world_->add_object(world_->new_dealer(dealer_rng_, _dealer_id()));
    dealers_changed_ = true;
    // No real time equals -1, so the next _walked call moves the dealers, including the new ones,
    // even if the clock value has not changed.
    walked_at_ = -1.0;
    // Suppliers and map notes of every club may name other dealers now.
    forget_kept_states();
}

// ---- actions ----

Json GameEngine::cmd_map_cities(const Json& /*request*/) {
    return Json{{"cities", world_ ? world_->start_cities() : Json::array()}};
}

// Gives the club its place once. Any location that is not null blocks a second choice, so a club
// cannot move this way.
Json GameEngine::cmd_set_city(const Json& request) {
    Club& club = _club(request);
    if (!club.location.is_null()) throw GameError(tr("Twój klub ma już swoje miejsce na mapie."));
    std::string city = param_text(request, "city", std::string());
    const Json* record = world_ ? world_->city(city) : nullptr;
    // A city is open to new clubs unless its record says "start": false, so a missing field means
    // yes.
    if (!record || (record->contains("start") && (*record)["start"] == false))
        throw GameError(tr("Nie ma takiego miasta startowego."));
    club.location = world_->place(city, rng());
    return _state_reply(club, tr("Twój klub jest teraz w: {0}.", world_->where(club.location)));
}

Json GameEngine::cmd_map(const Json& request) {
    Club& club = _club(request, true);
    if (!world_) throw GameError(tr("Mapa jest dostępna tylko w grze na serwerze."));
    // A club without a place gets the list of starting cities instead of an error, so the player
    // can choose one.
    if (!_mapped(club))
        return Json{{"map", Json{{"view", "no_location"}, {"cities", world_->start_cities()}}}};
    const auto& b = config::current()->balance;
    // Maps player ids to user names. Only clubs listed here can appear as rivals, and anything
    // other than an object counts as an empty list.
    Json owners = _caller(request).owners;
    if (!owners.is_object()) owners = Json::object();
    Json rivals = Json::array();
    for (auto it = owners.begin(); it != owners.end(); ++it) {
        if (!it.value().is_string() || it.key() == club.player_id) continue;
        Club* rival = clubs_.find(it.key());
        // Clubs that are gone, have finished their game or have no place cannot be drawn on the
        // map.
        if (!rival || rival->game_over || !_mapped(*rival)) continue;
        rivals.push_back(Json{{"username", it.value()},
                              {"club_name", rival->name},
                              {"reputation", engine_detail::round_even(rival->reputation)},
                              {"day", rival->day},
                              {"defense", _defense(*rival)},
                              {"contact", _contact(*rival)},
                              {"protected", rival->day <= b.NEWBIE_PROTECTION_DAYS},
                              {"busy", rival->attacked_today >= b.MAX_ATTACKS_RECEIVED_PER_DAY},
                              {"location", rival->location}});
    }
    Json clubs = rival_objects(rivals);
    std::string username;
    if (auto own = owners.find(club.player_id); own != owners.end() && own->is_string()) username = *own;
    Json me = {
        {"id", "club:me"}, {"type", "club"}, {"mine", true}, {"name", club.name}, {"username", username}};
    // The location fields are copied beside the fixed ones, so the player's own club can be drawn
    // like any other map object.
    for (auto it = club.location.begin(); it != club.location.end(); ++it)
        me[it.key()] = it.value();
    clubs.push_back(std::move(me));
    try {
        return Json{{"map", view(_walked(), _place(club, username), param_text(request, "view", "here"),
                                 param_text(request, "city", std::string()),
                                 param_text(request, "district", std::string()), clubs)}};
    } catch (const MapViewError& e) {
        // The view reports a bad request with its own error type, which is turned into the
        // engine's error with the same text.
        throw GameError(e.what());
    }
}

// Checks the club's place, the object and its reach before looking at the action, so cancelling
// protection also needs a stadium within reach. An action must match the type of the object, and
// any other pair ends in the last error.
Json GameEngine::cmd_map_act(const Json& request) {
    Club& club = _club(request);
    if (!_mapped(club)) throw GameError(tr("Najpierw wybierz miasto klubu na mapie."));
    const auto& b = config::current()->balance;
    std::string id = param_text(request, "object", std::string());
    std::string op = param_text(request, "do", std::string());
    World& world = _walked();
    const Json* object = world.object(id);
    if (!object) throw GameError(tr("Nie ma takiego obiektu na mapie."));
    const Json& o = *object;
    double d = distance(club.location, o);
    auto [reachable, reason] = reach(club.location, o);
    if (!reachable) {
        // The title starts the sentence here, so it needs a capital letter, which may be a Polish
        // one of two bytes.
        auto [first, rest] = split_capital(title(o));
        throw GameError(
            tr("{0}{1} jest poza zasięgiem ({2} od klubu): {3}.", first, rest, km_text(d), reason));
    }
    std::string type = text_of(o, "type");
    std::string name = text_of(o, "name");
    Json extra = Json::object();
    std::string message;
    if (op == "set_shop" && type == "shop") {
        club.default_shop = id;
        message = tr("Domyślny sklep dla alkoholu: {0}. Legalny towar dotrze stąd w ok. {1} min.", title(o),
                     delivery_minutes(d));
    } else if (op == "set_dealer" && type == "dealer") {
        club.default_dealer = id;
        // Without this entry _dealers_night would not look at the club and would leave an arrested
        // dealer as its choice.
        dealer_ties_.insert(club.player_id);
        message = tr("Domyślny diler: {0}. Towar dotrze w ok. {1} min.", name, delivery_minutes(d));
    } else if (op == "deal" && type == "dealer") {
        if (!club.dealer_deals.is_object()) club.dealer_deals = Json::object();
        dealer_ties_.insert(club.player_id);
        auto it = club.dealer_deals.find(id);
        // A deal entry holds either "ok" for a lasting agreement or the day number of the last
        // failed try.
        if (it != club.dealer_deals.end() && *it == "ok")
            throw GameError(tr("Z dilerem {0} już jesteście dogadani.", name));
        // A failure on day 7 stores 7, so another try on day 7 is refused and one on day 8 is
        // allowed.
        if (it != club.dealer_deals.end() && it->is_number_integer() && it->get<int64_t>() == club.day)
            throw GameError(tr("Dziś już próbowałeś się z nim dogadać. Spróbuj po następnej nocy."));
        bool success = rng().uniform() < b.DEALER_DEAL_CHANCE;
        if (success) {
            club.dealer_deals[id] = "ok";
            message =
                tr("Dogadane! {0} sprzedaje ci {1:g}% taniej i bez nerwów: zakupy u niego nie zwiększą "
                   "zainteresowania policji.",
                   name, b.DEALER_DEAL_DISCOUNT);
        } else {
            club.dealer_deals[id] = club.day;
            message = tr("{0} ci nie ufa i nie chce gadać. Spróbuj po następnej nocy.", name);
        }
        extra["success"] = success;
    } else if (op == "protection" && type == "stadium") {
        if (text_of(o, "city") != text_of(club.location, "city"))
            throw GameError(tr("Kibice z innego miasta nie zapewnią ci protekcji."));
        if (club.protection == id) throw GameError(tr("Ci kibice już pilnują twojego klubu."));
        // There is one field for protection, so a new agreement replaces one with another stadium.
        club.protection = id;
        message =
            tr("Umowa z kibicami klubu {0}: pilnują klubu (obrona +{1}, przy awanturach gPP ochrony +{2}). "
               "Kosztuje {3} NC za każdą noc.",
               _stadium_label(id), b.PROTECTION_DEFENSE, b.PROTECTION_PP, b.PROTECTION_COST);
        if (b.RIVAL_FANS_CHANCE != 0) {
            message += tr(" Uwaga: {0} mogą teraz przyjść zrobić rozwałkę (szansa {1:.0f}% na otwartą noc).",
                          _rival_label(id), b.RIVAL_FANS_CHANCE * 100.0);
        }
    } else if (op == "protection_cancel" && type == "stadium") {
        // Only the stadium that holds the agreement can end it, so the player must choose the
        // right one on the map.
        if (club.protection != id) throw GameError(tr("Nie masz umowy z tymi kibicami."));
        club.protection.clear();
        message = tr("Umowa o protekcję zerwana. Kibice już nie pilnują klubu.");
    } else {
        throw GameError(tr("Tej akcji nie da się wykonać na tym obiekcie."));
    }
    // Taken after the action, so the reply already shows the new supplier, deal or protection. The
    // message and the deal's "success" are added on top.
    Json reply = _snapshot(club);
    reply["message"] = message;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply[it.key()] = it.value();
    return reply;
}

// ---- cleaning before opening ----

void GameEngine::_clean_before_opening(Club& club, double now) {
    // Brings the dirt up to date for the time since the last call, so cleaning needs no timer of
    // its own. Anything but an object means that no cleaning is under way.
    if (!club.cleaning.is_object()) return;
    double end = club.cleaning.value("end", 0.0);
    double last = club.cleaning.value("last", now);
    // Time after the planned end does not count, however late the update comes.
    double t = std::min(now, end);
    if (t > last) {
        // The rate of this moment counts for the whole stretch since the last update.
        double rate = _gpp(club, "sprzatajacy") * config::current()->balance.PREP_CLEAN_PER_PP;
        // The rate is per hour and the times are in seconds: a rate of 6 over 1800 seconds removes
        // 3. Stopping at zero also makes the exact comparison with 0 below work.
        club.dirt = std::max(0.0, club.dirt - rate * (t - last) / 3600.0);
        // Moving the mark forward keeps the next call from counting the same stretch twice.
        club.cleaning["last"] = t;
    }
    // Cleaning ends when its time is up or nothing is left to clean, whichever comes first.
    if (now >= end || club.dirt == 0) club.cleaning = nullptr;
}

}  // namespace bw
