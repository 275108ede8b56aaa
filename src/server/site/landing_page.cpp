/*
 * Turns one LandingData value into a complete HTML page, returned as a string with its style sheet
 * inside. render_landing() settles the language first, because the Polish texts go through tr() as
 * the page is put together, and then appends the sections from top to bottom. The helper blocks
 * draw downloads, ranking and the Minecraft card from JSON whose shape is not taken for granted:
 * member_text() turns absent or unfit members into empty text, and optional parts are left out
 * when empty. Text from the data is escaped by e() as it enters the markup. pick_language() is the
 * separate step that chooses the language.
 */
#include "server/site/landing_page.h"

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "base/text.h"

namespace bw {

namespace {

// A value of a reply as the page shows it: texts as they are, whole numbers without a fraction,
// nothing for null.
std::string value_text(const Json& value) {
    // Returned unescaped, as are the other results; the caller passes them through e() when it
    // builds markup.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // A whole number stored as a float loses its fraction: 12.0 becomes "12", while 12.5 is
        // left to dump(). The bound of 1e15 keeps the cast within long long and within the range
        // where a double holds whole numbers exactly. isfinite() comes first to keep infinities
        // and NaN away from the cast.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
        return value.dump();
    }
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Reached by null and also by arrays and objects, which have no sensible form inside a line of
    // text.
    return "";
}

// Lets the blocks below read a member without testing for it. A record that is not an object, a
// missing key and a null value all give an empty string, so callers test for emptiness alone.
std::string member_text(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
}

// A short name for the long concatenations below. Where a text has a placeholder, e() goes around
// the whole tr() call, so the translation and the inserted value are escaped together and once.
// Escaping the argument as well would show readers a broken ampersand.
std::string e(std::string_view text) {
    return html_escape(text);
}

// The style sheet: the night-club dark theme, one column that widens to grids, big targets.
constexpr const char* STYLE = R"css(
:root{--bg:#0b0912;--surface:#181326;--surface2:#231c36;--border:#3a3056;--text:#f3effa;--muted:#b9afcf;
--pink:#ff5cad;--ink:#1d0413;--violet:#a07bff;--cyan:#4fe3ff;--good:#5ee38f;--bad:#ff7a86;--focus:#ffe45c;
--mc:#7bd25a}
*{box-sizing:border-box}
html{color-scheme:dark}
body{margin:0;background:radial-gradient(ellipse 60% 45% at 0 0,rgba(255,92,173,.16),transparent 70%),
radial-gradient(ellipse 55% 40% at 100% 0,rgba(79,227,255,.11),transparent 70%),var(--bg);
background-repeat:no-repeat;background-color:var(--bg);color:var(--text);
font-family:"Segoe UI",system-ui,-apple-system,Roboto,sans-serif;font-size:16px;line-height:1.55;min-height:100vh}
a{color:var(--cyan);text-underline-offset:3px}
a:hover{color:#9cf0ff}
:focus-visible{outline:3px solid var(--focus);outline-offset:3px;border-radius:6px}
#main:focus,#pobierz:focus{outline:none}
.skip{position:absolute;left:12px;top:-200px;z-index:10;background:var(--focus);color:#1b1600;padding:12px 18px;
border-radius:12px;font-weight:700;text-decoration:none}
.skip:focus{top:12px}
.sr-only{position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);
white-space:nowrap;border:0}
.wrap{max-width:1080px;margin:0 auto;padding:0 20px}
.top{display:flex;align-items:center;justify-content:space-between;gap:16px;padding:20px 0}
.brand{font-size:1.5rem;font-weight:800;letter-spacing:.02em;color:var(--text);text-decoration:none}
.brand span{color:var(--pink);text-shadow:0 0 12px rgba(255,92,173,.75),0 0 28px rgba(255,92,173,.45)}
.lang a{display:inline-flex;align-items:center;min-height:48px;padding:0 14px;border:1px solid var(--border);
border-radius:12px;background:var(--surface);color:var(--text);text-decoration:none}
.lang a:hover{border-color:var(--violet)}
h1,h2,h3{line-height:1.2;margin:0 0 12px}
h2{font-size:1.6rem;margin-top:8px}
h3{font-size:1.2rem}
section{margin:0 0 48px}
.hero{padding:56px 0 24px}
.hero h1{font-size:clamp(2.4rem,7vw,4.2rem);letter-spacing:.01em;
text-shadow:0 0 18px rgba(255,92,173,.45),0 0 42px rgba(160,123,255,.3)}
.lead{font-size:1.25rem;color:var(--text);max-width:40em;margin:0 0 24px}
.buttons{display:flex;flex-wrap:wrap;gap:12px}
.btn{display:inline-flex;align-items:center;justify-content:center;min-height:48px;padding:10px 22px;
border-radius:12px;border:1px solid var(--border);background:var(--surface2);color:var(--text);font-weight:700;
text-decoration:none;text-align:center}
.btn:hover{border-color:var(--violet);color:var(--text)}
.btn.primary{background:linear-gradient(135deg,var(--pink),#ff9a6b);color:var(--ink);border-color:transparent;
box-shadow:0 6px 24px rgba(255,92,173,.35)}
.btn.primary:hover{box-shadow:0 6px 30px rgba(255,92,173,.6);color:var(--ink)}
.card{background:var(--surface);border:1px solid var(--border);border-radius:16px;padding:22px 24px}
.card p{margin:0 0 12px}
.card p:last-child{margin-bottom:0}
.card .btn{margin-top:4px}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(280px,1fr));gap:16px;margin-bottom:16px}
.dl-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:16px}
.dl-grid .card{display:flex;flex-direction:column;gap:10px}
.dl-grid .card p{margin:0}
.dl-grid .btn{width:100%}
.small{font-size:.9rem;color:var(--muted)}
.muted{color:var(--muted)}
.table-wrap{overflow-x:auto}
table{width:100%;border-collapse:collapse}
caption{text-align:left;color:var(--muted);padding:0 0 10px}
th,td{padding:10px 8px;border-bottom:1px solid var(--border);text-align:left}
th{color:var(--muted);font-weight:600}
.num{text-align:right;font-variant-numeric:tabular-nums}
.status{display:inline-block;padding:2px 12px;border-radius:999px;font-weight:700;font-size:.9rem}
.status.on{color:var(--good);background:rgba(94,227,143,.12);border:1px solid rgba(94,227,143,.5)}
.status.off{color:var(--bad);background:rgba(255,122,134,.12);border:1px solid rgba(255,122,134,.5)}
.mc{border-color:var(--mc)}
.mc h2,.mc h3{color:var(--mc)}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:8px 18px;margin:16px 0}
.facts dt{color:var(--muted)}
.facts dd{margin:0}
.addr{background:var(--surface2);border:1px solid var(--border);border-radius:8px;padding:2px 8px;
font-size:1rem;word-break:break-all}
ol{padding-left:1.4em;margin:0}
footer{border-top:1px solid var(--border);padding:24px 0 40px;color:var(--muted);font-size:.95rem}
footer p{margin:0 0 6px}
@media (max-width:520px){
.hero{padding:24px 0 8px}
.top{padding:14px 0}
.buttons .btn,.card .btn{width:100%}
.hide{display:none}
.facts{grid-template-columns:1fr;gap:2px}
.facts dd{margin-bottom:8px}
}
@media (prefers-reduced-motion:no-preference){.btn{transition:box-shadow .2s,border-color .2s}}
)css";

