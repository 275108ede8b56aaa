// The map canvas's geometry without a window: projection, fitting, zoom about the mouse, the drag
// threshold and what a click hits.
#include "desktop/map_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace bw::desktop {
namespace {

// Kraków's centre with two districts (a square and an L-shaped one beside it) and three points, two
// of them on nearly the same spot.
Json city_view() {
    return Json::parse(R"({
      "view": "city", "city": "krakow", "name": "Kraków", "center": [50.06, 19.94],
      "boundary": [[50.10, 19.80], [50.10, 20.10], [50.00, 20.10], [50.00, 19.80]],
      "districts": [
        {"key": "a", "name": "A", "polygon": [[50.07, 19.90], [50.07, 19.95], [50.05, 19.95], [50.05, 19.90]]},
        {"key": "l", "name": "L", "polygon": [[50.07, 19.95], [50.07, 20.00], [50.06, 20.00], [50.06, 19.97],
                                               [50.05, 19.97], [50.05, 19.95]]}
      ],
      "points": [
        {"id": "shop", "type": "shop", "district": "a", "lat": 50.060, "lon": 19.930},
        {"id": "dealer", "type": "dealer", "district": "a", "lat": 50.06003, "lon": 19.93003},
        {"id": "club", "type": "club", "district": "l", "lat": 50.065, "lon": 19.990}
      ]
    })");
}

TEST(MapGeometry, ProjectionIsKilometresEastAndSouthAndPixelsRoundTrip) {
    const Projection p = *projection_for(city_view());
    EXPECT_EQ(p.lat0, 50.06);
    const Km north = p.project(50.07, 19.94), east = p.project(50.06, 19.95);
    EXPECT_NEAR(north.y, -1.10574, 1e-9) << "north is up";
    EXPECT_NEAR(east.x, 0.01 * KM_LON * std::cos(50.06 * std::numbers::pi / 180), 1e-9);
    EXPECT_EQ(projection_for(Json{{"view", "country"}})->lon0, 19.2);
    EXPECT_FALSE(projection_for(Json{{"view", "no_location"}}));
    EXPECT_FALSE(projection_for(Json{{"view", "city"}, {"center", "x"}}));

    Viewport v{Km{3, -2}, 40, 800, 600};
    for (const Km km : {Km{0, 0}, Km{3, -2}, Km{-7.25, 11.5}}) {
        const Km back = v.to_km(v.to_pixel(km));
        EXPECT_NEAR(back.x, km.x, 1e-9);
        EXPECT_NEAR(back.y, km.y, 1e-9);
    }
    EXPECT_EQ(v.to_pixel(Km{3, -2}).x, 400) << "the centre is the middle of the canvas";
}

TEST(MapGeometry, FittingCentresTheShapeAndLeavesAMargin) {
    const Json view = city_view();
    const Projection p = *projection_for(view);
    Viewport v{Km{}, 0, 1000, 500};
    v.fit(reference_shape(view, p));
    const Km corner = p.project(50.10, 19.80), other = p.project(50.00, 20.10);
    EXPECT_NEAR(v.centre.x, (corner.x + other.x) / 2, 1e-9);
    EXPECT_NEAR(v.centre.y, (corner.y + other.y) / 2, 1e-9);
    // The box is wider than tall on a 2:1 canvas: whichever side is tighter sets the scale.
    const double w = other.x - corner.x, h = other.y - corner.y;
    EXPECT_NEAR(v.scale, 0.92 * std::min(1000 / w, 500 / h), 1e-9);

    // A district view fits the district's polygon enlarged 1.7 times around its vertices' mean.
    Json district = view;
    district["view"] = "district";
    district["district"] = "a";
    const std::vector<Km> shape = reference_shape(district, p);
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_NEAR(shape[1].x - shape[0].x, 1.7 * (p.project(50.07, 19.95).x - p.project(50.07, 19.90).x), 1e-9);

    // A point as the whole shape still gets a box of half a kilometre.
    v.fit({Km{1, 1}});
    EXPECT_NEAR(v.scale, 0.92 * 500 / 0.5, 1e-9);
}

