// Dealers on the map: who they are, where in a district they may stand, and their walks. A dealer's
// route depends only on its id and the time, so no position ever needs saving and two engines built
// from the same map agree on where everybody is.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "content/config.h"
#include "world/world.h"

namespace bw {

const std::array<const char*, 25> DEALER_FIRST_NAMES{
    "Adrian", "Bartek", "Czarek", "Damian",  "Emil",    "Fabian", "Grzesiek", "Hubert", "Igor",
    "Jacek",  "Kuba",   "Łukasz", "Mariusz", "Norbert", "Olek",   "Patryk",   "Radek",  "Seba",
    "Tomek",  "Wojtek", "Zenek",  "Kamila",  "Magda",   "Oliwia", "Wiktoria"};

const std::array<const char*, 25> DEALER_NICKNAMES{
    "Kreda",    "Cichy",       "Mrówa",    "Szpak",   "Łysy",   "Dziadek",   "Kanciasty",  "Student", "Sęp",
    "Bocian",   "Zegarmistrz", "Aptekarz", "Chemik",  "Kolega", "Śnieżek",   "Ziomal",     "Czarny",  "Rudy",
    "Taksiarz", "Baton",       "Myszka",   "Kanarek", "Pająk",  "Grzybiarz", "Pan Kanapka"};

const DistrictShapes& World::shapes(const std::string& city_key) const {
    auto it = shapes_.find(city_key);
    if (it != shapes_.end()) return it->second;
    const Json* c = city(city_key);
    if (!c) throw std::out_of_range("no city " + city_key + " on the map");
    return shapes_.emplace(city_key, district_shapes(*c)).first->second;
}

double World::walk_radius(const std::string& city_key, const std::string& district_key) const {
    auto key = std::make_pair(city_key, district_key);
    auto it = walk_radius_.find(key);
    if (it != walk_radius_.end()) return it->second;
    const Json& districts = (*city(city_key))["districts"];
    const Json& self = districts[district_key];
    double nearest = -1;
    for (auto d = districts.begin(); d != districts.end(); ++d) {
        if (d.key() == district_key) continue;
        double dist = km(self["lat"].get<double>(), self["lon"].get<double>(), (*d)["lat"].get<double>(),
                         (*d)["lon"].get<double>());
        if (nearest < 0 || dist < nearest) nearest = dist;
    }
    if (nearest < 0) nearest = DISTRICT_MARGIN_KM;
    // Under half the way to the nearest neighbour every spot is still nearer to this district's centre.
    double r = std::min(WALK_RADIUS_CAP_KM, nearest * WALK_RADIUS_FACTOR);
    walk_radius_.emplace(key, r);
    return r;
}

LatLon World::random_spot(const std::string& city_key, const std::string& district_key, Random& rng) const {
    double distance = walk_radius(city_key, district_key) * std::sqrt(rng.uniform());
    double angle = rng.uniform(0.0, 2 * std::numbers::pi);
    return spot(*district(city_key, district_key), distance, angle);
}

Json World::new_dealer(Random& rng, const std::string& id, const std::optional<std::string>& city_key,
                       const std::optional<std::string>& district_key) const {
    std::string c, d;
    if (!city_key) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto it = cities_.begin(); it != cities_.end(); ++it)
            for (const auto& k : district_keys(it.key()))
                pairs.emplace_back(it.key(), k);
        std::sort(pairs.begin(), pairs.end());
        std::tie(c, d) = rng.choice(pairs);
    } else if (!district_key) {
        c = *city_key;
        d = rng.choice(district_keys(c));
    } else {
        c = *city_key;
        d = *district_key;
    }
    if (!district(c, d)) throw std::invalid_argument("no district " + c + "/" + d + " on the map");
    const char* first =
        DEALER_FIRST_NAMES[static_cast<size_t>(rng.randint(0, DEALER_FIRST_NAMES.size() - 1))];
    const char* nick = DEALER_NICKNAMES[static_cast<size_t>(rng.randint(0, DEALER_NICKNAMES.size() - 1))];
    bool phone = rng.chance(DEALER_PHONE_CHANCE);
    LatLon p = random_spot(c, d, rng);
    return Json{{"id", id},
                {"type", "dealer"},
                {"city", c},
                {"district", d},
                {"name", std::string(first) + " „" + nick + "”"},
                {"contact", phone},
                {"lat", p[0]},
                {"lon", p[1]}};
}

double World::walk_step_seconds(double walk_minutes) {
    return std::max(60.0, walk_minutes * 60.0);
}

LatLon World::waypoint(const std::string& id, const std::string& city_key, const std::string& district_key,
                       int64_t step) {
    auto key = std::make_pair(id, step);
    auto it = waypoints_.find(key);
    if (it != waypoints_.end()) return it->second;
    Random rng(id + ":" + std::to_string(step));
    LatLon p = random_spot(city_key, district_key, rng);
    waypoints_.emplace(key, p);
    return p;
}

std::pair<int64_t, double> World::walk_step(double now) {
    double s = walk_step_seconds(config::current()->balance.DEALER_WALK_MINUTES);
    double q = now / s;
    auto step = static_cast<int64_t>(std::floor(q));
    if (walk_step_ != step) {
        std::erase_if(waypoints_, [step](const auto& entry) { return entry.first.second < step; });
        walk_step_ = step;
    }
    return {step, q - static_cast<double>(step)};
}

void World::walk(const std::string& city, std::vector<Walker>& walkers, int64_t step, double fraction) {
    std::vector<Spot>& spots = spots_[{city, "dealer"}];
    for (size_t i = 0; i < walkers.size(); ++i) {
        Walker& w = walkers[i];
        if (w.step != step) {
            // The next leg starts where the last one ended.
            w.from = w.step == step - 1 ? w.to : waypoint(w.id, city, w.district, step);
            w.to = waypoint(w.id, city, w.district, step + 1);
            w.step = step;
        }
        const double lat = round5(w.from[0] + (w.to[0] - w.from[0]) * fraction);
        const double lon = round5(w.from[1] + (w.to[1] - w.from[1]) * fraction);
        *w.lat = lat;
        *w.lon = lon;
        spots[i].lat = lat;
        spots[i].lon = lon;
    }
}

void World::walk_dealers(double now) {
    auto [step, fraction] = walk_step(now);
    for (auto& [city, walkers] : city_dealers_) {
        walk(city, walkers, step, fraction);
        city_walked_at_[city] = now;
    }
}

void World::walk_dealers(double now, const std::string& city) {
    auto walked = city_walked_at_.find(city);
    if (walked != city_walked_at_.end() && walked->second == now) return;
    auto dealers = city_dealers_.find(city);
    if (dealers == city_dealers_.end()) return;
    auto [step, fraction] = walk_step(now);
    walk(city, dealers->second, step, fraction);
    city_walked_at_[city] = now;
}

}  // namespace bw
