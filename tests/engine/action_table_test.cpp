// The action table says once what is true about each action: the engine refuses what it does not
// answer itself, and only a read-only action leaves the kept replies good.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "content/config.h"
#include "engine/game_engine.h"

namespace bw {
namespace {

class ActionTable : public ::testing::Test {
  protected:
    // The configuration is loaded once for the whole suite and shared by its tests, before any
    // engine is built.
    static void SetUpTestSuite() { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
};

TEST_F(ActionTable, ServiceActionsAndUnknownOnesAreRefusedByALocalGame) {
    GameEngine engine(EngineOptions{std::nullopt, std::string("7"), nullptr, std::shared_ptr<World>()});
    for (const char* action : {"ranking", "rivals", "no_such_action"}) {
        Json reply = engine.handle(Json{{"action", action}});
        // The whole reply is compared, so a service action must look exactly like an unknown one,
        // with no extra field.
        EXPECT_EQ(reply, (Json{{"ok", false}, {"error", std::string("Nieznana akcja: ") + action}}))
            << action;
    }
    // The table still knows "ranking", with SERVICE as its only flag, while an unknown name has no
    // flags at all.
    EXPECT_EQ(GameEngine::action_flags("ranking"), std::optional<unsigned>(SERVICE));
    EXPECT_FALSE(GameEngine::action_flags("no_such_action"));
}

TEST_F(ActionTable, OnlyReadOnlyActionsLeaveTheKeptRepliesGood) {
    GameEngine engine(EngineOptions{std::nullopt, std::string("7"), nullptr, std::shared_ptr<World>()});
    Json club = engine.handle(Json{{"action", "new_game"}, {"name", "Klub"}})["club"];
    std::string id = club["player_id"].get<std::string>();
    const struct {
        Json request;
        bool change;
    } cases[] = {
        {Json{{"action", "state"}, {"player_id", id}}, false},
        {Json{{"action", "set_price"}, {"player_id", id}, {"product", "piwo"}, {"price", 13}}, true},
        {Json{{"action", "mark_read"}, {"player_id", id}}, true},
    };
    for (const auto& c : cases) {
        // The counter is read anew for each case, so a change made by an earlier request does not
        // count for the next.
        uint64_t before = engine.lock().changes();
        Json reply = engine.handle(c.request);
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(engine.lock().changes() != before, c.change) << c.request.dump();
        // & binds tighter than ?:, so the flag is tested first and then turned into 1 or 0. An
        // action missing from the table would count as not read-only.
        EXPECT_EQ(GameEngine::action_flags(c.request["action"]).value_or(0) & READ_ONLY ? 1 : 0,
                  c.change ? 0 : 1);
    }
}

}  // namespace
}  // namespace bw
