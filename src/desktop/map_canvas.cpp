/*
 * Draws a country, city or district map from the view's JSON and turns the mouse into panning,
 * zooming and clicks. set_view stores the JSON and its projection, and the next draw fits the
 * viewport when its scale is 0, which marks a view not fitted yet. draw paints outlines, then
 * dots, and collects the labels on the way, so that their places can be settled together at the
 * end. Wheel, drag and double click change the shared viewport and ask for a repaint, while a
 * press and release without a drag goes through hit_test to the callback. Without a projection
 * only the background is drawn, and clicks and zooming do nothing.
 */
#include "desktop/map_canvas.h"

#include <gtk/gtk.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "base/i18n.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// Some entries share a value: mine and club, current and shop, district and dealer, you and sel.
// They play separate parts, so changing one leaves its twin as it was.
struct Colours {
    wxColour bg{13, 10, 23}, land{23, 18, 38}, edge{74, 63, 107}, district{160, 123, 255}, mine{255, 92, 173},
        current{79, 227, 255}, text{243, 239, 250}, muted{185, 175, 207}, club{255, 92, 173},
        stadium{94, 227, 143}, shop{79, 227, 255}, dealer{160, 123, 255}, venue{255, 154, 107},
        you{255, 228, 92}, sel{255, 228, 92};
};
const Colours MAP_COLOURS;

// A type other than the four named gets the venue colour.
wxColour type_colour(const std::string& type) {
    if (type == "club") return MAP_COLOURS.club;
    if (type == "stadium") return MAP_COLOURS.stadium;
    if (type == "shop") return MAP_COLOURS.shop;
    if (type == "dealer") return MAP_COLOURS.dealer;
    return MAP_COLOURS.venue;
}

// The result is see-through: a runs from 0 (invisible) to 255 (solid), so 34 covers about 13
// percent and what was painted before still shows.
wxColour alpha(const wxColour& c, int a) {
    return wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(a));
}

// A value that is not a number gives nothing, so callers skip the record instead of placing it at
// latitude or longitude 0.
std::optional<double> number(const Json& record, const char* key) {
    const Json& v = part_of(record, key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// A name waiting for its place. Those near the canvas are turned into MapLabel boxes for
// place_labels, while the text and colour stay here for the final drawing.
struct Label {
    Pixel at;       // the point it names
    double offset;  // how far above the point its centre is (0: on it)
    std::string text;
    wxColour colour;
    bool bold;
    int priority;  // who keeps the place where two would cover each other
    // Set for the player's own city and club: the name is drawn even where it has to cover
    // another.
    bool keep = false;
};

}  // namespace

MapCanvas::MapCanvas(wxWindow* parent, OnClick on_click)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxFULL_REPAINT_ON_RESIZE),
      on_click_(std::move(on_click)) {
    // wxAutoBufferedPaintDC needs this style, which also stops the background from being erased
    // before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Nor may GTK give it the focus on a click, or tell screen readers it could take it.
    gtk_widget_set_can_focus(GetHandle(), FALSE);
    Bind(wxEVT_PAINT, &MapCanvas::on_paint, this);
    Bind(wxEVT_LEFT_DOWN, &MapCanvas::on_down, this);
    Bind(wxEVT_LEFT_UP, &MapCanvas::on_up, this);
    Bind(wxEVT_MOTION, &MapCanvas::on_motion, this);
    Bind(wxEVT_MOUSEWHEEL, &MapCanvas::on_wheel, this);
    Bind(wxEVT_LEFT_DCLICK, &MapCanvas::on_double, this);
    // A resize leaves the centre and the scale alone, so the same spot stays in the middle of the
    // canvas.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        sized();
        Refresh();
        e.Skip();
    });
}

void MapCanvas::sized() {
    wxSize size = GetClientSize();
    viewport_.width = size.x;
    viewport_.height = size.y;
}

// With keep false the scale of 0 makes the next draw fit the new view. The fit waits until then
// because it needs the canvas size. An unknown kind of view leaves projection_ empty.
void MapCanvas::set_view(const Json& view, bool keep) {
    view_ = view;
    projection_ = projection_for(view);
    if (!keep) {
        viewport_.scale = 0;
        selected_.clear();
    }
    Refresh();
}

// The id is not looked up in the view: one that matches no point highlights nothing, and an empty
// one clears the selection.
void MapCanvas::select(const std::string& id) {
    if (selected_ == id) return;
    selected_ = id;
    Refresh();
}

// Only centre and scale are taken over; width and height belong to this canvas. A scale of 0 asks
// the next draw for a fresh fit.
void MapCanvas::set_viewport(const Viewport& viewport) {
    viewport_.centre = viewport.centre;
    viewport_.scale = viewport.scale;
    Refresh();
}

