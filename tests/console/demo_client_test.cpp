// The console client on the local demo engine: founding, continuing and replacing the saved club, a
// day and a night, the end of the game, and input that ends or makes no sense at every prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "console/client_fixture.h"
#include "console/profile.h"
#include "engine/game_engine.h"

namespace bw::console::test {
namespace {

namespace fs = std::filesystem;

class DemoClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_content();
        dir_ = fresh_dir("demo");
        EngineOptions o;
        o.seed = "console";
        o.clock = [] { return 1'800'000'000.0; };
        o.world = nullptr;  // the screens off the map
        engine_ = std::make_shared<GameEngine>(o);
        conn_ = std::make_unique<RecordingConnection>([this](const Json& r) { return engine_->handle(r); });
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string run(ScriptLines& in, bool colour = false) {
        CappedOutput out;
        Terminal t(in, out, colour);
        GameClient client(*conn_, t, "local", false, profile());
        client.start();
        return out.str();
    }
    std::string run(std::initializer_list<std::string> lines) {
        ScriptLines in(lines);
        return run(in);
    }
    fs::path profile() const { return dir_ / "profile.json"; }
    // The club founded last.
    Club& newest() {
        Club* last = nullptr;
        for (auto& c : engine_->clubs())
            last = c.get();
        return *last;
    }
    // A line typed later: the id of today's first candidate of a role.
    ScriptLines::Line candidate(const std::string& role) {
        return [this, role] {
            for (const auto& m : newest().candidates)
                if (m.role == role) return std::to_string(m.id);
            return std::string("0");
        };
    }

    fs::path dir_;
    std::shared_ptr<GameEngine> engine_;
    std::unique_ptr<RecordingConnection> conn_;
};

TEST_F(DemoClientTest, FoundsAClubPlaysADayAndANightAndSavesTheClubInTheProfile) {
    ScriptLines in;
    for (const char* l : {"  Nocny Kot  ", "4", "1"})
        in.add(l);
    in.add(candidate("barman"));
    for (const char* l :
         {"0", "2", "1", "100", "0", "3", "1", "15", "0", "1", "", "7", "", "5", "1", "0", "0"})
        in.add(l);
    std::string out = run(in);

    EXPECT_TRUE(contains(out, "★  BRIGHTWICK  ★"));
    EXPECT_TRUE(contains(out, "Symulator klubu nocnego - tryb demo: gra lokalna, bez konta"));
    EXPECT_TRUE(contains(out, "Otwierasz 'Nocny Kot' z 15000 NC na koncie. Powodzenia."));
    EXPECT_TRUE(contains(out, "Nocny Kot   Dzień 1 (Pon)   Kasa: 15 000 NC"));
    EXPECT_TRUE(contains(out, "  1. Otwórz klub na noc\n"));
    EXPECT_FALSE(contains(out, "  k. ")) << "the market is online only";
    EXPECT_FALSE(contains(out, "  m. ")) << "no map in this engine";
    EXPECT_TRUE(contains(out, "✓ Zatrudniono: "));
    EXPECT_TRUE(contains(out, "✓ Kupiono 100 x Piwo za 400 NC."));
    EXPECT_TRUE(contains(out, " 1. Piwo                 100     4 NC       12 NC\n")) << out;
    EXPECT_TRUE(contains(out, "✓ Cena zmieniona."));
    EXPECT_TRUE(contains(out, " 1. Piwo                    15 NC  (rynkowa 12 NC)\n"));
    EXPECT_EQ(count(out, "── Raport z nocy 1 ──"), 2u) << "after the night and again from menu 7";
    EXPECT_TRUE(contains(out, "Produkt                 Popyt  Sprzedano     Utarg\n"));
    EXPECT_TRUE(contains(out, "Dzień 2 (Wt)"));
    EXPECT_TRUE(contains(out, "✓ Zainstalowano: Strona WWW"));
    EXPECT_TRUE(contains(out, " 1. Strona WWW             [POZ. 1/4, SP 10]  ")) << "owned, with levels";

    Club& club = newest();
    EXPECT_EQ(club.day, 2);
    EXPECT_EQ(legacy_player_id("local", profile()), club.player_id);
    for (const Json& r : conn_->requests) {
        if (r["action"] == "map_cities" || r["action"] == "new_game") continue;
        EXPECT_EQ(r.value("player_id", ""), club.player_id) << r.dump();
    }
    EXPECT_EQ(conn_->last("set_price")["price"], 15);
    EXPECT_EQ(conn_->last("buy_stock")["product"], "piwo");
}

TEST_F(DemoClientTest, OffersTheSavedClubAndFoundsANewOneWhenDeclined) {
    run({"Pierwszy", "0"});
    std::string first = newest().player_id;

    std::string out = run({"", "0"});
    EXPECT_TRUE(contains(out, "Kontynuować grę klubem 'Pierwszy' (dzień 1)? [T/n]"));
    EXPECT_FALSE(contains(out, "Nazwa twojego klubu:"));
    EXPECT_EQ(legacy_player_id("local", profile()), first);

    out = run({"N", "", "0"});
    EXPECT_TRUE(contains(out, "Nazwa twojego klubu:"));
    EXPECT_TRUE(contains(out, "Otwierasz 'Klub bez nazwy' z 15000 NC"));
    EXPECT_NE(newest().player_id, first);
    EXPECT_EQ(legacy_player_id("local", profile()), newest().player_id) << "the new id replaces the old";
}

TEST_F(DemoClientTest, AClubThatIsGoneOrOverIsNotOffered) {
    save_profile("local", Json("nie-ma-takiego"), profile());
    std::string out = run({"Nowy", "0"});
    EXPECT_FALSE(contains(out, "Kontynuować"));
    EXPECT_FALSE(contains(out, "✗")) << "a missing demo club is not an error for the player";
    EXPECT_TRUE(contains(out, "Otwierasz 'Nowy'"));

    newest().game_over = true;
    newest().game_over_reason = "Bankructwo.";
    out = run({"Trzeci", "0"});
    EXPECT_FALSE(contains(out, "Kontynuować"));
    EXPECT_TRUE(contains(out, "Otwierasz 'Trzeci'"));
}

TEST_F(DemoClientTest, BankruptcyShowsTheEndAndAsksForANewGame) {
    ScriptLines in;
    in.add("Bankrut");
    in.add([this] {
        newest().money = -1'000'000;  // the morning finds the club far below the limit
        return std::string("1");
    });
    for (const char* l : {"", "n"})
        in.add(l);
    std::string out = run(in);
    EXPECT_TRUE(contains(out, "KONIEC GRY: Bankructwo. Komornik zabrał klucze do klubu."));
    EXPECT_TRUE(contains(out, "Przetrwałeś 1 noc."));
    EXPECT_TRUE(contains(out, "Zacząć nową grę? [T/n]"));
    EXPECT_EQ(in.left(), 0u);

    // Yes: a new club, and the menu of the new club.
    ScriptLines again;
    again.add("Bankrut 2");
    again.add([this] {
        newest().money = -1'000'000;
        return std::string("1");
    });
    for (const char* l : {"", "", "Feniks", "0"})
        again.add(l);
    out = run(again);
    EXPECT_TRUE(contains(out, "Otwierasz 'Feniks'"));
    EXPECT_EQ(newest().name, "Feniks");
    EXPECT_EQ(legacy_player_id("local", profile()), newest().player_id);
}

TEST_F(DemoClientTest, EndOfInputAtAnyPromptLeadsBackAndOutWithoutActing) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> never;  // actions that must not be sent
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"club name",       {},                          {"new_game"}},
        {"main menu",       {"K"},                       {"open_night"}},
        {"night pause",     {"K", "1"},                  {}},
        {"stock product",   {"K", "2"},                  {"buy_stock"}},
        {"stock quantity",  {"K", "2", "1"},             {"buy_stock"}},
        {"price choice",    {"K", "3"},                  {"set_price"}},
        {"price value",     {"K", "3", "2"},             {"set_price"}},
        {"staff menu",      {"K", "4"},                  {"fire", "raise_wage", "test_escorts"}},
        {"fire number",     {"K", "4", "2"},             {"fire"}},
        {"raise number",    {"K", "4", "3"},             {"raise_wage"}},
        {"hiring",          {"K", "4", "1"},             {"hire"}},
        {"upgrades",        {"K", "5"},                  {"buy_upgrade"}},
        {"attack tools",    {"K", "a"},                  {"buy_upgrade"}},
        {"defence",         {"K", "o"},                  {"buy_upgrade"}},
        {"services",        {"K", "s"},                  {"service"}},
        {"premises",        {"K", "l"},                  {"space", "style"}},
        {"zone size",       {"K", "l", "1"},             {"space"}},
        {"style",           {"K", "l", "w"},             {"style"}},
        {"bribe",           {"K", "6"},                  {"bribe"}},
        {"last report",     {"K", "7"},                  {}},
        {"messages",        {"K", "w"},                  {}},
        {"continue prompt", {},                          {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        conn_->requests.clear();
        fs::remove(profile());
        if (std::string(c.name) == "continue prompt")
            save_profile("local", Json(newest().player_id), profile());
        ScriptLines in;
        for (const auto& l : c.lines)
            in.add(l);
        std::string out;
        ASSERT_NO_THROW(out = run(in));
        EXPECT_EQ(in.reads(), c.lines.size() + 1) << "input is read once more, then never again";
        for (const auto& action : c.never)
            EXPECT_FALSE(conn_->sent(action)) << action;
    }
    EXPECT_EQ(engine_->clubs().size(), cases.size() - 2) << "no club founded at end of input";
}

TEST_F(DemoClientTest, NonsenseAnswersNeitherCrashNorAct) {
    ScriptLines in;
    // No map in this engine, so the name is followed by the main menu at once.
    for (const char* l : {"Klub \xff\xfe z\xC5",
                          "xyz",  // no such entry: asked again
                          "abc",
                          "2",
                          "1",
                          "99999999999999999999",  // not a number: asked again
                          "-5",
                          "1",
                          "9223372036854775807",
                          "0",
                          "3",
                          "99",  // no such product: asked again
                          "1",
                          "zero",
                          "0",
                          "0",
                          "4",
                          "3",
                          "siedem",
                          "",
                          "0",
                          "6",
                          "-100",
                          "",
                          "l",
                          "9",
                          "0"})
        in.add(l);
    std::string out = run(in);
    Club& club = newest();
    EXPECT_EQ(club.name, "Klub \xEF\xBF\xBD\xEF\xBF\xBD z\xEF\xBF\xBD")
        << "bytes that are not UTF-8 are replaced";
    EXPECT_EQ(club.money, 15000) << "nothing was bought or paid";
    EXPECT_EQ(club.inventory["piwo"], 0);
    // A word or a number too big for 64 bits is not a number: nothing is sent for it.
    std::vector<Json> buys;
    for (const auto& r : conn_->requests)
        if (r["action"] == "buy_stock") buys.push_back(r);
    ASSERT_EQ(buys.size(), 2u);
    EXPECT_EQ(buys[0]["qty"], -5);
    EXPECT_EQ(buys[1]["qty"], INT64_MAX);
    EXPECT_TRUE(contains(out, "✗ Ilość musi być dodatnia."));
    EXPECT_TRUE(contains(out, "✗ Brak pieniędzy. Potrzeba 36893488147419103228 NC."));
    EXPECT_TRUE(contains(out, "✗ ")) << out;
    EXPECT_FALSE(conn_->sent("set_price"));
    EXPECT_FALSE(conn_->sent("raise_wage"));
    EXPECT_TRUE(conn_->sent("bribe")) << "a negative amount is the engine's to refuse";
    EXPECT_EQ(in.left(), 0u);
}

// A club record as the engine would send it, for screens fed by a fake.
Json snapshot(Json changes) {
    Json club = {{"player_id", "p1"}, {"name", "Fake"},         {"day", 8},
                 {"money", -1234},    {"reputation", 37.5},     {"heat", 12.5},
                 {"dirt", 0},         {"staff", Json::array()}, {"notifications", Json::array()},
                 {"unread", 0},       {"has_map", false}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        club[it.key()] = it.value();
    return club;
}

class FakeClubTest : public DemoClientTest {
  protected:
    void serve(Json club) {
        club_ = std::move(club);
        save_profile("local", Json("p1"), profile());
        conn_->handler = [this](const Json& r) -> Json {
            std::string action = r.value("action", "");
            if (action == "mark_read") club_["unread"] = 0;
            if (action == "state" || action == "mark_read") return Json{{"ok", true}, {"club", club_}};
            return Json{{"ok", false}, {"error", "nie tutaj"}};
        };
    }
    Json club_;
};

TEST_F(FakeClubTest, HeaderShowsTheWeekDebtStrikeAndNotes) {
    Json staff = Json::array({{{"id", 1}, {"role", "barman"}, {"name", "A"}, {"on_strike", true}},
                              {{"id", 2}, {"role", "barman"}, {"name", "B"}, {"on_strike", false}}});
    serve(
        snapshot({{"staff", staff}, {"service_notes", {"Usługa wygasa."}}, {"space_notes", {"Ciasno.", 5}}}));
    std::string out = run({"", "0"});
    EXPECT_TRUE(contains(out, "Fake   Dzień 8 (Pon)   Kasa: -1 234 NC"));
    EXPECT_TRUE(contains(out, "  Reputacja   ████████░░░░░░░░░░░░  37.5  lokal jakich wiele\n"));
    EXPECT_TRUE(contains(out, "  Policja     ██░░░░░░░░░░░░░░░░░░  12.5  spokój, nalotów nie będzie\n"));
    EXPECT_TRUE(contains(out, "  Brud        ░░░░░░░░░░░░░░░░░░░░   0.0  czysto\n"));
    EXPECT_TRUE(contains(out, "  STRAJK: strajkujący nie pracują (1 z 2 w personelu; menu Personel).\n"));
    EXPECT_TRUE(contains(out, "  Usługa wygasa.\n  Ciasno.\n"));
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour sequences without colour";
}

TEST_F(FakeClubTest, ClosedNightReportShowsOnlyItsBlockAndStrikeEventsAreRed) {
    Json closed = {{"day", 3},       {"closed", true}, {"events", {"Klub był zamknięty tej nocy."}},
                   {"services", 50}, {"profit", -650}, {"sales", Json::object()}};
    serve(snapshot({{"last_report", closed}}));
    std::string out = run({"", "7", "", "0"});
    EXPECT_TRUE(contains(out,
                         "── Raport z nocy 3 ──\nKlub był zamknięty.\n  • Klub był zamknięty tej nocy.\n"
                         "Usługi (opłata z góry): -50 NC\nWynik: -650 NC\n"));
    EXPECT_FALSE(contains(out, "Goście:"));

    Json open = {{"day", 4},
                 {"guests", 10},
                 {"served", 5},
                 {"turned_away", 0},
                 {"sales", {{"uslugi", {{"wanted", 3}, {"sold", 1}, {"income", 200}}}}},
                 {"revenue", 200},
                 {"wages", 100},
                 {"rent", 600},
                 {"damage", 0},
                 {"fines", 30},
                 {"insurance", 15},
                 {"profit", -515},
                 {"reputation_change", 1.5},
                 {"heat_gain", 0.0},
                 {"events", {"STRIKE! Staff walked out.", "Spokojna noc."}}};
    serve(snapshot({{"last_report", open}}));
    ScriptLines in{"", "7", "", "0"};
    out = run(in, true);
    EXPECT_TRUE(contains(out, "Usługi towarzyskie" + std::string(10, ' ') + "3" + std::string(10, ' ') + "1" +
                                  std::string(6, ' ') + "200 NC \x1b[31m!\x1b[0m\n"))
        << out;
    EXPECT_TRUE(contains(out, "Kary:         \x1b[31m-30 NC\x1b[0m\n"));
    EXPECT_TRUE(contains(out, "Zwroty:       \x1b[32m+15 NC\x1b[0m (ubezpieczenie)\n"));
    EXPECT_FALSE(contains(out, "Zniszczenia:"));
    EXPECT_TRUE(contains(out, "\x1b[1mWynik nocy:   \x1b[31m-515 NC\x1b[0m\n"));
    EXPECT_TRUE(contains(out, "Reputacja +1.5, nowe zainteresowanie policji +0.0\n"));
    EXPECT_TRUE(contains(out, "  \x1b[31m• STRIKE! Staff walked out.\x1b[0m\n"));
    EXPECT_TRUE(contains(out, "  \x1b[33m• Spokojna noc.\x1b[0m\n"));
}

TEST_F(FakeClubTest, MessagesAreNewestFirstAndMarkedReadOnlyWhenNew) {
    Json notes = Json::array();
    for (int i = 1; i <= 12; ++i)
        notes.push_back({{"day", i}, {"text", "wieść " + std::to_string(i)}});
    serve(snapshot({{"notifications", notes}, {"unread", 2}}));
    std::string out = run({"", "w", "", "w", "", "0"});
    EXPECT_TRUE(contains(out, "Wiadomości (nowe: 2)\n  Dzień 12: wieść 12\n  Dzień 11: wieść 11\n"));
    EXPECT_FALSE(contains(out, "wieść 2\n")) << "only the last ten";
    EXPECT_TRUE(contains(out, "Wiadomości (nowe: 0)"));
    std::vector<std::string> actions = conn_->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "mark_read"), 1);

