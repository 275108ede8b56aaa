// What the rules ask about places and what the clients show of the map: reach and its reason,
// delivery times, the club's suppliers, stadiums beside a club (rent, matches), the names of objects,
// and the country, city and district views. Every view carries drawing data and finished list texts,
// so a screen-reader user gets what a sighted one gets. Nothing here is stored: views are computed
// from the world as it stands (dealers where their walks put them) and the clubs passed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"
#include "world/world.h"

namespace bw {

// The most objects one district list carries.
inline constexpr size_t MAX_LIST_ITEMS = 120;

// The object types in the order of counts and summaries.
inline constexpr std::array<const char*, 5> VIEW_TYPES{"club", "stadium", "shop", "dealer", "venue"};

// A view that cannot be built ("Nie ma takiego miasta na mapie.", "Nie ma takiej dzielnicy na
// mapie."), already in the current language; the engine turns it into its own error reply.
class MapViewError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the views need to know of the requesting club.
struct ClubPlace {
    Json location;             // {"city", "district", "lat", "lon"}
    std::string name;          // the club's name
    std::string username;      // the owner's user name, empty in local play
    std::string default_shop;  // object ids; empty = none
    std::string default_dealer;
    std::string protection;
    Json dealer_deals = Json::object();  // dealer id -> "ok" or the day of today's failed attempt
    int64_t day = 0;                     // the club's day number
};

// A football match at a stadium beside the club tonight.
struct MatchToday {
    const Json* stadium = nullptr;
    double distance = 0;
    std::string kickoff;  // "20:30", may be empty
};

// km between a club position and an object.
double distance(const Json& location, const Json& object);
// (reachable, reason) for an object seen from a club position.
std::pair<bool, std::string> reach(const Json& location, const Json& object);
// The first half of reach() for an object `d` km away, without the reason's text.
bool reachable(const Json& object, double d);
// Whole minutes for a delivery over `d` km: max(1, ceil(base + per_km x d)).
int64_t delivery_minutes(double d);
// "klub A": the stadium's team as the game calls it.
std::string stadium_team(const Json& stadium);
// Strictly within MATCH_RADIUS_KM (never when the radius is 0 or less).
bool near_stadium(double d);
// The stadiums of the club's city beside the position, nearest first.
std::vector<std::pair<const Json*, double>> stadiums_near(const World& world, const Json& location);
// The nightly base rent at a position (RENT_PER_DAY, raised by STADIUM_RENT_PCT beside a stadium).
// `world` may be null.
int64_t rent(const World* world, const Json& location);
// Home matches of the stadiums beside the position on the world's `today()`; empty without a schedule.
std::vector<MatchToday> matches_today(const World& world, const Json& location);
// "dziś o 20:30", "jutro", "sobota 4.10 o 18:00".
std::string match_when(Date day, const std::string& kickoff, Date today);
// Names for lists and messages.
std::string type_name(const Json& object);
std::string title(const Json& object);
std::string short_name(const Json& object);
// The club's supplier of `kind` ("shop" or "dealer") and its distance, or nothing in reach.
std::optional<std::pair<const Json*, double>> supplier(const World& world, const ClubPlace& club,
                                                       const std::string& kind);
// The club has struck a deal with that dealer.
bool dealer_deal(const ClubPlace& club, const std::string& id);
// Rival records (username, club_name, reputation, day, defense, contact, protected, busy, location)
// as club objects of the views ("club:" + user name).
Json rival_objects(const Json& rivals);
// One item of the district list.
Json object_item(const World& world, const ClubPlace& club, const Json& object);
// "1 sklep, 22 dilerzy, 5 lokali"; "brak obiektów" when every count is 0. `counts` maps type -> n.
std::string summary(const Json& counts);
// A view: `name` is "here", "district", "city" or "country" (anything else is a district view);
// `clubs` are club objects (rivals and the own "club:me"). Throws MapViewError.
Json view(const World& world, const ClubPlace& club, const std::string& name, const std::string& city,
          const std::string& district, const Json& clubs);

}  // namespace bw
