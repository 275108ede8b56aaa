// Catalogue checker: collects every Polish template passed to tr, word and N_ in the sources (and
// the browser page's own texts), and fails when one has no English entry in velmora/lang/en.json or
// when an entry's placeholders differ from its key's. Run by `make test`:
//     catalog_check <source root> [--unused]
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "base/json.h"

namespace fs = std::filesystem;

namespace {

// text is the template after its escapes are decoded, the form used to look it up in the
// catalogue; where is "path:line" for the error message.
struct Found {
    std::string text;
    std::string where;
};

// The cast is needed because Polish letters in UTF-8 are bytes that may be negative as char, which
// isalnum does not accept.
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads one C++ string literal starting at s[i] == '"'; returns false on a malformed literal.
bool read_literal(const std::string& s, size_t& i, std::string& out) {
    // On success i ends just past the closing quote. The text is appended to out, not assigned,
    // which lets scan_cpp join neighbouring literals by calling this again with the same string.
    ++i;
    while (i < s.size() && s[i] != '"') {
        char c = s[i];
        if (c == '\n') return false;
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '"':
                case '\\':
                case '\'':
                    out += e;
                    break;
                // Other escapes are kept as written, backslash included, so \x41 stays four
                // characters.
                default:
                    out += '\\';
                    out += e;
            }
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
}

// Also passes over // comments, so a template split across lines with a remark between its pieces
// is still read whole.
void skip_space(const std::string& s, size_t& i) {
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else {
            break;
        }
    }
}

// Finds calls such as tr("..." "...", ...) with a literal first argument.
void scan_cpp(const std::string& text, const std::string& name, std::vector<Found>& out) {
    static const char* const FUNCS[] = {"tr", "word", "N_"};
    for (size_t pos = 0; pos < text.size(); ++pos) {
        // Skip ordinary string literals and comments so their contents are not taken for calls.
        if (text[pos] == '"') {
            std::string dummy;
            size_t i = pos;
            // Leaves pos on the closing quote, and the loop's own step moves past it. If the
            // literal is malformed, just the opening quote is skipped.
            if (read_literal(text, i, dummy)) pos = i - 1;
            continue;
        }
        // A quote after a hex digit is taken as a digit separator, as in 1'800'000, and not as the
        // start of a character. Real character literals must be skipped because '"' would
        // otherwise seem to open a string.
        if (text[pos] == '\'' && !(pos > 0 && std::isxdigit(static_cast<unsigned char>(text[pos - 1])))) {
            size_t i = pos + 1;
            while (i < text.size() && text[i] != '\'' && text[i] != '\n')
                i += text[i] == '\\' ? 2 : 1;
            pos = i;
            continue;
        }
        if (text.compare(pos, 2, "//") == 0) {
            while (pos < text.size() && text[pos] != '\n')
                ++pos;
            continue;
        }
        // Rejects names that merely end in a marker, such as str(. A qualified bw::tr( passes,
        // since a colon is no identifier character.
        if (pos > 0 && (ident_char(text[pos - 1]))) continue;
        for (const char* f : FUNCS) {
            size_t len = std::char_traits<char>::length(f);
            if (text.compare(pos, len, f) != 0) continue;
            size_t i = pos + len;
            // The bracket must follow at once, which rules out longer names that begin with a
            // marker, such as trim(.
            if (i >= text.size() || text[i] != '(') continue;
            ++i;
            skip_space(text, i);
            if (i >= text.size() || text[i] != '"') continue;
            std::string literal;
            bool ok = true;
            // Joins adjacent literals as the compiler does: "Za " "mało" becomes "Za mało", the
            // key the program looks up at run time.
            while (i < text.size() && text[i] == '"') {
                if (!read_literal(text, i, literal)) {
                    ok = false;
                    break;
                }
                skip_space(text, i);
            }
            if (ok) {
                size_t line = static_cast<size_t>(
                                  std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n')) +
                              1;
                out.push_back({literal, name + ":" + std::to_string(line)});
                // Jumps past the literal but not the whole call, so a word("...") among the later
                // arguments of a tr call is found too.
                pos = i - 1;
            }
            break;
        }
    }
}

// The browser page marks its own texts as T("...") or T('...').
void scan_page(const std::string& text, const std::string& name, std::vector<Found>& out) {
    // The bound keeps the look at pos + 2 and the first character of the text inside the page.
    for (size_t pos = 0; pos + 3 < text.size(); ++pos) {
        if (text[pos] != 'T' || text[pos + 1] != '(' || (pos > 0 && ident_char(text[pos - 1]))) continue;
        char q = text[pos + 2];
        if (q != '"' && q != '\'') continue;
        std::string literal;
        size_t i = pos + 3;
        bool ok = false;
        while (i < text.size()) {
            char c = text[i];
            if (c == '\\' && i + 1 < text.size()) {
                char e = text[i + 1];
                // \n becomes a line break and any other escaped character stands for itself, so \'
                // gives a plain apostrophe and does not end the text.
                literal += e == 'n' ? '\n' : e;
                i += 2;
                continue;
            }
            if (c == q) {
                ok = true;
                break;
            }
            // A line break before the closing quote leaves ok false, and the unfinished text is
            // dropped.
            if (c == '\n') break;
            literal += c;
            ++i;
        }
        if (ok) {
            size_t line =
                static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n')) +
                1;
            out.push_back({literal, name + ":" + std::to_string(line)});
        }
    }
}

}  // namespace

