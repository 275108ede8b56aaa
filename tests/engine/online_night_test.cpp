// The online night of a seeded engine: the hooks that begin, advance, control and end every club's
// night, the live night log, and the opening choice with the cleaning before the night.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_engine.h"

namespace bw {
namespace {

using test::RuleEngine;

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Beer for the served guests, weed for everyone; plenty of demand so that stock runs out.
Json fixture_content() {
    // This is the common ground of the tests: `use()` merges a test's own change over it, so a
    // test states just the keys that differ. Beer is legal and weed is not, which matters in the
    // control test, where the police take weed.
    return Json::parse(R"({
        "balance": {"CLOSURE_HEAT": 100},
        "products": {
            "piwo": {"name": "Piwo", "category": "alkohol", "cost": 4, "price": 10, "demand": 1.0,
                     "per_guest": 1.0, "heat": 0.0, "legal": true},
            "trawka": {"name": "Trawka", "category": "narkotyki", "cost": 20, "price": 50, "demand": 1.0,
                       "per_guest": 1.0, "heat": 0.0, "legal": false}
        },
        "upgrades": {"skrytka": {"name": "Skrytka", "raid_hidden_share": 0.5}},
        "attacks": {"donos": {"name": "Donos"}},
        "staff_roles": {
            "ochrona": {"name": "Ochrona", "wage": 200},
            "barman": {"name": "Barman", "wage": 150, "capacity": 40},
            "prostytutka": {"name": "Prostytutka", "wage": 300},
            "sprzatajacy": {"name": "Sprzątający", "wage": 100},
            "prawnik": {"name": "Prawnik", "wage": 400}
        }
    })");
}

// Drops the times, so that a log can be compared by its wording, order and length alone. An entry
// must have a "text", since the lookup on a const object has no fallback for a missing key.
std::vector<std::string> log_texts(const Json& log) {
    std::vector<std::string> out;
    for (const auto& entry : log)
        out.push_back(entry["text"].get<std::string>());
    return out;
}

// Gives a test its own directory, save file and engine, with a clock that reads `now`. Time
// therefore stands still until a test assigns `now`, and results can be checked both in memory
// through `club()` and on disk through `saved()`.
class OnlineNightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected texts below are Polish literals, so the default language has to be set
        // before any club is made.
        set_default("pl");
        // mkdtemp writes the unique name over the X characters in place, so the pattern must be a
        // mutable string, and it is the real path only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-online-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        use();
    }
    void TearDown() override {
        // The engine goes before its directory, so nothing it may still do with the save file
        // meets a missing folder.
        engine.reset();
        std::filesystem::remove_all(dir_);
    }

    // Applies the fixture with `change` merged in and starts a seeded engine saving to a file.
    void use(const Json& change = Json::object()) {
        // A merge patch works key by key inside objects: {"balance": {"OWNER_PP": 0}} adds that
        // value and keeps CLOSURE_HEAT at 100. An array in the change would replace the old one
        // whole.
        Json content = fixture_content();
        content.merge_patch(change);
        config::apply(content);
        EngineOptions o;
        o.save_path = (dir_ / "save.json").string();
        o.seed = "online";
        // The lambda reads the fixture's field at call time, so a later assignment to `now`
        // reaches an engine that is already running.
        o.clock = [this] { return now; };
        // The old engine is destroyed before its file is removed and the new one is made after
        // that, so a second `use()` within a test starts with no clubs left over from the first.
        engine.reset();
        std::filesystem::remove(dir_ / "save.json");
        engine = std::make_unique<RuleEngine>(o);
    }

    // Goes through the real "new_game" request, so the club gets its defaults and its owner's
    // language from the engine. The returned id is the key for `club()`, `saved()` and the
    // requests.
    std::string add_club(const std::string& name = "X", const char* lang = "pl") {
        Json reply = engine->handle({{"action", "new_game"}, {"name", name}, {"lang", lang}});
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        std::string id = reply["club"]["player_id"].get<std::string>();
        club(id).candidates.clear();
        return id;
    }

    // Gives the live club, not a copy. Edits through it bypass `handle` and reach the file only
    // when the engine next saves. The id must exist, because the result of the lookup is
    // dereferenced unchecked.
    Club& club(const std::string& id) { return *engine->clubs().find(id); }

    // Puts a worker straight into the club without a request or a payment, at a wage of 100
    // whatever the role's own wage is. The returned reference points into the staff list, so it
    // should not be kept across another hire.
    StaffMember& hire(const std::string& id, const std::string& role, int64_t pp = 0) {
        StaffMember m;
        m.id = club(id).next_staff_id++;
        m.role = role;
        m.name = "Adam";
        m.skill = 3;
        m.wage = 100;
        m.pp = pp;
        club(id).staff.push_back(m);
        return club(id).staff.back();
    }

    // The club as the save file holds it.
    Json saved(const std::string& id) { return parse_json(read_text(dir_ / "save.json"))[id]; }

    Json request(Json r) { return engine->handle(r); }
    // "set_open" as the server passes it on, with the next night's start it knows.
    Json set_open(const std::string& id, const Json& open, std::optional<double> next_night_at) {
        // The player and the next night's start travel beside the request, not in it. An empty
        // `next_night_at` means that no coming night is known.
        Caller caller;
        caller.player_id = id;
        caller.next_night_at = next_night_at;
        return engine->handle({{"action", "set_open"}, {"open", open}}, caller);
    }

    std::filesystem::path dir_;
    // Seconds since the epoch. The delivery times in the tests are literals chosen around this
    // value: 1799999999 is one second past due and 1800000600 is ten minutes ahead, so changing it
    // means changing them too.
    double now = 1'800'000'000.0;
    // Declared last, so it is destroyed first, while the `now` that its clock reads still exists.
    std::unique_ptr<RuleEngine> engine;
};