    serve(snapshot({}));
    out = run({"", "w", "", "0"});
    EXPECT_TRUE(contains(out, "Wiadomości (nowe: 0)\n(brak)\n"));
}

TEST(ClockText, CountsDownToTheNightOrItsEnd) {
    Json cycle = {{"server_time", 0},           {"night_start", 100000},  {"night_end", 128800},
                  {"next_night_start", 100000}, {"start_label", "22:00"}, {"end_label", "06:00"}};
    EXPECT_EQ(clock_text(cycle, 100000 - 3600), "Do rozpoczęcia nocy (22:00): 1 godz. 0 min.");
    EXPECT_EQ(clock_text(cycle, 100000 - 59), "Do rozpoczęcia nocy (22:00): 0 godz. 0 min.");
    EXPECT_EQ(clock_text(cycle, 100060), "Noc trwa do 06:00, zostało 7 godz. 59 min.");
    // A stored next start in the past means the same hour a day later.
    Json old = {{"night_start", 0}, {"night_end", 100}, {"next_night_start", 200}, {"start_label", "22:00"}};
    EXPECT_EQ(clock_text(old, 300), "Do rozpoczęcia nocy (22:00): 23 godz. 58 min.");
    EXPECT_EQ(clock_text(nullptr, 0), "");
    EXPECT_EQ(clock_text(Json::object(), 0), "");
}

