/*
 * Turns the designer's JSON into a record the engine can rely on. After a file is read and parsed,
 * `validate` walks the whole record and collects messages, while `normalized` walks it again,
 * converts values, fills in defaults and throws at the first error. Both follow the schema's field
 * tables and share `try_coerce`, so a value is judged alike in either pass. Checks across
 * sections, such as attack requirements against upgrades or zones against the starting area, are
 * made only by `validate`, which therefore has to run first. Saving and making keys from names
 * stand apart from this path.
 */
#include "content/content.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/i18n.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace bw::content {

const fs::path CONTENT_FILE = velmora_path("content.json");

namespace {

const char* const LQ = "„";  // U+201E
const char* const RQ = "”";  // U+201D

std::string in_quotes(std::string_view s) {
    return std::string(LQ) + std::string(s) + RQ;
}

// Everything Python-style str.strip() treats as white space, so that a name pasted with a no-break
// space or an ideographic space is trimmed like one typed with ordinary spaces.
constexpr std::array<std::string_view, 18> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view IDEOGRAPHIC_SPACE = "\xE3\x80\x80";

// Covers tab to carriage return and the separator controls 0x1C to 0x1F, which C's isspace leaves
// out but Python's strip() removes.
bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// Gives the length in bytes of one white-space character at the front, or 0 when there is none. A
// no-break space gives 2, so trim never cuts a multi-byte character in half.
size_t space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.front())) return 1;
    for (std::string_view w : WIDE_SPACES) {
        if (s.starts_with(w)) return w.size();
    }
    return s.starts_with(IDEOGRAPHIC_SPACE) ? IDEOGRAPHIC_SPACE.size() : 0;
}

// Matches whole byte sequences at the end. In valid UTF-8 each of them begins with a lead byte, so
// a match cannot be the tail of some other character.
size_t space_suffix(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.back())) return 1;
    for (std::string_view w : WIDE_SPACES) {
        if (s.ends_with(w)) return w.size();
    }
    return s.ends_with(IDEOGRAPHIC_SPACE) ? IDEOGRAPHIC_SPACE.size() : 0;
}

// Each loop removes one character at a time and stops when the length returned is 0, which also
// happens once the text is used up.
std::string trim(std::string_view s) {
    while (size_t n = space_prefix(s))
        s.remove_prefix(n);
    while (size_t n = space_suffix(s))
        s.remove_suffix(n);
    return std::string(s);
}

// A JSON value as text, the way a designer reads it: texts as they are, null as nothing.
std::string as_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "";
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::boolean:
            // Written with a capital, as Python writes them.
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(v.get<int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<uint64_t>());
        default:
            return dump_compact(v);
    }
}

// Follows Python's idea of truth: zero, null and empty texts, lists and objects are false. Any
// text with a character in it is true, even "0" or "false".
bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        // Json::empty() is false for every text, so texts are checked by their length.
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return true;
    }
}

// JSON numbers only: true and false are not amounts.
bool is_number(const Json& v) {
    return v.is_number();
}

// Out of range is kept apart from not a number so that the designer can be told the allowed range
// when the text was a proper number but far too large.
enum class Parsed { ok, not_number, out_of_range };

// Accepts an optional sign and plain digits, with white space around them: " +12 " gives 12, while
// "12a", "+-5" and "3.0" are not numbers. The sign is handled here because from_chars does not
// accept a plus.
Parsed parse_int_text(const std::string& raw, int64_t& out) {
    std::string s = trim(raw);
    size_t start = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        start = 1;
    }
    if (start == s.size()) return Parsed::not_number;
    for (size_t i = start; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return Parsed::not_number;
    }
    // The minus is put back before parsing because the lowest int64_t, -9223372036854775808, fits
    // only with its sign; its digits alone would be out of range.
    std::string digits = (negative ? "-" : "") + s.substr(start);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec == std::errc::result_out_of_range) return Parsed::out_of_range;
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return Parsed::not_number;
    return Parsed::ok;
}

