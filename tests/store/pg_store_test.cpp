// What only the PostgreSQL store has to do: keep the password out of every text, refuse a second
// game server, ride out a restart of the database, and copy whole databases between the backends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "backend_fixture.h"
#include "log_capture.h"
#include "pg_server.h"
#include "store/canonical.h"
#include "store/pg.h"
#include "store/store.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::PgServer;
using test::StoreTest;
using test::texts;

Json club(const std::string& name, int cash) {
    return Json{{"name", name}, {"cash", cash}};
}

TEST(PgUrl, RedactionHidesEveryPasswordAndKeepsTheRest) {
    // clang-format off
    const struct { const char* url; const char* want; } cases[] = {
        {"postgresql://bw:tajne@db.example.pl:5432/gra",  "postgresql://bw:***@db.example.pl:5432/gra"},
        {"postgres://bw:p%40ss@host/gra",                 "postgres://bw:***@host/gra"},
        {"postgresql://bw@host/gra",                      "postgresql://bw@host/gra"},
        {"postgresql://host/gra?password=tajne&ssl=1",    "postgresql://host/gra?password=***&ssl=1"},
        {"postgresql://host/gra?sslmode=require&password=x", "postgresql://host/gra?sslmode=require&password=***"},
        {"postgresql:///gra?host=/run/pg",                "postgresql:///gra?host=/run/pg"},
        {"postgresql://a:b@h/d?host=/x&password=c",       "postgresql://a:***@h/d?host=/x&password=***"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(pg::redact(c.url), c.want) << c.url;
        EXPECT_TRUE(is_db(c.url)) << c.url;
    }
    EXPECT_EQ(display_location("data/brightwick.db"), "data/brightwick.db");
}

class PgStoreTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        url_ = PgServer::shared().new_database();
    }
    std::string url_;
};

TEST_F(PgStoreTest, ARefusedLoginEndsTheOpenWithoutShowingThePassword) {
    const std::string secret = "Zle-Haslo-4821";
    LogCapture log;
    std::string url = PgServer::shared().url(url_.substr(url_.rfind('/') + 1), secret);
    try {
        Store::open(url);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const StoreError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("password authentication failed"), std::string::npos) << what;
        EXPECT_NE(what.find("postgresql://bw:***@127.0.0.1"), std::string::npos) << what;
        EXPECT_EQ(what.find(secret), std::string::npos) << what;
    }
    // Nothing is registered: the right password opens it afterwards.
    EXPECT_NO_THROW(Store::open(url_));
    for (const std::string& line : log.all())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // A URL libpq cannot parse is refused by name, without its password either.
    try {
        Store::open("postgresql://bw:" + secret + "@127.0.0.1:99999999/x?nonsense=%zz");
        ADD_FAILURE() << "a broken URL was accepted";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
}