// The root defaults to the current folder. --unused is looked for as the second argument, so it
// needs the root written before it.
int main(int argc, char** argv) {
    fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(".");
    bool show_unused = argc > 2 && std::string(argv[2]) == "--unused";
    std::vector<Found> found;
    for (const char* dir : {"src", "tools"}) {
        if (!fs::is_directory(root / dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            if (entry.path().filename() == "catalog_check.cpp") continue;
            scan_cpp(bw::read_text(entry.path()), fs::relative(entry.path(), root).string(), found);
        }
    }
    fs::path page = root / "velmora" / "web" / "index.html";
    if (fs::exists(page)) scan_page(bw::read_text(page), "velmora/web/index.html", found);

    bw::Json catalogue;
    fs::path cat_path = root / "velmora" / "lang" / "en.json";
    try {
        catalogue = bw::parse_json(bw::read_text(cat_path));
    } catch (const std::exception& e) {
        std::cerr << cat_path.string() << ": " << e.what() << "\n";
        return 1;
    }
    // The checks below look entries up by key and walk over them, so any other JSON type is
    // refused here.
    if (!catalogue.is_object()) {
        std::cerr << cat_path.string() << ": katalog musi być obiektem JSON\n";
        return 1;
    }

    int problems = 0;
    std::set<std::string> seen;
    for (const auto& f : found) {
        // A template used in several places is checked once and reported at the first place it was
        // found.
        if (!seen.insert(f.text).second) continue;
        auto it = catalogue.find(f.text);
        // An entry that is absent, not a string or empty counts as a missing translation. There is
        // then nothing to compare, so the placeholder check is skipped.
        if (it == catalogue.end() || !it->is_string() || it->get<std::string>().empty()) {
            std::cerr << f.where << ": brak tłumaczenia: " << bw::Json(f.text).dump() << "\n";
            ++problems;
            continue;
        }
        if (bw::placeholders(f.text) != bw::placeholders(it->get<std::string>())) {
            std::cerr << f.where << ": inne pola w tłumaczeniu: " << bw::Json(f.text).dump() << " -> "
                      << it->dump() << "\n";
            ++problems;
        }
    }
    for (auto it = catalogue.begin(); it != catalogue.end(); ++it) {
        if (it.value().is_string() &&
            bw::placeholders(it.key()) != bw::placeholders(it.value().get<std::string>())) {
            // Entries found in the sources were already compared above; this test keeps one
            // mistake from being counted twice while still covering entries no scanned text uses.
            if (!seen.count(it.key())) {
                std::cerr << "en.json: inne pola w tłumaczeniu: " << bw::Json(it.key()).dump() << "\n";
                ++problems;
            }
        }
        // Unused entries are listed on standard output for information and do not add to the
        // problems, so they do not change the exit code.
        if (show_unused && !seen.count(it.key()))
            std::cout << "nieużywany wpis: " << bw::Json(it.key()).dump() << "\n";
    }
    std::cout << "catalog_check: " << seen.size() << " tekstów, " << problems << " problemów\n";
    return problems == 0 ? 0 : 1;
}