Parsed parse_float_text(const std::string& raw, double& out) {
    std::string s = trim(raw);
    if (!s.empty() && s[0] == '+') {
        s.erase(0, 1);
        // Once the plus has been removed, "+-5" would look like a valid -5. The next test refuses
        // "++5" in the same way.
        if (!s.empty() && s[0] == '-') return Parsed::not_number;
    }
    if (s.empty() || s[0] == '+') return Parsed::not_number;
    // from_chars would take "inf" and "nan"; a designer means neither.
    for (char c : s) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' || c == 'E' ||
              c == '+')) {
            return Parsed::not_number;
        }
    }
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // Tested before the range so that leftovers decide first: "1e999" is out of range, but
    // "1e999-" is not a number at all. A text such as "5-3" passes the character filter and is
    // stopped here.
    if (ptr != s.data() + s.size()) return Parsed::not_number;
    if (ec == std::errc::result_out_of_range) return Parsed::out_of_range;
    if (ec != std::errc() || !std::isfinite(out)) return Parsed::not_number;
    return Parsed::ok;
}

std::string number_message(const Field& f) {
    return in_quotes(f.label) + " musi być liczbą.";
}

// Needs at least one bound: the last line reads the upper one without testing it. Callers get here
// only after has_bounds or after a bound was broken.
std::string range_message(const Field& f) {
    if (f.min && f.max)
        return in_quotes(f.label) + " musi być od " + bound_text(*f.min) + " do " + bound_text(*f.max) + ".";
    if (f.min) return in_quotes(f.label) + " musi być co najmniej " + bound_text(*f.min) + ".";
    return in_quotes(f.label) + " może być najwyżej " + bound_text(*f.max) + ".";
}

bool has_bounds(const Field& f) {
    return f.min.has_value() || f.max.has_value();
}

// -1 when v is below the bound, 1 when above, 0 when equal; integers compare exactly.
int compare_int(int64_t v, const Json& bound) {
    if (bound.is_number_integer() && !bound.is_number_unsigned()) {
        int64_t b = bound.get<int64_t>();
        return v < b ? -1 : (v > b ? 1 : 0);
    }
    // A bound that is fractional or stored as unsigned is compared as a double, which is exact for
    // whole numbers up to 2^53.
    double b = bound.get<double>();
    double d = static_cast<double>(v);
    return d < b ? -1 : (d > b ? 1 : 0);
}

int compare_float(double v, const Json& bound) {
    double b = bound.get<double>();
    return v < b ? -1 : (v > b ? 1 : 0);
}

// Each kind of JSON value is first reduced to an int64_t and a Parsed result, so messages and
// bounds are dealt with once at the end. `out` is written only on success. Null, booleans, lists
// and objects are not numbers.
std::optional<std::string> coerce_int(const Field& f, const Json& value, Json& out) {
    int64_t v = 0;
    Parsed p = Parsed::ok;
    // Unsigned comes first because nlohmann's is_number_integer is true for unsigned values as
    // well, and reading a huge one as int64_t would wrap it to a negative number.
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            p = Parsed::out_of_range;
        } else {
            v = static_cast<int64_t>(u);
        }
    } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // Fractions are cut toward zero: 3.9 becomes 3 and -3.9 becomes -3. The same number
        // written as the text "3.9" is refused by parse_int_text.
        double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            p = Parsed::out_of_range;
        } else {
            v = static_cast<int64_t>(d);
        }
    } else if (value.is_string()) {
        p = parse_int_text(value.get<std::string>(), v);
    } else {
        p = Parsed::not_number;
    }
    // Without bounds there is no range to name, and range_message could not be built, so the
    // general message is used.
    if (p == Parsed::out_of_range) return has_bounds(f) ? range_message(f) : number_message(f);
    if (p == Parsed::not_number) return number_message(f);
    // Bounds are inclusive and apply to the converted value: with a maximum of 3, the number 3.9
    // passes as 3.
    if ((f.min && compare_int(v, *f.min) < 0) || (f.max && compare_int(v, *f.max) > 0))
        return range_message(f);
    out = v;
    return std::nullopt;
}

// Works like coerce_int but keeps fractions. The result is stored as a floating-point number even
// when the source held a whole one.
std::optional<std::string> coerce_float(const Field& f, const Json& value, Json& out) {
    double v = 0;
    Parsed p = Parsed::ok;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        p = parse_float_text(value.get<std::string>(), v);
    } else {
        p = Parsed::not_number;
    }
    if (p == Parsed::out_of_range) return has_bounds(f) ? range_message(f) : number_message(f);
    if (p == Parsed::not_number) return number_message(f);
    if ((f.min && compare_float(v, *f.min) < 0) || (f.max && compare_float(v, *f.max) > 0)) {
        return range_message(f);
    }
    out = v;
    return std::nullopt;
}

