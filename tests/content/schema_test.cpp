/*
 * Pins the schema tables that describe editable content: the sizes and order of the tables, the
 * kinds of the constants, defaults, bounds, help texts and option lists. The tables are read
 * directly or through find_field and find_category, and the defaults are also run through the same
 * coercion that content values use. The last test follows the balance from normalised Json into
 * the Balance struct. Several totals are exact, so adding a field or a help text means updating
 * them here.
 */
#include "content/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "content/content.h"

namespace bw {
namespace {

// Checked while compiling: a constant whose member type changed would stop the build before any
// test runs. Whole-number constants are int64_t and fractional ones double.
static_assert(std::is_same_v<decltype(Balance::START_MONEY), int64_t>);
static_assert(std::is_same_v<decltype(Balance::START_REPUTATION), double>);
static_assert(std::is_same_v<decltype(Balance::DEALER_DEAL_DISCOUNT), double>);

TEST(SchemaTest, BalanceHoldsEveryConstantOnceInTableOrder) {
    // ASSERT stops the test on a wrong size, so the indexed reads below do not run on a table that
    // is too short.
    ASSERT_EQ(BALANCE.size(), 126u);
    EXPECT_EQ(BALANCE.front().key, "START_MONEY");
    EXPECT_EQ(BALANCE[1].key, "START_REPUTATION");
    EXPECT_EQ(BALANCE.back().key, "DELIVERIES_MAX");
    std::set<std::string> keys;
    for (const Field& f : BALANCE) {
        // insert reports false in second when the key was already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(keys.insert(f.key).second) << "duplicate " << f.key;
        EXPECT_TRUE(f.type == Kind::Int || f.type == Kind::Float) << f.key;
        EXPECT_TRUE(f.min && f.max) << f.key;
    }
}

// A default that does not coerce would make every content without that key invalid.
TEST(SchemaTest, EveryDefaultPassesItsOwnField) {
    // try_coerce returns an error text, or nothing on success. The coerced value in out is not
    // looked at, as only acceptance matters here.
    auto check = [](const std::vector<Field>& fields, const std::string& where) {
        for (const Field& f : fields) {
            Json out;
            auto err = content::try_coerce(f, f.default_value, out);
            // A role has no default name on purpose: every role record must carry its own.
            if (where == "staff_roles" && f.key == "name") {
                // The error is required, not just tolerated: giving the role name a default would
                // fail this line.
                EXPECT_TRUE(err.has_value());
                continue;
            }
            EXPECT_FALSE(err.has_value()) << where << "." << f.key << ": " << err.value_or("");
        }
    };
    check(BALANCE, "balance");
    check(LEVEL_FIELDS, "levels");
    for (const Category& c : CATEGORIES)
        check(*c.fields, c.key);
}

// The bounds are held as text because the test compares their printed form, not their numeric
// value.
struct BoundCase {
    const char* label;
    const std::vector<Field>* fields;
    const char* key;
    const char* field_label;
    const char* min;
    const char* max;
};

// A bound must print the way it was written: a float field with the limit 100000 shows no .0, and
// 0.1 shows no binary tail.
TEST(SchemaTest, BoundsAreKeptAsWritten) {
    // clang-format off
    const BoundCase cases[] = {
        {"fraction min",     &UPGRADE_FIELDS, "start_sp",              "Startowe SP (poziom 1)",              "0.1",       "100000"},
        {"negative min",     &BALANCE,        "BANKRUPTCY_LIMIT",      "Próg bankructwa (NC)",                "-10000000", "0"},
        {"fraction max",     &BALANCE,        "LAWYER_FINE_REDUCTION", "Obniżka kary na prawnika (0-1, liczy się max 2)", "0", "0.5"},
        {"float field int",  &PRODUCT_FIELDS, "per_guest",             "Sztuk na gościa",                     "0.1",       "20"},
        {"negative max",     &ATTACK_FIELDS,  "target_reputation",     "Reputacja celu",                      "-100",      "0"},
        {"level",            &LEVEL_FIELDS,   "cost",                  "Koszt poziomu (NC)",                  "0",         "10000000"},
        {"quoted label",     &BALANCE,        "MATCH_RADIUS_KM",       "Mapa: „przy stadionie” - do ilu km od stadionu (km)", "0", "100"},
    };
    // clang-format on
    for (const BoundCase& c : cases) {
        // Adds the case label to any failure in this round; the checks below do not print it
        // themselves.
        SCOPED_TRACE(c.label);
        const Field* f = find_field(*c.fields, c.key);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->label, c.field_label);
        // The bounds are optional, so both must be present before they are dereferenced below.
        ASSERT_TRUE(f->min && f->max);
        EXPECT_EQ(content::bound_text(*f->min), c.min);
        EXPECT_EQ(content::bound_text(*f->max), c.max);
    }
}

TEST(SchemaTest, DefaultsKeepTheirWrittenKind) {
    // Normalisation copies item defaults as written, so 10 must stay an integer and 1.0 a float.
    EXPECT_TRUE(find_field(UPGRADE_FIELDS, "start_sp")->default_value.is_number_integer());
    EXPECT_TRUE(find_field(PRODUCT_FIELDS, "per_guest")->default_value.is_number_float());
    EXPECT_TRUE(find_field(BALANCE, "ILLEGAL_FINE_MULTIPLIER")->default_value.is_number_float());
    EXPECT_EQ(find_field(PRODUCT_FIELDS, "legal")->default_value, Json(true));
    EXPECT_EQ(find_field(PRODUCT_FIELDS, "name")->default_value, "Nowy towar");
}

// An expected has_help of false matters as much as true: a help text that merely repeats the label
// should not creep back in.
struct HelpCase {
    const char* category;  // "balance", "levels" or a category key
    const char* key;
    bool has_help;
};

// Balance and levels are not in CATEGORIES, so they are matched by name first. Any other name must
// be a real category key, because find_category returns null for an unknown one.
const std::vector<Field>& fields_of(const std::string& where) {
    if (where == "balance") return BALANCE;
    if (where == "levels") return LEVEL_FIELDS;
    return *find_category(where)->fields;
}

TEST(SchemaTest, HelpTextOnlyWhereTheMeaningAddsToTheLabel) {
    // clang-format off
    const HelpCase cases[] = {
        {"products",    "name",                 true},
        {"products",    "category",             true},
        {"upgrades",    "name",                 false},
        {"upgrades",    "cost",                 false},
        {"upgrades",    "start_sp",             true},
        {"attacks",     "name",                 false},
        {"attacks",     "desc",                 false},
        {"attacks",     "target_dirt",          false},
        {"attacks",     "target_decor",         true},
        {"staff_roles", "wage",                 false},
        {"staff_roles", "capacity",             true},
        {"styles",      "guests_pct",           false},
        {"styles",      "dirt_gain_pct",        false},
        {"styles",      "heat_pct",             true},
        {"levels",      "sp",                   true},
        {"balance",     "START_MONEY",          false},
        {"balance",     "START_AREA",           true},
        {"balance",     "FIGHT_RAID_CHANCE_1",  false},
        {"balance",     "FIGHT_RAID_CHANCE_3",  true},
        {"balance",     "DEALER_DEAL_DISCOUNT", true},
        {"balance",     "DELIVERIES_MAX",       true},
    };
    // clang-format on
    for (const HelpCase& c : cases) {
        const Field* f = find_field(fields_of(c.category), c.key);
        ASSERT_NE(f, nullptr) << c.category << "." << c.key;
        EXPECT_EQ(!f->help.empty(), c.has_help) << c.category << "." << c.key;
    }
    // The table above samples single fields; the two totals catch changes elsewhere. Here fields
    // with help are counted, 45 of the 126 constants.
    int balance_with_help = 0;
    for (const Field& f : BALANCE)
        balance_with_help += f.help.empty() ? 0 : 1;
    EXPECT_EQ(balance_with_help, 45);
    // This total runs the other way and counts fields without help. It covers the seven
    // categories, so the level fields are not in it.
    int items_without_help = 0;
    for (const Category& c : CATEGORIES) {
        for (const Field& f : *c.fields)
            items_without_help += f.help.empty() ? 1 : 0;
    }
    EXPECT_EQ(items_without_help, 14);
}

TEST(SchemaTest, CategoriesInFileOrderWithTheirRules) {
    const char* keys[] = {"products", "upgrades", "attacks", "staff_roles", "services", "zones", "styles"};
    // Also protects keys[i] in the loop, which has just seven entries.
    ASSERT_EQ(CATEGORIES.size(), 7u);
    for (size_t i = 0; i < CATEGORIES.size(); ++i)
        EXPECT_EQ(CATEGORIES[i].key, keys[i]);
    const Category* roles = find_category("staff_roles");
    EXPECT_FALSE(roles->can_add);
    EXPECT_EQ(roles->title, "Personel");
    EXPECT_TRUE(find_category("zones")->optional);
    EXPECT_FALSE(find_category("attacks")->optional);
    EXPECT_EQ(find_category("services")->item_word, "usługa");
    EXPECT_EQ(find_category("nope"), nullptr);
}

// The group limits which upgrades a field may point to, so its text must equal a group value such
// as obrona exactly.
TEST(SchemaTest, UpgradeFieldsOfAttacksCarryTheirGroup) {
    EXPECT_EQ(find_field(ATTACK_FIELDS, "attacker_upgrade")->group, "atak");
    EXPECT_EQ(find_field(ATTACK_FIELDS, "defense_upgrade")->group, "obrona");
    const Field* role = find_field(ZONE_FIELDS, "staff_role");
    // The empty value comes first and stands for a zone without staff. The size is asserted before
    // options[4] is read.
    ASSERT_EQ(role->options.size(), 6u);
    EXPECT_EQ(role->options[0].value, "");
    EXPECT_EQ(role->options[0].label, "żadne");
    EXPECT_EQ(role->options[4].label, "Sprzątający");
    EXPECT_EQ(UPGRADE_GROUPS[2].value, "obrona");
}

TEST(SchemaTest, BalanceStructTakesTheNormalisedValues) {
    // Normalising an empty object fills in every balance default, so from_json gets a complete
    // record. The two values changed next must arrive in the struct, and the others must keep
    // their defaults.
    Json bal = content::normalized(Json::object())["balance"];
    bal["START_MONEY"] = 1234;
    bal["LAWYER_FINE_REDUCTION"] = 0.25;
    Balance b = Balance::from_json(bal);
    EXPECT_EQ(b.START_MONEY, 1234);
    EXPECT_EQ(b.LAWYER_FINE_REDUCTION, 0.25);
    EXPECT_EQ(b.START_REPUTATION, 30.0);
    EXPECT_EQ(b.BANKRUPTCY_LIMIT, -5000);
    EXPECT_EQ(b.DEALER_DEAL_DISCOUNT, 20.0);
}

}  // namespace
}  // namespace bw