// ---- the start of the night ----

TEST_F(OnlineNightTest, BeginOpensOrClosesEachClubInItsOwnersLanguageAndSaves) {
    std::string open = add_club("Otwarty");
    std::string closed = add_club("Zamknięty");
    club(closed).open_tonight = false;
    std::string english = add_club("English", "en");
    std::string over = add_club("Koniec");
    club(over).game_over = true;
    std::string running = add_club("Trwa");
    // A night already in progress, with an empty log. If the begin hook started it again, the log
    // would gain an entry, which the check further down would notice.
    club(running).night = Json{{"open", false}, {"log", Json::array()}};

    engine->cycle_begin("22:00");

    const Json& night = club(open).night;
    ASSERT_TRUE(night.is_object());
    EXPECT_EQ(night["open"], true);
    EXPECT_EQ(night["empty"], Json::array());
    // No bartender: the begin event follows the opening words in the same entry.
    EXPECT_EQ(night["log"], Json::parse(R"([{"time": "22:00", "text":
        "Klub otwarty, zaczyna się noc. Brak barmanów - sam stoisz za barem, obsłużysz niewielu."}])"));
    EXPECT_EQ(club(open).notifications.back()["text"],
              "Noc się zaczęła (22:00). Log nocy aktualizuje się na żywo.");

    EXPECT_EQ(
        club(closed).night,
        Json::parse(R"({"open": false, "log": [{"time": "22:00", "text": "Klub zamknięty tej nocy."}]})"));

    std::string english_text;
    {
        // The expected words come from the translation table, so rewording the English text does
        // not break the test.
        Using scope("en");
        english_text = tr("Klub otwarty, zaczyna się noc.");
    }
    // Guards the next check: if the translation were missing and the Polish words came back, a
    // Polish log would pass as English.
    EXPECT_NE(english_text, "Klub otwarty, zaczyna się noc.");
    EXPECT_THAT(club(english).night["log"][0]["text"].get<std::string>(), StartsWith(english_text));

    // A club whose game is over gets no night record, not even a closed one.
    EXPECT_TRUE(club(over).night.is_null());
    EXPECT_EQ(club(running).night["log"], Json::array());
    EXPECT_EQ(saved(open)["night"], club(open).night);
}

