// The main window's refresh on the user-interface thread: a club with 60 staff, 30 products and 40
// notifications, drawn once, then refreshed with the same snapshot (which must write no cell and no
// field) and with a snapshot whose money and one stock count change. Goal: under 5 ms a refresh.
// Needs a display: `make bench` runs it under xvfb-run.
#include <wx/app.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/i18n.h"
#include "base/paths.h"
#include "content/config.h"
#include "desktop/main_frame.h"

namespace {

using bw::Json;

class FixedConnection : public bw::Connection {
  public:
    explicit FixedConnection(Json club) : club_(std::move(club)) {}
    Json request(const std::string&, const Json&) override { return Json{{"ok", true}, {"club", club_}}; }
    Json club_;
};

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
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it, ++i)
        club["inventory"][it.key()] = 10 * i;
    const char* roles[] = {"barman", "ochrona", "sprzatajacy", "prostytutka", "prawnik"};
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
    for (int n = 0; n < 40; ++n)
        club["notifications"].push_back(
            Json{{"day", 1 + n / 4}, {"text", "Wiadomość numer " + std::to_string(n)}});
    return club;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bw::set_default("pl");
    bw::config::load(bw::velmora_path("content.json"));
    // Thirty products: the shipped ones and copies under new keys.
    Json content = bw::config::current()->content;
    Json products = content["products"];
    for (int copy = 0; static_cast<int>(content["products"].size()) < 30; ++copy)
        for (auto it = products.begin(); it != products.end() && content["products"].size() < 30; ++it)
            content["products"][it.key() + "_" + std::to_string(copy)] = it.value();
    bw::config::apply(content);

    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "desktop_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    Json club = big_club();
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
        writes += frame->last_refresh_writes();
    }
    double same = ms_since(start) / ROUNDS;

    start = std::chrono::steady_clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
        connection->club_["money"] = 54321 + r;
        connection->club_["inventory"][bw::config::current()->products.begin().key()] = r;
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
    wxEntryCleanup();
    return writes == 0 ? 0 : 1;
}
