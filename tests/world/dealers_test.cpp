#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "world/world.h"
#include "world/world_fixture.h"

namespace bw {
namespace {

using testing::small_map;
using testing::WorldTest;

bool in_list(const auto& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// True when the position is at least as near to its own district centre as to any other of the city.
bool inside_own_district(const World& w, const Json& o) {
    const Json& districts = (*w.city(o["city"]))["districts"];
    const Json& own = districts[o["district"].get<std::string>()];
    double mine = km(own["lat"], own["lon"], o["lat"], o["lon"]);
    for (const auto& d : districts)
        if (km(d["lat"], d["lon"], o["lat"], o["lon"]) + 1e-3 < mine) return false;
    return true;
}

TEST_F(WorldTest, WalkingRadiusIsNearlyHalfTheWayToTheNearestNeighbourAndCapped) {
    Json m = small_map();
    auto& ds = m["cities"]["krakow"]["districts"];
    ds["blisko"] = Json{{"name", "Blisko"}, {"lat", 50.0614 + 1.0 / KM_LAT}, {"lon", 19.9372}};
    World w(m);
    // One district: 2 km times 0.45.
    EXPECT_DOUBLE_EQ(w.walk_radius("lodz", "srodmiescie"), 0.9);
    // A neighbour about 1 km north: 0.45 of the way.
    EXPECT_DOUBLE_EQ(w.walk_radius("krakow", "stare_miasto"),
                     0.45 * km(50.0614, 19.9372, 50.0614 + 1.0 / KM_LAT, 19.9372));
    // Nowa Huta lies over 7 km from everything: the cap.
    EXPECT_DOUBLE_EQ(w.walk_radius("krakow", "nowa_huta"), 1.2);
}

TEST_F(WorldTest, ANewDealerIsSomebodyFromTheListsStandingInsideHisDistrict) {
    World w(small_map());
    Random rng("dealers-1");
    std::set<std::string> cities;
    int phones = 0;
    for (int i = 0; i < 400; ++i) {
        Json d = w.new_dealer(rng, "diler_" + std::to_string(i));
        EXPECT_EQ(d["id"], "diler_" + std::to_string(i));
        EXPECT_EQ(d["type"], "dealer");
        cities.insert(d["city"]);
        std::string name = d["name"];
        auto open = name.find(" „");
        ASSERT_NE(open, std::string::npos) << name;
        ASSERT_EQ(name.substr(name.size() - 3), "”") << name;
        EXPECT_TRUE(in_list(DEALER_FIRST_NAMES, name.substr(0, open))) << name;
        EXPECT_TRUE(in_list(DEALER_NICKNAMES, name.substr(open + 4, name.size() - open - 7))) << name;
        phones += d["contact"].get<bool>();
        const Json& c = *w.district(d["city"], d["district"]);
        EXPECT_LE(km(c["lat"], c["lon"], d["lat"], d["lon"]),
                  w.walk_radius(d["city"], d["district"]) + 0.002);
        EXPECT_TRUE(inside_own_district(w, d)) << d.dump();
    }
    // Every city's districts can be drawn, and about a third of dealers have a phone.
    EXPECT_EQ(cities.size(), 3u);
    EXPECT_GT(phones, 100);
    EXPECT_LT(phones, 180);

    Json in_city = w.new_dealer(rng, "a", std::string("krakow"));
    EXPECT_EQ(in_city["city"], "krakow");
    Json exact = w.new_dealer(rng, "b", std::string("krakow"), std::string("podgorze"));
    EXPECT_EQ(exact["district"], "podgorze");
    Random r1("same"), r2("same");
    EXPECT_EQ(w.new_dealer(r1, "c"), w.new_dealer(r2, "c"));
    EXPECT_THROW(w.new_dealer(rng, "d", std::string("krakow"), std::string("srodmiescie")),
                 std::invalid_argument);
}

TEST_F(WorldTest, ADealersRouteDependsOnlyOnItsIdAndTheTime) {
    World a(small_map()), b(small_map());
    Random rng("x");
    Json dealer = a.new_dealer(rng, "diler_7", std::string("krakow"), std::string("podgorze"));
    ASSERT_TRUE(a.add_object(dealer));
    // The other world learns of the dealer at another spot and after another dealer.
    ASSERT_TRUE(b.add_object(b.new_dealer(rng, "diler_1")));
    dealer["lat"] = 0.0;
    ASSERT_TRUE(b.add_object(dealer));

    const double step = World::walk_step_seconds(20);  // the default DEALER_WALK_MINUTES
    const double t0 = 1'800'000'000.0;
    for (double t : {t0, t0 + 17, t0 + step / 2, t0 + 3 * step, t0 + 3 * step - 0.001}) {
        a.walk_dealers(t);
        b.walk_dealers(t);
        EXPECT_EQ(*a.object("diler_7"), *b.object("diler_7")) << t;
        EXPECT_TRUE(inside_own_district(a, *a.object("diler_7")));
    }
    // Walking back in time gives the same spots again: nothing depends on the order of requests.
    a.walk_dealers(t0 + 17);
    Json first = *a.object("diler_7");
    a.walk_dealers(t0 + 10 * step);
    a.walk_dealers(t0 + 17);
    EXPECT_EQ(*a.object("diler_7"), first);
}

TEST_F(WorldTest, ADealerWalksInStraightLegsBetweenWaypoints) {
    World w(small_map());
    Random rng("x");
    ASSERT_TRUE(w.add_object(w.new_dealer(rng, "diler_3", std::string("lodz"))));
    const double s = World::walk_step_seconds(20);
    const double k = std::floor(1'800'000'000.0 / s);
    auto at = [&](double t) {
        w.walk_dealers(t);
        const Json& d = *w.object("diler_3");
        return LatLon{d["lat"], d["lon"]};
    };
    LatLon start = at(k * s), end = at((k + 1) * s), mid = at((k + 0.5) * s);
    EXPECT_NE(start, end);
    EXPECT_NEAR(mid[0], (start[0] + end[0]) / 2, 2e-5);
    EXPECT_NEAR(mid[1], (start[1] + end[1]) / 2, 2e-5);
    // Just before the next waypoint the dealer has almost reached it.
    LatLon almost = at((k + 1) * s - 0.01);
    EXPECT_NEAR(almost[0], end[0], 2e-5);
    EXPECT_NEAR(almost[1], end[1], 2e-5);
    // A removed dealer is no longer walked and no longer listed.
    EXPECT_EQ(w.dealer_ids(), std::vector<std::string>{"diler_3"});
    EXPECT_FALSE(w.remove_object("diler_3").is_null());
    EXPECT_TRUE(w.dealer_ids().empty());
    w.walk_dealers(k * s);
}

// The spots the searches read stand where the dealers' records say, also after a dealer in the
// middle of a city's list went and another came.
TEST_F(WorldTest, DealersSpotsFollowTheirRecordsThroughRemovals) {
    World w(small_map());
    Random rng("x");
    for (const char* id : {"diler_1", "diler_2", "diler_3"})
        ASSERT_TRUE(w.add_object(w.new_dealer(rng, id, std::string("krakow"))));
    const double s = World::walk_step_seconds(20), t0 = 1'800'000'000.0;
    w.walk_dealers(t0);
    ASSERT_FALSE(w.remove_object("diler_2").is_null());
    ASSERT_TRUE(w.add_object(w.new_dealer(rng, "diler_4", std::string("krakow"))));
    for (double t : {t0 + 1, t0 + 1.5 * s, t0 + 2.5 * s, t0}) {
        w.walk_dealers(t, "krakow");
        std::vector<std::string> ids;
        for (const World::Spot& spot : w.spots("krakow", "dealer")) {
            ids.push_back(text_of(*spot.object, "id"));
            EXPECT_EQ(spot.lat, num_of(*spot.object, "lat")) << t;
            EXPECT_EQ(spot.lon, num_of(*spot.object, "lon")) << t;
            EXPECT_EQ(spot.contact, flag_of(*spot.object, "contact"));
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"diler_1", "diler_3", "diler_4"}));
    }
}

TEST(WalkStep, IsAtLeastOneMinute) {
    EXPECT_DOUBLE_EQ(World::walk_step_seconds(20), 1200);
    EXPECT_DOUBLE_EQ(World::walk_step_seconds(0.5), 60);
    EXPECT_DOUBLE_EQ(World::walk_step_seconds(0), 60);
}

}  // namespace
}  // namespace bw
