// The player market: listing, buying with the fee, withdrawing, expiry, the view, the limits, and
// the balance of money and goods across every trade.
#include <map>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

// Drives the player market with JSON requests and checks three things against each other: the
// reply, the clubs' money and stock, and the offers held by the engine. Two clubs with known stock
// are set up before each test; one mostly lists, the other mostly buys. Goods leave the storeroom
// on listing and come back on withdrawal or expiry, while a sale passes them to the buyer and
// takes a rounded-up fee from the seller's income. Time is moved by hand through now_, and an
// offer that is due is cleared by the next request, not by the clock itself.
constexpr double DAY = 86400.0;

class MarketTest : public EngineTest {
  protected:
    void SetUp() override {
        // The fixture's own set-up has to come before the clubs are created. Both clubs exist
        // before a reference to either is taken, so no reference is held while another club is
        // being added.
        EngineTest::SetUp();
        seller_ = new_club("Sprzedawca");
        buyer_ = new_club("Kupiec");
        Club& s = club(seller_);
        s.money = 1000;
        // Tests below count on these exact amounts: 100 beers less 10 on offer gives the "only 90"
        // refusal, and 50 units of wodka less 20 listed gives 30.
        s.inventory["piwo"] = 100;
        s.inventory["wodka"] = 50;
        s.inventory["woda"] = 20;
        s.inventory["bimber"] = 20;
        s.inventory["kokaina"] = 10;
        Club& b = club(buyer_);
        b.money = 5000;
        b.inventory["whisky"] = 5;
    }

    // The values are passed as Json rather than as numbers, so a test can send whatever a client
    // could put in the request. The reply is returned unchecked, since refusals are tested through
    // this helper too.
    Json sell(const std::string& who, const Json& product, const Json& qty, const Json& price) {
        return call({{"action", "market_sell"},
                     {"player_id", who},
                     {"product", product},
                     {"qty", qty},
                     {"price", price}});
    }
    Json buy(const std::string& who, const Json& offer, std::optional<Json> qty = std::nullopt) {
        Json r = {{"action", "market_buy"}, {"player_id", who}, {"offer", offer}};
        // Tests whether a quantity was given, not what it is: a zero, an explicit null or an empty
        // text is still sent, and only nullopt leaves the key out of the request.
        if (qty) r["qty"] = *qty;
        return call(r);
    }
    Json cancel(const std::string& who, const Json& offer) {
        return call({{"action", "market_cancel"}, {"player_id", who}, {"offer", offer}});
    }
    // Lists an offer that must be accepted; returns its id.
    int64_t listed(const std::string& who, const std::string& product, int64_t qty, int64_t price) {
        Json r = sell(who, product, qty, price);
        EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
        return engine_->_market_state()["offers"].back()["id"].get<int64_t>();
    }
    // Reads the stored offers, not the view sent to a player: here the seller is a club id, the
    // order is that of listing, and offers hidden from the view are included. The result is a
    // copy, so it doesn't follow later trades.
    Json offers() { return engine_->_market_state()["offers"]; }
    // Covers just the two standard clubs; a test that adds a third has to do its own sum.
    int64_t money() { return club(seller_).money + club(buyer_).money; }

    std::string seller_, buyer_;
};

