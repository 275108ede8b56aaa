/*
 * Checks the content pipeline from single values up to files. Coercion turns one JSON value into
 * the kind its Field asks for or explains in Polish why it cannot; validate() gathers the problems
 * of a whole content into an ordered list, and normalized() returns a copy with values coerced and
 * defaults filled in. The slug tests cover how keys are made and which are accepted, and the file
 * tests cover save() with its temporary and backup files, and load() with its errors. Most tests
 * change one thing in minimal(), so the expected result shows the effect of that change alone.
 */
#include "content/content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bw::content {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The smallest content the engine accepts: a product, an upgrade of each tab, an attack, the five roles.
Json minimal() {
    // "nalot" takes its attack from "kastet" in group "atak" and its defence from "drzwi" in group
    // "obrona", so the cross-reference checks pass. "lodowki" has no group and relies on the
    // default. The empty balance leaves START_AREA at its default of 320, which the zone tests
    // below count on.
    return Json::parse(R"({
        "version": 3,
        "balance": {},
        "products": {"wodka": {"name": "Wódka", "name_en": "Vodka", "cost": 10, "price": 30}},
        "upgrades": {
            "lodowki": {"name": "Lodówki", "cold_storage": true},
            "kastet": {"name": "Kastet", "group": "atak"},
            "drzwi": {"name": "Drzwi", "group": "obrona"}
        },
        "attacks": {"nalot": {"name": "Nalot", "attacker_upgrade": "kastet", "defense_upgrade": "drzwi"}},
        "staff_roles": {
            "ochrona": {"name": "Ochroniarz", "wage": 200},
            "barman": {"name": "Barman", "wage": 150, "capacity": 60},
            "prostytutka": {"name": "Prostytutka", "wage": 300},
            "sprzatajacy": {"name": "Sprzątający", "wage": 120},
            "prawnik": {"name": "Prawnik", "wage": 500}
        }
    })");
}

// ---------------------------------------------------------------------------------------------------
// Coercion

const Field NUM = F("n", "Liczba", Kind::Int, 0, -10, 10);
// The bounds are given as 0 and 1.5 and must show up in messages just so, without added decimals.
const Field FRAC = F("x", "Ułamek", Kind::Float, 0.5, 0, 1.5);
const Field NAME = F("name", "Nazwa", Kind::Str, "Nowy");
const Field TEXT = F("desc", "Opis", Kind::Text, "");
const Field FLAG = F("legal", "Legalny", Kind::Bool, true);
// Each choice is a pair of stored value and displayed label; "inne" is what an absent value
// becomes.
const Field CHOICE = F("category", "Kategoria", Kind::Choice, "inne", std::nullopt, std::nullopt, "",
                       {{"alkohol", "Alkohol"}, {"inne", "Inne"}});
// Coercion only trims this kind to text. Whether the upgrade exists and sits in the tab given by
// the last argument is checked by validate(), which has the whole content at hand.
const Field UPGRADE =
    F("attacker_upgrade", "SP ataku z", Kind::Upgrade, "", std::nullopt, std::nullopt, "", {}, "atak");
// Has no bounds, so text too large for an integer cannot be answered with a range message and is
// reported as not being a number.
const Field OPEN = F("free", "Bez granic", Kind::Int, 0);

// One row of the coercion table. The field is held by pointer, so it must refer to one of the
// constants above, which outlive the table.
struct CoerceCase {
    const char* label;
    const Field* field;
    Json in;
    Json want;          // null when an error is expected
    const char* error;  // expected message, or nullptr
};

