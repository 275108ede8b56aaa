/*
 * Checks the process-wide content snapshot: content goes in through config::apply() or
 * config::load(), and config::current() hands out a shared pointer to a const Config. The tests
 * share that one global, so a test that reads it first applies or loads content of its own, which
 * makes their order irrelevant. They show that accepted content replaces the whole snapshot, that
 * refused content leaves the old pointer in place, and that readers keep a consistent view while
 * another thread applies. File-based tests work in a temporary folder, and the last test runs the
 * real content file through the same path.
 */
#include "content/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/i18n.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Sets few fields on purpose, so that the tests can also watch defaults being filled in: "piwo"
// has only a name and the balance holds three constants. The five staff roles are there because
// content that lacks one is refused.
Json minimal(int64_t start_money = 15000) {
    Json c = Json::parse(R"({
        "balance": {"RENT_PER_DAY": 700, "HEAT_DECAY_PER_DAY": 5},
        "products": {"wodka": {"name": "Wódka", "name_en": "Vodka"}, "piwo": {"name": "Piwo"}},
        "upgrades": {"lodowki": {"name": "Lodówki"}},
        "attacks": {"nalot": {"name": "Nalot"}},
        "staff_roles": {
            "ochrona": {"name": "Ochroniarz", "wage": 200},
            "barman": {"name": "Barman", "wage": 150, "capacity": 60},
            "prostytutka": {"name": "Prostytutka", "wage": 300},
            "sprzatajacy": {"name": "Sprzątający", "wage": 120},
            "prawnik": {"name": "Prawnik", "wage": 500}
        }
    })");
    c["balance"]["START_MONEY"] = start_money;
    return c;
}

TEST(ConfigTest, ApplyReplacesTheWholeContentInForce) {
    config::apply(minimal(42000));
    std::shared_ptr<const Config> c = config::current();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->balance.START_MONEY, 42000);
    EXPECT_EQ(c->balance.RENT_PER_DAY, 700);
    // minimal() does not set START_REPUTATION, so 30.0 comes from the schema default.
    EXPECT_EQ(c->balance.START_REPUTATION, 30.0);
    EXPECT_EQ(c->products.begin().key(), "wodka");  // file order
    EXPECT_EQ(c->products["piwo"]["price"], 15);    // normalised
    // Compares addresses: category() must return the member itself, not a copy of it.
    EXPECT_EQ(&c->category("products"), &c->products);
    // An unknown category name gives an empty value instead of an error.
    EXPECT_TRUE(c->category("nope").empty());
    EXPECT_EQ(c->content["balance"]["START_MONEY"], 42000);
    EXPECT_EQ(c->content["styles"], Json::object());
    // The English word table follows the content just applied.
    EXPECT_EQ(word("Wódka", "en"), "Vodka");
}

TEST(ConfigTest, RefusedContentChangesNothing) {
    config::apply(minimal(1000));
    std::shared_ptr<const Config> before = config::current();

    Json bad = minimal(2000);
    // Two faults of different kinds: the message must list both, the item problem before the
    // missing role, each on its own line below the heading and with no newline at the end.
    bad["staff_roles"].erase("prawnik");
    bad["products"]["piwo"]["cost"] = 0;
    try {
        config::apply(bad);
        FAIL() << "content without a lawyer was applied";
    } catch (const ContentError& e) {
        EXPECT_STREQ(e.what(),
                     "Błędy w zawartości gry:\n"
                     "Towary / Piwo: „Cena hurtowa (NC)” musi być od 1 do 100000.\n"
                     "Personel: brakuje stanowiska „prawnik” (silnik go potrzebuje).");
    }
    // Pointer equality, so even a rebuilt Config with equal values would fail here.
    EXPECT_EQ(config::current(), before);
    EXPECT_EQ(config::current()->balance.START_MONEY, 1000);
}

TEST(ConfigTest, ReaderKeepsItsSnapshotAcrossApply) {
    config::apply(minimal(1000));
    std::shared_ptr<const Config> held = config::current();
    // Replaces the global snapshot only; the shared pointer in held keeps the first Config alive
    // and unchanged.
    config::apply(minimal(2000));
    EXPECT_EQ(held->balance.START_MONEY, 1000);
    EXPECT_EQ(config::current()->balance.START_MONEY, 2000);
}