// A static object lets category_items return a reference when there is nothing to refer to.
const Json& empty_object() {
    static const Json e = Json::object();
    return e;
}

// The category's items, or an empty object when the key is missing or null.
const Json& category_items(const Json& content, const std::string& key) {
    auto it = content.find(key);
    // A section of the wrong type is also treated as empty. Callers that must report it look at
    // the type themselves before calling.
    if (it == content.end() || it->is_null() || !it->is_object()) return empty_object();
    return *it;
}

const Json& balance_object(const Json& content) {
    return category_items(content, "balance");
}

// An item's display name for messages: its name when it has one, else its key.
std::string item_name(const Json& item, const std::string& key) {
    if (item.is_object()) {
        auto it = item.find("name");
        if (it != item.end()) {
            std::string name = trim(as_text(*it));
            if (!name.empty()) return name;
        }
    }
    return key;
}

std::string option_label(const std::vector<Option>& options, const std::string& value) {
    for (const Option& o : options) {
        if (o.value == value) return o.label;
    }
    return value;
}

// An upgrade with a missing or blank group counts as "lokal", so it can still be matched against
// the group an attack field asks for.
std::string upgrade_group(const Json& upgrade) {
    std::string group;
    if (upgrade.is_object()) {
        auto it = upgrade.find("group");
        if (it != upgrade.end()) group = trim(as_text(*it));
    }
    return group.empty() ? "lokal" : group;
}

// Checks that the upgrades an attack refers to exist and, for its upgrade fields, that they come
// from the right group. `attack` must already be known to be an object. Problems are appended, and
// a bad entry does not stop the rest from being checked.
void validate_attack(const Json& attack, const std::string& prefix, const Json& upgrades,
                     std::vector<std::string>& problems) {
    const std::pair<const char*, const char*> requirements[] = {{"attacker_requires", "Atakujący"},
                                                                {"target_requires", "Atakowany"}};
    for (const auto& [key, who] : requirements) {
        auto it = attack.find(key);
        if (it == attack.end() || it->is_null()) continue;
        if (!it->is_array()) {
            problems.push_back(prefix + ": wymagania (" + who + ") muszą być listą.");
            continue;
        }
        for (const Json& req : *it) {
            std::string k = as_text(req);
            // The entry itself must be a text. The converted `k` lets a number or a list that was
            // put there by mistake be quoted in the message.
            if (!req.is_string() || !upgrades.contains(k)) {
                problems.push_back(prefix + ": wymaganie " + in_quotes(std::string(who) + " musi mieć") +
                                   " wskazuje nieistniejące ulepszenie " + in_quotes(k) + ".");
            }
        }
    }
    for (const Field& f : ATTACK_FIELDS) {
        if (f.type != Kind::Upgrade) continue;
        auto it = attack.find(f.key);
        if (it == attack.end()) continue;
        std::string k = trim(as_text(*it));
        // Blank means that no upgrade was chosen, which is allowed here.
        if (k.empty()) continue;
        auto up = upgrades.find(k);
        if (up == upgrades.end()) {
            problems.push_back(prefix + ": " + in_quotes(f.label) + " wskazuje nieistniejące ulepszenie " +
                               in_quotes(k) + ".");
        } else if (upgrade_group(*up) != f.group) {
            problems.push_back(prefix + ": " + in_quotes(f.label) + " musi wskazywać ulepszenie z zakładki " +
                               option_label(UPGRADE_GROUPS, f.group) + " (" + in_quotes(item_name(*up, k)) +
                               " jest gdzie indziej).");
        }
    }
}