void MapCanvas::on_paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

void MapCanvas::draw(wxDC& dc) {
    dc.SetBackground(wxBrush(MAP_COLOURS.bg));
    dc.Clear();
    if (!projection_) return;
    // The size must be current before fit, which divides it by the extent of the shape.
    sized();
    if (viewport_.scale == 0) viewport_.fit(reference_shape(view_, *projection_));
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    const Projection& pr = *projection_;
    auto pixel_of = [&](double lat, double lon) { return viewport_.to_pixel(pr.project(lat, lon)); };
    // Points that cannot be read are skipped, and the path starts at the first readable one, hence
    // the flag instead of an index. The pen is a whole number of pixels, at least 1: a width of
    // 1.5 becomes 2.
    auto polygon = [&](const Json& points, const wxColour& fill, const wxColour& edge, double width) {
        if (!points.is_array() || points.size() < 3) return;
        wxGraphicsPath path = gc->CreatePath();
        bool first = true;
        for (const Json& p : points) {
            std::optional<Km> km = pr.project(p);
            if (!km) continue;
            Pixel px = viewport_.to_pixel(*km);
            if (first)
                path.MoveToPoint(px.x, px.y);
            else
                path.AddLineToPoint(px.x, px.y);
            first = false;
        }
        path.CloseSubpath();
        gc->SetBrush(wxBrush(fill));
        gc->SetPen(wxPen(edge, std::max(1, static_cast<int>(std::nearbyint(width)))));
        gc->DrawPath(path);
    };
    // Dots reuse one graphics brush and pen per colour, and those off the canvas are not drawn.
    std::map<wxUint32, wxGraphicsBrush> brushes;
    // The key holds the width as well, since one edge colour is used both for thin outlines and
    // for thicker ones.
    std::map<std::pair<wxUint32, int>, wxGraphicsPen> pens;
    auto dot = [&](Pixel at, double r, const wxColour& fill, const wxColour& edge, int width) {
        // The margin is radius plus pen width: a dot of radius 7 with a pen of 2 is dropped once
        // its centre is more than 9 pixels outside.
        if (at.x < -r - width || at.y < -r - width || at.x > viewport_.width + r + width ||
            at.y > viewport_.height + r + width)
            return;
        auto brush = brushes.find(fill.GetRGBA());
        if (brush == brushes.end())
            brush = brushes.emplace(fill.GetRGBA(), gc->CreateBrush(wxBrush(fill))).first;
        auto pen = pens.find({edge.GetRGBA(), width});
        if (pen == pens.end())
            pen =
                pens.emplace(std::make_pair(edge.GetRGBA(), width), gc->CreatePen(wxPen(edge, width))).first;
        gc->SetBrush(brush->second);
        gc->SetPen(pen->second);
        gc->DrawEllipse(at.x - r, at.y - r, 2 * r, 2 * r);
    };
    std::vector<Label> labels;
    std::string kind = text_of(view_, "view");
    if (kind == "country") {
        polygon(part_of(view_, "outline"), MAP_COLOURS.land, MAP_COLOURS.edge, 1.5);
        const Json& cities = part_of(view_, "cities");
        if (cities.is_array())
            for (const Json& c : cities) {
                auto lat = number(c, "lat"), lon = number(c, "lon");
                if (!lat || !lon) continue;
                bool mine = flag_of(c, "mine");
                Pixel at = pixel_of(*lat, *lon);
                dot(at, mine ? 7 : 5, mine ? MAP_COLOURS.mine : MAP_COLOURS.district, MAP_COLOURS.bg, 2);
                labels.push_back({at, 16, text_of(c, "name"), mine ? MAP_COLOURS.text : MAP_COLOURS.muted,
                                  mine, mine ? 3 : 1, mine});
            }
    } else {
        polygon(part_of(view_, "boundary"), MAP_COLOURS.land, MAP_COLOURS.edge, 1.5);
        // Empty unless a district is being viewed, which is why the comparisons below first check
        // that it is not empty.
        std::string viewed = kind == "district" ? text_of(view_, "district") : "";
        const Json& districts = part_of(view_, "districts");
        if (districts.is_array())
            for (const Json& d : districts) {
                std::string key = text_of(d, "key");
                // The player's own district is tested first, so it keeps its colour even when it
                // is also the one being viewed.
                if (flag_of(d, "mine"))
                    polygon(part_of(d, "polygon"), alpha(MAP_COLOURS.mine, 34), MAP_COLOURS.mine, 2);
                else if (!viewed.empty() && key == viewed)
                    polygon(part_of(d, "polygon"), alpha(MAP_COLOURS.current, 36), MAP_COLOURS.current, 2);
                else
                    polygon(part_of(d, "polygon"), alpha(MAP_COLOURS.district, 18),
                            alpha(MAP_COLOURS.district, 120), 1);
                auto lat = number(d, "lat"), lon = number(d, "lon");
                if (lat && lon)
                    labels.push_back({pixel_of(*lat, *lon), 0, text_of(d, "name"),
                                      !viewed.empty() && key != viewed ? MAP_COLOURS.muted : MAP_COLOURS.text,
                                      false, key == viewed || flag_of(d, "mine") ? 2 : 1});
            }
        // Dots grow with the zoom between 3 and 7 pixels: a scale of 40 gives 4.8, and from about
        // 58 up the radius stays 7.
        const double r = std::clamp(viewport_.scale * 0.12, 3.0, 7.0);
        const Json& points = part_of(view_, "points");
        // Later types are painted over earlier ones, so clubs end on top. Within a type the inner
        // loop paints the player's own points last, over the others.
        for (const char* type : {"venue", "shop", "dealer", "stadium", "club"}) {
            if (!points.is_array()) break;
            for (int own = 0; own < 2; ++own)
                for (const Json& p : points) {
                    if (text_of(p, "type") != type || flag_of(p, "mine") != (own == 1)) continue;
                    auto lat = number(p, "lat"), lon = number(p, "lon");
                    if (!lat || !lon) continue;
                    bool big = std::string(type) == "stadium" || std::string(type) == "club";
                    bool you = own == 1 && std::string(type) == "club";
                    double radius = big ? 1.5 * r : r;
                    Pixel at = pixel_of(*lat, *lon);
                    bool sel = !selected_.empty() && text_of(p, "id") == selected_;
                    dot(at, radius, you ? MAP_COLOURS.you : type_colour(type),
                        sel ? MAP_COLOURS.sel : MAP_COLOURS.bg, sel ? 3 : 1);
                    // Only stadiums and clubs are named, and only when zoomed in beyond 25 pixels
                    // per kilometre. The offset grows with the radius, so the name stays clear of
                    // its dot.
                    if (big && viewport_.scale > 25)
                        labels.push_back({at, radius + 14, you ? tr("Twój klub") : text_of(p, "name"),
                                          MAP_COLOURS.text, true, you ? 3 : 2, you});
                }
        }
    }
    // Labels in one font and colour share one graphics font, and a label's size is measured once
    // (dragging draws the same labels frame after frame).
    wxFont plain = GetFont();
    wxFont bold = plain.Bold();
    std::map<std::pair<bool, wxUint32>, wxGraphicsFont> fonts;
    // Limits the cache, which outlives a single draw and also survives a change of view. It is
    // emptied before the loop starts filling it.
    if (extents_.size() > 4096) extents_.clear();
    // Pointers into labels, so labels must not grow from here on. Entry i of visible and entry i
    // of boxes describe the same name.
    std::vector<const Label*> visible;
    std::vector<MapLabel> boxes;
    for (const Label& l : labels) {
        // The test is on the named point, with a margin, because a name can reach into the canvas
        // while its point lies just outside.
        if (l.at.x < -200 || l.at.x > viewport_.width + 200 || l.at.y < -50 || l.at.y > viewport_.height + 50)
            continue;
        // Colour is not part of the key, as it does not change the size; weight does. An entry
        // that already exists is used without measuring.
        auto [size, fresh] = extents_.try_emplace((l.bold ? "b" : "n") + l.text);
        if (fresh) {
            gc->SetFont(l.bold ? bold : plain, l.colour);
            gc->GetTextExtent(wx(l.text), &size->second.first, &size->second.second);
        }
        visible.push_back(&l);
        boxes.push_back({l.at, l.offset, size->second.first, size->second.second, l.priority, l.keep});
    }
    // The legend's strip along the bottom and the credit at the top right are no place for a name.
    const wxString credit = wx(tr("dane: © autorzy OpenStreetMap"));
    double credit_w = 0, credit_h = 0;
    gc->SetFont(plain, MAP_COLOURS.muted);
    gc->GetTextExtent(credit, &credit_w, &credit_h);
    // The highest possible priority puts the two reserved strips ahead of all names, and keep
    // makes sure they are taken. They come after the names in boxes, so the indices shared with
    // visible stay valid.
    const int first = std::numeric_limits<int>::max();
    boxes.push_back({{viewport_.width / 2, viewport_.height - 14}, 0, viewport_.width, 24, first, true});
    boxes.push_back(
        {{viewport_.width - 8 - credit_w / 2, 6 + credit_h / 2}, 0, credit_w, credit_h, first, true});
    // Names that would cover each other move below or beside their points, or are left out (the
    // list beside the map has them all).
    const std::vector<std::optional<Pixel>> places = place_labels(boxes);
    // Runs over visible, not places, because the last two places belong to the reserved strips and
    // have no text here.
    for (size_t i = 0; i < visible.size(); ++i) {
        if (!places[i]) continue;
        const Label& l = *visible[i];
        auto style = std::make_pair(l.bold, l.colour.GetRGBA());
        auto font = fonts.find(style);
        if (font == fonts.end())
            font = fonts.emplace(style, gc->CreateFont(l.bold ? bold : plain, l.colour)).first;
        gc->SetFont(font->second);
        // places holds centres while DrawText wants the top left corner: a name 40 wide centred at
        // x 100 starts at 80.
        gc->DrawText(wx(l.text), places[i]->x - boxes[i].width / 2, places[i]->y - boxes[i].height / 2);
    }
    // The legend along the bottom and the map data's credit at the top right.
    gc->SetFont(plain, MAP_COLOURS.muted);
    double x = 8;
    const double height = viewport_.height, width = viewport_.width;
    const std::pair<wxColour, const char*> legend[] = {
        {MAP_COLOURS.you, N_("twój klub")},   {MAP_COLOURS.club, N_("konkurencja")},
        {MAP_COLOURS.stadium, N_("stadion")}, {MAP_COLOURS.shop, N_("sklep")},
        {MAP_COLOURS.dealer, N_("diler")},    {MAP_COLOURS.venue, N_("lokal")}};
    // Each entry takes a dot of 10, a gap of 4, its text and a gap of 8. With a first text 40
    // wide, the dots start at x 8 and 70.
    for (const auto& [colour, word_text] : legend) {
        gc->SetBrush(wxBrush(colour));
        gc->SetPen(wxPen(MAP_COLOURS.bg, 1));
        gc->DrawEllipse(x, height - 18, 10, 10);
        double w = 0, h = 0;
        wxString shown = wx(tr(word_text));
        gc->GetTextExtent(shown, &w, &h);
        gc->DrawText(shown, x + 14, height - 22);
        x += 22 + w;
    }
    gc->SetFont(plain, MAP_COLOURS.muted);
    gc->DrawText(credit, width - 8 - credit_w, 6);
}

