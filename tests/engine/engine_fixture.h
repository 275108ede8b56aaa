// A seeded engine on the shipped content with a fake clock, for tests that go through `handle`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/i18n.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_engine.h"

namespace bw::test {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        now_ = 1'800'000'000.0;
        engine_ = make_engine();
    }

    std::unique_ptr<RuleEngine> make_engine(std::optional<std::string> save_path = std::nullopt,
                                            std::string seed = "test") {
        EngineOptions o;
        o.save_path = std::move(save_path);
        o.seed = std::move(seed);
        o.clock = [this] { return now_; };
        o.world = world_;
        return std::make_unique<RuleEngine>(o);
    }

    Json call(Json request) { return engine_->handle(request); }
    // The request as the server passes it on: `caller` says what the server found out (an attack's
    // target, the owners' names, the attacker's name); the acting club is the request's "player_id"
    // unless the caller names one.
    static Caller with_owners(Json owners) {
        Caller c;
        c.owners = std::move(owners);
        return c;
    }
    static Caller aiming_at(std::string target) {
        Caller c;
        c.target_id = std::move(target);
        return c;
    }
    Json call_as(const Json& request, Caller caller) {
        if (caller.player_id.empty()) caller.player_id = Caller::of_request(request).player_id;
        return engine_->handle(request, caller);
    }

    // A new club; returns its player_id.
    std::string new_club(const std::string& name = "Testowy", const char* lang = "pl") {
        Json r = call({{"action", "new_game"}, {"name", name}, {"lang", lang}});
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        return r["club"]["player_id"].get<std::string>();
    }

    Club& club(const std::string& id) { return *engine_->clubs().find(id); }

    double now_ = 0;
    // The map of engines made from now on; none unless a test gives one.
    std::shared_ptr<World> world_;
    std::unique_ptr<RuleEngine> engine_;
};

}  // namespace bw::test
