// Nights of a seeded engine: the stages, the morning, the local "open_night" and the rules the night
// leans on (rounding, price factor, raids, escorts' stamina).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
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

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The clock stands still: every engine built here gets this one moment, so a time such as
// fake_clock() + 3600 stays an hour ahead throughout a test.
double fake_clock() {
    return 1'700'000'000.0;
}

// Beer for the served guests, weed for everyone; demand 1 so that who may buy shows in the figures.
Json fixture_content() {
    // Tests patch this object by key, so renaming a product, role or upgrade here also means
    // changing the patches and the expected Polish texts, which quote the "name" fields.
    return Json::parse(R"({
        "balance": {},
        "products": {
            "piwo": {"name": "Piwo", "category": "alkohol", "cost": 4, "price": 10, "demand": 1.0,
                     "per_guest": 1.0, "heat": 0.0, "legal": true},
            "trawka": {"name": "Trawka", "category": "narkotyki", "cost": 20, "price": 50, "demand": 1.0,
                       "per_guest": 1.0, "heat": 0.5, "legal": false}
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

// Works for lists of plain strings such as "events". Entries of "log" are objects, and
// get<std::string>() would throw on them.
std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(t.get<std::string>());
    return out;
}

// Returns the keys in the order Json iterates them. The tests compare them with ElementsAre in a
// non-alphabetical order, so they rely on Json keeping insertion order.
std::vector<std::string> keys(const Json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Call use() first in each test: until then the engine is null and id is empty, so club(), hire()
// and open() have nothing to work on. A second use() replaces the engine and the club, which is
// how the table tests give each case a fresh start. References taken from the old club die with
// it.
class NightTest : public ::testing::Test {
  protected:
    // The expected events are Polish literals, so the language has to be set before any text is
    // produced.
    void SetUp() override { set_default("pl"); }

    // Applies the fixture with `change` merged in, then starts a seeded engine with one club.
    void use(const Json& change = Json::object()) {
        // merge_patch merges nested objects key by key: {"balance": {"GUESTS_PER_FIGHT": 20}}
        // changes that one number and leaves the products alone. A null in the patch would delete
        // its key, and an array would replace the old one whole.
        Json content = fixture_content();
        content.merge_patch(change);
        // The configuration is shared by the whole process, as config::current() shows, so each
        // use() starts again from the full fixture and no patch leaks in from the previous test.
        config::apply(content);
        // The fixed seed makes every run draw the same numbers. Adding or removing a draw in the
        // engine shifts all later ones, so tests with random figures check ranges instead of exact
        // values.
        engine = std::make_unique<RuleEngine>(EngineOptions{std::nullopt, "seed", fake_clock, nullptr});
        Json reply = engine->handle({{"action", "new_game"}, {"name", "X"}});
        // ASSERT_TRUE needs a function that returns void, so the new id goes into a member instead
        // of being returned.
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        id = reply["club"]["player_id"].get<std::string>();
        club().candidates.clear();
    }

    // Looks the club up afresh on each call, so it follows the id set by the latest use().
    Club& club() { return *engine->clubs().find(id); }

    // Puts the worker straight into the staff list, past the engine's actions, so skill, power and
    // wage are exactly what the test asks for. The returned reference points into that list: set
    // fields through it before the next hire, which may move the elements.
    StaffMember& hire(const std::string& role, int64_t skill, int64_t pp = 0,
                      const std::string& name = "Adam", int64_t wage = 100) {
        StaffMember m;
        m.id = club().next_staff_id++;
        m.role = role;
        m.name = name;
        m.skill = skill;
        m.wage = wage;
        m.pp = pp;
        club().staff.push_back(m);
        return club().staff.back();
    }

    // Plays the whole night through the public action, morning included, and returns the reply
    // with "ok" and the "report". Tests that must look at a night halfway call _night_begin and
    // _night_segment themselves.
    Json open() { return engine->handle({{"action", "open_night"}, {"player_id", id}}); }

    std::unique_ptr<RuleEngine> engine;
    std::string id;
};

// ---- rules of numbers ----

TEST(NightRules, RandomRoundingKeepsTheFractionAndDrawsOnce) {
    config::apply(fixture_content());
    // No game is started here, so the engine's generator has drawn nothing yet and the twin with
    // the same seed starts level with it.
    RuleEngine engine(EngineOptions{std::nullopt, "seed", fake_clock, nullptr});
    Random twin("seed");
    // Exactly one draw per rounding, also for a whole or negative number.
    for (double x : {2.3, 4.0, -1.7}) {
        // The result does not matter here, just how far the call moves the generator.
        engine._round(x);
        twin.uniform();
    }
    // Compares the next number of both streams. Had _round skipped its draw for 4.0, say, the
    // engine would be one number behind the twin and the values would differ.
    EXPECT_EQ(engine.rng().uniform(), twin.uniform());

    // low is the smallest result allowed, and mean is what many roundings must average to. For 2.3
    // that is 2 or 3, with 3 coming up in about 30% of the draws.
    struct Case {
        double x;
        int64_t low;
        double mean;
    };
    // clang-format off
    const Case cases[] = {
        {2.3,  2,  2.3},
        {0.5,  0,  0.5},
        {7.0,  7,  7.0},
        {-1.7, -1, -1.0},  // negative: the fraction is dropped
    };
    // clang-format on
    for (const Case& c : cases) {
        // The widest spread is at 0.5, where the standard error of 20000 draws is about 0.0035, so
        // the tolerance of 0.02 leaves more than five times that.
        double sum = 0;
        for (int i = 0; i < 20000; ++i) {
            int64_t r = engine._round(c.x);
            // This check alone would let 7.0 become 8. The mean below rules that out: staying
            // within 0.02 allows at most 400 such results in 20000.
            ASSERT_TRUE(r == c.low || r == c.low + 1) << c.x << " gave " << r;
            sum += static_cast<double>(r);
        }
        EXPECT_NEAR(sum / 20000, c.mean, 0.02) << c.x;
    }
}

// The figures fit (base / price) to the power 1.5: twice the price gives 0.5^1.5 = 0.35355. Half
// the price would give 2.83, so the cap of 2 already applies there and a quarter of the price adds
// nothing more.
TEST(NightRules, PriceFactorFollowsThePriceAndIsCappedAtTwo) {
    struct Case {
        const char* label;
        double base, price, factor;
    };
    // clang-format off
    const Case cases[] = {
        {"market price",       10, 10,  1.0},
        {"twice the price",    10, 20,  0.35355},
        {"half the price",     10, 5,   2.0},
        {"a quarter (capped)", 10, 2.5, 2.0},
        {"free base",          0,  10,  0.0},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_NEAR(RuleEngine::_price_factor(c.base, c.price), c.factor, 1e-4) << c.label;
}

// Days count from 1 and the week is day modulo 7: 12 leaves 5 and 13 leaves 6, so both are
// weekend, while 7 and 14 leave 0 and are not.
TEST(NightRules, WeekendIsDayFiveAndSixOfEachWeek) {
    for (int64_t day : {5, 6, 12, 13, 19})
        EXPECT_TRUE(RuleEngine::weekend(day)) << day;
    for (int64_t day : {1, 4, 7, 8, 14})
        EXPECT_FALSE(RuleEngine::weekend(day)) << day;
}

// ---- the night ----

TEST_F(NightTest, BeginEventsComeInOrder) {
    // The entrance has 10 m² at 10 m² per worker, so it holds one guard. With two guards hired
    // below, one of them has to stay idle and be named in the events.
    use(Json::parse(R"({
        "zones": {
            "parkiet": {"name": "Parkiet", "start_m2": 100, "guests_per_m2": 1.0},
            "wejscie": {"name": "Wejście", "start_m2": 10, "staff_role": "ochrona", "m2_per_worker": 10}
        },
        "styles": {"disco": {"name": "Disco", "cost": 1000, "guests_pct": 10}}
    })"));
    // Each line of this setup causes one of the expected events: day 5 the weekend, the striking
    // cleaner the strike, the withdrawn escort offer the idle escort, and decor 20 the lost
    // reputation. No barman is hired, which gives the bar warning. The style adds no event.
    club().day = 5;
    hire("sprzatajacy", 2, 20, "Edek \"Cichy\"").on_strike = true;
    hire("ochrona", 3, 30, "Marek \"Byk\"");
    hire("ochrona", 1, 10, "Igor \"Lis\"");
    hire("prostytutka", 2, 0, "Ola \"Ruda\"");
    club().offer_escort = false;
    club().style = "disco";
    club().decor = 20;

    Json night = engine->_night_begin(club());
    // _night_begin both returns the night and stores it in the club. Later tests drop the return
    // value and go on with club().night.
    EXPECT_EQ(club().night, night);
    EXPECT_THAT(
        texts(night["events"]),
        ElementsAre(
            "Weekend - więcej chętnych na imprezę.",
            "Strajk: tej nocy nie pracują Edek \"Cichy\" (Sprzątający).",
            "Brak barmanów - sam stoisz za barem, obsłużysz niewielu.",
            "Za mało miejsca w lokalu: tej nocy nie pracują Igor \"Lis\" (Ochrona) (strefa mieści 1).",
            "Obskurny wystrój (stan 20%) odstrasza gości: reputacja -1.",
            "Klub nie oferuje usług towarzyskich: prostytutki mają przestój bez pensji (1)."));
    // The order is checked as well as the names, so a new field of the night must be added here in
    // its place.
    EXPECT_THAT(keys(night), ElementsAre("open", "guests", "turned_away", "served", "sales", "revenue",
                                         "damage", "fines", "heat_gain", "reputation_change", "missing",
                                         "wanted", "events", "log", "match_pct", "decor_start"));
    EXPECT_EQ(night["decor_start"], 20.0);
}

TEST_F(NightTest, WithoutBartendersFifteenAreServedAndOnlyTheyBuyLegalGoods) {
    use();
    for (int n = 0; n < 5; ++n) {
        // Reset before each night, because the nights themselves move the reputation and the
        // demand must stay above what the door lets in.
        club().reputation = 100;
        Json reply = open();
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        const Json& r = reply["report"];
        EXPECT_EQ(r["guests"], 40);  // the door without guards
        EXPECT_EQ(r["served"], 15);
        // Beer goes to the 15 served, weed to all 40 guests (±15% per night).
        EXPECT_LE(r["sales"]["piwo"]["wanted"].get<int64_t>(), 18);
        // 40 × 0.85 = 34, so 33 leaves one unit of slack. The limit for beer comes from 15 × 1.15
        // = 17.25, which random rounding can lift to 18.
        EXPECT_GE(r["sales"]["trawka"]["wanted"].get<int64_t>(), 33);
        EXPECT_EQ(r["sales"]["piwo"]["sold"], 0);  // nothing in stock
        EXPECT_THAT(texts(r["events"]), Contains(StartsWith("Zabrakło towaru dla ")));
        // The bar is the bottleneck and the report says so, as it does for the door.
        EXPECT_THAT(texts(r["events"]), Contains("Przy barze nie obsłużono 25 gości - za mało barmanów."));
    }
}

TEST_F(NightTest, SalesTakeStockAndBringMoneyAndHeat) {
    use(Json{{"balance", {{"GUESTS_PER_FIGHT", 100000}}}});  // no fights, so no police heat
    club().reputation = 100;
    club().inventory["piwo"] = 5;
    club().inventory["trawka"] = 1000;
    // The club's own price, set against the 50 of the content. The price factor works on the ratio
    // of the two.
    club().prices["trawka"] = 100;  // twice the market price: demand × 0.354
    engine->_night_begin(club());
    // The last argument is the share of the night to play, so 1.0 is all of it in one step. The
    // night is not finished here, so stock and heat can be read before the morning changes them.
    Json seg = engine->_night_segment(club(), club().night, 1.0);
    const Json& sales = club().night["sales"];
    EXPECT_EQ(sales["piwo"]["sold"], 5);
    EXPECT_EQ(club().inventory["piwo"], 0);
    // Guests who wanted beer after the fifth one was sold count as missing: wanted 15 and sold 5
    // would leave 10.
    EXPECT_EQ(seg["missing"]["piwo"], sales["piwo"]["wanted"].get<int64_t>() - 5);
    int64_t weed = sales["trawka"]["sold"].get<int64_t>();
    EXPECT_GE(weed, 10);
    EXPECT_LE(weed, 17);  // 40 guests × 0.354 × 0.85..1.15, randomly rounded
    EXPECT_EQ(club().inventory["trawka"], 1000 - weed);
    EXPECT_EQ(sales["trawka"]["income"], weed * 100);
    // Five beers at 10 NC make the 50, and each unit of weed brings the raised price of 100
    // instead of 50.
    EXPECT_EQ(seg["revenue"], 50 + weed * 100);
    // Beer has heat 0.0 in the fixture, so weed alone adds heat, 0.5 per unit sold.
    EXPECT_NEAR(club().night["heat_gain"].get<double>(), 0.5 * static_cast<double>(weed), 1e-9);
}

// Two limits hold guests back, the room and the door, and the report must blame the one that was
// reached first. Each case makes one limit tight and keeps the other out of the way.
TEST_F(NightTest, TurnedAwayAtTheDoorAreBlamedOnRoomOrGuards) {
    struct Case {
        const char* label;
        Json change;
        int64_t guests;
        std::string text;
    };
    // With a dance floor of 50 m² at one guest per m² and a door for 1000, the room stops at 50.
    // Without zones and with a door for 30, the guards are the limit.
    const Case cases[] = {
        {"premises full", Json::parse(R"({"balance": {"BASE_CAPACITY": 1000},
                         "zones": {"parkiet": {"name": "Parkiet", "start_m2": 50, "guests_per_m2": 1.0}}})"),
         50, " - lokal jest za mały (powiększ parkiet albo dokup metraż)."},
        {"door full", Json::parse(R"({"balance": {"BASE_CAPACITY": 30}})"), 30, " - za mało ochrony."},
    };
    for (const Case& c : cases) {
        use(c.change);
        club().reputation = 100;
        engine->_night_begin(club());
        engine->_night_segment(club(), club().night, 1.0);
        // The number turned away is random, so it is read from the night and built into the
        // expected text. It has to be read before _night_finish ends the night.
        int64_t turned = club().night["turned_away"].get<int64_t>();
        EXPECT_EQ(club().night["guests"], c.guests) << c.label;
        EXPECT_GT(turned, 20) << c.label;
        // The key is not among those a new night starts with, hence value() with a default of 0. A
        // guest count of 50 marks the case where the room was full, and there everyone turned away
        // counts towards it.
        EXPECT_EQ(club().night.value("turned_away_space", int64_t{0}), c.guests == 50 ? turned : 0)
            << c.label;
        Json report = engine->_night_finish(club(), club().night, false);
        // plural() picks the Polish noun form for the number, so the expected sentence stays right
        // for whatever count comes out.
        EXPECT_THAT(texts(report["events"]), Contains("Przed wejściem odprawiono " +
                                                      plural(turned, "osobę", "osoby", "osób") + c.text))
            << c.label;
    }
}

TEST_F(NightTest, FightLengthAndPoliceFollowTheGuardsPower) {
    struct Case {
        const char* label;
        // The owner's power counts when no guard is there. In the last case the owner has 1 and
        // the guard 60, and the text says gPP 60, not 61.
        int64_t owner_pp, guard_pp;
        std::string start;
        bool police;
    };
    // clang-format off
    const Case cases[] = {
        {"nobody at all", 0, 0,  "Awantura na parkiecie! Nie miał jej kto przerwać, trwała 60 min. Zniszczenia: ", true},
        {"owner alone",   1, 0,  "Awantura na parkiecie! Nie masz ochrony, więc rozdzielałeś bijących sam (gPP 1), "
                                 "trwała 60 min. Zniszczenia: ", true},
        {"a strong guard", 1, 60, "Awantura na parkiecie! Ochrona (gPP 60) opanowała ją w ", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // One fight per 10 guests gives several fights in a night. The raid chances are 0 because
        // a raid would change the heat and add events of its own.
        Json change = {{"balance",
                        {{"OWNER_PP", c.owner_pp},
                         {"GUESTS_PER_FIGHT", 10},
                         {"FIGHT_RAID_CHANCE_1", 0},
                         {"FIGHT_RAID_CHANCE_2", 0},
                         {"FIGHT_RAID_CHANCE_3", 0}}}};
        use(change);
        if (c.guard_pp > 0) hire("ochrona", 3, c.guard_pp);
        club().reputation = 100;
        club().sell_drugs = false;  // no heat but the police's
        engine->_night_begin(club());
        engine->_night_segment(club(), club().night, 1.0);
        std::vector<std::string> fights;
        for (const auto& e : texts(club().night["events"])) {
            // rfind with position 0 looks at the start of the string alone, so this is a "starts
            // with" test that leaves out the other events of the night.
            if (e.rfind("Awantura", 0) == 0) fights.push_back(e);
        }
        // At least two fights are needed to show that damage and heat add up per fight.
        ASSERT_GE(fights.size(), 2u) << c.label;
        auto n = static_cast<int64_t>(fights.size());
        for (const auto& f : fights) {
            EXPECT_THAT(f, StartsWith(c.start)) << c.label;
            if (c.police) {
                // No guard is hired in the police cases, so the power in the message is the
                // owner's. Both 0 and 1 lie within the limit of 10 that brings the police, and 60
                // lies far above it.
                EXPECT_THAT(f, EndsWith(" NC, reputacja -6. Przy tak słabej ochronie (gPP " +
                                        std::to_string(c.owner_pp) +
                                        ", do 10) ktoś wezwał policję: zainteresowanie policji +8."))
                    << c.label;
            } else {
                EXPECT_THAT(f, Not(HasSubstr("policj"))) << c.label;
            }
        }
        int64_t damage = club().night["damage"].get<int64_t>();
        if (c.police) {
            // 60 minutes × 40 NC × 0.8..1.2 each; every fight brought 8 heat.
            EXPECT_GE(damage, n * 1920) << c.label;
            EXPECT_LE(damage, n * 2880) << c.label;
            EXPECT_DOUBLE_EQ(club().night["heat_gain"].get<double>(), 8.0 * static_cast<double>(n))
                << c.label;
        } else {
            // A strong guard ends a fight within 8 minutes, and a minute costs at most 40 × 1.2 =
            // 48 NC, so 384 NC per fight is the upper bound.
            EXPECT_LE(damage, n * 8 * 48) << c.label;
            EXPECT_EQ(club().night["heat_gain"], 0.0) << c.label;
        }
    }
}

// Plays the same night in one step and in ten, and compares the average number of guests. A tenth
// of 30 guests is 3 per segment, and random rounding must not make the sum drift when the parts
// get small.
TEST_F(NightTest, ShortSegmentsAddUpToAWholeNight) {
    use();
    const int nights = 300;
    double mean[2] = {0, 0};
    const int parts[2] = {1, 10};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < nights; ++i) {
            // Reputation and dirt carry over from night to night, so both go back to 0 to give
            // each of the 300 samples the same demand.
            club().reputation = 0;  // demand below the door: every guest counts
            club().dirt = 0;
            engine->_night_begin(club());
            for (int s = 0; s < parts[k]; ++s)
                engine->_night_segment(club(), club().night, 1.0 / parts[k]);
            mean[k] += club().night["guests"].get<double>() / nights;
            // Drops the night without finishing it. The day does not advance, so no weekend raises
            // the demand in the middle of the sample.
            club().night = nullptr;
        }
    }
    EXPECT_NEAR(mean[0], 30.0, 1.0);
    EXPECT_NEAR(mean[1], mean[0], 1.0);
}

TEST_F(NightTest, HeatFallsFasterAfterACleanNight) {
    // The usual decay is 6 and a clean night takes 10. From 20 that leaves 10. From 5 the first 6
    // already reach 0, so the extra 4 change nothing and the event is left out.
    struct Case {
        const char* label;
        double heat;
        bool drugs;
        double after;  // negative: start + the night's gain − 6
        bool event;
    };
    // clang-format off
    const Case cases[] = {
        {"clean night",            20, false, 10, true},
        {"first decay reaches 0",  5,  false, 0,  false},
        {"drugs sold",             20, true,  -1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Fights and raids are switched off because both change the heat and would hide the decay.
        use(Json{{"balance", {{"GUESTS_PER_FIGHT", 100000}, {"RAID_CHANCE_PER_HEAT", 0}}}});
        club().heat = c.heat;
        club().sell_drugs = c.drugs;
        // The clean cases have weed in stock too: what counts is that none is sold, not that the
        // store is empty.
        club().inventory["trawka"] = 100;
        Json reply = open();
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        const Json& r = reply["report"];
        // When drugs are sold the gain is random, so the expected value is built from the report:
        // a gain of 18 would give 20 + 18 − 6 = 32.
        double expected = c.after >= 0 ? c.after : c.heat + r["heat_gain"].get<double>() - 6;
        EXPECT_NEAR(club().heat, expected, 0.06) << c.label;
        auto clean = Contains(
            "Noc bez nielegalnych interesów: zainteresowanie policji spada szybciej (-10 zamiast -6).");
        if (c.event) {
            EXPECT_THAT(texts(r["events"]), clean) << c.label;
        } else {
            EXPECT_THAT(texts(r["events"]), Not(clean)) << c.label;
        }
    }
}

TEST_F(NightTest, ClosedNightCostsRentAndRestsTheStaff) {
    // Heat falls by 15 but not below 0, and the text names the real fall: from 5 it says 5. Dirt
    // rises by 10 and stops at 100, which the start at 95 shows.
    struct Case {
        double heat, dirt;
        double heat_after, dirt_after;
        std::string event;
    };
    // clang-format off
    const Case cases[] = {
        {30, 0,  15, 10,  "Zainteresowanie policji spadło o 15, a brud wzrósł o 10 (nikt nie sprzątał)."},
        {5,  95, 0,  100, "Zainteresowanie policji spadło o 5, a brud wzrósł o 10 (nikt nie sprzątał)."},
    };
    // clang-format on
    for (const Case& c : cases) {
        use();
        StaffMember& m = hire("barman", 2);
        m.morale = 50;
        club().heat = c.heat;
        club().dirt = c.dirt;
        // A closed night is marked by "open": false before _night_closed is called.
        club().night = Json{{"open", false}, {"log", Json::array()}};
        int64_t money = club().money;
        Json log = Json::array({Json{{"time", "22:00"}, {"text", "Klub zamknięty tej nocy."}}});
        Json r = engine->_night_closed(club(), log);
        EXPECT_EQ(club().money, money - 600);
        EXPECT_EQ(r["profit"], -600);
        EXPECT_EQ(r["wages"], 0);
        EXPECT_EQ(r["closed"], true);
        // The report carries the day that was just played, while the club has already moved on to
        // the next one.
        EXPECT_EQ(r["day"], 1);
        EXPECT_EQ(r["log"], log);
        EXPECT_EQ(club().day, 2);
        EXPECT_TRUE(club().night.is_null());
        EXPECT_EQ(club().last_report, r);
        EXPECT_DOUBLE_EQ(club().heat, c.heat_after);
        EXPECT_DOUBLE_EQ(club().dirt, c.dirt_after);
        EXPECT_DOUBLE_EQ(club().staff[0].morale, 58);
        EXPECT_THAT(
            texts(r["events"]),
            ElementsAre("Klub był zamknięty tej nocy. Personel miał wolne (bez pensji), czynsz zapłacony.",
                        c.event, "Personel odpoczął: zadowolenie +8."));
        // "closed" appears in this report and is absent from that of a played night, which the
        // next test lists.
        EXPECT_THAT(keys(r),
                    ElementsAre("day", "closed", "guests", "turned_away", "served", "sales", "revenue",
                                "wages", "rent", "damage", "fines", "protection", "services", "insurance",
                                "profit", "heat_gain", "reputation_change", "events", "log"));
    }
}

TEST_F(NightTest, ProfitIsRevenueMinusEveryCostPlusInsurance) {
    // The policy lasts one night, so its 100 NC fall due every night and the services line is the
    // same each time.
    use(Json::parse(R"({
        "balance": {"GUESTS_PER_FIGHT": 20},
        "services": {"polisa": {"name": "Polisa", "cost": 100, "period_nights": 1, "damage_cover_pct": 50,
                                "fine_cover_pct": 50}}
    })"));
    // Paid well above the norm, so nobody strikes and the wages stay the same every night.
    hire("ochrona", 2, 20, "Adam", 300);
    hire("barman", 3, 0, "Basia", 300);
    hire("sprzatajacy", 1, 10, "Edek", 300);
    club().services = {"polisa"};
    club().services_paid["polisa"] = 1;
    // Records that some night had damage. Without it the insurance checks inside the loop could be
    // passed over and the test would still succeed.
    bool insured = false;
    for (int n = 0; n < 8; ++n) {
        club().inventory["piwo"] = 200;
        club().inventory["trawka"] = 20;  // some heat and raids, but never near closure
        int64_t before = club().money;
        Json reply = open();
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        const Json& r = reply["report"];
        int64_t profit = r["revenue"].get<int64_t>() - r["wages"].get<int64_t>() - r["rent"].get<int64_t>() -
                         r["protection"].get<int64_t>() - r["services"].get<int64_t>() -
                         r["damage"].get<int64_t>() - r["fines"].get<int64_t>() +
                         r["insurance"].get<int64_t>();
        EXPECT_EQ(r["profit"], profit) << n;
        // The same figure must also be the change in the club's money, so a cost that is booked
        // but not reported, or the other way round, shows up here.
        EXPECT_EQ(club().money - before, profit) << n;
        EXPECT_EQ(r["wages"], 900);
        EXPECT_EQ(r["services"], 100);
        if (r["damage"].get<int64_t>() > 0) {
            insured = true;
            // The policy pays half of the damage, and half of any fine goes into the same line, so
            // damage / 2 is a lower bound and not the exact sum.
            EXPECT_GE(r["insurance"].get<int64_t>(), r["damage"].get<int64_t>() / 2) << n;
            EXPECT_THAT(texts(r["events"]), Contains(StartsWith("Polisa zwraca "))) << n;
        }
    }
    EXPECT_TRUE(insured);
    EXPECT_THAT(keys(club().last_report),
                ElementsAre("day", "guests", "turned_away", "served", "sales", "revenue", "wages", "rent",
                            "damage", "fines", "protection", "services", "insurance", "profit", "heat_gain",
                            "reputation_change", "events", "log"));
}

TEST_F(NightTest, BankruptcyEndsTheGameUnlessAServiceRescues) {
    use(Json::parse(
        R"({"services": {"plecy": {"name": "Plecy", "cost": 0, "period_nights": 30, "rescue": true,
                                               "rescue_every_nights": 30}}})"));
    club().money = -100000;
    int64_t before = club().money;
    club().services = {"plecy"};
    // Paid 30 nights ahead, so the service is active tonight without a new charge.
    club().services_paid["plecy"] = 30;
    Json r = open()["report"];
    EXPECT_FALSE(club().game_over);
    EXPECT_EQ(club().money, 0);
    // The rescue is booked as insurance: it covers the debt of 100000 and whatever the night
    // added. That keeps profit equal to the change in money, here from −100000 to 0.
    EXPECT_GT(r["insurance"].get<int64_t>(), 90000);
    EXPECT_EQ(r["profit"], club().money - before);
    EXPECT_THAT(texts(r["events"]),
                Contains(StartsWith("Komornik już pukał do drzwi, ale Plecy spłacił twoje długi (")));
    EXPECT_EQ(club().service_rescues["plecy"], 1);

    // The rescue waits 30 nights; now the debts end the game.
    club().money = -100000;
    // The night itself still succeeds with "ok": true. The end of the game shows in game_over and
    // as the last event, and the next open_night is the one refused.
    Json reply = open();
    ASSERT_TRUE(reply["ok"].get<bool>());
    EXPECT_TRUE(club().game_over);
    EXPECT_EQ(texts(reply["report"]["events"]).back(),
              "KONIEC GRY: Bankructwo. Komornik zabrał klucze do klubu.");
    EXPECT_EQ(open()["error"], "Gra zakończona: Bankructwo. Komornik zabrał klucze do klubu.");
}

TEST_F(NightTest, BankruptcyNeedsMoneyStrictlyBelowTheLimit) {
    for (int64_t money : {-4400, -4401}) {
        use();
        club().money = money;  // the closed night's rent of 600 ends at −5000 or −5001
        // A closed night costs exactly the rent, so the final balance is known to the last NC. An
        // open night would add random sums.
        club().night = Json{{"open", false}, {"log", Json::array()}};
        engine->_night_closed(club(), Json::array());
        EXPECT_EQ(club().game_over, money == -4401) << money;
    }
}

TEST_F(NightTest, OpenNightIsRefusedWhileANightRuns) {
    use();
    engine->_night_begin(club());
    // The refusal has to leave the game as it was, so the day is checked too. _night_finish then
    // clears the night, and the same action goes through.
    Json refused = open();
    EXPECT_EQ(refused, Json({{"ok", false}, {"error", "Noc już trwa."}}));
    EXPECT_EQ(club().day, 1);

    engine->_night_finish(club(), club().night, true);
    EXPECT_TRUE(club().night.is_null());
    EXPECT_EQ(club().day, 2);
    Json reply = open();
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(reply["report"]["day"], 2);
    EXPECT_EQ(reply["club"]["day"], 3);
    EXPECT_EQ(reply["club"]["last_report"], reply["report"]);
}

TEST_F(NightTest, DeliveriesArriveBeforeTheLocalNight) {
    use();
    // The delivery is due an hour after the fixed clock, yet open_night brings it in before the
    // doors open.
    club().deliveries =
        Json::array({Json{{"product", "piwo"}, {"qty", 24}, {"at", fake_clock() + 3600}, {"source", ""}}});
    Json r = open()["report"];
    EXPECT_EQ(r["events"][0], "Przed otwarciem dotarły dostawy: 24 x Piwo.");
    EXPECT_TRUE(club().deliveries.empty());
    // The stock was empty, so what was sold and what is left must add up to the 24 delivered.
    EXPECT_EQ(r["sales"]["piwo"]["sold"].get<int64_t>() + club().inventory["piwo"].get<int64_t>(), 24);
}

// ---- rules the night calls ----

TEST_F(NightTest, RaidConfiscatesFinesAndCountsAtMostTwoLawyers) {
    // The fines break down into 60 NC per unit found and 8000 for the escort: 10 × 60 + 8000 =
    // 8600. Two lawyers bring that down to 30%, or 2580, and a third changes nothing. With half of
    // 7 hidden, 4 stay and 3 are found, which makes 180.
    struct Case {
        const char* label;
        int64_t weed, lawyers;
        bool escort, hidden;
        int64_t fine, weed_left;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {"weed and escorts", 10, 0, true,  false, 8600, 0, "NALOT! Kara: 8600 NC."},
        {"two lawyers",      10, 2, true,  false, 2580, 0, "NALOT! Kara: 2580 NC (prawnicy wynegocjowali zniżkę)."},
        {"three lawyers",    10, 3, true,  false, 2580, 0, "NALOT! Kara: 2580 NC (prawnicy wynegocjowali zniżkę)."},
        {"half hidden",      7,  0, false, true,  180,  4, "NALOT! Kara: 180 NC."},
        {"nothing found",    0,  0, false, false, 0,    0, "NALOT! Policja przeszukała klub, ale niczego nie znalazła."},
    };
    // clang-format on
    for (const Case& c : cases) {
        use();
        club().heat = 40;
        club().inventory["trawka"] = c.weed;
        if (c.hidden) club().upgrades = {"skrytka"};
        std::vector<StaffMember*> escorts, lawyers;
        if (c.escort) hire("prostytutka", 1);
        for (int64_t i = 0; i < c.lawyers; ++i)
            hire("prawnik", 1);
        // The pointers are collected after the last hire, because adding staff may move the
        // elements they point to. In this test everyone who is not an escort is a lawyer.
        for (auto& m : club().staff)
            (m.role == "prostytutka" ? escorts : lawyers).push_back(&m);
        Json events = Json::array();
        Json result = engine->_raid(club(), escorts, lawyers, events);
        EXPECT_EQ(result["fine"], c.fine) << c.label;
        EXPECT_EQ(club().inventory["trawka"], c.weed_left) << c.label;
        EXPECT_EQ(texts(events).back(), c.text) << c.label;
        // The heat is halved by each raid, even one that finds nothing.
        EXPECT_DOUBLE_EQ(club().heat, 20) << c.label;
        EXPECT_FALSE(club().game_over) << c.label;
    }
}

TEST_F(NightTest, EscortWithTooFewDpServesBadlyAndRecoversAfterTheNight) {
    // Equal minimum and maximum fix the cost of a client at 18 DP, and the owner's DP is 0 so that
    // it cannot help out.
    use(Json{{"balance", {{"DP_PER_CLIENT_MIN", 18}, {"DP_PER_CLIENT_MAX", 18}, {"OWNER_DP", 0}}}});
    StaffMember& m = hire("prostytutka", 2, 0, "Ola \"Ruda\"");
    m.max_dp = 40;
    m.dp = 15;
    engine->_night_begin(club());
    Json result = engine->_escort_clients(club(), club().night, 3);
    EXPECT_EQ(result, Json({{"served", 1}, {"tired", 1}}));  // the other two find nobody able
    // 15 DP is too little for 18, but above zero one client is still served: 15 − 18 = −3. Below
    // zero nobody more is, which is why 1 of the 3 clients is served.
    EXPECT_DOUBLE_EQ(club().staff[0].dp, -3);
    EXPECT_THAT(
        texts(club().night["events"]),
        Contains("Ola \"Ruda\" miała za mało DP (15) i obsłużyła klienta kiepsko. Ma teraz -3 DP: jest "
                 "wyczerpana i do rana nie obsługuje klientów."));
    // The false stands for a night that was worked, which restores half of the maximum: −3 + 20 =
    // 17.
    engine->_regen_dp(club(), {&club().staff[0]}, false);
    EXPECT_DOUBLE_EQ(club().staff[0].dp, 17);  // 50% of 40 after a working night
}

TEST_F(NightTest, InsurersPayInTurnWithinTheirDailyLimits) {
    use(Json::parse(R"({"services": {
        "alfa": {"name": "Alfa", "damage_cover_pct": 60},
        "beta": {"name": "Beta", "damage_cover_pct": 50, "daily_limit": 500}
    }})"));
    // Alfa pays 60% of 1000 = 600. Beta would pay 500, its share of the whole damage, but just 400
    // are left, so the refund is 1000 and not more. With 300 of its limit of 500 already used,
    // Beta adds 200 and the sum is 800.
    struct Case {
        const char* label;
        int64_t paid_by_beta;
        int64_t refund;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {"both pay",       0,   1000, "Alfa, Beta zwraca 1000 NC za zniszczenia."},
        {"beta capped",    300, 800,  "Alfa, Beta zwraca 800 NC za zniszczenia. Limit zwrotów na dobę jest już wyczerpany."},
    };
    // clang-format on
    for (const Case& c : cases) {
        club().services = {"alfa", "beta"};
        // Holds what each insurer has already paid out today. The club is kept between the cases,
        // so this is set anew, and the money is compared with its value just before the call.
        club().service_payouts = {{"beta", c.paid_by_beta}};
        int64_t money = club().money;
        Json night = {{"events", Json::array()}};
        Json events = Json::array();
        EXPECT_EQ(engine->_insured(club(), "damage", 1000, &night, &events), c.refund) << c.label;
        EXPECT_EQ(club().money, money + c.refund) << c.label;
        EXPECT_EQ(night["insurance"], c.refund) << c.label;
        EXPECT_THAT(texts(events), ElementsAre(c.text)) << c.label;
    }
    // Beta's limit is used up: no money, one word about the limit; and nobody covers fines.
    club().services = {"beta"};
    // This part leans on the last case of the table: Beta has paid 300 + 200 there, so its 500 are
    // gone.
    Json events = Json::array();
    EXPECT_EQ(engine->_insured(club(), "damage", 1000, nullptr, &events), 0);
    EXPECT_THAT(
        texts(events),
        ElementsAre("Ubezpieczenie nic nie zwraca za zniszczenia: limit zwrotów na dobę jest wyczerpany."));
    // No policy here covers fines, so the call pays nothing and adds no text, and the list still
    // has its one entry.
    EXPECT_EQ(engine->_insured(club(), "fine", 1000, nullptr, &events), 0);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(NightTest, CandidatesAreDrawnAnewEachMorning) {
    use();
    const auto& b = config::current()->balance;
    // Ids run on from the club's counter through all the mornings, so a new candidate does not get
    // the id of an earlier one.
    int64_t first_id = club().next_staff_id;
    std::set<std::string> seen;  // role and skill
    for (int morning = 0; morning < 80; ++morning) {
        engine->_generate_candidates(club());
        ASSERT_EQ(club().candidates.size(), static_cast<size_t>(b.CANDIDATES_PER_DAY));
        for (const StaffMember& m : club().candidates) {
            EXPECT_EQ(m.id, first_id++);
            EXPECT_GE(m.skill, 1);
            EXPECT_LE(m.skill, 5);
            EXPECT_THAT(m.name, EndsWith("\""));
            EXPECT_DOUBLE_EQ(m.morale, b.MORALE_START);
            seen.insert(m.role + std::to_string(m.skill));
            // The norm is the role's wage times a factor for skill, 1.0 at skill 2 and 1.45 at
            // skill 5. A guard at skill 5 has a norm of 290 and may ask for 261 to 319.
            double norm = config::current()->staff_roles[m.role]["wage"].get<double>() *
                          (0.7 + 0.15 * static_cast<double>(m.skill));
            EXPECT_GE(static_cast<double>(m.wage), std::floor(norm * 0.9)) << m.role;
            EXPECT_LE(static_cast<double>(m.wage), norm * 1.1) << m.role;
            double stars = 10.0 * static_cast<double>(m.skill);
            if (m.role == "ochrona" || m.role == "sprzatajacy") {
                // Power is 10 per skill level, give or take 20%: 8 to 12 at skill 1. The other
                // roles have none.
                EXPECT_GE(m.pp, std::max<int64_t>(1, static_cast<int64_t>(std::floor(stars * 0.8))))
                    << m.name;
                EXPECT_LE(m.pp, static_cast<int64_t>(std::ceil(stars * 1.2))) << m.name;
            } else {
                EXPECT_EQ(m.pp, 0) << m.role;
            }
            if (m.role == "prostytutka") {
                // An escort's maximum is about 20 DP per skill level, so at least 16 at skill 1,
                // and she starts with all of it.
                EXPECT_GE(m.max_dp, static_cast<int64_t>(std::floor(2 * stars * 0.8)));
                EXPECT_DOUBLE_EQ(m.dp, static_cast<double>(m.max_dp));
            } else {
                EXPECT_FALSE(m.hiv) << m.role;
            }
        }
    }
    // Five roles at five skill levels make 25 pairs, and 80 mornings give each of them many
    // chances to come up.
    EXPECT_EQ(seen.size(), 25u);  // every role at every skill turns up
}

TEST_F(NightTest, MoraleFollowsPayAgainstTheNorm) {
    // The start is 70. Pay at the norm of 400 still loses 2, 20% more turns that into a gain of 1,
    // and a debt takes a further 8 and adds one event.
    struct Case {
        const char* label;
        int64_t wage;
        int64_t money;
        double after;
    };
    // clang-format off
    const Case cases[] = {
        {"at the norm",          400, 1000, 68},
        {"20% above the norm",   480, 1000, 71},
        {"at the norm, in debt", 400, -1,   60},
    };
    // clang-format on
    for (const Case& c : cases) {
        use();
        hire("prawnik", 2, 0, "Piotr", c.wage).morale = 70;  // a lawyer is never overloaded
        club().money = c.money;
        // A night in progress with no guests and no sales, so pay and debt are what move the
        // morale.
        club().night = Json{{"guests", 0}, {"served", 0}, {"turned_away", 0}, {"sales", Json::object()}};
        Json events = Json::array();
        engine->_night_morale(club(), events);
        EXPECT_NEAR(club().staff[0].morale, c.after, 1e-9) << c.label;
        EXPECT_EQ(events.size(), c.money < 0 ? 1u : 0u) << c.label;
    }
}

TEST_F(NightTest, StrikeMorningStartsAStrikeAndStrikersLeaveAfterThreeNights) {
    // A chance of 1 makes the strike certain, so morale alone decides who joins: 10 strikes, 90
    // does not.
    use(Json{{"balance", {{"STRIKE_CHANCE", 1}}}});
    hire("barman", 2, 0, "Kasia \"Lis\"").morale = 10;
    hire("barman", 2, 0, "Ewa \"Mała\"").morale = 90;
    club().reputation = 50;
    Json events = Json::array();
    engine->_strike_morning(club(), events);
    EXPECT_TRUE(club().staff[0].on_strike);
    EXPECT_FALSE(club().staff[1].on_strike);
    EXPECT_DOUBLE_EQ(club().reputation, 47);
    // The morning on which the strike breaks out counts as night 0, so the strikers leave on the
    // third morning after it.
    EXPECT_EQ(club().strike, Json({{"nights", 0}, {"demand_pct", 20.0}, {"negotiated", false}}));
    EXPECT_THAT(
        texts(events),
        ElementsAre("STRAJK! Od następnej nocy nie pracują: Kasia \"Lis\" (Barman). Żądają podwyżki o 20%. "
                    "Strajkujący nie dostają pensji. Klub traci reputację (-3). Bez porozumienia po 3 nocach "
                    "strajku odejdą z pracy. Szczegóły w zakładce Personel."));
    EXPECT_EQ(club().notifications.back()["text"], events[0]);

    for (int morning = 1; morning <= 3; ++morning) {
        // Emptied each time, so the check after the loop sees the events of the last morning
        // alone.
        events = Json::array();
        engine->_strike_morning(club(), events);
    }
    // A fatal check, because staff[0] below may be read just when somebody is left.
    ASSERT_EQ(club().staff.size(), 1u);
    EXPECT_EQ(club().staff[0].name, "Ewa \"Mała\"");
    EXPECT_TRUE(club().strike.is_null());
    EXPECT_THAT(texts(events),
                ElementsAre("Strajkujący odeszli z pracy po 3 nocach strajku bez porozumienia: Kasia "
                            "\"Lis\" (Barman)."));
}

}  // namespace
}  // namespace bw
