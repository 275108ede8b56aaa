// The night cycle driven by a fake clock: the night window on the Warsaw wall clock, the control plan,
// whole nights pass by pass, restarts in the middle of a night and after it, a lost or damaged state
// file, failing passes, the thread, and the cycle record in the account layer's replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "server/account_fixture.h"
#include "server/live/night_cycle.h"

namespace bw::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A time stamp from a UTC calendar date and time.
double utc(int year, int month, int day, int hour, int minute, int second = 0) {
    // Zeroed fields matter because timegm reads the whole struct. It takes the fields as UTC
    // whatever the machine's own zone is, so the expected stamps don't depend on where the tests
    // run.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<double>(timegm(&tm));
}

// Warsaw in summer (CEST, UTC+2) and in winter (CET, UTC+1).
double summer(int year, int month, int day, int hour, int minute, int second = 0) {
    // The offset is fixed, not looked up, so the caller must pick the helper that matches the
    // date: summer 22:00 becomes 20:00 UTC. The shift is made on seconds, so hours 0 and 1
    // correctly land on the previous UTC day.
    return utc(year, month, day, hour, minute, second) - 2 * 3600;
}
// Same rule with one hour: winter 22:00 becomes 21:00 UTC. A night across a clock change needs one
// helper for its start and the other for its end.
double winter(int year, int month, int day, int hour, int minute, int second = 0) {
    return utc(year, month, day, hour, minute, second) - 3600;
}