void MapCanvas::on_down(wxMouseEvent& e) {
    // The centre at the press is kept because move_to works out each new centre from it.
    drag_ =
        Drag{Pixel{static_cast<double>(e.GetX()), static_cast<double>(e.GetY())}, viewport_.centre, false};
    // With the mouse captured, motion and the release still arrive when the pointer leaves the
    // canvas.
    if (!HasCapture()) CaptureMouse();
}

void MapCanvas::on_motion(wxMouseEvent& e) {
    if (!drag_ || !e.LeftIsDown()) return;
    if (drag_->move_to(Pixel{static_cast<double>(e.GetX()), static_cast<double>(e.GetY())}, viewport_))
        Refresh();
}

void MapCanvas::on_up(wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    if (!drag_) return;
    // Read before the reset, which destroys the drag. A press that became a drag must not count as
    // a click as well.
    bool moved = drag_->moved;
    drag_.reset();
    if (moved || !projection_) return;
    std::optional<Hit> hit = hit_test(view_, *projection_, viewport_,
                                      Pixel{static_cast<double>(e.GetX()), static_cast<double>(e.GetY())});
    // The callback comes last, when the drag is gone and the view is no longer read here, so it
    // may set a new view.
    if (hit && on_click_) on_click_(*hit);
}

void MapCanvas::on_wheel(wxMouseEvent& e) {
    if (!projection_) return;
    // The two factors are reciprocal, so a step in and a step out restore the scale unless a limit
    // cut one short.
    viewport_.zoom(e.GetWheelRotation() > 0 ? 1.25 : 0.8,
                   Pixel{static_cast<double>(e.GetX()), static_cast<double>(e.GetY())});
    Refresh();
}

void MapCanvas::on_double(wxMouseEvent& e) {
    if (!projection_) return;
    // The first press and release have already gone through on_up as a click. If that set a new
    // view, the scale is 0 until the next draw and this zoom does nothing.
    viewport_.zoom(2, Pixel{static_cast<double>(e.GetX()), static_cast<double>(e.GetY())});
    Refresh();
}

}  // namespace bw::desktop