TEST_F(PgStoreTest, ASecondServerOnTheSameDatabaseIsRefusedWithTheFirstNamed) {
    auto first = Store::open(url_);
    first->put("clubs", "a", club("A", 1));
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another process: its own connection (another URL form, so not the parent's store).
        close(pipe_fd[0]);
        std::string text = "opened";
        try {
            Store::open(url_ + "?application_name=second")->put("clubs", "b", club("B", 2));
        } catch (const StoreError& e) {
            text = e.what();
        }
        if (write(pipe_fd[1], text.data(), text.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipe_fd[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fd[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_NE(text.find("inny serwer gry"), std::string::npos) << text;
    EXPECT_NE(text.find("host " + std::string(host) + ", pid " + std::to_string(getpid())), std::string::npos)
        << text;
    EXPECT_EQ(texts(first->load("clubs")), texts({{"a", club("A", 1)}}));

    // Once the first lets go, another may take the database.
    first->close();
    auto second = Store::open(url_ + "?application_name=second");
    second->put("clubs", "b", club("B", 2));
    EXPECT_EQ(second->load("clubs").size(), 2u);
}

// The database server goes down between saves and comes back: saves in between fail fast and are
// logged once; the first save after it is back writes everything the game still holds.
TEST_F(PgStoreTest, ARestartOfTheDatabaseLosesNoAcknowledgedSave) {
    PgServer& server = PgServer::shared();
    auto store = Store::open(url_);
    Rows game;  // what the game holds in memory
    std::map<std::string, int> acknowledged;
    int unavailable = 0;
    auto save = [&](int i) {
        std::string id = "c" + std::to_string(i % 7);
        game[id] = club(id, i);
        try {
            store->sync({{"clubs", game}});
            acknowledged[id] = i;
        } catch (const StoreUnavailable&) {
            ++unavailable;
        }
    };
    int i = 0;
    // "fast" ends the sessions politely; "immediate" is a crash of the database server.
    for (const char* mode : {"fast", "immediate"}) {
        SCOPED_TRACE(mode);
        LogCapture log;
        unavailable = 0;
        for (int end = i + 20; i < end; ++i)
            save(i);
        EXPECT_EQ(unavailable, 0);
        server.stop(mode);
        for (int end = i + 20; i < end; ++i)
            save(i);
        EXPECT_EQ(unavailable, 20);
        EXPECT_EQ(log.with("jest niedostępna").size(), 1u) << "the outage is logged once";
        server.start();
        // Reconnects are tried at most twice a second.
        for (int tries = 0; tries < 100; ++tries, ++i) {
            unavailable = 0;
            save(i);
            if (unavailable == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(unavailable, 0);
        EXPECT_EQ(log.with("znów dostępna").size(), 1u);
        // The database holds the game as it is, so every acknowledged save or a later one.
        std::map<std::string, std::string> stored = test::PgPeer(url_).rows("clubs");
        EXPECT_EQ(stored, texts(game));
        for (const auto& [id, cash] : acknowledged)
            EXPECT_GE(parse_json(stored.at(id))["cash"].get<int>(), cash) << id;
    }
    store->close();
    EXPECT_EQ(texts(Store::open(url_)->load("clubs")), texts(game));
}

TEST_F(PgStoreTest, CopiesAWholeDatabaseEitherWayRowForRow) {
    const fs::path file = dir_ / "brightwick.db";
    {
        auto source = Store::open(file);
        source->sync({{"clubs", {{"a", club("Pod Żubrem", 1)}, {"b", Json{{"cash", 2.5}, {"x", nullptr}}}}},
                      {"accounts", {{"ala", Json{{"username", "Ala"}, {"email", "ala@example.pl"}}}}},
                      {"sessions", {{"s1", Json{{"user", "ala"}, {"expires", 1.9e9}}}}}},
                     {{"state", {{"market", Json{{"next_id", 7}}}}}});
    }
    std::map<std::string, size_t> counts = copy_database(file, url_);
    EXPECT_EQ(counts,
              (std::map<std::string, size_t>{{"accounts", 1}, {"clubs", 2}, {"sessions", 1}, {"state", 1}}));
    test::PgPeer peer(url_);
    test::SqlitePeer file_peer(file.string());
    for (std::string_view table : TABLES)
        EXPECT_EQ(peer.rows(table), file_peer.rows(table)) << table;

    // And back into a new file.
    Store::close_all();
    const fs::path back = dir_ / "back.db";
    copy_database(url_, back);
    test::SqlitePeer back_peer(back.string());
    for (std::string_view table : TABLES)
        EXPECT_EQ(back_peer.rows(table), file_peer.rows(table)) << table;
}

TEST_F(PgStoreTest, ACopyRefusesATargetWithRowsAndAMissingSource) {
    const fs::path file = dir_ / "brightwick.db";
    Store::open(file)->put("clubs", "a", club("A", 1));
    Store::open(url_)->put("state", "market", Json{{"next_id", 1}});
    Store::close_all();

    // clang-format off
    const struct { const char* label; fs::path from, to; const char* message; } cases[] = {
        {"target with rows",  file,              url_,                "baza docelowa nie jest pusta"},
        {"missing source",    dir_ / "none.db",  dir_ / "new.db",     "nie ma takiego pliku bazy"},
        {"same file",         file,              dir_ / "." / "brightwick.db", "ta sama baza"},
        {"same URL",          url_,              url_,                "ta sama baza"},
    };
    // clang-format on
    for (const auto& c : cases) {
        try {
            copy_database(c.from, c.to);
            ADD_FAILURE() << c.label << ": copied";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.label << ": " << e.what();
        }
        Store::close_all();
    }
    EXPECT_FALSE(fs::exists(dir_ / "new.db"));
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
    EXPECT_EQ(test::PgPeer(url_).rows("clubs").size(), 0u);
    EXPECT_EQ(test::PgPeer(url_).rows("state").size(), 1u);
}

}  // namespace
}  // namespace bw