TEST(CoerceTest, TurnsValuesIntoTheFieldKindOrExplains) {
    const char* not_number = "„Liczba” musi być liczbą.";
    const char* out_of_range = "„Liczba” musi być od -10 do 10.";
    // clang-format off
    const CoerceCase cases[] = {
        {"int stays",              &NUM,     7,                 7,            nullptr},
        {"int bound inclusive",    &NUM,     -10,               -10,          nullptr},
        {"fraction toward zero",   &NUM,     7.9,               7,            nullptr},
        {"negative fraction",      &NUM,     -7.9,              -7,           nullptr},
        {"text with spaces",       &NUM,     " -3 ",            -3,           nullptr},
        {"text with plus",         &NUM,     "+5",              5,            nullptr},
        {"text fraction",          &NUM,     "7.9",             nullptr,      not_number},
        {"text empty",             &NUM,     "",                nullptr,      not_number},
        {"text word",              &NUM,     "dużo",            nullptr,      not_number},
        {"sign only",              &NUM,     "-",               nullptr,      not_number},
        {"bool is no number",      &NUM,     true,              nullptr,      not_number},
        {"null",                   &NUM,     nullptr,           nullptr,      not_number},
        {"list",                   &NUM,     Json::array(),     nullptr,      not_number},
        {"above max",              &NUM,     11,                nullptr,      out_of_range},
        {"below min after trunc",  &NUM,     -11.5,             nullptr,      out_of_range},
        {"huge float",             &NUM,     1e30,              nullptr,      out_of_range},
        {"huge text",              &NUM,     "99999999999999999999", nullptr, out_of_range},
        {"huge unsigned",          &NUM,     18446744073709551615ull, nullptr, out_of_range},
        {"huge without bounds",    &OPEN,    "99999999999999999999", nullptr, "„Bez granic” musi być liczbą."},
        {"float from int",         &FRAC,    1,                 1.0,          nullptr},
        {"float text",             &FRAC,    " 1.25 ",          1.25,         nullptr},
        {"float text exponent",    &FRAC,    "1e-1",            0.1,          nullptr},
        {"float text plus",        &FRAC,    "+.5",             0.5,          nullptr},
        {"float nan refused",      &FRAC,    "nan",             nullptr,      "„Ułamek” musi być liczbą."},
        {"float inf refused",      &FRAC,    "inf",             nullptr,      "„Ułamek” musi być liczbą."},
        {"float two signs",        &FRAC,    "+-0.5",           nullptr,      "„Ułamek” musi być liczbą."},
        {"float comma refused",    &FRAC,    "0,5",             nullptr,      "„Ułamek” musi być liczbą."},
        {"float above max",        &FRAC,    1.6,               nullptr,      "„Ułamek” musi być od 0 do 1.5."},
        {"str trimmed",            &NAME,    "  Wódka \t",      "Wódka",      nullptr},
        {"str wide spaces",        &NAME,    "\u00a0Piwo\u3000",  "Piwo",     nullptr},
        {"str from number",        &NAME,    5,                 "5",          nullptr},
        {"str blank",              &NAME,    "   ",             nullptr,      "„Nazwa” nie może być puste."},
        {"str absent",             &NAME,    nullptr,           nullptr,      "„Nazwa” nie może być puste."},
        {"text absent",            &TEXT,    nullptr,           "",           nullptr},
        {"text trimmed",           &TEXT,    " opis ",          "opis",       nullptr},
        {"bool false",             &FLAG,    false,             false,        nullptr},
        {"bool zero",              &FLAG,    0,                 false,        nullptr},
        {"bool zero float",        &FLAG,    0.0,               false,        nullptr},
        {"bool empty text",        &FLAG,    "",                false,        nullptr},
        {"bool empty list",        &FLAG,    Json::array(),     false,        nullptr},
        {"bool empty object",      &FLAG,    Json::object(),    false,        nullptr},
        {"bool null",              &FLAG,    nullptr,           false,        nullptr},
        {"bool text false",        &FLAG,    "false",           true,         nullptr},
        {"bool number",            &FLAG,    2,                 true,         nullptr},
        {"choice trimmed",         &CHOICE,  " alkohol ",       "alkohol",    nullptr},
        {"choice absent default",  &CHOICE,  nullptr,           "inne",       nullptr},
        {"choice unknown",         &CHOICE,  " piwo ",          nullptr,      "„Kategoria”: nieznana wartość „piwo”."},
        {"upgrade trimmed",        &UPGRADE, " kastet ",        "kastet",     nullptr},
        {"upgrade absent",         &UPGRADE, nullptr,           "",           nullptr},
    };
    // clang-format on
    for (const CoerceCase& c : cases) {
        // Adds the label to any failure below, since all rows share the same assertions.
        SCOPED_TRACE(c.label);
        Json out;
        // An empty result means success with the value in out; otherwise it holds the message.
        auto err = try_coerce(*c.field, c.in, out);
        if (c.error) {
            ASSERT_TRUE(err.has_value()) << out.dump();
            EXPECT_EQ(*err, c.error);
            // coerce() is the throwing counterpart and must refuse the same input.
            EXPECT_THROW(coerce(*c.field, c.in), ContentError);
        } else {
            ASSERT_FALSE(err.has_value()) << *err;
            EXPECT_EQ(out, c.want);
            // 7 and 7.0 compare equal in JSON; the kind matters to every reader of the content.
            EXPECT_EQ(out.type(), c.want.type()) << out.dump();
        }
    }
}

TEST(CoerceTest, RangeMessageQuotesSchemaBounds) {
    // Takes the field from the real schema instead of a local one, so the test also fixes how a
    // fractional bound (0.1) and a large one (100000) are printed.
    const Field& start_sp = *find_field(UPGRADE_FIELDS, "start_sp");
    try {
        coerce(start_sp, 0.05);
        FAIL() << "0.05 is below the minimum";
    } catch (const ContentError& e) {
        EXPECT_STREQ(e.what(), "„Startowe SP (poziom 1)” musi być od 0.1 do 100000.");
    }
}