TEST_F(OnlineNightTest, BeginFinishesTheCleaningAndLetsDueDeliveriesIn) {
    std::string id = add_club();
    hire(id, "sprzatajacy", 30);
    club(id).dirt = 40;
    // The last count was an hour ago and the cleaning ends right now, so exactly one hour is due
    // when the night begins.
    club(id).cleaning = Json{{"last", now - 3600}, {"end", now}};
    club(id).deliveries = Json::parse(R"([{"product": "piwo", "qty": 5, "at": 1799999999},
                                          {"product": "piwo", "qty": 7, "at": 1800000600}])");
    club(id).inventory["piwo"] = 0;

    engine->cycle_begin("22:00");

    EXPECT_NEAR(club(id).dirt, 40 - 12, 1e-9);  // one hour at 30 x 0.4
    EXPECT_TRUE(club(id).cleaning.is_null());
    // Only the delivery that is past due arrives: 0 + 5 = 5. The seven that come ten minutes later
    // stay on the list.
    EXPECT_EQ(club(id).inventory["piwo"], 5);
    EXPECT_EQ(club(id).deliveries.size(), 1u);
}

// ---- ticks and the live log ----

TEST_F(OnlineNightTest, TickLogsDeliveryGuestsSalesShortagesQueuesAndEventsInOrder) {
    // One fight per 20 guests makes fights certain enough to be asserted below, as their events
    // form the tail of the log line.
    use(Json::parse(R"({"balance": {"BASE_CAPACITY": 60, "GUESTS_PER_FIGHT": 20}})"));
    std::string id = add_club();
    club(id).reputation = 100;
    club(id).inventory["piwo"] = 0;
    club(id).inventory["trawka"] = 1000;
    engine->cycle_begin("22:00");
    // Set after the begin hook, which lets due deliveries in itself. This way the tick has to do
    // it, and its sentence lands in the tick's own entry.
    club(id).deliveries = Json::parse(R"([{"product": "piwo", "qty": 5, "at": 1799999999}])");
    // The opening events are already logged with the 22:00 entry, so the tick's line should hold
    // just those added from this index on.
    size_t events_before = club(id).night["events"].size();

    engine->cycle_tick(1.0, "22:05");

    const Json& night = club(id).night;
    const Json& sales = night["sales"];
    const int64_t guests = night["guests"].get<int64_t>();
    const int64_t served = night["served"].get<int64_t>();
    const int64_t away = night["turned_away"].get<int64_t>();
    int64_t beer_missing = sales["piwo"]["wanted"].get<int64_t>() - sales["piwo"]["sold"].get<int64_t>();
    // The demand of a reputation of 100 fills the door and the bar of no bartender many times over.
    ASSERT_GT(beer_missing, 0);
    // A sentence about queues or shortages has a place in the line only if its number is above
    // zero. These assertions make sure that the full list of parts below applies.
    ASSERT_GT(guests - served, 0);
    ASSERT_GT(away, 0);
    // The order of this list is what the test pins down: delivery, guests and revenue, sales,
    // shortage, sold-out goods, unserved guests, people turned away, then events. The five
    // delivered beers all sell, which is why beer shows up as sold, short and sold out at once.
    std::vector<std::string> parts = {
        "Dotarła dostawa: 5 x Piwo.",
        "Gości: " + std::to_string(guests) + ", obsłużonych: " + std::to_string(served) +
            ", przychód: " + std::to_string(night["revenue"].get<int64_t>()) + " NC.",
        "Sprzedano: Piwo 5, Trawka " + std::to_string(sales["trawka"]["sold"].get<int64_t>()) + ".",
        "Za mało towaru! Zabrakło: Piwo (" + std::to_string(beer_missing) + ").",
        "W magazynie skończyło się: Piwo.",
        "Przy barze nie obsłużono " + plural(guests - served, "gościa", "gości", "gości") +
            " (za mało barmanów).",
        "Przed wejściem odprawiono " + plural(away, "osobę", "osoby", "osób") + " (za mało ochrony)."};
    ASSERT_GT(night["events"].size(), events_before);  // fights of this tick
    for (size_t i = events_before; i < night["events"].size(); ++i)
        parts.push_back(night["events"][i].get<std::string>());
    std::string line;
    for (const auto& p : parts)
        line += (line.empty() ? "" : " ") + p;
    // One entry from the opening and one from the tick: the whole slice becomes a single line,
    // with its parts joined by spaces.
    ASSERT_EQ(night["log"].size(), 2u);
    EXPECT_EQ(night["log"][1]["time"], "22:05");
    EXPECT_EQ(night["log"][1]["text"], line);
    // The night record remembers which goods have run out, so that the next tick need not announce
    // them again. Weed is absent, as its stock of 1000 was not used up.
    EXPECT_EQ(night["empty"], Json::array({"piwo"}));
    EXPECT_EQ(saved(id)["night"], night);
}

