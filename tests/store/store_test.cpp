#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "store/canonical.h"
#include "store_fixture.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::Observer;
using test::StoreTest;
using test::texts;
using Writes = std::vector<std::string>;

Json club(const std::string& name, int cash) {
    return Json{{"name", name}, {"cash", cash}, {"reputation", 12.5}, {"staff", Json::array()}};
}

TEST(IsDb, RecognisesDatabaseEndingsInAnyCase) {
    // clang-format off
    const struct { const char* path; bool want; } cases[] = {
        {"data/brightwick.db", true},
        {"DATA/BRIGHTWICK.DB", true},
        {"state.sqlite",       true},
        {"state.SQLite3",      true},
        {"clubs.json",         false},
        {"",                   false},
        {"backup.db.bak",      false},
        {"sqlite3",            false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(is_db(c.path), c.want) << '"' << c.path << '"';
    }
}

TEST_F(StoreTest, OpenCreatesFolderTablesAndWriteAheadLog) {
    fs::path path = dir_ / "new" / "folder" / "game.db";
    auto store = Store::open(path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(store->is_empty());

    Observer other(path);
    EXPECT_EQ(other.db().query_text("PRAGMA journal_mode"), "wal");
    sqlite::Statement st = other.db().prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    std::vector<std::string> names;
    while (st.step()) {
        names.emplace_back(st.column_text(0));
        EXPECT_EQ(st.column_text(1),
                  "CREATE TABLE " + names.back() + " (id TEXT PRIMARY KEY, data TEXT NOT NULL)");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"clubs", "accounts", "sessions", "state"}));
}

TEST_F(StoreTest, OneStorePerFileWhateverThePathForm) {
    auto a = Store::open(db_path_);
    EXPECT_EQ(Store::open(fs::relative(db_path_, fs::current_path())), a);
    EXPECT_EQ(Store::open(dir_ / "." / ".." / dir_.filename() / "brightwick.db"), a);
    EXPECT_NE(Store::open(dir_ / "other.db"), a);

    a->close();
    EXPECT_THROW(a->get("clubs", "x"), StoreError);
    auto b = Store::open(db_path_);
    EXPECT_NE(b, a);
    EXPECT_TRUE(b->is_empty());
}

TEST_F(StoreTest, SyncMakesTablesHoldExactlyTheGivenMapsAndSurvivesReopening) {
    auto store = Store::open(db_path_);
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 2)}}},
                 {"sessions", {{"s1", Json{{"user", "ala"}, {"expires", 1.5e9}}}}}},
                {{"state", {{"market", Json{{"next_id", 1}, {"offers", Json::array()}}}}}});
    // A removed club and a removed session go; a partial row never deletes.
    store->sync({{"clubs", {{"a", club("A", 1)}}}, {"sessions", {}}},
                {{"state", {{"dealers", Json{{"next_id", 2}}}}}});
    store->put("accounts", "ala", Json{{"username", "Ala"}});
    store->close();

    store = Store::open(db_path_);
    EXPECT_EQ(texts(store->load("clubs")), texts({{"a", club("A", 1)}}));
    EXPECT_TRUE(store->load("sessions").empty());
    EXPECT_EQ(store->load("state").size(), 2u);
    EXPECT_EQ(store->get("accounts", "ala"), (Json{{"username", "Ala"}}));
    EXPECT_EQ(store->get("accounts", "ola", Json{{"missing", true}}), (Json{{"missing", true}}));
    EXPECT_TRUE(store->get("clubs", "zz").is_null());
    // Rows are stored as canonical text.
    EXPECT_EQ(Observer(db_path_).rows("clubs").at("a"), canonical_text(club("A", 1)));
}

TEST_F(StoreTest, WritesOnlyTheRowsThatChanged) {
    auto store = Store::open(db_path_);
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 2)}, {"c", club("C", 3)}}}});
    Observer other(db_path_);
    other.watch_writes();

    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 20)}, {"d", club("D", 4)}}}});
    EXPECT_EQ(other.take_writes(), (Writes{"update clubs/b", "delete clubs/c", "insert clubs/d"}));

    // Rows this process never loaded or wrote are left alone by a full save...
    other.db().exec(R"(INSERT INTO clubs VALUES ('foreign', '{"name": "F"}'))");
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 20)}, {"d", club("D", 4)}}}});
    EXPECT_EQ(other.take_writes(), Writes{"insert clubs/foreign"});
    // ...until a load makes them known to it.
    store->load("clubs");
    store->sync({{"clubs", {{"a", club("A", 1)}}}});
    EXPECT_EQ(other.take_writes(), (Writes{"delete clubs/b", "delete clubs/d", "delete clubs/foreign"}));

    // The same id in the full map and in the partial one: the partial value wins.
    store->sync({{"clubs", {{"a", club("A", 1)}}}}, {{"clubs", {{"a", club("A", 5)}}}});
    EXPECT_EQ(other.take_writes(), Writes{"update clubs/a"});
    EXPECT_EQ(canonical_text(store->get("clubs", "a")), canonical_text(club("A", 5)));
}

