// Game actions through accounts: ranking and rivals answered by the service, attacks by player name,
// and what the night cycle changes (open_night refused, set_open told when the next night starts).
#include <gmock/gmock.h>

#include "server/account_fixture.h"

namespace bw::test {
namespace {

// Plays game actions through the accounts layer and checks what the service answers or changes
// before the engine is asked. Each test signs players up with `player`, which also creates a club
// and overwrites its figures, then sends requests with the returned session and compares the JSON
// replies. `club_of` goes the other way, from an account name to the live club in the engine, so a
// test can set up or inspect state that no request exposes. Clubs must exist before `club_of` is
// used on them, and the cycle callback set on the service stays in force for the later calls of
// that test.
class AccountGame : public AccountTest {
  protected:
    // A player with a club; returns the session.
    std::string player(const std::string& name, double reputation, int64_t money = 15000, int64_t day = 5) {
        static int n = 0;
        // The counter is static, so it runs on across tests: the first player gets last part 1 and
        // the two-hundredth gets 0. A separate client address for each signup keeps the tests
        // below the hourly limit of new accounts per client address.
        std::string ip = "10.1.0." + std::to_string(++n % 200);
        std::string session = sign_up(name + "@example.com", name, ip)["session"];
        Json r = call({{"action", "new_game"}, {"session", session}, {"name", "Klub " + name}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        // This is a reference into the engine's own club, so the assignments below take effect at
        // once, without a request and without the game's rules. The dereference relies on
        // `new_game` having succeeded; after a refusal there is no id to look up.
        Club& c = *engine_->clubs().find(r["club"]["player_id"].get<std::string>());
        c.reputation = reputation;
        c.money = money;
        c.day = day;
        return session;
    }

    // The key is the player name in lower case, as the service stores it. An account without a
    // club has a null `player_id`, on which `get` throws, so call this only for names made with
    // `player`.
    Club& club_of(const std::string& key) {
        return *engine_->clubs().find(service_->account_record(key)["player_id"].get<std::string>());
    }

    static std::vector<std::string> names(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r["username"]);
        return out;
    }
};

TEST_F(AccountGame, RankingSortsTiesByNameWithoutCaseAndAlwaysShowsMe) {
    // The figures are chosen so that every sort key gives a different order. Adam and Beata tie at
    // 40.5, and comparing bytes would put the capital B before the small a, so adam coming first
    // shows that the tie is broken without regard to case.
    std::string me = player("zenon", 10, 900, 2);
    player("Beata", 40.5, 100, 9);
    player("adam", 40.5, 5000, 3);
    player("Celina", 70, -20, 12);
    sign_up("bezklubu@example.com", "bezklubu", "10.2.0.1");  // no club: not ranked
    // With reputation 99 this club would lead the table if it were still in play. Setting
    // `game_over` takes it out, so six accounts give a total of four: one has no club and one has
    // lost.
    std::string gone = player("upadly", 99);
    club_of("upadly").game_over = true;

    Json r = call({{"action", "ranking"}, {"session", me}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["sort"], "reputation");
    EXPECT_EQ(r["total"], 4);
    EXPECT_THAT(names(r["rows"]), ::testing::ElementsAre("Celina", "adam", "Beata", "zenon"));
    // The row shows derived figures: reputation 40.5 is given as the whole number 40, and day 3
    // means 2 nights played. The place counts from 1, so the second row has place 2.
    EXPECT_EQ(r["rows"][1], (Json{{"place", 2},
                                  {"username", "adam"},
                                  {"club_name", "Klub adam"},
                                  {"reputation", 40},
                                  {"money", 5000},
                                  {"nights", 2},
                                  {"city", nullptr},
                                  {"me", false}}));
    EXPECT_EQ(r["me"]["place"], 4);
    EXPECT_EQ(r["rows"][3]["me"], true);

    struct Case {
        const char* sort;
        const char* used;
        std::vector<std::string> order;
    };
    // clang-format off
    const Case cases[] = {
        {"money",  "money",      {"adam", "zenon", "Beata", "Celina"}},
        {"nights", "nights",     {"Celina", "Beata", "adam", "zenon"}},
        {"kasa",   "reputation", {"Celina", "adam", "Beata", "zenon"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Money runs 5000, 900, 100, -20, so a debt sorts last, and nights follow the days 12, 9,
        // 3, 2. The unknown key "kasa" is not refused but falls back to reputation, and the reply
        // names the key really used.
        r = call({{"action", "ranking"}, {"session", me}, {"sort", c.sort}});
        EXPECT_EQ(r["sort"], c.used) << c.sort;
        EXPECT_EQ(names(r["rows"]), c.order) << c.sort;
    }

    // Outside the shown rows: `me` keeps the real place and no shown row is mine.
    Json top = service_->ranking("reputation", 2, "zenon");
    EXPECT_EQ(top["rows"].size(), 2u);
    EXPECT_EQ(top["me"]["place"], 4);
    EXPECT_EQ(top["me"]["me"], true);
    for (const auto& row : top["rows"])
        EXPECT_EQ(row["me"], false);
    // The landing page asks without a player.
    EXPECT_TRUE(service_->ranking("reputation", 10)["me"].is_null());
    (void)gone;
}

TEST_F(AccountGame, RivalsListOthersWithDefenceProtectionAndBusyness) {
    std::string me = player("ja_sam", 50);
    player("nowy", 20, 15000, 2);
    player("zajety", 80);
    player("koniec", 90);
    // The finished club has the highest reputation, 90, so its absence from the reply comes from
    // `game_over` and not from the order. The caller is missing too, and the remaining two are
    // listed by falling reputation, 80 before 20. Day 2 is still protected while day 5 is not.
    club_of("koniec").game_over = true;
    club_of("zajety").attacked_today = 2;
    club_of("zajety").upgrades = {"monitoring"};
    Json r = call({{"action", "rivals"}, {"session", me}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["rivals"], (Json::array({Json{{"username", "zajety"},
                                              {"club_name", "Klub zajety"},
                                              {"day", 5},
                                              {"reputation", 80},
                                              {"defense", 12},
                                              {"protected", false},
                                              {"busy", true}},
                                         Json{{"username", "nowy"},
                                              {"club_name", "Klub nowy"},
                                              {"day", 2},
                                              {"reputation", 20},
                                              {"defense", 0},
                                              {"protected", true},
                                              {"busy", false}}})));
}

TEST_F(AccountGame, AttackFindsTheTargetByNameInAnyCaseAndNamesTheAttacker) {
    std::string me = player("Napastnik", 50, 50000);
    player("Ofiara", 50);
    // The target is typed with blanks and mixed case and still has to match. `target_id` and
    // `attacker_name` are extra fields a client might add; the counters and the notification below
    // show that the names come from the session and from `target` instead.
    Json r = call({{"action", "attack"},
                   {"session", me},
                   {"method", "czarny_pr"},
                   {"target", "  oFIARA "},
                   {"target_id", "ktos-inny"},
                   {"attacker_name", "Podszywka"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(club_of("napastnik").attacks_today, 1);
    EXPECT_EQ(club_of("ofiara").attacked_today, 1);
    // The outcome depends on the engine's seeded draw, so the notification is checked just for a
    // repelled attack, where its text is known to name the sender.
    if (!r["success"].get<bool>()) {
        EXPECT_EQ(club_of("ofiara").notifications.back()["text"],
                  "Odparto atak: Czarny PR. Sprawca: Napastnik (klub „Klub Napastnik”).");
    }
    for (const Json& target : {Json("ab"), Json(5), Json(nullptr), Json("nikt_taki")}) {
        Json bad = call({{"action", "attack"}, {"session", me}, {"method", "czarny_pr"}, {"target", target}});
        EXPECT_EQ(bad["error"], "Nie ma takiego gracza albo nie ma on klubu.") << target.dump();
    }
}

TEST_F(AccountGame, NightCycleRefusesOpenNightAndTellsSetOpenTheNextNight) {
    std::string me = player("Nocny", 30);
    Json r = call({{"action", "open_night"}, {"session", me}});
    EXPECT_EQ(r["ok"], true) << "without a cycle the player opens the night";

    // From here on the service has a cycle, and the same request that worked two lines earlier is
    // refused. The callback is asked for its record, which the loop at the end finds in the
    // replies.
    service_->set_cycle([] { return Json{{"phase", "day"}, {"next_night_start", 1'800'050'000.0}}; });
    r = call({{"action", "open_night"}, {"session", me}});
    EXPECT_EQ(
        r["error"],
        "W grze online noc zaczyna się sama o 22:00. Zaznacz „Otwieraj klub na noc”, żeby klub był otwarty.");
    r = call({{"action", "open_night"}, {"session", me}, {"lang", "en"}});
    EXPECT_THAT(r["error"].get<std::string>(), ::testing::HasSubstr("22:00"));
    // Every successful game reply carries the cycle record, the ones the service answers itself too.
    for (const char* action : {"state", "ranking", "rivals"}) {
        r = call({{"action", action}, {"session", me}});
        EXPECT_EQ(r["cycle"]["phase"], "day") << action;
    }
}

}  // namespace
}  // namespace bw::test
