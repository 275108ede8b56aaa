// Buying stock without a map and setting sale prices.
#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

// Each test starts with its own club, sends JSON requests through `call` and then reads both the
// reply and the live `Club` behind the reference. The club can be altered directly between
// requests, which is how the tests reach states that would take long to play.
class StockTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        id_ = new_club();
        // A known balance lets the tests name exact sums: 10 beers at 4 NC leave 960, and 51
        // bottles of whisky at 20 NC come to 1020, just out of reach.
        club(id_).money = 1000;
    }
    // Both arguments are `Json` rather than text and number, so a test can send a quantity as "3"
    // or 2.9 through the same helper.
    Json buy(const Json& product, const Json& qty) {
        return call({{"action", "buy_stock"}, {"player_id", id_}, {"product", product}, {"qty", qty}});
    }
    std::string id_;
};

TEST_F(StockTest, BuyingWithoutMapFillsTheStoreroomAtOnce) {
    Club& c = club(id_);
    // Taken before the purchase because the later check is exact: beer must not move heat at all,
    // not merely by little.
    double heat = c.heat;
    Json r = buy("piwo", 10);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Kupiono 10 x Piwo za 40 NC.");
    EXPECT_EQ(c.money, 960);
    EXPECT_EQ(c.inventory["piwo"], 10);
    EXPECT_EQ(r["club"]["inventory"]["piwo"], 10) << "the snapshot shows the goods at once";
    EXPECT_TRUE(c.deliveries.empty());
    EXPECT_EQ(c.heat, heat) << "legal goods draw no police interest";

    // Numbers arrive as texts or fractions from some clients: whole numbers, truncated toward zero.
    EXPECT_EQ(buy("piwo", "3")["message"], "Kupiono 3 x Piwo za 12 NC.");
    EXPECT_EQ(buy("piwo", 2.9)["message"], "Kupiono 2 x Piwo za 8 NC.");
    // The three purchases add up: 10 + 3 + 2, where 2.9 counted as 2 both in the price (8 NC) and
    // in the goods.
    EXPECT_EQ(c.inventory["piwo"], 15);

    // The last coin may be spent.
    c.money = 90;
    // Two bottles at 45 NC cost exactly the 90 NC in hand, so the check for money must refuse only
    // when the cost is greater than the balance.
    ASSERT_TRUE(buy("szampan", 2)["ok"].get<bool>());
    EXPECT_EQ(c.money, 0);
}

// Illegal goods raise heat with the quantity bought and add a sentence about the dealer to the
// message.
TEST_F(StockTest, IllegalGoodsMakeTheDealerNervous) {
    Club& c = club(id_);
    c.heat = 10.0;
    Json r = buy("kokaina", 5);  // heat 1.0 a unit
    EXPECT_EQ(r["message"], "Kupiono 5 x Kokaina za 600 NC. Diler był nerwowy...");
    // Five units add 0.5, which is 0.1 for each unit bought.
    EXPECT_DOUBLE_EQ(c.heat, 10.5);
    EXPECT_EQ(c.money, 400);

    c.heat = 99.9;
    c.money = 10'000;
    // Twenty units cost 2400 NC, hence the larger balance above. They would add 2.0 and bring heat
    // to 101.9 without the cap.
    buy("kokaina", 20);
    EXPECT_EQ(c.heat, 100.0) << "police interest stops at 100";

    // `lang` in the request changes the language of this reply, including the product's name and
    // the dealer's sentence.
    r = call(
        {{"action", "buy_stock"}, {"player_id", id_}, {"product", "bimber"}, {"qty", 1}, {"lang", "en"}});
    EXPECT_EQ(r["message"], "Bought 1 x Moonshine for 3 NC. The dealer was nervous...");
}