// ---------------------------------------------------------------------------------------------------
// Validation

TEST(ValidateTest, MinimalContentIsValid) {
    EXPECT_THAT(validate(minimal()), ElementsAre());
    // Optional categories may be absent; an empty balance takes every default.
    Json c = minimal();
    // An empty object and null both count as an absent optional category.
    c["zones"] = Json::object();
    c["services"] = nullptr;
    EXPECT_THAT(validate(c), ElementsAre());
}

TEST(ValidateTest, ContentThatIsNotAnObjectIsOneProblem) {
    // With a wrong top level there is nothing further to check, so a single message is expected
    // and not one per missing category or role.
    for (const Json& bad : {Json(nullptr), Json::array({1, 2}), Json("tekst"), Json(5)}) {
        EXPECT_THAT(validate(bad), ElementsAre("Zawartość gry musi być obiektem JSON.")) << bad.dump();
    }
}

// change edits a fresh minimal() in place, and want is the complete expected list, so an extra
// problem fails the row just as a missing one does.
struct ValidateCase {
    const char* label;
    std::function<void(Json&)> change;
    std::vector<std::string> want;
};

// Messages start with the category label and, for an item, its name, as in "Towary / Wódka". When
// the name is missing or blank the key takes its place. Rows that expect an empty list mark input
// that looks odd but has to stay accepted, such as unknown balance keys.
TEST(ValidateTest, ReportsEachProblemWithItsTemplate) {
    const std::vector<ValidateCase> cases = {
        {"empty required category",
         [](Json& c) { c["products"] = Json::object(); },
         {"Towary: potrzebny jest co najmniej jeden element."}},
        {"bad key",
         [](Json& c) {
             // The key breaks the rule twice, with a capital letter and a space, yet gives one
             // message.
             c["products"]["Piwo 2"] = {{"name", "Piwo"}};
         },
         {"Towary: identyfikator „Piwo 2” może mieć tylko małe litery, cyfry i _."}},
        {"missing name falls back to key",
         [](Json& c) {
             // The cost is valid, so the missing name is the only problem. With no name to show,
             // the label uses the key "piwo".
             c["products"]["piwo"] = {{"cost", 3}};
         },
         {"Towary / piwo: „Nazwa” nie może być puste."}},
        {"int given as fractional text",
         [](Json& c) { c["products"]["wodka"]["cost"] = "7.9"; },
         {"Towary / Wódka: „Cena hurtowa (NC)” musi być liczbą."}},
        {"int given as fraction is fine", [](Json& c) { c["products"]["wodka"]["cost"] = 7.9; }, {}},
        {"unknown choice",
         [](Json& c) { c["products"]["wodka"]["category"] = "piwo"; },
         {"Towary / Wódka: „Kategoria”: nieznana wartość „piwo”."}},
        {"item not an object",
         [](Json& c) { c["products"]["piwo"] = 5; },
         {"Towary / piwo: element musi być obiektem JSON."}},
        {"category not an object",
         [](Json& c) { c["zones"] = Json::array(); },
         {"Strefy lokalu: elementy muszą być zapisane jako obiekt JSON."}},
        {"night start hour 24",
         [](Json& c) { c["balance"]["NIGHT_START_HOUR"] = 24; },
         {"Balans: „Online: godzina rozpoczęcia nocy” musi być od 0 do 23."}},
        {"lawyer reduction above 0.5",
         [](Json& c) { c["balance"]["LAWYER_FINE_REDUCTION"] = 0.6; },
         {"Balans: „Obniżka kary na prawnika (0-1, liczy się max 2)” musi być od 0 do 0.5."}},
        {"balance not an object",
         [](Json& c) { c["balance"] = Json::array(); },
         {"Balans: „balance” musi być obiektem JSON."}},
        {"unknown balance key is ignored", [](Json& c) { c["balance"]["OLD_CONSTANT"] = "x"; }, {}},
        {"levels not a list",
         [](Json& c) { c["upgrades"]["lodowki"]["levels"] = Json::object(); },
         {"Ulepszenia / Lodówki: poziomy muszą być listą."}},
        {"levels on without levels",
         [](Json& c) { c["upgrades"]["lodowki"]["levels_enabled"] = true; },
         {"Ulepszenia / Lodówki: poziomy są włączone, ale nie ma żadnego poziomu."}},
        {"too many levels and a bad one",
         [](Json& c) {
             // Ten records are one more than allowed, because level 1 is the upgrade itself and
             // the list starts at level 2. For the same reason the bad record at index 1 is
             // reported as level 3. The excess does not stop the single records from being
             // checked.
             Json levels = Json::array();
             for (int i = 0; i < 10; ++i)
                 levels.push_back({{"cost", i == 1 ? -1 : 100}});
             c["upgrades"]["lodowki"]["levels"] = levels;
         },
         {"Ulepszenia / Lodówki: najwyżej 10 poziomów (poziom 1 i 9 kolejnych).",
          "Ulepszenia / Lodówki: poziom 3: „Koszt poziomu (NC)” musi być od 0 do 10000000."}},
        {"nine levels are allowed",
         [](Json& c) {
             // Empty records pass because each level field has a default. Nine of them are the
             // upper limit: levels 2 to 10.
             c["upgrades"]["lodowki"]["levels"] = Json::array();
             for (int i = 0; i < 9; ++i)
                 c["upgrades"]["lodowki"]["levels"].push_back(Json::object());
         },
         {}},
        {"requirements not a list",
         [](Json& c) { c["attacks"]["nalot"]["attacker_requires"] = "kastet"; },
         {"Ataki / Nalot: wymagania (Atakujący) muszą być listą."}},
        {"requirement names no upgrade",
         [](Json& c) {
             // "drzwi" exists, so only the second entry is reported; requirements are checked one
             // by one.
             c["attacks"]["nalot"]["target_requires"] = {"drzwi", "nic"};
         },
         {"Ataki / Nalot: wymaganie „Atakowany musi mieć” wskazuje nieistniejące ulepszenie „nic”."}},
        {"sp field names no upgrade",
         [](Json& c) { c["attacks"]["nalot"]["attacker_upgrade"] = "nic"; },
         {"Ataki / Nalot: „SP ataku z (rzecz atakującego)” wskazuje nieistniejące ulepszenie „nic”."}},
        {"defence from the wrong tab",
         [](Json& c) { c["attacks"]["nalot"]["defense_upgrade"] = "lodowki"; },
         {"Ataki / Nalot: „SP obrony z (rzecz atakowanego)” musi wskazywać ulepszenie z zakładki Obrona "
          "(„Lodówki” jest gdzie indziej)."}},
        {"attack from an upgrade without group",
         [](Json& c) {
             // Without a group the upgrade falls into the default tab "lokal", which is not the
             // attack tab. The blank name adds its own problem, and both messages then call the
             // upgrade by its key.
             c["upgrades"]["bezgrupy"] = Json::object();
             c["upgrades"]["bezgrupy"]["name"] = "";
             c["attacks"]["nalot"]["attacker_upgrade"] = "bezgrupy";
         },
         {"Ulepszenia / bezgrupy: „Nazwa” nie może być puste.",
          "Ataki / Nalot: „SP ataku z (rzecz atakującego)” musi wskazywać ulepszenie z zakładki Atak "
          "(„bezgrupy” jest gdzie indziej)."}},
        {"zones larger than the start area",
         [](Json& c) {
             // 200 + 150.0 = 350, which exceeds the default start area of 320. Had the text "50"
             // been counted, the message would say 400. The sum is printed without decimals
             // although one part is a float.
             c["zones"] = {{"bar", {{"name", "Bar"}, {"start_m2", 200}}},
                           {"sala", {{"name", "Sala"}, {"start_m2", 150.0}}},
                           {"wc", {{"name", "WC"}, {"start_m2", "50"}}}};
         },
         // "50" coerces, but only JSON numbers count towards the sum.
         {"Strefy lokalu: razem 350 m² na start, a lokal na start ma tylko 320 m² (Balans)."}},
        {"zones against a fractional start area",
         [](Json& c) {
             // A float start area keeps its decimal in the message, hence 100.0 next to 120.5.
             c["balance"]["START_AREA"] = 100.0;
             // A maximum equal to the start area is allowed, so the zone sum stays the only
             // problem.
             c["balance"]["MAX_AREA"] = 100;
             c["zones"] = {{"bar", {{"name", "Bar"}, {"start_m2", 120.5}}}};
         },
         {"Strefy lokalu: razem 120.5 m² na start, a lokal na start ma tylko 100.0 m² (Balans)."}},
        {"zones checked against a non-number start area",
         [](Json& c) {
             // The text "300" is valid for the balance field, but the area comparison needs a JSON
             // number. The zone check is therefore skipped, although 400 is more than both 300 and
             // the default 320.
             c["balance"]["START_AREA"] = "300";
             c["zones"] = {{"bar", {{"name", "Bar"}, {"start_m2", 400}}}};
         },
         {}},
        {"max area below start area",
         [](Json& c) { c["balance"]["MAX_AREA"] = 100; },
         {"Balans: największy metraż lokalu nie może być mniejszy niż metraż na start."}},
        {"missing lawyer",
         [](Json& c) { c["staff_roles"].erase("prawnik"); },
         {"Personel: brakuje stanowiska „prawnik” (silnik go potrzebuje)."}},
        {"role without capacity is fine", [](Json& c) { c["staff_roles"]["barman"].erase("capacity"); }, {}},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new copy for each row, so that one change cannot leak into the next.
        Json content = minimal();
        c.change(content);
        EXPECT_EQ(validate(content), c.want);
    }
}