// Fixture with a clock the test moves by hand. The cycle reads now_ through a lambda, while step()
// takes its time as an argument, so a test that calls step() with another time leaves now_ where
// it was. The cycle refers to the engine, so it has to be destroyed before the engine is replaced
// or torn down.
class NightCycleTest : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        set_default("pl");
        ASSERT_FALSE(Zone::warsaw().fallback()) << "the tests need tzdata's Europe/Warsaw";
        // Noon lies outside the default night, so no night is due until a test moves the clock or
        // steps to a later time.
        now_ = summer(2026, 6, 10, 12, 0);
    }
    void TearDown() override {
        // The cycle goes first because it still refers to the engine that the base class takes
        // down.
        cycle_.reset();
        AccountTest::TearDown();
    }

    std::filesystem::path state_file() const { return dir_ / "night.json"; }

    // A fresh cycle on the state file, as after a start of the server.
    NightCycle& make_cycle(const std::string& seed = "plan") {
        // The old cycle is destroyed before the new one is built; assigning alone would construct
        // the new one, which reads the state file, while the old one was still alive.
        cycle_.reset();
        cycle_ = std::make_unique<NightCycle>(
            *engine_, state_file(), [this] { return now_; }, Zone::warsaw(), seed);
        return *cycle_;
    }

    // A restart of the whole server: engine on its save file, service, cycle on its state file.
    NightCycle& restart() {
        // The cycle must be gone before start() sets up the engine again. Tests that need clubs to
        // survive call restart() once before adding them, so that the engine already works on
        // clubs.json.
        cycle_.reset();
        start("", (dir_ / "clubs.json").string());
        return make_cycle();
    }

    // Changes balance constants of the content in force.
    void balance(const Json& change) {
        // Works on a copy and applies it whole. The update merges by key, so constants not named
        // keep their value, including those set by an earlier call in the same test.
        Json content = config::current()->content;
        content["balance"].update(change);
        config::apply(content);
    }

    std::string add_club(const std::string& name, double heat = 0) {
        Json r = engine_->handle({{"action", "new_game"}, {"name", name}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        std::string id = r["club"]["player_id"];
        // Heat is written straight into the club in memory, so a test can choose whether a police
        // control finds it without playing up to that heat.
        engine_->clubs().find(id)->heat = heat;
        return id;
    }
    // The id must belong to a club of the current engine, as the result of find() is dereferenced
    // directly. Look the club up again after restart() instead of keeping the reference.
    Club& club(const std::string& id) { return *engine_->clubs().find(id); }

    // Passes every `every` seconds from now up to and including `until`.
    void run_until(double until, double every = 300) {
        // The last pass falls exactly on `until` when the distance is a multiple of `every`. From
        // 21:58 to 22:00:30 by 60 seconds the passes are at 21:58, 21:59 and 22:00.
        for (; now_ <= until; now_ += every)
            cycle_->step(now_);
        // The clock ends on `until` even if no pass fell there, and the next call starts with a
        // pass at that moment, so the same time may be stepped twice.
        now_ = until;
    }

    // Reads the file from disk, so comparing it with state() shows that memory and file agree.
    Json saved_state() const { return parse_json(read_text(state_file())); }

    std::unique_ptr<NightCycle> cycle_;
};

// A saved night state beginning at `start`, `hours` long, in `ticks` slices, none played.
std::string night_text(double start, int hours, int64_t ticks) {
    // The end is counted in elapsed hours, which matches the wall clock for nights without a clock
    // change. Json::array() is spelled out so that the lists are saved as empty arrays.
    return Json{{"night",
                 {{"start", start},
                  {"end", start + hours * 3600.0},
                  {"ticks", ticks},
                  {"done", 0},
                  {"controls", Json::array()},
                  {"controlled", Json::array()}}}}
        .dump();
}

// The labels of the night log entries whose text starts with `prefix`.
std::vector<std::string> labels_of(const Json& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : log) {
        // Searching backwards from position 0 can match at the very beginning and nowhere else, so
        // this is a prefix test. Log order is kept, which lets callers check sequence and
        // duplicates along with the labels.
        if (e["text"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(e["time"]);
    }
    return out;
}

// The planned slice labels of a default night: "22:05" ... "06:00", from `first` to `last` (1-based).
std::vector<std::string> slice_labels(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) {
        // A slice is labelled with its end. Slice 1 gives 1325 minutes, 22:05; slice 24 gives
        // 1440, which wraps to 00:00; slice 96 gives 1800, which wraps to 360, 06:00.
        int minutes = (22 * 60 + 5 * n) % (24 * 60);
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
        out.push_back(text);
    }
    return out;
}

// ---- the night window ----

TEST_F(NightCycleTest, WindowPhaseAndNextNightAroundTheNightHours) {
    NightCycle& cycle = make_cycle();
    struct Case {
        const char* label;
        double now;
        const char* phase;
        double start, end, next;
    };
    // By day the reported night is the coming one, so start and next are equal. During a night,
    // start is the running night and next is the one after it: at 05:59 on the 10th they are the
    // 9th and the 10th.
    const double today = summer(2026, 6, 10, 22, 0), tomorrow = summer(2026, 6, 11, 22, 0);
    const double yesterday = summer(2026, 6, 9, 22, 0);
    // clang-format off
    const Case cases[] = {
        {"21:59:59 is still day",       summer(2026, 6, 10, 21, 59, 59), "day",   today,     today + 8 * 3600,     today},
        {"22:00:00 the night begins",   today,                           "night", today,     today + 8 * 3600,     tomorrow},
        {"midnight belongs to it",      summer(2026, 6, 11, 0, 0),       "night", today,     today + 8 * 3600,     tomorrow},
        {"05:59 yesterday's night",     summer(2026, 6, 10, 5, 59),      "night", yesterday, yesterday + 8 * 3600, today},
        {"06:00 it is over",            summer(2026, 6, 10, 6, 0),       "day",   today,     today + 8 * 3600,     today},
    };
    // clang-format on
    for (const Case& c : cases) {
        Json info = cycle.info(c.now);
        // The whole record is compared, so an added or missing field fails too. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(info, (Json{{"phase", c.phase},
                              {"server_time", c.now},
                              {"night_start", c.start},
                              {"night_end", c.end},
                              {"next_night_start", c.next},
                              {"start_label", "22:00"},
                              {"end_label", "06:00"}}))
            << c.label;
    }
    now_ = summer(2026, 6, 10, 21, 0);
    // Without an argument the record is made for the injected clock's time.
    EXPECT_EQ(cycle.info()["server_time"], now_);
    // Labels cut the seconds off without rounding: 23:07:59 stays 23:07.
    EXPECT_EQ(cycle.label(summer(2026, 6, 10, 23, 7, 59)), "23:07");
    EXPECT_EQ(cycle.label(winter(2026, 1, 5, 0, 0)), "00:00");
}

TEST_F(NightCycleTest, NightsAcrossTheClockChangesLastNineAndSevenHours) {
    NightCycle& cycle = make_cycle();
    // The last Sundays of October and March 2026 are the 25th and the 29th.
    auto [autumn_start, autumn_end] = cycle.window(summer(2026, 10, 24, 23, 0));
    // The end comes from the wall clock, not from start plus eight hours. In autumn 22:00 CEST is
    // 20:00 UTC and 06:00 CET is 05:00 UTC, nine hours later.
    EXPECT_EQ(autumn_start, summer(2026, 10, 24, 22, 0));
    EXPECT_EQ(autumn_end, winter(2026, 10, 25, 6, 0));
    EXPECT_EQ(autumn_end - autumn_start, 9 * 3600);
    // In spring 22:00 CET is 21:00 UTC and 06:00 CEST is 04:00 UTC, seven hours later.
    auto [spring_start, spring_end] = cycle.window(winter(2026, 3, 28, 23, 0));
    EXPECT_EQ(spring_start, winter(2026, 3, 28, 22, 0));
    EXPECT_EQ(spring_end, summer(2026, 3, 29, 6, 0));
    EXPECT_EQ(spring_end - spring_start, 7 * 3600);
    EXPECT_EQ(cycle.info(autumn_end - 1)["end_label"], "06:00");
}

