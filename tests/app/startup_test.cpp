#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/i18n.h"
#include "base/version.h"

namespace bw {
namespace {

TEST(ServerPaths, DatabaseOrOldClubsFile) {
    struct Case {
        const char* label;
        const char* data;
        std::optional<std::string> accounts;
        const char* database;
        const char* clubs;
        const char* accounts_json;
        const char* dealers;
    };
    // clang-format off
    const Case cases[] = {
        {"default",            "data/brightwick.db", {},              "data/brightwick.db", "data/clubs.json", "data/accounts.json", "data/dealers.json"},
        {"old clubs file",     "old/clubs.json",     {},              "old/brightwick.db",  "old/clubs.json",  "old/accounts.json",  "old/dealers.json"},
        {"upper-case .SQLITE", "x/Game.SQLITE",      {},              "x/Game.SQLITE",      "x/clubs.json",    "x/accounts.json",    "x/dealers.json"},
        {".sqlite3",           "g.sqlite3",          {},              "g.sqlite3",          "./clubs.json",    "./accounts.json",    "./dealers.json"},
        {"bare old file",      "clubs.json",         {},              "./brightwick.db",    "clubs.json",      "./accounts.json",    "./dealers.json"},
        {"accounts given",     "d/b.db",             "/tmp/acc.json", "d/b.db",             "d/clubs.json",    "/tmp/acc.json",      "d/dealers.json"},
    };
    // clang-format on
    for (const auto& c : cases) {
        ServerPaths p = server_paths(c.data, c.accounts);
        EXPECT_EQ(p.database.string(), c.database) << c.label;
        EXPECT_EQ(p.old_files["clubs_json"], c.clubs) << c.label;
        EXPECT_EQ(p.old_files["accounts_json"], c.accounts_json) << c.label;
        EXPECT_EQ(p.old_files["dealers_json"], c.dealers) << c.label;
    }
}

TEST(ProcessLanguage, LangArgumentThenStartupLanguage) {
    setenv("BW_LANG", "pl", 1);
    EXPECT_EQ(process_language({"--lang", "en"}), "en");
    EXPECT_EQ(process_language({"--console", "--lang", "en", "--lang", "pl"}), "en");
    EXPECT_EQ(process_language({"--lang=en"}), "en");
    EXPECT_EQ(process_language({"--lang", "de"}), "pl") << "falls back to BW_LANG";
    EXPECT_EQ(process_language({"--lang"}), "pl");
    EXPECT_EQ(process_language({"--server", "--lang", "en"}), "") << "the server stays Polish";
    EXPECT_EQ(process_language({"--lang", "en", "--editor"}), "");
    setenv("BW_LANG", "en", 1);
    EXPECT_EQ(process_language({}), "en");
    unsetenv("BW_LANG");
}

TEST(ParseOptions, DefaultsAndValues) {
    Options o;
    std::ostringstream out, err;
    ASSERT_TRUE(parse_options({}, o, out, err).proceed);
    EXPECT_FALSE(o.server);
    EXPECT_EQ(o.host, "0.0.0.0");
    EXPECT_EQ(o.port, 7777);
    EXPECT_EQ(o.web_port, 0);
    EXPECT_EQ(o.web_host, "127.0.0.1");
    EXPECT_EQ(o.data, "data/brightwick.db");
    EXPECT_FALSE(o.accounts || o.connect || o.content || o.lang);

    Options p;
    ASSERT_TRUE(parse_options({"--server", "--port", "0", "--web-port=8080", "--host", "::1", "--data",
                               "x.db", "--accounts", "a.json", "--connect", "127.0.0.1:7000", "--demo",
                               "--console", "--content", "c.json", "--lang", "en"},
                              p, out, err)
                    .proceed);
    EXPECT_TRUE(p.server && p.demo && p.console && !p.editor);
    EXPECT_EQ(p.port, 0);
    EXPECT_EQ(p.web_port, 8080);
    EXPECT_EQ(p.host, "::1");
    EXPECT_EQ(*p.accounts, "a.json");
    EXPECT_EQ(*p.connect, "127.0.0.1:7000");
    EXPECT_EQ(*p.content, "c.json");
    EXPECT_EQ(*p.lang, "en");
    EXPECT_TRUE(err.str().empty());
}

TEST(ParseOptions, TheDatabaseUrlComesFromTheEnvironmentUnlessDataIsGiven) {
    ::setenv("BW_DATABASE_URL", "postgresql://bw@db.example.pl/gra", 1);
    Options from_env, given, migrate;
    std::ostringstream out, err;
    EXPECT_TRUE(parse_options({"--server"}, from_env, out, err).proceed);
    EXPECT_TRUE(parse_options({"--server", "--data", "x.db"}, given, out, err).proceed);
    EXPECT_TRUE(
        parse_options({"--migrate", "--from", "a.db", "--to", "postgres://h/d"}, migrate, out, err).proceed);
    ::unsetenv("BW_DATABASE_URL");
    EXPECT_EQ(from_env.data, "postgresql://bw@db.example.pl/gra");
    EXPECT_EQ(given.data, "x.db");
    EXPECT_TRUE(migrate.migrate);
    EXPECT_EQ(migrate.from, "a.db");
    EXPECT_EQ(migrate.to, "postgres://h/d");

    // A URL keeps the server's other files in "data" and has no old files to move.
    ServerPaths paths = server_paths("postgresql://bw:tajne@db/gra", std::nullopt);
    EXPECT_EQ(paths.database.native(), "postgresql://bw:tajne@db/gra");
    EXPECT_EQ(paths.folder, "data");
    EXPECT_TRUE(paths.old_files.empty());
}

TEST(ParseOptions, UsageErrorsEndWithStatusTwo) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"unknown option",   {"--bogus"},              "nieznane argumenty: --bogus"},
        {"stray argument",   {"extra"},                "nieznane argumenty: extra"},
        {"port not integer", {"--port", "abc"},        "argument --port: nieprawidłowa liczba całkowita: 'abc'"},
        {"web port float",   {"--web-port", "80.5"},   "argument --web-port: nieprawidłowa liczba całkowita: '80.5'"},
        {"language",         {"--lang", "de"},         "argument --lang: nieprawidłowy wybór: 'de'"},
        {"missing value",    {"--port"},               "argument --port"},
        {"migrate alone",    {"--migrate", "--to", "b.db"}, "--migrate wymaga --from i --to"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Options o;
        std::ostringstream out, err;
        ParseOutcome r = parse_options(c.args, o, out, err);
        EXPECT_FALSE(r.proceed) << c.label;
        EXPECT_EQ(r.exit_code, 2) << c.label;
        EXPECT_NE(err.str().find("usage: brightwick"), std::string::npos) << c.label;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << c.label << ": " << err.str();
    }
}

