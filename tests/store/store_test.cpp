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
        {"postgresql://u@h/d", true},
        {"postgres://h/d",     true},
        {"postgresql.db.txt",  false},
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
        {"the stored row given as its text",
         [&] {
             store->sync({}, {}, {{"clubs", {{"a", canonical_text(reordered)}}}});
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

    // A row given as its text is written as it stands, beside the rows given as records.
    const std::string text = canonical_text(club("A", 3));
    store->sync({}, {{"clubs", {{"b", club("B", 1)}}}}, {{"clubs", {{"a", text}}}});
    EXPECT_EQ(other.take_writes(),
              (std::vector<std::string>{"update clubs/a", "update clubs/a", "insert clubs/b"}));
    EXPECT_EQ(other.rows("clubs")["a"], text);
    EXPECT_EQ(canonical_text(store->saved("clubs")["a"]), text);
}

TEST_F(StoreTest, AFileThatIsNotADatabaseIsLeftAsItIs) {
    // No store is registered for it either: the second try fails the same way.
    fs::path not_db = dir_ / "notes.db";
    std::ofstream(not_db) << "to nie jest baza danych, tylko tekst, który trzeba zachować";
    std::string before = read_text(not_db);
    EXPECT_THROW(Store::open(not_db), StoreError);
    EXPECT_THROW(Store::open(not_db), StoreError);
    EXPECT_EQ(read_text(not_db), before);
    EXPECT_THROW(Store::open(""), StoreError);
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

}  // namespace
}  // namespace bw