// `key` is looked up in the manifest's files and must match its platform names. `title` is shown
// as it stands. The three texts marked with N_ are stored in Polish and translated at output,
// because this table is built once while the language differs from page to page.
struct Platform {
    const char* key;
    const char* title;
    const char* button;
    const char* kind;
    const char* note;
};

// clang-format off
const Platform PLATFORMS[] = {
    {"windows", "Windows", N_("Pobierz na Windows"), N_("instalator .exe"),
     N_("Uruchamiasz i gotowe. Nie trzeba uprawnień administratora, a nowe wersje gra instaluje sama.")},
    {"linux", "Linux", N_("Pobierz na Linuxa"), N_("paczka .tar.gz"),
     N_("Rozpakuj i uruchom Brightwick. Działa na Ubuntu 24.04 i nowszych.")},
    {"macos", "macOS", N_("Pobierz na Maca"), N_("obraz .dmg"),
     N_("Przeciągnij grę do Aplikacji. Za pierwszym razem otwórz ją prawym przyciskiem i wybierz „Otwórz”. "
        "Tylko Maki z procesorem Apple (M1 i nowsze).")},
};
// clang-format on

std::string downloads_block(const Json& files) {
    // Cards follow the order of PLATFORMS, whatever order the manifest has. A platform that is
    // missing or is not an object is skipped without a gap.
    std::string out;
    bool any = false;
    for (const Platform& p : PLATFORMS) {
        // Leaves the loop with `any` still false, so files of the wrong type lead to the same
        // message as an empty list.
        if (!files.is_object()) break;
        auto it = files.find(p.key);
        if (it == files.end() || !it->is_object()) continue;
        const Json& file = *it;
        // The grid is opened by the first card and not before, so a page without packages gets no
        // empty container. `any` then also decides whether there is a grid to close.
        if (!any) out += "<div class=\"dl-grid\">\n";
        any = true;
        std::vector<std::string> parts;
        parts.push_back(tr(p.kind));
        std::string version = member_text(file, "version");
        if (!version.empty()) parts.push_back(tr("wersja {0}", version));
        auto size = file.find("size");
        // The test for a positive number comes before the cast because a negative double cannot be
        // converted to an unsigned type. Reading it as a double accepts sizes stored with or
        // without a fraction.
        if (size != file.end() && size->is_number() && size->get<double>() > 0) {
            parts.push_back(size_text(static_cast<std::uint64_t>(size->get<double>())));
        }
        std::string details;
        for (const auto& part : parts) {
            // Empty parts would leave stray commas. A size of 0.5 passes the test above, becomes 0
            // in the cast and gives an empty text from size_text(), which is dropped here. A usual
            // result in Polish is "instalator .exe, wersja 1.4, 49 MB".
            if (part.empty()) continue;
            if (!details.empty()) details += ", ";
            details += part;
        }
        out += "<div class=\"card\">\n<h3>" + e(p.title) + "</h3>\n<p>" + e(tr(p.note)) + "</p>\n";
        out += "<a class=\"btn primary\" href=\"" + e(member_text(file, "url")) + "\" download>" +
               e(tr(p.button));
        // The details appear twice on purpose. This copy is hidden from view but belongs to the
        // link's name, so a screen reader says it with the button; the visible paragraph below is
        // hidden from screen readers, which would otherwise read the same words again.
        if (!details.empty()) out += "<span class=\"sr-only\"> (" + e(details) + ")</span>";
        out += "</a>\n";
        if (!details.empty()) out += "<p class=\"small\" aria-hidden=\"true\">" + e(details) + "</p>\n";
        out += "</div>\n";
    }
    if (any) return out + "</div>\n";
    return "<p>" +
           e(tr("Pliki do pobrania jeszcze nie dotarły na serwer. Zajrzyj za chwilę albo zagraj w "
                "przeglądarce.")) +
           "</p>\n";
}

