/*
 * Checks the club record by itself, without starting an engine: its defaults, its JSON form, the
 * loading of old and bad saves, and the rules that decide who works and who is paid. A club takes
 * its defaults from the content in force when it is made, so the fixture applies a small content
 * before each test, and a test that needs other starting money applies its own first. The staff
 * tests set the layout and the staff directly and compare lists of ids, so the order of the result
 * counts as well as its members.
 */
#include "engine/club.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/config.h"

namespace bw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two bartender zones so that slots add up, a room for escorts, and a drug to switch off.
Json fixture_content(int64_t start_money = 20000) {
    Json c = Json::parse(R"({
        "balance": {"START_REPUTATION": 25, "ESCORT_PRICE": 350, "OWNER_DP": 12, "START_AREA": 200},
        "products": {
            "piwo": {"name": "Piwo", "category": "alkohol", "price": 12},
            "koks": {"name": "Koks", "category": "narkotyki", "price": 300}
        },
        "upgrades": {"lodowki": {"name": "Lodówki"}},
        "attacks": {"nalot": {"name": "Nalot"}},
        "staff_roles": {
            "ochrona": {"name": "Ochroniarz"}, "barman": {"name": "Barman"},
            "prostytutka": {"name": "Prostytutka"}, "sprzatajacy": {"name": "Sprzątający"},
            "prawnik": {"name": "Prawnik"}
        },
        "zones": {
            "bar": {"name": "Bar", "staff_role": "barman", "m2_per_worker": 10},
            "bar2": {"name": "Bar na piętrze", "staff_role": "barman", "m2_per_worker": 10},
            "pokoje": {"name": "Pokoje", "staff_role": "prostytutka", "m2_per_worker": 10},
            "parkiet": {"name": "Parkiet", "staff_role": ""}
        }
    })");
    // Set apart from the fixed text because it is the one value the tests vary, to tell one
    // content in force from another.
    c["balance"]["START_MONEY"] = start_money;
    return c;
}

class ClubTest : public ::testing::Test {
  protected:
    // The content in force is shared by the whole process. Applying it again before each test
    // undoes what a test such as the one with 777 left behind.
    void SetUp() override { config::apply(fixture_content()); }
};

// Only what the tests vary is a parameter. The wage of 100 + id differs from one member to the
// next, and the fields not set here keep their defaults.
StaffMember member(int64_t id, const char* role, int64_t skill, bool on_strike = false) {
    StaffMember m;
    m.id = id;
    m.role = role;
    m.name = "Osoba " + std::to_string(id);
    m.skill = skill;
    m.wage = 100 + id;
    m.on_strike = on_strike;
    return m;
}

// Keeps the order of the list, so an expectation with ElementsAre also checks who comes first.
std::vector<int64_t> ids(const std::vector<StaffMember*>& members) {
    std::vector<int64_t> out;
    for (const StaffMember* m : members)
        out.push_back(m->id);
    return out;
}

// Gives the keys in the order the record holds them, without sorting, because the order of the
// saved fields is itself under test.
std::vector<std::string> keys(const Json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it)
        out.push_back(it.key());
    return out;
}

TEST_F(ClubTest, NewClubTakesItsDefaultsFromTheContentInForce) {
    Club c("0123456789abcdef0123456789abcdef", "Pod Kogutem");
    EXPECT_EQ(c.money, 20000);
    EXPECT_EQ(c.reputation, 25.0);
    EXPECT_EQ(c.escort_price, 350);
    EXPECT_EQ(c.owner_dp, 12.0);
    EXPECT_EQ(c.area, 200);
    // Compared as text to check the order too: the products stand as the content lists them, where
    // sorting would put "koks" first.
    EXPECT_EQ(c.inventory.dump(), R"({"piwo":0,"koks":0})");
    EXPECT_EQ(c.prices.dump(), R"({"piwo":12,"koks":300})");
    EXPECT_EQ(c.day, 1);
    EXPECT_EQ(c.lang, "pl");
    EXPECT_EQ(c.decor, 100.0);
    EXPECT_TRUE(c.open_tonight);
    EXPECT_TRUE(c.sell_drugs);
    EXPECT_TRUE(c.offer_escort);

    // A club created later sees the content of that moment.
    config::apply(fixture_content(5000));
    // The defaults are read when the club is made, not once at the start of the program.
    EXPECT_EQ(Club("x", "y").money, 5000);
}

