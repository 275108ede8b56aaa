// A seeded club plays many local nights through `handle`: every report adds up and no night sells
// more than the club holds.
#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

// Reads a missing, null or non-numeric amount as zero, so a report may leave out items that did
// not occur and the sums still work. Fractions are cut off.
int64_t num(const Json& v) {
    return v.is_number() ? v.get<int64_t>() : 0;
}

TEST_F(EngineTest, ThirtyNightsOfReportsAddUp) {
    std::string id = new_club("Trzydzieści Nocy");
    auto cfg = config::current();
    // Stock and staff as a player would have them after the first morning.
    Club& c = club(id);
    // Sixty of each product, never restocked in the loop, so later nights also test selling from
    // low or empty shelves.
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
        c.inventory[it.key()] = 60;
    c.money = 60000;
    for (const char* role : {"barman", "barman", "ochrona", "sprzatajacy"}) {
        StaffMember m;
        m.id = c.next_staff_id++;
        m.role = role;
        m.name = std::string("Pracownik ") + std::to_string(m.id);
        m.skill = 3;
        m.wage = 150;
        c.staff.push_back(m);
    }

    for (int night = 0; night < 30; ++night) {
        // Taken before the night, because its stock and prices are what the night's sales are
        // checked against.
        Json before = call({{"action", "state"}, {"player_id", id}})["club"];
        // A club may fail before the thirtieth night. That ends the loop without failing the test.
        if (before["game_over"].get<bool>()) break;
        Json r = call({{"action", "open_night"}, {"player_id", id}});
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        const Json& rep = r["report"];
        const Json& after = r["club"];
        EXPECT_EQ(rep["day"], before["day"]);
        EXPECT_EQ(after["day"], before["day"].get<int64_t>() + 1);
        EXPECT_TRUE(after["night"].is_null());
        EXPECT_EQ(after["last_report"], rep);

        // Insurance is the one item besides revenue that adds; the rest are costs. The sum is
        // compared with the reported profit and with the real change in money, so a cost charged
        // but not reported would show up.
        int64_t profit = num(rep["revenue"]) - num(rep["wages"]) - num(rep["rent"]) - num(rep["protection"]) -
                         num(rep["services"]) - num(rep["damage"]) - num(rep["fines"]) +
                         num(rep["insurance"]);
        EXPECT_EQ(num(rep["profit"]), profit) << "night " << night;
        EXPECT_EQ(after["money"].get<int64_t>() - before["money"].get<int64_t>(), profit)
            << "night " << night;

        int64_t revenue = 0;
        for (auto it = rep["sales"].begin(); it != rep["sales"].end(); ++it) {
            const Json& s = it.value();
            EXPECT_LE(num(s["sold"]), num(s["wanted"])) << it.key();
            revenue += num(s["income"]);
            // Its income belongs to the revenue, so it is added first, but it has no stock or
            // price to check below.
            if (it.key() == "uslugi") continue;
            int64_t held = num(before["inventory"][it.key()]);
            EXPECT_LE(num(s["sold"]), held) << it.key();
            // A raid may take illegal stock as well; legal stock only ever goes to guests.
            if (cfg->products[it.key()].value("legal", true)) {
                EXPECT_EQ(num(after["inventory"][it.key()]), held - num(s["sold"])) << it.key();
            } else {
                EXPECT_LE(num(after["inventory"][it.key()]), held - num(s["sold"])) << it.key();
            }
            // A night sells at the price set before it: 7 sold at 10 must bring in 70.
            EXPECT_EQ(num(s["income"]), num(s["sold"]) * num(before["prices"][it.key()])) << it.key();
        }
        EXPECT_EQ(revenue, num(rep["revenue"]));
        EXPECT_LE(num(rep["served"]), num(rep["guests"]));
        for (const char* key : {"reputation", "heat", "dirt"}) {
            EXPECT_GE(after[key].get<double>(), 0.0) << key;
            EXPECT_LE(after[key].get<double>(), 100.0) << key;
        }
    }
    // At least one night was really played, so a loop that broke off at once cannot pass.
    EXPECT_GE(club(id).day, 2);
}

TEST_F(EngineTest, EnglishRequestsGetEnglishNights) {
    std::string id = new_club("English Club", "en");
    Json r = call({{"action", "open_night"}, {"player_id", id}, {"lang", "en"}});
    ASSERT_TRUE(r["ok"].get<bool>());
    // The bar has nobody behind it on the first night: the owner serves alone.
    bool english = false;
    for (const auto& e : r["report"]["events"]) {
        std::string text = e.get<std::string>();
        // Two sided check: no event may hold the Polish phrase, and at least one must mention the
        // bartender in English. The first alone would pass on an empty list.
        EXPECT_EQ(text.find("Brak barmanów"), std::string::npos) << text;
        if (text.find("bartender") != std::string::npos) english = true;
    }
    EXPECT_TRUE(english) << r["report"]["events"].dump();
    // No club exists for this id, so the language can come only from the request itself.
    EXPECT_EQ(call({{"action", "open_night"}, {"player_id", "x"}, {"lang", "en"}})["error"],
              "Club not found. Start a new game.");
}

}  // namespace
}  // namespace bw::test