TEST(Weekday, RepeatsEverySevenDays) {
    EXPECT_EQ(weekday(1), "Pon");
    EXPECT_EQ(weekday(5), "Pt");
    EXPECT_EQ(weekday(7), "Nd");
    EXPECT_EQ(weekday(8), "Pon");
    EXPECT_EQ(weekday(0), "Nd");
    Using en("en");
    EXPECT_EQ(weekday(8), "Mon");
}

TEST_F(DemoClientTest, EnglishScreensCarryNoPolishTemplates) {
    Using en("en");
    ScriptLines in;
    for (const char* l : {"Night Owl", "4", "1"})
        in.add(l);
    in.add(candidate("barman"));
    for (const char* l : {"0", "2", "1", "20", "0", "3", "0", "5", "0", "s", "0",
                          "l", "w", "0", "0",  "6", "0", "1", "",  "w", "",  "0"})
        in.add(l);
    std::string out = run(in);
    for (const char* english :
         {"Night club simulator - demo mode: local game, no account",
          "You open 'Night Owl' with 15000 NC in the bank. Good luck.", "Day 1 (Mon)", "Cash: 15 000 NC",
          "Storeroom", "Beer", "Prices", "Staff", "Upgrades", "Services", "Premises",
          "Decor: ", "Police interest: 0/100.", "── Report of night 1 ──", "Day 2 (Tue)",
          "Messages (new: ", "[Enter to continue]"})
        EXPECT_TRUE(contains(out, english)) << english;
    for (const char* polish :
         {"Dzień", "Kasa", "Magazyn", "Personel", "Ulepszenia", "Usługi", "Lokal", "Piwo", "Wyjście",
          "Raport", "zadowolenie", "kasa:", "Ceny", "NC/dzień", "powrót"})
        EXPECT_FALSE(contains(out, polish)) << polish;
}

