// The neon frame clock of an idle game window: the process's CPU time while the decorations move with
// animations on (goal: under 2 % of one core), and with them off no frame and no running timer. Needs a
// display: `make bench` runs it under xvfb-run.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "base/paths.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/neon.h"

namespace {

using bw::Json;

// Opens the main window on a fixed club and compares the process's CPU clock with wall time while
// the event loop runs for set stretches. The stretches build on one another: settling, everything
// animated, each kind of decoration hidden in turn, then animations off. The frame clock's running
// totals are read before and after a stretch, and their difference tells what happened in it. The
// exit code rests on the last stretch alone, not on the CPU goal.
class FixedConnection : public bw::Connection {
  public:
    Json request(const std::string&, const Json&) override {
        return Json{{"ok", true},
                    {"club",
                     {{"name", "Klub Pomiarowy"},
                      {"day", 3},
                      {"money", 15000},
                      {"reputation", 42.0},
                      {"heat", 61.0},
                      {"dirt", 20.0},
                      {"unread", 0},
                      {"notifications", Json::array()}}}};
    }
};

// Counts the CPU time of all threads of the process and stands still while it sleeps, so dividing
// by wall time gives the share of one core: 0.08 s over 4 s is 2 %.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the event loop for `seconds` of wall time.
void run_for(double seconds) {
    wxEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    // A one-shot timer ends the loop from inside; until then the window's own timers and paints
    // are served as usual.
    stop.StartOnce(static_cast<int>(seconds * 1000));
    loop.Run();
}

}  // namespace

int main(int argc, char** argv) {
    bw::set_default("pl");
    bw::config::load(bw::velmora_path("content.json"));
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "neon_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    auto* frame = new bw::desktop::MainFrame(std::make_unique<FixedConnection>(), "bench", false);
    // The counters used below belong to NeonAnimator; with any other animator the cast gives null
    // and there is nothing to measure.
    auto* clock = dynamic_cast<bw::desktop::NeonAnimator*>(&frame->animator());
    if (!clock) {
        std::fprintf(stderr,
                     "neon_bench: the window made no decorations (a screen reader or high contrast?)\n");
        return 1;
    }
    // Changing the setting is paired with a recheck() of the clock, here and again when animations
    // are switched off.
    frame->settings()["animations"] = true;
    frame->Show();
    frame->call("state", Json::object(), false);
    clock->recheck();
    run_for(1.5);  // the first values count up and settle

    const double SECONDS = 4.0;
    const long frames_before = clock->frames();
    const double cpu_before = cpu_seconds();
    run_for(SECONDS);
    const double busy = (cpu_seconds() - cpu_before) / SECONDS * 100;
    const double fps = (clock->frames() - frames_before) / SECONDS;

    // Where the time goes: the same with each kind of decoration hidden in turn (a hidden one is not
    // painted, though the clock still ticks for it).
    auto kinds = std::vector<std::pair<const char*, std::function<bool(wxWindow*)>>>{
        {"meters", [](wxWindow* w) { return dynamic_cast<bw::desktop::NeonMeter*>(w) != nullptr; }},
        {"line", [](wxWindow* w) { return dynamic_cast<bw::desktop::NeonLine*>(w) != nullptr; }},
        {"equalizer", [](wxWindow* w) { return dynamic_cast<bw::desktop::Equalizer*>(w) != nullptr; }},
        {"all drawn ones", [](wxWindow* w) { return dynamic_cast<bw::desktop::FxWindow*>(w) != nullptr; }},
    };
    std::vector<std::pair<const char*, double>> without;
    // Each figure is what remains without that kind, so its cost is the difference from busy: 1.5
    // % in all and 1.1 % without meters means about 0.4 % for meters.
    for (auto& [name, is] : kinds) {
        std::vector<wxWindow*> hidden;
        std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
            for (wxWindow* c : w->GetChildren()) {
                // Only windows that were showing are noted, so restoring them does not reveal any
                // that were hidden before.
                if (is(c) && c->IsShown()) {
                    c->Hide();
                    hidden.push_back(c);
                }
                visit(c);
            }
        };
        visit(frame);
        const double cpu0 = cpu_seconds();
        run_for(2.0);
        without.emplace_back(name, (cpu_seconds() - cpu0) / 2.0 * 100);
        // Shown again before the next kind is tried; otherwise the savings would add up from one
        // kind to the next.
        for (wxWindow* w : hidden)
            w->Show();
    }

    frame->settings()["animations"] = false;
    clock->recheck();
    // Read after recheck(), so that work done in switching off is not counted against the quiet
    // stretch.
    const long frames_off = clock->frames(), starts_off = clock->starts();
    const double cpu_off = cpu_seconds();
    // Falls inside the measured stretch on purpose: if a refresh started the timer again, starts()
    // would reveal it.
    frame->refresh();
    run_for(2.0);
    const double busy_off = (cpu_seconds() - cpu_off) / 2.0 * 100;

    std::printf("neon decorations of an idle game window (%zu on the clock):\n", clock->members());
    std::printf(
        "  animations on:  %5.1f frames/s, CPU %.2f %% of one core (goal: under 2 %%; ratio to goal %.2f: "
        "%s)\n",
        fps, busy, busy / 2.0, busy < 2.0 ? "met" : "NOT MET");
    for (const auto& [name, busy_without] : without)
        std::printf("    without painting the %-16s %5.2f %% of one core\n",
                    (std::string(name) + ":").c_str(), busy_without);
    std::printf(
        "  animations off: %ld frames, %ld timer starts, timer running: %s, CPU %.2f %% of one core\n",
        clock->frames() - frames_off, clock->starts() - starts_off, clock->running() ? "yes" : "no",
        busy_off);
    // Three separate signs are needed, since a timer could be running without having drawn a frame
    // yet. Worked out before Destroy(), while the clock is still there to ask.
    const bool quiet = clock->frames() == frames_off && clock->starts() == starts_off && !clock->running();
    frame->Destroy();
    wxEntryCleanup();
    return quiet ? 0 : 1;
}