TEST_F(OnlineNightTest, SoldOutIsAnnouncedOnceUntilRestocked) {
    std::string id = add_club();
    club(id).reputation = 100;  // the door fills, and every guest may buy weed
    club(id).inventory["piwo"] = 1000000;
    // Looks at the newest entry alone, so the answer is about the tick just played and not about
    // an earlier announcement.
    auto announced = [&] {
        return club(id).night["log"].back()["text"].get<std::string>().find(
                   "W magazynie skończyło się: Trawka.") != std::string::npos;
    };
    engine->cycle_begin("22:00");

    // The steps build on each other, since each starts with the stock and the sold-out mark left
    // by the one before. The last is the subtle one: the stock is zero after both ticks, yet a
    // single piece was put in between, so it counts as a new sell-out.
    struct Step {
        const char* label;
        int64_t weed;  // stock put in before the tick (-1: left as it is)
        bool announced;
    };
    // clang-format off
    const Step steps[] = {
        {"sold out",                     3,  true},
        {"still out: not again",         -1, false},
        {"restocked, enough this time",  1000000, false},
        {"restocked and sold out again", 2,  true},
        {"restocked and out at once",    1,  true},
    };
    // clang-format on
    for (const Step& s : steps) {
        if (s.weed >= 0) club(id).inventory["trawka"] = s.weed;
        engine->cycle_tick(0.25, "23:00");
        EXPECT_EQ(announced(), s.announced) << s.label;
    }
}

TEST_F(OnlineNightTest, ClubCreatedDuringTheNightJoinsAtTheNextTickAndPlaysTheRest) {
    std::string early = add_club("Wcześnie");
    engine->cycle_begin("22:00");
    engine->cycle_tick(0.25, "00:00");
    // Created between two ticks, so the club has no night record until the 02:00 tick makes one.
    std::string late = add_club("Późno");
    std::string shut = add_club("Zamknięty");
    club(shut).open_tonight = false;

    engine->cycle_tick(0.25, "02:00");
    engine->cycle_tick(0.25, "04:00");

    const Json& log = club(late).night["log"];
    // The joining tick writes two entries with the same time, one for the opening and one for its
    // sales. The 04:00 tick adds the third.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["time"], "02:00");
    EXPECT_THAT(log[0]["text"].get<std::string>(), StartsWith("Klub otwarty, dołącza do trwającej nocy."));
    EXPECT_EQ(log[1]["time"], "02:00");
    EXPECT_THAT(log[1]["text"].get<std::string>(), StartsWith("Gości: "));
    EXPECT_EQ(log[2]["time"], "04:00");
    // The opening and three ticks. Clubs that join late take nothing from the log of one that was
    // there from the start.
    EXPECT_EQ(club(early).night["log"].size(), 4u);
    // Two ticks have passed but there is one entry: a closed club is told once that it stays shut.
    EXPECT_EQ(
        club(shut).night,
        Json::parse(R"({"open": false, "log": [{"time": "02:00", "text": "Klub zamknięty tej nocy."}]})"));
}

