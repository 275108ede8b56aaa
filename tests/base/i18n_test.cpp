#include "base/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace bw {
namespace {

// Every test starts from a known catalogue and content word table, whatever the shipped files hold.
class I18nTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_catalog("en", Json{{"Kupiono {0} x {1} za {2} NC.", "Bought {0} x {1} for {2} NC."},
                               {"poniedziałek", "Monday"},
                               {"gościa", "guest"},
                               {"gości", "guests"},
                               {"Pusty", ""},
                               {"DP {0:.0f} z {1}", "DP {0:.0f} of {1}"}});
        register_content(Json::parse(R"({"products": {"wodka": {"name": "Wódka", "name_en": "Vodka",
            "desc": "Czysta", "desc_en": ""}}, "upgrades": {"u": {"name": "Lodówki", "name_en": "Fridges",
            "levels": [{"desc": "Więcej", "desc_en": "More"}]}}})"));
    }
    void TearDown() override {
        register_content(Json::object());
        reset_catalogs();
    }
};

struct SpecCase {
    const char* label;
    Arg value;
    const char* spec;
    const char* want;
};

TEST_F(I18nTest, FormatsEveryPlaceholderSpec) {
    // clang-format off
    const SpecCase cases[] = {
        {"int plain",              Arg(42),            "",        "42"},
        {"float forced .0",        Arg(2.0),           "",        "2.0"},
        {"float shortest",         Arg(0.1),           "",        "0.1"},
        {"float sum shortest",     Arg(0.1 + 0.2),     "",        "0.30000000000000004"},
        {"float big exponent",     Arg(1e16),          "",        "1e+16"},
        {"float small exponent",   Arg(0.00001),       "",        "1e-05"},
        {"float negative",         Arg(-3.5),          "",        "-3.5"},
        {"g fraction",             Arg(0.35),          "g",       "0.35"},
        {"g whole",                Arg(2.0),           "g",       "2"},
        {"g million and a half",   Arg(1500000.0),     "g",       "1.5e+06"},
        {"g int",                  Arg(320),           "g",       "320"},
        {"g tiny",                 Arg(0.00001234),    "g",       "1.234e-05"},
        {".0f tie to even",        Arg(2.5),           ".0f",     "2"},
        {".0f tie to even up",     Arg(3.5),           ".0f",     "4"},
        {".1f stored value",       Arg(0.25),          ".1f",     "0.2"},
        {".1f stored value 2",     Arg(0.35),          ".1f",     "0.3"},
        {".1f int",                Arg(5),             ".1f",     "5.0"},
        {"+ int",                  Arg(5),             "+",       "+5"},
        {"+ negative int",         Arg(-5),            "+",       "-5"},
        {"+.0f negative zero",     Arg(-0.4),          "+.0f",    "-0"},
        {"+.1f",                   Arg(1.25),          "+.1f",    "+1.2"},
        {"+g",                     Arg(2.0),           "+g",      "+2"},
        {"right align",            Arg(7),             ">4",      "   7"},
        {"left align text",        Arg("ab"),          "<4",      "ab  "},
        {"align counts chars",     Arg("żółw"),        ">6",      "  żółw"},
        {"text default left",      Arg("x"),           "3",       "x  "},
        {"02d",                    Arg(5),             "02d",     "05"},
        {"02d wide enough",        Arg(123),           "02d",     "123"},
        {"thousands",              Arg(1234567),       ",",       "1,234,567"},
        {"thousands negative",     Arg(-1234),         ",",       "-1,234"},
        {"thousands small",        Arg(999),           ",",       "999"},
        {"date",                   Arg(Date{2026, 3, 7}), "%d.%m.%Y", "07.03.2026"},
        {"bad spec keeps value",   Arg(5),             "zz",      "5"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(format_value(c.value, c.spec), c.want) << c.label;
    }
}

TEST_F(I18nTest, TemplatesHandleBracesAndMissingArguments) {
    EXPECT_EQ(format_template("{0} i {1:.1f}", {Arg("a"), Arg(1.0)}), "a i 1.0");
    EXPECT_EQ(format_template("{{dosłownie}} {0}", {Arg(1)}), "{dosłownie} 1");
    EXPECT_EQ(format_template("{0} {5}", {Arg(1)}), "1 {5}");
    EXPECT_EQ(format_template("otwarte {0", {Arg(1)}), "otwarte {0");
    EXPECT_EQ(format_template("a } b {0}}} c }", {Arg(1)}), "a } b 1} c }");
    EXPECT_EQ(format_template("", {Arg(1)}), "");
    EXPECT_EQ(format_template("{0}{0}ż{0}", {Arg("x")}), "xxżx");
    // Without arguments the template is not formatted, only its doubled braces are undone.
    Using pl("pl");
    EXPECT_EQ(tr("Mamy {0} i {{x}}"), "Mamy {0} i {x}");
    EXPECT_EQ(tr("Bez nawiasów"), "Bez nawiasów");
}

TEST_F(I18nTest, EnglishUsesCatalogueAndTranslatesArguments) {
    Using en("en");
    EXPECT_EQ(tr("Kupiono {0} x {1} za {2} NC.", 3, "Wódka", 60), "Bought 3 x Vodka for 60 NC.");
    // Without an entry the Polish template stays, but content names are still English.
    EXPECT_EQ(tr("Sprzedano {0}.", "Wódka"), "Sprzedano Vodka.");
    // An argument that equals a catalogue key is translated too.
    EXPECT_EQ(tr("Dzień: {0}", "poniedziałek"), "Dzień: Monday");
    // An empty catalogue value counts as missing.
    EXPECT_EQ(tr("Pusty"), "Pusty");
    EXPECT_EQ(word("Więcej"), "More");
    EXPECT_EQ(word("Czysta"), "Czysta");  // empty English description: no entry
    EXPECT_EQ(word("Lodówki", "pl"), "Lodówki");
}

TEST_F(I18nTest, PolishLeavesTextsAlone) {
    Using pl("pl");
    EXPECT_EQ(tr("Kupiono {0} x {1} za {2} NC.", 3, "Wódka", 60), "Kupiono 3 x Wódka za 60 NC.");
    EXPECT_EQ(word("Wódka"), "Wódka");
    EXPECT_EQ(word("Wódka", "en"), "Vodka");
}

TEST_F(I18nTest, PluralFormsFollowEachLanguage) {
    struct Case {
        int64_t n;
        const char* pl;
    };
    // clang-format off
    const Case cases[] = {
        {1, "1 gościa"}, {2, "2 gości"}, {4, "4 gości"}, {5, "5 gości"}, {12, "12 gości"},
        {14, "14 gości"}, {22, "22 gości"}, {0, "0 gości"}, {112, "112 gości"}, {-2, "-2 gości"},
    };
    // clang-format on
    {
        Using pl("pl");
        for (const auto& c : cases)
            EXPECT_EQ(plural(c.n, "gościa", "gości", "gości"), c.pl) << c.n;
        EXPECT_EQ(plural(3, "noc", "noce", "nocy"), "3 noce");
        EXPECT_EQ(plural(13, "noc", "noce", "nocy"), "13 nocy");
        EXPECT_EQ(plural(23, std::array<std::string, 3>{"noc", "noce", "nocy"}), "23 noce");
    }
    Using en("en");
    EXPECT_EQ(plural(1, "gościa", "gościa-few", "gości"), "1 guest");
    EXPECT_EQ(plural(3, "gościa", "gościa-few", "gości"), "3 guests");
}

TEST_F(I18nTest, LanguageScopeIsPerThreadAndRestored) {
    set_default("pl");
    EXPECT_EQ(current(), "pl");
    {
        Using en("en");
        EXPECT_EQ(current(), "en");
        std::string other;
        std::thread([&] { other = current(); }).join();
        EXPECT_EQ(other, "pl");
        {
            Using unknown("de");
            EXPECT_EQ(current(), "pl");
        }
        EXPECT_EQ(current(), "en");
    }
    EXPECT_EQ(current(), "pl");
    try {
        Using en("en");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(current(), "pl");
    EXPECT_EQ(clean(Json(5)), "pl");
    EXPECT_EQ(clean(Json("en")), "en");
    EXPECT_EQ(clean(Json()), "pl");
}

TEST_F(I18nTest, PlaceholdersAreSortedNamesWithoutSpecs) {
    EXPECT_EQ(placeholders("DP {0:.0f} z {1}"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(placeholders("{1} {0} {1:>3} {{2}}"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(placeholders("{10}{2}"), (std::vector<std::string>{"10", "2"}));
    EXPECT_TRUE(placeholders("brak").empty());
}

TEST_F(I18nTest, LocalizedContentSwapsNamesAndDescriptions) {
    Json data = Json::parse(R"({"version": 1, "products": {"wodka": {"name": "Wódka", "name_en": "Vodka",
        "desc": "Czysta", "desc_en": ""}}, "upgrades": {"u": {"name": "Lodówki", "name_en": "Fridges",
        "level1_desc": "Jedna", "level1_desc_en": "One", "levels": [{"desc": "Więcej", "desc_en": "More"}]}}})");
    Json en = localized_content(data, "en");
    EXPECT_EQ(en["products"]["wodka"]["name"], "Vodka");
    EXPECT_EQ(en["products"]["wodka"]["desc"], "Czysta");
    EXPECT_EQ(en["upgrades"]["u"]["level1_desc"], "One");
    EXPECT_EQ(en["upgrades"]["u"]["levels"][0]["desc"], "More");
    EXPECT_EQ(data["products"]["wodka"]["name"], "Wódka");  // the input is untouched
    EXPECT_EQ(localized_content(data, "pl"), data);
}

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        if (v) old_ = v;
    }
    ~EnvGuard() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(I18nTest, StartupLanguageOrder) {
    EnvGuard g1("BW_LANG"), g2("LC_ALL"), g3("LC_MESSAGES"), g4("LANG");
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "bw_i18n_startup";
    fs::create_directories(dir);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    fs::remove("desktop.json");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");

    setenv("LANG", "pl_PL.UTF-8", 1);
    unsetenv("BW_LANG");
    EXPECT_EQ(startup_language(), "pl") << "system locale";
    setenv("LANG", "C", 1);
    EXPECT_EQ(startup_language(), "en") << "non-Polish locale";
    setenv("LANG", "Polish_Poland", 1);
    EXPECT_EQ(system_language(), "pl");
    unsetenv("LANG");
    EXPECT_EQ(system_language(), "en") << "no locale at all";

    std::ofstream("desktop.json") << R"({"language": "pl"})";
    EXPECT_EQ(startup_language(), "pl") << "settings file";
    std::ofstream("desktop.json") << R"({"language": "de"})";
    EXPECT_EQ(startup_language(), "en") << "unknown code in settings is ignored";
    std::ofstream("desktop.json") << R"(["pl"])";
    EXPECT_EQ(startup_language(), "en") << "settings not an object";

    setenv("BW_LANG", "", 1);
    std::ofstream("desktop.json") << R"({"language": "pl"})";
    EXPECT_EQ(startup_language(), "pl") << "empty BW_LANG is skipped";
    setenv("BW_LANG", "en", 1);
    EXPECT_EQ(startup_language(), "en");
    setenv("BW_LANG", "de", 1);
    EXPECT_EQ(startup_language(), "pl") << "unknown BW_LANG means Polish";

    fs::current_path(old);
    fs::remove_all(dir);
}

TEST(I18nCatalogue, BrokenCatalogueLeavesTextsPolish) {
    // A catalogue that is not an object is as good as none.
    set_catalog("en", Json::array({"x"}));
    Using en("en");
    EXPECT_EQ(tr("Kupiono {0} x {1} za {2} NC.", 1, "a", 2), "Kupiono 1 x a za 2 NC.");
    reset_catalogs();
}

}  // namespace
}  // namespace bw