TEST_F(NightCycleTest, OtherNightHoursComeFromTheContent) {
    // This night lies within one calendar day, so 00:30 comes before its start and the night
    // reported is the one at 01:00 on the same date.
    balance({{"NIGHT_START_HOUR", 1}, {"NIGHT_HOURS", 3}});
    NightCycle& cycle = make_cycle();
    Json info = cycle.info(winter(2026, 1, 5, 0, 30));
    EXPECT_EQ(info["phase"], "day");
    EXPECT_EQ(info["night_start"], winter(2026, 1, 5, 1, 0));
    EXPECT_EQ(info["start_label"], "01:00");
    EXPECT_EQ(info["end_label"], "04:00");
}

// ---- the plan of a night ----

TEST_F(NightCycleTest, SlicesPerNightRoundHalvesToEvenAndAreAtLeastOne) {
    struct Case {
        int hours, minutes;
        int64_t ticks;
    };
    // clang-format off
    const Case cases[] = {
        {8, 5,   96},
        {1, 120, 1},   // 0.5 rounds to 0, then the minimum
        {3, 120, 2},   // 1.5 rounds to 2
        {5, 120, 2},   // 2.5 rounds to 2
        {8, 7,   69},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both constants are set in each case, so nothing carries over from the one before. The
        // count is hours times 60 over the slice length: 480 / 7 is 68.57 and gives 69.
        balance({{"NIGHT_HOURS", c.hours}, {"NIGHT_TICK_MINUTES", c.minutes}});
        // With the file left in place, the new cycle would resume the previous case's night and
        // keep its slice count.
        std::filesystem::remove(state_file());
        NightCycle& cycle = make_cycle();
        cycle.step(summer(2026, 6, 10, 22, 0));
        EXPECT_EQ(cycle.state()["ticks"], c.ticks) << c.hours << " h by " << c.minutes << " min";
    }
}

TEST_F(NightCycleTest, ControlsLieInsideTheMarginsAtLeastTheGapApartWithOneForHighHeat) {
    const double start = summer(2026, 6, 10, 22, 0), end = start + 8 * 3600;
    // The control times depend on the seed, so the rules are checked on several plans and not on
    // one lucky draw.
    for (const char* seed : {"a", "b", "c", "d", "e", "f"}) {
        std::filesystem::remove(state_file());
        NightCycle& cycle = make_cycle(seed);
        cycle.step(start);
        const Json plan = cycle.state()["controls"];
        ASSERT_EQ(plan.size(), 5u) << seed;
        int high = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            double at = plan[i]["at"];
            // Margins are ten minutes at each end of the night, and the default gap between
            // controls is thirty minutes.
            EXPECT_GE(at, start + 600) << seed;
            EXPECT_LE(at, end - 600) << seed;
            if (i > 0) {
                // Stamps of this size are stored in steps of about 0.0000002 seconds, so a gap of
                // exactly 1800 may come out slightly short; the tolerance covers a few such steps.
                EXPECT_GE(at - plan[i - 1]["at"].get<double>(), 1800 - 1e-6) << seed;
            }
            EXPECT_EQ(plan[i]["done"], false);
            // The bool adds 0 or 1, which counts the controls marked high.
            high += plan[i]["high"].get<bool>();
        }
        EXPECT_EQ(high, 1) << seed;
    }
}