TEST_F(OnlineNightTest, MarkedSliceIsPlayedOnceAndClosedOrFinishedClubsNotAtAll) {
    std::string id = add_club();
    std::string over = add_club("Koniec");
    engine->cycle_begin("22:00");
    // The game ends after the night has begun, so this club does have an open night record, and
    // the ticks must leave it as it is.
    club(over).game_over = true;
    Json over_night = club(over).night;

    // The last argument marks the slice. A club that has already played a slice with this mark
    // skips it, so a tick repeated after a restart cannot sell or charge twice.
    engine->cycle_tick(0.5, "02:00", now + 100);
    // Copies, not references, as they have to keep the state from before the repeated call.
    Json after = club(id).night;
    int64_t money = club(id).money;
    engine->cycle_tick(0.5, "02:00", now + 100);  // the same slice again, as after a crash
    EXPECT_EQ(club(id).night, after);
    EXPECT_EQ(club(id).money, money);
    EXPECT_EQ(club(over).night, over_night);

    engine->cycle_tick(0.5, "06:00", now + 200);
    // The opening, the first slice and the one with a new mark. The repeated call added nothing.
    EXPECT_EQ(club(id).night["log"].size(), 3u);
}

// ---- police controls ----

TEST_F(OnlineNightTest, ControlRaidsOneClubOfThePoolAndLogsIt) {
    std::string id = add_club();
    club(id).heat = 50;
    club(id).inventory["trawka"] = 10;
    engine->cycle_begin("22:00");
    // Read after the opening, so that the difference below is the control's fine and nothing else.
    int64_t money = club(id).money;
    size_t events = club(id).night["events"].size();

    // With a single club in the pool the random choice has one possible result, so the exact text
    // and the fine can be checked.
    std::optional<std::string> hit = engine->cycle_control(false, "01:30", {});

    ASSERT_EQ(hit, id);
    const std::string text = "KONTROLA POLICJI! Policja skonfiskowała 10 x Trawka. NALOT! Kara: 600 NC.";
    EXPECT_EQ(club(id).night["log"].back(), (Json{{"time", "01:30"}, {"text", text}}));
    EXPECT_EQ(club(id).notifications.back()["text"], "01:30: " + text);
    EXPECT_EQ(club(id).money, money - 600);
    EXPECT_EQ(club(id).night["fines"], 600);
    // The confiscation and the raid are two events, though they share one log entry and one
    // notification.
    EXPECT_EQ(club(id).night["events"].size(), events + 2);
    // The control halves the heat, from 50 to 25.
    EXPECT_EQ(club(id).heat, 25);
    EXPECT_EQ(saved(id)["money"], money - 600);
}

