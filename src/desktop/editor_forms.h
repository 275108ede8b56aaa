// The content editor's rules that need no window: how a schema field shows a value and reads it back
// from its control, item keys made from names, the list rows, the levels and requirements dialogs'
// checks, and which form field a validation problem points at. Pure functions of their arguments, so
// they are tested without a display; the editor's windows (editor.h) only carry them out. The editor's
// texts are Polish only: its users are the game's designers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "content/schema.h"

namespace bw::desktop::editor {

// The text a text control shows for a value: empty for null, numbers in the general number format
// (0.5, 15, 1e+06), texts as they are, anything else as its JSON text.
std::string value_text(const Json& value);

// The options of a choice control for a field holding `value`. For an upgrade field the first option
// is the empty value shown as "(brak)", then the upgrades of the field's group (key and name) in
// content order; a value that is none of them is added as "{value} (nie istnieje)".
struct Choices {
    std::vector<std::string> values;
    std::vector<std::string> labels;
    int selected = 0;  // the value's option, else the first
};
Choices choices_for(const Field& field, const Json& value, const Json& upgrades);

// What one control holds: a check box its truth value, a choice the selected option's value (null
// when nothing is selected), a text control its text.
using ControlValue = Json;

// One field read back from its control. `present` is false for a value the record leaves out (an
// empty text for `capacity`).
struct FieldRead {
    Json value;
    bool present = true;
    std::optional<std::string> error;
};
// Numbers are trimmed and read with "," as the decimal point; every value passes the content layer's
// coercion, whose messages are the errors.
FieldRead read_field(const Field& field, const ControlValue& control);

// A whole form read back: the values of the fields that read, every error, and the index of the first
// field with an error (-1 for none).
struct FormRead {
    Json values = Json::object();
    std::vector<std::string> errors;
    int first_error = -1;
};
// REQUIRES: controls.size() == fields.size().
FormRead read_form(const std::vector<Field>& fields, const std::vector<ControlValue>& controls);

// The text shown in the range hint and in F1 help of a field: its help, else "Zakres: od {min} do
// {max}." when it has a minimum, else empty.
std::string field_help(const Field& field);

// A key made unique among `items`: the base itself when free (or equal to `own`), else the base cut to
// 26 characters with "_2", "_3" ... until free.
std::string unique_key(const std::string& base, const Json& items, const std::string& own = "");

// The key a fresh item takes from its name: the name's slug made unique.
std::string key_from_name(const std::string& name, const Json& items, const std::string& own);

// "Identyfikator: ..." problems of a key typed for an item whose key was `old_key`; empty when fine.
std::optional<std::string> key_error(const std::string& key, const std::string& old_key, const Json& items);

// The name an item shows: its trimmed name, else its key.
std::string item_name(const Json& item, const std::string& key);

// The list row of an item: the name (with " (poziomów: n)" when its levels are on and present), the key,
// and its cost, else its wage, else empty.
std::vector<std::string> list_row(const Json& item, const std::string& key);

// "Towar" from "towar": the first letter in upper case, Polish letters included.
std::string capitalized(const std::string& word);

// The editor's pages in order: the seven categories with the balance page fifth.
inline constexpr int PAGE_COUNT = 8;
inline constexpr int BALANCE_PAGE = 4;
// The category of a page, or nullptr for the balance page.
const Category* page_category(int page);
// The page showing a category key ("balance" for the balance page), or -1.
int page_of(const std::string& category);

// Where the editor puts the focus for a validation problem: a page, an item and a field key, or one of
// the special places "levels" (the levels button) and "requirements" (the requirements button); an empty
// item means the page's list (or, on the balance page, the field named by `field`).
struct Place {
    int page = -1;  // -1: the problem names nothing the editor can show
    std::string item;
    std::string field;
};
Place problem_place(const Json& content, const std::string& problem);

// One row of the levels dialog as typed.
struct LevelRow {
    std::string cost;
    std::string sp;
    std::string desc;
};
// The outcome of the levels dialog's OK: the level records, or the errors with the first faulty row
// (0 for level 2) and its column (0 cost, 1 sp, 2 description).
struct LevelsRead {
    Json levels = Json::array();
    std::vector<std::string> errors;
    int error_row = -1;
    int error_column = 0;
};
LevelsRead read_levels(bool enabled, const std::vector<LevelRow>& rows);
// The running totals shown beside the rows: "Razem: {total:g} SP", "Razem: ?" for an SP that is not
// a number, empty for an empty row.
std::vector<std::string> level_totals(double start_sp, const std::vector<LevelRow>& rows);
// The levels dialog's rows for an upgrade: its levels' values, then empty rows up to level 10.
std::vector<LevelRow> level_rows(const Json& upgrade);

// The requirements dialog: every upgrade as "{name} ({tab})" in content order, with the keys.
struct RequirementList {
    std::vector<std::string> keys;
    std::vector<std::string> labels;
};
RequirementList requirement_list(const Json& upgrades);
// The ticked keys of the attacker's list as stored: without the attack's own `attacker_upgrade`.
Json attacker_requires(const std::vector<std::string>& ticked, const Json& attack);
// "Wymagania: atakujący – {names}; atakowany – {names}. ..." for the status bar.
std::string requirements_status(const Json& attack, const Json& upgrades);

}  // namespace bw::desktop::editor
