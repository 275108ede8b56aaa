// The main window's refresh on the user-interface thread: a club with 60 staff, 30 products and 40
// notifications, drawn once, then refreshed with the same snapshot (which must write no cell and no
// field) and with a snapshot whose money and one stock count change. Goal: under 5 ms a refresh.
// Then the map canvas: one frame of the district view of Warszawa's Śródmieście with 120 objects in the
// district (goal: under 8 ms, so dragging keeps 60 frames per second), fitted and zoomed in far enough
// for the clubs' labels, and one frame of the whole city view of Warszawa.
// Needs a display: `make bench` runs it under xvfb-run.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/i18n.h"
#include "base/paths.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/map_canvas.h"
#include "world/map_view.h"
#include "world/world.h"

namespace {

using bw::Json;

// Serves one made-up club to a real main window and times how long the window takes to show it,
// then times a map canvas drawing into a bitmap. The data runs one way: main widens the product
// catalogue, big_club builds a snapshot from that catalogue, and the connection hands the snapshot
// to the frame on request. main keeps a pointer to the connection, so it can alter the snapshot
// between calls. The map part shares nothing with the main window but the started toolkit, so it
// has to run before the toolkit is shut down.
class FixedConnection : public bw::Connection {
  public:
    explicit FixedConnection(Json club) : club_(std::move(club)) {}
    // The action and its arguments are ignored. The reply holds a copy of club_ as it is at that
    // moment, so an edit to club_ shows up in the next request.
    Json request(const std::string&, const Json&) override { return Json{{"ok", true}, {"club", club_}}; }
    Json club_;
};

// Reads the product list from the current config, so the widened catalogue must be applied before
// this is called.
Json big_club() {
    auto cfg = bw::config::current();
    Json club{{"name", "Klub Pomiarowy"},
              {"day", 12},
              {"money", 54321},
              {"reputation", 55.5},
              {"heat", 21.0},
              {"dirt", 33.0},
              {"unread", 3},
              {"sell_drugs", true},
              {"offer_escort", true},
              {"inventory", Json::object()},
              {"prices", Json::object()},
              {"staff", Json::array()},
              {"candidates", Json::array()},
              {"notifications", Json::array()}};
    int i = 0;
    // Stock rises by ten per product in catalogue order: the first has 0, the second 10, the
    // thirtieth 290.
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it, ++i)
        club["inventory"][it.key()] = 10 * i;
    const char* roles[] = {"barman", "ochrona", "sprzatajacy", "prostytutka", "prawnik"};
    // Role and skill both follow m % 5, so each of the five roles gets twelve people of one skill.
    // For m = 59 that is "prawnik", skill 5, wage 159, morale 40 + 9 = 49.
    for (int m = 0; m < 60; ++m) {
        club["staff"].push_back(Json{{"id", "s" + std::to_string(m)},
                                     {"role", roles[m % 5]},
                                     {"name", "Pracownik " + std::to_string(m)},
                                     {"skill", 1 + m % 5},
                                     {"wage", 100 + m},
                                     {"morale", 40.0 + m % 50},
                                     {"on_strike", false},
                                     {"pp", 10 + m},
                                     {"dp", 20},
                                     {"max_dp", 40},
                                     {"hiv_result", nullptr}});
    }
    for (int c = 0; c < 6; ++c)
        club["candidates"].push_back(Json{{"id", "c" + std::to_string(c)},
                                          {"role", roles[c % 5]},
                                          {"name", "Kandydat " + std::to_string(c)},
                                          {"skill", 3},
                                          {"wage", 150}});
    // Integer division puts four messages on each day: n = 0 to 3 fall on day 1, n = 39 on day 10.
    for (int n = 0; n < 40; ++n)
        club["notifications"].push_back(
            Json{{"day", 1 + n / 4}, {"text", "Wiadomość numer " + std::to_string(n)}});
    return club;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The milliseconds one frame of `view` takes, drawn into a bitmap of the canvas' size; `zoom` > 1
// zooms in about the centre after fitting.
double frame_ms(bw::desktop::MapCanvas* canvas, const Json& view, double zoom) {
    // The canvas must already have its final size here, because the bitmap below is made from its
    // client area.
    canvas->set_view(view, false);
    wxSize size = canvas->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    // Left out of the timing, and needed before viewport() is read: the zoom has to start from the
    // fitted view.
    canvas->draw(dc);  // fits the view
    if (zoom != 1) {
        // A copy, so zooming it changes nothing on the canvas until set_viewport hands it back.
        bw::desktop::Viewport v = canvas->viewport();
        v.zoom(zoom, std::nullopt);
        canvas->set_viewport(v);
    }
    const int FRAMES = 60;
    auto start = std::chrono::steady_clock::now();
    // The mean of 60 equal frames evens out single slow ones; at the goal of 8 ms the loop lasts
    // about half a second.
    for (int f = 0; f < FRAMES; ++f)
        canvas->draw(dc);
    return ms_since(start) / FRAMES;
}

// Draws Warszawa's views; false when the map is missing.
bool map_bench() {
    std::unique_ptr<bw::World> world;
    // A map that can't be loaded ends only this part: the reason is printed, and main does not
    // look at the returned value.
    try {
        world = bw::World::load(bw::velmora_path("map.json"));
    } catch (const std::exception& e) {
        std::printf("map canvas: no map (%s)\n", e.what());
        return false;
    }
    bw::ClubPlace place;
    place.location =
        Json{{"city", "warszawa"}, {"district", "srodmiescie"}, {"lat", 52.2297}, {"lon", 21.0122}};
    place.name = "Klub Pomiarowy";
    // Rival clubs scattered over the district until it holds 120 objects.
    size_t own = world->by_district("warszawa", "srodmiescie").size();
    Json rivals = Json::array();
    // Tops the district up to 120: with 30 objects of its own, 90 rivals are added; with 120 or
    // more, none. They stand in a grid, twelve latitudes to each longitude step, so i = 25 gives
    // latitude 52.2200 + 0.0016 * 1 and longitude 21.0000 + 0.0025 * 2.
    for (size_t i = 0; own + i < 120; ++i)
        rivals.push_back(Json{{"username", "gracz" + std::to_string(i)},
                              {"club_name", "Klub " + std::to_string(i)},
                              {"location", Json{{"city", "warszawa"},
                                                {"district", "srodmiescie"},
                                                {"lat", 52.2200 + 0.0016 * static_cast<double>(i % 12)},
                                                {"lon", 21.0000 + 0.0025 * static_cast<double>(i / 12)}}}});
    Json clubs = bw::rival_objects(rivals);
    Json district = bw::view(*world, place, "district", "warszawa", "srodmiescie", clubs);
    // Gets an empty list, so the scattered rivals are passed to the district view alone.
    Json city = bw::view(*world, place, "city", "warszawa", "", Json::array());
    size_t in_district = 0;
    // The district view also carries points from elsewhere in the city, hence the count by tag; a
    // point without a "district" key counts as outside.
    for (const Json& p : district["points"])
        if (p.value("district", "") == "srodmiescie") ++in_district;

    // Plain new without delete is right here: the frame owns its child canvas and its sizer, and
    // Destroy() disposes of them all.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "map bench", wxDefaultPosition, wxSize(820, 620));
    auto* canvas = new bw::desktop::MapCanvas(frame, [](const bw::desktop::Hit&) {});
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    // No event loop runs here to deliver size events, so the layout is forced; the canvas needs
    // its real size before it is measured and drawn.
    frame->Layout();
    wxSize size = canvas->GetClientSize();
    double fitted = frame_ms(canvas, district, 1);
    double zoomed = frame_ms(canvas, district, 4);
    double whole = frame_ms(canvas, city, 1);
    std::printf("map canvas (%d x %d pixels, a frame drawn into a bitmap):\n", size.x, size.y);
    std::printf("  district view, %zu objects in the district, %zu in the city:\n", in_district,
                district["points"].size());
    std::printf("    fitted:                      %8.3f ms (goal: under 8 ms; ratio to goal %.2f)\n", fitted,
                fitted / 8.0);
    std::printf("    zoomed in, with labels:      %8.3f ms (goal: under 8 ms; ratio to goal %.2f)\n", zoomed,
                zoomed / 8.0);
    std::printf(
        "  city view of Warszawa (%zu districts, %zu objects): %8.3f ms (ratio to the 8 ms goal %.2f)\n",
        city["districts"].size(), city["points"].size(), whole, whole / 8.0);
    frame->Destroy();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bw::set_default("pl");
    bw::config::load(bw::velmora_path("content.json"));
    // Thirty products: the shipped ones and copies under new keys.
    Json content = bw::config::current()->content;
    // The loop below walks this separate copy while it inserts into content["products"], so copies
    // are made of the shipped products and not of other copies.
    Json products = content["products"];
    // Each pass adds one more copy under a new suffix, and the inner size test stops a pass
    // partway. With 12 shipped products, copy 0 brings the total to 24 and copy 1 adds the last 6.
    // A catalogue that already has 30 stays as it is.
    for (int copy = 0; static_cast<int>(content["products"].size()) < 30; ++copy)
        for (auto it = products.begin(); it != products.end() && content["products"].size() < 30; ++it)
            content["products"][it.key() + "_" + std::to_string(copy)] = it.value();
    bw::config::apply(content);

    // wxWidgets needs an application object before wxEntryStart, and this program has its own
    // main, so it supplies one by hand.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "desktop_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    Json club = big_club();
    // The frame takes ownership through the unique_ptr; this raw pointer is only for editing the
    // snapshot and must not be used once the frame is destroyed.
    auto* connection = new FixedConnection(club);
    auto* frame = new bw::desktop::MainFrame(std::unique_ptr<bw::Connection>(connection), "bench", false);
    frame->Show();
    auto start = std::chrono::steady_clock::now();
    frame->call("state", Json::object(), false);
    double first = ms_since(start);

    const int ROUNDS = 200;
    int writes = 0;
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        frame->refresh();
        // Summed over all 200 rounds, so one write in a single round is enough to make the total
        // nonzero.
        writes += frame->last_refresh_writes();
    }
    double same = ms_since(start) / ROUNDS;

    start = std::chrono::steady_clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        // Round 0 sends the values the window already shows (money 54321, count 0 for the first
        // product); from round 1 on, both differ from the round before.
        connection->club_["money"] = 54321 + r;
        connection->club_["inventory"][bw::config::current()->products.begin().key()] = r;
        // The time covers the whole call, including the copying of the snapshot in the connection,
        // and not just the redraw.
        frame->call("state", Json::object(), false);
    }
    double changed = ms_since(start) / ROUNDS;

    std::printf("desktop refresh (60 staff, %zu products, 40 notifications):\n",
                bw::config::current()->products.size());
    std::printf("  first refresh (lists built):   %8.3f ms\n", first);
    std::printf("  same snapshot:                 %8.3f ms, cells and fields written: %d\n", same, writes);
    std::printf("  money and one count changed:   %8.3f ms (goal: under 5 ms; ratio to goal %.2f)\n", changed,
                changed / 5.0);
    frame->Destroy();
    map_bench();
    wxEntryCleanup();
    // Only writes during the unchanged refreshes fail the run; the timings are printed for reading
    // and do not affect the exit code.
    return writes == 0 ? 0 : 1;
}
