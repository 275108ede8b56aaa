#include "base/i18n.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "base/paths.h"

namespace bw {

namespace {

std::atomic<int> g_default_index{0};  // index into LANGUAGES
thread_local std::optional<std::string> t_current;

std::mutex g_catalog_mutex;
// Bumped whenever a catalogue or the content word table is replaced.
std::atomic<uint64_t> g_texts_version{1};
std::map<std::string, std::shared_ptr<const Catalog>, std::less<>> g_catalogs;

// Content word tables by language; replaced whole when content is applied.
std::shared_ptr<const std::map<std::string, Catalog>> g_content_words =
    std::make_shared<const std::map<std::string, Catalog>>();

const char* const CONTENT_CATEGORIES[] = {"products", "upgrades", "attacks", "staff_roles",
                                          "services", "zones",    "styles"};
const char* const CONTENT_TEXT_FIELDS[] = {"name", "desc", "level1_desc"};

Catalog catalog_from_json(const Json& entries) {
    Catalog out;
    if (!entries.is_object()) return out;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty()) {
            out[it.key()] = it.value().get<std::string>();
        }
    }
    return out;
}

std::shared_ptr<const Catalog> load_catalog(const std::string& lang) {
    try {
        std::string text = read_text(velmora_path("lang/" + lang + ".json"));
        return std::make_shared<const Catalog>(catalog_from_json(Json::parse(text)));
    } catch (const std::exception&) {
        return std::make_shared<const Catalog>();
    }
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

int64_t py_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// Parsed form of a placeholder spec: [[fill]align][sign][0][width][,][.precision][type].
struct Spec {
    std::string fill = " ";
    char align = 0;
    char sign = 0;
    bool zero = false;
    size_t width = 0;
    bool group = false;
    int precision = -1;
    char type = 0;
    bool ok = true;
};

bool is_align(char c) {
    return c == '<' || c == '>' || c == '^' || c == '=';
}

Spec parse_spec(std::string_view s) {
    Spec sp;
    size_t i = 0;
    // A fill character may be a multi-byte UTF-8 sequence.
    size_t first_len = 1;
    if (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        first_len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    if (s.size() > first_len && is_align(s[first_len])) {
        sp.fill = std::string(s.substr(0, first_len));
        sp.align = s[first_len];
        i = first_len + 1;
    } else if (!s.empty() && is_align(s[0])) {
        sp.align = s[0];
        i = 1;
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) sp.sign = s[i++];
    if (i < s.size() && s[i] == '0') {
        sp.zero = true;
        ++i;
    }
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        sp.width = sp.width * 10 + static_cast<size_t>(s[i++] - '0');
    }
    if (i < s.size() && s[i] == ',') {
        sp.group = true;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        int p = 0;
        bool any = false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            p = p * 10 + (s[i++] - '0');
            any = true;
        }
        if (!any) sp.ok = false;
        sp.precision = p;
    }
    if (i < s.size()) sp.type = s[i++];
    if (i != s.size()) sp.ok = false;
    return sp;
}

std::string group_digits(const std::string& digits) {
    std::string out;
    size_t n = digits.size();
    for (size_t k = 0; k < n; ++k) {
        out += digits[k];
        size_t left = n - k - 1;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

// Splits a formatted number into sign and body, groups the integer part of the body when asked.
std::string apply_number_spec(std::string body, bool negative, const Spec& sp) {
    if (sp.group) {
        size_t end = 0;
        while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end])))
            ++end;
        body = group_digits(body.substr(0, end)) + body.substr(end);
    }
    std::string sign;
    if (negative) {
        sign = "-";
    } else if (sp.sign == '+') {
        sign = "+";
    } else if (sp.sign == ' ') {
        sign = " ";
    }
    size_t len = utf8_length(sign) + utf8_length(body);
    if (sp.width <= len) return sign + body;
    size_t pad = sp.width - len;
    char align = sp.align ? sp.align : (sp.zero ? '=' : '>');
    std::string fill = sp.align ? sp.fill : (sp.zero ? "0" : " ");
    auto repeat = [&](size_t n) {
        std::string r;
        for (size_t k = 0; k < n; ++k)
            r += fill;
        return r;
    };
    switch (align) {
        case '<':
            return sign + body + repeat(pad);
        case '^':
            return repeat(pad / 2) + sign + body + repeat(pad - pad / 2);
        case '=':
            return sign + repeat(pad) + body;
        default:
            return repeat(pad) + sign + body;
    }
}