// The faults are set in mixed order on purpose: the list must follow the order of the validation
// steps, not the order of the edits or of the keys in the content.
TEST(ValidateTest, ProblemsComeInStepOrder) {
    Json c = minimal();
    // Not being an object is reported once as a wrong shape, and later each of the five roles is
    // reported missing because none can be found in it.
    c["staff_roles"] = Json::array();                                // step 2 and step 7
    c["attacks"]["nalot"]["attacker_upgrade"] = "nic";               // step 4
    // The triple braces build a list holding one object. With one pair fewer this would be an
    // object, and the complaint would be about the list itself.
    c["upgrades"]["lodowki"]["levels"] = {{{"sp", "dużo"}}};         // step 3
    c["products"]["wodka"]["price"] = 0;                             // step 2
    // 50 is within the field's own range, so step 1 stays silent; it fails later because it is
    // below the default start area of 320.
    c["balance"]["MAX_AREA"] = 50;                                   // step 6
    c["balance"]["START_MONEY"] = "sporo";                           // step 1
    c["zones"] = {{"sala", {{"name", "Sala"}, {"start_m2", 400}}}};  // step 5
    // Inside step 2 the categories keep a fixed order as well, with products ahead of staff roles.
    EXPECT_THAT(
        validate(c),
        ElementsAre(
            "Balans: „Kasa na start (NC)” musi być liczbą.",
            "Towary / Wódka: „Cena rynkowa (NC)” musi być od 1 do 1000000.",
            "Personel: elementy muszą być zapisane jako obiekt JSON.",
            "Ulepszenia / Lodówki: poziom 2: „SP poziomu (dochodzi)” musi być liczbą.",
            "Ataki / Nalot: „SP ataku z (rzecz atakującego)” wskazuje nieistniejące ulepszenie „nic”.",
            "Strefy lokalu: razem 400 m² na start, a lokal na start ma tylko 320 m² (Balans).",
            "Balans: największy metraż lokalu nie może być mniejszy niż metraż na start.",
            "Personel: brakuje stanowiska „ochrona” (silnik go potrzebuje).",
            "Personel: brakuje stanowiska „barman” (silnik go potrzebuje).",
            "Personel: brakuje stanowiska „prostytutka” (silnik go potrzebuje).",
            "Personel: brakuje stanowiska „sprzatajacy” (silnik go potrzebuje).",
            "Personel: brakuje stanowiska „prawnik” (silnik go potrzebuje)."));
}

