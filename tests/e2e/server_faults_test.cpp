// What an operator's damaged or unwritable files do to the start of the real server: a damaged row
// or page ends the start with its database, table and row named, touching nothing; a database the
// server cannot write is found before it says it runs; an absurd night state is refused and SIGTERM
// still ends the server. And what the server creates is private to its user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "content/config.h"
#include "e2e/run_binary.h"
#include "e2e/server_process.h"
#include "engine/game_engine.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

class ServerFaultsE2E : public ServerFixture {
  protected:
    fs::path db() const { return dir_ / "data" / "brightwick.db"; }

    // A database with two clubs, as a server leaves it after a clean stop; returns the first club's id.
    std::string make_database() {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        fs::create_directories(db().parent_path());
        std::string id;
        {
            EngineOptions options;
            options.save_path = db().string();
            options.world = std::shared_ptr<World>();
            GameEngine engine(options);
            id = engine.handle({{"action", "new_game"}, {"name", "Pierwszy"}})["club"]["player_id"];
            engine.handle({{"action", "new_game"}, {"name", "Drugi"}});
        }
        Store::close_all();
        return id;
    }

    void sql(const std::string& statement, const std::string& text = {}) {
        sqlite::Database d(db());
        sqlite::Statement st = d.prepare(statement);
        if (!text.empty()) st.bind(1, text);
        st.step();
    }

    Finished start_and_finish() {
        ConsoleProcess p({"--server", "--host", "127.0.0.1", "--port", std::to_string(free_port()), "--data",
                          "data/brightwick.db"},
                         dir_);
        return p.finish(30000);
    }
};

TEST_F(ServerFaultsE2E, ADamagedRowOrPageEndsTheStartNamingItAndTouchesNothing) {
    struct Case {
        const char* label;
        std::function<void(const std::string& id)> damage;
        std::vector<std::string> named;  // besides the database's path
    };
    const std::vector<Case> cases = {
        {"broken JSON",
         [&](const std::string& id) { sql("UPDATE clubs SET data = '{\"name\": ' WHERE id = ?", id); },
         {"tabela clubs, wiersz ", "niepoprawny JSON"}},
        {"field of the wrong type",
         [&](const std::string& id) {
             sqlite::Database d(db());
             sqlite::Statement read = d.prepare("SELECT data FROM clubs WHERE id = ?");
             read.bind(1, id);
             read.step();
             Json row = Json::parse(read.column_text(0));
             read.reset();
             row["money"] = "dużo";
             sqlite::Statement write = d.prepare("UPDATE clubs SET data = ?1 WHERE id = ?2");
             write.bind(1, row.dump()).bind(2, id).step();
         },
         {"tabela clubs, wiersz "}},
        {"broken account",
         [&](const std::string&) { sql("INSERT INTO accounts (id, data) VALUES ('ola', '[1, 2')"); },
         {"tabela accounts, wiersz ola"}},
        {"damaged page",
         [&](const std::string&) {
             int64_t page = 0, size = 0;
             {
                 sqlite::Database d(db());
                 page = d.query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'clubs'");
                 size = d.query_int64("PRAGMA page_size");
             }
             std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp((page - 1) * size);
             const std::string junk(static_cast<size_t>(size), '\x55');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         {"tabela clubs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_ / "data");
        const std::string id = make_database();
        c.damage(id);
        const std::string before = slurp(db());

        Finished f = start_and_finish();
        EXPECT_EQ(f.status, 1) << f.out;
        EXPECT_NE(f.out.find("Nie można wczytać bazy danych: " + fs::canonical(db()).string() + ": "),
                  std::string::npos)
            << f.out;
        for (const std::string& part : c.named)
            EXPECT_NE(f.out.find(part), std::string::npos) << part << "\n" << f.out;
        if (std::string(c.label) != "broken account" && std::string(c.label) != "damaged page") {
            EXPECT_NE(f.out.find(id), std::string::npos) << "the row key\n" << f.out;
        }
        EXPECT_EQ(f.out.find("Serwer działa"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("terminate"), std::string::npos) << f.out;
        EXPECT_EQ(slurp(db()), before) << "the database is as it was";
    }
}

TEST_F(ServerFaultsE2E, ADatabaseThatRefusesWritesEndsTheStartBeforeItRuns) {
    make_database();
    // A failure of the database's own at every write, as a full disk gives; and where the test is
    // not run by root (who may write any file), a read-only database file.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON state BEGIN SELECT RAISE(ABORT, 'zapis odrzucony'); END");
    Finished f = start_and_finish();
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("Baza danych data/brightwick.db nie przyjmuje zapisu: "), std::string::npos)
        << f.out;
    EXPECT_NE(f.out.find("zapis odrzucony"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("Serwer działa"), std::string::npos) << f.out;

    if (::geteuid() == 0) return;
    sql("DROP TRIGGER refuse");
    fs::permissions(db(), fs::perms::owner_read);
    f = start_and_finish();
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("nie przyjmuje zapisu"), std::string::npos) << f.out;
}

TEST_F(ServerFaultsE2E, ADatabaseThatCannotBeOpenedIsNamedOnceInTheReason) {
    // A folder where the database file should be.
    fs::create_directories(db());
    Finished f = start_and_finish();
    EXPECT_EQ(f.status, 1) << f.out;
    const std::string said = "Nie można otworzyć bazy danych data/brightwick.db: ";
    const size_t at = f.out.find(said);
    ASSERT_NE(at, std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("brightwick.db", at + said.size()), std::string::npos) << "named twice:\n" << f.out;
    EXPECT_EQ(f.out.find("Serwer działa"), std::string::npos) << f.out;
}

TEST_F(ServerFaultsE2E, AnAbsurdNightStateIsRefusedAndSigtermStillEndsTheServer) {
    fs::create_directories(dir_ / "data");
    const double now = static_cast<double>(std::time(nullptr));
    std::ofstream(dir_ / "data" / "night.json") << Json{
        {"night",
         {{"start", now - 600},
          {"end", now + 3000},
          {"ticks", 1'000'000'000'000},
          {"done", 0},
          {"controls", Json::array()},
          {"controlled", Json::array()}}}}.dump();
    write_content(dir_ / "content.json");
    start({}, {"--content", "content.json"});
    EXPECT_NE(server_->output().find("Uszkodzony plik stanu nocy"), std::string::npos) << server_->output();
    Finished f = stop();
    EXPECT_EQ(f.status, 0) << f.out;
}

TEST_F(ServerFaultsE2E, TheDatabaseIsPrivateAndClubNamesCannotCarryControlCharacters) {
    start();
    LineClient client(tcp_port_);
    const std::string session = sign_up(client, "ola@example.com", "Ola");
    std::optional<Json> r =
        client.call({{"action", "new_game"}, {"session", session}, {"name", "Klub\x1b]0;przejęty\x07"}});
    ASSERT_TRUE(r) << server_->output();
    EXPECT_EQ((*r)["error"], "Nazwa klubu nie może zawierać znaków sterujących ani niewidocznych.");
    r = client.call({{"action", "new_game"}, {"session", session}, {"name", "Pod Różą"}});
    ASSERT_TRUE(r && (*r)["ok"] == true);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((db().string() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 077, 0u) << "readable by others: brightwick.db" << suffix;
    }
    EXPECT_EQ(stop().status, 0);
}

}  // namespace
}  // namespace bw::test