TEST_F(StoreTest, SaveWithoutChangesTouchesNeitherTheDatabaseNorItsLog) {
    auto store = Store::open(db_path_);
    Json a = club("A", 1);
    Json reordered = Json::parse(R"({"staff": [], "reputation": 12.5, "cash": 1, "name": "A"})");
    store->sync({{"clubs", {{"a", a}}}}, {{"state", {{"market", Json{{"next_id", 1}}}}}});
    Observer other(db_path_);
    other.watch_writes();
    store->load("state");  // written texts from the database count as well

    const struct {
        const char* label;
        std::function<void()> save;
    } cases[] = {
        {"same maps",
         [&] {
             store->sync({{"clubs", {{"a", a}}}});
         }},
        {"keys in another order",
         [&] {
             store->sync({{"clubs", {{"a", reordered}}}});
         }},
        {"put of the stored value",
         [&] {
             store->put("state", "market", Json{{"next_id", 1}});
         }},
        {"partial of the stored value",
         [&] {
             store->sync({}, {{"clubs", {{"a", reordered}}}});
         }},
        {"delete and partial put back",
         [&] {
             store->sync({{"clubs", {}}}, {{"clubs", {{"a", a}}}});
         }},
        {"nothing given", [&] { store->sync({}, {}); }},
    };
    for (const auto& c : cases) {
        std::int64_t version = other.data_version();
        auto wal_size = fs::file_size(db_path_.string() + "-wal");
        {
            sqlite::ScopedStepFailure any_statement_fails(1);
            EXPECT_NO_THROW(c.save()) << c.label;
            EXPECT_FALSE(any_statement_fails.fired()) << c.label << ": a statement ran";
        }
        EXPECT_EQ(other.data_version(), version) << c.label;
        EXPECT_EQ(fs::file_size(db_path_.string() + "-wal"), wal_size) << c.label;
    }
    EXPECT_TRUE(other.take_writes().empty());

    // The probe notices a real change.
    std::int64_t version = other.data_version();
    store->put("clubs", "a", club("A", 2));
    EXPECT_NE(other.data_version(), version);
}

TEST_F(StoreTest, IsEmptyLooksAtEveryTable) {
    for (std::string_view table : TABLES) {
        auto store = Store::open(db_path_);
        EXPECT_TRUE(store->is_empty()) << table;
        store->put(table, "k", Json::object());
        EXPECT_FALSE(store->is_empty()) << table;
        store->close();
        fs::remove(db_path_);
    }
}

TEST_F(StoreTest, BadInputIsRefusedAndChangesNothing) {
    // A file that is not a database is left as it is and no store is registered for it.
    fs::path not_db = dir_ / "notes.db";
    std::ofstream(not_db) << "to nie jest baza danych, tylko tekst, który trzeba zachować";
    std::string before = read_text(not_db);
    EXPECT_THROW(Store::open(not_db), StoreError);
    EXPECT_THROW(Store::open(not_db), StoreError);
    EXPECT_EQ(read_text(not_db), before);
    EXPECT_THROW(Store::open(""), StoreError);

    auto store = Store::open(db_path_);
    store->sync({{"clubs", {{"a", club("A", 1)}}}});
    Observer other(db_path_);
    other.watch_writes();

    // An unknown table fails the whole call before anything is written.
    EXPECT_THROW(store->sync({{"clubs", {}}, {"clubz", {{"x", 1}}}}), StoreError);
    EXPECT_THROW(store->put("users; DROP TABLE clubs", "x", 1), StoreError);
    EXPECT_THROW(store->load("nope"), StoreError);
    EXPECT_TRUE(other.take_writes().empty());

    // Ids and values are data, never SQL.
    const std::string hostile = "x'); DROP TABLE clubs; --";
    store->put("clubs", hostile, Json{{"name", hostile}});
    EXPECT_EQ(store->get("clubs", hostile), (Json{{"name", hostile}}));
    EXPECT_EQ(store->load("clubs").size(), 2u);
    other.take_writes();

    // A broken row makes load fail by name and keeps the change tracking as it was.
    other.db().exec(R"(UPDATE clubs SET data = '{"name": ' WHERE id = 'a')");
    try {
        store->load("clubs");
        ADD_FAILURE() << "load of a broken row succeeded";
    } catch (const StoreError& e) {
        EXPECT_NE(
            std::string(e.what()).find(db_path_.string() + ": tabela clubs, wiersz a: niepoprawny JSON"),
            std::string::npos)
            << e.what();
    }
    EXPECT_THROW(store->get("clubs", "a"), StoreError);
    other.take_writes();
    store->sync({{"clubs", {{"a", club("A", 1)}, {hostile, Json{{"name", hostile}}}}}});
    EXPECT_TRUE(other.take_writes().empty());
}

