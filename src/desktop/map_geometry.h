// The map canvas's geometry without a window: latitude and longitude projected to kilometres around a
// reference point, kilometres to pixels of the canvas and back, fitting a view to the canvas, zooming
// about the mouse, the drag that must move 5 pixels before it pans, and hit testing of cities, points
// and district polygons. Plain values and functions; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bw::desktop {

inline constexpr double KM_LAT = 110.574;  // km per degree of latitude
inline constexpr double KM_LON = 111.32;   // km per degree of longitude at the equator
inline constexpr double MIN_SCALE = 0.2;   // pixels per km
inline constexpr double MAX_SCALE = 3000;
inline constexpr double DRAG_START = 5;  // pixels (|dx| + |dy|) before a press becomes a drag
inline constexpr double CITY_HIT = 10;   // pixels from a city's dot
inline constexpr double POINT_HIT = 9;   // pixels from an object's dot
inline constexpr double FIT_MARGIN = 0.92;
inline constexpr double DISTRICT_FIT = 1.7;  // a district view shows its polygon enlarged this much

struct Km {
    double x = 0, y = 0;  // east, south (north is up on the screen)
};
struct Pixel {
    double x = 0, y = 0;
};

// Kilometres east and south of a reference point.
struct Projection {
    double lat0 = 0, lon0 = 0;
    Km project(double lat, double lon) const;
    // A [latitude, longitude] pair; nullopt for anything else.
    std::optional<Km> project(const Json& pair) const;
};

// The projection of a map view: around (52.0, 19.2) for the country, around the view's `center` for
// a city or a district; nullopt for other views (and for a city without a usable centre).
std::optional<Projection> projection_for(const Json& view);

// The shape a view is fitted to, projected: the country's outline, the city's boundary, or the
// district's polygon enlarged DISTRICT_FIT times around the mean of its vertices.
std::vector<Km> reference_shape(const Json& view, const Projection& projection);

// Where the canvas looks: the centre in km, the scale in pixels per km (0: not fitted yet), and the
// canvas's client size in pixels.
struct Viewport {
    Km centre;
    double scale = 0;
    double width = 0, height = 0;

    Pixel to_pixel(Km km) const;
    Km to_km(Pixel pixel) const;
    // Centre on the middle of the shape's bounding box and scale it to FIT_MARGIN of the canvas, each
    // side of the box taken as at least half a kilometre. Without a shape: 10 km around the origin.
    void fit(const std::vector<Km>& shape);
    // Scale by `factor` within MIN_SCALE..MAX_SCALE, keeping the km point under `anchor` (the client
    // centre when none) where it is. Nothing without a scale.
    void zoom(double factor, std::optional<Pixel> anchor = std::nullopt);
};

// A press of the left button that may become a drag.
struct Drag {
    Pixel start;
    Km start_centre;
    bool moved = false;
    // The pointer is at `now`: once it has gone DRAG_START pixels from the start, the viewport's
    // centre follows it. Returns whether the view moved.
    bool move_to(Pixel now, Viewport& viewport);
};

// What a click on the canvas hits: ("city", key, ""), ("point", id, its district) or
// ("district", key, key).
struct Hit {
    std::string kind, key, district;
    bool operator==(const Hit&) const = default;
};
std::optional<Hit> hit_test(const Json& view, const Projection& projection, const Viewport& viewport,
                            Pixel click);

// Even-odd rule: a horizontal ray from the point crosses an odd number of the polygon's edges.
bool inside(const std::vector<Km>& polygon, Km point);

// A name to write on the map: by its point `anchor`, centred `offset` pixels above it (0: on it),
// `width` x `height` pixels. One that must be seen (`keep`) is written even where nothing is free.
struct MapLabel {
    Pixel anchor;
    double offset = 0;
    double width = 0, height = 0;
    int priority = 0;
    bool keep = false;
};
inline constexpr double LABEL_GAP = 2;  // pixels kept free around a label

// Where each label is written (its centre), so that no two cover each other: the labels in order of
// priority (then as given) take the first free place of their own: above the dot (a name of an area:
// on its point), below, right of it, left of it (a name of an area: then above its point). A label
// with no free place is left out (nullopt), unless it is kept: then it goes to its first place.
std::vector<std::optional<Pixel>> place_labels(const std::vector<MapLabel>& labels);

}  // namespace bw::desktop