// Any field added, removed or moved in the record must be changed in these lists as well. They fix
// both the set of keys and their order.
TEST_F(ClubTest, JsonFormHasExactlyTheFieldsInOrder) {
    Club c("id", "Klub");
    c.staff.push_back(member(1, "barman", 3));
    Json d = c.to_dict();
    EXPECT_THAT(
        keys(d),
        ElementsAre("player_id", "name", "day", "money", "reputation", "heat", "dirt", "inventory", "prices",
                    "escort_price", "staff", "candidates", "upgrades", "upgrade_levels", "bribed_today",
                    "last_report", "game_over", "game_over_reason", "next_staff_id", "attacks_today",
                    "attacked_today", "notifications", "unread", "open_tonight", "night", "owner_dp",
                    "cleaning", "strike", "lang", "sell_drugs", "offer_escort", "location", "default_shop",
                    "default_dealer", "dealer_deals", "protection", "deliveries", "services", "services_paid",
                    "service_payouts", "service_rescues", "area", "layout", "style", "decor"));
    EXPECT_THAT(keys(d["staff"][0]),
                ElementsAre("id", "role", "name", "skill", "wage", "hiv", "hiv_result", "hiv_result_day",
                            "morale", "on_strike", "pp", "dp", "max_dp"));
    // A test result that is not known is written as null; the key is not left out.
    EXPECT_TRUE(d["staff"][0]["hiv_result"].is_null());
    // The content gives the whole number 12, yet the field is saved as a floating-point number.
    EXPECT_TRUE(d["owner_dp"].is_number_float());
    EXPECT_TRUE(d["last_report"].is_null());

    // A deep copy: changing it leaves the club alone.
    d["staff"][0]["name"] = "Ktoś inny";
    d["inventory"]["piwo"] = 99;
    EXPECT_EQ(c.staff[0].name, "Osoba 1");
    EXPECT_EQ(c.inventory["piwo"], 0);
}

// The fields set here mostly differ from what a new club has, so a value lost in saving or loading
// would come back as its default and show.
TEST_F(ClubTest, RoundTripKeepsEveryValueAndTheKeyOrder) {
    Club c("abc", "Pod Kogutem");
    c.day = 7;
    // Debt is a valid state and must load again.
    c.money = -350;
    c.reputation = 41.25;
    c.heat = 12.5;
    c.inventory["piwo"] = 40;
    c.staff.push_back(member(1, "prostytutka", 4));
    c.staff[0].hiv = true;
    // The result differs from the real state on purpose: the two are separate fields, and neither
    // may be worked out from the other when both are saved.
    c.staff[0].hiv_result = false;
    c.staff[0].hiv_result_day = 3;
    c.staff[0].dp = -0.5;
    c.staff[0].max_dp = 10;
    c.candidates.push_back(member(2, "ochrona", 2));
    c.candidates[0].pp = 7;
    c.upgrades = {"lodowki"};
    c.upgrade_levels["lodowki"] = 2;
    c.last_report = Json{{"guests", 120}, {"log", Json::array({"a"})}};
    c.notifications.push_back(Json{{"day", 6}, {"text", "Nalot!"}});
    c.strike = Json{{"nights", 1}, {"demand_pct", 15.0}, {"negotiated", false}};
    c.location = Json{{"city", "Łódź"}, {"district", "Bałuty"}, {"lat", 51.8}, {"lon", 19.4}};
    // The deals hold both a text and a number, and each must keep its kind.
    c.dealer_deals = Json{{"d1", "ok"}, {"d2", 5}};
    c.deliveries.push_back(Json{{"product", "piwo"}, {"qty", 10}, {"at", 1.7e9}, {"source", "hurtownia"}});
    c.services = {"polisa"};
    c.layout = Json{{"bar", 30}, {"parkiet", 120}};
    c.style = "loft";
    c.decor = 63.5;

    Json saved = c.to_dict();
    // Goes through text, as a real save does, and not straight from one Json value to another.
    Club back = Club::from_dict(parse_json(dump_compact(saved)));
    // Comparing text is stricter than comparing values: 2 and 2.0 are equal as Json numbers but
    // are written differently.
    EXPECT_EQ(dump_compact(back.to_dict()), dump_compact(saved));
    // Must be a known "false", not an empty result.
    EXPECT_EQ(back.staff[0].hiv_result, std::optional<bool>(false));
}

