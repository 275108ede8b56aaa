// The cached "state" replies the network servers send: after any change a player's next "state" is
// the same text a reply made afresh would be, a reply is kept while nothing changes, and what the
// clock brings (the next second, a delivery arriving) ends it.
#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <thread>

#include "server/account_fixture.h"
#include "world/world.h"

namespace bw::test {
namespace {

// Kraków with a shop close to every club, so purchases come as deliveries.
Json shop_map() {
    return Json::parse(R"({
      "country": {"name": "Polska", "outline": [[55.0, 14.0], [55.0, 24.0], [49.0, 24.0], [49.0, 14.0]]},
      "cities": {
        "krakow": {"name": "Kraków", "lat": 50.0614, "lon": 19.9366, "districts": {
          "stare_miasto": {"name": "Stare Miasto", "lat": 50.0614, "lon": 19.9372}}}
      },
      "objects": {
        "sh": {"type": "shop", "city": "krakow", "district": "stare_miasto", "lat": 50.0620, "lon": 19.9380,
               "name": "Sklep"},
        "st": {"type": "stadium", "city": "krakow", "district": "stare_miasto", "lat": 50.0650,
               "lon": 19.9372, "team": "Wisła Kraków"}
      }
    })");
}

class StateCache : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        start_on_map(std::make_shared<World>(shop_map()), "cache");
        now_ = 1'800'000'000.25;
        ala_ = join("ala@example.com", "Ala", "krakow");
        ola_ = join("ola@example.com", "Ola", nullptr);
    }

    struct Player {
        std::string session;
        std::string club;
    };
    Player join(const std::string& email, const std::string& name, const Json& city) {
        std::string session = sign_up(email, name)["session"];
        Json request = {{"action", "new_game"}, {"session", session}, {"name", name + " club"}};
        if (!city.is_null()) request["city"] = city;
        Json r = call(request);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return {session, r["club"]["player_id"]};
    }
    static Json state_request(const Player& p, const Json& lang) {
        Json request = {{"action", "state"}, {"session", p.session}};
        if (!lang.is_null()) request["lang"] = lang;
        return request;
    }
    // What the servers send, cached or not.
    std::string sent(const Player& p, const Json& lang = nullptr) {
        return service_->answer(state_request(p, lang), "10.0.0.1").dump();
    }
    // The reply made afresh.
    std::string fresh(const Player& p, const Json& lang = nullptr) {
        return dump_compact(service_->handle(state_request(p, lang), "10.0.0.1"));
    }
    // Whether a reply for `p` in `lang` is kept and still good.
    bool kept(const Player& p, const Json& lang = nullptr) {
        Json request = state_request(p, lang);
        Caller caller;
        caller.player_id = p.club;
        Using scope(lang.is_string() ? lang.get<std::string>() : std::string("pl"));
        return engine_->cached_state(request, caller).has_value();
    }
    Json act(const Player& p, Json request) {
        request["session"] = p.session;
        return call(request);
    }
    // Both players past the new clubs' protection and able to pay for an attack.
    void ready_for_attacks() {
        std::lock_guard lock(engine_->lock());
        for (const Player* each : {&ala_, &ola_}) {
            Club& club = *engine_->clubs().find(each->club);
            club.day = std::max<int64_t>(club.day, 50);
            club.money = std::max<int64_t>(club.money, 50000);
        }
        engine_->forget_kept_states();
    }
    // An attack of `p` on the player named `target` (one a day).
    Json attack(const Player& p, const std::string& target) {
        Json r = act(p, {{"action", "attack"}, {"method", "czarny_pr"}, {"target", target}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r;
    }

    Player ala_, ola_;
};

TEST_F(StateCache, SentReplyEqualsAFreshOneAfterEveryKindOfChange) {
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"nothing", [] {}},
        {"her own purchase",
         [&] {
             act(ola_, {{"action", "buy_stock"}, {"product", "piwo"}, {"qty", 2}});
         }},
        {"her own price",
         [&] {
             act(ola_, {{"action", "set_price"}, {"product", "piwo"}, {"price", 21}});
         }},
        {"another player's action",
         [&] {
             act(ala_, {{"action", "set_open"}, {"open", true}});
         }},
        {"a refused action",
         [&] {
             act(ola_, {{"action", "buy_stock"}, {"product", "piwo"}, {"qty", -5}});
         }},
        {"a change through clubs() that forgets the kept replies",
         [&] {
             std::lock_guard lock(engine_->lock());
             engine_->clubs().find(ola_.club)->money += 1234;
             engine_->forget_kept_states();
         }},
        {"another player's market offer",
         [&] {
             act(ala_, {{"action", "buy_stock"}, {"product", "piwo"}, {"qty", 4}});
             act(ala_, {{"action", "market_sell"}, {"product", "piwo"}, {"qty", 1}, {"price", 9}});
         }},
        {"an attack on her",
         [&] {
             ready_for_attacks();
             attack(ala_, "Ola");
         }},
        {"her staff hired",
         [&] {
             const Json club = Json::parse(sent(ola_))["club"];
             act(ola_, {{"action", "hire"}, {"candidate_id", club["candidates"][0]["id"]}});
         }},
        {"a night step", [&] { engine_->cycle_begin("22:00"); }},
        {"new content", [&] { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }},
        {"the next second", [&] { now_ += 1.0; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        for (const Player* p : {&ala_, &ola_}) {
            sent(*p);
            ASSERT_TRUE(kept(*p));
        }
        change.apply();
        for (const Player* p : {&ala_, &ola_}) {
            std::string text = sent(*p);
            EXPECT_EQ(text, fresh(*p));
            EXPECT_EQ(text, sent(*p));  // now kept
            EXPECT_TRUE(kept(*p));
        }
    }
}

// An action ends the kept replies of the clubs it changed, and only those: the player who acts, the
// one attacked; another player's reply stays kept.
TEST_F(StateCache, AnActionEndsTheKeptRepliesOfTheClubsItChangedOnly) {
    auto both_sent = [&] {
        for (const Player* p : {&ala_, &ola_}) {
            sent(*p);
            ASSERT_TRUE(kept(*p));
        }
    };
    both_sent();
    ASSERT_EQ(act(ola_, {{"action", "set_open"}, {"open", false}})["ok"], true);
    EXPECT_FALSE(kept(ola_));
    EXPECT_TRUE(kept(ala_));
    EXPECT_EQ(Json::parse(sent(ola_))["club"]["open_tonight"], false);

    // A refusal changes nothing; the replies stay.
    both_sent();
    EXPECT_EQ(act(ala_, {{"action", "set_price"}, {"product", "piwo"}, {"price", -1}})["ok"], false);
    EXPECT_TRUE(kept(ola_));

    ready_for_attacks();
    both_sent();
    attack(ala_, "Ola");
    EXPECT_FALSE(kept(ala_));
    EXPECT_FALSE(kept(ola_));
    for (const Player* p : {&ala_, &ola_})
        EXPECT_EQ(sent(*p), fresh(*p));
}

// An action whose reply shows the club as "state" would leaves that reply, less its message, as the
// player's next "state": the same text as one made afresh, in the language the action was asked in.
TEST_F(StateCache, AnActionShowingItsClubLeavesItsReplyAsTheNextState) {
    ready_for_attacks();
    const std::vector<Json> actions = {
        {{"action", "set_price"}, {"product", "piwo"}, {"price", 23}},
        {{"action", "buy_stock"}, {"product", "piwo"}, {"qty", 3}},
        {{"action", "mark_read"}},
        {{"action", "style"}, {"style", "techno"}},
        {{"action", "space"}, {"do", "expand"}},
        {{"action", "buy_upgrade"}, {"upgrade", "lodowki"}},
        {{"action", "upgrade_level"}, {"upgrade", "lodowki"}},
        {{"action", "service"}, {"service", "kancelaria"}},
        {{"action", "set_city"}, {"city", "krakow"}},
    };
    int kept_after = 0;
    for (const Json& lang : {Json(nullptr), Json("en")}) {
        for (Json request : actions) {
            SCOPED_TRACE(request.dump() + " lang " + lang.dump());
            if (!lang.is_null()) request["lang"] = lang;
            sent(ala_);
            const Json reply = act(ola_, request);
            if (reply["ok"] != true) {
                EXPECT_FALSE(kept(ola_, lang));  // a refusal leaves nothing kept
                continue;
            }
            ++kept_after;
            ASSERT_TRUE(kept(ola_, lang));
            const std::string text = sent(ola_, lang);
            Json shown = Json::parse(text);
            EXPECT_FALSE(shown.contains("message"));
            EXPECT_EQ(shown["club"], reply["club"]);
            EXPECT_EQ(text, fresh(ola_, lang));  // made afresh, it ends the kept one
            EXPECT_TRUE(kept(ala_));             // another player's reply is not touched
        }
    }
    EXPECT_GE(kept_after, 10);  // most of the table applies; a refusal above would hide the rest
}

TEST_F(StateCache, KeptReplyIsTheRecordWithTheCycleLastAndServesRepeatedAsks) {
    std::string first = sent(ola_);
    ASSERT_TRUE(kept(ola_));
    Json reply = Json::parse(first);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["club"]["player_id"], ola_.club);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it)
        keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("ok", "club", "cycle"));
    // Within the same second the kept club is sent again; the cycle record is always new.
    now_ += 0.5;
    Json again = Json::parse(sent(ola_));
    EXPECT_EQ(again["club"], reply["club"]);
    EXPECT_EQ(again["cycle"]["server_time"], now_);
    EXPECT_EQ(dump_compact(again), fresh(ola_));
}

