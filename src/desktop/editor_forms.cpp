/*
 * Carries content records out to the editor's controls and brings typed values back as records.
 * value_text, choices_for and level_rows prepare what is shown; read_form, by way of read_field,
 * and read_levels take it back, handing what was typed to the content layer's coercion and
 * collecting its messages as errors. The key helpers keep item identifiers distinct, and
 * problem_place turns a validation message back into a page, item and field by matching its
 * wording.
 */
#include "desktop/editor_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/i18n.h"
#include "content/content.h"

namespace bw::desktop::editor {

namespace {

// problem_place looks for labels wrapped in exactly these marks, so they have to be the ones the
// validation messages use, or no label would match.
const char* const LQ = "„";
const char* const RQ = "”";

std::string quoted(const std::string& s) {
    return LQ + s + RQ;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string text_of(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A number typed the Polish way ("0,5") as the content layer reads it.
std::string number_text(const std::string& text) {
    // Every comma is changed and nothing else: " 1,5 " becomes "1.5", but "1.234,5" becomes
    // "1.234.5", which level_totals then refuses as a number.
    std::string out = trimmed(text);
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

}  // namespace

// Strings return before the fallback to dump, which would put quotes around them, and floats come
// before is_number, which is true for them too.
std::string value_text(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        double v = value.get<double>();
        // 1234567.5 comes out as "1.23457e+06", which reads back as 1234570, so the full form is
        // returned; 0.5 reads back unchanged and stays "0.5".
        std::string general = format_value(Arg(v), "g");
        // The general format keeps six digits; a value with more shows in full, so that applying a
        // form never changes a number nobody touched.
        if (std::strtod(general.c_str(), nullptr) == v) return general;
        return float_repr(v);
    }
    if (value.is_number()) return value.dump();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return value.dump();
}

Choices choices_for(const Field& field, const Json& value, const Json& upgrades) {
    Choices c;
    if (field.type == Kind::Upgrade) {
        c.values.push_back("");
        c.labels.push_back("(brak)");
        if (upgrades.is_object())
            for (const auto& [key, up] : upgrades.items()) {
                if (!up.is_object() || up.value("group", std::string("lokal")) != field.group) continue;
                c.values.push_back(key);
                c.labels.push_back(item_name(up, key));
            }
    } else {
        for (const Option& o : field.options) {
            c.values.push_back(o.value);
            c.labels.push_back(o.label);
        }
    }
    // Option values are texts, so a number is looked up by its JSON text, 3 as "3". Null stands
    // for the field's default, or an empty text when that is not a string.
    std::string v = value.is_null()     ? text_of(field.default_value)
                    : value.is_string() ? text_of(value)
                                        : value.dump();
    auto it = std::find(c.values.begin(), c.values.end(), v);
    if (it == c.values.end()) {
        c.values.push_back(v);
        c.labels.push_back(v + " (nie istnieje)");
        c.selected = static_cast<int>(c.values.size()) - 1;
    } else {
        c.selected = static_cast<int>(it - c.values.begin());
    }
    return c;
}

// Puts the control's value into a shape for try_coerce, which then decides. The result holds an
// error, a value, or neither when the field is left out; read_form therefore checks error before
// present.
FieldRead read_field(const Field& field, const ControlValue& control) {
    FieldRead r;
    Json raw = control;
    switch (field.type) {
        case Kind::Bool:
            raw = control.is_boolean() ? control : Json(false);
            break;
        case Kind::Choice:
        case Kind::Upgrade:
            if (control.is_null()) raw = field.default_value;
            break;
        case Kind::Int:
        case Kind::Float: {
            std::string text = number_text(text_of(control));
            // An emptied capacity means the record has no such key; an empty text in another
            // number field goes on to the coercion.
            if (text.empty() && field.key == "capacity") {
                r.present = false;
                return r;
            }
            raw = text;
            break;
        }
        case Kind::Str:
        case Kind::Text:
            break;
    }
    Json out;
    if (auto err = content::try_coerce(field, raw, out)) {
        r.error = *err;
    } else {
        r.value = std::move(out);
    }
    return r;
}

// Goes on after an error so that the user sees the whole list at once. A failed or left-out field
// has no entry in values; without errors a missing key thus means left out, and
// CategoryPage::apply erases it from the record.
FormRead read_form(const std::vector<Field>& fields, const std::vector<ControlValue>& controls) {
    FormRead form;
    for (size_t i = 0; i < fields.size(); ++i) {
        FieldRead r = read_field(fields[i], controls[i]);
        if (r.error) {
            form.errors.push_back(*r.error);
            if (form.first_error < 0) form.first_error = static_cast<int>(i);
        } else if (r.present) {
            form.values[fields[i].key] = std::move(r.value);
        }
    }
    return form;
}

std::string field_help(const Field& field) {
    if (!field.help.empty()) return field.help;
    if (!field.min) return "";
    std::string max = field.max ? content::bound_text(*field.max) : "";
    return "Zakres: od " + content::bound_text(*field.min) + " do " + max + ".";
}

std::string unique_key(const std::string& base, const Json& items, const std::string& own) {
    auto taken = [&](const std::string& k) { return k != own && items.is_object() && items.contains(k); };
    if (!taken(base)) return base;
    // 26 characters, "_" and up to three digits stay within the 30 that key_error's message
    // allows: a taken base of 30 characters becomes its first 26 and "_2", 28 in all.
    std::string stem = base.substr(0, std::min<size_t>(base.size(), 26));
    for (int n = 2;; ++n) {
        std::string k = stem + "_" + std::to_string(n);
        if (!taken(k)) return k;
    }
}

std::string key_from_name(const std::string& name, const Json& items, const std::string& own) {
    return unique_key(content::slug(trimmed(name)), items, own);
}

// Checks the key's form before its use by another item and returns one message at most. Without
// the item's present key as old_key, an unchanged key would count as a duplicate.
std::optional<std::string> key_error(const std::string& key, const std::string& old_key, const Json& items) {
    if (!content::valid_key(key)) return "Identyfikator: 2-30 znaków, tylko małe litery, cyfry i _.";
    if (key != old_key && items.is_object() && items.contains(key))
        return "Identyfikator " + quoted(key) + " już istnieje.";
    return std::nullopt;
}

std::string item_name(const Json& item, const std::string& key) {
    if (item.is_object()) {
        auto it = item.find("name");
        if (it != item.end() && it->is_string()) {
            std::string name = trimmed(it->get<std::string>());
            if (!name.empty()) return name;
        }
    }
    return key;
}

std::vector<std::string> list_row(const Json& item, const std::string& key) {
    std::string name = item_name(item, key);
    if (item.is_object() && item.value("levels_enabled", false)) {
        auto levels = item.find("levels");
        // The array starts at level 2, so one is added for the first level: three records show as
        // "(poziomów: 4)".
        if (levels != item.end() && levels->is_array() && !levels->empty())
            name += " (poziomów: " + std::to_string(levels->size() + 1) + ")";
    }
    std::string cost;
    if (item.is_object()) {
        for (const char* k : {"cost", "wage"}) {
            auto it = item.find(k);
            if (it != item.end() && !it->is_null()) {
                cost = value_text(*it);
                break;
            }
        }
    }
    return {name, key, cost};
}

std::string capitalized(const std::string& word) {
    if (word.empty()) return word;
    // The first letter of an item word is ASCII in every category; keep the rest as it is.
    std::string out = word;
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The balance page has no entry in CATEGORIES, so the pages after it shift down by one: page 3 is
// entry 3, page 4 has none and page 5 is entry 4. A page out of range also gives nullptr.
const Category* page_category(int page) {
    if (page < 0 || page >= PAGE_COUNT || page == BALANCE_PAGE) return nullptr;
    return &CATEGORIES[static_cast<size_t>(page < BALANCE_PAGE ? page : page - 1)];
}

int page_of(const std::string& category) {
    if (category == "balance") return BALANCE_PAGE;
    for (int p = 0; p < PAGE_COUNT; ++p)
        if (const Category* c = page_category(p); c && c->key == category) return p;
    return -1;
}

// Works from the wording alone: "title: ..." names a page, "title / item: ..." an item on it, and
// the text after the item's name a field. A step without a match returns what is known so far. A
// change to the wording of the validation messages has to be followed here.
Place problem_place(const Json& content, const std::string& problem) {
    Place place;
    // "Balans: „Label” ..." names a constant.
    if (problem.starts_with("Balans: ")) {
        place.page = BALANCE_PAGE;
        for (const Field& f : BALANCE) {
            if (problem.find(quoted(f.label)) != std::string::npos) {
                place.field = f.key;
                break;
            }
        }
        return place;
    }
    for (int p = 0; p < PAGE_COUNT; ++p) {
        const Category* cat = page_category(p);
        if (!cat || (!problem.starts_with(cat->title + ":") && !problem.starts_with(cat->title + " / ")))
            continue;
        place.page = p;
        if (!problem.starts_with(cat->title + " / ")) return place;
        std::string rest = problem.substr(cat->title.size() + 3);
        auto items_it = content.find(cat->key);
        if (items_it == content.end() || !items_it->is_object()) return place;
        // The longest name that fits: one item's name may begin with another's.
        size_t best = 0;
        for (const auto& [key, item] : items_it->items()) {
            std::string prefix = item_name(item, key) + ": ";
            // The prefix includes ": ", so best is also where the rest of the message starts. Of
            // two items with the same name the first is kept, as only a longer prefix replaces it.
            if (rest.starts_with(prefix) && prefix.size() > best) {
                best = prefix.size();
                place.item = key;
            }
        }
        if (place.item.empty()) return place;
        std::string what = rest.substr(best);
        if (what.starts_with("poziom")) {
            place.field = "levels";
        } else if (what.starts_with("wymaganie") || what.starts_with("wymagania")) {
            place.field = "requirements";
        } else {
            for (const Field& f : *cat->fields) {
                if (what.starts_with(quoted(f.label))) {
                    place.field = f.key;
                    break;
                }
            }
        }
        return place;
    }
    return place;
}

// Errors pile up while error_row and error_column stay at the first one. A row whose coercion
// fails still adds its partial record, so levels is fit for use only when errors is empty.
LevelsRead read_levels(bool enabled, const std::vector<LevelRow>& rows) {
    LevelsRead out;
    auto fail = [&](std::string message, int row, int column) {
        out.errors.push_back(std::move(message));
        if (out.error_row < 0) {
            out.error_row = row;
            out.error_column = column;
        }
    };
    int gap = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int n = static_cast<int>(i) + 2;
        std::string cost = number_text(rows[i].cost);
        std::string sp = number_text(rows[i].sp);
        std::string desc = trimmed(rows[i].desc);
        if (cost.empty() && sp.empty() && desc.empty()) {
            // Blank rows may end the list, so the first one is only remembered. If row 1 is blank
            // and row 2 filled, the message names level 3 as empty and level 4 as filled, and the
            // loop ends so that one gap is reported once.
            if (gap < 0) gap = static_cast<int>(i);
            continue;
        }
        if (gap >= 0) {
            fail("Poziom " + std::to_string(gap + 2) + " jest pusty, a poziom " + std::to_string(n) +
                     " wypełniony. Poziomy muszą iść po kolei.",
                 gap, 0);
            break;
        }
        if (cost.empty() || sp.empty()) {
            fail("Poziom " + std::to_string(n) + ": podaj koszt i SP (albo wyczyść cały wiersz).",
                 static_cast<int>(i), cost.empty() ? 0 : 1);
            continue;
        }
        Json level = Json::object();
        // The order has to match the first three LEVEL_FIELDS, and the index doubles as the error
        // column.
        const std::string texts[] = {cost, sp, desc};
        for (int c = 0; c < 3; ++c) {
            const Field& f = LEVEL_FIELDS[static_cast<size_t>(c)];
            Json v;
            if (auto err = content::try_coerce(f, Json(texts[c]), v)) {
                fail("Poziom " + std::to_string(n) + ": " + *err, static_cast<int>(i), c);
            } else {
                level[f.key] = std::move(v);
            }
        }
        level["desc_en"] = "";
        out.levels.push_back(std::move(level));
    }
    if (enabled && out.levels.empty() && out.errors.empty())
        fail("Poziomy są włączone, ale żaden nie jest wypełniony. Wypełnij poziom 2 albo wyłącz poziomy.", 0,
             0);
    return out;
}

// The total passes over a faulty row as if it added nothing: starting from 1, the rows "0,5", "x"
// and "2" show 1.5, a question mark and 3.5.
std::vector<std::string> level_totals(double start_sp, const std::vector<LevelRow>& rows) {
    std::vector<std::string> out;
    double total = start_sp;
    for (const LevelRow& row : rows) {
        std::string cost = number_text(row.cost);
        std::string sp = number_text(row.sp);
        if (cost.empty() && sp.empty()) {
            out.emplace_back();
            continue;
        }
        char* end = nullptr;
        double v = sp.empty() ? 0 : std::strtod(sp.c_str(), &end);
        // The empty check comes first because end is still null in that case. The others refuse
        // trailing text such as "2a" and input that strtod reads as infinity or not-a-number.
        if (sp.empty() || *end != '\0' || !std::isfinite(v)) {
            out.emplace_back("Razem: ?");
            continue;
        }
        total += v;
        out.push_back("Razem: " + format_value(Arg(total), "g") + " SP");
    }
    return out;
}

std::vector<LevelRow> level_rows(const Json& upgrade) {
    std::vector<LevelRow> rows;
    auto levels = upgrade.find("levels");
    if (levels != upgrade.end() && levels->is_array())
        for (const Json& l : *levels) {
            // The result has exactly MAX_LEVELS - 1 rows, one for each level above the first: the
            // loop stops at that count and resize pads a shorter list with blank rows.
            if (rows.size() >= static_cast<size_t>(content::MAX_LEVELS - 1)) break;
            rows.push_back({value_text(l.value("cost", Json())), value_text(l.value("sp", Json())),
                            value_text(l.value("desc", Json()))});
        }
    rows.resize(static_cast<size_t>(content::MAX_LEVELS - 1));
    return rows;
}

RequirementList requirement_list(const Json& upgrades) {
    RequirementList list;
    if (!upgrades.is_object()) return list;
    for (const auto& [key, up] : upgrades.items()) {
        std::string group = up.is_object() ? up.value("group", std::string("lokal")) : "lokal";
        std::string tab = group;
        for (const Option& o : UPGRADE_GROUPS)
            if (o.value == group) tab = o.label;
        list.keys.push_back(key);
        list.labels.push_back(item_name(up, key) + " (" + tab + ")");
    }
    return list;
}

Json attacker_requires(const std::vector<std::string>& ticked, const Json& attack) {
    // The stored key is trimmed before the comparison, so blanks around it do not let the attack's
    // own upgrade into the list.
    std::string own = attack.is_object() ? trimmed(text_of(attack.value("attacker_upgrade", Json("")))) : "";
    Json out = Json::array();
    for (const std::string& k : ticked)
        if (k != own) out.push_back(k);
    return out;
}

std::string requirements_status(const Json& attack, const Json& upgrades) {
    auto names = [&](const char* key) {
        std::string out;
        auto it = attack.find(key);
        if (it != attack.end() && it->is_array())
            for (const Json& k : *it) {
                std::string text = text_of(k);
                auto up = upgrades.find(text);
                out += (out.empty() ? "" : ", ") + (up == upgrades.end() ? text : item_name(*up, text));
            }
        return out.empty() ? std::string("nic") : out;
    };
    return "Wymagania: atakujący – " + names("attacker_requires") + "; atakowany – " +
           names("target_requires") + ". Pamiętaj o zapisie (Ctrl+S).";
}

}  // namespace bw::desktop::editor
