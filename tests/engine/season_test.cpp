// Two seeded clubs play twenty nights through `handle` the way players do: they hire, restock, set
// prices, trade on the market, buy and level upgrades, take insurance, rearrange the premises, pick a
// style and live through a strike. Money and stock balance exactly across every trade.
#include <cmath>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

class SeasonTest : public EngineTest {
  protected:
    Json ok(Json request) {
        Json r = call(request);
        EXPECT_TRUE(r.value("ok", false)) << request.dump() << " -> " << r.dump();
        return r;
    }
    Json state(const std::string& id) { return call({{"action", "state"}, {"player_id", id}})["club"]; }

    // Hires today's candidates of the roles the club still lacks.
    void hire_missing(const std::string& id, const std::vector<std::string>& roles) {
        for (const auto& role : roles) {
            Json c = state(id);
            int have = 0;
            for (const auto& m : c["staff"])
                have += m["role"] == role;
            if (have > 0) continue;
            for (const auto& cand : c["candidates"]) {
                if (cand["role"] == role) {
                    ok({{"action", "hire"}, {"player_id", id}, {"candidate_id", cand["id"]}});
                    break;
                }
            }
        }
    }

    void restock(const std::string& id) {
        Json c = state(id);
        for (const char* product : {"piwo", "wodka", "drinki", "woda"}) {
            int64_t have = c["inventory"][product].get<int64_t>();
            if (have >= 40) continue;
            int64_t money_before = state(id)["money"].get<int64_t>();
            Json r =
                ok({{"action", "buy_stock"}, {"player_id", id}, {"product", product}, {"qty", 40 - have}});
            int64_t cost = (40 - have) * config::current()->products[product]["cost"].get<int64_t>();
            EXPECT_EQ(money_before - r["club"]["money"].get<int64_t>(), cost) << product;
            EXPECT_EQ(r["club"]["inventory"][product], 40) << product;
        }
    }
};

TEST_F(SeasonTest, TwoClubsLiveTwentyNights) {
    std::string a = new_club("Alfa");
    std::string b = new_club("Beta");
    for (const auto& id : {a, b}) {
        club(id).money = 80000;  // a generous start, so the season tests rules rather than ruin
        ok({{"action", "set_price"}, {"player_id", id}, {"product", "piwo"}, {"price", 14}});
    }
    ok({{"action", "buy_upgrade"}, {"player_id", a}, {"upgrade", "lodowki"}});
    ok({{"action", "service"}, {"player_id", a}, {"service", "polisa_zniszczen"}, {"do", "buy"}});
    ok({{"action", "style"}, {"player_id", b}, {"style", "disco_polo"}, {"do", "set"}});
    // Rebuild: the dance floor gives 10 m² to the bar.
    int64_t floor = state(b)["layout"]["parkiet"].get<int64_t>();
    int64_t bar = state(b)["layout"]["bar"].get<int64_t>();
    ok({{"action", "space"}, {"player_id", b}, {"do", "zone"}, {"zone", "parkiet"}, {"m2", floor - 10}});
    Json rebuilt =
        ok({{"action", "space"}, {"player_id", b}, {"do", "zone"}, {"zone", "bar"}, {"m2", bar + 10}});
    EXPECT_EQ(rebuilt["club"]["layout"]["bar"], bar + 10);

    bool traded = false, struck = false, levelled = false;
    for (int night = 1; night <= 20; ++night) {
        for (const auto& id : {a, b}) {
            if (state(id)["game_over"].get<bool>()) continue;
            hire_missing(id, {"barman", "ochrona", "sprzatajacy"});
            restock(id);
        }
        if (night == 3) {
            // A market trade: Alfa sells 10 beers at 10, Beta buys them.
            Json sa = state(a), sb = state(b);
            Json sell = ok({{"action", "market_sell"},
                            {"player_id", a},
                            {"product", "piwo"},
                            {"qty", 10},
                            {"price", 10}});
            EXPECT_EQ(state(a)["inventory"]["piwo"], sa["inventory"]["piwo"].get<int64_t>() - 10);
            int64_t offer = -1;
            for (const auto& o : sell["market"]) {
                if (o["mine"].get<bool>()) offer = o["id"].get<int64_t>();
            }
            ASSERT_GE(offer, 0) << sell.dump();
            ok({{"action", "market_buy"}, {"player_id", b}, {"offer", offer}, {"qty", 10}});
            Json ea = state(a), eb = state(b);
            int64_t paid = 100;
            auto fee =
                static_cast<int64_t>(std::ceil(paid * config::current()->balance.MARKET_FEE_PCT / 100.0));
            EXPECT_EQ(sb["money"].get<int64_t>() - eb["money"].get<int64_t>(), paid);
            EXPECT_EQ(ea["money"].get<int64_t>() - sa["money"].get<int64_t>(), paid - fee);
            EXPECT_EQ(eb["inventory"]["piwo"].get<int64_t>() - sb["inventory"]["piwo"].get<int64_t>(), 10);
            traded = true;
        }
        if (night == 5) {
            Json r = ok({{"action", "upgrade_level"}, {"player_id", a}, {"upgrade", "naglosnienie"}});
            (void)r;
        }
        if (night == 4) ok({{"action", "buy_upgrade"}, {"player_id", a}, {"upgrade", "naglosnienie"}});
        if (night == 6) {
            Json s = state(a);
            levelled = s["upgrade_status"]["naglosnienie"]["level"].get<int64_t>() == 2;
            // Unhappy staff: the next mornings bring a strike.
            for (auto& m : club(a).staff)
                m.morale = 5.0;
        }
        if (!state(a)["strike"].is_null() && !struck) {
            struck = true;
            Json r = ok({{"action", "strike_accept"}, {"player_id", a}});
            EXPECT_TRUE(r["club"]["strike"].is_null());
        }
        for (const auto& id : {a, b}) {
            Json before = state(id);
            if (before["game_over"].get<bool>()) continue;
            Json r = ok({{"action", "open_night"}, {"player_id", id}});
            const Json& rep = r["report"];
            int64_t profit = rep["revenue"].get<int64_t>() - rep["wages"].get<int64_t>() -
                             rep["rent"].get<int64_t>() - rep["protection"].get<int64_t>() -
                             rep["services"].get<int64_t>() - rep["damage"].get<int64_t>() -
                             rep["fines"].get<int64_t>() + rep["insurance"].get<int64_t>();
            EXPECT_EQ(rep["profit"].get<int64_t>(), profit);
            EXPECT_EQ(r["club"]["money"].get<int64_t>() - before["money"].get<int64_t>(), profit) << id;
            for (auto it = rep["sales"].begin(); it != rep["sales"].end(); ++it) {
                if (it.key() == "uslugi") continue;
                EXPECT_LE(it.value()["sold"].get<int64_t>(), before["inventory"][it.key()].get<int64_t>());
            }
        }
    }
    EXPECT_TRUE(traded);
    EXPECT_TRUE(levelled);
    EXPECT_TRUE(struck) << "a strike should start within the season";
    EXPECT_EQ(state(a)["day"], 21);
    EXPECT_EQ(state(b)["day"], 21);
}

}  // namespace
}  // namespace bw::test
