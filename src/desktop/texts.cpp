/*
 * Formats numbers and JSON records as translated display text. Money goes through zl and
 * signed_zl, which share one rounding helper. report_text collects lines from these and the other
 * formatters, and join_lines turns the list into one string. The status functions hand their
 * value, with limits from the current balance where needed, to the rules. Nothing is kept between
 * calls, so the functions can be called in any order.
 */
#include "desktop/texts.h"

#include <cmath>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"

namespace bw::desktop {

// The break goes before each line but the first, so the result has no trailing one. Empty entries
// survive as blank lines, which report_text uses to separate its sections.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

namespace {

// Halves to even, as the default rounding mode of the processor does.
int64_t round_even(double v) {
    // Converting NaN or infinity to an integer is undefined, so both count as 0.
    if (!std::isfinite(v)) return 0;
    // In the default mode 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<int64_t>(std::nearbyint(v));
}

// A string event is shown as it is. Another JSON value is dumped as JSON text, because
// get<std::string>() would throw on it.
std::string events_line(const Json& e) {
    return "- " + (e.is_string() ? e.get<std::string>() : e.dump());
}

}  // namespace

std::string zl(double amount) {
    std::string text = tr("{0:,} NC", round_even(amount));
    // The replacement runs over the finished text, so 1234567 goes from "1,234,567 NC" to "1 234
    // 567 NC". A comma written in a translation of the template would turn into a blank too.
    for (char& c : text)
        if (c == ',') c = ' ';
    return text;
}

std::string signed_zl(double amount) {
    // The sign comes from the rounded amount, so -0.4 gives "0 NC" without a minus. zl then gets
    // the magnitude, or the minus would appear twice.
    int64_t n = round_even(amount);
    std::string sign = n > 0 ? "+" : n < 0 ? "-" : "";
    return sign + zl(static_cast<double>(n < 0 ? -n : n));
}

std::string weekday(int64_t day) {
    static const char* const WEEKDAYS[] = {N_("poniedziałek"), N_("wtorek"), N_("środa"),    N_("czwartek"),
                                           N_("piątek"),       N_("sobota"), N_("niedziela")};
    int64_t i = (day - 1) % 7;
    // The remainder keeps the sign of its left operand: day 0 gives -1, which becomes 6, the last
    // name in the table.
    if (i < 0) i += 7;
    return word(WEEKDAYS[i]);
}

bool is_weekend(int64_t day) {
    // The day itself is divided here, not day - 1 as in weekday, so day 5 is Friday and day 6
    // Saturday, while Sunday gives 0.
    int64_t r = day % 7;
    if (r < 0) r += 7;
    return r == 5 || r == 6;
}

std::string rep_status(double v) {
    // The bw:: prefix is needed: without it the function would call itself without end.
    return bw::rep_status(v);
}

std::string heat_status(double v) {
    const Balance& b = config::current()->balance;
    return bw::heat_status(v, b.RAID_HEAT_THRESHOLD, b.CLOSURE_HEAT);
}

std::string dirt_status(double v) {
    return bw::dirt_status(v, config::current()->balance.SANEPID_THRESHOLD);
}

std::string product_name(const std::string& key) {
    if (key == "uslugi") return tr("Usługi towarzyskie");
    auto cfg = config::current();
    const Json& p = part_of(cfg->products, key.c_str());
    return word(text_of(p, "name", key));
}

std::string skill_text(int64_t skill) {
    return tr("{0} z 5", skill);
}

std::string hiv_text(const Json& member) {
    if (text_of(member, "role") != "prostytutka") return "";
    const Json& result = part_of(member, "hiv_result");
    // Null has to be told apart from false: null means no test yet, false a negative result.
    if (result.is_null()) return tr("nie badano");
    int64_t day = int_of(member, "hiv_result_day", 0);
    // The type is checked first because get<bool>() throws on other types. A non-null value that
    // is not a boolean ends in the negative text.
    if (result.is_boolean() && result.get<bool>()) return tr("HIV, wynik dodatni (dzień {0})", day);
    return tr("wynik ujemny (badanie z dnia {0})", day);
}

std::string morale_text(const Json& member) {
    const Balance& b = config::current()->balance;
    double morale = num_of(member, "morale", b.MORALE_START);
    // A strike replaces the status word, whatever the morale value is.
    if (flag_of(member, "on_strike")) return tr("STRAJKUJE (zadowolenie {0:.0f})", morale);
    return tr("{0:.0f} na 100, {1}", morale, morale_status(morale, b.STRIKE_MORALE));
}

std::vector<std::string> night_log_lines(const Json& log) {
    std::vector<std::string> lines;
    if (!log.is_array()) return lines;
    for (const Json& e : log)
        lines.push_back(text_of(e, "time") + " " + text_of(e, "text"));
    return lines;
}

std::string duration_text(double seconds) {
    // 7530 seconds give 125 minutes, shown as 2 hours and 5 minutes. A non-finite duration counts
    // as 0.
    int64_t minutes = std::isfinite(seconds) ? static_cast<int64_t>(std::floor(seconds / 60)) : 0;
    if (minutes < 0) minutes = 0;
    if (minutes >= 60) return tr("{0} godz. {1} min", minutes / 60, minutes % 60);
    return tr("{0} min", minutes);
}

std::string report_text(const Json& r) {
    std::vector<std::string> out;
    const Json& events = part_of(r, "events");
    auto money_line = [&](const char* tmpl, const char* key, bool negative) {
        // Costs are stored as positive amounts, and `negative` turns them round: damage of 300
        // prints "-300 NC". A zero amount adds no line.
        double v = num_of(r, key);
        if (v != 0) out.push_back(tr(tmpl, signed_zl(negative ? -v : v)));
    };
    out.push_back(tr("Wynik nocy: {0}", signed_zl(num_of(r, "profit"))));
    out.push_back("");
    // A closed night has its own short report and returns early, without guests, sales, wages or
    // the log.
    if (flag_of(r, "closed")) {
        out.push_back(tr("Klub był zamknięty."));
        out.push_back("");
        out.push_back(tr("Zdarzenia:"));
        if (events.is_array())
            for (const Json& e : events)
                out.push_back(events_line(e));
        out.push_back("");
        out.push_back(tr("Czynsz: {0}", signed_zl(-num_of(r, "rent"))));
        money_line(N_("Protekcja kibiców: {0}"), "protection", true);
        money_line(N_("Usługi (opłata z góry): {0}"), "services", true);
        money_line(N_("Zwroty z ubezpieczenia: {0}"), "insurance", false);
        out.push_back(tr("Razem: {0}", signed_zl(num_of(r, "profit"))));
        return join_lines(out);
    }
    out.push_back(tr("Goście: {0} (obsłużeni przy barze: {1}, odprawieni przed wejściem: {2})",
                     int_of(r, "guests"), int_of(r, "served"), int_of(r, "turned_away")));
    out.push_back(tr("Reputacja: {0:+}, zainteresowanie policji: +{1}", num_of(r, "reputation_change"),
                     num_of(r, "heat_gain")));
    out.push_back("");
    out.push_back(tr("Zdarzenia:"));
    if (events.is_array() && !events.empty()) {
        for (const Json& e : events)
            out.push_back(events_line(e));
    } else {
        out.push_back(tr("- spokojna noc, bez incydentów"));
    }
    out.push_back("");
    out.push_back(tr("Sprzedaż:"));
    const Json& sales = part_of(r, "sales");
    if (sales.is_object()) {
        for (auto it = sales.begin(); it != sales.end(); ++it) {
            int64_t wanted = int_of(it.value(), "wanted"), sold = int_of(it.value(), "sold");
            // With 30 wanted and 24 sold the note names 6 missing. Otherwise it is empty and
            // leaves no trace in the {3} of the line below.
            std::string shortage = wanted > sold ? tr(" (zabrakło {0})", wanted - sold) : "";
            out.push_back(tr("{0}: popyt {1}, sprzedano {2}{3}, utarg {4}", product_name(it.key()), wanted,
                             sold, shortage, zl(num_of(it.value(), "income"))));
        }
    }
    out.push_back("");
    out.push_back(tr("Finanse:"));
    out.push_back(tr("Przychód: {0}", signed_zl(num_of(r, "revenue"))));
    out.push_back(tr("Pensje: {0}", signed_zl(-num_of(r, "wages"))));
    out.push_back(tr("Czynsz: {0}", signed_zl(-num_of(r, "rent"))));
    money_line(N_("Protekcja kibiców: {0}"), "protection", true);
    money_line(N_("Zniszczenia: {0}"), "damage", true);
    money_line(N_("Kary: {0}"), "fines", true);
    money_line(N_("Usługi (opłata z góry): {0}"), "services", true);
    money_line(N_("Zwroty z ubezpieczenia: {0}"), "insurance", false);
    out.push_back(tr("Razem: {0}", signed_zl(num_of(r, "profit"))));
    std::vector<std::string> log = night_log_lines(part_of(r, "log"));
    if (!log.empty()) {
        out.push_back("");
        out.push_back(tr("Log nocy:"));
        out.insert(out.end(), log.begin(), log.end());
    }
    return join_lines(out);
}

}  // namespace bw::desktop