TEST_F(StateCache, LanguageOfTheTextsAndOfTheClubAreBothKeyed) {
    std::string polish = sent(ala_, "pl");
    std::string english = sent(ala_, "en");
    EXPECT_NE(polish, english);
    EXPECT_EQ(english, fresh(ala_, "en"));
    EXPECT_EQ(engine_->clubs().find(ala_.club)->lang, "en");
    // No language: Polish texts, and the club keeps English for its messages.
    EXPECT_FALSE(kept(ala_, nullptr));
    std::string plain = sent(ala_);
    EXPECT_EQ(plain, fresh(ala_));
    EXPECT_EQ(engine_->clubs().find(ala_.club)->lang, "en");
    // Asking in Polish again sets the club back to Polish: never answered from the English reply.
    EXPECT_FALSE(kept(ala_, "pl"));
    EXPECT_EQ(sent(ala_, "pl"), polish);
    EXPECT_EQ(engine_->clubs().find(ala_.club)->lang, "pl");
}

TEST_F(StateCache, DeliveryArrivingWithinTheSecondEndsTheKeptReply) {
    Json bought = act(ala_, {{"action", "buy_stock"}, {"product", "piwo"}, {"qty", 3}});
    ASSERT_EQ(bought["ok"], true) << bought.dump();
    ASSERT_EQ(bought["club"]["deliveries"].size(), 1u);
    const double at = bought["club"]["deliveries"][0]["at"];
    const int64_t before = bought["club"]["inventory"]["piwo"];
    // Just before the arrival, in the same second as it.
    now_ = at - 0.01;
    ASSERT_EQ(std::floor(now_), std::floor(at + 0.01));
    Json waiting = Json::parse(sent(ala_));
    EXPECT_EQ(waiting["club"]["deliveries"].size(), 1u);
    EXPECT_TRUE(kept(ala_));
    now_ = at + 0.01;
    EXPECT_FALSE(kept(ala_));
    Json arrived = Json::parse(sent(ala_));
    EXPECT_TRUE(arrived["club"]["deliveries"].empty());
    EXPECT_EQ(arrived["club"]["inventory"]["piwo"], before + 3);
}