std::string pad_text(const std::string& text, const Spec& sp) {
    size_t len = utf8_length(text);
    if (sp.width <= len) return text;
    size_t pad = sp.width - len;
    auto repeat = [&](size_t n) {
        std::string r;
        for (size_t k = 0; k < n; ++k)
            r += sp.fill;
        return r;
    };
    switch (sp.align) {
        case '>':
            return repeat(pad) + text;
        case '^':
            return repeat(pad / 2) + text + repeat(pad - pad / 2);
        default:
            return text + repeat(pad);
    }
}

std::string c_format(double v, char type, int precision) {
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%.%d%c", precision, type);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string format_double(double v, const Spec& sp) {
    bool negative = std::signbit(v) && !std::isnan(v);
    double a = std::fabs(v);
    std::string body;
    switch (sp.type) {
        case 'f':
        case 'F':
            body = c_format(a, 'f', sp.precision < 0 ? 6 : sp.precision);
            break;
        case 'e':
        case 'E':
            body = c_format(a, sp.type, sp.precision < 0 ? 6 : sp.precision);
            break;
        case 'g':
        case 'G':
            body = c_format(a, sp.type, sp.precision < 0 ? 6 : (sp.precision == 0 ? 1 : sp.precision));
            break;
        case '%':
            body = c_format(a * 100.0, 'f', sp.precision < 0 ? 6 : sp.precision) + "%";
            break;
        case 'd':
        case 'n': {
            double r = std::nearbyint(a);
            body = c_format(r, 'f', 0);
            negative = negative && r != 0.0;
            break;
        }
        default:
            if (sp.precision >= 0) {
                body = c_format(a, 'g', sp.precision == 0 ? 1 : sp.precision);
            } else {
                body = float_repr(a);
            }
    }
    return apply_number_spec(body, negative, sp);
}

std::string format_int(int64_t v, const Spec& sp) {
    switch (sp.type) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case '%':
            return format_double(static_cast<double>(v), sp);
        default:
            break;
    }
    bool negative = v < 0;
    uint64_t mag = negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string body = std::to_string(mag);
    if (sp.type == 'x') {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(mag));
        body = buf;
    }
    return apply_number_spec(body, negative, sp);
}

std::string format_date(const Date& d, std::string_view spec) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '%' || i + 1 >= spec.size()) {
            out += spec[i];
            continue;
        }
        char c = spec[++i];
        switch (c) {
            case 'd':
                std::snprintf(buf, sizeof buf, "%02d", d.day);
                out += buf;
                break;
            case 'm':
                std::snprintf(buf, sizeof buf, "%02d", d.month);
                out += buf;
                break;
            case 'Y':
                std::snprintf(buf, sizeof buf, "%04d", d.year);
                out += buf;
                break;
            case 'y':
                std::snprintf(buf, sizeof buf, "%02d", d.year % 100);
                out += buf;
                break;
            case '%':
                out += '%';
                break;
            default:
                out += '%';
                out += c;
        }
    }
    return out;
}

std::string default_text(const Arg& a) {
    const auto& v = a.value();
    if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v)) return float_repr(*p);
    if (auto p = std::get_if<std::string>(&v)) return *p;
    return format_date(std::get<Date>(v), "%Y-%m-%d");
}

}  // namespace

Arg Arg::from_json(const Json& v) {
    if (v.is_number_integer()) return Arg(v.get<int64_t>());
    if (v.is_number_float()) return Arg(v.get<double>());
    if (v.is_string()) return Arg(v.get<std::string>());
    if (v.is_boolean()) return Arg(v.get<bool>());
    return Arg(dump_compact(v));
}

std::string float_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
        // A whole number (money, morale, 0.0), the most common case by far: its digits and ".0".
        auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v)).ptr;
        return std::string(buf, end) + ".0";
    }
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+02": split into sign, digits and exponent.
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    size_t epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant) {
        if (c != '.') digits += c;
    }
    std::string out;
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            if (static_cast<int>(digits.size()) <= exp + 1) {
                out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
                      digits.substr(static_cast<size_t>(exp) + 1);
            }
        } else {
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    }
    return negative ? "-" + out : out;
}

std::string clean(std::string_view lang) {
    for (const auto& l : LANGUAGES) {
        if (lang == l.code) return l.code;
    }
    return "pl";
}

std::string clean(const std::string& lang) {
    return clean(std::string_view(lang));
}

std::string clean(const char* lang) {
    return clean(std::string_view(lang ? lang : ""));
}

std::string clean(const Json& lang) {
    if (!lang.is_string()) return "pl";
    return clean(lang.get_ref<const std::string&>());
}

std::string current() {
    if (t_current) return *t_current;
    return LANGUAGES[static_cast<size_t>(g_default_index.load())].code;
}

