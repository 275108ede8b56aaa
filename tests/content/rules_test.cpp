/*
 * Feeds small hand-built Json records to the rule and text functions and compares the results with
 * exact numbers or whole sentences. The fixture swaps shared state around each test: it registers
 * empty content first, and afterwards resets the catalogues and registers the configured content
 * again. Expected texts are Polish unless a test loads the shipped catalogue and then opens an
 * English scope, in that order. Helper functions build the zone, upgrade and strike records that
 * the tests read or alter, so a change to a helper moves the expected numbers of its users.
 */
#include "content/rules.h"

#include <gtest/gtest.h>

#include <string>

#include "base/i18n.h"
#include "content/config.h"

namespace bw {
namespace {

using StrVec = std::vector<std::string>;

// Polish by default; the English cases load the shipped catalogue so its entries are checked too.
class RulesTest : public ::testing::Test {
  protected:
    // With empty content registered, the names and numbers expected below cannot depend on what
    // the configured content holds.
    void SetUp() override { register_content(Json::object()); }
    // Runs after a failed test too, so a catalogue loaded by one test does not reach the next one
    // in the same process.
    void TearDown() override {
        reset_catalogs();
        register_content(config::current()->content);
    }
    // Reads the file from the source tree at run time, so BW_SOURCE_DIR must still point at a
    // checkout. Loading does not select English; callers open Using en("en") afterwards.
    static void use_shipped_catalogue() {
        set_catalog("en", parse_json(read_text(std::string(BW_SOURCE_DIR) + "/velmora/lang/en.json")));
    }
    // As a member it is constructed before SetUp and destroyed after TearDown. A test's local
    // Using en therefore lives entirely inside it.
    Using pl_{"pl"};
};

// A negative per_worker leaves the m2_per_worker key out, which is how a case asks for the
// default. Zero and above are written as given.
Json zone(const char* role, double per_worker, double guests = 0) {
    Json z = {{"name", "Strefa"}, {"guests_per_m2", guests}, {"staff_role", role}};
    if (per_worker >= 0) z["m2_per_worker"] = per_worker;
    return z;
}

// Each zone's area is divided by its m2_per_worker and rounded down before zones of one role are
// added. Two zones of 15 m² at 10 per worker give 1 + 1 = 2, while dividing the joint 30 m² would
// give 3. In the last case 25 / 6 = 4.17 gives 4 places.
TEST_F(RulesTest, ZoneSlotsRoundDownPerZoneAndAddUpPerRole) {
    struct Case {
        const char* label;
        Json zones;
        Json layout;
        // A role mapped to 0 and a role absent from the map mean different things: 0 is a limit
        // with no room, absent is no limit. A zone missing from the layout must still produce the
        // 0 entry.
        std::map<std::string, int64_t> want;
    };
    // clang-format off
    const Case cases[] = {
        {"50 m2 at 10 per worker", {{"bar", zone("barman", 10)}}, {{"bar", 50}}, {{"barman", 5}}},
        {"55 m2 rounds down", {{"bar", zone("barman", 10)}}, {{"bar", 55}}, {{"barman", 5}}},
        {"two zones of one role add up", {{"bar", zone("barman", 10)}, {"bar2", zone("barman", 10)}},
            {{"bar", 55}, {"bar2", 55}}, {{"barman", 10}}},
        {"rounded per zone, not in total", {{"a", zone("barman", 10)}, {"b", zone("barman", 10)}},
            {{"a", 15}, {"b", 15}}, {{"barman", 2}}},
        {"absent m2_per_worker means 10", {{"bar", zone("barman", -1)}}, {{"bar", 39}}, {{"barman", 3}}},
        {"m2_per_worker below 1 counts as 1", {{"bar", zone("barman", 0.25)}}, {{"bar", 7}}, {{"barman", 7}}},
        {"zone missing from layout holds none", {{"wejscie", zone("ochrona", 6)}}, Json::object(),
            {{"ochrona", 0}}},
        {"zone without a role is no limit", {{"parkiet", zone("", 10, 1.0)}}, {{"parkiet", 100}}, {}},
        {"roles are separate", {{"bar", zone("barman", 15)}, {"wejscie", zone("ochrona", 6)}},
            {{"bar", 45}, {"wejscie", 25}}, {{"barman", 3}, {"ochrona", 4}}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(zone_slots(c.zones, c.layout), c.want) << c.label;
}

// The areas times guests_per_m2 are summed as fractions first, the reverse of the worker places,
// which are rounded per zone.
TEST_F(RulesTest, SpaceCapacityCutsTheFractionOnceAtTheEnd) {
    Json zones = {
        {"parkiet", zone("", 10, 1.5)}, {"bar", zone("barman", 10, 0.1)}, {"wejscie", zone("ochrona", 6)}};
    // 100 × 1.5 + 33 × 0.1 + 25 × 0 = 153.3, cut to 153. The entrance adds nothing because the
    // helper's default for guests is 0.
    EXPECT_EQ(space_capacity(zones, {{"parkiet", 100}, {"bar", 33}, {"wejscie", 25}}), 153);
    // 0.7 + 0.7 would be 0 cut per zone, 1 cut at the end.
    Json small = {{"a", zone("", 10, 0.1)}, {"b", zone("", 10, 0.1)}};
    EXPECT_EQ(space_capacity(small, {{"a", 7}, {"b", 7}}), 1);
    // Zones without an area in the layout count as 0 m², so an empty layout holds nobody.
    EXPECT_EQ(space_capacity(zones, Json::object()), 0);
}

// The levels array starts at level 2, since level 1 is described by start_sp and level1_desc. Two
// entries therefore mean a top level of 3, and the SP adds up as 10, 20, 40.
Json levelled(bool enabled = true) {
    return {{"name", "Strona WWW"},
            {"start_sp", 10.0},
            {"levels_enabled", enabled},
            {"level1_desc", "Prosta strona"},
            {"levels",
             {{{"cost", 2500}, {"sp", 10.0}, {"desc", "Profile"}},
              {{"cost", 4000}, {"sp", 20.0}, {"desc", "Kampania"}}}}};
}

// SP is the start value plus that of each level reached, and factor is that sum divided by
// start_sp: at level 3, (10 + 10 + 20) / 10 = 4.
TEST_F(RulesTest, UpgradeStatusAddsLevelSpAndClampsTheLevel) {
    Json top = upgrade_status(levelled(), 3);
    // Comparing the dumped text also fixes the key order and the number kinds: 40.0 must stay a
    // float and level an integer, which a comparison of values would not notice.
    EXPECT_EQ(
        top.dump(),
        R"({"levels":true,"level":3,"max_level":3,"sp":40.0,"factor":4.0,"level_desc":"Kampania","next":null})");
    EXPECT_EQ(upgrade_status(levelled(), 7), top);

    // Leaving the level out means level 1, the same result that 0 and negative levels are clamped
    // to.
    Json first = upgrade_status(levelled());
    EXPECT_EQ(first["level"], 1);
    EXPECT_EQ(first["sp"], 10.0);
    EXPECT_EQ(first["factor"], 1.0);
    EXPECT_EQ(first["level_desc"], "Prosta strona");
    // The next entry describes the purchase of level 2, so its cost and SP come from the first
    // element of levels. Its sp is what that level adds, not the new total.
    EXPECT_EQ(first["next"].dump(), R"({"level":2,"cost":2500,"sp":10.0,"desc":"Profile"})");
    EXPECT_EQ(upgrade_status(levelled(), 0), first);
    EXPECT_EQ(upgrade_status(levelled(), -4), first);

    // At level 2 the description comes from levels[0] and the next step from levels[1], one
    // element further on.
    Json second = upgrade_status(levelled(), 2);
    EXPECT_EQ(second["sp"], 20.0);
    EXPECT_EQ(second["level_desc"], "Profile");
    EXPECT_EQ(second["next"]["level"], 3);
    EXPECT_EQ(second["next"]["cost"], 4000);
}

// Levels need both the flag and a non-empty list. The three records lack the flag, the entries,
// and both keys in turn; asking for level 3 must still give level 1 with factor 1 and no next
// step.
TEST_F(RulesTest, UpgradeWithoutLevelsStaysAtLevelOne) {
    for (const Json& info :
         {levelled(false), Json{{"name", "Lodówki"}, {"levels_enabled", true}, {"levels", Json::array()}},
          Json{{"name", "Goła"}}}) {
        Json s = upgrade_status(info, 3);
        EXPECT_FALSE(s["levels"].get<bool>()) << info.dump();
        EXPECT_EQ(s["level"], 1);
        EXPECT_EQ(s["max_level"], 1);
        EXPECT_EQ(s["factor"], 1.0);
        EXPECT_TRUE(s["next"].is_null());
    }
    // Both records hold the same two level entries, so the flag alone makes the difference.
    EXPECT_FALSE(has_levels(levelled(false)));
    EXPECT_TRUE(has_levels(levelled()));
    // A start SP of 0 cannot be divided by: the factor stays 1.
    Json zero = levelled();
    zero["start_sp"] = 0;
    EXPECT_EQ(upgrade_status(zero, 3)["factor"], 1.0);
}

// Each field has its own scaling rule: plain multiplication, scaling above a base of 1, a cap, a
// floor or rounding to an integer. Fields without a rule, such as cost and cold_storage, are
// copied as they are.
TEST_F(RulesTest, EffectiveUpgradeScalesEachFieldByItsRule) {
    // start 10, level 2 adds 15: factor 2.5.
    Json u = {{"name", "Kamery"},
              {"start_sp", 10},
              {"levels_enabled", true},
              {"levels", {{{"cost", 1}, {"sp", 15}, {"desc", ""}}}},
              {"guests_pct", 4.0},
              {"reputation_per_night", 0.2},
              {"escort_capacity_mult", 1.4},
              {"raid_warning_chance", 0.4},
              {"raid_hidden_share", 0.3},
              {"dirt_gain_pct", -50.0},
              {"defense", 5},
              {"dp_regen_pct", 10.0},
              {"cost", 900},
              {"cold_storage", true}};
    Json e = effective_upgrade(u, 2);
    EXPECT_DOUBLE_EQ(e["guests_pct"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(e["reputation_per_night"].get<double>(), 0.5);
    // A multiplier is scaled only in its part above 1: 1 + 0.4 × 2.5 = 2.0. Scaling the whole 1.4
    // would give 3.5 and would also turn a neutral 1.0 into a bonus.
    EXPECT_DOUBLE_EQ(e["escort_capacity_mult"].get<double>(), 2.0);
    EXPECT_EQ(e["raid_warning_chance"], 1.0);  // 0.4 × 2.5 capped
    EXPECT_DOUBLE_EQ(e["raid_hidden_share"].get<double>(), 0.75);
    EXPECT_EQ(e["dirt_gain_pct"], -100.0);  // -125 floored
    EXPECT_EQ(e["defense"], 12);            // 12.5 goes to the even 12
    // The comparison above would accept 12.0 as well, because Json compares an integer and a float
    // by value. This check makes sure the defense stays an integer.
    EXPECT_TRUE(e["defense"].is_number_integer());
    EXPECT_DOUBLE_EQ(e["dp_regen_pct"].get<double>(), 25.0);
    EXPECT_EQ(e["cost"], 900);
    EXPECT_EQ(e["cold_storage"], true);
    // Key order is kept.
    EXPECT_EQ(std::distance(e.begin(), e.find("defense")), std::distance(u.begin(), u.find("defense")));

    // The two halves together show rounding to the even neighbour: 12.5 going to 12 rules out
    // rounding up, and 7.5 going to 8 rules out cutting the fraction.
    u["defense"] = 3;  // 7.5 goes to 8
    EXPECT_EQ(effective_upgrade(u, 2)["defense"], 8);
    // At factor 1 the record comes back untouched.
    EXPECT_EQ(effective_upgrade(u, 1), u);
    // raid_warning_chance 0.4 at factor 3 is 1.
    Json three = levelled();
    // Start 10 plus 20 makes factor 3 at level 2, and 0.4 × 3 = 1.2 is then capped at 1.
    three["levels"][0]["sp"] = 20.0;
    three["raid_warning_chance"] = 0.4;
    EXPECT_EQ(effective_upgrade(three, 2)["raid_warning_chance"], 1.0);
}

// The result is a pair of lists, the attacker's needs and the target's. The attacker's tool is put
// in front of the listed needs unless it is empty or already among them.
TEST_F(RulesTest, AttackRequirementsPutTheToolFirst) {
    Json a = {{"attacker_upgrade", "kij"},
              {"defense_upgrade", ""},
              {"attacker_requires", {"auto", "mapa"}},
              {"target_requires", {"strona"}}};
    EXPECT_EQ(attack_requirements(a), std::make_pair(StrVec{"kij", "auto", "mapa"}, StrVec{"strona"}));
    // A tool that is already listed is neither repeated nor moved to the front, so the written
    // order stays.
    a["attacker_requires"] = {"auto", "kij"};
    EXPECT_EQ(attack_requirements(a).first, (StrVec{"auto", "kij"}));
    // A record without these keys gives two empty lists rather than an error.
    EXPECT_EQ(attack_requirements(Json{{"name", "Czarny PR"}}), std::make_pair(StrVec{}, StrVec{}));

    // A duel needs an upgrade on both sides. The checks go through attacker only, both, and
    // defender only, and just the middle one is a duel.
    EXPECT_FALSE(is_sp_duel(a));
    a["defense_upgrade"] = "kamery";
    EXPECT_TRUE(is_sp_duel(a));
    a["attacker_upgrade"] = "";
    EXPECT_FALSE(is_sp_duel(a));
}

// A band includes its lower edge, so the cases come in pairs around 30, 50 and 75. The second
// argument is the strike threshold, and a value must be strictly below it to threaten a strike.
TEST_F(RulesTest, MoraleStatusBands) {
    struct Case {
        double value;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {0, "grozi strajkiem"}, {29.9, "grozi strajkiem"}, {30, "narzeka"}, {49.9, "narzeka"},
        {50, "w porządku"}, {74.9, "w porządku"}, {75, "świetny nastrój"}, {100, "świetny nastrój"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(morale_status(c.value, 30), c.want) << c.value;
    // A threshold above 50 wins over the lower bands.
    EXPECT_EQ(morale_status(55, 60), "grozi strajkiem");
}

// The role picks the kind of points: PP for guards and cleaners, DP for escorts, nothing for a
// bartender even if the record has pp. DP is shown rounded, so 8.4 reads 8 and -1.5 reads -2. The
// final 30 is the tiredness mark in percent of max_dp, here 3 of 10.
TEST_F(RulesTest, PowerTextByRoleAndStamina) {
    struct Case {
        const char* label;
        Json member;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {"guard", {{"role", "ochrona"}, {"pp", 3}}, "PP 3"},
        {"cleaner", {{"role", "sprzatajacy"}, {"pp", 12}}, "PP 12"},
        {"guard without points", {{"role", "ochrona"}, {"pp", 0}}, ""},
        {"rested escort", {{"role", "prostytutka"}, {"dp", 8.4}, {"max_dp", 10}}, "DP 8 z 10"},
        {"tired escort", {{"role", "prostytutka"}, {"dp", 2.0}, {"max_dp", 10}}, "DP 2 z 10, zmęczona"},
        {"exactly at the mark", {{"role", "prostytutka"}, {"dp", 3.0}, {"max_dp", 10}}, "DP 3 z 10"},
        {"exhausted escort", {{"role", "prostytutka"}, {"dp", 0.0}, {"max_dp", 10}},
            "DP 0 z 10, wyczerpana: nie obsługuje klientów"},
        {"escort in debt", {{"role", "prostytutka"}, {"dp", -1.5}, {"max_dp", 10}},
            "DP -2 z 10, wyczerpana: nie obsługuje klientów"},
        {"escort without max", {{"role", "prostytutka"}, {"dp", 5.0}, {"max_dp", 0}}, ""},
        {"bartender", {{"role", "barman"}, {"pp", 4}}, ""},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(power_text(c.member, 30), c.want) << c.label;
    // The mark is 30% of 10 = 3.0 and the comparison is strict, so 2.9 is tired and 3.0 is not.
    // With max_dp 0 there is no share to compare, and even a negative dp does not count as tired.
    EXPECT_TRUE(tired({{"dp", 2.9}, {"max_dp", 10}}, 30));
    EXPECT_FALSE(tired({{"dp", 3.0}, {"max_dp", 10}}, 30));
    EXPECT_FALSE(tired({{"dp", -5.0}, {"max_dp", 0}}, 30));
}

// Polish uses noc for 1 alone, noce for numbers ending in 2 to 4, and nocy for the rest. Endings
// 12 to 14 are the exception, so the last two digits matter: 104 takes noce but 112 takes nocy. 21
// takes nocy although it ends in 1.
TEST_F(RulesTest, NightsTextPolishFormsAndEnglish) {
    struct Case {
        int64_t n;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {1, "1 noc"}, {2, "2 noce"}, {4, "4 noce"}, {5, "5 nocy"}, {12, "12 nocy"}, {14, "14 nocy"},
        {22, "22 noce"}, {0, "0 nocy"}, {21, "21 nocy"}, {104, "104 noce"}, {112, "112 nocy"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(nights_text(c.n), c.want) << c.n;

    use_shipped_catalogue();
    Using en("en");
    EXPECT_EQ(nights_text(1), "1 night");
    EXPECT_EQ(nights_text(2), "2 nights");
    // 12 is the exception in Polish but an ordinary plural in English, so the Polish number rule
    // must not leak into this language.
    EXPECT_EQ(nights_text(12), "12 nights");
}

// The function fixes the order of the parts; the last case writes its keys in another order to
// prove it. Neutral values are left out: 0, false and a multiplier of 1. Shares such as 0.25 are
// printed as percent, while guests_pct already is a percentage.
TEST_F(RulesTest, UpgradeEffectsText) {
    struct Case {
        const char* label;
        Json upgrade;
        const char* want;
    };
    // clang-format off
    const Case cases[] = {
        {"whole reputation loses .0", {{"reputation_per_night", 2}}, "reputacja +2/noc"},
        {"half reputation", {{"reputation_per_night", 0.5}}, "reputacja +0.5/noc"},
        {"negative reputation", {{"reputation_per_night", -1.0}}, "reputacja -1/noc"},
        {"escort ×2.0 reads ×2", {{"escort_capacity_mult", 2.0}}, "usługi towarzyskie ×2"},
        {"escort ×1.5", {{"escort_capacity_mult", 1.5}}, "usługi towarzyskie ×1.5"},
        {"escort ×1 says nothing", {{"escort_capacity_mult", 1.0}}, ""},
        {"cold storage only when true", {{"cold_storage", false}, {"guests_pct", 0}}, ""},
        {"nothing", Json::object(), ""},
        {"every field in order",
            {{"defense", 3}, {"dp_regen_pct", 20.0}, {"guests_pct", 40.0}, {"cold_storage", true},
             {"reputation_per_night", 0.3}, {"raid_warning_chance", 0.25}, {"raid_hidden_share", 0.5},
             {"dirt_gain_pct", -20.0}, {"escort_capacity_mult", 1.5}},
            "goście +40%, reputacja +0.3/noc, chłodzenie napojów, usługi towarzyskie ×1.5, "
            "ostrzeżenie przed nalotem 25%, ukryty towar 50%, brud -20%, obrona +3, regeneracja DP +20%"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(effects_text(c.upgrade), c.want) << c.label;
}

// The optional second argument is the decor in percent, held between 0 and 100, and it scales the
// effects but not the reputation cap. An effect that is zero in the record itself, here the
// alcohol demand, is not named.
TEST_F(RulesTest, StyleEffectsWeakenWithTheDecor) {
    Json loft = {{"guests_pct", 10.0},        {"reputation_per_night", 0.3}, {"reputation_cap", 60.0},
                 {"alcohol_demand_pct", 0.0}, {"drugs_demand_pct", 20.0},    {"escort_demand_pct", -10.0},
                 {"heat_pct", 5.0},           {"dirt_gain_pct", -30.0}};
    const std::string full =
        "goście +10%, narkotyki +20%, usługi towarzyskie -10%, policja +5%, brud -30%, reputacja +0.3/noc "
        "(do 60)";
    EXPECT_EQ(style_effects_text(loft), full);
    EXPECT_EQ(style_effects_text(loft, 100), full);
    EXPECT_EQ(style_effects_text(loft, 250), full);
    // Half the policing effect is 2.5, printed as the even 2, and half of 0.3 is just under 0.15
    // in binary, printed as 0.1. The cap of 60 stays whole.
    EXPECT_EQ(style_effects_text(loft, 50),
              "goście +5%, narkotyki +10%, usługi towarzyskie -5%, policja +2%, brud -15%, reputacja "
              "+0.1/noc (do 60)");
    // A ruined decor still names every effect, at zero.
    EXPECT_EQ(
        style_effects_text(loft, -10),
        "goście +0%, narkotyki +0%, usługi towarzyskie -0%, policja +0%, brud -0%, reputacja +0/noc (do 60)");
    // Without a reputation_cap the bracket with the limit is left out.
    EXPECT_EQ(style_effects_text(Json{{"reputation_per_night", 1.0}}), "reputacja +1/noc");
    EXPECT_EQ(style_effects_text(Json::object()), "");
}

// Without an area the text gives rates; with one it gives the result for that size. Places for
// workers appear only when the zone has a role, so the floor's m2_per_worker is not mentioned.
TEST_F(RulesTest, ZoneEffectsPerSquareMetreOrForASize) {
    Json floor = {{"guests_per_m2", 1.5},
                  {"staff_role", ""},
                  {"m2_per_worker", 10.0},
                  {"guests_pct_per_100m2", 5.0},
                  {"dirt_pct_per_100m2", 10.0}};
    Json bar = {{"guests_per_m2", 0.6}, {"staff_role", "barman"}, {"m2_per_worker", 15.0}};
    EXPECT_EQ(zone_effects_text(floor), "1.5 gościa na m², goście +5% na 100 m², brud +10% na 100 m²");
    // 120 m² holds 120 × 1.5 = 180 guests, and the effects per 100 m² are multiplied by 1.2,
    // giving 6% and 12%.
    EXPECT_EQ(zone_effects_text(floor, 120.0), "mieści 180 gości, goście +6%, brud +12%");
    // At 0 m² the percentages fall to zero and disappear, but the guest count is still stated.
    EXPECT_EQ(zone_effects_text(floor, 0.0), "mieści 0 gości");
    EXPECT_EQ(zone_effects_text(bar), "0.6 gościa na m², Barman: 15 m² na osobę");
    // Both numbers are cut down: 44 × 0.6 = 26.4 gives 26 guests and 44 / 15 = 2.93 gives 2
    // places.
    EXPECT_EQ(zone_effects_text(bar, 44.0), "mieści 26 gości, Barman: miejsca dla 2");
    // A missing m2_per_worker reads as 10 here, the same default that the worker places use.
    EXPECT_EQ(zone_effects_text(Json{{"staff_role", "prawnik"}}), "Prawnik: 10 m² na osobę");
}

// Decor, money and stock are stored as positive losses, so target_decor 20 must read as -20%,
// while reputation and heat carry their own sign. With no effect at all the text is a word for
// none, not an empty string as for upgrades.
TEST_F(RulesTest, AttackEffectsText) {
    Json all = {{"target_reputation", -6.0}, {"target_heat", 15.0},     {"target_dirt", 12.5},
                {"target_decor", 20.0},      {"target_money_pct", 5.0}, {"target_stock_pct", 30.0},
                {"target_staff_poach", 2}};
    EXPECT_EQ(
        attack_effects_text(all),
        "reputacja celu -6, policja u celu +15, brud u celu +12.5, wystrój celu -20%, cel traci 5% gotówki, "
        "cel traci 30% towaru, odchodzi pracowników celu: 2");
    Json none = {{"target_reputation", 0.0}, {"target_staff_poach", 0}};
    EXPECT_EQ(attack_effects_text(none), "brak");

    use_shipped_catalogue();
    Using en("en");
    EXPECT_EQ(attack_effects_text(none), "none");
}

// A period of 1, of 0 or left out reads as a price per night; longer periods name the number of
// nights.
TEST_F(RulesTest, ServicePriceAndEffects) {
    EXPECT_EQ(service_price_text({{"cost", 150}, {"period_nights", 1}}), "150 NC za noc");
    EXPECT_EQ(service_price_text({{"cost", 150}, {"period_nights", 0}}), "150 NC za noc");
    EXPECT_EQ(service_price_text({{"cost", 150}}), "150 NC za noc");
    EXPECT_EQ(service_price_text({{"cost", 1800}, {"period_nights", 7}}), "1800 NC za 7 nocy");
    EXPECT_EQ(service_price_text({{"cost", 15000}, {"period_nights", 30}}), "15000 NC za 30 nocy");

    // The daily limit closes the sentence because it caps the refunds together. A fraction such as
    // 12.5 is kept, while 50.0 loses its .0.
    Json cover = {{"cost", 15000},
                  {"damage_cover_pct", 50.0},
                  {"attack_cover_pct", 80.0},
                  {"fine_cover_pct", 12.5},
                  {"daily_limit", 8000},
                  {"rescue", true},
                  {"rescue_every_nights", 30}};
    EXPECT_EQ(
        service_effects_text(cover),
        "ratuje klub przed końcem gry (bankructwo, zamknięcie przez prokuraturę) najwyżej raz na 30 nocy, "
        "zwrot 50% zniszczeń (awantury, rozwałki), zwrot 80% gotówki straconej w atakach rywali, "
        "zwrot 12.5% kar (policja, sanepid), razem do 8000 NC na dobę");
    // A rescue allowed every night has no waiting time to mention, so the part about the number of
    // nights is dropped.
    EXPECT_EQ(service_effects_text({{"rescue", true}, {"rescue_every_nights", 1}}),
              "ratuje klub przed końcem gry (bankructwo, zamknięcie przez prokuraturę)");
    // The limit alone says nothing.
    EXPECT_EQ(service_effects_text({{"daily_limit", 3000}, {"rescue", false}}), "");
    // A daily_limit of 0 means the text names no limit, not a limit of zero.
    EXPECT_EQ(service_effects_text({{"damage_cover_pct", 70.0}, {"daily_limit", 0}}),
              "zwrot 70% zniszczeń (awantury, rozwałki)");
}

// Bolek is not on strike and must stay out of the text. The escaped quotes in the first name check
// that quotation marks inside a name survive into the sentence.
Json striking_club() {
    return Json::parse(R"({
        "staff": [
            {"id": 1, "role": "barman", "name": "Adam \"Szybki\"", "on_strike": true},
            {"id": 2, "role": "ochrona", "name": "Bolek", "on_strike": false},
            {"id": 3, "role": "ochrona", "name": "Czesiek", "on_strike": true}
        ],
        "strike": {"nights": 1, "demand_pct": 15, "negotiated": false, "nights_left": 2,
                   "raise_cost": 120, "negotiate_cost": 60}
    })");
}

// The chance arrives as a fraction, so 0.4 reads 40%. The nights here take the form used after the
// preposition, 2 nocach and 1 nocy, which differs from what nights_text returns.
TEST_F(RulesTest, StrikeTextNamesStrikersAndTerms) {
    Json roles = {{"barman", {{"name", "Barman"}}}, {"ochrona", {{"name", "Ochroniarz"}}}};
    Json club = striking_club();
    EXPECT_EQ(
        strike_text(club, roles, 0.4),
        "STRAJK! Nie pracują i nie dostają pensji: Adam \"Szybki\" (Barman), Czesiek (Ochroniarz). "
        "Żądają podwyżki o 15% (pensje wzrosną o 120 NC dziennie). "
        "Bez porozumienia odejdą z pracy po 2 nocach strajku. "
        "Negocjacje: szansa 40%, udane kończą strajk za połowę podwyżki (pensje wzrosną o 60 NC dziennie).");

    // Once talks have failed, the sentence with the chance and the half raise gives way to a short
    // notice.
    club["strike"]["negotiated"] = true;
    club["strike"]["nights_left"] = 1;
    // A missing raise_cost is shown as 0 instead of raising an error.
    club["strike"].erase("raise_cost");
    EXPECT_EQ(strike_text(club, roles, 0.4),
              "STRAJK! Nie pracują i nie dostają pensji: Adam \"Szybki\" (Barman), Czesiek (Ochroniarz). "
              "Żądają podwyżki o 15% (pensje wzrosną o 0 NC dziennie). "
              "Bez porozumienia odejdą z pracy po 1 nocy strajku. Negocjacje już się nie udały.");

    // A null strike and a club without the key both mean that there is no strike, and both give an
    // empty text.
    club["strike"] = nullptr;
    EXPECT_EQ(strike_text(club, roles, 0.4), "");
    EXPECT_EQ(strike_text(Json::object(), roles, 0.4), "");
}

TEST_F(RulesTest, EnglishTextsComeFromTheCatalogue) {
    // Replaces the empty content from SetUp, since the English name of the guard has to come from
    // registered content; TearDown puts the configured content back.
    register_content(
        Json::parse(R"({"staff_roles": {"ochrona": {"name": "Ochroniarz", "name_en": "Bouncer"}}})"));
    use_shipped_catalogue();
    Using en("en");
    // The bartender is not in the content registered above and still gets an English name. A key
    // known nowhere comes back unchanged.
    EXPECT_EQ(role_name("barman"), "Bartender");
    EXPECT_EQ(role_name("kucharz"), "kucharz");
    EXPECT_EQ(effects_text({{"reputation_per_night", 2.0}, {"escort_capacity_mult", 2.0}}),
              "reputation +2/night, escort services ×2");
    EXPECT_EQ(service_price_text({{"cost", 1800}, {"period_nights", 7}}), "1800 NC per 7 nights");
    EXPECT_EQ(power_text({{"role", "prostytutka"}, {"dp", 2.0}, {"max_dp", 10}}, 30), "DP 2 of 10, tired");

    Json club = striking_club();
    club["strike"]["nights_left"] = 1;
    // The roles passed in hold just the Polish name of the guard and no bartender, so the English
    // names expected below must be looked up by role key.
    std::string s = strike_text(club, {{"ochrona", {{"name", "Ochroniarz"}}}}, 0.4);
    // Cuts the text after its first full stop, so the exact check covers the strikers' sentence
    // and the later wording may change freely.
    EXPECT_EQ(s.substr(0, s.find('.') + 1),
              "STRIKE! Not working and not paid: Adam \"Szybki\" (Bartender), Czesiek (Bouncer).");
    EXPECT_NE(s.find("after 1 night of striking"), std::string::npos) << s;
}

}  // namespace
}  // namespace bw