TEST(MapGeometry, ZoomKeepsThePointUnderTheMouseAndStopsAtTheLimits) {
    Viewport v{Km{5, 5}, 10, 800, 600};
    const Pixel mouse{650, 120};
    const Km under = v.to_km(mouse);
    v.zoom(1.25, mouse);
    EXPECT_EQ(v.scale, 12.5);
    EXPECT_NEAR(v.to_km(mouse).x, under.x, 1e-9);
    EXPECT_NEAR(v.to_km(mouse).y, under.y, 1e-9);
    v.zoom(2);  // about the centre: the centre stays
    EXPECT_NEAR(v.to_km(Pixel{400, 300}).x, v.centre.x, 1e-9);
    const Km now_under = v.to_km(mouse);
    for (int i = 0; i < 40; ++i)
        v.zoom(2, mouse);
    EXPECT_EQ(v.scale, MAX_SCALE);
    EXPECT_NEAR(v.to_km(mouse).x, now_under.x, 1e-9) << "still anchored at the limit";
    for (int i = 0; i < 80; ++i)
        v.zoom(0.5);
    EXPECT_EQ(v.scale, MIN_SCALE);
    Viewport unfitted{Km{1, 1}, 0, 800, 600};
    unfitted.zoom(2);
    EXPECT_EQ(unfitted.scale, 0) << "nothing to zoom before the first fit";
}

TEST(MapGeometry, APressMovingLessThanFivePixelsIsAClick) {
    // clang-format off
    const struct { const char* label; Pixel to; bool moves; } cases[] = {
        {"still",            {100, 100}, false},
        {"4 pixels",         {102, 102}, false},
        {"5 pixels",         {103, 102}, true},
        {"5 pixels back",    {95, 100},  true},
    };
    // clang-format on
    for (const auto& c : cases) {
        Viewport v{Km{2, 2}, 10, 800, 600};
        Drag drag{Pixel{100, 100}, v.centre};
        EXPECT_EQ(drag.move_to(c.to, v), c.moves) << c.label;
        EXPECT_EQ(drag.moved, c.moves) << c.label;
        if (c.moves) {
            EXPECT_NEAR(v.centre.x, 2 - (c.to.x - 100) / 10, 1e-9) << c.label;
        }
    }
    // Once moved, coming back near the start still pans.
    Viewport v{Km{2, 2}, 10, 800, 600};
    Drag drag{Pixel{100, 100}, v.centre};
    drag.move_to(Pixel{120, 100}, v);
    EXPECT_TRUE(drag.move_to(Pixel{101, 100}, v));
    EXPECT_NEAR(v.centre.x, 1.9, 1e-9);
}

TEST(MapGeometry, AClickHitsTheNearestPointThenADistrict) {
    const Json view = city_view();
    const Projection p = *projection_for(view);
    Viewport v{Km{}, 0, 800, 600};
    v.fit(reference_shape(view, p));
    v.zoom(40);  // close enough that the two near points are a few pixels apart
    auto at = [&](double lat, double lon, double dx = 0) {
        Pixel px = v.to_pixel(p.project(lat, lon));
        px.x += dx;
        return hit_test(view, p, v, px);
    };
    EXPECT_EQ(at(50.06003, 19.93003), (Hit{"point", "dealer", "a"})) << "the nearer of two overlapping dots";
    EXPECT_EQ(at(50.060, 19.930), (Hit{"point", "shop", "a"}));
    EXPECT_EQ(at(50.065, 19.990, 8.9), (Hit{"point", "club", "l"})) << "within 9 pixels";
    EXPECT_EQ(at(50.065, 19.990, 9.0), (Hit{"district", "l", "l"})) << "9 pixels is out, the district is in";
    EXPECT_EQ(at(50.055, 19.985), std::nullopt) << "the notch of the L belongs to no district";
    EXPECT_EQ(at(50.055, 19.96), (Hit{"district", "l", "l"}));
    EXPECT_EQ(at(50.09, 20.05), std::nullopt);

    // Two dots at one spot: the first in list order.
    Json twins = view;
    twins["points"][1]["lat"] = 50.060;
    twins["points"][1]["lon"] = 19.930;
    Pixel spot = v.to_pixel(p.project(50.060, 19.930));
    EXPECT_EQ(hit_test(twins, p, v, spot), (Hit{"point", "shop", "a"}));

    // The country: cities within 10 pixels, and nothing else.
    Json country = {{"view", "country"},
                    {"cities",
                     {{{"key", "krk"}, {"lat", 50.06}, {"lon", 19.94}},
                      {{"key", "waw"}, {"lat", 52.23}, {"lon", 21.01}}}}};
    const Projection cp = *projection_for(country);
    Viewport cv{Km{}, 1, 800, 600};
    Pixel krk = cv.to_pixel(cp.project(50.06, 19.94));
    EXPECT_EQ(hit_test(country, cp, cv, krk), (Hit{"city", "krk", ""}));
    EXPECT_EQ(hit_test(country, cp, cv, Pixel{krk.x + 10, krk.y}), std::nullopt);
    EXPECT_EQ(hit_test(view, p, Viewport{}, Pixel{}), std::nullopt) << "not fitted: nothing";
}