TEST_F(MarketTest, SaleMovesGoodsAndMoneyMinusTheFee) {
    Json r = sell(seller_, "piwo", 10, 8);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Wystawiono na rynku 10 x Piwo po 8 NC.");
    EXPECT_EQ(r["club"]["inventory"]["piwo"], 90) << "goods on offer leave the storeroom";
    ASSERT_EQ(r["market"].size(), 1u);
    Json row = r["market"][0];
    // Compares the whole row, so a key added to or dropped from the view fails here as well as a
    // wrong value. The request came from the seller, hence "ty" and mine set to true.
    EXPECT_EQ(row, (Json{{"id", 1},
                         {"product", "piwo"},
                         {"name", "Piwo"},
                         {"legal", true},
                         {"qty", 10},
                         {"price", 8},
                         {"shop_price", 4},
                         {"seller", "ty"},
                         {"mine", true},
                         {"expires", now_ + 3 * DAY}}));

    // Taken after listing and before the first purchase, so the difference at the end holds the
    // fees of both sales: 6000 falls to 5995.
    int64_t total_money = money();
    r = buy(buyer_, 1, 4);  // 32 NC, fee 1.6 rounds up to 2
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["message"], "Kupiono na rynku 4 x Piwo za 32 NC.");
    EXPECT_EQ(club(buyer_).money, 5000 - 32);
    EXPECT_EQ(club(buyer_).inventory["piwo"], 4) << "no delivery: the goods are there at once";
    EXPECT_EQ(club(seller_).money, 1000 + 30);
    EXPECT_EQ(offers()[0]["qty"], 6);
    // The same offer seen by the buyer: no owner names were supplied with this request, so the
    // seller shows as an unknown player instead of a club id.
    EXPECT_EQ(r["market"][0]["seller"], "nieznany gracz");
    EXPECT_FALSE(r["market"][0]["mine"].get<bool>());
    ASSERT_EQ(club(seller_).notifications.size(), 1u);
    EXPECT_EQ(club(seller_).notifications[0]["text"],
              "Rynek: ktoś kupił 4 x Piwo. Dostajesz 30 NC (po prowizji).");
    EXPECT_EQ(club(seller_).unread, 1);

    r = buy(buyer_, 1);  // the rest: 48 NC, fee 2.4 rounds up to 3
    EXPECT_EQ(r["message"], "Kupiono na rynku 6 x Piwo za 48 NC.");
    EXPECT_TRUE(offers().empty()) << "a bought-out offer leaves the market";
    EXPECT_TRUE(r["market"].empty());
    EXPECT_EQ(total_money - money(), 2 + 3) << "exactly the fee leaves the game";
    // The buyer now holds 10 and the seller 90: splitting the offer over two purchases neither
    // lost nor doubled a unit.
    EXPECT_EQ(club(seller_).inventory["piwo"].get<int64_t>() + club(buyer_).inventory["piwo"].get<int64_t>(),
              100);
}

TEST_F(MarketTest, MissingNullZeroOrEmptyQuantityBuysTheWholeOffer) {
    struct Case {
        const char* label;
        std::optional<Json> qty;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt}, {"null", Json()}, {"zero", 0}, {"empty text", ""}};
    int64_t bought = 0;
    for (const auto& c : cases) {
        // Each round starts from an empty market and sells 5 units, so the buyer's stock grows 5,
        // 10, 15, 20 and a round that bought too little shows up under its own label.
        int64_t id = listed(seller_, "piwo", 5, 8);
        Json r = buy(buyer_, id, c.qty);
        EXPECT_EQ(r["message"], "Kupiono na rynku 5 x Piwo za 40 NC.") << c.label;
        bought += 5;
        EXPECT_EQ(club(buyer_).inventory["piwo"], bought) << c.label;
        EXPECT_TRUE(offers().empty()) << c.label;
    }
}

// The fee is worked out on the total of the purchase, not on each unit: 3 units at 7 make 21, 5%
// is 1.05, the fee is 2 and the seller gets 19. Charging per unit would take 3 instead.
TEST_F(MarketTest, FeeIsRoundedUpAndLeavesTheGame) {
    struct Case {
        const char* product;
        int64_t qty, price, total, income;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"wodka", 11, 9,  99,  94},  // fee 4.95 -> 5
        {"wodka", 10, 10, 100, 95},  // exactly 5
        {"piwo",  3,  7,  21,  19},  // 1.05 -> 2
        {"woda",  1,  1,  1,   0},   // even a single coin pays a whole fee
    };
    // clang-format on
    for (const auto& c : cases) {
        int64_t id = listed(seller_, c.product, c.qty, c.price);
        // Read after listing and before buying, so the differences below show the sale alone,
        // whatever earlier cases did to the balances.
        int64_t seller_money = club(seller_).money, buyer_money = club(buyer_).money;
        Json r = buy(buyer_, id);
        ASSERT_TRUE(r["ok"].get<bool>()) << c.product << " " << r.dump();
        EXPECT_EQ(buyer_money - club(buyer_).money, c.total) << c.total;
        EXPECT_EQ(club(seller_).money - seller_money, c.income) << c.total;
        // Each sale appends its message, so the newest is at the back. The last case checks that a
        // sale bringing in 0 NC is still reported.
        std::string news = club(seller_).notifications.back()["text"];
        EXPECT_NE(news.find("Dostajesz " + std::to_string(c.income) + " NC (po prowizji)."),
                  std::string::npos)
            << news;
    }
}