TEST_F(OnlineNightTest, ControlPoolPrefersHighHeatThenMinimumAndSkipsExcluded) {
    struct Case {
        const char* label;
        bool high;
        std::set<std::string> exclude;
        std::set<std::string> allowed;  // names of the clubs the control may hit; empty: none
    };
    // "hot" 90, "warm" 50, "cold" 10; "shut" 95 with a closed night; "over" 95 whose game ended;
    // "new" 95 without a night record.
    // clang-format off
    const Case cases[] = {
        {"high finds the hot club",            true,  {},              {"hot"}},
        {"high without hot: minimum pool",     true,  {"hot"},         {"warm"}},
        {"minimum pool takes both",            false, {},              {"hot", "warm"}},
        {"everyone excluded or too cold",      false, {"hot", "warm"}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A raid changes heat, stock and money, so the cases cannot share an engine.
        use();
        // Two maps for both directions: the setup goes from name to id, while the control answers
        // with an id that has to be read as a name.
        std::map<std::string, std::string> ids, names;
        for (const char* name : {"hot", "warm", "cold", "shut", "over"}) {
            ids[name] = add_club(name);
            names[ids[name]] = name;
        }
        // The heats straddle the limits: 50 is enough for the minimum pool and 10 is not. The
        // three clubs at 95 are hotter than "hot", so a choice by heat alone that ignored the
        // state of their night would pick one of them.
        club(ids["hot"]).heat = 90;
        club(ids["warm"]).heat = 50;
        club(ids["cold"]).heat = 10;
        club(ids["shut"]).heat = 95;
        club(ids["shut"]).open_tonight = false;
        club(ids["over"]).heat = 95;
        engine->cycle_begin("22:00");
        // Ended after the opening, so that the club still has an open night and just the finished
        // game keeps it out of the pool.
        club(ids["over"]).game_over = true;
        // Added after the opening with no tick in between, so it has no night record yet.
        ids["new"] = add_club("new");
        club(ids["new"]).heat = 95;
        std::set<std::string> exclude;
        for (const auto& name : c.exclude)
            exclude.insert(ids[name]);
        // The snapshot and the unsaved coin in the next line show whether the control wrote the
        // file. With no hit the file must equal the snapshot; with a hit it must hold the extra
        // coin, even though "cold" was not the club raided.
        Json file_before = parse_json(read_text(dir_ / "save.json"));
        club(ids["cold"]).money += 1;  // unsaved: only a control saves it

        std::optional<std::string> hit = engine->cycle_control(c.high, "03:00", exclude);

        if (c.allowed.empty()) {
            EXPECT_FALSE(hit) << c.label;
            EXPECT_EQ(parse_json(read_text(dir_ / "save.json")), file_before) << c.label;
        } else {
            ASSERT_TRUE(hit) << c.label;
            // With two clubs in the pool the seed decides, so the test checks membership and not
            // one fixed name.
            EXPECT_TRUE(c.allowed.count(names[*hit])) << c.label << ": " << names[*hit];
            EXPECT_EQ(saved(ids["cold"])["money"], club(ids["cold"]).money) << c.label;
        }
    }
}

TEST_F(OnlineNightTest, MarkedControlRepeatedReturnsTheSameClubWithoutASecondRaid) {
    std::string a = add_club("A");
    std::string b = add_club("B");
    // Equal heat puts both clubs in the pool, so a repeated call that drew again could return the
    // other one.
    club(a).heat = 60;
    club(b).heat = 60;
    engine->cycle_begin("22:00");

    std::optional<std::string> first = engine->cycle_control(false, "01:00", {}, now + 3000);
    ASSERT_TRUE(first);
    // A live reference, while `entries` and `heat` are copies. A second raid would therefore show
    // as a longer log or a lower heat.
    Club& hit = club(*first);
    size_t entries = hit.night["log"].size();
    double heat = hit.heat;

    EXPECT_EQ(engine->cycle_control(false, "01:00", {}, now + 3000), first);
    EXPECT_EQ(hit.night["log"].size(), entries);
    EXPECT_EQ(hit.heat, heat);
}

// ---- the end of the night ----

TEST_F(OnlineNightTest, EndFinishesOpenNightsWithoutARaidAndSettlesClosedOnes) {
    use(Json::parse(R"({"balance": {"GUESTS_PER_FIGHT": 100000}})"));  // no search at a fight either
    std::string open = add_club("Otwarty");
    club(open).heat = 100;  // the local night's random raid would be likely
    club(open).inventory["trawka"] = 50;
    std::string closed = add_club("Zamknięty");
    club(closed).open_tonight = false;
    std::string over = add_club("Koniec");
    club(over).game_over = true;
    engine->cycle_begin("22:00");
    engine->cycle_tick(1.0, "06:00");

    engine->cycle_end("06:00");

    const Club& o = club(open);
    // The night record is gone once the night is settled. Its log lives on in `last_report`,
    // closing entry included.
    EXPECT_TRUE(o.night.is_null());
    EXPECT_EQ(o.day, 2);
    const Json& report = o.last_report;
    EXPECT_EQ(report["log"].back(), (Json{{"time", "06:00"}, {"text", "Koniec nocy, klub zamyka drzwi."}}));
    // Heat of 100 and 50 pieces of illegal stock invite a raid, but in the online night raids come
    // from the control hook, so the end must not add one.
    for (const auto& e : report["events"])
        EXPECT_THAT(e.get<std::string>(), Not(HasSubstr("NALOT")));
    int64_t profit = report["profit"];
    // A negative number brings its own minus sign, so just the plus has to be added. A result of
    // zero reads "+0".
    std::string sign = profit >= 0 ? "+" : "";
    EXPECT_EQ(o.notifications.back()["text"],
              "Noc się skończyła. Przychód " + std::to_string(report["revenue"].get<int64_t>()) +
                  " NC, wynik " + sign + std::to_string(profit) + " NC. Raport jest w zakładce Pulpit.");

    const Club& c = club(closed);
    EXPECT_EQ(c.last_report["closed"], true);
    // Nothing stands between the two entries, although a full tick was played: a closed club logs
    // no guests or sales.
    EXPECT_THAT(log_texts(c.last_report["log"]), ElementsAre("Klub zamknięty tej nocy.", "Koniec nocy."));
    EXPECT_EQ(c.day, 2);
    // The end hook skips a finished game, so its day does not move on.
    EXPECT_EQ(club(over).day, 1);
    EXPECT_TRUE(saved(open)["night"].is_null());
}

// ---- the opening choice ----

TEST_F(OnlineNightTest, SetOpenMessagesAndCleaningBeforeTheNight) {
    // Ten hours after the clock's time, the span behind the forecasts in the messages. Cleaners
    // with 30 could take 30 x 0.4 x 10 = 120 points, so 40 falls to 0 and not below; the owner
    // with 1 takes 0.4 x 10 = 4, which leaves 36.
    const double hours10 = 1'800'000'000.0 + 36000;
    struct Case {
        const char* label;
        bool was_open;
        bool open;
        double dirt;
        int64_t cleaner_pp;  // 0: no cleaner
        int64_t owner_pp;
        Json next;  // next_night_at, or null
        bool night_running;
        std::string message;
        bool cleaning;
    };
    const std::string opened = "Klub będzie otwarty najbliższej nocy.";
    const std::string shut =
        "Klub będzie zamknięty najbliższej nocy: bez pensji, czynsz trzeba zapłacić, zagrożenie policji "
        "spadnie, a brud wzrośnie.";
    // During a night this sentence follows the opening or closing words directly and comes before
    // the words about cleaning.
    const std::string later = " Zmiana dotyczy następnej nocy.";
    // clang-format off
    const Case cases[] = {
        {"closing",                   true,  false, 40, 0,  1, hours10, false, shut, false},
        {"closing during a night",    true,  false, 40, 0,  1, hours10, true,  shut + later, false},
        {"reopening with cleaners",   false, true,  40, 30, 1, hours10, false, opened +
            " Sprzątanie przed otwarciem: sprzątający (gPP 30) zbierają 12 punktów brudu na godzinę, do nocy "
            "brud spadnie z 40 do 0.", true},
        {"reopening, owner alone",    false, true,  40, 0,  1, hours10, false, opened +
            " Sprzątanie przed otwarciem: nie masz sprzątających, więc sprzątasz sam (gPP 1): 0.4 punktu "
            "brudu na godzinę, do nocy brud spadnie z 40 do 36.", true},
        {"reopening, nobody cleans",  false, true,  40, 0,  0, hours10, false, opened +
            " Nie masz sprzątających (gPP 0), więc brud nie spadnie przed nocą. Zatrudniony sprzątający "
            "zacznie sprzątać od razu.", true},
        {"reopening during a night",  false, true,  40, 30, 1, hours10, true,  opened + later +
            " Sprzątanie przed otwarciem: sprzątający (gPP 30) zbierają 12 punktów brudu na godzinę, do nocy "
            "brud spadnie z 40 do 0.", true},
        {"already open",              true,  true,  40, 30, 1, hours10, false, opened, false},
        {"no next night (demo)",      false, true,  40, 30, 1, nullptr, false, opened, false},
        {"next night in the past",    false, true,  40, 30, 1, 1'799'999'000.0, false, opened, false},
        {"clean already",             false, true,  0,  30, 1, hours10, false, opened, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The owner's own gPP comes from the balance, so each case needs its own configuration and
        // with it a new engine.
        use(Json{{"balance", {{"OWNER_PP", c.owner_pp}, {"CLOSURE_HEAT", 100}}}});
        std::string id = add_club();
        club(id).open_tonight = c.was_open;
        club(id).dirt = c.dirt;
        // Closing drops a cleaning that an earlier reopening started.
        if (!c.open) club(id).cleaning = Json{{"last", now - 10}, {"end", now + 50000}};
        if (c.cleaner_pp > 0) hire(id, "sprzatajacy", c.cleaner_pp);
        if (c.night_running) club(id).night = Json{{"open", true}, {"log", Json::array()}};
        Json r = set_open(id, c.open,
                          c.next.is_number() ? std::optional<double>(c.next.get<double>()) : std::nullopt);

        ASSERT_EQ(r["ok"], true) << c.label << r.dump();
        EXPECT_EQ(r["message"], c.message) << c.label;
        EXPECT_EQ(club(id).open_tonight, c.open) << c.label;
        EXPECT_EQ(r["club"]["open_tonight"], c.open) << c.label;
        // Reopening changes no dirt yet: it records the span from now to the next night, to be
        // counted later. That also holds when nobody can clean, so a cleaner hired afterwards
        // starts at once.
        if (c.cleaning) {
            EXPECT_EQ(club(id).cleaning, (Json{{"last", now}, {"end", c.next}})) << c.label;
        } else {
            EXPECT_TRUE(club(id).cleaning.is_null()) << c.label;
        }
        if (c.night_running) {
            // The choice is for the next night, so the one in progress stays open.
            EXPECT_EQ(club(id).night["open"], true) << c.label;
        }
    }
}

TEST_F(OnlineNightTest, SetOpenRefusesAMissingOrWrongTruthValue) {
    std::string id = add_club();
    for (Json bad : {Json(nullptr), Json("maybe"), Json::array()}) {
        Json r = request({{"action", "set_open"}, {"player_id", id}, {"open", bad}});
        EXPECT_EQ(r, (Json{{"ok", false}, {"error", "Niepoprawne parametry żądania."}})) << bad.dump();
        // A refused request must leave the earlier choice alone.
        EXPECT_TRUE(club(id).open_tonight);
    }
    // The next night's start is the server's to say: a client's own value is not even read.
    club(id).dirt = 40;
    Json r = request({{"action", "set_open"},
                      {"player_id", id},
                      {"open", true},
                      {"next_night_at", now + 4 * 3600},
                      {"target_id", "ktoś"}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(club(id).cleaning.is_null()) << "no cleaning until a night the client named";
}

TEST_F(OnlineNightTest, CleaningCountsEachStretchAtTheRateOfItsTimeAndStopsAtTheNight) {
    // With the owner at 0 nobody cleans until the hire below, which gives the first stretch a rate
    // of zero.
    use(Json::parse(R"({"balance": {"OWNER_PP": 0}})"));
    std::string id = add_club();
    // The cleaning starts when a closed club is reopened, so the club has to be closed first.
    club(id).open_tonight = false;
    club(id).dirt = 40;
    const double start = now;
    Json r = set_open(id, true, start + 4 * 3600);
    ASSERT_EQ(r["ok"], true) << r.dump();

    now = start + 2 * 3600;  // two hours nobody cleans
    // A "state" request counts the time passed so far. Without it here, the two idle hours would
    // later be counted at the new cleaner's rate and take 24 points too many.
    request({{"action", "state"}, {"player_id", id}});
    EXPECT_EQ(club(id).dirt, 40);
    hire(id, "sprzatajacy", 30);  // from now on 12 an hour
    now = start + 3 * 3600;
    request({{"action", "state"}, {"player_id", id}});
    // One hour at 30 x 0.4 takes 12 points: 40 - 12 = 28.
    EXPECT_NEAR(club(id).dirt, 28, 1e-9);
    EXPECT_TRUE(club(id).cleaning.is_object());

    now = start + 10 * 3600;  // long after the night's start: only the hour up to it counts
    request({{"action", "state"}, {"player_id", id}});
    // Seven hours have passed since the last count, but the night started after one of them: 28 -
    // 12 = 16. Once the end is reached, the cleaning record is dropped.
    EXPECT_NEAR(club(id).dirt, 16, 1e-9);
    EXPECT_TRUE(club(id).cleaning.is_null());
}

}  // namespace
}  // namespace bw