TEST_F(NightCycleTest, TooManyControlsForTheGapAreSpreadEvenlyAndNoneMeansNone) {
    const double start = summer(2026, 6, 10, 22, 0);
    // Twenty controls four hours apart would need 19 gaps, 76 hours, far more than the night has.
    balance({{"POLICE_CONTROLS", 20}, {"POLICE_CONTROL_GAP_MINUTES", 240}});
    NightCycle& cycle = make_cycle();
    cycle.step(start);
    const Json plan = cycle.state()["controls"];
    ASSERT_EQ(plan.size(), 20u);
    // The span inside the margins is 28800 - 1200 = 27600 seconds. Divided by 20 it gives a
    // spacing of 1380, so the first control is at 22:10 and the last at 05:27.
    for (size_t i = 0; i < plan.size(); ++i)
        EXPECT_DOUBLE_EQ(plan[i]["at"].get<double>(), start + 600 + 1380.0 * static_cast<double>(i)) << i;
    EXPECT_EQ(cycle.label(plan[0]["at"]), "22:10");

    cycle_.reset();
    // Without the file the next cycle has no saved plan to resume and must draw up one from the
    // changed constants.
    std::filesystem::remove(state_file());
    balance({{"POLICE_CONTROLS", 0}});
    LogLines log;
    NightCycle& quiet = make_cycle();
    quiet.step(start);
    EXPECT_EQ(quiet.state()["controls"], Json::array());
    // One late pass is enough to bring the night from its beginning to its end, even with no
    // control planned.
    quiet.step(start + 8 * 3600);
    EXPECT_TRUE(quiet.state().is_null());
    EXPECT_THAT(log.all(), Contains(HasSubstr("INFO Noc się zaczęła (22:00), 0 kontroli policji")));
    EXPECT_THAT(log.all(), Contains(HasSubstr("INFO Noc się skończyła (06:00)")));
}

// ---- whole nights ----

TEST_F(NightCycleTest, AWholeNightPassByPassBeginsTicksControlsAndEnds) {
    balance({{"GUESTS_PER_FIGHT", 100000}});  // police called to a fight would warm the calm club up
    std::string hot = add_club("Gorący", 60);
    std::string calm = add_club("Spokojny", 0);
    LogLines log;
    NightCycle& cycle = make_cycle();
    const double start = summer(2026, 6, 10, 22, 0);

    // Two minutes early, a pass neither begins a night nor writes the file.
    now_ = start - 120;
    cycle.step(now_);
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_FALSE(std::filesystem::exists(state_file()));

    // The pass at 22:00 begins the night. No slice is done yet, as the first is due at 22:05.
    run_until(start + 30, 60);
    Json state = cycle.state();
    EXPECT_EQ(state["start"], start);
    EXPECT_EQ(state["end"], start + 8 * 3600);
    EXPECT_EQ(state["ticks"], 96);
    EXPECT_EQ(state["done"], 0);
    EXPECT_EQ(saved_state(), (Json{{"night", state}}));
    EXPECT_THAT(club(calm).night["log"][0]["text"].get<std::string>(),
                StartsWith("Klub otwarty, zaczyna się noc."));

    // Passes now fall on the half minute, off the slice times, the last at 01:01:30. By then 36
    // slices of five minutes, up to 01:00, are due.
    run_until(summer(2026, 6, 11, 1, 2), 60);  // across midnight
    EXPECT_EQ(cycle.state()["done"], 36);
    EXPECT_EQ(labels_of(club(calm).night["log"], "Gości:"), slice_labels(1, 36));

    // The plan is copied now because the state becomes null when the night ends, and the raid's
    // label is checked against it below.
    const Json plan = cycle.state()["controls"];
    run_until(start + 8 * 3600, 60);
    EXPECT_TRUE(cycle.state().is_null());
    // The file stays and holds an explicit null, which a later start can tell from a file that is
    // missing.
    EXPECT_EQ(saved_state(), (Json{{"night", nullptr}}));

    for (const std::string& id : {hot, calm}) {
        const Club& c = club(id);
        EXPECT_TRUE(c.night.is_null());
        // Closing the night advances the day from 1 to 2, once for each club.
        EXPECT_EQ(c.day, 2);
        EXPECT_EQ(labels_of(c.last_report["log"], "Gości:"), slice_labels(1, 96));
        EXPECT_EQ(c.last_report["log"].back()["time"], "06:00");
    }
    // The first control finds the only club hot enough; the others find nobody left.
    std::vector<std::string> raids = labels_of(club(hot).last_report["log"], "KONTROLA POLICJI!");
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0], cycle.label(plan[0]["at"]));
    EXPECT_TRUE(labels_of(club(calm).last_report["log"], "KONTROLA POLICJI!").empty());
    EXPECT_THAT(log.all(), Contains(HasSubstr("INFO Noc się zaczęła (22:00), 5 kontroli policji")));
    EXPECT_THAT(log.all(), Contains(HasSubstr("INFO Noc się skończyła (06:00)")));

    // The day after: nothing until the next night.
    run_until(summer(2026, 6, 11, 21, 55), 600);
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_EQ(club(calm).day, 2);
}