TEST_F(StockTest, RefusedPurchasesChangeNothing) {
    // A second club, already finished, so that the table below can run on a club still in play.
    std::string over = new_club("Zamknięty");
    club(over).game_over = true;
    club(over).game_over_reason = "Zamknięty przez sanepid.";
    const std::string bad = "Niepoprawne parametry żądania.";
    // A null `product` or `qty` means that the field is left out of the request. The rows also fix
    // the order of checks: an unknown product is reported before a bad quantity. The absurd
    // quantity times 120 NC does not fit in 64 bits, yet the message must show the full sum.
    struct Case {
        const char* label;
        Json product;
        Json qty;
        std::string error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"unknown product",          "lody",        1,      "Nieznany produkt."},
        {"no product",               nullptr,       1,      "Nieznany produkt."},
        {"product before quantity",  "lody",        0,      "Nieznany produkt."},
        {"zero",                     "piwo",        0,      "Ilość musi być dodatnia."},
        {"negative",                 "piwo",        -3,     "Ilość musi być dodatnia."},
        {"no quantity",              "piwo",        nullptr, "Ilość musi być dodatnia."},
        {"fraction below one",       "piwo",        0.9,    "Ilość musi być dodatnia."},
        {"one short",                "whisky",      51,     "Brak pieniędzy. Potrzeba 1020 NC."},
        {"absurd quantity",          "kokaina",     "9223372036854775807", "Brak pieniędzy. Potrzeba 1106804644422573096840 NC."},
        {"quantity not a number",    "piwo",        "dużo", bad},
        {"quantity half a number",   "piwo",        "3x",   bad},
        {"quantity a list",          "piwo",        Json::array({1}), bad},
        {"quantity too big a float", "piwo",        1e300,  bad},
        {"product an object",        Json::object(), 1,     bad},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The whole club is compared, not just money and goods, so a refusal that leaves a trace
        // in any field `to_dict` writes is caught.
        Json before = club(id_).to_dict();
        Json request = {{"action", "buy_stock"}, {"player_id", id_}};
        if (!c.product.is_null()) request["product"] = c.product;
        if (!c.qty.is_null()) request["qty"] = c.qty;
        Json r = call(request);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.label;
        EXPECT_EQ(r["error"], c.error) << c.label;
        EXPECT_EQ(club(id_).to_dict(), before) << c.label;
    }
    Json before = club(over).to_dict();
    Json r = call({{"action", "buy_stock"}, {"player_id", over}, {"product", "piwo"}, {"qty", 1}});
    // The request itself is well formed, so the refusal comes from the state of the club, and the
    // stored reason is put into the message.
    EXPECT_EQ(r["error"], "Gra zakończona: Zamknięty przez sanepid.");
    EXPECT_EQ(club(over).to_dict(), before);
}

TEST_F(StockTest, SetPriceForProductsAndEscortServices) {
    Club& c = club(id_);
    // Takes `Json` for the same reason as `buy`: prices may come as numbers, as texts or as
    // something unusable.
    auto set = [&](const Json& product, const Json& price) {
        return call({{"action", "set_price"}, {"player_id", id_}, {"product", product}, {"price", price}});
    };
    Json r = set("piwo", 20);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Cena zmieniona.");
    EXPECT_EQ(c.prices["piwo"], 20);
    EXPECT_EQ(r["club"]["prices"]["piwo"], 20);
    set("uslugi", 650);
    // The key "uslugi" shares the action with products but is stored in its own field, so it must
    // not leave an entry in `prices`.
    EXPECT_EQ(c.escort_price, 650);
    EXPECT_FALSE(c.prices.contains("uslugi")) << "escort services are not a product";
    set("wodka", "25");
    // A price sent as text is turned into a number before it is stored.
    EXPECT_EQ(c.prices["wodka"], 25);
    set("whisky", 1'000'000);
    EXPECT_EQ(c.prices["whisky"], 1'000'000) << "no upper limit: demand does the judging";
}

TEST_F(StockTest, RefusedPricesChangeNothing) {
    const std::string bad = "Niepoprawne parametry żądania.";
    // Here the price is checked before the product, the reverse of buying: "lody" with price 0 is
    // refused for its price, while buying 0 of "lody" is refused for the product. A missing price
    // and 0.5, which truncates to 0, both count as not positive.
    struct Case {
        const char* label;
        Json product;
        Json price;
        std::string error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"zero before unknown key", "lody",   0,       "Cena musi być dodatnia."},
        {"negative",                "piwo",   -5,      "Cena musi być dodatnia."},
        {"fraction below one",      "piwo",   0.5,     "Cena musi być dodatnia."},
        {"no price",                "piwo",   nullptr, "Cena musi być dodatnia."},
        {"unknown product",         "lody",   10,      "Nieznany produkt."},
        {"no product",              nullptr,  10,      "Nieznany produkt."},
        {"price a word",            "piwo",   "tanio", bad},
        {"price a record",          "uslugi", Json::object({{"a", 1}}), bad},
        {"product a list",          Json::array({"piwo"}), 10, bad},
    };
    // clang-format on
    for (const auto& c : cases) {
        Json before = club(id_).to_dict();
        Json request = {{"action", "set_price"}, {"player_id", id_}};
        if (!c.product.is_null()) request["product"] = c.product;
        // Null stands for a missing field, so the key is omitted instead of being sent as null.
        if (!c.price.is_null()) request["price"] = c.price;
        Json r = call(request);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.label;
        EXPECT_EQ(r["error"], c.error) << c.label;
        // Taken afresh for each row, the snapshot ties a change to the row that caused it.
        EXPECT_EQ(club(id_).to_dict(), before) << c.label;
    }
}

}  // namespace
}  // namespace bw::test