void set_default(std::string_view lang) {
    std::string c = clean(lang);
    for (size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (c == LANGUAGES[i].code) g_default_index.store(static_cast<int>(i));
    }
}

Using::Using(std::string_view lang) : saved_(t_current) {
    t_current = clean(lang);
}

Using::Using(const Json& lang) : saved_(t_current) {
    t_current = clean(lang);
}

Using::~Using() {
    t_current = saved_;
}

std::shared_ptr<const Catalog> catalog(std::string_view lang) {
    std::string code = clean(lang);
    if (code == "pl") {
        static const auto empty = std::make_shared<const Catalog>();
        return empty;
    }
    {
        std::lock_guard<std::mutex> lock(g_catalog_mutex);
        auto it = g_catalogs.find(code);
        if (it != g_catalogs.end()) return it->second;
    }
    // Loaded outside the lock; two threads may both load on first use and the later one wins.
    auto loaded = load_catalog(code);
    std::lock_guard<std::mutex> lock(g_catalog_mutex);
    auto [it, inserted] = g_catalogs.emplace(code, loaded);
    return it->second;
}

void set_catalog(std::string_view lang, const Json& entries) {
    auto cat = std::make_shared<const Catalog>(catalog_from_json(entries));
    std::lock_guard<std::mutex> lock(g_catalog_mutex);
    g_catalogs[std::string(lang)] = cat;
    g_texts_version.fetch_add(1);
}

void reset_catalogs() {
    std::lock_guard<std::mutex> lock(g_catalog_mutex);
    g_catalogs.clear();
    g_texts_version.fetch_add(1);
}

uint64_t texts_version() {
    return g_texts_version.load();
}

std::string format_value(const Arg& value, std::string_view spec) {
    const auto& v = value.value();
    if (auto d = std::get_if<Date>(&v)) {
        return spec.empty() ? default_text(value) : format_date(*d, spec);
    }
    if (spec.empty()) return default_text(value);
    Spec sp = parse_spec(spec);
    if (auto s = std::get_if<std::string>(&v)) {
        return sp.ok ? pad_text(*s, sp) : *s;
    }
    if (!sp.ok) return default_text(value);
    if (auto i = std::get_if<int64_t>(&v)) return format_int(*i, sp);
    return format_double(std::get<double>(v), sp);
}

std::string format_template(std::string_view tmpl, const std::vector<Arg>& args) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    size_t i = 0;
    while (i < tmpl.size()) {
        char c = tmpl[i];
        if (c == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                out += '{';
                i += 2;
                continue;
            }
            size_t close = tmpl.find('}', i + 1);
            if (close == std::string_view::npos) {
                out += tmpl.substr(i);
                break;
            }
            std::string_view field = tmpl.substr(i + 1, close - i - 1);
            std::string_view name = field;
            std::string_view spec;
            size_t colon = field.find(':');
            if (colon != std::string_view::npos) {
                name = field.substr(0, colon);
                spec = field.substr(colon + 1);
            }
            size_t index = 0;
            auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
            if (ec != std::errc() || ptr != name.data() + name.size() || name.empty() ||
                index >= args.size()) {
                out += tmpl.substr(i, close - i + 1);  // no such argument: keep the placeholder
            } else {
                out += format_value(args[index], spec);
            }
            i = close + 1;
            continue;
        }
        if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            out += '}';
            i += 2;
            continue;
        }
        // The plain text up to the next brace, at once.
        size_t brace = tmpl.find_first_of("{}", i + 1);
        if (brace == std::string_view::npos) brace = tmpl.size();
        out.append(tmpl.data() + i, brace - i);
        i = brace;
    }
    return out;
}

std::string tr_args(std::string_view tmpl, const std::vector<Arg>& args) {
    std::string lang = current();
    std::string_view chosen = tmpl;
    std::shared_ptr<const Catalog> cat;
    std::vector<Arg> translated;
    const std::vector<Arg>* use = &args;
    if (lang != "pl") {
        cat = catalog(lang);
        auto it = cat->find(std::string(tmpl));
        if (it != cat->end()) chosen = it->second;
        translated.reserve(args.size());
        for (const Arg& a : args) {
            if (a.is_text()) {
                translated.emplace_back(word(std::get<std::string>(a.value()), lang));
            } else {
                translated.push_back(a);
            }
        }
        use = &translated;
    }
    if (args.empty()) {
        std::string s(chosen);
        if (s.find('{') == std::string::npos) return s;
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if ((s[i] == '{' || s[i] == '}') && i + 1 < s.size() && s[i + 1] == s[i]) {
                out += s[i++];
            } else {
                out += s[i];
            }
        }
        return out;
    }
    return format_template(chosen, *use);
}