// The lower bound is 50% of the shop price rounded up and the upper is 300%. A shop price of 3
// gives 1.5, so 2, up to 9; the cases sit on both bounds and one step outside them.
TEST_F(MarketTest, PriceRangeFollowsTheShopPrice) {
    struct Case {
        const char* product;
        int64_t price;
        const char* error;  // empty: listed
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"woda",   0,  "Cena za sztukę musi być od 1 do 3 NC (w sklepie: 1 NC)."},  // 50% of 1 rounds up to 1
        {"woda",   1,  ""},
        {"woda",   3,  ""},
        {"woda",   4,  "Cena za sztukę musi być od 1 do 3 NC (w sklepie: 1 NC)."},
        {"bimber", 1,  "Cena za sztukę musi być od 2 do 9 NC (w sklepie: 3 NC)."},
        {"bimber", 2,  ""},
        {"bimber", 9,  ""},
        {"bimber", 10, "Cena za sztukę musi być od 2 do 9 NC (w sklepie: 3 NC)."},
    };
    // clang-format on
    for (const auto& c : cases) {
        Json r = sell(seller_, c.product, 1, c.price);
        // Looks at the first character: an empty text ends at once and means the price must be
        // accepted. Accepted offers stay listed, four in all, which keeps this loop well below the
        // limit of 10 per seller.
        if (*c.error) {
            EXPECT_EQ(r["error"], c.error) << c.product << " " << c.price;
        } else {
            EXPECT_TRUE(r["ok"].get<bool>()) << c.product << " " << c.price << " " << r.dump();
        }
    }

    // A ceiling set below the floor leaves exactly the floor.
    Json content = config::current()->content;
    // With a shop price of 4 the floor becomes 12 and the ceiling 2. The ceiling is lifted to the
    // floor, so 11 is refused and 12 is the one price left.
    content["balance"]["MARKET_PRICE_MIN_PCT"] = 300;
    content["balance"]["MARKET_PRICE_MAX_PCT"] = 50;
    config::apply(content);
    EXPECT_EQ(sell(seller_, "piwo", 1, 11)["error"],
              "Cena za sztukę musi być od 12 do 12 NC (w sklepie: 4 NC).");
    EXPECT_TRUE(sell(seller_, "piwo", 1, 12)["ok"].get<bool>());
}

TEST_F(MarketTest, IllegalGoodsMakeTheBuyerHot) {
    int64_t id = listed(seller_, "kokaina", 5, 150);
    // Set to a known value so the expected rise can be exact: 3 units add 0.3. The seller's heat
    // is read instead of set, as it only has to stay the same.
    club(buyer_).heat = 20.0;
    double seller_heat = club(seller_).heat;
    Json r = buy(buyer_, id, 3);
    EXPECT_EQ(r["message"], "Kupiono na rynku 3 x Kokaina za 450 NC. Sprzedający był nerwowy...");
    EXPECT_DOUBLE_EQ(club(buyer_).heat, 20.3);
    EXPECT_EQ(club(seller_).heat, seller_heat);
    // Two of the five units are still on offer, so there is a row left to inspect.
    EXPECT_EQ(r["market"][0]["legal"], false);
}

TEST_F(MarketTest, OfferLimitAndTheSwitchedOffMarket) {
    for (int i = 0; i < 10; ++i)
        listed(seller_, "piwo", 1, 8);
    const char* full = "Masz już 10 ofert na rynku. Poczekaj, aż ktoś kupi, albo wycofaj którąś.";
    EXPECT_EQ(sell(seller_, "piwo", 1, 8)["error"], full);
    EXPECT_TRUE(sell(buyer_, "whisky", 1, 30)["ok"].get<bool>()) << "the limit is per seller";
    // Room comes back when an offer leaves, whether withdrawn or bought.
    ASSERT_TRUE(cancel(seller_, offers()[0]["id"])["ok"].get<bool>());
    EXPECT_TRUE(sell(seller_, "piwo", 1, 8)["ok"].get<bool>());
    EXPECT_EQ(sell(seller_, "piwo", 1, 8)["error"], full);
    ASSERT_TRUE(buy(buyer_, offers()[0]["id"])["ok"].get<bool>());
    EXPECT_TRUE(sell(seller_, "piwo", 1, 8)["ok"].get<bool>());

    Json content = config::current()->content;
    // Zero switches off new listings, not the market as a whole: the existing offers stay and
    // purchases go on.
    content["balance"]["MARKET_MAX_OFFERS"] = 0;
    config::apply(content);
    EXPECT_EQ(sell(buyer_, "whisky", 1, 30)["error"], "Rynek jest wyłączony.");
    EXPECT_EQ(sell(buyer_, "lody", 1, 30)["error"], "Nieznany produkt.") << "the product is judged first";
    EXPECT_TRUE(buy(buyer_, offers()[0]["id"])["ok"].get<bool>()) << "what is listed can still be bought";
}