TEST(ParseOptions, HelpIsPolishAndNamesTheDefaultServer) {
    Options o;
    std::ostringstream out, err;
    ParseOutcome r = parse_options({"--help"}, o, out, err);
    EXPECT_FALSE(r.proceed);
    EXPECT_EQ(r.exit_code, 0);
    const std::string help = out.str();
    for (const char* text :
         {"Brightwick", "uruchom serwer gry", "adres nasłuchu serwera", "port TCP serwera (0 = wyłączony)",
          "port wersji przeglądarkowej (0 = wyłączona)", "baza SQLite ze stanem serwera", "ADRES",
          "tryb demo: gra lokalna bez konta", "klient tekstowy zamiast okienkowego", "edytor zasobów gry",
          "plik zawartości gry (domyślnie velmora/content.json)",
          "język gry: pl albo en (domyślnie jak w systemie)"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    EXPECT_NE(help.find(std::string("inny serwer niż ") + SERVER), std::string::npos);
}

TEST(Version, ConstantsHaveTheirForm) {
    EXPECT_STREQ(VERSION, "0.2.7");
    EXPECT_EQ(SERVER, std::string("https://") + DOMAIN);
    EXPECT_EQ(DEFAULT_PORT, 7777);
}

}  // namespace
}  // namespace bw