std::string ranking_block(const Json& ranking) {
    // Stays null unless "rows" exists and is an array, and points into `ranking`, so nothing is
    // copied. Null and an empty array share the message below.
    const Json* rows = nullptr;
    if (ranking.is_object()) {
        auto it = ranking.find("rows");
        if (it != ranking.end() && it->is_array()) rows = &*it;
    }
    if (!rows || rows->empty())
        return "<p>" + e(tr("Na razie pusto. Załóż klub, to będziesz pierwszy.")) + "</p>\n";
    std::string out = "<div class=\"table-wrap\">\n<table>\n<caption>" +
                      e(tr("Pierwsza dziesiątka według reputacji")) + "</caption>\n<thead>\n<tr>";
    // The "hide" class removes a column on screens up to 520 pixels wide. A heading and its cells
    // need the same class and the same position, otherwise the columns shift against each other on
    // a phone.
    out += "<th scope=\"col\" class=\"num\">" + e(tr("Miejsce")) + "</th>";
    out += "<th scope=\"col\">" + e(tr("Gracz")) + "</th>";
    out += "<th scope=\"col\" class=\"hide\">" + e(tr("Klub")) + "</th>";
    out += "<th scope=\"col\" class=\"hide\">" + e(tr("Miasto")) + "</th>";
    out += "<th scope=\"col\" class=\"num\">" + e(tr("Reputacja")) + "</th>";
    out += "<th scope=\"col\" class=\"num hide\">" + e(tr("Noce")) + "</th>";
    out += "</tr>\n</thead>\n<tbody>\n";
    std::size_t shown = 0;
    for (const Json& row : *rows) {
        // The comparison uses the count before this row. If the limit were 3, the counts 0, 1 and
        // 2 would pass and the fourth row would end the loop.
        if (shown++ == RANKING_ROWS) break;
        // The place comes from the data and is not counted here, and rows keep the order they
        // arrive in. A row that is not an object still makes a line, with empty cells.
        out += "<tr><td class=\"num\">" + e(member_text(row, "place")) + "</td>";
        out += "<td>" + e(member_text(row, "username")) + "</td>";
        out += "<td class=\"hide\">" + e(member_text(row, "club_name")) + "</td>";
        out += "<td class=\"hide\">" + e(member_text(row, "city")) + "</td>";
        out += "<td class=\"num\">" + e(member_text(row, "reputation")) + "</td>";
        out += "<td class=\"num hide\">" + e(member_text(row, "nights")) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n</div>\n";
}

// The section is built from two kinds of data: settled facts such as address and version, and the
// "live" record, whose presence alone means that the server is up.
std::string minecraft_block(const Json& mc, const std::string& host) {
    std::string address = member_text(mc, "address");
    // Without an address of its own the card shows the page's host. The result is used twice, in
    // the facts and in the joining steps, so both name the same place.
    if (address.empty()) address = host;
    const std::string version = member_text(mc, "version");
    const std::string info = member_text(mc, "info");
    const Json* live = nullptr;
    if (mc.is_object()) {
        auto it = mc.find("live");
        // A missing, null or otherwise unfit "live" leaves the pointer null and the status reads
        // as off. The player count and description below depend on the same pointer.
        if (it != mc.end() && it->is_object()) live = &*it;
    }
    std::string out = "<section class=\"card mc\" aria-labelledby=\"mc-h\">\n<h2 id=\"mc-h\">" +
                      e(tr("Serwer Minecraft")) + "</h2>\n";
    out += "<p>" + e(tr("Pod tym samym adresem stoi też nasz serwer Minecraft. Wpadaj.")) + "</p>\n";
    if (!info.empty()) out += "<p>" + e(info) + "</p>\n";
    out += "<dl class=\"facts\">\n<dt>" + e(tr("Stan serwera")) + "</dt><dd>";
    out += live ? "<span class=\"status on\">" + e(tr("Działa")) + "</span>"
                : "<span class=\"status off\">" + e(tr("Wyłączony")) + "</span>";
    out += "</dd>\n<dt>" + e(tr("Adres")) + "</dt><dd><code class=\"addr\">" + e(address) + "</code></dd>\n";
    if (!version.empty())
        out += "<dt>" + e(tr("Wersja")) + "</dt><dd>" + e(tr("Java Edition {0}", version)) + "</dd>\n";
    if (live) {
        // Both numbers are read as text, so a missing one leaves its place in the sentence empty
        // while the row still appears.
        out += "<dt>" + e(tr("Gracze")) + "</dt><dd>" +
               e(tr("{0} z {1} online", member_text(*live, "online"), member_text(*live, "max"))) + "</dd>\n";
        std::string motd = member_text(*live, "motd");
        if (!motd.empty()) out += "<dt>" + e(tr("Opis")) + "</dt><dd>" + e(motd) + "</dd>\n";
    }
    out += "</dl>\n<h3>" + e(tr("Jak wejść")) + "</h3>\n<ol>\n";
    out += "<li>" + e(tr("Odpal Minecrafta (Java Edition) i wejdź w „Gra wieloosobowa”.")) + "</li>\n";
    // tr() puts the address into the sentence first and e() then escapes the whole, so special
    // characters in it cannot become markup.
    out += "<li>" + e(tr("Kliknij „Dodaj serwer” i wpisz adres: {0}", address)) + "</li>\n";
    out += "<li>" + e(tr("Zapisz i wchodź.")) + "</li>\n</ol>\n</section>\n";
    return out;
}

}  // namespace