TEST_F(MarketTest, ExpiredOfferReturnsToTheSellerOnce) {
    // The buyer keeps the default language, so the refusal he gets is in Polish while the message
    // to the seller, caused by the same request, has to be in English.
    club(seller_).lang = "en";
    int64_t id = listed(seller_, "piwo", 10, 8);
    double expires = offers()[0]["expires"].get<double>();
    EXPECT_EQ(expires, now_ + 3 * DAY);

    // One second before the end the offer is still shown; at exactly the end it is gone. The bound
    // belongs to the expired side.
    now_ = expires - 1;
    EXPECT_EQ(call({{"action", "market"}, {"player_id", buyer_}})["market"].size(), 1u);
    now_ = expires;
    // The expiry runs even though this purchase is then refused, and stays done.
    Json r = buy(buyer_, id);
    EXPECT_EQ(r["error"], "Tej oferty już nie ma na rynku.");
    EXPECT_TRUE(offers().empty());
    EXPECT_EQ(club(seller_).inventory["piwo"], 100);
    ASSERT_EQ(club(seller_).notifications.size(), 1u);
    EXPECT_EQ(club(seller_).notifications[0]["text"],
              "Market: your offer of 10 x Beer expired, the goods are back in the storeroom.")
        << "news for the seller is in the seller's language";
    // A second request after the expiry must find nothing left to do; a repeated notification
    // would mean the offer had been handled twice.
    call({{"action", "market"}, {"player_id", buyer_}});
    EXPECT_EQ(club(seller_).notifications.size(), 1u);
    EXPECT_TRUE(club(buyer_).notifications.empty());
}

TEST_F(MarketTest, ExpiryReachesClosedClubsAndDropsDeletedOnes) {
    listed(seller_, "piwo", 10, 8);
    listed(buyer_, "whisky", 5, 30);
    club(seller_).game_over = true;
    now_ += 3 * DAY;
    // Even a request for a club that does not exist runs the expiry first.
    EXPECT_EQ(call({{"action", "market"}, {"player_id", "nikt"}})["error"],
              "Nie znaleziono klubu. Załóż nową grę.");
    EXPECT_TRUE(offers().empty());
    EXPECT_EQ(club(seller_).inventory["piwo"], 100) << "a club whose game is over gets its goods back too";
    EXPECT_EQ(club(buyer_).inventory["whisky"], 5);

    // The whisky returned by the expiry above is listed again. The clock isn't moved after this,
    // so the offer is still three days from its end and its loss can only come from the missing
    // seller.
    listed(buyer_, "whisky", 5, 30);
    ASSERT_TRUE(engine_->remove_club(buyer_));
    EXPECT_EQ(call({{"action", "market"}, {"player_id", "nikt"}})["error"],
              "Nie znaleziono klubu. Załóż nową grę.");
    EXPECT_TRUE(offers().empty()) << "a deleted club's goods are gone with it, before the offer expires";
}

