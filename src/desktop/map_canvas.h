// MapCanvas: the picture of a map view for sighted players, who drag, zoom (wheel, double click) and
// click on it. It never takes the focus: everything it shows is also in the map page's list. The
// geometry (projection, fitting, zoom, drag, hit test) lives in map_geometry.h.
#pragma once

#include <wx/dc.h>
#include <wx/panel.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "desktop/map_geometry.h"

namespace bw::desktop {

class MapCanvas : public wxPanel {
  public:
    // Called with what a click hit: ("city", key, ""), ("district", key, key), ("point", id, district).
    using OnClick = std::function<void(const Hit&)>;
    MapCanvas(wxWindow* parent, OnClick on_click);

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // A new view; `keep` keeps the zoom, the pan and the selection (a reload of the same level).
    void set_view(const Json& view, bool keep);
    const std::string& selected() const { return selected_; }
    void select(const std::string& id);
    const Viewport& viewport() const { return viewport_; }
    void set_viewport(const Viewport& viewport);

    // Draws the view into a DC of the canvas' size (the paint handler's buffer, or a bitmap).
    void draw(wxDC& dc);

  private:
    void on_paint(wxPaintEvent&);
    void on_down(wxMouseEvent&);
    void on_up(wxMouseEvent&);
    void on_motion(wxMouseEvent&);
    void on_wheel(wxMouseEvent&);
    void on_double(wxMouseEvent&);
    void sized();

    OnClick on_click_;
    Json view_;
    std::optional<Projection> projection_;
    Viewport viewport_;
    std::string selected_;
    std::optional<Drag> drag_;
    // Measured label sizes by font weight ("b" or "n") and text.
    std::unordered_map<std::string, std::pair<double, double>> extents_;
};

}  // namespace bw::desktop