// An explicit choice in the address beats the browser's header, but only as exactly "pl" or "en";
// other values are ignored and the header decides.
std::string pick_language(std::string_view query_lang, std::string_view accept_language) {
    if (query_lang == "pl" || query_lang == "en") return std::string(query_lang);
    // Looks at the first entry of the header and takes no notice of weights. "en-GB,pl;q=0.8"
    // gives "en", and "pl,en;q=0.9" gives "pl". Without a comma the whole text is the entry. An
    // empty header or another language, such as "de", falls back to Polish.
    std::string_view first = trim_ascii(accept_language.substr(0, accept_language.find(',')));
    return istarts_with_ascii(first, "en") ? "en" : "pl";
}

// Replaces the five characters that have a meaning in markup. Both kinds of quotes are among them,
// so the result also fits inside a quoted attribute. UTF-8 text passes through byte by byte, since
// bytes of longer characters never equal an ASCII one.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    // A single pass over the input, so the ampersands it writes are not escaped again. "a&b" grows
    // from 3 characters to 7. Running the function twice over one text would escape it twice.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string size_text(std::uint64_t bytes) {
    // Zero stands for an unknown size, and the empty text lets the caller leave it out. Without
    // this the lower bound below would show it as 1 MB.
    if (bytes == 0) return "";
    // Halves go to the even neighbour, as the default rounding mode does.
    double megabytes = std::nearbyint(static_cast<double>(bytes) / 1000000.0);
    // Megabytes are decimal: 48700000 bytes give 48.7 and show as 49. By the rule above 2.5
    // becomes 2 and 3.5 becomes 4. A file of 300000 bytes rounds to 0 and is raised to 1, so a
    // real file is not shown as empty.
    long long whole = std::max(1LL, static_cast<long long>(megabytes));
    return tr("{0} MB", whole);
}

