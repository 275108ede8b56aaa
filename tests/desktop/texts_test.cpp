// The desktop client's window-free rules: display texts, the night report, the summary and list rows,
// the night clock and poll schedule, the caret and list update rules, the settings file and the error
// file. Nothing here opens a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/club_texts.h"
#include "desktop/schedule.h"
#include "desktop/settings.h"
#include "desktop/texts.h"
#include "desktop/widget_rules.h"

namespace bw::desktop {
namespace {

// Fixture for the text tests. It loads the real content file, so the product names, prices,
// thresholds and group order expected below depend on that file as well as on the code.
class DesktopTexts : public ::testing::Test {
  protected:
    // Runs once for the whole suite, not before each test. The loaded config is shared by all the
    // tests, so a test that applies other content has to put the original back itself.
    static void SetUpTestSuite() { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
    const Balance& b() { return config::current()->balance; }
    // The first product key of the content that is (or is not) legal.
    static std::string product(bool legal) {
        // Kept in a local so that begin() and end() come from one and the same config object. A
        // product without a "legal" flag counts as legal, through the default of true.
        auto cfg = config::current();
        for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
            if (flag_of(it.value(), "legal", true) == legal) return it.key();
        return "";
    }
};

// Each table row pairs a computed text with the exact text wanted. 2.5 and 3.5 are both needed to
// pin half-to-even rounding: plain half-up would also give 4 for 3.5, but 3 for 2.5. Durations
// drop the leftover seconds, so 7559 s reads as 2 hours 5 minutes, and negative ones count as
// zero. Day 0 has to wrap to Sunday, though (0 - 1) % 7 is negative in C++.
TEST_F(DesktopTexts, MoneyDaysAndDurations) {
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {"millions", zl(1234567), "1 234 567 NC"},
        {"debt", zl(-5000), "-5 000 NC"},
        {"zero", zl(0), "0 NC"},
        {"half down to even", zl(2.5), "2 NC"},
        {"half up to even", zl(3.5), "4 NC"},
        {"signed gain", signed_zl(1500), "+1 500 NC"},
        {"signed loss", signed_zl(-20), "-20 NC"},
        {"signed zero", signed_zl(0), "0 NC"},
        {"day 1 is a Monday", weekday(1), "poniedziałek"},
        {"day 7", weekday(7), "niedziela"},
        {"day 8 again Monday", weekday(8), "poniedziałek"},
        {"day 0 wraps back", weekday(0), "niedziela"},
        {"under a minute", duration_text(59), "0 min"},
        {"an hour", duration_text(3600), "1 godz. 0 min"},
        {"hours and minutes", duration_text(2 * 3600 + 5 * 60 + 59), "2 godz. 5 min"},
        {"negative", duration_text(-30), "0 min"},
        {"skill", skill_text(3), "3 z 5"},
        {"escort service name", product_name("uslugi"), "Usługi towarzyskie"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // The weekend here is the fifth and sixth day of the week, Friday and Saturday. Days 12 and 13
    // check that this repeats after seven days.
    for (int64_t day : {5, 6, 12, 13})
        EXPECT_TRUE(is_weekend(day)) << day;
    // Days 4 and 7 are the neighbours on either side of the weekend: Sunday already counts as an
    // ordinary day.
    for (int64_t day : {1, 4, 7, 8})
        EXPECT_FALSE(is_weekend(day)) << day;
}

TEST_F(DesktopTexts, EnglishMoneyKeepsBlanksAndWeekdaysTranslate) {
    // The language switch is tied to the life of this named object. Nothing else here sets the
    // language back, and the other tests expect Polish texts, so the end of the scope has to
    // restore it.
    Using en("en");
    // English output keeps the blank between thousands instead of changing to a comma.
    EXPECT_EQ(zl(1234567), "1 234 567 NC");
    EXPECT_EQ(weekday(1), "Monday");
}

TEST_F(DesktopTexts, StatusWordsChangeAtTheirThresholds) {
    // The limits come from the loaded balance, so this part follows a change of tuning. The
    // sequence below still needs the raid threshold to be at most 50 and the closure heat to be
    // above 50.
    double raid = b().RAID_HEAT_THRESHOLD, closure = b().CLOSURE_HEAT, sanepid = b().SANEPID_THRESHOLD;
    // A hundredth below the threshold gives the calmer wording and the exact threshold gives the
    // next one, so a limit belongs to the higher band.
    EXPECT_EQ(heat_status(raid - 0.01), "spokój, nalotów nie będzie");
    EXPECT_EQ(heat_status(raid), "policja węszy, możliwe naloty");
    EXPECT_EQ(heat_status(50), "duże ryzyko nalotu");
    EXPECT_EQ(heat_status(closure), "nalot może zamknąć klub");
    EXPECT_EQ(rep_status(19.9), "podrzędna speluna");
    EXPECT_EQ(rep_status(20), "lokal jakich wiele");
    EXPECT_EQ(rep_status(80), "legenda nocnego życia");
    EXPECT_EQ(dirt_status(29.9), "czysto");
    EXPECT_EQ(dirt_status(50), "brudno, goście to widzą");
    EXPECT_EQ(dirt_status(sanepid), "ryzyko kontroli sanepidu");
    // 140 is clamped to 100 before it is shown, so the number never exceeds the scale it is
    // printed against.
    EXPECT_EQ(meter_text("heat", 140), "100 na 100, nalot może zamknąć klub");
    EXPECT_EQ(meter_value(-3), 0);
    // 42 comes out both by cutting off the fraction and by rounding half to even, so this line
    // does not tell the two apart.
    EXPECT_EQ(meter_value(42.5), 42);
}

TEST_F(DesktopTexts, StaffColumns) {
    // A role other than "prostytutka" gets an empty cell. For that role the result has three
    // states: null means not tested, while true and false are results shown with the day of the
    // test.
    EXPECT_EQ(hiv_text(Json{{"role", "barman"}}), "");
    EXPECT_EQ(hiv_text(Json{{"role", "prostytutka"}, {"hiv_result", nullptr}}), "nie badano");
    EXPECT_EQ(hiv_text(Json{{"role", "prostytutka"}, {"hiv_result", true}, {"hiv_result_day", 4}}),
              "HIV, wynik dodatni (dzień 4)");
    EXPECT_EQ(hiv_text(Json{{"role", "prostytutka"}, {"hiv_result", false}, {"hiv_result_day", 2}}),
              "wynik ujemny (badanie z dnia 2)");
    // A strike replaces the usual morale wording, and 12.4 is shown without decimals as 12.
    EXPECT_EQ(morale_text(Json{{"morale", 12.4}, {"on_strike", true}}), "STRAJKUJE (zadowolenie 12)");
    // A member with no fields at all falls back to the balance's starting morale. rfind with
    // position 0 is a prefix test, so only the number is pinned and the word after the comma may
    // vary.
    std::string fresh = morale_text(Json::object());
    EXPECT_EQ(fresh.rfind(format_value(Arg(b().MORALE_START), ".0f") + " na 100, ", 0), 0u) << fresh;
}

// A complete report of an open night, used as the base that the tests alter. The figures agree
// with each other: 2800 revenue - 900 wages - 600 rent = 1300 profit. Profit is a stored field, so
// changing a cost afterwards does not adjust it.
Json open_night() {
    return Json{{"day", 3},
                {"guests", 120},
                {"served", 100},
                {"turned_away", 5},
                {"reputation_change", 2.0},
                {"heat_gain", 0.0},
                {"events", Json::array()},
                {"sales", {{"uslugi", {{"wanted", 10}, {"sold", 7}, {"income", 2800}}}}},
                {"revenue", 2800},
                {"wages", 900},
                {"rent", 600},
                {"protection", 0},
                {"damage", 0},
                {"fines", 0},
                {"services", 0},
                {"insurance", 0},
                {"profit", 1300},
                {"log", Json::array()}};
}

TEST_F(DesktopTexts, ReportOfAQuietOpenNight) {
    // Compares the whole text, so it also pins the section order, the blank lines, the missing
    // newline at the end and the absence of lines for zero amounts. The shortage of 3 is derived:
    // 10 wanted less 7 sold.
    EXPECT_EQ(report_text(open_night()),
              "Wynik nocy: +1 300 NC\n"
              "\n"
              "Goście: 120 (obsłużeni przy barze: 100, odprawieni przed wejściem: 5)\n"
              "Reputacja: +2.0, zainteresowanie policji: +0.0\n"
              "\n"
              "Zdarzenia:\n"
              "- spokojna noc, bez incydentów\n"
              "\n"
              "Sprzedaż:\n"
              "Usługi towarzyskie: popyt 10, sprzedano 7 (zabrakło 3), utarg 2 800 NC\n"
              "\n"
              "Finanse:\n"
              "Przychód: +2 800 NC\n"
              "Pensje: -900 NC\n"
              "Czynsz: -600 NC\n"
              "Razem: +1 300 NC");
}

// Sets one field at a time to 50 and expects its line directly between the rent and the total.
// That checks presence, place and sign together; insurance is the one amount that is added.
TEST_F(DesktopTexts, ReportOptionalLinesAppearOnlyWhenNonZero) {
    struct Case {
        const char* key;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"protection", "Protekcja kibiców: -50 NC"},
        {"damage", "Zniszczenia: -50 NC"},
        {"fines", "Kary: -50 NC"},
        {"services", "Usługi (opłata z góry): -50 NC"},
        {"insurance", "Zwroty z ubezpieczenia: +50 NC"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A fresh report for each case. If the last case's 50 were still there, its line would
        // stand between the rent and the line now being looked for, and the match would fail.
        Json r = open_night();
        EXPECT_EQ(report_text(r).find(c.line), std::string::npos) << c.key;
        r[c.key] = 50;
        std::string text = report_text(r);
        // The pattern stops at "Razem:" without the amount, because the stored profit was not
        // changed along with the field.
        EXPECT_NE(text.find("Czynsz: -600 NC\n" + std::string(c.line) + "\nRazem:"), std::string::npos)
            << c.key << "\n"
            << text;
    }
}

TEST_F(DesktopTexts, ReportWithEventsAndLogAndAClosedNight) {
    Json r = open_night();
    r["events"] = {"Bójka przy barze."};
    // The outermost braces make a one-element array, and the inner list of pairs with string keys
    // becomes an object. Dropping one level would store a bare object instead of a list of
    // entries.
    r["log"] = {{{"time", "22:05"}, {"text", "Pierwsi goście."}}};
    std::string text = report_text(r);
    EXPECT_NE(text.find("Zdarzenia:\n- Bójka przy barze.\n\nSprzedaż:"), std::string::npos) << text;
    EXPECT_EQ(text.find("spokojna noc"), std::string::npos);
    EXPECT_NE(text.find("Razem: +1 300 NC\n\nLog nocy:\n22:05 Pierwsi goście."), std::string::npos) << text;

    // A closed night leaves out the guests, the sales and the finance heading, and also the log,
    // although one is supplied here. The loss is the rent plus the protection: 600 + 50 = 650.
    Json closed{
        {"closed", true},   {"profit", -650},           {"rent", 600},
        {"protection", 50}, {"events", {"Zamknięte."}}, {"log", {{{"time", "22:00"}, {"text", "x"}}}}};
    EXPECT_EQ(report_text(closed),
              "Wynik nocy: -650 NC\n\nKlub był zamknięty.\n\nZdarzenia:\n- Zamknięte.\n\nCzynsz: -600 NC\n"
              "Protekcja kibiców: -50 NC\nRazem: -650 NC");
}

// Builds a staff entry with a unique id. Braced lists are evaluated from left to right, so the
// name sees the counter after the id has raised it: the first call gives id "m1" and a name ending
// in 2. The counter lives on between tests, so expectations should not rely on these numbers.
Json member(const std::string& role, int wage, bool strike = false, double morale = 70) {
    static int next = 1;
    return Json{{"id", "m" + std::to_string(next++)},
                {"role", role},
                {"name", role + " " + std::to_string(next)},
                {"skill", 3},
                {"wage", wage},
                {"morale", morale},
                {"on_strike", strike}};
}

TEST_F(DesktopTexts, SummaryCountsOnlyWorkingStaff) {
    std::string legal = product(true);
    // Nobody in this club actually works: the guard is on strike and the escort is idle because
    // offer_escort is false. That is why the summary reports no barmen and no guards, though two
    // people are employed.
    Json club{{"day", 1},
              {"money", 15000},
              {"inventory", {{legal, 59}}},
              {"offer_escort", false},
              {"staff", {member("ochrona", 200, true), member("prostytutka", 300)}}};
    std::string text = summary_text(club);
    EXPECT_NE(text.find("PROBLEM: brak barmanów, sam obsłużysz tylko ok. 15 gości."), std::string::npos)
        << text;
    EXPECT_NE(text.find("UWAGA: brak ochrony, wejdzie tylko " + std::to_string(b().BASE_CAPACITY)),
              std::string::npos);
    EXPECT_NE(text.find("UWAGA: napoje na stanie: 59 szt."), std::string::npos) << text;
    // Only the striker is counted here; the idle escort is part of the total of 2 but not of those
    // on strike.
    EXPECT_NE(text.find("PROBLEM: strajk, nie pracuje 1 z 2 pracowników."), std::string::npos);
    EXPECT_EQ(wages(club), 0) << "a striker and an idle escort cost nothing";
    EXPECT_EQ(capacity(club), b().BASE_CAPACITY);
    // 59 drinks gave a warning and 60 is the first amount that reads as OK, so the two checks
    // enclose the limit.
    club["inventory"][legal] = 60;
    EXPECT_NE(summary_text(club).find("OK: napoje na stanie: 60 szt."), std::string::npos);
    Rows rows = staff_rows(club);
    ASSERT_EQ(rows.size(), 2u);
    // The rows keep the order of the staff list, and column 4 is the wage. The idle escort's cell
    // explains that nothing is paid, while the striker's shows the plain wage even though wages()
    // counts it as zero.
    EXPECT_EQ(rows[1][4], "300 NC (przestój, bez pensji)");
    EXPECT_EQ(rows[0][4], "200 NC");
}

TEST_F(DesktopTexts, SummaryShowsAtMostFiveMessagesNewestFirst) {
    // The messages are stored oldest first, days 1 to 7, so the summary has to read from the end:
    // days 7 down to 3 make five, and day 2 is the first one left out. The count of new messages
    // comes from "unread", not from the list.
    Json club{{"day", 9}, {"unread", 2}, {"notifications", Json::array()}};
    for (int i = 1; i <= 7; ++i)
        club["notifications"].push_back({{"day", i}, {"text", "wiadomość " + std::to_string(i)}});
    std::string text = summary_text(club);
    EXPECT_NE(text.find("Wiadomości (nowe: 2; wszystkie: F3):\n- dzień 7: wiadomość 7\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("- dzień 3: wiadomość 3"), std::string::npos);
    EXPECT_EQ(text.find("- dzień 2: wiadomość 2"), std::string::npos);
    EXPECT_EQ(messages_text(Json::object()), "Brak wiadomości.");
    EXPECT_EQ(messages_text(club).rfind("Dzień 7: wiadomość 7\nDzień 6: wiadomość 6\n", 0), 0u);
}

TEST_F(DesktopTexts, DrugsSwitchedOffAndTheDealersDiscount) {
    // The search does not stop at a hit, so it keeps the last matching drug. The heat must be
    // above zero, or the drug would have no reason to appear in the text about heat sources
    // checked below.
    std::string drug;
    auto cfg = config::current();
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
        if (text_of(it.value(), "category") == "narkotyki" && num_of(it.value(), "heat") > 0) drug = it.key();
    ASSERT_FALSE(drug.empty());
    Json club{{"day", 1}, {"sell_drugs", false}};
    std::vector<std::string> keys{drug};
    EXPECT_NE(stock_rows(club, keys)[0][5].find("nie sprzedajesz (Pulpit)"), std::string::npos);
    EXPECT_EQ(heat_source_text(club).find(product_name(drug)), std::string::npos);
    // The same club with only the switch turned, so both changes, in the stock note and in the
    // heat sources, come from sell_drugs alone.
    club["sell_drugs"] = true;
    EXPECT_EQ(stock_rows(club, keys)[0][5].find("nie sprzedajesz"), std::string::npos);
    EXPECT_NE(heat_source_text(club).find(product_name(drug)), std::string::npos);

    // Wholesale 7, quantity 3, dealer discount 10 %: 18.9 rounds up to 19.
    Json content = cfg->content;
    // content is a copy, so changing the cost leaves cfg untouched for the restore at the end. The
    // product has to be an illegal one, because only the dealer offers a discount here and the
    // shop entry is null.
    std::string illegal = product(false);
    content["products"][illegal]["cost"] = 7;
    config::apply(content);
    Json supplied{{"day", 1}, {"suppliers", {{"shop", nullptr}, {"dealer", {{"discount", 10}}}}}};
    EXPECT_EQ(cost_text(supplied, illegal, 3), "koszt: 19 NC");
    EXPECT_EQ(cost_text(supplied, "", 3), "");
    // Puts the original content back for the tests that follow. The checks above are EXPECT, not
    // ASSERT, so a failed one still reaches this line.
    config::apply(cfg->content);
}

TEST_F(DesktopTexts, UnknownOrMissingKeysNeverBreakAPage) {
    // Every field has the wrong shape: text for the staff list, numbers for maps, and a message
    // without day or text. Reading such JSON carelessly throws a type error, so the page functions
    // have to check the type before they use a value.
    Json odd{{"staff", "nie lista"}, {"inventory", 5}, {"notifications", {{{"x", 1}}}}, {"suppliers", 3}};
    EXPECT_NO_THROW(summary_text(odd));
    EXPECT_NO_THROW(stock_rows(odd, {"nieznany"}));
    EXPECT_NO_THROW(staff_rows(odd));
    EXPECT_NO_THROW(supply_text(odd));
    EXPECT_NO_THROW(info_line(Json::object()));
}

// ---- night clock and polls ----

Json cycle_at(double server_now) {
    // A night from 10000 to 20000 on the server's clock, with the next start a full day after the
    // first: 10000 + 86400 = 96400. Only the server's current time varies.
    return Json{{"server_time", server_now},   {"night_start", 10000.0}, {"night_end", 20000.0},
                {"next_night_start", 96400.0}, {"start_label", "22:00"}, {"end_label", "04:00"}};
}

// The remaining time must come from the server's clock, whatever the local one says. At 10060
// there are 9940 s left until 20000, which is 2 hours 45 minutes. At 96460 the announced next
// start has passed, so a day is added: 96400 + 86400 - 96460 = 86340 s, or 23 hours 59 minutes.
TEST(DesktopClock, FollowsTheServersClockAheadAndBehind) {
    struct Case {
        const char* name;
        double server_now;
        double local_offset;  // local time minus server time
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {"server ahead, night runs", 10060, -5000, "Noc trwa do 04:00, zostało 2 godz. 45 min."},
        {"server behind, before the night", 9940, 7000, "Do rozpoczęcia nocy (22:00): 24 godz. 1 min."},
        {"after the night", 20000, 0, "Do rozpoczęcia nocy (22:00): 21 godz. 13 min."},
        {"past next start", 96460, 0, "Do rozpoczęcia nocy (22:00): 23 godz. 59 min."},
    };
    // clang-format on
    for (const Case& c : cases) {
        CycleClock clock;
        double local = c.server_now + c.local_offset;
        // The snapshot is taken together with the local time of its arrival, which gives the clock
        // its offset. The text is then asked for at the same local moment, so no time has passed
        // in between.
        clock.take(Json{{"cycle", cycle_at(c.server_now)}}, local);
        EXPECT_EQ(clock.text(local), c.want) << c.name;
    }
    CycleClock none;
    EXPECT_EQ(none.text(0), "Brak informacji o godzinach nocy z serwera.");
    // An empty cycle has no times to work with and must leave the clock unknown, just as if
    // nothing had been taken.
    none.take(Json{{"cycle", Json::object()}}, 0);
    EXPECT_FALSE(none.known());
}

TEST(DesktopClock, PollsAtOnceAfterAMomentThenEvery30sByNightAnd120sByDay) {
    for (double offset : {-3600.0, 3600.0}) {  // the local clock is behind, then ahead of the server
        CycleClock clock;
        PollSchedule polls;
        // Ten seconds before the night. After the first poll the daytime interval would next fall
        // due at 10110, so a poll at 10000 can only come from the start of the night.
        double server = 9990;
        // The only snapshot the clock gets. From here on it has to work out the server's time from
        // the local time and the offset.
        clock.take(Json{{"cycle", cycle_at(server)}}, server + offset);
        std::vector<double> polled;  // server seconds of each poll
        // One tick per second. due() has to remember the poll it has just granted, as nothing else
        // tells the schedule about it. The loop stops at 20130, after the poll at 20120 and before
        // the one that would follow at 20240.
        for (double t = server; t <= 20130; t += 1)
            if (polls.due(clock, t + offset)) polled.push_back(t);
        // ASSERT, because the lines below index into the list and would read past its end if there
        // were too few polls.
        ASSERT_GE(polled.size(), 4u);
        EXPECT_EQ(polled[0], 9990) << "the first tick polls";
        EXPECT_EQ(polled[1], 10000) << "night start polls at once, offset " << offset;
        EXPECT_EQ(polled[2], 10030) << "then every 30 s by night";
        // Finds the first poll at or after the end of the night. The 30 s rhythm gives 19990 and
        // would next give 20020, so a poll at exactly 20000 shows that the change itself triggers
        // one.
        size_t at_end = 0;
        while (at_end < polled.size() && polled[at_end] < 20000)
            ++at_end;
        ASSERT_LT(at_end, polled.size());
        EXPECT_EQ(polled[at_end], 20000) << "night end polls at once";
        EXPECT_EQ(polled[at_end + 1], 20120) << "then every 120 s by day";
        EXPECT_EQ(polled.size(), at_end + 2) << "one cycle moment, one poll";
    }
}

// ---- widget rules ----

TEST(DesktopWidgetRules, VolumeItemNearestTheStoredVolume) {
    // The expected items are 20 to 100 in steps of 20. 0.5, 0.7 and 0.9 lie halfway between two
    // items and go to the lower one; 0.61 is simply nearest to 60. Silence still gets the lowest
    // item, 20.
    const std::pair<double, int> cases[] = {{0.7, 60},  {0.4, 40}, {0.5, 40}, {0.9, 80},
                                            {1.0, 100}, {0.0, 20}, {0.61, 60}};
    for (auto [volume, want] : cases)
        EXPECT_EQ(volume_choice(volume), want) << volume;
}

TEST(DesktopWidgetRules, CaretStaysWhereTheReaderWas) {
    CaretEdit same = caret_edit("abc", "abc", 2);
    EXPECT_EQ(same.kind, CaretEdit::NONE);
    // The new text starts with the old one, so only the added tail is returned and the caret stays
    // at 3. Replacing the whole text is left for changes that are not a plain extension.
    CaretEdit grown = caret_edit("Noc 1\n", "Noc 1\nNoc 2\n", 3);
    EXPECT_EQ(grown.kind, CaretEdit::APPEND);
    EXPECT_EQ(grown.text, "Noc 2\n");
    EXPECT_EQ(grown.caret, 3);
    // "żółć" has 4 letters but takes 8 bytes in UTF-8. Clamping the caret 9 by bytes would give 8,
    // a position beyond the end of the text.
    CaretEdit shorter = caret_edit("długi tekst", "żółć", 9);
    EXPECT_EQ(shorter.kind, CaretEdit::REPLACE);
    EXPECT_EQ(shorter.caret, 4) << "clamped to the end, counted in letters, not bytes";
}

TEST(DesktopWidgetRules, ListUpdatesKeepTheSelection) {
    Rows three{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    // In the result, a select of -1 means that the selection is to be left alone. As the last
    // argument of plan_fill, -1 means that nothing is selected yet.
    ListPlan same = plan_fill(three, three, 1);
    EXPECT_FALSE(same.rebuild);
    EXPECT_TRUE(same.changes.empty()) << "no cell rewritten";
    EXPECT_EQ(same.select, -1) << "the selection stays as it is";

    // With the same number of rows, only the cells that differ are listed, by row and column
    // counted from zero.
    Rows changed = three;
    changed[2][1] = "4";
    ListPlan one = plan_fill(three, changed, 1);
    ASSERT_EQ(one.changes.size(), 1u);
    EXPECT_EQ(one.changes[0].row, 2);
    EXPECT_EQ(one.changes[0].column, 1);

    // A different number of rows leads to a rebuild, and the plan then names the row to select
    // instead of leaving it at -1.
    Rows four = three;
    four.push_back({"d", "5"});
    ListPlan grow = plan_fill(three, four, 2);
    EXPECT_TRUE(grow.rebuild);
    EXPECT_EQ(grow.select, 2) << "a list that grows keeps the selected index";

    ListPlan shrink = plan_fill(three, Rows{{"a", "1"}}, 2);
    EXPECT_EQ(shrink.select, 0) << "a list that shrinks below the selection selects its last row";
    EXPECT_EQ(plan_fill(three, three, -1).select, 0) << "no selection: the first row";
    // An empty list has no row to select, so even an earlier selection gives -1.
    EXPECT_EQ(plan_fill(three, Rows{}, 1).select, -1);
}

// ---- settings and the error file ----

class DesktopFiles : public ::testing::Test {
  protected:
    // The process id in the name keeps test processes running side by side out of each other's
    // folder. Tests within one process share the name, so each relies on TearDown having emptied
    // it.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("bw-desktop-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next line reads it. Earlier content under the same name is replaced.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::filesystem::path dir_;
};

TEST_F(DesktopFiles, MalformedSettingsGiveDefaultsAndAreRewrittenWhole) {
    // Three different failures: broken syntax, valid JSON that is not an object, and an empty
    // file. Each must give an empty object, so that the defaults can be filled in afterwards.
    for (const char* bad : {"{nie json", "[1, 2]", ""}) {
        write("desktop.json", bad);
        EXPECT_EQ(load_settings(dir_ / "desktop.json"), Json::object()) << bad;
    }
    EXPECT_EQ(load_settings(dir_ / "brak.json"), Json::object());
    Json s = load_settings(dir_ / "desktop.json");
    fill_defaults(s, false);
    // Comparing the whole object also shows that no further keys are added. The extra parentheses
    // are needed because the macro would otherwise split its arguments at the commas inside the
    // braces.
    EXPECT_EQ(s, (Json{{"dialogs", false},
                       {"animations", true},
                       {"map_visual", true},
                       {"check_updates", true},
                       {"remember", true},
                       {"email", ""}}));
    // A key that is not among the defaults has to survive saving and loading too.
    s["city"] = "krakow";
    save_settings(s, dir_ / "desktop.json");
    EXPECT_EQ(load_settings(dir_ / "desktop.json"), s);

    Json reader{{"dialogs", false}};
    // With true as the second argument, animations and map_visual default to off, where the call
    // with false above turned them on.
    fill_defaults(reader, true);
    EXPECT_FALSE(reader["dialogs"]) << "a stored choice wins over the default";
    EXPECT_FALSE(reader["animations"]);
    EXPECT_FALSE(reader["map_visual"]);
}

TEST_F(DesktopFiles, ErrorFileGetsHeaderTraceAndEmptyLine) {
    // std::tm counts years from 1900 and months from 0, so 126 is 2026 and 11 is December.
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 8;
    when.tm_min = 5;
    when.tm_sec = 9;
    EXPECT_EQ(error_header(when), "--- 2026-12-16 08:05:09 ---");
    std::filesystem::path file = dir_ / "blad.txt";
    // The first report has no newline at its end and the second has one. Both must come out with a
    // single line break followed by one empty line, and the second must be added after the first,
    // not replace it.
    std::string place = append_error_report(file, "Traceback: std::logic_error: zepsute", when);
    append_error_report(file, "drugi\n", when);
    std::ifstream in(file);
    // The parentheses around the first argument are needed: without them the line would declare a
    // function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        text,
        "--- 2026-12-16 08:05:09 ---\nTraceback: std::logic_error: zepsute\n\n--- 2026-12-16 08:05:09 ---\n"
        "drugi\n\n");
    EXPECT_EQ(place, "Pełny opis zapisano w pliku:\n" + std::filesystem::absolute(file).string());
    // The folder "brak" does not exist and is not created. The failure comes back as a text for
    // the player, not as an exception.
    EXPECT_EQ(append_error_report(dir_ / "brak" / "blad.txt", "x", when),
              "Nie udało się zapisać pliku z opisem błędu.");
    // The details are cut to their last 1500 characters, as the end must stay readable: of 2000 +
    // 6 characters, 1494 times x and the 6 of "KONIEC" remain.
    std::string box = error_box_text("P", std::string(2000, 'x') + "KONIEC");
    EXPECT_EQ(box, "Wystąpił błąd w grze.\nP\n\n" + std::string(1494, 'x') + "KONIEC");
}

TEST(DesktopSystem, HighContrastThemeNames) {
    // Upper and lower case do not matter, and more text may follow the name, such as "Inverse" or
    // a ":dark" variant.
    EXPECT_TRUE(is_high_contrast_theme("HighContrast"));
    EXPECT_TRUE(is_high_contrast_theme("HighContrastInverse"));
    EXPECT_TRUE(is_high_contrast_theme("highcontrast:dark"));
    EXPECT_FALSE(is_high_contrast_theme("Adwaita"));
    EXPECT_FALSE(is_high_contrast_theme(""));
}

}  // namespace
}  // namespace bw::desktop

namespace bw::desktop {
namespace {

TEST_F(DesktopTexts, PoliceFieldAddsUpWarningsAndHiddenGoods) {
    // Splits at line breaks and keeps empty lines. The part after the last break is always added,
    // so a text ending in a newline would give one more, empty, entry and change the count of 10.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        out.push_back(text.substr(start));
        return out;
    };
    // Two cameras' chances of 0.5 each warn three times in four; the largest hiding share counts.
    Json watched = Json::parse(
        R"({"heat": 100, "bribed_today": true, "upgrades": ["skrytka", "kamery_ulica", "nieznane"],
        "upgrade_status": {"skrytka": {"effects": {"raid_warning_chance": 0.5}},
                           "kamery_ulica": {"effects": {"raid_warning_chance": 0.5, "raid_hidden_share": 0.1}}}})");
    // The chances combine as 1 - 0.5 * 0.5 = 0.75. Hidden shares are not added up: the largest one
    // counts, and the 30% is above the only share in the snapshot, 0.1. The unknown upgrade
    // "nieznane" must not disturb either figure.
    std::vector<std::string> got = lines(police_text(watched));
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], "Zainteresowanie policji: 100 na 100, " + heat_status(100) + ".");
    EXPECT_EQ(got[4],
              "Naloty zdarzają się powyżej 15.0. Powyżej 85.0 nalot może zamknąć klub i zakończyć grę.");
    EXPECT_EQ(got[5], "Prawnicy: 0. Obniżają kary i chronią przed zamknięciem.");
    EXPECT_EQ(got[6], "Ostrzeżenie przed nalotem: 75% szans.");
    EXPECT_EQ(got[7], "Ukryty towar przy nalocie: 30%.");
    EXPECT_EQ(got[9], "Łapówka: dziś już próbowałeś, wróć po następnej nocy.");