TEST(ValidateTest, LevelsAloneAndLevelRecordsOfTheWrongShape) {
    // Takes a single upgrade record and returns messages without a category or item prefix, which
    // validate() puts in front. Missing and null levels are both fine as long as levels are not
    // switched on.
    EXPECT_THAT(validate_levels(Json::object()), ElementsAre());
    EXPECT_THAT(validate_levels({{"levels", nullptr}}), ElementsAre());
    // A wrong shape ends the check: the switched-on flag does not add a second complaint about
    // having no levels.
    EXPECT_THAT(validate_levels({{"levels", "x"}, {"levels_enabled", true}}),
                ElementsAre("poziomy muszą być listą."));
    // Index 0 holds the number 1 and is level 2; the object after it is valid and adds nothing.
    EXPECT_THAT(validate_levels({{"levels", {1, {{"desc", "ok"}}}}}),
                ElementsAre("poziom 2: poziom musi być obiektem JSON."));
}

// ---------------------------------------------------------------------------------------------------
// Normalisation

TEST(NormalizeTest, TopLevelAndBalanceFollowTheSchema) {
    Json c = minimal();
    // Unknown top-level keys are dropped, as the key list below shows.
    c["extra"] = true;
    // One value per conversion: 15000.9 is cut to 15000, the integer 30 becomes a float, the text
    // "2500" becomes a number, and "OLD" is not in the schema and disappears.
    c["balance"] = {{"OLD", 1}, {"START_MONEY", 15000.9}, {"START_REPUTATION", 30}, {"MAX_AREA", "2500"}};
    Json n = normalized(c);
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.items())
        keys.push_back(k);
    // The order is part of the expectation. The optional services, zones and styles are absent
    // from minimal() and still appear, after the others.
    EXPECT_THAT(keys, ElementsAre("version", "balance", "products", "upgrades", "attacks", "staff_roles",
                                  "services", "zones", "styles"));
    EXPECT_EQ(n["version"], 3);
    // An empty object normalises without an error, and its version becomes 1.
    EXPECT_EQ(normalized(Json::object())["version"], 1);

    const Json& bal = n["balance"];
    // Stops the test when the sizes differ, since the loop below indexes BALANCE once per key and
    // must not run past its end.
    ASSERT_EQ(bal.size(), BALANCE.size());
    size_t i = 0;
    for (const auto& [k, v] : bal.items())
        EXPECT_EQ(k, BALANCE[i++].key);
    EXPECT_FALSE(bal.contains("OLD"));
    // The type is checked apart from the value because 15000 and 15000.0 compare equal in JSON.
    EXPECT_TRUE(bal["START_MONEY"].is_number_integer());
    EXPECT_EQ(bal["START_MONEY"], 15000);
    EXPECT_TRUE(bal["START_REPUTATION"].is_number_float());
    EXPECT_EQ(bal["MAX_AREA"], 2500);
    // Missing constants are coerced too: a float written 20 in the table is 20.0 here.
    EXPECT_TRUE(bal["DEALER_DEAL_DISCOUNT"].is_number_float());
    EXPECT_TRUE(bal["BOTS"].is_number_integer());
}