TEST_F(ClubTest, MissingKeysTakeDefaultsAtLoading) {
    // An unusual sum, so that a default taken from the content cannot be mistaken for the usual
    // 20000.
    config::apply(fixture_content(777));
    // A value that is present wins over the content: the money stays 10 and does not become 777.
    Club c = Club::from_dict({{"player_id", "p"}, {"name", "Stary"}, {"money", 10}});
    EXPECT_EQ(c.money, 10);
    EXPECT_EQ(c.owner_dp, 12.0);
    EXPECT_EQ(c.prices["koks"], 300);
    // A save from before zones: no layout, loaded empty (the engine lays the premises out later).
    EXPECT_EQ(c.layout, Json::object());
    EXPECT_EQ(Club::from_dict({{"player_id", "p"}, {"name", "Stary"}}).money, 777);
    // Whole numbers written as 2.0 by another writer are read back as integers.
    Club f =
        Club::from_dict({{"player_id", "p"}, {"name", "n"}, {"money", 150.0}, {"layout", {{"bar", 20.0}}}});
    // Only a zero fraction is accepted this way; 1.5 is refused in the test of bad saves below.
    EXPECT_EQ(f.money, 150);
    // The whole number is kept as such, so the next save writes 20 and not 20.0.
    EXPECT_TRUE(f.to_dict()["layout"]["bar"].is_number_integer());
}

TEST_F(ClubTest, OlderSavesAreAccepted) {
    struct Case {
        const char* label;
        Json extra;
        // An empty optional means that no result is known, which is not the same as a known
        // "false".
        std::optional<bool> want;
    };
    // clang-format off
    const Case cases[] = {
        {"not known, infected", {{"hiv", true}, {"hiv_known", false}}, std::nullopt},
        {"known, infected", {{"hiv", true}, {"hiv_known", true}}, true},
        {"known, healthy", {{"hiv", false}, {"hiv_known", true}}, false},
        {"known before hiv is read", {{"hiv_known", true}, {"hiv", true}}, true},
        {"a result wins over the old flag", {{"hiv", true}, {"hiv_known", true}, {"hiv_result", false}}, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The old flag "hiv_known" said only whether the state was known. When it is true, the
        // result is taken from "hiv"; when it is false, the result stays unknown. One case puts
        // the flag before "hiv", so the conversion must not depend on the order of the keys.
        Json m = {{"id", 1}, {"role", "prostytutka"}, {"name", "Ala"}, {"skill", 3}, {"wage", 300}};
        m.update(c.extra);
        // "selling" is an old key of the club. It is accepted and dropped, although other unknown
        // keys make loading fail.
        Club club = Club::from_dict(
            {{"player_id", "p"}, {"name", "n"}, {"selling", true}, {"staff", Json::array({m})}});
        EXPECT_EQ(club.staff.at(0).hiv_result, c.want) << c.label;
        Json saved = club.to_dict();
        // The old keys are only read. A save written now holds the result in its new form alone.
        EXPECT_FALSE(saved["staff"][0].contains("hiv_known")) << c.label;
        EXPECT_FALSE(saved.contains("selling")) << c.label;
    }
    // With no "hiv" key the member counts as healthy, so the old flag gives a known "false".
    EXPECT_EQ(
        StaffMember::from_dict(
            Json{
                {"id", 4}, {"role", "barman"}, {"name", "B"}, {"skill", 1}, {"wage", 9}, {"hiv_known", true}})
            .hiv_result,
        std::optional<bool>(false));
}

TEST_F(ClubTest, BadSavesAreRefusedNamingTheKey) {
    const Json ok_member = {{"id", 1}, {"role", "barman"}, {"name", "Ala"}, {"skill", 3}, {"wage", 300}};
    // Starts from the smallest club that loads, two keys, so the patch is the only thing that can
    // be refused.
    auto with = [](Json patch) {
        Json d = {{"player_id", "p"}, {"name", "n"}};
        d.update(patch);
        return d;
    };
    // Takes one key out of a complete member, so the message can only be about that key.
    auto member_without = [&](const char* key) {
        Json m = ok_member;
        m.erase(key);
        return m;
    };
    auto member_with = [&](const char* key, Json v) {
        Json m = ok_member;
        m[key] = std::move(v);
        return m;
    };
    // The last field is a fragment the message must contain, mostly the quoted key, so that
    // whoever has a broken save can find the place. One number in the table, 18446744073709551615,
    // fits an unsigned 64-bit integer but not a signed one, and must be refused rather than
    // wrapped into a negative sum.
    struct Case {
        const char* label;
        Json data;
        const char* names;
    };
    // clang-format off
    const Case cases[] = {
        {"not an object", Json::array({1}), "obiektem"},
        {"unknown key", with({{"vip_room", true}}), "„vip_room”"},
        {"no player_id", {{"name", "n"}}, "„player_id”"},
        {"no name", {{"player_id", "p"}}, "„name”"},
        {"player_id not text", {{"player_id", 5}, {"name", "n"}}, "„player_id”"},
        {"money as text", with({{"money", "dużo"}}), "„money”"},
        {"money with a fraction", with({{"money", 1.5}}), "„money”"},
        {"money beyond int64", with({{"money", 18446744073709551615ULL}}), "„money”"},
        {"reputation as bool", with({{"reputation", true}}), "„reputation”"},
        {"flag as number", with({{"sell_drugs", 1}}), "„sell_drugs”"},
        {"inventory not a map", with({{"inventory", Json::array()}}), "„inventory”"},
        {"inventory value text", with({{"inventory", {{"piwo", "10"}}}}), "„piwo”"},
        {"upgrades not texts", with({{"upgrades", {1, 2}}}), "„upgrades”"},
        {"strike not a record", with({{"strike", 5}}), "„strike”"},
        {"deals bad value", with({{"dealer_deals", {{"d1", "nie"}}}}), "„d1”"},
        {"notifications of texts", with({{"notifications", Json::array({"news"})}}), "„notifications”"},
        {"staff not a list", with({{"staff", {{"a", 1}}}}), "„staff”"},
        {"member not a record", with({{"staff", Json::array({1})}}), "staff[0]"},
        {"member without role", with({{"staff", Json::array({ok_member, member_without("role")})}}), "staff[1]: brak wymaganego pola „role”"},
        {"member without wage", with({{"candidates", Json::array({member_without("wage")})}}), "„wage”"},
        {"member unknown key", with({{"staff", Json::array({member_with("tattoo", true)})}}), "„tattoo”"},
        {"member skill text", with({{"staff", Json::array({member_with("skill", "5")})}}), "„skill”"},
        {"member hiv_result text", with({{"staff", Json::array({member_with("hiv_result", "tak")})}}), "„hiv_result”"},
        {"member old flag text", with({{"staff", Json::array({member_with("hiv_known", "tak")})}}), "„hiv_known”"},
    };
    // clang-format on
    for (const auto& c : cases) {
        try {
            Club::from_dict(c.data);
            // Reached only when the bad record was accepted without an exception.
            ADD_FAILURE() << c.label << ": loaded";
        } catch (const RecordError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.names)) << c.label;
        } catch (const std::exception& e) {
            // Another kind of exception is a failure too, but it is caught so that the remaining
            // cases still run.
            ADD_FAILURE() << c.label << ": wrong exception: " << e.what();
        }
    }
    // The member's own loader is called directly here, so it must refuse bad input by itself and
    // not rely on the club's loader.
    EXPECT_THROW(StaffMember::from_dict(Json{{"id", 1}}), RecordError);
    EXPECT_THROW(StaffMember::from_dict(Json("Ala")), RecordError);
}

