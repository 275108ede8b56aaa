// The game server on PostgreSQL as an operator meets it: an existing SQLite world moved over with one
// command, the database named by BW_DATABASE_URL, a login the database refuses, and a second server
// on the same database.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/server_process.h"
#include "pg_server.h"

namespace bw::test {
namespace {

class PgServerE2E : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        write_content(dir_ / "content.json");
        url_ = PgServer::shared().new_database();
    }
    void start_on(const std::string& data) {
        data_ = data;
        start({}, {"--content", "content.json"});
    }
    Finished run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        ConsoleProcess p(args, dir_, env);
        return p.finish(60000);
    }
    Json state(const std::string& session) {
        LineClient client(tcp_port_);
        std::optional<Json> reply = client.call({{"action", "state"}, {"session", session}});
        EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
        return reply ? (*reply)["club"] : Json();
    }

    std::string url_;
};

TEST_F(PgServerE2E, AnSqliteWorldMovesToPostgresWithOneCommandAndPlaysOn) {
    start_on("data/brightwick.db");
    LineClient client(tcp_port_);
    const std::string session = sign_up(client, "gracz@example.pl", "Wędrowiec");
    std::optional<Json> made =
        client.call({{"action", "new_game"}, {"session", session}, {"name", "Przystań"}});
    ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : "no reply");
    ASSERT_EQ(stop().status, 0);

    Finished moved = run({"--migrate", "--from", "data/brightwick.db", "--to", url_});
    EXPECT_EQ(moved.status, 0) << moved.out;
    EXPECT_NE(moved.out.find("Skopiowano data/brightwick.db do postgresql://bw:***@127.0.0.1"),
              std::string::npos)
        << moved.out;
    EXPECT_NE(moved.out.find("clubs 1 accounts 1"), std::string::npos) << moved.out;
    EXPECT_EQ(moved.out.find(PgServer::shared().password()), std::string::npos) << moved.out;

    // A second copy into the now full database is refused and changes nothing.
    Finished again = run({"--migrate", "--from", "data/brightwick.db", "--to", url_});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("baza docelowa nie jest pusta"), std::string::npos) << again.out;

    // The player logs into the same club, now kept by PostgreSQL, and plays on.
    start_on(url_);
    Json club = state(session);
    EXPECT_EQ(club["name"], "Przystań");
    LineClient player(tcp_port_);
    std::optional<Json> priced =
        player.call({{"action", "set_price"}, {"session", session}, {"product", "piwo"}, {"price", 77}});
    ASSERT_TRUE(priced && (*priced)["ok"] == true) << (priced ? priced->dump() : "no reply");
    Finished stopped = stop();
    EXPECT_EQ(stopped.status, 0) << stopped.out;
    EXPECT_EQ(stopped.out.find(PgServer::shared().password()), std::string::npos) << stopped.out;

    // And back into a new file, which a server on SQLite plays again.
    Finished back = run({"--migrate", "--from", url_, "--to", "data/back.db"});
    EXPECT_EQ(back.status, 0) << back.out;
    start_on("data/back.db");
    EXPECT_EQ(state(session)["prices"]["piwo"], 77);
    EXPECT_EQ(stop().status, 0);
}

TEST_F(PgServerE2E, ARefusedLoginFromTheEnvironmentEndsTheStartWithoutThePassword) {
    const std::string wrong =
        PgServer::shared().url(url_.substr(url_.rfind('/') + 1), "Niewlasciwe-Haslo-77");
    Finished f = run({"--server", "--host", "127.0.0.1", "--port", std::to_string(free_port())},
                     {"BW_DATABASE_URL=" + wrong});
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("Nie można otworzyć bazy danych postgresql://bw:***@127.0.0.1"), std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("password authentication failed"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("Niewlasciwe-Haslo-77"), std::string::npos) << f.out;
    // The address once, the reason on one line.
    EXPECT_EQ(f.out.find("postgresql://", f.out.find("postgresql://") + 1), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find('\t'), std::string::npos) << f.out;
}

TEST_F(PgServerE2E, ASecondServerOnTheSameDatabaseIsRefusedAndNamesTheFirst) {
    start_on(url_);
    const pid_t first = server_->pid();
    Finished second =
        run({"--server", "--host", "127.0.0.1", "--port", std::to_string(free_port()), "--data", url_});
    EXPECT_EQ(second.status, 1) << second.out;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_NE(
        second.out.find("inny serwer gry (host " + std::string(host) + ", pid " + std::to_string(first)),
        std::string::npos)
        << second.out;
    // The first plays on undisturbed.
    LineClient client(tcp_port_);
    EXPECT_FALSE(sign_up(client, "ala@example.pl", "Ala").empty());
    EXPECT_EQ(stop().status, 0);
}

}  // namespace
}  // namespace bw::test