// Readers must never see the balance of one content with the items of another.
TEST(ConfigTest, ConcurrentReadersSeeWholeSnapshots) {
    Json a = minimal(1000);
    Json b = minimal(2000);
    // Marks content b: 2000 of start money belongs with "cydr", 1000 belongs without it.
    b["products"]["cydr"] = {{"name", "Cydr"}};
    config::apply(a);  // readers must not start on another test's content
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // One current() call per round. Both checks must use this pointer, as a second
                // call could rightly return the other content.
                auto c = config::current();
                bool is_b = c->products.contains("cydr");
                if (is_b != (c->balance.START_MONEY == 2000)) ++torn;
            }
        });
    }
    // Even rounds apply b and odd rounds a, so round 0 already switches away from the a applied
    // above.
    for (int i = 0; i < 200; ++i)
        config::apply(i % 2 ? a : b);
    // Has to come before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(ConfigTest, ClientConfigCarriesTheSummaryKeys) {
    config::apply(minimal());
    Json cc = config::client_config();
    std::vector<std::string> keys;
    for (const auto& [k, v] : cc.items())
        keys.push_back(k);
    const char* want[] = {"products",
                          "staff_roles",
                          "upgrades",
                          "attacks",
                          "services",
                          "zones",
                          "styles",
                          "start_area",
                          "max_area",
                          "area_step",
                          "area_cost_per_m2",
                          "rebuild_cost_per_m2",
                          "renovation_cost_pct",
                          "decor_shabby",
                          "escort_price",
                          "rent",
                          "base_capacity",
                          "capacity_per_guard",
                          "bankruptcy_limit",
                          "raid_heat_threshold",
                          "closure_heat",
                          "sanepid_threshold",
                          "heat_decay",
                          "clean_night_heat_decay",
                          "bribe_heat_per_1000",
                          "bribe_fail_chance",
                          "attacks_per_day",
                          "newbie_protection_days",
                          "defense_per_guard",
                          "max_defense_reduction",
                          "market_max_offers",
                          "market_offer_days",
                          "market_fee_pct",
                          "market_price_min_pct",
                          "market_price_max_pct",
                          "hiv_test_cost",
                          "raise_pct",
                          "morale_raise",
                          "strike_morale",
                          "strike_quit_nights",
                          "strike_negotiate_chance",
                          "dp_tired_pct"};
    // Compared position by position, so a key that is added, dropped or moved in client_config()
    // fails here.
    EXPECT_THAT(keys, ElementsAreArray(want));
    EXPECT_EQ(cc["rent"], 700);
    // minimal() writes 5 as an integer and JSON equality treats 5 and 5.0 alike, so the type needs
    // its own check.
    EXPECT_TRUE(cc["heat_decay"].is_number_float());
    EXPECT_EQ(cc["heat_decay"], 5.0);
    EXPECT_EQ(cc["bankruptcy_limit"], -5000);
    EXPECT_EQ(cc["products"], config::current()->products);
}

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("bw_config_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ConfigFileTest, LoadAppliesTheFileOrLeavesTheContentAlone) {
    fs::path path = dir_ / "content.json";
    content::save(minimal(3000), path);
    config::load(path);
    EXPECT_EQ(config::current()->balance.START_MONEY, 3000);

    std::shared_ptr<const Config> before = config::current();
    // The temporary stream truncates the file and closes at the end of the statement, so load()
    // reads exactly this cut-off JSON.
    std::ofstream(path) << "{\"products\": ";
    // A file that can be read but not parsed gives ContentError; a file that is not there gives
    // FileError.
    EXPECT_THROW(config::load(path), ContentError);
    EXPECT_THROW(config::load(dir_ / "missing.json"), FileError);
    EXPECT_EQ(config::current(), before);
}

// The content file shipped with the game must always start the game.
TEST(ShippedContentTest, Validates) {
    fs::path path = fs::path(BW_SOURCE_DIR) / "velmora" / "content.json";
    if (!fs::exists(path)) GTEST_SKIP() << "no content file at " << path;
    Json data = content::load(path);
    // Validated on its own before apply(), so that a failure prints the problems one per line.
    std::vector<std::string> problems = content::validate(data);
    std::string all;
    for (const std::string& p : problems)
        all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
    EXPECT_NO_THROW(config::apply(data));
}

}  // namespace
}  // namespace bw