TEST_F(NightCycleTest, ControlAndSliceDueTogetherPlayTheSliceFirst) {
    std::string id = add_club("Klub", 60);
    const double start = summer(2026, 6, 10, 22, 0);
    // The file must be in place before make_cycle(), since it is read on construction. Its one
    // control is set to 22:10, exactly when the second slice is due.
    atomic_write(state_file(),
                 dump_pretty(Json{{"night",
                                   {{"start", start},
                                    {"end", start + 8 * 3600},
                                    {"ticks", 96},
                                    {"done", 0},
                                    {"controls", {{{"at", start + 600}, {"high", false}, {"done", false}}}},
                                    {"controlled", Json::array()}}}}));
    // The saved state says the night has begun, so the engine's clubs are put into a night to
    // match it.
    engine_->cycle_begin("22:00");
    NightCycle& cycle = make_cycle();
    cycle.step(start + 600);
    const Json& log = club(id).night["log"];
    // One pass brings four entries in order: the opening, the slices of 22:05 and 22:10, then the
    // control of 22:10.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_THAT(log[1]["text"].get<std::string>(), StartsWith("Gości:"));
    EXPECT_THAT(log[2]["text"].get<std::string>(), StartsWith("Gości:"));
    EXPECT_EQ(log[3]["time"], "22:10");
    EXPECT_THAT(log[3]["text"].get<std::string>(), StartsWith("KONTROLA POLICJI!"));
    EXPECT_EQ(cycle.state()["controlled"], Json::array({id}));
}

TEST_F(NightCycleTest, ControlThatFindsNobodyIsDoneAndControlsNobody) {
    balance({{"GUESTS_PER_FIGHT", 100000}});
    std::string id = add_club("Klub", 0);
    NightCycle& cycle = make_cycle();
    run_until(summer(2026, 6, 11, 6, 0));
    // A null state shows that controls without a target count as done and do not hold up the end
    // of the night.
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_TRUE(labels_of(club(id).last_report["log"], "KONTROLA POLICJI!").empty());
}

// ---- restarts ----

TEST_F(NightCycleTest, RestartInTheNightCatchesUpMissedSlicesAndControlsWithPlannedLabels) {
    // Puts the engine on its save file before the club is added; otherwise the restart below would
    // have no club to load.
    restart();
    std::string id = add_club("Klub", 60);
    const double start = summer(2026, 6, 10, 22, 0);
    run_until(summer(2026, 6, 11, 1, 0));
    ASSERT_EQ(cycle_->state()["done"], 36);
    const Json plan = cycle_->state()["controls"];

    now_ = summer(2026, 6, 11, 3, 0);  // the server was down from 01:00 to 03:00
    NightCycle& cycle = restart();
    // Progress is back before any pass has run, so it comes from the file.
    EXPECT_EQ(cycle.state()["done"], 36);
    cycle.step(now_);

    Json state = cycle.state();
    // From 22:00 to 03:00 are 300 minutes, 60 slices, of which 24 are caught up in this single
    // pass.
    EXPECT_EQ(state["done"], 60);
    for (size_t i = 0; i < plan.size(); ++i)
        EXPECT_EQ(state["controls"][i]["done"], plan[i]["at"].get<double>() <= now_) << i;
    const Json& log = club(id).night["log"];
    // Slices played late keep their planned labels: numbers 37 to 60 read 01:05 to 03:00, although
    // all were played at 03:00.
    EXPECT_EQ(labels_of(log, "Gości:"), slice_labels(1, 60));
    EXPECT_EQ(log[0]["time"], "22:00");
    EXPECT_EQ(state["start"], start);
    EXPECT_EQ(saved_state(), (Json{{"night", state}}));
}

TEST_F(NightCycleTest, RestartAfterTheNightEndedFinishesItOnceWithEverySlice) {
    restart();
    std::string id = add_club("Klub");
    run_until(summer(2026, 6, 11, 3, 0));

    now_ = summer(2026, 6, 11, 9, 0);
    NightCycle& cycle = restart();
    // The saved night is unfinished, so this pass plays slices 61 to 96 and closes it three hours
    // after its end.
    cycle.step(now_);
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_EQ(club(id).day, 2);
    EXPECT_EQ(labels_of(club(id).last_report["log"], "Gości:"), slice_labels(1, 96));
    // Another pass on the same morning must not close the night again, which would move the day to
    // 3.
    cycle.step(now_ + 5);
    EXPECT_EQ(club(id).day, 2);
}

TEST_F(NightCycleTest, ANightTheServerMissedEntirelyIsSkippedAndALateStartCatchesUp) {
    std::string id = add_club("Klub");
    NightCycle& cycle = make_cycle();
    cycle.step(summer(2026, 6, 11, 7, 0));  // down from before 22:00 until after 06:00
    // With no saved night there is nothing to finish, so a pass by day does not go back to the
    // night that has passed. An unfinished saved night, in contrast, is still completed.
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_TRUE(club(id).night.is_null());
    EXPECT_EQ(club(id).day, 1);

    cycle.step(summer(2026, 6, 11, 23, 30));  // up again in the middle of the next night
    EXPECT_EQ(cycle.state()["start"], summer(2026, 6, 11, 22, 0));
    // At 23:30, 90 minutes of the night have gone, 18 slices. The opening entry is still labelled
    // with the planned 22:00.
    EXPECT_EQ(cycle.state()["done"], 18);
    EXPECT_EQ(club(id).night["log"][0]["time"], "22:00");
    EXPECT_EQ(labels_of(club(id).night["log"], "Gości:"), slice_labels(1, 18));
}

