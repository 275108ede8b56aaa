// The schema of the content file: one field descriptor per item field and per balance constant. The
// same tables build the editor's forms, validate the file and fill in defaults, so a field added here
// shows up everywhere by itself. Everything here is immutable after static initialisation and safe to
// read from any thread; do not read the tables from another unit's static initialisers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace bw {

// Kinds of field values.
//   Str: one line of text that must not be empty; Text: free text, may be empty; Int: whole number;
//   Float: number; Bool: truth value; Upgrade: key of an upgrade or empty; Choice: one of the options.
enum class Kind { Str, Text, Int, Float, Bool, Upgrade, Choice };

// "str", "text", "int", "float", "bool", "upgrade", "choice".
const char* kind_name(Kind kind);

struct Option {
    std::string value;
    std::string label;
};

// One row of the schema.
struct Field {
    std::string key;
    std::string label;  // Polish; shown in the editor and quoted by validation messages
    Kind type = Kind::Text;
    Json default_value;  // for a missing field and a new item, exactly as written (10 stays an integer)
    // Inclusive bounds of numbers, kept as written so that messages quote "0.1" and "100000".
    std::optional<Json> min;
    std::optional<Json> max;
    std::string help;             // empty: the editor shows the range instead
    std::vector<Option> options;  // Choice only, in order
    std::string group;            // Upgrade only: the upgrade group the field may point to
};

Field F(std::string key, std::string label, Kind type, Json default_value, std::optional<Json> min = {},
        std::optional<Json> max = {}, std::string help = {}, std::vector<Option> options = {},
        std::string group = {});

// The field with that key, or nullptr.
const Field* find_field(const std::vector<Field>& fields, std::string_view key);

// Option lists. Labels of UPGRADE_GROUPS and ZONE_ROLE_OPTIONS are shown to players through `word`.
extern const std::vector<Option> PRODUCT_CATEGORIES;
extern const std::vector<Option> UPGRADE_GROUPS;  // the tab on which a player sees an upgrade
extern const std::vector<Option> ZONE_ROLE_OPTIONS;

// Item schemas, in the order of their tables.
extern const std::vector<Field> PRODUCT_FIELDS;
extern const std::vector<Field> UPGRADE_FIELDS;
extern const std::vector<Field> ATTACK_FIELDS;
extern const std::vector<Field> STAFF_ROLE_FIELDS;
extern const std::vector<Field> SERVICE_FIELDS;
extern const std::vector<Field> ZONE_FIELDS;
extern const std::vector<Field> STYLE_FIELDS;
// One record per upgrade level from level 2 on.
extern const std::vector<Field> LEVEL_FIELDS;

struct Category {
    std::string key;  // "products", ...
    std::string title;
    std::string item_word;
    bool can_add = true;    // staff roles are fixed: the engine knows each by its key
    bool optional = false;  // a category that is not optional needs at least one item
    const std::vector<Field>* fields = nullptr;
};

// The seven categories, in the order of the file and of the editor.
extern const std::vector<Category> CATEGORIES;

// The category with that key, or nullptr.
const Category* find_category(std::string_view key);

// Roles the engine needs, in the order validation reports them missing.
extern const std::vector<std::string> REQUIRED_ROLES;

// Balance constants (balance.def), in table order.
extern const std::vector<Field> BALANCE;

template <Kind K>
using BalanceValue = std::conditional_t<K == Kind::Int, int64_t, double>;

// Every balance constant as a typed member named by its key (config().balance.START_MONEY).
struct Balance {
#define X(KEY, KIND, LABEL, DEF, MIN, MAX, HELP) BalanceValue<Kind::KIND> KEY{};
#include "content/balance.def"
#undef X

    // REQUIRES: `balance` is a normalised balance object (every key present, of its kind).
    static Balance from_json(const Json& balance);
};

}  // namespace bw