std::string render_landing(const LandingData& data) {
    // Anything but "en" becomes "pl". From here on the language is one of two fixed words, which
    // is why it goes into attributes below without escaping.
    const std::string lang = data.lang == "en" ? "en" : "pl";
    // Has to stand before the first tr() call, here or in the helper blocks, and in the function's
    // own scope so that it lasts until the page is finished.
    Using in(lang);
    const std::string other = lang == "en" ? "pl" : "en";
    std::string page;
    // Room for a typical start, to spare repeated growth; a longer page still grows the string as
    // needed.
    page.reserve(16384);
    page += "<!DOCTYPE html>\n<html lang=\"" + lang + "\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"color-scheme\" content=\"dark\">\n";
    page += "<meta name=\"description\" content=\"" +
            e(tr("Gra tekstowa o prowadzeniu klubu nocnego. Grasz w przeglądarce albo na komputerze, także z "
                 "czytnikiem ekranu.")) +
            "\">\n";
    page += "<title>" + e(tr("Brightwick – symulator klubu nocnego")) + "</title>\n";
    page += "<style>" + std::string(STYLE) + "</style>\n</head>\n<body>\n";
    // The first thing the keyboard reaches, out of sight until it has focus. Its target is the id
    // "main" below, which carries tabindex -1 so that focus can move to an element that is
    // normally not focusable.
    page += "<a class=\"skip\" href=\"#main\">" + e(tr("Przejdź do treści")) + "</a>\n";
    page +=
        "<div class=\"wrap\">\n<header class=\"top\">\n<a class=\"brand\" "
        "href=\"/\">Bright<span>wick</span></a>\n";
    // The link names the other language in that language and so bypasses tr(). Its lang attribute
    // tells a screen reader to switch pronunciation. The query value it sends is one of the two
    // that pick_language() accepts.
    page += "<nav class=\"lang\" aria-label=\"" + e(tr("Język")) + "\"><a href=\"/?lang=" + other +
            "\" lang=\"" + other + "\" hreflang=\"" + other + "\">" + (lang == "en" ? "Polski" : "English") +
            "</a></nav>\n</header>\n";

    page += "<main id=\"main\" tabindex=\"-1\">\n";
    page += "<section class=\"hero\" aria-labelledby=\"hero-h\">\n<h1 id=\"hero-h\">Brightwick</h1>\n";
    page += "<p class=\"lead\">" +
            e(tr("Masz klub nocny. Ludzie mają się bawić, kasa ma się zgadzać, a policja ma patrzeć w inną "
                 "stronę. "
                 "Reszta zależy od ciebie.")) +
            "</p>\n";
    // "#pobierz" here and in the card for the desktop program must match the id of the downloads
    // section, which is written whether or not there are files, so both links have a target.
    page += "<div class=\"buttons\"><a class=\"btn primary\" href=\"/graj\">" + e(tr("Graj w przeglądarce")) +
            "</a><a class=\"btn\" href=\"#pobierz\">" + e(tr("Pobierz grę")) + "</a></div>\n</section>\n";

    page += "<section aria-labelledby=\"game-h\">\n<h2 id=\"game-h\">" + e(tr("O co chodzi")) +
            "</h2>\n<div class=\"card\">\n";
    // N_ marks the paragraphs for translation while they are still plain literals, and tr()
    // translates them in the loop. A new paragraph needs the mark too, or its text would be looked
    // up without having been collected.
    for (const char* text : {N_("To gra tekstowa o prowadzeniu klubu nocnego. Kupujesz towar, zatrudniasz "
                                "ludzi, ustawiasz ceny, a "
                                "rano sprawdzasz, czy noc się opłaciła."),
                             N_("Możesz grać uczciwie albo kombinować z używkami i usługami „na boku”. "
                                "Kombinowanie daje więcej kasy, "
                                "ale prędzej czy później zainteresuje się tobą policja."),
                             N_("Twój klub stoi w prawdziwym polskim mieście, a obok działają kluby innych "
                                "graczy. Możesz z nimi "
                                "handlować albo im zaszkodzić. Oni tobie też."),
                             N_("Gra od początku powstaje z myślą o osobach niewidomych. Wszystko zrobisz z "
                                "klawiatury, z czytnikiem "
                                "ekranu.")})
        page += "<p>" + e(tr(text)) + "</p>\n";
    page += "</div>\n</section>\n";

    page += "<section aria-labelledby=\"play-h\">\n<h2 id=\"play-h\">" + e(tr("Jak grać")) +
            "</h2>\n<div class=\"grid\">\n";
    page += "<div class=\"card\">\n<h3>" + e(tr("W przeglądarce")) + "</h3>\n<p>" +
            e(tr("Nic nie instalujesz. Wchodzisz, logujesz się i grasz, na komputerze albo na telefonie.")) +
            "</p>\n<a class=\"btn primary\" href=\"/graj\">" + e(tr("Graj teraz")) + "</a>\n</div>\n";
    page +=
        "<div class=\"card\">\n<h3>" + e(tr("Jako program")) + "</h3>\n<p>" +
        e(tr("Osobny program na Windows, Linuxa i Maca. Działa z NVDA, JAWS, Narratorem, Orcą i VoiceOverem. "
             "Ma też tryb demo, w którym poćwiczysz bez konta i bez internetu.")) +
        "</p>\n<a class=\"btn\" href=\"#pobierz\">" + e(tr("Do pobierania")) + "</a>\n</div>\n</div>\n";
    page +=
        "<p class=\"small\">" +
        e(tr("Nie ma haseł. Podajesz e-mail, dostajesz kod i tyle. To samo konto działa w przeglądarce i w "
             "programie.")) +
        "</p>\n</section>\n";

    // downloads_block() returns finished markup with its values already escaped, so it is added as
    // it is; passing it through e() would show the tags as text. The same holds for the ranking
    // and Minecraft blocks.
    page += "<section id=\"pobierz\" tabindex=\"-1\" aria-labelledby=\"dl-h\">\n<h2 id=\"dl-h\">" +
            e(tr("Pobierz")) + "</h2>\n" + downloads_block(data.downloads) + "</section>\n";
    page += "<section aria-labelledby=\"rank-h\">\n<h2 id=\"rank-h\">" + e(tr("Ranking")) +
            "</h2>\n<div class=\"card\">\n" + ranking_block(data.ranking) + "</div>\n</section>\n";
    // Without Minecraft data the section is left out entirely, which differs from a server that is
    // known but down: that one keeps its card with the status off.
    if (data.minecraft) page += minecraft_block(*data.minecraft, data.host);
    // Closes what was opened far above, including the "wrap" container from the header, so a
    // change to the opening tags has to be matched here.
    page +=
        "</main>\n<footer>\n<p>" +
        e(tr("NC to waluta z gry, nie ma nic wspólnego z prawdziwymi pieniędzmi. Gra jest dla dorosłych.")) +
        "</p>\n<p>" + e(tr("Autor: {0}", data.publisher)) + "</p>\n</footer>\n</div>\n</body>\n</html>\n";
    return page;
}

}  // namespace bw
