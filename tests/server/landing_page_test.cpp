// The landing page as rendered: its fixed structure, each block with and without data, the language,
// the size texts and the escaping of every value that comes from players or settings.
#include "server/site/landing_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/i18n.h"

namespace bw {
namespace {

// Each search resumes one byte after the last hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The size is stored as a floating-point JSON number, which lets tests write 41e6, so the page
// must cope with a size that is not an integer. The digest is a filler with the 64 hex digits of a
// real SHA-256.
Json file(const std::string& name, const std::string& version, double size) {
    return Json{{"name", name},
                {"version", version},
                {"size", size},
                {"sha256", std::string(64, 'a')},
                {"url", "/pobierz/" + name}};
}

// Without a city the field is JSON null, not an empty text. The club name repeats the user name,
// so markup in a name reaches two cells of the table.
Json row(int place, const std::string& user, const Json& city = nullptr) {
    return Json{{"place", place}, {"username", user}, {"club_name", "Klub " + user},
                {"city", city},   {"reputation", 90}, {"money", 100},
                {"nights", 7}};
}

class LandingPageTest : public ::testing::Test {
  protected:
    // The catalogues are shared by the tests in this program. Resetting them before and after each
    // test keeps a catalogue changed elsewhere out of these pages, and the other way round.
    void SetUp() override { reset_catalogs(); }
    void TearDown() override { reset_catalogs(); }
};

// A query of en or pl wins over the header. Any other query, such as de, is ignored; then
// Accept-Language decides, and Polish is the fallback. In "  EN-us ,pl" the blanks, the case and
// the region do not matter, so it gives en.
TEST(LandingRules, PickLanguage) {
    // clang-format off
    const struct { const char* query; const char* accept; const char* lang; } cases[] = {
        {"en", "pl-PL,pl",            "en"},
        {"pl", "en-GB",               "pl"},
        {"",   "en-GB,pl;q=0.8",      "en"},
        {"",   "pl,en;q=0.9",         "pl"},
        {"",   "de",                  "pl"},
        {"",   "",                    "pl"},
        {"de", "  EN-us ,pl",         "en"},
        {"",   "*",                   "pl"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(pick_language(c.query, c.accept), c.lang) << c.query << " / " << c.accept;
}

// A megabyte is 1,000,000 bytes here. Exact halves go to the even number: 1.5 gives 2, 2.5 also
// gives 2, and 3.5 gives 4. A known size is at least 1 MB, so 400 bytes do not show as 0, while 0
// means an unknown size and gives no text.
TEST(LandingRules, SizeTextsRoundHalvesToEven) {
    // clang-format off
    const struct { std::uint64_t bytes; const char* text; } cases[] = {
        {0,          ""},
        {400,        "1 MB"},
        {1499999,    "1 MB"},
        {1500000,    "2 MB"},
        {2500000,    "2 MB"},
        {3500000,    "4 MB"},
        {48700000,   "49 MB"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST_F(LandingPageTest, FixedStructureForScreenReaders) {
    // Default data means Polish and no downloads, ranking or game server, which is why the list
    // below expects the two "nothing here yet" sentences.
    std::string page = render_landing({});
    // The parts are matched byte for byte, so the order of attributes counts too. The ids and
    // labels tie the sections to their headings and the skip link to the main part.
    for (const char* part : {
             "<!DOCTYPE html>",
             "<html lang=\"pl\">",
             "<meta charset=\"utf-8\">",
             "content=\"width=device-width, initial-scale=1\"",
             "<meta name=\"color-scheme\" content=\"dark\">",
             "<title>Brightwick – symulator klubu nocnego</title>",
             "<a class=\"skip\" href=\"#main\">Przejdź do treści</a>",
             "<div class=\"wrap\">",
             "<header class=\"top\">",
             "<a class=\"brand\" href=\"/\">Bright<span>wick</span></a>",
             "<nav class=\"lang\" aria-label=\"Język\"><a href=\"/?lang=en\" lang=\"en\" "
             "hreflang=\"en\">English</a>",
             "<main id=\"main\" tabindex=\"-1\">",
             "<section class=\"hero\" aria-labelledby=\"hero-h\">",
             "<h1 id=\"hero-h\">Brightwick</h1>",
             "<a class=\"btn primary\" href=\"/graj\">Graj w przeglądarce</a>",
             "<a class=\"btn\" href=\"#pobierz\">Pobierz grę</a>",
             "<h2 id=\"game-h\">O co chodzi</h2>",
             "<h2 id=\"play-h\">Jak grać</h2>",
             "<section id=\"pobierz\" tabindex=\"-1\" aria-labelledby=\"dl-h\">",
             "<h2 id=\"dl-h\">Pobierz</h2>",
             "<h2 id=\"rank-h\">Ranking</h2>",
             "Pliki do pobrania jeszcze nie dotarły na serwer.",
             "Na razie pusto. Załóż klub, to będziesz pierwszy.",
             "<footer>",
             "Gra jest dla dorosłych.",
             ".sr-only{",
             "#0b0912",
             "@media (max-width:520px)",
         })
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("mc-h"), std::string::npos) << "no Minecraft block without its data";
    // Headings never skip a level.
    std::regex heading("<h([1-6])[ >]");
    // Starting from 0 makes the first heading an h1. A heading may go one level deeper than the
    // one before it or back up by any number: h1, h2, h3, h2 passes, while h1 followed by h3
    // fails.
    int last = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), heading), end; it != end; ++it) {
        int level = std::stoi((*it)[1].str());
        EXPECT_LE(level, last + 1) << "h" << level << " after h" << last;
        last = level;
    }
}

TEST_F(LandingPageTest, EnglishPageHasNoPolishText) {
    // The data fills the downloads, the ranking, the live server block and the publisher, because
    // a text that is not rendered could not show that its translation is missing.
    LandingData data;
    data.lang = "en";
    data.downloads = {{"windows", file("Brightwick-Setup-0.2.7.exe", "0.2.7", 41e6)},
                      {"linux", file("Brightwick-Linux-0.2.7.tar.gz", "0.2.7", 3e6)},
                      {"macos", file("Brightwick-macOS-0.2.7.dmg", "0.2.7", 50e6)}};
    // The city is written without its Polish letter. The sample data must hold none of the letters
    // searched for below, or it would be reported as untranslated text.
    data.ranking = {{"rows", Json::array({row(1, "Ann", "Gdansk")})}};
    data.minecraft = Json{{"address", "mc.example.org"},
                          {"version", "1.21"},
                          {"info", ""},
                          {"live", {{"version", "1.21"}, {"online", 3}, {"max", 20}, {"motd", "Hi"}}}};
    data.publisher = "Night Works";
    std::string page = render_landing(data);
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.find("hreflang=\"pl\">Polski</a>"), std::string::npos);
    EXPECT_NE(page.find("3 of 20 online"), std::string::npos);
    // Every text of the page comes through the catalogue: nothing Polish is left in the English page.
    for (const char* letter : {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż", "Ł", "Ś", "Ż", "„"}) {
        size_t at = page.find(letter);
        // On a hit the message shows up to 60 bytes before the letter and 140 in all. The
        // condition keeps at - 60 from wrapping round when the hit is near the start.
        if (at != std::string::npos)
            ADD_FAILURE() << "Polish text in the English page: " << page.substr(at > 60 ? at - 60 : 0, 140);
    }
}

TEST_F(LandingPageTest, DownloadCardsInPlatformOrderWithDetails) {
    LandingData data;
    // macOS is given first and also comes first by name, so Windows can lead only if the page
    // applies its own order.
    data.downloads = {{"macos", file("Brightwick-macOS-0.3.0.dmg", "0.3.0", 2500000)},
                      {"windows", file("Brightwick-Setup-0.3.0.exe", "0.3.0", 400)}};
    std::string page = render_landing(data);
    size_t windows = page.find("<h3>Windows</h3>"), mac = page.find("<h3>macOS</h3>");
    ASSERT_NE(windows, std::string::npos);
    ASSERT_NE(mac, std::string::npos);
    EXPECT_LT(windows, mac);
    EXPECT_EQ(page.find("<h3>Linux</h3>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"dl-grid\">"), std::string::npos);
    // Screen readers get the details inside the link, as hidden text. The visible line below it is
    // marked aria-hidden so that they are not read twice. 2,500,000 bytes show as 2 MB because the
    // half goes to the even number.
    EXPECT_NE(
        page.find("<a class=\"btn primary\" href=\"/pobierz/Brightwick-macOS-0.3.0.dmg\" download>Pobierz na "
                  "Maca<span class=\"sr-only\"> (obraz .dmg, wersja 0.3.0, 2 MB)</span></a>"),
        std::string::npos);
    EXPECT_NE(page.find("<p class=\"small\" aria-hidden=\"true\">instalator .exe, wersja 0.3.0, 1 MB</p>"),
              std::string::npos);
    EXPECT_EQ(page.find("jeszcze nie dotarły"), std::string::npos);

    // Only Linux, with an unknown size: one card, the size left out of the details.
    data.downloads = {{"linux", file("Brightwick-Linux-0.3.0.tar.gz", "0.3.0", 0)}};
    page = render_landing(data);
    EXPECT_EQ(count(page, "<h3>"), 3u) << "the two cards of \"Jak grać\" and one download card";
    // The parenthesis closes right after the version: when the size is left out, its comma must go
    // too.
    EXPECT_NE(page.find("> (paczka .tar.gz, wersja 0.3.0)</span>"), std::string::npos);
}

TEST_F(LandingPageTest, RankingTableEscapesPlayersAndStopsAtTen) {
    LandingData data;
    Json rows = Json::array();
    rows.push_back(row(1, "<script>alert(1)</script>", "Kraków"));
    rows.push_back(row(2, "Zoë & \"Co\""));
    // Places 3 to 12 bring the table to twelve rows, two more than the page shows.
    for (int i = 3; i <= 12; ++i)
        rows.push_back(row(i, "gracz" + std::to_string(i), "Łódź"));
    data.ranking = {{"sort", "reputation"}, {"rows", rows}, {"me", nullptr}, {"total", 12}};
    std::string page = render_landing(data);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    // The check above shows that the raw tag is gone; this one shows that the name is still
    // displayed, as text, and was not simply dropped.
    EXPECT_NE(page.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Zoë &amp; &quot;Co&quot;</td>"), std::string::npos);
    EXPECT_NE(page.find("<caption>Pierwsza dziesiątka według reputacji</caption>"), std::string::npos);
    EXPECT_EQ(count(page, "<th scope=\"col\""), 6u);
    // Only body rows start with a td directly after the tr, so the heading row, made of th cells,
    // is not counted.
    EXPECT_EQ(count(page, "<tr><td"), RANKING_ROWS);
    // gracz10 holds place 10, the last one shown, and gracz11 is the first one cut off.
    EXPECT_NE(page.find("gracz10"), std::string::npos);
    EXPECT_EQ(page.find("gracz11"), std::string::npos);
    // The second row has no city: an empty cell, not "null".
    EXPECT_NE(page.find("<td class=\"hide\">Klub Zoë &amp; &quot;Co&quot;</td><td class=\"hide\"></td>"),
              std::string::npos);
    // Nights follow reputation directly. row() also supplies money, 100, and the page gives it no
    // cell between them.
    EXPECT_NE(page.find("<td class=\"num\">90</td><td class=\"num hide\">7</td>"), std::string::npos);
    EXPECT_EQ(page.find("Na razie pusto"), std::string::npos);
}

// A live value that is null and one that is absent both mean the server is down. Without an
// address the host of the page is shown, and without a version the version line disappears. Zero
// players online is a real number and is still printed, while an empty message of the day drops
// its line.
TEST_F(LandingPageTest, MinecraftBlockShowsStateAddressAndVersion) {
    // clang-format off
    const struct { const char* label; Json data; std::vector<std::string> present; std::vector<std::string> absent; } cases[] = {
        {"down, no address, no version",
         {{"address", ""}, {"version", ""}, {"info", ""}, {"live", nullptr}},
         {"<span class=\"status off\">Wyłączony</span>", "<code class=\"addr\">gra.example.pl</code>",
          "wpisz adres: gra.example.pl</li>"},
         {"status on", "Wersja", "Gracze", "Opis"}},
        {"down, configured version",
         {{"address", "brightwick.pl:25570"}, {"version", "1.21.4"}, {"info", "Survival <b>bez</b> pvp"}},
         {"Wyłączony", "<code class=\"addr\">brightwick.pl:25570</code>", "<dd>Java Edition 1.21.4</dd>",
          "<p>Survival &lt;b&gt;bez&lt;/b&gt; pvp</p>"},
         {"Gracze"}},
        {"live with a message of the day",
         {{"address", "brightwick.pl"}, {"version", "1.21.4"}, {"info", ""},
          {"live", {{"version", "1.21.4"}, {"online", 5}, {"max", 40}, {"motd", "Witaj & baw się"}}}},
         {"<span class=\"status on\">Działa</span>", "<dd>5 z 40 online</dd>", "<dt>Opis</dt><dd>Witaj &amp; baw się</dd>"},
         {"Wyłączony"}},
        {"live without a message",
         {{"address", "brightwick.pl"}, {"version", "1.21.4"}, {"info", ""},
          {"live", {{"version", "1.21.4"}, {"online", 0}, {"max", 10}, {"motd", ""}}}},
         {"<dd>0 z 10 online</dd>"},
         {"<dt>Opis</dt>"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        LandingData data;
        data.minecraft = c.data;
        // The host is set in all cases but may appear only in the first. The others configure an
        // address of their own, which must win over it.
        data.host = "gra.example.pl";
        std::string page = render_landing(data);
        EXPECT_NE(page.find("<section class=\"card mc\" aria-labelledby=\"mc-h\">\n<h2 id=\"mc-h\">Serwer "
                            "Minecraft</h2>"),
                  std::string::npos)
            << c.label;
        EXPECT_NE(page.find("<h3>Jak wejść</h3>"), std::string::npos) << c.label;
        for (const auto& part : c.present)
            EXPECT_NE(page.find(part), std::string::npos) << c.label << ": " << part;
        for (const auto& part : c.absent)
            EXPECT_EQ(page.find(part), std::string::npos) << c.label << ": " << part;
        // find() returns npos, the largest value, when the block is missing, so the comparison
        // fails in that case too.
        EXPECT_LT(page.find("mc-h"), page.find("</main>")) << c.label;
    }
}

TEST_F(LandingPageTest, PublisherIsEscapedInTheFooter) {
    LandingData data;
    // Only the ampersand and the angle brackets become entities. The Polish letter stays as it is,
    // because the page declares itself as UTF-8.
    data.publisher = "Noc & <Dzień>";
    std::string page = render_landing(data);
    EXPECT_NE(page.find("<p>Autor: Noc &amp; &lt;Dzień&gt;</p>"), std::string::npos);
}

}  // namespace
}  // namespace bw