// Order is own offers first, then product name, then price, then id. For the buyer that gives his
// 4, then Kokaina 2, then Piwo at 6 (3) and the two at 8 (1 before 5).
TEST_F(MarketTest, ViewListsOwnOffersFirstThenByNameAndPrice) {
    listed(seller_, "piwo", 1, 8);       // 1
    listed(seller_, "kokaina", 1, 150);  // 2
    listed(seller_, "piwo", 1, 6);       // 3
    listed(buyer_, "whisky", 1, 30);     // 4
    listed(seller_, "piwo", 1, 8);       // 5: same name and price as 1, listed later
    auto ids = [](const Json& view) {
        std::vector<int64_t> out;
        for (const auto& row : view)
            out.push_back(row["id"].get<int64_t>());
        return out;
    };
    // Maps club ids to the names shown to other players. A reader's own offers say "ty" whatever
    // the map holds.
    Json owners = {{seller_, "ala"}, {buyer_, "bolek"}};
    Json view = call_as({{"action", "market"}, {"player_id", buyer_}}, with_owners(owners))["market"];
    EXPECT_EQ(ids(view), (std::vector<int64_t>{4, 2, 3, 1, 5}));
    EXPECT_EQ(view[0]["seller"], "ty");
    EXPECT_EQ(view[1]["seller"], "ala");
    // Names are compared in the reader's language: Beer comes before Cocaine.
    Json r = call_as({{"action", "market"}, {"player_id", buyer_}, {"lang", "en"}}, with_owners("ala"));
    EXPECT_EQ(ids(r["market"]), (std::vector<int64_t>{4, 3, 1, 5, 2}));
    EXPECT_EQ(r["market"][0]["seller"], "you");
    EXPECT_EQ(r["market"][1]["seller"], "unknown player") << "owners that are not a map count as none";
    EXPECT_TRUE(r.contains("club"));

    // Offers of a product that left the content are hidden, not dropped.
    Json content = config::current()->content;
    // The seller's own offer of the removed product is hidden from him as well: his view has 3, 1
    // and 5 and then the buyer's 4, while the stored state keeps all five.
    content["products"].erase("kokaina");
    config::apply(content);
    view = call({{"action", "market"}, {"player_id", seller_}})["market"];
    EXPECT_EQ(ids(view), (std::vector<int64_t>{3, 1, 5, 4}));
    EXPECT_EQ(offers().size(), 5u);
}

TEST_F(MarketTest, RefusalsChangeNeitherClubNorTheMarket) {
    const int64_t beer = listed(seller_, "piwo", 10, 8);
    listed(seller_, "kokaina", 2, 150);
    const int64_t gone = listed(seller_, "wodka", 5, 7);
    ASSERT_TRUE(cancel(seller_, gone)["ok"].get<bool>());
    const int64_t own = listed(buyer_, "whisky", 2, 30);
    // Enough for 6 beers at 8 NC but not for 7, which cost 56. The request for 11 would also be
    // beyond this money, yet expects the quantity error, so quantity is judged before money.
    club(buyer_).money = 50;
    const std::string bad = "Niepoprawne parametry żądania.";
    const std::string s = seller_, b = buyer_;
    struct Case {
        const char* label;
        Json request;
        std::string error;
    };
    auto sell_req = [](const std::string& who, Json product, Json qty, Json price) {
        return Json{{"action", "market_sell"},
                    {"player_id", who},
                    {"product", product},
                    {"qty", qty},
                    {"price", price}};
    };
    auto buy_req = [](const std::string& who, Json offer, Json qty) {
        Json r = {{"action", "market_buy"}, {"player_id", who}, {"offer", offer}};
        // A null here means "leave the key out", unlike in the buy helper, where null can be sent
        // as a value.
        if (!qty.is_null()) r["qty"] = qty;
        return r;
    };
    auto cancel_req = [](const std::string& who, Json offer) {
        return Json{{"action", "market_cancel"}, {"player_id", who}, {"offer", offer}};
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"sell unknown product",   sell_req(s, "lody", 1, 8),             "Nieznany produkt."},
        {"sell nothing",           sell_req(s, "piwo", 0, 8),             "Ilość musi być dodatnia."},
        {"sell negative",          sell_req(s, "piwo", -1, 8),            "Ilość musi być dodatnia."},
        {"sell more than stock",   sell_req(s, "piwo", 91, 8),            "Masz w magazynie tylko 90 x Piwo."},
        {"sell too cheap",         sell_req(s, "piwo", 1, 1),             "Cena za sztukę musi być od 2 do 12 NC (w sklepie: 4 NC)."},
        {"sell too dear",          sell_req(s, "piwo", 1, 13),            "Cena za sztukę musi być od 2 do 12 NC (w sklepie: 4 NC)."},
        {"sell quantity a word",   sell_req(s, "piwo", "dużo", 8),        bad},
        {"sell price a list",      sell_req(s, "piwo", 1, Json::array()), bad},
        {"buy own offer",          buy_req(s, beer, nullptr),             "To twoja oferta. Możesz ją wycofać."},
        {"buy unknown offer",      buy_req(b, 999, nullptr),              "Tej oferty już nie ma na rynku."},
        {"buy withdrawn offer",    buy_req(b, gone, nullptr),             "Tej oferty już nie ma na rynku."},
        {"buy without offer",      Json{{"action", "market_buy"}, {"player_id", b}}, "Tej oferty już nie ma na rynku."},
        {"buy more than offered",  buy_req(b, beer, 11),                  "Oferta obejmuje 10 sztuk."},
        {"buy negative",           buy_req(b, beer, -2),                  "Oferta obejmuje 10 sztuk."},
        {"buy beyond money",       buy_req(b, beer, 7),                   "Brak pieniędzy. Potrzeba 56 NC."},
        {"buy offer a word",       buy_req(b, "pierwsza", nullptr),       bad},
        {"buy quantity a record",  buy_req(b, beer, Json{{"a", 1}}),      bad},
        {"cancel another's offer", cancel_req(b, beer),                   "To nie jest twoja oferta."},
        {"cancel twice",           cancel_req(s, gone),                   "Tej oferty już nie ma na rynku."},
        {"cancel unknown offer",   cancel_req(b, 999),                    "Tej oferty już nie ma na rynku."},
        {"cancel offer a list",    cancel_req(b, Json::array({own})),     bad},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Taken anew for each case, so one refusal that changes something doesn't fail the cases
        // after it. Whole clubs are compared, which also catches a stray notification or change of
        // heat. The clock stands still, so no expiry can interfere.
        Json before = {club(s).to_dict(), club(b).to_dict(), engine_->_market_state()};
        Json r = call(c.request);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.label;
        EXPECT_EQ(r["error"], c.error) << c.label;
        Json after = {club(s).to_dict(), club(b).to_dict(), engine_->_market_state()};
        EXPECT_EQ(after, before) << c.label;
    }
}