// ---- what a newcomer trips over ----

TEST_F(DemoClientTest, YesAndNoAreReadAsWordsOfEitherLanguage) {
    struct Case {
        const char* answer;
        bool keeps_the_club;
    };
    const Case cases[] = {{"nie", false}, {"no", false}, {"N", false},  {"tak", true},
                          {"YES", true},  {"", true},    {"może", true}};
    for (const Case& c : cases) {
        fs::remove(profile());
        run({"Pierwszy", "0"});
        std::string first = newest().player_id;
        std::string out = run({c.answer, "", "0"});
        EXPECT_TRUE(contains(out, "Kontynuować grę klubem 'Pierwszy' (dzień 1)? [T/n]")) << c.answer;
        EXPECT_EQ(newest().player_id == first, c.keeps_the_club) << '"' << c.answer << '"';
    }
    // "tak" to a question whose default is no cancels the service; "nie" keeps it.
    for (auto [answer, cancelled] : {std::pair{"tak", true}, std::pair{"nie", false}}) {
        if (newest().services.empty()) run({"", "s", "1", "0", "0"});
        ASSERT_EQ(newest().services.size(), 1u);
        std::string out = run({"", "s", "1", answer, "0", "0"});
        EXPECT_TRUE(contains(out, "[t/N]"));
        EXPECT_EQ(newest().services.empty(), cancelled) << answer;
    }
}

