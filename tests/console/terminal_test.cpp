// Terminal helpers: what a typed line turns into, the number parser behind every prompt, the bar,
// money text and end of input.
#include "console/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/i18n.h"
#include "content/rules.h"

namespace bw::console {
namespace {

TEST(CleanAnswer, MakesAnyLineSafeToShowAndSend) {
    struct Case {
        const char* name;
        std::string raw;
        std::string clean;
    };
    // clang-format off
    const Case cases[] = {
        {"trimmed",             "  Nocny Kot \r",            "Nocny Kot"},
        {"polish kept",         "Żółć ąę",                   "Żółć ąę"},
        {"lone continuation",   "a\x80z",                    "a\xEF\xBF\xBDz"},
        {"cut sequence",        "ab\xC5",                    "ab\xEF\xBF\xBD"},
        {"overlong slash",      "\xC0\xAF",                  "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate",           "\xED\xA0\x80",              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF",      "\xF4\x90\x80\x80",          "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"escape sequence",     "\x1b[31mred\x1b[0m",        "[31mred[0m"},
        {"C1 control",          "a\xC2\x9B" "b",             "ab"},
        {"tab becomes blank",   "a\tb",                      "a b"},
        {"only blanks",         " \t ",                      ""},
        {"four-byte kept",      "🍺",                        "🍺"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(clean_answer(c.raw), c.clean) << c.name;

    std::string endless(5000, 'x');
    EXPECT_EQ(clean_answer(endless).size(), MAX_ANSWER_CHARS);
    std::string polish;
    for (int i = 0; i < 600; ++i)
        polish += "ż";
    EXPECT_EQ(clean_answer(polish), cut_chars(polish, MAX_ANSWER_CHARS)) << "cut at characters, not bytes";
}

TEST(ShownText, ServerTextsKeepTheirLettersAndLinesAndLoseEverythingElse) {
    // clang-format off
    const struct { const char* name; std::string raw; std::string shown; } cases[] = {
        {"Polish letters",       "Zażółć gęślą jaźń",               "Zażółć gęślą jaźń"},
        {"line break kept",      "raz\ndwa",                         "raz\ndwa"},
        {"tab to blank",         "a\tb",                             "a b"},
        {"escape sequence",      "a\x1b[2Jb",                        "a[2Jb"},
        {"bell and DEL",         "a\x07\x7f" "b",                   "ab"},
        {"carriage return",      "nadpisz\rX",                       "nadpiszX"},
        {"C1 CSI",               "a\xc2\x9b" "31mb",                "a31mb"},
        {"right-to-left override", "a\xe2\x80\xae" "cba",          "acba"},
        {"zero-width joiner",    "a\xe2\x80\x8d" "b",              "ab"},
        {"not UTF-8",            "a\xff" "b",                        "a\xef\xbf\xbd" "b"},
        {"NUL",                  std::string("a\0b", 3),             "ab"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(shown_text(c.raw), c.shown) << c.name;
    Json reply = {{"ok", true}, {"rows", {{{"club_name", "X\x1b[31m"}}}}, {"\x1bkey", 5}};
    EXPECT_EQ(shown(reply), (Json{{"ok", true}, {"rows", {{{"club_name", "X[31m"}}}}, {"key", 5}}));
}

TEST(ParseWhole, AcceptsOnlyWholeNumbersThatFit) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // clang-format off
    const Case cases[] = {
        {"0", 0}, {"7", 7}, {"+12", 12}, {"-3", -3}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"99999999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt}, {"abc", std::nullopt},
        {"1.5", std::nullopt}, {"1e3", std::nullopt}, {"12a", std::nullopt}, {"1 000", std::nullopt},
        {"--1", std::nullopt}, {"0x10", std::nullopt}, {"١٢", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(parse_whole(c.text), c.value) << "'" << c.text << "'";
}

TEST(TextHelpers, MoneyCaseAndCuts) {
    EXPECT_EQ(money_text(0), "0");
    EXPECT_EQ(money_text(999), "999");
    EXPECT_EQ(money_text(15000), "15 000");
    EXPECT_EQ(money_text(-5000), "-5 000");
    EXPECT_EQ(money_text(1234567), "1 234 567");
    EXPECT_EQ(money_text(INT64_MIN), "-9 223 372 036 854 775 808");
    EXPECT_EQ(upper("usuń"), "USUŃ");
    EXPECT_EQ(upper("Zażółć gęślą jaźń"), "ZAŻÓŁĆ GĘŚLĄ JAŹŃ");
    EXPECT_EQ(lower("T"), "t");
    EXPECT_EQ(cut_chars("Łódź Kaliska", 4), "Łódź");
    EXPECT_EQ(cut_chars("ab", 22), "ab");
}

TEST(Bar, RoundsHalvesToEvenAndShowsOneDecimal) {
    std::istringstream none;
    StreamLines in(none);
    std::ostringstream out;
    Terminal plain(in, out, false);
    auto cells = [](const std::string& bar) {
        size_t full = 0;
        for (size_t p = bar.find("█"); p != std::string::npos; p = bar.find("█", p + 1))
            ++full;
        return full;
    };
    EXPECT_EQ(cells(plain.bar(37.5)), 8u);  // 7.5 rounds to 8
    EXPECT_EQ(cells(plain.bar(12.5)), 2u);  // 2.5 rounds to 2
    EXPECT_EQ(cells(plain.bar(100)), 20u);
    EXPECT_EQ(cells(plain.bar(250)), 20u);
    EXPECT_EQ(cells(plain.bar(-5)), 0u);
    EXPECT_EQ(plain.bar(37.5).substr(plain.bar(37.5).size() - 6), "  37.5");
    EXPECT_EQ(plain.bar(0), "░░░░░░░░░░░░░░░░░░░░   0.0");

    Terminal colour(in, out, true);
    EXPECT_EQ(colour.bar(50, 4, colour.RED), "\x1b[31m██\x1b[2m░░\x1b[0m  50.0");
}

TEST(Ask, EndOfInputAnswersZeroForeverWithoutReadingAgain) {
    std::istringstream script("  5 \nabc\n");
    StreamLines in(script);
    std::ostringstream out;
    Terminal t(in, out, false);
    EXPECT_EQ(t.ask_int("Ile?"), 5);
    EXPECT_EQ(t.ask_int("Ile?"), std::nullopt);
    EXPECT_FALSE(t.at_end());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.ask("Dalej?"), "0");
    EXPECT_TRUE(t.at_end());
    EXPECT_EQ(t.ask_password("Hasło:"), "");
    // Answers are echoed when the input does not show them itself, so a piped transcript reads well.
    EXPECT_EQ(out.str(), "Ile? 5\nIle? abc\nDalej? \nDalej? \nDalej? \nHasło: \n");
}

TEST(YesAnswer, WordsOfBothLanguagesAndTheDefaultForAnythingElse) {
    struct Case {
        const char* answer;
        bool default_yes;
        bool yes;
    };
    const Case cases[] = {
        {"t", false, true}, {"Tak", false, true},   {" YES ", false, true}, {"y", false, true},
        {"n", true, false}, {"nie", true, false},   {"NO", true, false},    {" Nie ", true, false},
        {"", true, true},   {"", false, false},     {"ta", false, false},   {"nope", true, true},
        {"0", true, true},  {"yess", false, false}, {"tak!", false, false}, {"n o", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yes_answer(c.answer, c.default_yes), c.yes)
            << '"' << c.answer << "\" default " << c.default_yes;
}

TEST(Ask, AChoiceThatIsNoEntryIsSaidSoAndAskedAgain) {
    std::istringstream script("9\nabc\n-1\n2\nx\n\nq\nD\n7\n3\nabc\n 12 \n\n");
    StreamLines in(script);
    std::ostringstream out;
    Terminal t(in, out, false);
    EXPECT_EQ(t.ask_choice("Który?", 3), 2);  // 9, abc and -1 are refused first
    EXPECT_EQ(t.ask_choice("Który?", 3), std::nullopt) << "x is refused, then Enter goes back";
    EXPECT_EQ(t.ask_key(">", {"d", "w"}, 5), "d") << "q is refused; keys are read in any case";
    EXPECT_EQ(t.ask_key(">", {"d", "w"}, 5), "3") << "7 is past the list";
    EXPECT_EQ(t.ask_number("Ile?"), 12) << "abc is not a number";
    EXPECT_EQ(t.ask_number("Ile?"), std::nullopt) << "Enter gives up";
    std::string said = out.str();
    for (const char* refused : {"„9”", "„abc”", "„-1”", "„x”", "„q”", "„7”"})
        EXPECT_NE(said.find(std::string("Nie ma tu pozycji ") + refused), std::string::npos)
            << refused << said;
    EXPECT_NE(said.find("To nie jest liczba: „abc”."), std::string::npos) << said;
    // At the end of input every question means back, whatever it asks.
    EXPECT_EQ(t.ask_choice("Który?", 3), std::nullopt);
    EXPECT_EQ(t.ask_key(">", {"d"}), "0");
    EXPECT_EQ(t.ask_number("Ile?"), std::nullopt);
}

TEST(Plural, CountsMeetTheirNounsInBothLanguages) {
    struct Case {
        int64_t n;
        const char* pl;
        const char* en;
    };
    const Case points[] = {{1, "1 punkt", "1 point"},
                           {2, "2 punkty", "2 points"},
                           {5, "5 punktów", "5 points"},
                           {22, "22 punkty", "22 points"}};
    const Case guests[] = {{1, "1 gościa", "1 guest"},
                           {2, "2 gości", "2 guests"},
                           {5, "5 gości", "5 guests"},
                           {22, "22 gości", "22 guests"}};
    const Case people[] = {{1, "1 osobę", "1 person"},
                           {2, "2 osoby", "2 people"},
                           {5, "5 osób", "5 people"},
                           {22, "22 osoby", "22 people"}};
    const Case nights[] = {{1, "1 noc", "1 night"},
                           {2, "2 noce", "2 nights"},
                           {5, "5 nocy", "5 nights"},
                           {22, "22 noce", "22 nights"}};
    for (const char* lang : {"pl", "en"}) {
        set_default(lang);
        bool pl = std::string(lang) == "pl";
        for (const Case& c : points)
            EXPECT_EQ(plural(c.n, "punkt", "punkty", "punktów"), pl ? c.pl : c.en);
        for (const Case& c : guests)
            EXPECT_EQ(plural(c.n, "gościa", "gości", "gości"), pl ? c.pl : c.en);
        for (const Case& c : people)
            EXPECT_EQ(plural(c.n, "osobę", "osoby", "osób"), pl ? c.pl : c.en);
        for (const Case& c : nights)
            EXPECT_EQ(nights_text(c.n), pl ? c.pl : c.en);
    }
    set_default("pl");
}

TEST(Ask, PromptsInColourOnlyWhenAsked) {
    std::istringstream script("x\nx\n");
    StreamLines in(script);
    std::ostringstream plain_out, colour_out;
    Terminal plain(in, plain_out, false);
    plain.ask(">");
    EXPECT_EQ(plain_out.str().find('\x1b'), std::string::npos);
    Terminal colour(in, colour_out, true);
    colour.ask(">");
    EXPECT_EQ(colour_out.str(), "\x1b[36m>\x1b[0m x\n");
}

TEST(Ask, PasswordKeepsInnerBlanksAndIsNeverEchoed) {
    std::istringstream script(" tajne hasło \n");
    StreamLines in(script);
    std::ostringstream out;
    Terminal t(in, out, false);
    EXPECT_EQ(t.ask_password("Hasło:"), " tajne hasło ");
    EXPECT_EQ(out.str(), "Hasło: \n");
}

}  // namespace
}  // namespace bw::console