TEST(NormalizeTest, ItemsGetEveryFieldAndKeepTheirOwnKeys) {
    Json c = minimal();
    // Replaces the whole product, so the cost and price from minimal() are gone and missing fields
    // have to come from defaults. The unknown "note" stands first to show that items, unlike the
    // balance, keep their own keys and their order.
    c["products"]["wodka"] = {{"note", "z Podlasia"}, {"name", " Wódka "}, {"cost", "12"}};
    // Illegal and without a category: the default then depends on the legal flag and becomes
    // "narkotyki" instead of "inne". The next product is illegal too but names its category, and
    // that one is kept.
    c["products"]["dopalacz"] = {{"name", "Dopalacz"}, {"legal", false}};
    c["products"]["piwo"] = {{"name", "Piwo"}, {"legal", false}, {"category", "alkohol"}};
    Json n = normalized(c);

    const Json& w = n["products"]["wodka"];
    EXPECT_EQ(w.begin().key(), "note");
    EXPECT_EQ(w["note"], "z Podlasia");
    EXPECT_EQ(w["name"], "Wódka");
    EXPECT_EQ(w["cost"], 12);
    // 15 is the field default, not the 30 that minimal() had set.
    EXPECT_EQ(w["price"], 15);
    EXPECT_EQ(w["demand"], 0.2);
    EXPECT_TRUE(w["per_guest"].is_number_float());
    EXPECT_EQ(w["heat"], 0.0);
    EXPECT_EQ(w["legal"], true);
    EXPECT_EQ(w["cold"], false);
    EXPECT_EQ(w["category"], "inne");
    // The schema fields plus "note"; a field that was skipped or added twice under another key
    // would change this count.
    EXPECT_EQ(w.size(), PRODUCT_FIELDS.size() + 1);

    EXPECT_EQ(n["products"]["dopalacz"]["category"], "narkotyki");
    EXPECT_EQ(n["products"]["piwo"]["category"], "alkohol");

    // An item default written as a whole number stays one, even for a float field.
    EXPECT_TRUE(n["upgrades"]["lodowki"]["start_sp"].is_number_integer());
    // The default group, which is why an upgrade without a group can serve neither as attack nor
    // as defence.
    EXPECT_EQ(n["upgrades"]["lodowki"]["group"], "lokal");
}

TEST(NormalizeTest, StaffRolesGetNoDefaults) {
    Json c = minimal();
    // Values that are present are still coerced, here text to the number 250; only the filling in
    // of missing fields is left out for roles. Code that reads a role has to cope with an absent
    // "capacity" or "desc".
    c["staff_roles"]["ochrona"]["wage"] = "250";
    Json n = normalized(c);
    EXPECT_FALSE(n["staff_roles"]["ochrona"].contains("capacity"));
    EXPECT_FALSE(n["staff_roles"]["ochrona"].contains("desc"));
    EXPECT_EQ(n["staff_roles"]["ochrona"]["wage"], 250);
    EXPECT_EQ(n["staff_roles"]["barman"]["capacity"], 60);
}

