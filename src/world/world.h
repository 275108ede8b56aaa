// The map of Poland as the rules see it: cities with their districts, the fixed objects of the map
// file (stadiums, shops, venues), the dealers the engine adds and walks, and the indexes by city and
// district that the views and the rules look things up in. The map file is read once per process
// (`default_world`); each engine owns its own `World` and uses it under its lock: a World is not
// thread-safe (its shape and walking caches fill on use).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"
#include "base/random.h"
#include "world/geometry.h"

namespace bw {

// The real football fixtures (world/schedule.h), kept by the fixtures feed; the world only holds them
// for the rules.
class Schedule;

inline constexpr double WALK_RADIUS_CAP_KM = 1.2;
inline constexpr double WALK_RADIUS_FACTOR = 0.45;
inline constexpr double DEALER_PHONE_CHANCE = 0.35;
inline constexpr double CLUB_MIN_KM = 0.1;  // a new club's distance from its district centre
inline constexpr double CLUB_MAX_KM = 0.5;

extern const std::array<const char*, 25> DEALER_FIRST_NAMES;
extern const std::array<const char*, 25> DEALER_NICKNAMES;

// The object types a map file may hold.
inline constexpr std::array<const char*, 4> OBJECT_TYPES{"stadium", "shop", "dealer", "venue"};

// A map that cannot be used: "Błędy w mapie:" and one problem per line, in the current language.
class MapError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class World {
  public:
    using Objects = std::vector<const Json*>;

    // Builds a world from map data. Throws MapError with every problem `validate` finds.
    explicit World(const Json& data);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The world of a map file; null when the file does not exist. Throws MapError when it is not
    // JSON or fails validation, FileError when it cannot be read.
    static std::unique_ptr<World> load(const std::filesystem::path& path);

    // Every problem of map data as a text for the operator; empty when the data is usable.
    static std::vector<std::string> validate(const Json& data);

    // {"name", "outline"}: the country's name ("Polska" when the file gives none) and its border.
    const Json& country() const { return country_; }
    // City key -> city record, as read.
    const Json& cities() const { return cities_; }
    const Json* city(const std::string& key) const;
    const Json* district(const std::string& city, const std::string& key) const;
    // The district keys of a city in sorted order (empty for an unknown city).
    std::vector<std::string> district_keys(const std::string& city) const;

    // Every object, file objects first in file order, then the dealers as added.
    Objects objects() const;
    const Json* object(const std::string& id) const;
    size_t object_count() const { return index_.size(); }
    // The objects of a city / of one district, in insertion order (empty when there are none).
    const Objects& by_city(const std::string& city) const;
    const Objects& by_district(const std::string& city, const std::string& district) const;
    // An object and where it stands, read out of its record once: what a search over many objects
    // compares without looking up members. A dealer's spot follows its walk.
    struct Spot {
        const Json* object;
        double lat;
        double lon;
        bool contact;
    };
    // The objects of one type in a city with their spots, in insertion order (empty when there are none).
    const std::vector<Spot>& spots(const std::string& city, const std::string& type) const;
    // Counts every object added or removed: what was worked out from the objects is good while it stays.
    uint64_t version() const { return version_; }
    // The dealers' ids in the order they were added.
    std::vector<std::string> dealer_ids() const;

    // Adds an object that has a text `id` and stands in a district on the map; an object with the
    // same id is replaced. Returns false (and adds nothing) for a record that does not fit.
    bool add_object(Json o);
    // Removes an object and returns its record, or null when there is no such object.
    Json remove_object(const std::string& id);

    // A dealer record in a district: a random one among all districts when `city` is absent, a
    // random one of the city's when only `district` is absent. Not added to the world.
    // REQUIRES: the city and district, when given, are on the map.
    Json new_dealer(Random& rng, const std::string& id, const std::optional<std::string>& city = std::nullopt,
                    const std::optional<std::string>& district = std::nullopt) const;
    // Moves every dealer to where its route puts it at `now` (seconds since the epoch).
    void walk_dealers(double now);
    // The same for the dealers of one city only; nothing to do when they were walked at `now` already
    // (a dealer added or removed since makes the city's dealers walk again).
    void walk_dealers(double now, const std::string& city);
    // The length of one leg of a dealer's walk for a `DEALER_WALK_MINUTES` value.
    static double walk_step_seconds(double walk_minutes);

