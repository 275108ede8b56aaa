#include <gtest/gtest.h>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "net/connection.h"

namespace bw {
namespace {

class LocalConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        EngineOptions o;
        o.seed = "local";
        o.clock = [] { return 1'800'000'000.0; };
        engine_ = std::make_shared<GameEngine>(o);
        conn_ = std::make_unique<LocalConnection>(engine_);
    }
    std::shared_ptr<GameEngine> engine_;
    std::unique_ptr<LocalConnection> conn_;
};

TEST_F(LocalConnectionTest, AddsTheLanguageAndReturnsAFreshCopy) {
    Json r = conn_->request("new_game", {{"name", "Lokal"}});
    ASSERT_TRUE(r["ok"].get<bool>());
    std::string id = r["club"]["player_id"];
    EXPECT_EQ(r["club"]["lang"], "pl");
    {
        Using en("en");
        Json e = conn_->request("state", {{"player_id", id}});
        EXPECT_EQ(e["club"]["lang"], "en") << "the client's current language travels with the request";
        // A caller's own "lang" wins over the automatic one.
        e = conn_->request("state", {{"player_id", id}, {"lang", "pl"}});
        EXPECT_EQ(e["club"]["lang"], "pl");
    }
    r["club"]["money"] = 1;
    r["club"]["staff"].push_back(Json{{"id", 99}});
    EXPECT_NE(engine_->clubs().find(id)->money, 1) << "changing the reply changes nothing in the engine";
    EXPECT_TRUE(engine_->clubs().find(id)->staff.empty());
}

TEST_F(LocalConnectionTest, RefusalsAreRepliesNotFailures) {
    Json r = conn_->request("dance");
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["error"], "Nieznana akcja: dance");
}

TEST_F(LocalConnectionTest, WhatCannotCrossTheNetworkFailsBeforeTheEngine) {
    size_t before = engine_->clubs().size();
    // Text that is not UTF-8 cannot be written as JSON.
    EXPECT_THROW(conn_->request("new_game", {{"name", std::string("\xff\xfe")}}), std::exception);
    EXPECT_EQ(engine_->clubs().size(), before);
}

}  // namespace
}  // namespace bw
