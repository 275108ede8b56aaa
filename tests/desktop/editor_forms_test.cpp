// The content editor's window-free rules: a field's value into its control and back for every kind,
// keys made from names, the list rows, the levels dialog's checks, and which field a validation
// problem of the shipped content points at.
#include "desktop/editor_forms.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "content/content.h"

namespace bw::desktop::editor {
namespace {

// ASSERT_NE needs a function returning void, so EXPECT_NE is used here and merely reports the
// missing key. Callers must pass a key that exists in the table. The reference points into that
// table, so it stays valid after the call.
const Field& field(const std::vector<Field>& fields, const char* key) {
    const Field* f = find_field(fields, key);
    EXPECT_NE(f, nullptr) << key;
    return *f;
}

// Returns a fresh value on each call, so a test may break its copy without touching another test.
Json shipped() {
    return content::normalized(content::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"));
}

// A whole float loses its .0. Large values switch to the exponent form, 1500000.0 reading 1.5e+06,
// yet digits that matter are not dropped: 0.1234567 keeps all seven.
TEST(EditorForms, ValuesShowInTheirControls) {
    // clang-format off
    const struct { const char* label; Json value; const char* text; } cases[] = {
        {"null is empty",             nullptr,        ""},
        {"whole float",               2.0,            "2"},
        {"fraction",                  0.55,           "0.55"},
        {"integer",                   15,             "15"},
        {"text",                      "Piwo",         "Piwo"},
        {"big float in general form", 1500000.0,      "1.5e+06"},
        {"more than six digits kept", 0.1234567,      "0.1234567"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(value_text(c.value), c.text) << c.label;
}

// Controls hand over a bool for a tick box, a string for text or a choice, and null when nothing
// is chosen. The result tells apart a value, an error, and a field left out with present set to
// false. A decimal comma is accepted, and numbers are trimmed before reading.
TEST(EditorForms, EveryKindReadsBackFromItsControl) {
    const Field& price = field(PRODUCT_FIELDS, "price");
    const Field& demand = field(PRODUCT_FIELDS, "demand");
    const Field& legal = field(PRODUCT_FIELDS, "legal");
    const Field& category = field(PRODUCT_FIELDS, "category");
    const Field& name = field(PRODUCT_FIELDS, "name");
    const Field& desc = field(UPGRADE_FIELDS, "desc");
    const Field& attacker = field(ATTACK_FIELDS, "attacker_upgrade");
    const Field& capacity = field(STAFF_ROLE_FIELDS, "capacity");
    // clang-format off
    const struct { const char* label; const Field& field; Json control; Json want; bool present; bool error; } cases[] = {
        {"bool ticked",                legal,    true,          true,        true,  false},
        {"bool unticked",              legal,    false,         false,       true,  false},
        {"choice option",              category, "narkotyki",   "narkotyki", true,  false},
        {"choice with nothing chosen", category, nullptr,       "inne",      true,  false},
        {"upgrade none",               attacker, "",            "",          true,  false},
        {"upgrade kept as chosen",     attacker, "wytrychy",    "wytrychy",  true,  false},
        {"int trimmed",                price,    " 25 ",        25,          true,  false},
        {"int below its minimum",      price,    "-5",          nullptr,     true,  true},
        {"int not a number",           price,    "dużo",        nullptr,     true,  true},
        {"float with a comma",         demand,   "0,5",         0.5,         true,  false},
        {"float with a point",         demand,   " 0.25",       0.25,        true,  false},
        {"float over its maximum",     demand,   "1,5",         nullptr,     true,  true},
        {"text kept multi-line",       desc,     "a\nb",        "a\nb",      true,  false},
        {"name must not be empty",     name,     "  ",          nullptr,     true,  true},
        {"empty capacity left out",    capacity, "",            nullptr,     false, false},
        {"capacity given",             capacity, "30",          30,          true,  false},
    };
    // clang-format on
    for (const auto& c : cases) {
        FieldRead r = read_field(c.field, c.control);
        EXPECT_EQ(r.error.has_value(), c.error) << c.label << ": " << r.error.value_or("");
        EXPECT_EQ(r.present, c.present) << c.label;
        // Value is compared only when one was really read; for faulty and left-out fields the
        // table holds a placeholder null.
        if (!c.error && c.present) {
            EXPECT_EQ(r.value, c.want) << c.label;
        }
    }
    // Pins the whole message for one case, since the table checks merely that an error exists. It
    // quotes the field's label and names both bounds.
    EXPECT_EQ(*read_field(price, "-5").error, "„Cena rynkowa (NC)” musi być od 1 do 1000000.");
}

// Values and labels run in parallel, and selected is an index into both. Entry 0 is always
// expected to mean no upgrade.
TEST(EditorForms, UpgradeChoicesNameTheMissingOne) {
    Json content = shipped();
    const Field& attacker = field(ATTACK_FIELDS, "attacker_upgrade");
    Choices none = choices_for(attacker, "", content["upgrades"]);
    ASSERT_EQ(none.values.size(), 3u);  // "(brak)" and the two attack tools
    EXPECT_EQ(none.labels[0], "(brak)");
    EXPECT_EQ(none.values[1], "botnet");
    EXPECT_EQ(none.selected, 0);
    Choices set = choices_for(attacker, "wytrychy", content["upgrades"]);
    EXPECT_EQ(set.values[static_cast<size_t>(set.selected)], "wytrychy");
    // A stored key that no longer exists is appended after the three normal entries, at index 3,
    // and marked as missing. The form can then show what the attack refers to instead of falling
    // back to none.
    Choices gone = choices_for(attacker, "lom", content["upgrades"]);
    EXPECT_EQ(gone.labels.back(), "lom (nie istnieje)");
    EXPECT_EQ(gone.selected, 3);
    // A fixed choice takes its options from the field, so an empty object will do for the
    // upgrades. With null as the value, inne is selected.
    Choices category = choices_for(field(PRODUCT_FIELDS, "category"), nullptr, Json::object());
    EXPECT_EQ(category.values[static_cast<size_t>(category.selected)], "inne");
}

TEST(EditorForms, FormReadNamesTheFirstFaultyField) {
    std::vector<Json> controls;
    // One control per field, in table order, because read_form matches them by position. Tick
    // boxes and choices take the default as it is; the other kinds need it as text.
    for (const Field& f : PRODUCT_FIELDS)
        controls.push_back(f.type == Kind::Bool     ? Json(f.default_value)
                           : f.type == Kind::Choice ? Json(f.default_value)
                                                    : Json(value_text(f.default_value)));
    controls[3] = "0";    // cost below 1
    controls[4] = "-10";  // price below 1
    // Reading goes on after a fault, so both errors are collected. first_error is the position of
    // the earlier one, 3, which lets the form jump there.
    FormRead form = read_form(PRODUCT_FIELDS, controls);
    ASSERT_EQ(form.errors.size(), 2u);
    EXPECT_EQ(form.first_error, 3);
    // A faulty field is missing from the values, while the good ones are still delivered.
    EXPECT_FALSE(form.values.contains("cost"));
    EXPECT_EQ(form.values["name"], "Nowy towar");
}

// A key is the name in lower case, without Polish accents and with other characters turned into
// underscores. The last argument is the key the item has now, which does not count as taken.
TEST(EditorForms, KeysFromNamesStayUnique) {
    Json items = {{"piwo", 1}, {"wodka_shot", 1}};
    EXPECT_EQ(key_from_name("Wódka (shot)", Json::object(), ""), "wodka_shot");
    EXPECT_EQ(key_from_name("Wódka (shot)", items, ""), "wodka_shot_2");
    EXPECT_EQ(key_from_name("Wódka (shot)", items, "wodka_shot"), "wodka_shot")
        << "an item keeps its own key";
    items["wodka_shot_2"] = 1;
    // Numbering moves on past taken suffixes: with _2 in use the next free one is _3.
    EXPECT_EQ(unique_key("wodka_shot", items), "wodka_shot_3");
    // Keys may have at most 30 characters, so a full-length key is cut to 26 before the suffix is
    // added. That makes 28 here and leaves room for suffixes up to three digits.
    std::string long_key(30, 'a');
    items[long_key] = 1;
    EXPECT_EQ(unique_key(long_key, items), std::string(26, 'a') + "_2");
    // clang-format off
    const struct { const char* label; const char* key; const char* old; std::optional<std::string> want; } cases[] = {
        {"fine",                "nowy_towar", "x",    std::nullopt},
        {"one letter",          "X",          "piwo", "Identyfikator: 2-30 znaków, tylko małe litery, cyfry i _."},
        {"taken by another",    "piwo",       "old",  "Identyfikator „piwo” już istnieje."},
        {"its own key",         "piwo",       "piwo", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(key_error(c.key, c.old, items), c.want) << c.label;
}

// The columns are name, key and price; a staff role has no cost, so its wage is shown there.
TEST(EditorForms, ListRowsShowLevelsAndCost) {
    EXPECT_EQ(list_row({{"name", "Piwo"}, {"cost", 4}}, "piwo"),
              (std::vector<std::string>{"Piwo", "piwo", "4"}));
    EXPECT_EQ(list_row({{"name", "Barman"}, {"wage", 150}}, "barman"),
              (std::vector<std::string>{"Barman", "barman", "150"}));
    // Two entries read as 3 levels because the basic level 1 is not stored in the list. With the
    // flag off the count disappears, although the entries are still there.
    Json upgrade = {{"name", "Neon"},
                    {"cost", 100},
                    {"levels_enabled", true},
                    {"levels", {{{"cost", 1}}, {{"cost", 2}}}}};
    EXPECT_EQ(list_row(upgrade, "neon")[0], "Neon (poziomów: 3)");
    upgrade["levels_enabled"] = false;
    EXPECT_EQ(list_row(upgrade, "neon")[0], "Neon");
    // A name made of blanks would leave an empty cell, so the key stands in for it.
    EXPECT_EQ(list_row({{"name", " "}}, "strefa")[0], "strefa");
}

// Rows are counted from 0 but the first one describes level 2, so row r is level r + 2. In the gap
// case row 1 is the empty level 3, and the error points there rather than at the filled row after
// it.
TEST(EditorForms, LevelsDialogChecksRowsInOrder) {
    // Pads the given rows with empty ones to nine, so a case lists just the rows it cares about.
    auto rows = [](std::vector<LevelRow> filled) {
        filled.resize(9);
        return filled;
    };
    LevelsRead ok = read_levels(true, rows({{"1000", "5,5", " Lepszy "}, {"2000", "10", ""}}));
    // The message reads errors[0] only on failure, when the list is known to hold something.
    ASSERT_TRUE(ok.errors.empty()) << ok.errors[0];
    EXPECT_EQ(ok.levels, Json::parse(R"([{"cost":1000,"sp":5.5,"desc":"Lepszy","desc_en":""},
                                         {"cost":2000,"sp":10.0,"desc":"","desc_en":""}])"));
    // clang-format off
    const struct { const char* label; bool on; std::vector<LevelRow> rows; const char* error; int row; int column; } cases[] = {
        {"a gap before a filled row", true,  {{"1", "1", ""}, {}, {"3", "3", ""}},
         "Poziom 3 jest pusty, a poziom 4 wypełniony. Poziomy muszą iść po kolei.", 1, 0},
        {"cost without SP",           true,  {{"100", "", ""}},
         "Poziom 2: podaj koszt i SP (albo wyczyść cały wiersz).", 0, 1},
        {"SP not a number",           true,  {{"100", "dużo", ""}},
         "Poziom 2: „SP poziomu (dochodzi)” musi być liczbą.", 0, 1},
        {"on but empty",              true,  {},
         "Poziomy są włączone, ale żaden nie jest wypełniony. Wypełnij poziom 2 albo wyłącz poziomy.", 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        LevelsRead r = read_levels(c.on, rows(c.rows));
        ASSERT_FALSE(r.errors.empty()) << c.label;
        EXPECT_EQ(r.errors[0], c.error) << c.label;
        EXPECT_EQ(r.error_row, c.row) << c.label;
        // Columns follow the row's own order: 0 is the cost, 1 the SP. A row with a cost but no SP
        // points at 1.
        EXPECT_EQ(r.error_column, c.column) << c.label;
    }
    EXPECT_TRUE(read_levels(false, rows({})).errors.empty()) << "levels off may stay empty";
    // Totals run on from the start SP: 10 + 5 = 15, then + 2.5 = 17.5. An unreadable row shows a
    // question mark and adds nothing to the rows below, and an empty row has no text.
    EXPECT_EQ(
        level_totals(10, rows({{"1", "5", ""}, {"1", "x", ""}, {"2", "2,5", ""}})),
        (std::vector<std::string>{"Razem: 15 SP", "Razem: ?", "Razem: 17.5 SP", "", "", "", "", "", ""}));
}

// The attacker's own tool is needed anyway, so choosing it again among the requirements is dropped
// from the stored list.
TEST(EditorForms, RequirementsKeepTheAttackersOwnUpgradeOut) {
    Json attack = {{"attacker_upgrade", "wytrychy"}};
    EXPECT_EQ(attacker_requires({"botnet", "wytrychy"}, attack), Json({"botnet"}));
    Json upgrades = {{"botnet", {{"name", "Botnet"}, {"group", "atak"}}}};
    attack["attacker_requires"] = {"botnet"};
    attack["target_requires"] = Json::array();
    // The status line shows upgrade names instead of keys, and an empty list reads as nic.
    EXPECT_EQ(requirements_status(attack, upgrades),
              "Wymagania: atakujący – Botnet; atakowany – nic. Pamiętaj o zapisie (Ctrl+S).");
    EXPECT_EQ(requirement_list(upgrades).labels, std::vector<std::string>{"Botnet (Atak)"});
}

// Breaks the shipped content in five independent ways, validates it once, and checks that each
// message leads back to a page, an item key and a field. Messages carry display names, so the
// lookup has to turn Piwo back into piwo.
TEST(EditorForms, ValidationProblemsPointAtTheirFields) {
    Json content = shipped();
    content["products"]["piwo"]["price"] = -3;
    // The erased upgrade is still the tool of the wlamanie attack, so the problem is reported on
    // the attack and not among the upgrades.
    content["upgrades"].erase("wytrychy");
    content["balance"]["START_MONEY"] = -1;
    content["upgrades"]["neon"]["levels_enabled"] = true;
    content["upgrades"]["neon"]["levels"] = Json::array();
    // Both requirement lists are edited in one place, so the expected field is requirements and
    // not target_requires.
    content["attacks"]["donos"]["target_requires"] = {"nie_ma"};
    std::vector<std::string> problems = content::validate(content);
    // Returns the place of the first message with this beginning. Without a match it records a
    // failure and gives back an empty Place, so the remaining cases still run.
    auto place_of = [&](const std::string& start) {
        for (const std::string& p : problems)
            if (p.starts_with(start)) return problem_place(content, p);
        ADD_FAILURE() << "no problem starts with " << start;
        return Place{};
    };
    // clang-format off
    const struct { const char* label; const char* problem; int page; const char* item; const char* field; } cases[] = {
        {"product price",         "Towary / Piwo: ",        0, "piwo",     "price"},
        {"missing attack tool",   "Ataki / Włamanie do magazynu: ",     2, "wlamanie", "attacker_upgrade"},
        {"balance constant",      "Balans: ",               4, "",         "START_MONEY"},
        {"levels of an upgrade",  "Ulepszenia / Neon nad wejściem",      1, "neon",     "levels"},
        {"target requirement",    "Ataki / Donos na policję: ",        2, "donos",    "requirements"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Place p = place_of(c.problem);
        EXPECT_EQ(p.page, c.page) << c.label;
        EXPECT_EQ(p.item, c.item) << c.label;
        EXPECT_EQ(p.field, c.field) << c.label;
    }
    // This message names no item, so only the page of the staff roles is expected.
    EXPECT_EQ(problem_place(content, "Personel: brakuje stanowiska „barman” (silnik go potrzebuje).").page,
              3);
    // Styles is the last of seven categories, at index 6, but its page is 7 because the balance
    // page sits among them at 4. That page belongs to no category, hence the null below.
    EXPECT_EQ(page_of("styles"), 7);
    EXPECT_EQ(page_category(BALANCE_PAGE), nullptr);
}

}  // namespace
}  // namespace bw::desktop::editor