TEST_F(NightCycleTest, LostStateWritesAfterTheEnginesSaveReplayNothing) {
    restart();
    std::string id = add_club("Klub", 60);
    const double start = summer(2026, 6, 10, 22, 0);
    // Begins the night in the engine and in the file before the drawn plan is replaced with a
    // fixed one.
    run_until(start);
    // One control at 00:40, between the state kept and the engine's last save.
    cycle_.reset();
    atomic_write(state_file(),
                 dump_pretty(Json{{"night",
                                   {{"start", start},
                                    {"end", start + 8 * 3600},
                                    {"ticks", 96},
                                    {"done", 0},
                                    {"controls", {{{"at", start + 9600}, {"high", true}, {"done", false}}}},
                                    {"controlled", Json::array()}}}}));
    restart();
    run_until(summer(2026, 6, 11, 0, 30));
    // At 00:30 the file has 30 slices done and the control still open. Running on to 01:00 adds
    // six slices and the control.
    const std::string kept = read_text(state_file());
    run_until(summer(2026, 6, 11, 1, 0));
    const Json played = club(id).to_dict();

    // The night file lost its writes after 00:30; the engine saved up to 01:00.
    cycle_.reset();
    // The old cycle is already gone, so the file can be put back to its 00:30 content while the
    // engine's save stays at 01:00.
    std::ofstream(state_file(), std::ios::trunc) << kept;
    NightCycle& again = restart();
    // To the cycle, slices 31 to 36 and the control are due again; its state must catch up without
    // the clubs living through them twice.
    again.step(now_);

    EXPECT_EQ(again.state()["done"], 36);
    EXPECT_EQ(again.state()["controlled"], Json::array({id}));
    // Comparing the whole club catches any effect of a replay, not just a doubled log entry.
    EXPECT_EQ(club(id).to_dict(), played);
}

TEST_F(NightCycleTest, DamagedOrMissingStateFileIsLoggedAndTheNightStartsAfresh) {
    struct Case {
        const char* label;
        std::optional<std::string> text;  // nullopt: no file
        const char* warning;
    };
    // clang-format off
    const Case cases[] = {
        {"not JSON",             std::string("{\"night\": {\"start\""), "Uszkodzony plik stanu nocy"},
        {"not an object",        std::string("[1, 2]"),                   "Uszkodzony plik stanu nocy"},
        {"no night member",      std::string("{}"),                       "Uszkodzony plik stanu nocy"},
        {"bad field",            std::string(R"({"night": {"start": "x", "end": 2, "ticks": 1, "done": 0,
                                     "controls": [], "controlled": []}})"), "Uszkodzony plik stanu nocy"},
        {"more done than ticks", std::string(R"({"night": {"start": 1, "end": 2, "ticks": 1, "done": 2,
                                     "controls": [], "controlled": []}})"), "Uszkodzony plik stanu nocy"},
        {"bad control",          std::string(R"({"night": {"start": 1, "end": 2, "ticks": 1, "done": 0,
                                     "controls": [{"at": 1}], "controlled": []}})"), "Uszkodzony plik stanu nocy"},
        {"missing mid-night",    std::nullopt,                            "Brak pliku stanu nocy"},
        {"absurd slice count",   night_text(summer(2026, 6, 10, 22, 0), 8, 1'000'000'000'000), "Uszkodzony plik stanu nocy"},
        {"night of a year",      night_text(summer(2026, 6, 10, 22, 0), 24 * 365, 96),          "Uszkodzony plik stanu nocy"},
    };
    // clang-format on
    const double night_start = summer(2026, 6, 10, 22, 0);
    for (const Case& c : cases) {
        // Each case needs a new engine and club, or slices logged in an earlier case would spoil
        // the label check.
        cycle_.reset();
        std::filesystem::remove(state_file());
        start();
        std::string id = add_club("Klub");
        engine_->cycle_begin("22:00");  // the clubs' night runs, whatever the file says
        // Plays one slice of 96 on the engine directly, so the clubs are a step ahead of anything
        // the cycle can know.
        engine_->cycle_tick(1.0 / 96, "22:05", night_start + 300);
        // The case without text leaves the file absent. That is worth a warning here because the
        // clubs are in the middle of a night.
        if (c.text) std::ofstream(state_file()) << *c.text;
        LogLines log;
        NightCycle& cycle = make_cycle();
        EXPECT_TRUE(cycle.state().is_null()) << c.label;
        EXPECT_THAT(log.all(), Contains(HasSubstr(c.warning))) << c.label;

        cycle.step(night_start + 900);
        // Fifteen minutes make three slices. The 22:05 slice counts as done but must appear once
        // in the club's log.
        EXPECT_EQ(cycle.state()["done"], 3) << c.label;
        // The slice the clubs had played is not played again.
        EXPECT_EQ(labels_of(club(id).night["log"], "Gości:"), slice_labels(1, 3)) << c.label;
        // The next write replaces the damaged file with a readable state.
        EXPECT_EQ(saved_state()["night"], cycle.state()) << c.label;
    }
}