TEST_F(DemoClientTest, AMistypedChoiceIsSaidAndAskedAgainAndBuysNothing) {
    // One typo in a sequence used to drop the player into the main menu, where the next answer ("1")
    // opened the night; now every screen says there is no such entry and asks again.
    std::string out = run({"Literówki", "5", "99", "abc", "0", "2", "1", "dwadzieścia", "", "0", "q", "0"});
    for (const char* said : {"Nie ma tu pozycji „99”.", "Nie ma tu pozycji „abc”.",
                             "To nie jest liczba: „dwadzieścia”.", "Nie ma tu pozycji „q”."})
        EXPECT_TRUE(contains(out, said)) << said << out;
    for (const Json& r : conn_->requests) {
        std::string action = r["action"];
        EXPECT_TRUE(action != "buy_upgrade" && action != "buy_stock" && action != "open_night") << r.dump();
    }
    EXPECT_EQ(newest().day, 1);
    EXPECT_EQ(newest().money, 15000);
}

TEST_F(DemoClientTest, TheHeaderSaysWhatTheMetersMean) {
    run({"Gorąco", "0"});
    struct Case {
        double heat, dirt, reputation;
        const char* police;
        const char* dirt_words;
        const char* reputation_words;
    };
    const Case cases[] = {
        {0, 0, 10, "spokój, nalotów nie będzie", "czysto", "podrzędna speluna"},
        {94, 40, 85, "nalot może zamknąć klub", "przydałoby się sprzątanie", "legenda nocnego życia"},
    };
    for (const Case& c : cases) {
        newest().heat = c.heat;
        newest().dirt = c.dirt;
        newest().reputation = c.reputation;
        std::string out = run({"", "0"});
        EXPECT_TRUE(contains(out, c.police)) << out;
        EXPECT_TRUE(contains(out, c.dirt_words)) << out;
        EXPECT_TRUE(contains(out, c.reputation_words)) << out;
    }
    Using en("en");
    std::string out = run({"", "0"});
    EXPECT_TRUE(contains(out, "  Police      ")) << out;
    EXPECT_FALSE(contains(out, "nalot może")) << out;
}

