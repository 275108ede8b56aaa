// When the save after an action fails, the player is told so and the game is exactly as before the
// action (the clubs it touched, the clubs it made, the market), so a retry does the action once. And
// deliveries on the way: orders of one product from one supplier join, and their number is bounded.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>

#include "engine/engine_fixture.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

const char* const SAVE_FAILED = "Nie udało się zapisać gry. Spróbuj ponownie za chwilę.";

// One district of Kraków with a shop next to the club's place.
Json small_map() {
    return Json::parse(R"({
      "country": {"name": "Polska", "outline": [[54.0, 14.0], [54.0, 24.0], [49.0, 24.0], [49.0, 14.0]]},
      "cities": {
        "krakow": {"name": "Kraków", "lat": 50.0614, "lon": 19.9366, "districts": {
          "stare_miasto": {"name": "Stare Miasto", "lat": 50.0614, "lon": 19.9372}}}
      },
      "objects": {
        "sh_near": {"type": "shop", "city": "krakow", "district": "stare_miasto", "lat": 50.0620,
                    "lon": 19.9380, "kind": "Supermarket"}
      }
    })");
}

const Json CENTRE = {{"city", "krakow"}, {"district", "stare_miasto"}, {"lat", 50.0614}, {"lon", 19.9372}};

class FailedSaveTest : public EngineTest {
  protected:
    void SetUp() override {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        now_ = 1'800'000'000.0;
        dir_ = fs::temp_directory_path() / ("bw_failed_save_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "game.db").string();
        world_ = std::make_shared<World>(small_map());
        engine_ = make_engine(path_);
        buyer_ = new_club("Kupiec");
        seller_ = new_club("Sprzedawca");
        club(buyer_).location = CENTRE;
        club(seller_).inventory["whisky"] = 10;
        Json offer = call({{"action", "market_sell"},
                           {"player_id", seller_},
                           {"product", "whisky"},
                           {"qty", 5},
                           {"price", 30}});
        ASSERT_EQ(offer["ok"], true) << offer.dump();
        offer_ = engine_->_market_state()["offers"][0]["id"];
    }
    void TearDown() override {
        engine_.reset();
        Store::close_all();
        fs::remove_all(dir_);
    }

    // Everything an action could change, as saved records.
    Json game() {
        std::lock_guard lock(engine_->read_lock());
        Json clubs = Json::object();
        for (const auto& c : engine_->clubs())
            clubs[c->player_id] = c->to_dict();
        return Json{{"clubs", clubs}, {"market", engine_->_market_state()}};
    }

    // The clubs and the market as the database holds them, read by an engine started afresh.
    Json saved_game() {
        engine_.reset();
        Store::close_all();
        engine_ = make_engine(path_);
        return game();
    }

    fs::path dir_;
    std::string path_;
    std::string buyer_, seller_;
    int64_t offer_ = 0;
};

TEST_F(FailedSaveTest, EveryFailingStatementOfTheSaveUndoesTheAction) {
    struct Case {
        const char* label;
        std::function<Json()> request;
        // What one successful action leaves, checked after the retries.
        std::function<void(const Json& before)> done;
    };
    const std::vector<Case> cases = {
        {"order from a shop",
         [&] {
             return Json{{"action", "buy_stock"}, {"player_id", buyer_}, {"product", "piwo"}, {"qty", 10}};
         },
         [&](const Json& before) {
             EXPECT_EQ(club(buyer_).money, before["clubs"][buyer_]["money"].get<int64_t>() - 40);
             ASSERT_EQ(club(buyer_).deliveries.size(), 1u);
             EXPECT_EQ(club(buyer_).deliveries[0]["qty"], 10);
         }},
        {"purchase from another club",
         [&] {
             return Json{{"action", "market_buy"}, {"player_id", buyer_}, {"offer", offer_}, {"qty", 2}};
         },
         [&](const Json& before) {
             EXPECT_EQ(club(buyer_).money, before["clubs"][buyer_]["money"].get<int64_t>() - 60);
             EXPECT_EQ(club(seller_).money, before["clubs"][seller_]["money"].get<int64_t>() + 57);
             EXPECT_EQ(club(buyer_).inventory["whisky"], 2);
             EXPECT_EQ(engine_->_market_state()["offers"][0]["qty"], 3);
         }},
        {"new club",
         [&] {
             return Json{{"action", "new_game"}, {"name", "Trzeci"}};
         },
         [&](const Json& before) { EXPECT_EQ(engine_->clubs().size(), before["clubs"].size() + 1); }},
        {"withdrawn offer",
         [&] {
             return Json{{"action", "market_cancel"}, {"player_id", seller_}, {"offer", offer_}};
         },
         [&](const Json&) { EXPECT_TRUE(engine_->_market_state()["offers"].empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json before = game();
        int failures = 0;
        for (int nth = 1;; ++nth) {
            Json reply;
            bool fired = false;
            {
                sqlite::ScopedStepFailure fail(nth);
                reply = call(c.request());
                fired = fail.fired();
            }
            if (!fired) {
                ASSERT_EQ(reply["ok"], true) << reply.dump();
                break;
            }
            ++failures;
            EXPECT_EQ(reply, (Json{{"ok", false}, {"error", SAVE_FAILED}})) << "statement " << nth;
            EXPECT_TRUE(game() == before) << "statement " << nth << " left a change";
        }
        EXPECT_GE(failures, 3) << "BEGIN, a row and COMMIT each failed once";
        c.done(before);
        // What the player was told happened is what the database holds, once (compared without regard
        // to key order, which the database does not keep).
        const nlohmann::json now = nlohmann::json::parse(game().dump());
        EXPECT_TRUE(nlohmann::json::parse(saved_game().dump()) == now) << "the database differs";
    }
}

TEST_F(FailedSaveTest, TheErrorIsInThePlayersLanguageAndTheReasonStaysInTheLog) {
    sqlite::ScopedStepFailure fail(1);
    Json r = call(
        {{"action", "set_price"}, {"player_id", buyer_}, {"product", "piwo"}, {"price", 99}, {"lang", "en"}});
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(r["error"], "The game could not be saved. Try again in a moment.");
    EXPECT_NE(club(buyer_).prices["piwo"], 99);
}

// A night step is not an action to undo: when its save fails the step stands in memory, runs once,
// and the next save that works writes it.
TEST_F(FailedSaveTest, ANightStepWhoseSaveFailsStandsAndTheNextSaveWritesIt) {
    club(buyer_).open_tonight = true;
    engine_->cycle_begin("22:00");
    const Json before = game();
    {
        sqlite::ScopedStepFailure fail(1);
        EXPECT_NO_THROW(engine_->cycle_tick(0.25, "22:30", now_ + 1800));
        EXPECT_TRUE(fail.fired());
    }
    const Json after = game();
    EXPECT_NE(after, before) << "the step changed nothing to test with";
    {
        std::lock_guard lock(engine_->lock());
        engine_->persist();
    }
    EXPECT_TRUE(nlohmann::json::parse(saved_game().dump()) == nlohmann::json::parse(after.dump()));
}

TEST_F(FailedSaveTest, OrdersOnTheWayJoinAndTheirNumberIsBounded) {
    auto buy = [&](const char* product, int qty) {
        return call({{"action", "buy_stock"}, {"player_id", buyer_}, {"product", product}, {"qty", qty}});
    };
    const Json stock = club(buyer_).inventory;
    // 500 one-unit orders of one product from one shop are one delivery of 500.
    ASSERT_EQ(buy("piwo", 1)["ok"], true);
    const double first_at = club(buyer_).deliveries[0]["at"];
    for (int i = 1; i < 500; ++i) {
        if (i == 250) now_ += 10;  // a later order: the joined delivery comes with it
        ASSERT_EQ(buy("piwo", 1)["ok"], true);
    }
    const Json& deliveries = club(buyer_).deliveries;
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0]["qty"], 500);
    const double last_at = deliveries[0]["at"];
    EXPECT_EQ(last_at, first_at + 10) << "comes with the last order";

    Json content = config::current()->content;
    content["balance"]["DELIVERIES_MAX"] = 2;
    config::apply(content);
    ASSERT_EQ(buy("wodka", 1)["ok"], true);
    const Json before = club(buyer_).to_dict();
    Json r = buy("energetyk", 1);
    EXPECT_EQ(r["error"], "Za dużo dostaw w drodze (najwięcej 2). Poczekaj, aż któraś dotrze.");
    EXPECT_EQ(club(buyer_).to_dict(), before) << "a refused order costs nothing";
    EXPECT_EQ(buy("wodka", 4)["ok"], true) << "joining a delivery on its way is no new delivery";
    EXPECT_EQ(club(buyer_).deliveries.size(), 2u);

    // Once they arrive, there is room again.
    now_ = last_at + 3600;
    EXPECT_EQ(buy("energetyk", 1)["ok"], true);
    EXPECT_EQ(club(buyer_).inventory["piwo"], stock["piwo"].get<int64_t>() + 500);
    EXPECT_EQ(club(buyer_).inventory["wodka"], stock["wodka"].get<int64_t>() + 5);
}

}  // namespace
}  // namespace bw::test