TEST_F(NightCycleTest, FirstStartWithoutAFileIsQuiet) {
    // Capture starts before construction because that is when the file is looked for. No club is
    // in a night, so its absence is normal.
    LogLines log;
    make_cycle();
    EXPECT_TRUE(cycle_->state().is_null());
    EXPECT_TRUE(log.all().empty());
}

// ---- failures and the thread ----

TEST_F(NightCycleTest, AFailedPassIsLoggedAndItsStepTriedAgainWithoutPlayingTwice) {
    // The engine saves in a folder of its own, which can be removed to make saving fail while the
    // cycle's state file stays writable.
    const std::filesystem::path folder = dir_ / "gone";
    std::filesystem::create_directories(folder);
    cycle_.reset();
    start("", (folder / "clubs.json").string());
    std::string id = add_club("Klub");
    NightCycle& cycle = make_cycle();
    const double start = summer(2026, 6, 10, 22, 0);
    LogLines log;

    std::filesystem::remove_all(folder);  // the engine cannot save
    now_ = start;
    // The clock is moved instead of passing a time, and pass() logs the failure rather than
    // letting it out to the caller.
    cycle.pass();
    // The night does not count as begun until the engine's part has succeeded, so the next pass
    // tries it again.
    EXPECT_TRUE(cycle.state().is_null());
    EXPECT_THAT(log.all(), Contains(HasSubstr("ERROR Błąd cyklu nocy: ")));

    std::filesystem::create_directories(folder);
    cycle.pass();
    ASSERT_FALSE(cycle.state().is_null());
    EXPECT_EQ(club(id).night["log"].size(), 1u);  // begun once

    std::filesystem::remove_all(folder);
    now_ = start + 300;
    cycle.pass();
    // The same holds for a slice: the count stays at 0 while the engine cannot save.
    EXPECT_EQ(cycle.state()["done"], 0);
    std::filesystem::create_directories(folder);
    cycle.pass();
    EXPECT_EQ(cycle.state()["done"], 1);
    EXPECT_EQ(labels_of(club(id).night["log"], "Gości:"), slice_labels(1, 1));
    // The save on disk must hold the slice too. A retry that merely noticed the slice already in
    // memory, without saving, would fail here.
    EXPECT_EQ(parse_json(read_text(folder / "clubs.json"))[id]["night"], club(id).night);
}