// Line and column (in characters) of a byte offset, both counted from 1.
std::pair<size_t, size_t> position_of(const std::string& text, size_t offset) {
    // An error at the end of the input may point past the last byte.
    offset = std::min(offset, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Produces the engine's form of one item, or throws ContentError naming the category and the item.
Json normalized_item(const Category& cat, const Json& item, const std::string& key) {
    const std::string prefix = cat.title + " / " + item_name(item, key) + ": ";
    if (!item.is_object()) throw ContentError(prefix + "element musi być obiektem JSON.");
    // Starting from a copy keeps keys the schema does not know. Known fields are then overwritten
    // with their converted values.
    Json out = item;
    const bool roles = cat.key == "staff_roles";
    for (const Field& f : *cat.fields) {
        auto it = item.find(f.key);
        if (it != item.end()) {
            Json v;
            if (auto err = try_coerce(f, *it, v)) throw ContentError(prefix + *err);
            out[f.key] = std::move(v);
        } else if (!roles && !(cat.key == "products" && f.key == "category")) {
            out[f.key] = f.default_value;
        }
    }
    if (cat.key == "products" && !item.contains("category")) {
        // Reads `legal` from `out`, after the loop has converted it or filled it in, and not from
        // the raw item.
        out["category"] = truthy(out["legal"]) ? "inne" : "narkotyki";
    }
    if (cat.key == "attacks") {
        // Both lists exist after this step, empty when the source has none, and hold texts only.
        for (const char* k : {"attacker_requires", "target_requires"}) {
            Json list = Json::array();
            auto it = item.find(k);
            if (it != item.end() && !it->is_null()) {
                if (!it->is_array()) throw ContentError(prefix + "wymagania muszą być listą.");
                for (const Json& req : *it)
                    list.push_back(as_text(req));
            }
            out[k] = std::move(list);
        }
        // A single key given under target_required_upgrade is folded into the target_requires list
        // and its own entry removed. This has to follow the loop above, which replaces that list.
        auto old = item.find("target_required_upgrade");
        if (old != item.end()) {
            std::string k = trim(as_text(*old));
            out.erase("target_required_upgrade");
            // The reference is taken after the erase, since erasing may move the remaining entries
            // of the object.
            Json& reqs = out["target_requires"];
            // Blank keys are dropped and a key already in the list is not added twice: a list with
            // "x1" plus a single "x1" stays at one entry.
            if (!k.empty() && std::find(reqs.begin(), reqs.end(), Json(k)) == reqs.end()) reqs.push_back(k);
        }
    }
    if (cat.key == "upgrades") {
        // From here on every upgrade has the levels switch, both level 1 texts and a levels list,
        // even if the source had none of them.
        out["levels_enabled"] = truthy(item.value("levels_enabled", Json(false)));
        for (const char* k : {"level1_desc", "level1_desc_en"}) {
            auto it = item.find(k);
            out[k] = it == item.end() ? std::string() : trim(as_text(*it));
        }
        try {
            out["levels"] = normalized_levels(item.value("levels", Json()));
        } catch (const ContentError& e) {
            // normalized_levels knows only the level's number, so the category and the item's name
            // are added here.
            throw ContentError(prefix + e.what());
        }
    }
    return out;
}

}  // namespace

// Lengths are counted in bytes, which equals characters because only ASCII passes: "dj_2" is
// valid, while "a", "DJ" and any Polish letter are refused.
bool valid_key(std::string_view key) {
    if (key.size() < 2 || key.size() > 30) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::string bound_text(const Json& bound) {
    if (bound.is_number_float()) return bound.dump();
    return as_text(bound);
}

Json load(const fs::path& path) {
    std::error_code ec;
    // The error_code form does not throw, so trouble with the path reaches the caller as a
    // FileError like the other read failures.
    if (!fs::exists(path, ec)) {
        throw FileError("Nie można wczytać zawartości gry: plik " + in_quotes(path.string()) +
                        " nie istnieje.");
    }
    if (fs::is_directory(path, ec)) {
        throw FileError("Nie można wczytać zawartości gry: " + in_quotes(path.string()) +
                        " jest folderem, a nie plikiem.");
    }
    std::string text;
    try {
        text = read_text(path);
    } catch (const FileError& e) {
        throw FileError(std::string("Nie można wczytać zawartości gry: ") + e.what());
    }
    try {
        return parse_json(text);
    } catch (const Json::parse_error& e) {
        // nlohmann counts bytes from 1 and points at the last byte it read.
        auto [line, column] = position_of(text, e.byte > 0 ? e.byte - 1 : 0);
        throw ContentError("Plik " + in_quotes(path.string()) +
                           " nie jest poprawnym JSON-em: błąd w wierszu " + std::to_string(line) +
                           ", kolumnie " + std::to_string(column) + ".");
    }
}

// Writes the record as it is given; no validation happens here.
void save(const Json& content, const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw FileError("Nie można zapisać pliku " + in_quotes(path.string()) + ": to jest folder.");
    }
    // The full text is built before the disk is touched.
    const std::string text = dump_pretty(content) + "\n";
    fs::path bak = path;
    // += appends to the file name itself, giving "content.json.bak", where /= would make a new
    // path component.
    bak += ".bak";
    try {
        atomic_write(path, text, 0644, bak);
    } catch (const FileError& e) {
        throw FileError("Nie można zapisać pliku " + in_quotes(e.path.string()) + ": " + e.reason);
    }
}

// The one place where a value is matched to its field's kind. It returns a message on failure and
// nothing on success, and `out` is written only on success. Null depends on the kind: an error for
// Str, Int and Float, an empty text for Text and Upgrade, false for Bool and the default for
// Choice.
std::optional<std::string> try_coerce(const Field& field, const Json& value, Json& out) {
    switch (field.type) {
        case Kind::Str: {
            std::string s = trim(as_text(value));
            if (s.empty()) return in_quotes(field.label) + " nie może być puste.";
            out = std::move(s);
            return std::nullopt;
        }
        case Kind::Text:
        // Only the text is cleaned here. Whether the upgrade exists needs the whole record and is
        // checked by validate_attack.
        case Kind::Upgrade:
            out = trim(as_text(value));
            return std::nullopt;
        case Kind::Bool:
            out = truthy(value);
            return std::nullopt;
        case Kind::Choice: {
            // Only null falls back on the default. An empty text is a value like any other and is
            // refused unless an option has it.
            std::string s = trim(as_text(value.is_null() ? field.default_value : value));
            for (const Option& o : field.options) {
                if (o.value == s) {
                    out = std::move(s);
                    return std::nullopt;
                }
            }
            return in_quotes(field.label) + ": nieznana wartość " + in_quotes(s) + ".";
        }
        case Kind::Int:
            return coerce_int(field, value, out);
        case Kind::Float:
            return coerce_float(field, value, out);
    }
    return std::nullopt;
}

Json coerce(const Field& field, const Json& value) {
    Json out;
    if (auto err = try_coerce(field, value, out)) throw ContentError(*err);
    return out;
}

// Messages carry the level's number but not the upgrade's name, which the caller adds. An item
// that is not an object gives no messages here, because `validate` reports it in its category
// step.
std::vector<std::string> validate_levels(const Json& item) {
    std::vector<std::string> problems;
    if (!item.is_object()) return problems;
    auto it = item.find("levels");
    const Json levels = it == item.end() || it->is_null() ? Json::array() : *it;
    if (!levels.is_array()) return {"poziomy muszą być listą."};
    if (truthy(item.value("levels_enabled", Json(false))) && levels.empty()) {
        problems.push_back("poziomy są włączone, ale nie ma żadnego poziomu.");
    }
    // MAX_LEVELS counts level 1 too, and that one is the upgrade itself and not a list entry. A
    // limit of 10 therefore allows 9 entries.
    if (levels.size() > static_cast<size_t>(MAX_LEVELS - 1)) {
        problems.push_back("najwyżej 10 poziomów (poziom 1 i 9 kolejnych).");
    }
    // For the same reason the first entry of the list is called level 2.
    int n = 2;
    for (const Json& level : levels) {
        const std::string prefix = "poziom " + std::to_string(n++) + ": ";
        if (!level.is_object()) {
            problems.push_back(prefix + "poziom musi być obiektem JSON.");
            continue;
        }
        for (const Field& f : LEVEL_FIELDS) {
            auto v = level.find(f.key);
            Json out;
            // A missing field is judged by its default, just as normalized_levels will fill it in.
            if (auto err = try_coerce(f, v == level.end() ? f.default_value : *v, out)) {
                problems.push_back(prefix + *err);
            }
        }
    }
    return problems;
}

// Collects problems and carries on, so one run reports as much as possible. A section or item of
// the wrong type is reported once and its contents are then skipped.
std::vector<std::string> validate(const Json& content) {
    if (!content.is_object()) return {"Zawartość gry musi być obiektem JSON."};
    std::vector<std::string> problems;

    // 1. Balance constants.
    auto bal_it = content.find("balance");
    if (bal_it != content.end() && !bal_it->is_null() && !bal_it->is_object()) {
        problems.push_back("Balans: " + in_quotes("balance") + " musi być obiektem JSON.");
    }
    // When the section has the wrong type this is an empty object, so the loop below checks the
    // defaults and adds no follow-up messages about the values given.
    const Json& bal = balance_object(content);
    for (const Field& f : BALANCE) {
        auto it = bal.find(f.key);
        Json out;
        if (auto err = try_coerce(f, it == bal.end() ? f.default_value : *it, out)) {
            problems.push_back("Balans: " + *err);
        }
    }

    // 2. Categories and their items.
    for (const Category& cat : CATEGORIES) {
        auto cat_it = content.find(cat.key);
        if (cat_it != content.end() && !cat_it->is_null() && !cat_it->is_object()) {
            problems.push_back(cat.title + ": elementy muszą być zapisane jako obiekt JSON.");
            continue;
        }
        const Json& items = category_items(content, cat.key);
        if (items.empty() && !cat.optional) {
            problems.push_back(cat.title + ": potrzebny jest co najmniej jeden element.");
        }
        for (const auto& [key, item] : items.items()) {
            if (!valid_key(key)) {
                // A bad key does not stop the check of the item's fields; both kinds of problem
                // can be reported together.
                problems.push_back(cat.title + ": identyfikator " + in_quotes(key) +
                                   " może mieć tylko małe litery, cyfry i _.");
            }
            const std::string prefix = cat.title + " / " + item_name(item, key) + ": ";
            if (!item.is_object()) {
                problems.push_back(prefix + "element musi być obiektem JSON.");
                continue;
            }
            for (const Field& f : *cat.fields) {
                auto it = item.find(f.key);
                // A missing field is accepted because of its default, except for a Str one. That
                // is passed on as null, which turns into an empty text and yields the message that
                // it must not be empty.
                if (it == item.end() && f.type != Kind::Str) continue;
                Json out;
                if (auto err = try_coerce(f, it == item.end() ? Json() : *it, out)) {
                    problems.push_back(prefix + *err);
                }
            }
        }
    }

    // 3. Upgrade levels.
    const Json& upgrades = category_items(content, "upgrades");
    for (const auto& [key, item] : upgrades.items()) {
        for (const std::string& p : validate_levels(item)) {
            problems.push_back("Ulepszenia / " + item_name(item, key) + ": " + p);
        }
    }

    // 4. Attacks: requirements and the upgrades their SP come from.
    for (const auto& [key, item] : category_items(content, "attacks").items()) {
        // Items that are not objects were already reported in step 2.
        if (item.is_object()) validate_attack(item, "Ataki / " + item_name(item, key), upgrades, problems);
    }

    // 5. The zones must fit into the starting premises.
    const Field& start_field = *find_field(BALANCE, "START_AREA");
    auto start_it = bal.find("START_AREA");
    const Json start_area = start_it == bal.end() ? start_field.default_value : *start_it;
    if (is_number(start_area)) {
        double sum = 0;
        for (const auto& [key, zone] : category_items(content, "zones").items()) {
            if (!zone.is_object()) continue;
            auto m2 = zone.find("start_m2");
            if (m2 != zone.end() && is_number(*m2)) sum += m2->get<double>();
        }
        // With 80 m² at the start, zones of 50 and 40 make 90 and are reported, while 50 and 30
        // fill the premises exactly and pass.
        if (sum > start_area.get<double>()) {
            problems.push_back("Strefy lokalu: razem " + format_value(Arg(sum), "g") +
                               " m² na start, a lokal na start ma tylko " +
                               format_value(Arg::from_json(start_area), "") + " m² (Balans).");
        }
    }

    // 6. The premises cannot start larger than they may ever grow.
    auto max_it = bal.find("MAX_AREA");
    if (max_it != bal.end() && is_number(*max_it) && is_number(start_area) &&
        max_it->get<double>() < start_area.get<double>()) {
        problems.push_back("Balans: największy metraż lokalu nie może być mniejszy niż metraż na start.");
    }

    // 7. Roles the engine knows by their keys.
    const Json& roles = category_items(content, "staff_roles");
    for (const std::string& role : REQUIRED_ROLES) {
        if (!roles.contains(role)) {
            problems.push_back("Personel: brakuje stanowiska " + in_quotes(role) +
                               " (silnik go potrzebuje).");
        }
    }
    return problems;
}

// Each record starts empty and receives just the fields of LEVEL_FIELDS, so unlike in
// normalized_item unknown keys are dropped. Null gives an empty list. The number of levels is not
// limited here.
Json normalized_levels(const Json& levels) {
    if (levels.is_null()) return Json::array();
    if (!levels.is_array()) throw ContentError("poziomy muszą być listą.");
    Json out = Json::array();
    int n = 2;
    for (const Json& level : levels) {
        const std::string prefix = "poziom " + std::to_string(n++) + ": ";
        if (!level.is_object()) throw ContentError(prefix + "poziom musi być obiektem JSON.");
        Json record = Json::object();
        for (const Field& f : LEVEL_FIELDS) {
            auto v = level.find(f.key);
            Json value;
            if (auto err = try_coerce(f, v == level.end() ? f.default_value : *v, value)) {
                throw ContentError(prefix + *err);
            }
            record[f.key] = std::move(value);
        }
        out.push_back(std::move(record));
    }
    return out;
}

// Builds a new record from the version, the balance and the known categories; other top-level keys
// are not carried over. Empty categories are accepted, so an empty object yields all defaults,
// which the first snapshot in config.cpp depends on.
Json normalized(const Json& content) {
    if (!content.is_object()) throw ContentError("Zawartość gry musi być obiektem JSON.");
    Json out = Json::object();
    auto version = content.find("version");
    // Copied as it stands, without conversion; a record that has none gets 1.
    out["version"] = version == content.end() ? Json(1) : *version;

    auto bal_it = content.find("balance");
    if (bal_it != content.end() && !bal_it->is_null() && !bal_it->is_object()) {
        throw ContentError("Balans: " + in_quotes("balance") + " musi być obiektem JSON.");
    }
    const Json& bal = balance_object(content);
    Json balance = Json::object();
    for (const Field& f : BALANCE) {
        auto it = bal.find(f.key);
        Json v;
        if (auto err = try_coerce(f, it == bal.end() ? f.default_value : *it, v)) {
            throw ContentError("Balans: " + *err);
        }
        balance[f.key] = std::move(v);
    }
    out["balance"] = std::move(balance);

    for (const Category& cat : CATEGORIES) {
        auto cat_it = content.find(cat.key);
        // This has to be tested before category_items, which would quietly turn a wrong type into
        // an empty category.
        if (cat_it != content.end() && !cat_it->is_null() && !cat_it->is_object()) {
            throw ContentError(cat.title + ": elementy muszą być zapisane jako obiekt JSON.");
        }
        Json items = Json::object();
        for (const auto& [key, item] : category_items(content, cat.key).items()) {
            items[key] = normalized_item(cat, item, key);
        }
        out[cat.key] = std::move(items);
    }
    return out;
}

namespace {

// Polish letters, capital and small, and the ASCII letter a key uses for them.
// clang-format off
constexpr std::pair<uint32_t, char> POLISH_LETTERS[] = {
    {0x104, 'a'}, {0x105, 'a'}, {0x106, 'c'}, {0x107, 'c'}, {0x118, 'e'}, {0x119, 'e'},
    {0x141, 'l'}, {0x142, 'l'}, {0x143, 'n'}, {0x144, 'n'}, {0xD3, 'o'},  {0xF3, 'o'},
    {0x15A, 's'}, {0x15B, 's'}, {0x179, 'z'}, {0x17A, 'z'}, {0x17B, 'z'}, {0x17C, 'z'},
};
// clang-format on

}  // namespace

// Makes a key from a display name: letters become small, Polish ones lose their marks, and
// everything else separates words. "Żubr & Spółka" gives "zubr_spolka".
std::string slug(std::string_view name) {
    std::string out;
    bool gap = false;
    // A separator is only remembered and is written before the next kept character. A run of them
    // thus gives one underscore, and none appears before the first word or for separators at the
    // end.
    auto put = [&](char c) {
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += c;
    };
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            ++i;
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                put(static_cast<char>(c));
            } else {
                gap = true;
            }
            continue;
        }
        // Decode one UTF-8 sequence; a broken byte is just another separator.
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // The lead byte's payload comes first and each following byte adds six bits. For "ł",
        // bytes C5 82, that is 5, then 5 * 64 + 2 = 0x142, which the table maps to l.
        uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        bool ok = len > 1 && i + len <= name.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(name[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // After a broken sequence only one byte is skipped, so a valid character right behind it
        // is still read.
        i += ok ? len : 1;
        char plain = 0;
        for (const auto& [code, letter] : POLISH_LETTERS) {
            if (ok && cp == code) plain = letter;
        }
        if (plain) {
            put(plain);
        } else {
            gap = true;
        }
    }
    // A name with nothing usable, such as "!!!", still gets a key.
    if (out.empty()) return "element";
    // 30 is the longest key valid_key accepts. The text is pure ASCII by now, so the cut cannot
    // split a character.
    if (out.size() > 30) out.resize(30);
    return out;
}

}  // namespace bw::content
