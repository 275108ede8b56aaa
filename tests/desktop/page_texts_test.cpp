// The Lokal, Rynek graczy and Ranking pages' texts from snapshots and server lists: the premises field,
// the zone and style rows, the rebuild cost, the market's price range and hint, the offer rows and
// the ranking. Nothing here opens a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/market_texts.h"
#include "desktop/premises_texts.h"
#include "desktop/texts.h"

namespace bw::desktop {
namespace {

// Each case starts from the project's own content file. A case may put changed content into force
// with config::apply, which the other cases would then see through config::current(), so TearDown
// loads the file again. club() builds a new reply at every call, so a case can alter its copy
// freely.
class PageTexts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
    void TearDown() override { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
    // Looks the balance up at each call, so a case that has applied other content gets the numbers
    // in force at that moment.
    const Balance& b() { return config::current()->balance; }

    // A club of 320 m² with 200 used by the first zone and the second style, worn to 42 %.
    static Json club() {
        // The zone keys come from the content file, so the reply fits whatever zones it lists.
        // Only the first zone has area and an effects text; the others get 0 m² and an empty text,
        // which the row test needs for its "brak" cell.
        auto cfg = config::current();
        std::string zone = cfg->zones.begin().key();
        Json zones = Json::object();
        for (auto it = cfg->zones.begin(); it != cfg->zones.end(); ++it)
            zones[it.key()] = Json{{"m2", it.key() == zone ? 200 : 0},
                                   {"effects", it.key() == zone ? "200 gości" : ""},
                                   {"about", "1 gość na m²"}};
        // The numbers depend on each other: 200 used and 120 free make the 320 of area, and the
        // guards' 150 is below the 180 of space. Money of 5000 decides which styles count as
        // affordable. Change one and the expected texts below change too.
        return Json{
            {"money", 5000},
            {"rent", 900},
            {"style", "swojska_knajpa"},
            {"decor", 42.4},
            {"space",
             {{"area", 320},
              {"used", 200},
              {"free", 120},
              {"zones", zones},
              {"staff", {{"barman", {{"name", "Barman"}, {"slots", 3}, {"ready", 2}, {"cramped", 1}}}}},
              {"space_capacity", 180},
              {"guard_capacity", 150},
              {"can_expand", true},
              {"expand_cost", 4000},
              {"rent_per_step", 56},
              {"style_name", "Swojska knajpa"},
              {"style_effects", "alkohol +10%"},
              {"styles", {{"disco_polo", "tłumy"}}},
              {"renovation_cost", 1440},
              {"shabby", true}}}};
    }
};

TEST_F(PageTexts, PremisesFieldSaysAreaCapacityStaffDecorAndExpansion) {
    // Decor of 42.4 is shown as 42%, and 4000 is grouped as "4 000". The area step is read from
    // the balance, so this text still holds when the content file changes it.
    EXPECT_EQ(premises_text(club()),
              "Metraż: 320 m², zajęte przez strefy: 200 m², wolne: 120 m². Czynsz za noc: 900 NC.\n"
              "Lokal mieści 180 gości, ochrona wpuści 150. Wchodzi mniejsza z tych liczb.\n"
              "Barman: miejsca 3, gotowych do pracy 2. Bez miejsca: 1 (dostają pensję, ale nie pracują).\n"
              "Wystrój: Swojska knajpa, stan 42%. Daje teraz: alkohol +10%. OBSKURNY: klub traci reputację "
              "co noc.\n"
              "Dokupienie " +
                  std::to_string(b().AREA_STEP) + " m²: 4 000 NC, czynsz wzrośnie o ok. 56 NC za noc.");

    // The copy still says shabby with decor 42.4, but without a style the decor line must be just
    // "brak", with no condition and no warning. The newlines in the searched text prove that the
    // expansion line follows directly.
    Json plain = club();
    plain["style"] = "";
    plain["space"]["can_expand"] = false;
    // The key is present but null. The whole capacity sentence must then disappear instead of
    // showing a zero.
    plain["space"]["space_capacity"] = nullptr;
    plain["space"]["style_name"] = "brak";
    std::string text = premises_text(plain);
    EXPECT_NE(text.find("\nWystrój: brak.\nLokal ma największy możliwy metraż."), std::string::npos) << text;
    EXPECT_EQ(text.find("Lokal mieści"), std::string::npos) << text;
}

TEST_F(PageTexts, ServerWithoutPremisesGivesTheNoticeAndNoZones) {
    // This reply has no "space" object, which is what the premises texts and zone rows are built
    // from. The style rows survive because their list comes from the content.
    Json old{{"money", 100}};
    EXPECT_EQ(premises_text(old), "Serwer nie obsługuje jeszcze lokalu.");
    EXPECT_TRUE(zone_keys(old).empty());
    EXPECT_TRUE(zone_rows(old).empty());
    EXPECT_EQ(rebuild_cost_text(old, config::current()->zones.begin().key(), 50), "");
    EXPECT_EQ(style_rows(old).size(), config::current()->styles.size());
}

TEST_F(PageTexts, RebuildCostByChangeAgainstFreeArea) {
    const std::string zone = config::current()->zones.begin().key();
    // Only added area is paid for. The zone holds 200 m² and 120 are free, so 320 is the highest
    // size allowed and costs 120 times the price per m², while 321 would need 121 and is refused.
    const int64_t per_m2 = b().REBUILD_COST_PER_M2;
    struct Case {
        const char* name;
        int64_t m2;
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {"lowered", 150, "zmniejszenie nic nie kosztuje"},
        {"unchanged", 200, "zmniejszenie nic nie kosztuje"},
        {"raised by all the free area", 320, "koszt przebudowy: " + zl(static_cast<double>(120 * per_m2))},
        {"one m² more than free", 321, "za mało wolnego miejsca (wolne: 120 m²)"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(rebuild_cost_text(club(), zone, c.m2), c.want) << c.name;
    EXPECT_EQ(rebuild_cost_text(club(), "", 10), "") << "no zone selected";
}

TEST_F(PageTexts, ZoneRowsAndDescription) {
    auto cfg = config::current();
    const std::string zone = cfg->zones.begin().key();
    // Rows follow the order of the content's zones, so row 0 is the zone with 200 m² and row 1 is
    // an empty one.
    Rows rows = zone_rows(club());
    ASSERT_EQ(rows.size(), cfg->zones.size());
    // The expected name goes through the same helpers as the content's text, so rewording a zone
    // in the content file doesn't break the check.
    EXPECT_EQ(rows[0], (Row{word(text_of(cfg->zones[zone], "name")), "200 m²", "200 gości"}));
    EXPECT_EQ(rows[1][1], "0 m²");
    EXPECT_EQ(rows[1][2], "brak");
    // The name and description come from the content, while the rule after "Zasada" and the
    // present effect come from the server's reply.
    std::string about = zone_description(club(), zone);
    EXPECT_EQ(about, word(text_of(cfg->zones[zone], "name")) + "\n" +
                         word(text_of(cfg->zones[zone], "desc")) +
                         "\nZasada: 1 gość na m².\nTeraz 200 m²: 200 gości.");
    EXPECT_EQ(zone_m2(club(), zone), 200);
    EXPECT_EQ(zone_description(club(), "no_such_zone"), "");
}

TEST_F(PageTexts, StyleRowsStatusRenovationAndQuestion) {
    auto cfg = config::current();
    Rows rows = style_rows(club());
    std::vector<std::string> keys = style_keys();
    ASSERT_EQ(rows.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // The order of the choice matters: the club's own style shows its condition whatever it
        // costs, and only the others are compared with the money. Having exactly the cost is
        // enough, since the test is 5000 >= cost.
        double cost = num_of(cfg->styles[keys[i]], "cost");
        std::string want = keys[i] == "swojska_knajpa" ? "obecny, stan 42%"
                           : 5000 >= cost              ? "do urządzenia"
                                                       : "za mało kasy";
        EXPECT_EQ(rows[i][3], want) << keys[i];
        EXPECT_EQ(rows[i][1], zl(cost)) << keys[i];
    }
    // The fixture's reply describes disco_polo alone, so row 0 shows the server's words and row 1
    // has to fall back on the content.
    EXPECT_EQ(rows[0][2], "tłumy") << "the server's text wins";
    EXPECT_NE(rows[1][2], "") << "else the content's";

    EXPECT_EQ(renovation_label(club()), "&Remont: odnów wystrój za 1 440 NC");
    Json perfect = club();
    // A cost of zero removes the price from the label instead of offering a renovation for 0 NC.
    perfect["space"]["renovation_cost"] = 0;
    EXPECT_EQ(renovation_label(perfect), "&Remont: odnów wystrój");

    EXPECT_EQ(style_question(club(), "disco_polo"),
              "Urządzić klub w stylu Remiza disco polo za 3 000 NC? Obecny wystrój zostanie zastąpiony.");
    // The warning about replacing the decor belongs only to a club that already has a style.
    Json bare = club();
    bare["style"] = "";
    EXPECT_EQ(style_question(bare, "disco_polo"), "Urządzić klub w stylu Remiza disco polo za 3 000 NC?");
}

TEST_F(PageTexts, MarketPriceRangeFromTheShopPrice) {
    // A copy of the content gets fixed shop prices and is applied as a whole, so the expected
    // ranges don't depend on the prices in the file.
    Json content = config::current()->content;
    for (auto [key, cost] :
         std::initializer_list<std::pair<const char*, int>>{{"piwo", 1}, {"wodka", 3}, {"whisky", 20}})
        content["products"][key]["cost"] = cost;
    config::apply(content);
    struct Case {
        const char* product;
        int64_t low, high;
    };
    // clang-format off
    const Case cases[] = {
        {"piwo", 1, 3},      // 50 % of 1 rounds up to 1
        {"wodka", 2, 9},     // 1.5 rounds up
        {"whisky", 10, 60},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The low bound is half the shop price rounded up and the high bound is three times the
        // price: 3 gives 1.5, so 2, and 9; 20 gives 10 and 60.
        PriceRange r = price_range(c.product);
        EXPECT_EQ(r.low, c.low) << c.product;
        EXPECT_EQ(r.high, c.high) << c.product;
    }
    EXPECT_EQ(sell_hint(Json{{"inventory", {{"piwo", 7}}}}, "piwo"),
              "W magazynie: 7 szt. Cena od 1 NC do 3 NC (w sklepie 1 NC). Prowizja rynku: 5%.");
    // A reply without an inventory counts as zero in stock; the price range needs only the
    // content.
    EXPECT_EQ(sell_hint(Json::object(), "wodka"),
              "W magazynie: 0 szt. Cena od 2 NC do 9 NC (w sklepie 3 NC). Prowizja rynku: 5%.");

    // A narrow range never goes below 1 nor turns upside down.
    content["balance"]["MARKET_PRICE_MIN_PCT"] = 100;
    // Together with the minimum of 100 %, a shop price of 1 would give bounds of 1 and 0.1. Both
    // must come out as 1.
    content["balance"]["MARKET_PRICE_MAX_PCT"] = 10;
    content["balance"]["MARKET_FEE_PCT"] = 2.5;
    config::apply(content);
    PriceRange narrow = price_range("piwo");
    EXPECT_EQ(narrow.low, 1);
    EXPECT_EQ(narrow.high, 1);
    std::string hint = sell_hint(Json::object(), "piwo");
    // Only the start of the number is compared, which leaves the decimal sign open; the next check
    // rules out a trailing zero as in 2.50.
    EXPECT_NE(hint.find("Prowizja rynku: 2"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("2.50"), std::string::npos) << hint;
}

TEST_F(PageTexts, OfferRowsAndTheBuyQuestion) {
    const char* old = std::getenv("TZ");
    // The value is copied before setenv, because the pointer from getenv may no longer be valid
    // once the environment changes.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // The expiry is written in local time, so the test fixes the zone to UTC; tzset makes the C
    // library read the new value.
    tzset();
    Json offers = Json::array({Json{{"id", 4},
                                    {"product", "piwo"},
                                    {"name", "Piwo"},
                                    {"qty", 40},
                                    {"price", 6},
                                    {"shop_price", 4},
                                    {"seller", "Gracz_A"},
                                    {"mine", false},
                                    {"expires", 1767225540}}});  // 31.12.2025 23:59 UTC
    Rows rows = offer_rows(offers);
    EXPECT_EQ(rows, (Rows{{"Piwo", "40", "6 NC", "4 NC", "Gracz_A", "31.12 23:59"}}));
    // One minute more crosses midnight and the year's end, so day, month and hour must all roll
    // over. The text carries no year.
    EXPECT_EQ(expiry_text(1767225540 + 60), "01.01 00:00");
    // A reply that isn't a list gives no rows instead of an exception.
    EXPECT_TRUE(offer_rows(Json("broken")).empty());
    // The old pointer is only tested for null here; the text itself comes from the copy. A
    // variable that was not set is removed again, since an empty TZ is not the same as none.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // The total uses the quantity asked for, not the one on offer: 40 x 6 is 240, and 3 x 6 is 18.
    EXPECT_EQ(buy_question(offers[0], 40), "Kupić 40 x Piwo po 6 NC (razem 240 NC) od gracza Gracz_A?");
    EXPECT_EQ(buy_question(offers[0], 3), "Kupić 3 x Piwo po 6 NC (razem 18 NC) od gracza Gracz_A?");
}

TEST_F(PageTexts, RankingStarsTheOwnRowAndSaysTheOwnPlace) {
    // The city is passed as Json so that a row can carry null, which the table shows as an empty
    // cell.
    auto row = [](int place, const char* name, bool me, Json city) {
        return Json{{"place", place}, {"username", name}, {"club_name", std::string("Klub ") + name},
                    {"city", city},   {"reputation", 61}, {"money", 12500},
                    {"nights", 4},    {"me", me}};
    };
    // The star follows the row's own "me" flag, while the sentence about the place is built from
    // the separate "me" object and the total.
    Json top{{"sort", "reputation"},
             {"rows", {row(1, "Ala", false, "Kraków"), row(2, "Ola", true, nullptr)}},
             {"me", row(2, "Ola", true, nullptr)},
             {"total", 2}};
    EXPECT_EQ(ranking_rows(top), (Rows{{"1", "Ala", "Klub Ala", "Kraków", "61", "12 500 NC", "4"},
                                       {"2 ★", "Ola", "Klub Ola", "", "61", "12 500 NC", "4"}}));
    EXPECT_EQ(own_place_text(top), "Twoje miejsce: 2 z 2.");

    // The player stands at 15, outside the rows sent. The place must still be told, and no listed
    // row may get a star.
    Json below{
        {"rows", {row(1, "Ala", false, "Kraków")}}, {"me", row(15, "Ola", true, nullptr)}, {"total", 20}};
    EXPECT_EQ(own_place_text(below), "Twoje miejsce: 15 z 20.");
    EXPECT_EQ(ranking_rows(below)[0][0], "1");

    // With a null "me" there is no place to tell, even though the total is 5.
    Json bankrupt{{"rows", Json::array()}, {"me", nullptr}, {"total", 5}};
    EXPECT_EQ(own_place_text(bankrupt), "Nie ma cię w rankingu (brak działającego klubu).");
}

TEST_F(PageTexts, EnglishPages) {
    Using en("en");
    // Equality with tr() alone would also pass if the text had no translation and came back
    // unchanged, so the next line demands that it differ from the Polish.
    EXPECT_EQ(premises_text(Json::object()), tr("Serwer nie obsługuje jeszcze lokalu."));
    EXPECT_NE(premises_text(Json::object()), "Serwer nie obsługuje jeszcze lokalu.");
    std::string hint = sell_hint(Json::object(), "piwo");
    EXPECT_EQ(hint.find("W magazynie"), std::string::npos) << hint;
    EXPECT_NE(own_place_text(Json::object()), "Nie ma cię w rankingu (brak działającego klubu).");
}

}  // namespace
}  // namespace bw::desktop