TEST(NormalizeTest, AttackRequirementsBecomeListsAndAbsorbTheOldField) {
    Json c = minimal();
    // Covers three ways of meeting the old single field: together with a list that already names
    // the same upgrade, without any list, and as empty text.
    c["attacks"]["nalot"]["target_required_upgrade"] = "drzwi";
    c["attacks"]["nalot"]["target_requires"] = {"drzwi"};
    c["attacks"]["pozar"] = {{"name", "Pożar"}, {"target_required_upgrade", "drzwi"}};
    c["attacks"]["plotka"] = {
        {"name", "Plotka"}, {"target_required_upgrade", ""}, {"attacker_requires", nullptr}};
    Json n = normalized(c);
    // The old value is merged without a duplicate, so the list holds "drzwi" once.
    EXPECT_EQ(n["attacks"]["nalot"]["target_requires"], Json({"drzwi"}));
    EXPECT_FALSE(n["attacks"]["nalot"].contains("target_required_upgrade"));
    EXPECT_EQ(n["attacks"]["pozar"]["target_requires"], Json({"drzwi"}));
    EXPECT_EQ(n["attacks"]["pozar"]["attacker_requires"], Json::array());
    // Empty text in the old field means no requirement and must not end up as an empty entry in
    // the list.
    EXPECT_EQ(n["attacks"]["plotka"]["target_requires"], Json::array());
    EXPECT_EQ(n["attacks"]["plotka"]["attacker_requires"], Json::array());
    EXPECT_FALSE(n["attacks"]["plotka"].contains("target_required_upgrade"));
}

TEST(NormalizeTest, UpgradeLevelsAreExactlyTheLevelFields) {
    Json c = minimal();
    // A reference into c, so the edits below change the content that is normalised.
    Json& u = c["upgrades"]["lodowki"];
    u["level1_desc"] = nullptr;
    u["level1_desc_en"] = "  Fridges ";
    u["levels_enabled"] = 1;
    // Level records are stricter than items: the unknown "old" is dropped. The first record misses
    // both descriptions and the second misses everything, so both show defaults being added.
    u["levels"] = {{{"cost", "1500"}, {"sp", 5}, {"old", true}}, Json::object()};
    Json n = normalized(c)["upgrades"]["lodowki"];
    EXPECT_EQ(n["levels_enabled"], true);
    EXPECT_EQ(n["level1_desc"], "");
    EXPECT_EQ(n["level1_desc_en"], "Fridges");
    ASSERT_EQ(n["levels"].size(), 2u);
    // Whole-object equality proves that these four fields are there and nothing else.
    EXPECT_EQ(n["levels"][0], Json::parse(R"({"cost": 1500, "sp": 5.0, "desc": "", "desc_en": ""})"));
    EXPECT_TRUE(n["levels"][0]["sp"].is_number_float());
    EXPECT_EQ(n["levels"][1]["cost"], 1000);
    EXPECT_TRUE(n["levels"][1]["sp"].is_number_float());

    Json plain = normalized(minimal())["upgrades"]["kastet"];
    EXPECT_EQ(plain["levels_enabled"], false);
    EXPECT_EQ(plain["levels"], Json::array());
    // Null counts as no levels, whereas any other value that is not a list is refused in the next
    // test.
    EXPECT_EQ(normalized_levels(nullptr), Json::array());
}

TEST(NormalizeTest, IsStableAndRefusesValuesThatDoNotCoerce) {
    Json once = normalized(minimal());
    // Normalising twice must change nothing, so content that was normalised before can pass
    // through again, and it must still be valid.
    EXPECT_EQ(normalized(once), once);
    EXPECT_THAT(validate(once), ElementsAre());

    Json bad = minimal();
    bad["products"]["wodka"]["cost"] = "dużo";
    // normalized() does not rely on an earlier validate() call: a value that cannot be coerced
    // throws instead of being replaced by a default.
    EXPECT_THROW(normalized(bad), ContentError);
    EXPECT_THROW(normalized(Json::array()), ContentError);
    EXPECT_THROW(normalized_levels(Json("x")), ContentError);
}

// ---------------------------------------------------------------------------------------------------
// Keys

TEST(SlugTest, MakesKeysFromNames) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"Wódka (shot)",         "wodka_shot"},
        {"Ąę Łódź!",             "ae_lodz"},
        {"ŻÓŁĆ gęślą jaźń",      "zolc_gesla_jazn"},
        {"  __Piwo__ 0,5l  ",    "piwo_0_5l"},
        {"!!! ???",              "element"},
        {"",                     "element"},
        {"A",                    "a"},
        {"Café Noir",            "caf_noir"},
        {"\xff\xfe" "ab",        "ab"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123"},
        // Cut after trimming, so a cut can end on "_".
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbb", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa_"},
    };
    // clang-format on
    for (const auto& [name, want] : cases)
        EXPECT_EQ(slug(name), want) << name;
}