    // The boundary and district polygons of a city, computed once. REQUIRES: the city is on the map.
    const DistrictShapes& shapes(const std::string& city) const;
    // How far a dealer strays from its district centre: little enough to stay inside the district.
    double walk_radius(const std::string& city, const std::string& district) const;
    // A uniformly random spot within the walking radius of a district, as [lat, lon].
    LatLon random_spot(const std::string& city, const std::string& district, Random& rng) const;

    // {"key", "name"} of every city open to new clubs, sorted by name.
    Json start_cities() const;
    // A club position {"city", "district", "lat", "lon"} in the city; null for a city not on the map.
    Json place(const std::string& city, Random& rng) const;
    // "Kraków, Nowa Huta": the names of a club position's city and district, a missing one left out.
    std::string where(const Json& location) const;

    // Set by the server when the fixtures feed runs; null otherwise.
    std::shared_ptr<Schedule> schedule;
    // The date of the current night; the system clock's until the engine gives its own.
    std::function<Date()> today;

  private:
    using ObjectList = std::list<Json>;

    void index(ObjectList::iterator it);
    LatLon spot(const Json& centre, double distance, double angle) const;
    LatLon waypoint(const std::string& id, const std::string& city, const std::string& district,
                    int64_t step);

    Json country_;
    Json cities_;
    ObjectList objects_;
    std::unordered_map<std::string, ObjectList::iterator> index_;
    std::unordered_map<std::string, Objects> by_city_;
    std::map<std::pair<std::string, std::string>, Objects> by_district_;
    std::map<std::pair<std::string, std::string>, std::vector<Spot>> spots_;  // by city and type
    std::vector<Json*> dealers_;
    // A dealer of a city and the leg of its route it walks. `lat` and `lon` are the record's own
    // members: a dealer's record is only ever written by the walk once indexed, so they stay put.
    struct Walker {
        Json* record;
        Json* lat;
        Json* lon;
        std::string id;
        std::string district;
        int64_t step;  // the leg under way; from_/to_ are its ends
        LatLon from;
        LatLon to;
    };
    // The dealers of each city in the order of their spots (spots_[{city, "dealer"}]).
    std::unordered_map<std::string, std::vector<Walker>> city_dealers_;
    uint64_t version_ = 0;

    // Caches; they fill on use and change nothing a caller can see.
    mutable std::unordered_map<std::string, DistrictShapes> shapes_;
    mutable std::map<std::pair<std::string, std::string>, double> walk_radius_;
    std::map<std::pair<std::string, int64_t>, LatLon> waypoints_;
    std::optional<int64_t> walk_step_;
    std::unordered_map<std::string, double> city_walked_at_;  // when each city's dealers last walked

    void walk(const std::string& city, std::vector<Walker>& walkers, int64_t step, double fraction);
    // The step and the fraction of it at `now`; a new step forgets the waypoints of the old ones.
    std::pair<int64_t, double> walk_step(double now);
};

// The date of the game night that the moment `ts` (seconds since the epoch) belongs to, on the
// Europe/Warsaw wall clock (the system's local time without a time-zone database): before the night's
// end hour it is still the previous date's night.
Date night_date(double ts);
// The same on the wall clock of the named zone (the system's local time when it is unknown).
Date night_date(double ts, const std::string& tz);

// Where the map file is: BW_MAP when it is set and names an existing file, else velmora/map.json.
std::filesystem::path map_file_path();

// A new world from the map file, which is read once per process (its absence remembered too); null
// without a file. Throws MapError when the file cannot be read or used. Thread-safe.
std::unique_ptr<World> default_world();

}  // namespace bw
