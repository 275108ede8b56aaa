// The night in the console client: the online night screen with its clock and live log, the demo's
// one-request night, the night report, and the bribe.
#include <cmath>
#include <string_view>

#include "base/i18n.h"
#include "console/game_client.h"
#include "content/config.h"

namespace bw::console {

namespace {

std::string time_left(double seconds) {
    int64_t minutes = static_cast<int64_t>(std::floor(std::max(0.0, seconds) / 60.0));
    return tr("{0} godz. {1} min", minutes / 60, minutes % 60);
}

bool alarming(const std::string& event) {
    for (std::string_view mark : {"NALOT", "KONIEC", "STRAJK", "RAID", "GAME OVER", "STRIKE"}) {
        if (event.find(mark) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string clock_text(const Json& cycle, double now) {
    if (!cycle.is_object() || cycle.empty()) return {};
    double start = num_of(cycle, "night_start");
    double end = num_of(cycle, "night_end");
    if (start <= now && now < end)
        return tr("Noc trwa do {0}, zostało {1}.", text_of(cycle, "end_label"), time_left(end - now));
    double next = num_of(cycle, "next_night_start");
    if (now > next) next += 86400;
    return tr("Do rozpoczęcia nocy ({0}): {1}.", text_of(cycle, "start_label"), time_left(next - now));
}

void GameClient::night_screen() {
    for (;;) {
        call("state");
        std::string clock = clock_text(cycle_, clock_() + clock_offset_);
        if (!clock.empty()) t_.line(t_.BOLD + clock + t_.RESET);
        bool open = club_flag("open_tonight", true);
        t_.line(
            tr("Otwieraj klub na noc: {0}{1}", open ? t_.GREEN + tr("TAK") : t_.RED + tr("NIE"), t_.RESET));
        const Json& night = club_part("night");
        const Json& log =
            night.is_object() ? part_of(night, "log") : part_of(club_part("last_report"), "log");
        if (log.is_array() && !log.empty()) {
            t_.line(tr("{0}{1}{2} (ostatnie wpisy):", t_.BOLD,
                       night.is_object() ? tr("Log nocy na żywo") : tr("Log ostatniej nocy"), t_.RESET));
            size_t first = log.size() > 12 ? log.size() - 12 : 0;
            for (size_t i = first; i < log.size(); ++i)
                t_.line("  " + text_of(log[i], "time") + " " + text_of(log[i], "text"));
        }
        std::string answer =
            t_.ask_key(tr("[p] przełącz otwieranie, [o] odśwież, Enter = powrót:"), {"p", "o"});
        if (answer == "p") {
            call("set_open", {{"open", !open}});
        } else if (answer != "o") {
            return;
        }
    }
}

void GameClient::open_night() {
    std::optional<Json> reply = call("open_night");
    if (!reply) return;
    print_report(part_of(*reply, "report"));
    t_.pause();
}

void GameClient::last_report() {
    const Json& report = club_part("last_report");
    if (report.is_object()) {
        print_report(report);
    } else {
        t_.line(tr("Klub jeszcze nie był otwarty."));
    }
    t_.pause();
}

void GameClient::print_report(const Json& report) {
    if (!report.is_object()) return;
    const Json& events = part_of(report, "events");
    t_.line(tr("\n{0}── Raport z nocy {1} ──{2}", t_.BOLD, int_of(report, "day"), t_.RESET));
    if (flag_of(report, "closed")) {
        t_.line(tr("Klub był zamknięty."));
        if (events.is_array()) {
            for (const Json& e : events)
                t_.line("  • " + (e.is_string() ? e.get<std::string>() : e.dump()));
        }
        if (int_of(report, "services") != 0)
            t_.line(tr("Usługi (opłata z góry): -{0} NC", int_of(report, "services")));
        t_.line(tr("Wynik: {0} NC", int_of(report, "profit")));
        return;
    }
    t_.line(tr("Goście: {0} (obsłużeni przy barze: {1}, odprawieni: {2})", int_of(report, "guests"),
               int_of(report, "served"), int_of(report, "turned_away")));
    t_.line(format_template("{0:<22}{1:>7}{2:>11}{3:>10}",
                            {tr("Produkt"), tr("Popyt"), tr("Sprzedano"), tr("Utarg")}));
    const Json& sales = part_of(report, "sales");
    if (sales.is_object()) {
        auto products = config::current()->products;
        for (auto it = sales.begin(); it != sales.end(); ++it) {
            std::string name = it.key() == "uslugi" ? tr("Usługi towarzyskie")
                               : products.contains(it.key())
                                   ? word(text_of(products[it.key()], "name", it.key()))
                                   : it.key();
            int64_t wanted = int_of(it.value(), "wanted"), sold = int_of(it.value(), "sold");
            t_.line(tr("{0:<22}{1:>7}{2:>11}{3:>9} NC {4}", name, wanted, sold, int_of(it.value(), "income"),
                       sold < wanted ? t_.RED + "!" + t_.RESET : " "));
        }
    }
    t_.line(tr("Przychód:     {0}+{1} NC{2}", t_.GREEN, int_of(report, "revenue"), t_.RESET));
    t_.line(tr("Pensje:       {0}-{1} NC{2}", t_.RED, int_of(report, "wages"), t_.RESET));
    t_.line(tr("Czynsz:       {0}-{1} NC{2}", t_.RED, int_of(report, "rent"), t_.RESET));
    if (int64_t v = int_of(report, "protection"))
        t_.line(tr("Protekcja:    {0}-{1} NC{2}", t_.RED, v, t_.RESET));
    if (int64_t v = int_of(report, "damage")) t_.line(tr("Zniszczenia:  {0}-{1} NC{2}", t_.RED, v, t_.RESET));
    if (int64_t v = int_of(report, "fines")) t_.line(tr("Kary:         {0}-{1} NC{2}", t_.RED, v, t_.RESET));
    if (int64_t v = int_of(report, "services"))
        t_.line(tr("Usługi:       {0}-{1} NC{2}", t_.RED, v, t_.RESET));
    if (int64_t v = int_of(report, "insurance"))
        t_.line(tr("Zwroty:       {0}+{1} NC{2} (ubezpieczenie)", t_.GREEN, v, t_.RESET));
    int64_t profit = int_of(report, "profit");
    t_.line(
        tr("{0}Wynik nocy:   {1}{2:+} NC{3}", t_.BOLD, profit >= 0 ? t_.GREEN : t_.RED, profit, t_.RESET));
    t_.line(tr("Reputacja {0:+}, nowe zainteresowanie policji +{1}",
               Arg::from_json(part_of(report, "reputation_change").is_number() ? report["reputation_change"]
                                                                               : Json(0.0)),
               Arg::from_json(part_of(report, "heat_gain").is_number() ? report["heat_gain"] : Json(0.0))));
    if (events.is_array()) {
        for (const Json& e : events) {
            std::string text = e.is_string() ? e.get<std::string>() : e.dump();
            t_.line("  " + (alarming(text) ? t_.RED : t_.YELLOW) + "• " + text + t_.RESET);
        }
    }
}

void GameClient::bribe() {
    t_.line(tr("\nZainteresowanie policji: {0:.0f}/100. Każde 1000 NC to ok. -{1} (jeśli się uda).",
               club_num("heat"), config::current()->balance.BRIBE_HEAT_PER_1000));
    std::optional<int64_t> amount = t_.ask_number(tr("Ile dajesz? (0 = rezygnuj)"));
    if (!amount || *amount == 0) return;
    call("bribe", {{"amount", *amount}});
    t_.pause();
}

}  // namespace bw::console