TEST_F(StoreTest, BackupIsAConsistentCopyAtItsMoment) {
    auto store = Store::open(db_path_);
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 2)}}}});
    fs::path copy = dir_ / "kopie" / "backup.db";
    store->backup(copy);
    store->put("clubs", "c", club("C", 3));

    EXPECT_FALSE(fs::exists(copy.string() + ".tmp"));
    auto restored = Store::open(copy);
    EXPECT_EQ(texts(restored->load("clubs")), texts({{"a", club("A", 1)}, {"b", club("B", 2)}}));

    // Backing up again replaces the older copy.
    store->backup(copy);
    restored->close();
    EXPECT_EQ(Store::open(copy)->load("clubs").size(), 3u);

    EXPECT_THROW(store->backup(db_path_), StoreError);
    EXPECT_EQ(store->load("clubs").size(), 3u);
}

TEST_F(StoreTest, TheDatabaseItsLogAndItsBackupAreForTheirOwnerOnly) {
    const mode_t old_mask = ::umask(022);
    auto store = Store::open(db_path_);
    store->put("clubs", "a", club("A", 1));
    store->backup(dir_ / "backup.db");
    ::umask(old_mask);
    for (const fs::path& file : {db_path_, fs::path(db_path_.string() + "-wal"),
                                 fs::path(db_path_.string() + "-shm"), dir_ / "backup.db"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST_F(StoreTest, TheWriteCheckFindsADatabaseThatRefusesWritesAndLeavesNoRow) {
    auto store = Store::open(db_path_);
    store->check_writable();
    EXPECT_TRUE(store->is_empty()) << "the check's row is gone again";
    for (int nth : {1, 2, 3, 4}) {
        sqlite::ScopedStepFailure fail(nth);
        EXPECT_THROW(store->check_writable(), StoreError) << "statement " << nth;
    }
    EXPECT_TRUE(store->is_empty());
}

TEST_F(StoreTest, CloseAllFoldsTheLogIntoTheMainFile) {
    auto store = Store::open(db_path_);
    for (int i = 0; i < 50; ++i)
        store->put("clubs", "c" + std::to_string(i), club("C", i));
    fs::path wal = db_path_.string() + "-wal";
    ASSERT_GT(fs::file_size(wal), 0u);

    Store::close_all();
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    EXPECT_THROW(store->put("clubs", "late", 1), StoreError);
    // The main file alone now holds everything.
    fs::path lone = dir_ / "lone.db";
    fs::copy_file(db_path_, lone);
    EXPECT_EQ(Store::open(lone)->load("clubs").size(), 50u);
}

TEST_F(StoreTest, ThreadsSharingOneStoreNeverInterleaveTheirSaves) {
    auto store = Store::open(db_path_);
    constexpr int kThreads = 4;
    constexpr int kRows = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Rows mine;
            for (int i = 0; i < kRows; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                store->put("clubs", id, club(id, i));
                // Growing partial maps, so every save compares many rows under the lock.
                mine[id] = Json{{"user", id}};
                store->sync({}, {{"sessions", mine}});
            }
        });
    }
    for (auto& th : threads)
        th.join();
    store->close();
    store = Store::open(db_path_);
    EXPECT_EQ(store->load("clubs").size(), static_cast<size_t>(kThreads * kRows));
    EXPECT_EQ(store->load("sessions").size(), static_cast<size_t>(kThreads * kRows));
}

}  // namespace
}  // namespace bw