// A key has 2 to 30 characters from a-z, 0-9 and the underscore: the 30-character row passes and
// the one with 31 does not. slug() can return a single letter, as "A" gives "a", and this rule
// refuses it, so a generated key still has to be checked.
TEST(SlugTest, KeyRule) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"ab", true}, {"wodka_2", true}, {"a", false}, {"", false}, {"Wodka", false}, {"wódka", false},
        {"piwo-jasne", false}, {"abcdefghijklmnopqrstuvwxyz0123", true}, {"abcdefghijklmnopqrstuvwxyz01234", false},
    };
    // clang-format on
    for (const auto& [key, ok] : cases)
        EXPECT_EQ(valid_key(key), ok) << key;
}

// ---------------------------------------------------------------------------------------------------
// Files

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs apart, and the fixed prefix differs
        // from the one used by the config tests.
        dir_ = fs::temp_directory_path() / ("bw_content_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left over from an aborted run would upset the checks that backup or temporary
        // files do not exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        // Binary mode, so that the comparison sees the exact bytes. The empty second iterator
        // below marks the end of the stream.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& p, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next call reads it.
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path dir_;
};

TEST_F(FileTest, SaveWritesPrettyUtf8AndKeepsTheOldFileAsBackup) {
    fs::path path = dir_ / "content.json";
    Json first = minimal();
    save(first, path);
    std::string text = read(path);
    // The file is the pretty dump plus one final newline.
    EXPECT_EQ(text, dump_pretty(first) + "\n");
    EXPECT_THAT(text, HasSubstr("\"Wódka\""));
    EXPECT_THAT(text, HasSubstr("\n  \"balance\": {}"));
    // The first save finds no old file, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(dir_ / "content.json.bak"));

    Json second = first;
    second["version"] = 4;
    save(second, path);
    EXPECT_EQ(load(path), second);
    // The backup holds what the file contained before this save, and the temporary file has been
    // moved away.
    EXPECT_EQ(load(dir_ / "content.json.bak"), first);
    EXPECT_FALSE(fs::exists(dir_ / "content.json.tmp"));

    // save() writes what it is given without validating it; an empty object would not pass
    // validate(). The backup now holds second, so only one earlier state is kept.
    save(Json::object(), path);
    EXPECT_EQ(load(dir_ / "content.json.bak"), second);
}

TEST_F(FileTest, FailedSaveLeavesTheOldFileAlone) {
    fs::path path = dir_ / "content.json";
    write(path, "{\"old\": true}\n");
    // A folder occupies the temporary name, so opening it for writing fails before the real file
    // is touched.
    fs::create_directory(dir_ / "content.json.tmp");  // the temporary file cannot be created
    EXPECT_THROW(save(minimal(), path), FileError);
    EXPECT_EQ(read(path), "{\"old\": true}\n");
    // No backup either, which shows that the old file is moved aside only after the new text has
    // been written.
    EXPECT_FALSE(fs::exists(dir_ / "content.json.bak"));

    // Missing parent folders are not created, as the last check of this test confirms.
    EXPECT_THROW(save(minimal(), dir_ / "missing" / "content.json"), FileError);
    EXPECT_THROW(save(minimal(), dir_), FileError);  // a folder is never moved aside
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_FALSE(fs::exists(fs::path(dir_.string() + ".bak")));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FileTest, LoadNamesTheFileAndThePositionOfBadJson) {
    fs::path path = dir_ / "content.json";
    write(path, "{\n  \"a\": 1,\n  \"ż\": }\n");
    try {
        load(path);
        FAIL() << "bad JSON was accepted";
    } catch (const ContentError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Plik „" + path.string() + "” nie jest poprawnym JSON-em: błąd w wierszu 3, kolumnie 8.");
    }
}

TEST_F(FileTest, LoadReportsUnreadableFilesInPolish) {
    try {
        load(dir_ / "nope.json");
        FAIL() << "a missing file was read";
    } catch (const FileError& e) {
        // Only fragments are compared here; the reason and the file name must both be in the
        // message.
        EXPECT_THAT(e.what(), HasSubstr("nie istnieje"));
        EXPECT_THAT(e.what(), HasSubstr("nope.json"));
    }
    // A folder exists but cannot be read as a file, so it counts as a file error.
    EXPECT_THROW(load(dir_), FileError);
    // An empty file can be read, but empty text is not JSON, so this is a content error and not a
    // file error.
    write(dir_ / "empty.json", "");
    EXPECT_THROW(load(dir_ / "empty.json"), ContentError);
}

}  // namespace
}  // namespace bw::content