TEST_F(NightCycleTest, ThreadRunsAPassAtOnceAndStopJoinsIt) {
    add_club("Klub");
    // Set before the thread starts, because the thread reads now_ through the clock without a
    // lock. At 22:30 six slices are due.
    now_ = summer(2026, 6, 10, 22, 30);
    NightCycle& cycle = make_cycle();
    cycle.start();
    // Waits at most 2000 times 5 ms, about ten seconds, so a thread that does nothing makes the
    // test fail instead of hang.
    for (int i = 0; i < 2000 && (cycle.state().is_null() || cycle.state()["done"] != 6); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cycle.stop();
    EXPECT_EQ(cycle.state()["done"], 6);
    cycle.stop();  // a second stop does nothing
    // After a stop the same cycle can be started and stopped again.
    cycle.start();
    cycle.stop();
}

TEST_F(NightCycleTest, AStopEndsTheCatchingUpBetweenSlices) {
    std::string id = add_club("Klub");
    // From 22:00 to 05:00 are 420 minutes, which makes the 84 slices.
    now_ = summer(2026, 6, 11, 5, 0);  // 84 slices of the night are due at once
    NightCycle& cycle = make_cycle();
    {
        // The night's beginning waits for the engine, and meanwhile the stop comes.
        std::unique_lock engine_lock(engine_->lock());
        cycle.start();
        // stop() waits for the cycle's thread, which may itself be waiting for the engine lock
        // held here. Calling it on this thread would block both, so it gets its own.
        std::thread stopper([&] { cycle.stop(); });
        // The lock is kept until the stop request is visible; released earlier, it would let
        // slices be played before the request arrived.
        while (!cycle.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        engine_lock.unlock();
        stopper.join();
    }
    ASSERT_FALSE(cycle.state().is_null()) << "the night began";
    EXPECT_EQ(cycle.state()["done"], 0) << "no slice after the stop";
    // The interrupted night is already in the file, which is what the next cycle resumes from.
    EXPECT_EQ(saved_state()["night"], cycle.state());
    // The next start catches up from there.
    make_cycle().step(now_);
    EXPECT_EQ(cycle_->state()["done"], 84);
    EXPECT_EQ(labels_of(club(id).night["log"], "Gości:").size(), 84u);
}

// ---- the cycle record in the account layer ----

TEST_F(NightCycleTest, AttachedCycleRefusesOpenNightAddsTheRecordAndPlansCleaning) {
    NightCycle& cycle = make_cycle();
    cycle.attach(*service_);
    now_ = summer(2026, 6, 10, 12, 0);
    std::string session = sign_up("ala@example.com", "Ala")["session"];
    Json created = call({{"action", "new_game"}, {"session", session}, {"name", "Ala"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    // Equal to the last field, server_time included, because the fake clock stands still between
    // the reply and this call.
    EXPECT_EQ(created["cycle"], cycle.info());
    std::string id = created["club"]["player_id"];

    Json refused = call({{"action", "open_night"}, {"session", session}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_THAT(refused["error"].get<std::string>(),
                StartsWith("W grze online noc zaczyna się sama o 22:00."));

    // Closed and dirty, the club has something to clean when it is opened again.
    club(id).open_tonight = false;
    club(id).dirt = 40;
    Json reopened = call({{"action", "set_open"},
                          {"session", session},
                          {"open", true},
                          {"next_night_at", now_ + 60}});  // a client may not choose it
    ASSERT_EQ(reopened["ok"], true) << reopened.dump();
    // Cleaning ends at the cycle's next night, 22:00, and not at the minute from now that the
    // request asked for. The drop from 40 to 36 in the message belongs to those ten hours.
    EXPECT_EQ(club(id).cleaning, (Json{{"last", now_}, {"end", summer(2026, 6, 10, 22, 0)}}));
    EXPECT_THAT(reopened["message"].get<std::string>(), HasSubstr("do nocy brud spadnie z 40 do 36."));
}

// ---- the zone ----

TEST_F(NightCycleTest, MissingZoneFallsBackToTheSystemClockWithAWarning) {
    LogLines log;
    Zone zone = Zone::named("Nigdzie/Brak", true);
    EXPECT_TRUE(zone.fallback());
    EXPECT_THAT(log.all(),
                Contains(HasSubstr("WARNING Brak bazy stref czasowych (pakiet tzdata): noce liczone wg czasu "
                                   "systemu, nie polskiego.")));
    EXPECT_FALSE(Zone::named("Europe/Warsaw").fallback());

    // The system clock set by a rule that needs no zone files gives Warsaw's nights.
    const char* saved = getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    // In this notation the sign is reversed, so CET-1 is UTC+1. Summer time runs from the last
    // Sunday of March at 02:00, the default hour, to the last Sunday of October at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library read the changed variable again.
    tzset();
    NightCycle local(
        *engine_, std::nullopt, [this] { return now_; }, Zone::system_local(), "plan");
    NightCycle warsaw(
        *engine_, std::nullopt, [this] { return now_; }, Zone::warsaw(), "plan");
    // The times cover day and night, both clock-change nights and the exact end of a winter night.
    for (double t : {summer(2026, 6, 10, 21, 59), summer(2026, 6, 11, 3, 0), summer(2026, 10, 24, 23, 0),
                     winter(2026, 3, 28, 23, 0), winter(2026, 1, 2, 6, 0)}) {
        EXPECT_EQ(local.info(t), warsaw.info(t)) << t;
    }
    setenv("TZ", "UTC0", 1);
    tzset();
    // The same cycle follows the new setting, so the system zone is consulted at each call and not
    // fixed at construction.
    EXPECT_EQ(local.label(utc(2026, 6, 10, 22, 15)), "22:15");
    // The variable belongs to the whole process, so later tests would inherit it. Unset is
    // restored as unset, since an empty value is a different setting. The checks above use EXPECT,
    // which does not return early and skip this.
    if (before) {
        setenv("TZ", before->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace bw::test