TEST_F(DemoClientTest, QuickRestockBuysExactlyWhatLastNightLackedOrNothingAtAll) {
    // A night with an empty storeroom: the guests wanted goods that were not there.
    run({"Pusto", "1", "", "0"});
    Club& club = newest();
    ASSERT_TRUE(club.last_report.is_object());
    club.inventory["piwo"] = 3;  // some beer left over, which the restock counts
    std::map<std::string, int64_t> want;
    int64_t total = 0;
    auto cfg = config::current();
    for (auto& [key, sale] : club.last_report["sales"].items()) {
        if (!cfg->products.contains(key)) continue;
        int64_t need = sale["wanted"].get<int64_t>() - club.inventory.value(key, int64_t{0});
        if (need <= 0) continue;
        want[key] = need;
        total += need * cfg->products[key]["cost"].get<int64_t>();
    }
    ASSERT_FALSE(want.empty());

    // Money short: one line says by how much, and nothing is bought.
    club.money = total - 1;
    std::string out = run({"", "z", "", "0"});
    EXPECT_TRUE(contains(out, "✗ Na całość brakuje 1 NC. Nic nie kupiono; kup mniej w menu Magazyn.")) << out;
    EXPECT_EQ(conn_->last("buy_stock"), Json()) << "no purchase at all";

    // Enough money: one question, then one ordinary purchase per missing product.
    club.money = total + 500;
    out = run({"", "z", "t", "", "0"});
    EXPECT_TRUE(contains(out, "Razem: " + money_text(total) + " NC")) << out;
    EXPECT_EQ(count(out, "Kupić wszystko? [T/n]"), 1u);
    std::map<std::string, int64_t> bought;
    for (const Json& r : conn_->requests) {
        if (r["action"] == "buy_stock") bought[r["product"]] += r["qty"].get<int64_t>();
    }
    EXPECT_EQ(bought, want);
    EXPECT_EQ(newest().money, 500);

    // Nothing missing any more: nothing to ask.
    size_t before = conn_->requests.size();
    out = run({"", "z", "", "0"});
    EXPECT_TRUE(contains(out, "Nic nie trzeba.")) << out;
    for (size_t i = before; i < conn_->requests.size(); ++i)
        EXPECT_NE(conn_->requests[i]["action"], "buy_stock");
}

}  // namespace
}  // namespace bw::console::test