TEST_F(ClubTest, TheMostSkilledGetThePlacesInStaffOrder) {
    Club c("p", "n");
    // At 10 m² for each worker, 20 m² gives two places.
    c.layout = Json{{"bar", 20}};  // two places; bar2 is not laid out
    c.staff = {member(1, "barman", 2), member(2, "barman", 4), member(3, "ochrona", 1),
               member(4, "barman", 4)};
    EXPECT_EQ(c.slots("barman"), 2);
    // Members 2 and 4 have skill 4 and push out member 1 with skill 2, though that one was hired
    // first. The list still follows the order of the staff, and the guard takes no bar place.
    EXPECT_THAT(ids(c.working("barman")), ElementsAre(2, 4));
    EXPECT_THAT(ids(c.cramped("barman")), ElementsAre(1));

    // Equal skill: the earlier hire gets the place.
    c.staff = {member(1, "barman", 3), member(2, "barman", 3), member(3, "barman", 3)};
    EXPECT_THAT(ids(c.working("barman")), ElementsAre(1, 2));
    EXPECT_THAT(ids(c.cramped("barman")), ElementsAre(3));
    // The cramped one is still paid.
    EXPECT_THAT(ids(c.paid_staff()), ElementsAre(1, 2, 3));

    // Both bar zones count; now everyone fits.
    c.layout = Json{{"bar", 15}, {"bar2", 15}};
    // Each zone is rounded down by itself: 15 m² gives one place, twice. Adding the areas first
    // would give 30 m² and three places.
    EXPECT_EQ(c.slots("barman"), 2);
    c.layout = Json{{"bar", 20}, {"bar2", 10}};
    // 20 m² gives two places and 10 m² gives one, so the zones of one role add up.
    EXPECT_EQ(c.slots("barman"), 3);
    EXPECT_THAT(ids(c.working("barman")), ElementsAre(1, 2, 3));
    EXPECT_TRUE(c.cramped("barman").empty());

    // No zone for the role: no limit. A zone of 0 m²: no room at all.
    c.staff = {member(1, "ochrona", 1), member(2, "ochrona", 5), member(3, "prostytutka", 2)};
    c.layout = Json::object();
    // No zone in the content names this role, so there is no number to give. Callers must tell
    // this from 0, which means that nobody fits.
    EXPECT_EQ(c.slots("ochrona"), std::nullopt);
    EXPECT_THAT(ids(c.working("ochrona")), ElementsAre(1, 2));
    // This role has a zone in the content, but the layout does not hold it, which counts as 0 m².
    EXPECT_EQ(c.slots("prostytutka"), 0);
    EXPECT_TRUE(c.working("prostytutka").empty());
    EXPECT_THAT(ids(c.cramped("prostytutka")), ElementsAre(3));
}

