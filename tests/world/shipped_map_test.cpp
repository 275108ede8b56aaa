// The map shipped in velmora/ is data the game trusts: it must load, hold the cities the computer-run
// clubs live in, and put every object where the drawn shapes say it is.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <map>
#include <set>

#include "world/world.h"
#include "world/world_fixture.h"

namespace bw {
namespace {

using testing::WorldTest;

const char* const BOT_CITIES[] = {"warszawa",    "krakow",    "wroclaw", "lodz",      "poznan",   "gdansk",
                                  "szczecin",    "bydgoszcz", "lublin",  "bialystok", "katowice", "gdynia",
                                  "czestochowa", "radom",     "rzeszow", "torun",     "kielce",   "gliwice",
                                  "zabrze",      "olsztyn",   "opole"};

std::unique_ptr<World> shipped() {
    return World::load(std::string(BW_SOURCE_DIR) + "/velmora/map.json");
}

// Ray casting over [lat, lon] pairs.
bool inside(const Json& outline, double lat, double lon) {
    bool in = false;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        double yi = outline[i][0], xi = outline[i][1], yj = outline[j][0], xj = outline[j][1];
        if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// The district whose centre is nearest in the city's drawing plane: the one whose shape holds the point.
std::string drawn_district(const Json& city, double lat, double lon) {
    double kx = KM_LON * std::cos(city["lat"].get<double>() * M_PI / 180);
    std::string best;
    double best_d = 1e9;
    for (auto it = city["districts"].begin(); it != city["districts"].end(); ++it) {
        double d =
            std::hypot((lon - (*it)["lon"].get<double>()) * kx, (lat - (*it)["lat"].get<double>()) * KM_LAT);
        if (d < best_d) best_d = d, best = it.key();
    }
    return best;
}

TEST_F(WorldTest, TheShippedMapHoldsEveryBotCityWithDistrictsStadiumsShopsAndVenues) {
    auto world = shipped();
    ASSERT_NE(world, nullptr) << "velmora/map.json is missing";
    EXPECT_EQ(world->country()["name"], "Polska");
    const Json& outline = world->country()["outline"];
    ASSERT_GT(outline.size(), 100u);

    std::set<std::string> starts;
    std::vector<std::string> names;
    for (const auto& c : world->start_cities()) {
        starts.insert(c["key"]);
        names.push_back(c["name"]);
    }
    // The start cities in the order of a Polish alphabetical list: Łódź between Lublin and Olsztyn.
    auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Lublin"), at("Łódź"));
    EXPECT_LT(at("Łódź"), at("Olsztyn"));
    EXPECT_LT(at("Zabrze"), static_cast<long>(names.size()));
    for (const char* key : BOT_CITIES) {
        SCOPED_TRACE(key);
        const Json* city = world->city(key);
        ASSERT_NE(city, nullptr);
        EXPECT_TRUE(starts.count(key));
        EXPECT_TRUE(inside(outline, (*city)["lat"], (*city)["lon"])) << "centre outside Poland";
        EXPECT_GE((*city)["districts"].size(), 5u);
        int stadiums = 0;
        for (const Json* o : world->by_city(key)) {
            if ((*o)["type"] != "stadium") continue;
            ++stadiums;
            EXPECT_FALSE((*o)["team"].get<std::string>().empty());
            EXPECT_TRUE(o->contains("label"));
        }
        EXPECT_GE(stadiums, 1);
        for (const auto& d : world->district_keys(key)) {
            std::map<std::string, int> kinds;
            for (const Json* o : world->by_district(key, d))
                ++kinds[(*o)["type"]];
            EXPECT_GE(kinds["shop"], 1) << d;
            EXPECT_GE(kinds["venue"], 1) << d;
        }
    }
}

TEST_F(WorldTest, EveryShippedObjectStandsInTheDistrictItNamesNearItsCity) {
    auto world = shipped();
    ASSERT_NE(world, nullptr);
    for (const Json* o : world->objects()) {
        const Json& city = *world->city((*o)["city"]);
        EXPECT_EQ(drawn_district(city, (*o)["lat"], (*o)["lon"]), (*o)["district"]) << (*o)["id"];
        EXPECT_LT(km(city["lat"], city["lon"], (*o)["lat"], (*o)["lon"]), 20.0) << (*o)["id"];
        if ((*o)["type"] == "shop" || (*o)["type"] == "venue") {
            EXPECT_TRUE(o->contains("kind")) << (*o)["id"];
        }
        if ((*o)["type"] == "venue") {
            EXPECT_FALSE((*o)["name"].get<std::string>().empty()) << (*o)["id"];
        }
    }
}

TEST_F(WorldTest, EveryShippedCityHasShapesWithACellForEachDistrict) {
    auto world = shipped();
    ASSERT_NE(world, nullptr);
    for (auto it = world->cities().begin(); it != world->cities().end(); ++it) {
        const DistrictShapes& s = world->shapes(it.key());
        EXPECT_GE(s.boundary.size(), 3u) << it.key();
        ASSERT_EQ(s.districts.size(), it->at("districts").size()) << it.key();
        for (const auto& [key, poly] : s.districts)
            EXPECT_GE(poly.size(), 3u) << it.key() << "/" << key;
        // Cached: the same shapes come back.
        EXPECT_EQ(&world->shapes(it.key()), &s);
    }
}

TEST_F(WorldTest, DealersOfTheShippedMapStayInTheirDistrictsAllNight) {
    auto world = shipped();
    ASSERT_NE(world, nullptr);
    Random rng("dealers-shipped");
    for (int i = 1; i <= 200; ++i)
        ASSERT_TRUE(world->add_object(world->new_dealer(rng, "diler_" + std::to_string(i))));
    for (double t = 1'800'000'000.0; t < 1'800'000'000.0 + 8 * 3600; t += 997) {
        world->walk_dealers(t);
        for (const auto& id : world->dealer_ids()) {
            const Json& d = *world->object(id);
            ASSERT_EQ(drawn_district(*world->city(d["city"]), d["lat"], d["lon"]), d["district"])
                << id << " at " << t;
        }
    }
}

}  // namespace
}  // namespace bw
