// The tutorial's game and script without a window: the steps against the pages they name, the task
// checks, the night clock, the tutorial club and its accelerated night, and the re-entrant engine lock
// that lets a request play the night through the hooks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "base/i18n.h"
#include "base/json.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/tutorial.h"

namespace bw::desktop::tutorial {
namespace {

// Content in force is state shared by the whole process: it is loaded once before the first test
// and again after every test, so a test may apply changed content without passing it on to the
// next. The helpers reach a club only through handle(), with JSON requests.
class Tutorial : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
    void TearDown() override { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }

    // Returned by value, so a club read before a night or a hiring stays as it was and can be
    // compared with a later one.
    static Json state(TutorialEngine& engine, const std::string& id) {
        return engine.handle(Json{{"action", "state"}, {"player_id", id}})["club"];
    }
    // Gives back the whole reply, because callers need "ok" before they look at "club".
    static Json hire(TutorialEngine& engine, const std::string& id, int64_t candidate_id) {
        return engine.handle(Json{{"action", "hire"}, {"player_id", id}, {"candidate_id", candidate_id}});
    }
};

TEST_F(Tutorial, StepsNameOnlyPagesTheDemoWindowHasAndControlsItNames) {
    std::set<int> offline_pages;
    for (const PageEntry& page : page_registry())
        if (!page.online_only) offline_pages.insert(page.index);
    // The sets hold the permitted values. In `kinds` the empty string stands for a step that waits
    // for nothing.
    const std::set<std::string> controls(std::begin(FOCUS_NAMES), std::end(FOCUS_NAMES));
    const std::set<std::string> kinds{"", "resume", "stock", "staff", "night"};

    // The finish text is the only input of steps() that differs here, so both variants must have
    // the same length and keep the same rules.
    for (bool continuation : {true, false}) {
        std::vector<Step> list = steps(finish_text(continuation));
        // Asserted, because the checks after the loop use fixed positions up to list[20] and would
        // read past the end of a shorter list.
        ASSERT_EQ(list.size(), 24u);
        for (size_t i = 0; i < list.size(); ++i) {
            const Step& s = list[i];
            // Failures count steps from one: i = 17 is reported as "step 18".
            SCOPED_TRACE("step " + std::to_string(i + 1));
            if (s.tab) {
                EXPECT_TRUE(offline_pages.count(*s.tab));
            }
            if (!s.focus.empty()) {
                EXPECT_TRUE(controls.count(s.focus)) << s.focus;
            }
            EXPECT_TRUE(kinds.count(s.until)) << s.until;
            // A step that waits tells what it waits for; every dialog has something to say.
            EXPECT_EQ(s.until.empty(), s.task.empty());
            EXPECT_FALSE(s.say.empty() && s.task.empty());
            // A brace left in the text would be a placeholder that steps() did not fill.
            EXPECT_EQ(s.say.find('{'), std::string::npos) << s.say;
        }
        EXPECT_EQ(list.back().say, finish_text(continuation));
    }
    std::vector<Step> list = steps(finish_text(true));
    // The practical part: stock, hiring, the team's statistics, the night.
    EXPECT_EQ(list[17].until, "stock");
    // Positions count from zero, so list[17] is the eighteenth step. Inserting or removing a step
    // before these shifts all the indexes used in this test and in the text checks below.
    EXPECT_EQ(list[17].focus, "stock_list");
    EXPECT_EQ(list[18].until, "staff");
    EXPECT_EQ(list[18].focus, "cand_list");
    EXPECT_TRUE(list[19].power);
    EXPECT_EQ(list[19].focus, "staff_list");
    EXPECT_EQ(list[20].until, "night");
    EXPECT_EQ(list[20].focus, "main_control");
    EXPECT_FALSE(list[20].opened.empty());
}

TEST_F(Tutorial, TextsTakeTheContentAndBalanceInForce) {
    // Starts from the shipped file and changes single values, so the rest of the content stays
    // complete enough to be applied.
    Json data = parse_json(read_text(std::string(BW_SOURCE_DIR) + "/velmora/content.json"));
    data["balance"]["ATTACKS_PER_DAY"] = 2;
    // 0.625 is exact in binary, so 62.5 is a real tie; rounding halves up would show 63.
    data["balance"]["MAX_DEFENSE_REDUCTION"] = 0.625;  // 62.5 % rounds to 62 (halves to even)
    // Seven digits, to show the grouping in threes: 1234567 becomes "1 234 567".
    data["services"]["dupochron"]["cost"] = 1234567;
    config::apply(data);
    std::vector<Step> list = steps(finish_text(false));
    EXPECT_NE(list[10].say.find("Płacisz z góry 1 234 567 NC za 30 nocy."), std::string::npos)
        << list[10].say;
    EXPECT_NE(list[14].say.find("najwyżej o 62%"), std::string::npos) << list[14].say;
    // Polish needs another plural form for 2 ("ataki") than for 5 ("ataków"); the second half of
    // the test covers the other one.
    EXPECT_NE(list[22].say.find("Na dobę masz 2 ataki."), std::string::npos) << list[22].say;

    // Content may lack the service the text speaks of. The step stays in the list and shows 0 for
    // both the price and the nights.
    data["services"].erase("dupochron");
    data["balance"]["ATTACKS_PER_DAY"] = 5;
    config::apply(data);
    // The list has to be built again: the strings of the earlier one were filled from the content
    // applied before.
    list = steps(finish_text(false));
    EXPECT_NE(list[10].say.find("Płacisz z góry 0 NC za 0 nocy."), std::string::npos);
    EXPECT_NE(list[22].say.find("Na dobę masz 5 ataków."), std::string::npos);

    // In English every placeholder is filled too and the finish text follows the continuation.
    set_catalog("en", parse_json(read_text(std::string(BW_SOURCE_DIR) + "/velmora/lang/en.json")));
    // A named object, so that it lives through the checks below; the catalog has to be registered
    // before it is chosen.
    Using english("en");
    for (const Step& s : steps(finish_text(true))) {
        EXPECT_EQ(s.say.find('{'), std::string::npos) << s.say;
        EXPECT_EQ(s.task.find('{'), std::string::npos) << s.task;
    }
    EXPECT_NE(finish_text(true), finish_text(false));
}

TEST_F(Tutorial, NightClockRunsFromTenInHalfHours) {
    // Each step adds 30 minutes to 22:00. Step 4 is 120 minutes later and wraps to "00:00" instead
    // of "24:00"; step 16 is eight hours later, "06:00".
    const std::pair<int, const char*> cases[] = {{0, "22:00"}, {1, "22:30"},  {3, "23:30"},
                                                 {4, "00:00"}, {15, "05:30"}, {16, "06:00"}};
    for (const auto& [step, label] : cases)
        EXPECT_EQ(night_label(step), label) << step;
}

TEST_F(Tutorial, StockAndStaffTasksAreDoneByTheSnapshotOthersNever) {
    Step stock;
    stock.until = "stock";
    Step staff;
    staff.until = "staff";
    Step resume;
    resume.until = "resume";
    Step night;
    night.until = "night";
    Json member = Json{{"id", 1}};
    // Stock is done once some product has a count above zero: piwo 0 with wodka 1 is enough. Staff
    // is done when no candidate is left and somebody is employed, so two empty lists do not count.
    // A null inventory or a null club means not done, without an error. The resume and night steps
    // stay open even with a club that would satisfy the other tasks.
    const struct {
        const Step* step;
        Json club;
        bool done;
    } cases[] = {
        {&stock, Json{{"inventory", {{"piwo", 0}, {"wodka", 0}}}}, false},
        {&stock, Json{{"inventory", {{"piwo", 0}, {"wodka", 1}}}}, true},
        {&stock, Json{{"inventory", nullptr}}, false},
        {&staff, Json{{"candidates", {member}}, {"staff", {member, member}}}, false},
        {&staff, Json{{"candidates", Json::array()}, {"staff", {member}}}, true},
        {&staff, Json{{"candidates", Json::array()}, {"staff", Json::array()}}, false},
        {&resume, Json{{"inventory", {{"piwo", 5}}}}, false},
        {&night, Json{{"candidates", Json::array()}, {"staff", {member}}}, false},
        {&stock, Json(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(step_done(*c.step, c.club), c.done) << c.step->until << " " << c.club.dump();
}

TEST_F(Tutorial, ClubStartsWithoutHeatAndTheThreeFixedCandidates) {
    TutorialEngine engine;
    std::string id = engine.new_club();
    Json club = state(engine, id);
    EXPECT_EQ(club["name"], CLUB_NAME);
    EXPECT_EQ(club["heat"], 0.0);
    EXPECT_FALSE(club["has_map"].get<bool>());
    const Balance& b = config::current()->balance;
    const Json& candidates = club["candidates"];
    // Asserted, since the loops below index three candidates.
    ASSERT_EQ(candidates.size(), 3u);
    // A wage of 0 in this table marks a row whose wage is worked out from the content instead of
    // being fixed.
    const struct {
        const char* role;
        const char* name;
        int64_t wage;
        int64_t pp;
        int64_t max_dp;
    } expected[] = {{"prostytutka", "Roksana \"Wisienka\"", 0, 0, b.DP_PER_SKILL * SKILL},
                    {"barman", "Zbyszek \"Szklanka\"", 217, 0, 0},
                    {"ochrona", "Mariusz \"Szafa\"", 290, b.PP_PER_SKILL * SKILL, 0}};
    auto cfg = config::current();
    for (size_t i = 0; i < 3; ++i) {
        const Json& c = candidates[i];
        SCOPED_TRACE(expected[i].role);
        EXPECT_EQ(c["role"], expected[i].role);
        EXPECT_EQ(c["name"], expected[i].name);
        EXPECT_EQ(c["skill"], SKILL);
        // The computed wage is the role's base wage times 1.45 with the fraction cut off, not
        // rounded: a base of 150 would give 217.5 and so 217.
        int64_t wage =
            expected[i].wage
                ? expected[i].wage
                : static_cast<int64_t>(cfg->staff_roles[expected[i].role]["wage"].get<double>() * 1.45);
        EXPECT_EQ(c["wage"], wage);
        EXPECT_EQ(c["pp"], expected[i].pp);
        EXPECT_EQ(c["max_dp"], expected[i].max_dp);
        // A candidate starts with full dp, equal to max_dp. It is read as a real number, hence the
        // cast of the whole-number limit.
        EXPECT_EQ(c["dp"].get<double>(), static_cast<double>(expected[i].max_dp));
        EXPECT_EQ(c["morale"].get<double>(), b.MORALE_START);
    }
    // Ids follow the club's counter, so hiring by id works.
    EXPECT_NE(candidates[0]["id"], candidates[1]["id"]);

    // Two of three hired leave the staff task open; the third closes it.
    Step staff;
    staff.until = "staff";
    for (int i = 0; i < 3; ++i) {
        // The ids come from the snapshot taken before the first hiring, so the index stays right
        // while the engine's own list gets shorter.
        Json reply = hire(engine, id, candidates[static_cast<size_t>(i)]["id"].get<int64_t>());
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(step_done(staff, reply["club"]), i == 2);
    }
}

TEST_F(Tutorial, AcceleratedNightLogsEveryHalfHourAndEndsWithTheReport) {
    TutorialEngine engine;
    std::string id = engine.new_club();
    // Read before the night, because the finished night moves the club to the next day.
    int64_t day = state(engine, id)["day"].get<int64_t>();
    engine.start_night();
    EXPECT_EQ(engine.night_step(), 0);
    // Ticks 1 to NIGHT_STEPS - 1 return false and leave the night open; the last one, made after
    // the loop, returns true and closes it.
    for (int step = 1; step < NIGHT_STEPS; ++step) {
        ASSERT_FALSE(engine.night_tick()) << step;
        Json club = state(engine, id);
        ASSERT_TRUE(club["night"].is_object());
        const Json& log = club["night"]["log"];
        ASSERT_FALSE(log.empty());
        // The newest entry must carry the time of the step just played, so a tick that logs
        // nothing fails here.
        EXPECT_EQ(log.back()["time"], night_label(step)) << log.dump();
    }
    EXPECT_TRUE(engine.night_tick());
    // -1 means that no night is running, while 0 is a night that has started but not yet ticked.
    EXPECT_EQ(engine.night_step(), -1);
    EXPECT_FALSE(engine.night_tick());  // no night runs any more
    Json club = state(engine, id);
    EXPECT_TRUE(club["night"].is_null());
    ASSERT_TRUE(club["last_report"].is_object());
    // The report keeps the day on which the night began, although the club is already one day
    // further.
    EXPECT_EQ(club["last_report"]["day"], day);
    EXPECT_EQ(club["day"], day + 1);
    const Json& log = club["last_report"]["log"];
    ASSERT_TRUE(log.is_array());
    ASSERT_FALSE(log.empty());
    // The loop could not see this entry as the newest one, since its first look comes after the
    // tick for 22:30.
    EXPECT_EQ(log.front()["time"], "22:00");
    EXPECT_EQ(log.back()["time"], "06:00");
}

TEST_F(Tutorial, OpenNightActionPlaysTheWholeNightThroughTheHooksInsideTheRequest) {
    // Two tutorial games from the same seed: one opens by the action (the hooks lock again inside the
    // request), the other plays step by step; the reports are the same.
    TutorialEngine by_action;
    TutorialEngine by_steps;
    std::string a = by_action.new_club();
    std::string b = by_steps.new_club();
    // The reply comes only after the whole night, so it already holds the report. With a lock that
    // its holder cannot take twice, the hooks would wait for their own thread for ever.
    Json reply = by_action.handle(Json{{"action", "open_night"}, {"player_id", a}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    by_steps.play_night();
    Json played = state(by_steps, b)["last_report"];
    Json report = reply["report"];
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report, reply["club"]["last_report"]);
    EXPECT_EQ(report["guests"], played["guests"]);
    EXPECT_EQ(report["profit"], played["profit"]);
    EXPECT_EQ(report["log"].size(), played["log"].size());
}

TEST(EngineLock, OnlyTheReentrantLockLetsItsHolderTakeItAgain) {
    EngineMutex plain;
    plain.lock();
    EXPECT_FALSE(plain.try_lock());
    plain.unlock();
    // One successful hold and its release count as one change; the refused try_lock() adds
    // nothing.
    EXPECT_EQ(plain.changes(), 1u);

    EngineMutex reentrant(true);
    reentrant.lock();
    // A successful try_lock() is a hold like any other. With the two lock() calls there are three,
    // so three unlock() calls are needed.
    EXPECT_TRUE(reentrant.try_lock());
    reentrant.lock();
    // Another thread waits until the holder has let go of every hold.
    bool other_got_it = true;
    // The try has to come from another thread, as the holder's own would succeed. The flag starts
    // as true, so false proves that the thread ran, and join() makes its result readable here.
    std::thread([&] { other_got_it = reentrant.try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    reentrant.unlock();
    reentrant.unlock();
    std::thread([&] { other_got_it = reentrant.try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    reentrant.unlock();
    // Checked before the last thread runs, because its own hold and release would add another
    // change.
    EXPECT_EQ(reentrant.changes(), 3u);
    std::thread([&] {
        other_got_it = reentrant.try_lock();
        if (other_got_it) reentrant.unlock();
    }).join();
    EXPECT_TRUE(other_got_it);
}

}  // namespace
}  // namespace bw::desktop::tutorial