TEST_F(ClubTest, StrikersAndIdleEscortsNeitherWorkNorGetPaid) {
    Club c("p", "n");
    // Room for ten in each zone, so lack of space leaves nobody out and only strikes and the
    // switch matter.
    c.layout = Json{{"bar", 100}, {"pokoje", 100}};
    c.staff = {member(1, "barman", 2, true), member(2, "barman", 3), member(3, "prostytutka", 4),
               member(4, "prostytutka", 1, true)};
    EXPECT_THAT(ids(c.strikers()), ElementsAre(1, 4));
    EXPECT_THAT(ids(c.available("barman")), ElementsAre(2));
    EXPECT_THAT(ids(c.working("prostytutka")), ElementsAre(3));
    // Both members on strike are missing, whatever their role.
    EXPECT_THAT(ids(c.paid_staff()), ElementsAre(2, 3));

    // Switches the service off without dismissing anyone: the escorts stay on the staff but become
    // idle.
    c.offer_escort = false;
    // Being idle depends on the role; the bartender in the next check is not affected by the
    // switch.
    EXPECT_TRUE(c.idle(c.staff[2]));
    EXPECT_FALSE(c.idle(c.staff[1]));
    EXPECT_THAT(ids(c.staff_of("prostytutka")), ElementsAre(3, 4));
    EXPECT_TRUE(c.available("prostytutka").empty());
    EXPECT_TRUE(c.working("prostytutka").empty());
    // Somebody idle is not cramped either: cramped means willing to work but without a place.
    EXPECT_TRUE(c.cramped("prostytutka").empty());
    EXPECT_THAT(ids(c.paid_staff()), ElementsAre(2));
    const Club& cc = c;
    // The lookup by role also works on a const club and finds the same two members.
    EXPECT_EQ(cc.staff_of("prostytutka").size(), 2u);
}

TEST_F(ClubTest, DrugsAreSoldOnlyWhileSwitchedOn) {
    Club c("p", "n");
    EXPECT_TRUE(c.sells("koks"));
    // The switch works through the product's category, so the drug stops selling while the beer
    // goes on.
    c.sell_drugs = false;
    EXPECT_FALSE(c.sells("koks"));
    EXPECT_TRUE(c.sells("piwo"));
    // A product missing from the content has no category that could hold it back, so it counts as
    // sold.
    EXPECT_TRUE(c.sells("nieznany"));
}

TEST_F(ClubTest, LookupsByKeyAndId) {
    Club c("p", "n");
    c.upgrades = {"lodowki"};
    // The ids differ between the two lists, so a lookup in the wrong list would show.
    c.staff = {member(3, "barman", 1)};
    c.candidates = {member(5, "ochrona", 2)};
    EXPECT_TRUE(c.has("lodowki"));
    EXPECT_FALSE(c.has("kamery"));
    // A miss gives a null pointer, so the test stops here rather than read a role through it.
    ASSERT_NE(c.find_staff(3), nullptr);
    EXPECT_EQ(c.find_staff(3)->role, "barman");
    // Id 5 belongs to a candidate. Staff and candidates are searched apart, and a candidate is not
    // found as staff before being hired.
    EXPECT_EQ(c.find_staff(5), nullptr);
    ASSERT_NE(c.find_candidate(5), nullptr);
    EXPECT_EQ(c.find_candidate(3), nullptr);
}

}  // namespace
}  // namespace bw