TEST_F(MarketTest, WithdrawingPutsTheGoodsBack) {
    int64_t id = listed(seller_, "wodka", 20, 7);
    EXPECT_EQ(club(seller_).inventory["wodka"], 30);
    Json r = cancel(seller_, id);
    EXPECT_EQ(r["message"], "Wycofano ofertę: 20 x Wódka wraca do magazynu.");
    EXPECT_EQ(club(seller_).inventory["wodka"], 50);
    EXPECT_TRUE(r["market"].empty());
    EXPECT_EQ(club(seller_).money, 1000) << "withdrawing is free";
    // The market is empty at this point, so the next number has to come from a stored counter and
    // not from the highest offer still listed.
    EXPECT_EQ(listed(seller_, "wodka", 1, 7), id + 1) << "offer numbers are never reused";
}

// Random trading among three clubs with the clock running past expiries: after every request the
// money of all clubs plus the fees taken equals the start, and every product's units in storerooms
// and on offer add up to the start.
TEST_F(MarketTest, MoneyAndGoodsBalanceAcrossRandomTrading) {
    std::string third = new_club("Trzeci");
    club(third).money = 3000;
    club(third).inventory["piwo"] = 40;
    club(third).inventory["kokaina"] = 4;
    const std::vector<std::string> ids = {seller_, buyer_, third};
    const std::vector<std::string> products = {"piwo", "wodka", "kokaina", "whisky"};
    // Adds up the cash of the three clubs and, for each product, the units in storerooms plus
    // those on offer. Listed goods have left the storeroom, so without the offers each listing
    // would look like a loss.
    auto totals = [&] {
        std::map<std::string, int64_t> units;
        int64_t cash = 0;
        for (const auto& id : ids) {
            cash += club(id).money;
            for (const auto& p : products)
                units[p] += club(id).inventory.value(p, int64_t{0});
        }
        for (const auto& o : offers())
            units[o["product"].get<std::string>()] += o["qty"].get<int64_t>();
        return std::make_pair(cash, units);
    };
    const auto start = totals();
    int64_t fees = 0;
    int trades = 0, expiries = 0;
    Random rnd("market-balance");
    for (int step = 0; step < 400; ++step) {
        const std::string& who = rnd.choice(ids);
        int kind = static_cast<int>(rnd.randint(0, 3));
        // A copy taken before the request: the price and quantity read from it after a purchase
        // are those from before the sale, even if the offer has been bought out.
        Json list = offers();
        if (kind == 0) {
            const std::string& p = rnd.choice(products);
            int64_t cost = config::current()->products[p]["cost"].get<int64_t>();
            // The price is kept inside the allowed range: a cost of 3 gives 2 to 9, a cost of 4
            // gives 3 to 12. The request may still be refused for lack of stock or room, and the
            // totals must hold then too.
            sell(who, p, rnd.randint(1, 8), rnd.randint(cost / 2 + 1, cost * 3));
        } else if (kind == 1 && !list.empty()) {
            const Json& o = list[static_cast<size_t>(rnd.randint(0, static_cast<int64_t>(list.size()) - 1))];
            int64_t qty = rnd.randint(0, o["qty"].get<int64_t>());
            Json r = buy(who, o["id"], qty);
            if (r["ok"].get<bool>()) {
                // A quantity of 0 buys the whole offer, so the total has to use the offered amount
                // in that case.
                int64_t total = (qty == 0 ? o["qty"].get<int64_t>() : qty) * o["price"].get<int64_t>();
                // Works out the 5% fee again in whole numbers, apart from the engine. Adding 99
                // before dividing rounds up: a total of 21 gives (105 + 99) / 100 = 2, and 100
                // gives exactly 5.
                fees += (total * 5 + 99) / 100;
                ++trades;
            }
        } else if (kind == 2 && !list.empty()) {
            // The club is picked without regard to who owns the offer, so many of these are
            // refusals, which must leave the totals alone.
            cancel(who,
                   list[static_cast<size_t>(rnd.randint(0, static_cast<int64_t>(list.size()) - 1))]["id"]);
        } else {
            // Also reached when a purchase or withdrawal was drawn but nothing is on offer. The
            // clock moves only here and a market request follows at once, so the drop in the
            // number of offers is exactly the number that expired.
            size_t before = list.size();
            now_ += rnd.uniform(0.0, 1.5) * DAY;
            call({{"action", "market"}, {"player_id", who}});
            expiries += static_cast<int>(before - offers().size());
        }
        auto now = totals();
        ASSERT_EQ(now.first + fees, start.first) << "step " << step;
        ASSERT_EQ(now.second, start.second) << "step " << step;
    }
    // Without these two checks the balance could hold simply because requests were refused or no
    // offer ever ran out.
    EXPECT_GT(trades, 20) << "the walk must actually trade";
    EXPECT_GT(expiries, 0) << "and see offers expire";
}

