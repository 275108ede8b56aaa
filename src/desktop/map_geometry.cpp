#include "desktop/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace bw::desktop {

namespace {

std::optional<double> number(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::vector<Km> projected(const Json* points, const Projection& projection) {
    std::vector<Km> out;
    if (!points || !points->is_array()) return out;
    for (const Json& p : *points)
        if (auto km = projection.project(p)) out.push_back(*km);
    return out;
}

double distance(Pixel a, Pixel b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

Km Projection::project(double lat, double lon) const {
    return Km{(lon - lon0) * KM_LON * std::cos(lat0 * std::numbers::pi / 180.0), -(lat - lat0) * KM_LAT};
}

std::optional<Km> Projection::project(const Json& pair) const {
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number() || !pair[1].is_number())
        return std::nullopt;
    const double lat = pair[0].get<double>(), lon = pair[1].get<double>();
    if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
    return project(lat, lon);
}

std::optional<Projection> projection_for(const Json& view) {
    const std::string kind = text_of(view, "view");
    if (kind == "country") return Projection{52.0, 19.2};
    if (kind != "city" && kind != "district") return std::nullopt;
    const Json* center = member(view, "center");
    if (!center || !center->is_array() || center->size() < 2 || !(*center)[0].is_number() ||
        !(*center)[1].is_number())
        return std::nullopt;
    return Projection{(*center)[0].get<double>(), (*center)[1].get<double>()};
}

std::vector<Km> reference_shape(const Json& view, const Projection& projection) {
    const std::string kind = text_of(view, "view");
    if (kind == "country") return projected(member(view, "outline"), projection);
    if (kind == "city") return projected(member(view, "boundary"), projection);
    if (kind != "district") return {};
    const std::string key = text_of(view, "district");
    const Json* districts = member(view, "districts");
    if (!districts || !districts->is_array()) return {};
    for (const Json& d : *districts) {
        if (text_of(d, "key") != key) continue;
        std::vector<Km> polygon = projected(member(d, "polygon"), projection);
        if (polygon.empty()) return polygon;
        Km mean;
        for (const Km& p : polygon) {
            mean.x += p.x;
            mean.y += p.y;
        }
        mean.x /= static_cast<double>(polygon.size());
        mean.y /= static_cast<double>(polygon.size());
        for (Km& p : polygon)
            p = Km{mean.x + (p.x - mean.x) * DISTRICT_FIT, mean.y + (p.y - mean.y) * DISTRICT_FIT};
        return polygon;
    }
    return {};
}

Pixel Viewport::to_pixel(Km km) const {
    return Pixel{width / 2 + (km.x - centre.x) * scale, height / 2 + (km.y - centre.y) * scale};
}

Km Viewport::to_km(Pixel pixel) const {
    if (scale == 0) return centre;
    return Km{centre.x + (pixel.x - width / 2) / scale, centre.y + (pixel.y - height / 2) / scale};
}

void Viewport::fit(const std::vector<Km>& shape) {
    if (shape.empty()) {
        centre = Km{};
        scale = FIT_MARGIN * std::max(1.0, std::min(width, height)) / 10.0;
        return;
    }
    double x0 = shape[0].x, x1 = x0, y0 = shape[0].y, y1 = y0;
    for (const Km& p : shape) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    centre = Km{(x0 + x1) / 2, (y0 + y1) / 2};
    const double box_w = std::max(x1 - x0, 0.5), box_h = std::max(y1 - y0, 0.5);
    scale = FIT_MARGIN * std::min(width / box_w, height / box_h);
}

void Viewport::zoom(double factor, std::optional<Pixel> anchor) {
    if (scale == 0) return;
    const Pixel at = anchor ? *anchor : Pixel{width / 2, height / 2};
    const Km under = to_km(at);
    scale = std::clamp(scale * factor, MIN_SCALE, MAX_SCALE);
    centre = Km{under.x - (at.x - width / 2) / scale, under.y - (at.y - height / 2) / scale};
}

bool Drag::move_to(Pixel now, Viewport& viewport) {
    if (viewport.scale == 0) return false;
    const double dx = now.x - start.x, dy = now.y - start.y;
    if (!moved && std::fabs(dx) + std::fabs(dy) < DRAG_START) return false;
    moved = true;
    viewport.centre = Km{start_centre.x - dx / viewport.scale, start_centre.y - dy / viewport.scale};
    return true;
}

bool inside(const std::vector<Km>& polygon, Km point) {
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Km& a = polygon[i];
        const Km& b = polygon[j];
        if ((a.y > point.y) == (b.y > point.y)) continue;  // both ends on the same side
        const double x = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (point.x < x) in = !in;
    }
    return in;
}

std::optional<Hit> hit_test(const Json& view, const Projection& projection, const Viewport& viewport,
                            Pixel click) {
    if (viewport.scale == 0) return std::nullopt;
    if (text_of(view, "view") == "country") {
        const Json* cities = member(view, "cities");
        if (!cities || !cities->is_array()) return std::nullopt;
        for (const Json& c : *cities) {
            auto lat = number(c, "lat"), lon = number(c, "lon");
            if (!lat || !lon) continue;
            if (distance(viewport.to_pixel(projection.project(*lat, *lon)), click) < CITY_HIT)
                return Hit{"city", text_of(c, "key"), ""};
        }
        return std::nullopt;
    }
    const Json* best = nullptr;
    double best_distance = std::numeric_limits<double>::infinity();
    if (const Json* points = member(view, "points"); points && points->is_array()) {
        for (const Json& p : *points) {
            auto lat = number(p, "lat"), lon = number(p, "lon");
            if (!lat || !lon) continue;
            const double d = distance(viewport.to_pixel(projection.project(*lat, *lon)), click);
            if (d < POINT_HIT && d < best_distance) {  // of equal distances the first stays
                best = &p;
                best_distance = d;
            }
        }
    }
    if (best) return Hit{"point", text_of(*best, "id"), text_of(*best, "district")};
    const Km at = viewport.to_km(click);
    if (const Json* districts = member(view, "districts"); districts && districts->is_array()) {
        for (const Json& d : *districts) {
            std::vector<Km> polygon = projected(member(d, "polygon"), projection);
            if (polygon.size() >= 3 && inside(polygon, at))
                return Hit{"district", text_of(d, "key"), text_of(d, "key")};
        }
    }
    return std::nullopt;
}

std::vector<std::optional<Pixel>> place_labels(const std::vector<MapLabel>& labels) {
    struct Box {
        double left, top, right, bottom;
    };
    auto box_at = [](const MapLabel& l, Pixel centre) {
        return Box{centre.x - l.width / 2 - LABEL_GAP, centre.y - l.height / 2 - LABEL_GAP,
                   centre.x + l.width / 2 + LABEL_GAP, centre.y + l.height / 2 + LABEL_GAP};
    };
    auto overlap = [](const Box& a, const Box& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    std::vector<size_t> order(labels.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return labels[a].priority > labels[b].priority; });
    std::vector<std::optional<Pixel>> placed(labels.size());
    std::vector<Box> taken;
    for (size_t i : order) {
        const MapLabel& l = labels[i];
        const Pixel a = l.anchor;
        // A name on its point moves by its own height; one over a dot goes below it or to a side.
        const double step = l.height + 2 * LABEL_GAP;
        const double down = l.offset > 0 ? l.offset : step;
        const double side = l.width / 2 + (l.offset > 0 ? l.offset - l.height / 2 : 0) + LABEL_GAP;
        const Pixel places[] = {{a.x, a.y - l.offset},
                                {a.x, a.y + down},
                                {a.x + side, a.y},
                                {a.x - side, a.y},
                                {a.x, a.y - l.offset - (l.offset > 0 ? 0 : step)}};
        for (const Pixel& p : places) {
            Box b = box_at(l, p);
            if (std::none_of(taken.begin(), taken.end(), [&](const Box& t) { return overlap(t, b); })) {
                placed[i] = p;
                taken.push_back(b);
                break;
            }
        }
        if (!placed[i] && l.keep) {
            placed[i] = places[0];
            taken.push_back(box_at(l, places[0]));
        }
    }
    return placed;
}

}  // namespace bw::desktop