TEST_F(StateCache, RefusalsAreNeverKept) {
    // A session that is not one, and an account without a club: the usual refusals, as text too.
    Json bad = state_request(ola_, nullptr);
    bad["session"] = "nope";
    EXPECT_EQ(service_->answer(bad).dump(), dump_compact(service_->handle(bad)));
    EXPECT_EQ(Json::parse(service_->answer(bad).dump())["auth"], true);

    std::string session = sign_up("ewa@example.com", "Ewa")["session"];
    Json none = {{"action", "state"}, {"session", session}};
    Json reply = Json::parse(service_->answer(none).dump());
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["no_club"], true);

    // A deleted account's club: its kept reply goes with the change.
    sent(ola_);
    {
        std::lock_guard lock(engine_->lock());
        engine_->remove_club(ola_.club);
    }
    Json gone = Json::parse(sent(ola_));
    EXPECT_EQ(gone["ok"], false);
    EXPECT_EQ(gone["no_club"], true);
}

// Players asking all the time from many threads never hide an action from the one who made it: once
// an action's reply is back, every later "state" shows it.
TEST_F(StateCache, ActionsAreSeenByTheNextStateWhileOthersAskAllTheTime) {
    std::atomic<bool> done{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            while (!done) {
                sent(ola_);
                sent(ala_);
            }
        });
    }
    int64_t price = 10;
    for (int round = 0; round < 200; ++round) {
        price = price == 10 ? 11 : 10;
        Json r = act(ola_, {{"action", "set_price"}, {"product", "piwo"}, {"price", price}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        Json state = Json::parse(sent(ola_));
        ASSERT_EQ(state["club"]["prices"]["piwo"], price) << "round " << round;
    }
    done = true;
    for (auto& t : askers)
        t.join();
}

}  // namespace
}  // namespace bw::test