std::string word(std::string_view text, std::optional<std::string_view> lang) {
    std::string code = lang ? clean(*lang) : current();
    if (code == "pl") return std::string(text);
    std::string key(text);
    auto tables = std::atomic_load(&g_content_words);
    auto t = tables->find(code);
    if (t != tables->end()) {
        auto it = t->second.find(key);
        if (it != t->second.end()) return it->second;
    }
    auto cat = catalog(code);
    auto it = cat->find(key);
    return it != cat->end() ? it->second : key;
}

std::vector<std::string> placeholders(std::string_view tmpl) {
    std::set<std::string> names;
    size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                i += 2;
                continue;
            }
            size_t close = tmpl.find('}', i + 1);
            if (close == std::string_view::npos) break;
            std::string_view field = tmpl.substr(i + 1, close - i - 1);
            size_t cut = field.find_first_of(":!");
            names.insert(std::string(field.substr(0, cut)));
            i = close + 1;
            continue;
        }
        if (tmpl[i] == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            i += 2;
            continue;
        }
        ++i;
    }
    return {names.begin(), names.end()};
}

std::string plural(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    std::string lang = current();
    if (lang == "pl") {
        if (n == 1) return "1 " + std::string(one);
        int64_t m10 = py_mod(n, 10);
        int64_t m100 = py_mod(n, 100);
        if (m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14))
            return std::to_string(n) + " " + std::string(few);
        return std::to_string(n) + " " + std::string(many);
    }
    return std::to_string(n) + " " + word(n == 1 ? one : many, lang);
}

std::string plural(int64_t n, const std::array<std::string, 3>& forms) {
    return plural(n, forms[0], forms[1], forms[2]);
}

void register_content(const Json& data) {
    Catalog table;
    auto add = [&](const Json& rec, const std::string& field) {
        auto p = rec.find(field);
        auto e = rec.find(field + "_en");
        if (p == rec.end() || e == rec.end() || !p->is_string() || !e->is_string()) return;
        const auto& pl = p->get_ref<const std::string&>();
        const auto& en = e->get_ref<const std::string&>();
        if (!pl.empty() && !en.empty()) table[pl] = en;
    };
    if (data.is_object()) {
        for (const char* cat : CONTENT_CATEGORIES) {
            auto c = data.find(cat);
            if (c == data.end() || !c->is_object()) continue;
            for (const auto& item : *c) {
                if (!item.is_object()) continue;
                for (const char* f : CONTENT_TEXT_FIELDS)
                    add(item, f);
                auto levels = item.find("levels");
                if (levels != item.end() && levels->is_array()) {
                    for (const auto& level : *levels) {
                        if (level.is_object()) add(level, "desc");
                    }
                }
            }
        }
    }
    auto fresh = std::make_shared<const std::map<std::string, Catalog>>(
        std::map<std::string, Catalog>{{"en", std::move(table)}});
    std::atomic_store(&g_content_words, fresh);
    g_texts_version.fetch_add(1);
}

Json localized_content(const Json& data, std::string_view lang) {
    std::string code = clean(lang);
    if (code == "pl" || !data.is_object()) return data;
    Json out = data;
    std::string suffix = "_" + code;
    auto swap_field = [&](Json& rec, const std::string& field) {
        auto e = rec.find(field + suffix);
        if (e != rec.end() && e->is_string() && !e->get_ref<const std::string&>().empty()) {
            rec[field] = *e;
        }
    };
    for (const char* cat : CONTENT_CATEGORIES) {
        auto c = out.find(cat);
        if (c == out.end() || !c->is_object()) continue;
        for (auto& item : *c) {
            if (!item.is_object()) continue;
            for (const char* f : CONTENT_TEXT_FIELDS)
                swap_field(item, f);
            auto levels = item.find("levels");
            if (levels != item.end() && levels->is_array()) {
                for (auto& level : *levels) {
                    if (level.is_object()) swap_field(level, "desc");
                }
            }
        }
    }
    return out;
}

std::string system_language() {
    std::string name;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (name.empty()) return "en";
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("pl", 0) == 0 || lower.rfind("polish", 0) == 0) return "pl";
    return "en";
}

std::string startup_language() {
    const char* env = std::getenv("BW_LANG");
    if (env && *env) return clean(std::string_view(env));
    try {
        Json settings = Json::parse(read_text("desktop.json"));
        if (settings.is_object()) {
            auto it = settings.find("language");
            if (it != settings.end() && it->is_string()) {
                for (const auto& l : LANGUAGES) {
                    if (*it == l.code) return l.code;
                }
            }
        }
    } catch (const std::exception&) {
        // a missing or broken settings file does not choose the language
    }
    return system_language();
}

}  // namespace bw