// Two names over dots 10 pixels apart: "your club" beside a stadium.
TEST(MapLabels, NamesThatWouldCoverEachOtherMoveBelowOrBesideTheirPointsByPriority) {
    const MapLabel you{{100, 100}, 20, 60, 14, 3, true};
    const MapLabel stadium{{110, 100}, 20, 90, 14, 2, false};
    const MapLabel far_away{{400, 300}, 20, 90, 14, 2, false};
    // Given in either order, your club keeps the place above its dot; the stadium goes below its own.
    for (bool you_first : {true, false}) {
        std::vector<MapLabel> given =
            you_first ? std::vector{you, stadium, far_away} : std::vector{stadium, you, far_away};
        auto placed = place_labels(given);
        const auto& mine = placed[you_first ? 0 : 1];
        const auto& theirs = placed[you_first ? 1 : 0];
        ASSERT_TRUE(mine && theirs && placed[2]);
        EXPECT_DOUBLE_EQ(mine->x, 100);
        EXPECT_DOUBLE_EQ(mine->y, 80);
        EXPECT_DOUBLE_EQ(theirs->x, 110);
        EXPECT_DOUBLE_EQ(theirs->y, 120) << "below its dot";
        EXPECT_DOUBLE_EQ(placed[2]->y, 280) << "a name nobody touches stays above its dot";
    }
    // A district's name on its centre moves down by its height (and the space kept free around both)
    // when a dot's name covers it.
    auto placed = place_labels({you, MapLabel{{100, 80}, 0, 40, 14, 1, false}});
    ASSERT_TRUE(placed[1]);
    EXPECT_DOUBLE_EQ(placed[1]->y, 80 + 14 + 2 * LABEL_GAP);
}

TEST(MapLabels, ANameWithNoFreePlaceIsLeftOutUnlessItMustBeSeen) {
    // Four names around one spot take every place a fifth there could have.
    std::vector<MapLabel> crowd;
    for (int i = 0; i < 6; ++i)
        crowd.push_back(MapLabel{{200, 200}, 20, 80, 14, 5, false});
    auto placed = place_labels(crowd);
    const auto shown =
        std::count_if(placed.begin(), placed.end(), [](const auto& p) { return p.has_value(); });
    EXPECT_EQ(shown, 4) << "above, below and both sides";
    EXPECT_FALSE(placed[4]);
    EXPECT_FALSE(placed[5]);
    // Your own club's name is written even so, at its place above the dot.
    crowd.push_back(MapLabel{{200, 200}, 20, 60, 14, 0, true});
    placed = place_labels(crowd);
    ASSERT_TRUE(placed.back());
    EXPECT_DOUBLE_EQ(placed.back()->y, 180);
    // Nothing at all to place.
    EXPECT_TRUE(place_labels({}).empty());
}

}  // namespace
}  // namespace bw::desktop