    // A snapshot with nothing of this: no warning, nothing hidden, a bribe allowed.
    got = lines(police_text(Json::parse(R"({"upgrades": "broken", "upgrade_status": []})")));
    // Here the upgrades are a text and their status is a list. Both are read as nothing owned, and
    // the text keeps its ten lines, so the positions stay the same.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[6], "Ostrzeżenie przed nalotem: brak.");
    EXPECT_EQ(got[7], "Ukryty towar przy nalocie: brak.");
    EXPECT_EQ(got[9], "Łapówka: możesz spróbować raz dziennie.");
}

TEST_F(DesktopTexts, BribeEstimateGrowsWithAmountAndHeat) {
    // The figures fit a drop of 8 for each 1 000 NC and a risk of 20% plus a quarter of the heat:
    // heat 100 gives 45%. Heat 400 would give 120%, so the risk is capped at 100%.
    struct Case {
        double heat;
        int64_t amount;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {100, 500, "Jeśli się uda, zainteresowanie policji spadnie o ok. 4. Ryzyko wpadki: ok. 45%, wtedy wzrośnie o 15."},
        {0, 1000, "Jeśli się uda, zainteresowanie policji spadnie o ok. 8. Ryzyko wpadki: ok. 20%, wtedy wzrośnie o 15."},
        {400, 10000, "Jeśli się uda, zainteresowanie policji spadnie o ok. 80. Ryzyko wpadki: ok. 100%, wtedy wzrośnie o 15."},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(bribe_estimate_text(Json{{"heat", c.heat}}, c.amount), c.want) << c.heat << " " << c.amount;
}

}  // namespace
}  // namespace bw::desktop

namespace bw::desktop {
namespace {

TEST_F(DesktopTexts, ServiceStatusFollowsSubscriptionPaymentAndRescue) {
    // Takes whichever service the content lists first. Its cost and daily limit are therefore read
    // from the content instead of being written into the expected texts.
    const std::string key = config::current()->services.begin().key();
    const Json& service = config::current()->services.begin().value();
    double cost = num_of(service, "cost");
    struct Case {
        const char* name;
        Json club;
        std::string want;
    };
    // On day 5 a payment up to night 9 still runs, and renewal is free even with no money given,
    // while one up to night 4 has lapsed. Money equal to the cost is enough and one less is not. A
    // rescue counter of 0 means ready, and a missing payout counts as 0 NC. Maps of the wrong type
    // are read as empty.
    const Case cases[] = {
        {"cancelled but paid", Json{{"day", 5}, {"services_paid", {{key, 9}}}},
         "niewykupiona, opłacona do nocy 9: wznowienie za darmo"},
        {"affordable", Json{{"day", 5}, {"money", cost}, {"services_paid", {{key, 4}}}}, "do wykupienia"},
        {"too dear", Json{{"day", 5}, {"money", cost - 1}}, "za mało kasy"},
        {"taken, rescue ready",
         Json{{"services", {key}},
              {"services_paid", {{key, 30}}},
              {"service_payouts", {{key, 1200}}},
              {"service_rescue_in", {{key, 0}}}},
         "wykupiona, opłacona do nocy 30, zwroty od rana: 1 200 NC z " + zl(num_of(service, "daily_limit")) +
             ", ratunek przed końcem gry: gotowy"},
        {"taken, rescue later",
         Json{{"services", {key}}, {"services_paid", {{key, 30}}}, {"service_rescue_in", {{key, 3}}}},
         "wykupiona, opłacona do nocy 30, zwroty od rana: 0 NC z " + zl(num_of(service, "daily_limit")) +
             ", ratunek przed końcem gry znowu za 3 noce"},
        {"broken maps", Json{{"services", "x"}, {"services_paid", 7}, {"money", 0}}, "za mało kasy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service_status_text(c.club, key), c.want) << c.name;
    EXPECT_EQ(service_status_text(Json::object(), "no_such_service"), "");

    // The rows follow the order of the content, so row 0 is the service whose key was taken above.
    Rows rows = service_rows(Json{{"money", cost}});
    ASSERT_EQ(rows.size(), config::current()->services.size());
    EXPECT_EQ(rows[0][3], "do wykupienia");
    std::string about = service_description(Json{{"money", cost}}, key);
    EXPECT_EQ(about.rfind(word(text_of(service, "name")) + "\n", 0), 0u) << about;
    EXPECT_NE(about.find("\nStatus: do wykupienia."), std::string::npos) << about;
}

}  // namespace
}  // namespace bw::desktop

namespace bw::desktop {
namespace {

TEST_F(DesktopTexts, UpgradeRowsByOwnershipAndLevel) {
    const Json& content = config::current()->upgrades;
    Json club = Json::parse(
        R"({"money": 3500, "upgrades": ["pies", "zamki", "monitoring"], "staff": [{"role": "ochrona"}],
        "upgrade_status": {
          "zamki": {"levels": true, "level": 1, "max_level": 4, "sp": 2, "level_desc": "Poziom 1",
                    "effects_text": "obrona +4", "next": {"level": 2, "cost": 2000, "sp": 3}},
          "monitoring": {"levels": true, "level": 3, "max_level": 3, "sp": 6, "level_desc": "",
                         "effects_text": "", "next": null, "effects": {"defense": 20}}}})");
    // Fixes the order within the group, which the row numbers below rely on. ASSERT stops the test
    // here if it changes.
    std::vector<std::string> keys = upgrade_keys("obrona");
    ASSERT_EQ(keys, (std::vector<std::string>{"ddos_ochrona", "zamki", "monitoring", "pies"}));
    Rows rows = upgrade_rows(club, "obrona");
    ASSERT_EQ(rows.size(), 4u);
    // Not owned, so the row shows the content's own price and description plus the number of
    // levels. 3 500 NC in hand is less than the 4 000 NC needed.
    EXPECT_EQ(rows[0],
              (Row{word(text_of(content["ddos_ochrona"], "name")), "4 000 NC",
                   word(text_of(content["ddos_ochrona"], "desc")) + " Poziomów: 5.", "za mało kasy"}));
    EXPECT_EQ(rows[1], (Row{word(text_of(content["zamki"], "name")), "2 000 NC", "Poziom 1 (obrona +4)",
                            "poziom 1 z 4, SP 2, następny +3 SP"}));
    // At the top level there is no next one, so the price cell is empty. The empty description and
    // effects must not leave a pair of empty brackets behind.
    EXPECT_EQ(rows[2][1], "");
    EXPECT_EQ(rows[2][2], "");
    EXPECT_EQ(rows[2][3], "poziom 3 z 3, SP 6, maksymalny");
    EXPECT_EQ(rows[3][3], "zainstalowane, SP 0");  // owned, but the snapshot has no status for it
    // 1 000 NC no longer covers the 2 000 NC for the next level, so the hint about its SP gives
    // way to the lack of money.
    club["money"] = 1000;
    EXPECT_EQ(upgrade_rows(club, "obrona")[1][3], "poziom 1 z 4, SP 2, za mało kasy na następny");
    EXPECT_TRUE(upgrade_rows(club, "no_such_group").empty());

    // One guard's 5, the dog's 8, the locks' 4 and the camera's level effect of 20.
    EXPECT_EQ(defence_text(club),
              "Twoja obrona przed zwykłymi atakami: 37 (ochroniarze i ulepszenia). Przy atakach "
              "rozstrzyganych przez "
              "SP liczy się SP ulepszenia obronnego.");
    // An upgrade that is not owned gives null. One that is owned but missing from the snapshot's
    // status gives a minimal entry without levels, which is how the dog could be listed as
    // installed above.
    EXPECT_EQ(owned_status(club, "ddos_ochrona"), Json());
    EXPECT_EQ(owned_status(club, "pies"), (Json{{"levels", false}}));
}

}  // namespace
}  // namespace bw::desktop