TEST_F(MarketTest, MarketStateRoundTripsForTheDatabase) {
    listed(seller_, "piwo", 10, 8);
    int64_t second = listed(buyer_, "whisky", 2, 30);
    buy(seller_, second);
    Json state = engine_->_market_state();
    // Ids 1 and 2 were given out and only offer 1 is left. The counter is saved with the offers so
    // that id 2 isn't given out again after a reload.
    EXPECT_EQ(state["next_id"], 3);
    ASSERT_EQ(state["offers"].size(), 1u);
    EXPECT_EQ(state["offers"][0]["seller"], seller_);

    auto other = make_engine();
    other->_load_market(state);
    EXPECT_EQ(other->_market_state(), state);

    // The engine already holds an offer from the load above, so this also shows that loading
    // replaces the state instead of adding to it. Missing keys mean a fresh market.
    other->_load_market(Json::object());
    EXPECT_EQ(other->_market_state(), (Json{{"next_id", 1}, {"offers", Json::array()}}));

    // A broken offer is dropped, and a counter behind the offers never hands out a used id.
    Json damaged = {{"next_id", 2},
                    {"offers", {state["offers"][0], {{"id", 7}, {"seller", seller_}, {"product", "piwo"}}}}};
    damaged["offers"][0]["id"] = 5;
    other->_load_market(damaged);
    Json loaded = other->_market_state();
    EXPECT_EQ(loaded["offers"].size(), 1u);
    EXPECT_EQ(loaded["next_id"], 6);
}

}  // namespace
}  // namespace bw::test
