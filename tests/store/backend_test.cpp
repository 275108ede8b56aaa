// What the store promises whatever the database: each test runs on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "backend_fixture.h"
#include "store/canonical.h"
#include "store/store.h"

namespace bw {
namespace {

using test::BackendTest;
using test::texts;
using test::Writes;

Json club(const std::string& name, int cash) {
    return Json{{"name", name}, {"cash", cash}, {"reputation", 12.5}, {"staff", Json::array()}};
}

TEST_P(BackendTest, SyncMakesTablesHoldExactlyTheGivenMapsAndSurvivesReopening) {
    auto store = Store::open(location_);
    EXPECT_TRUE(store->is_empty());
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 2)}}},
                 {"sessions", {{"s1", Json{{"user", "ala"}, {"expires", 1.5e9}}}}}},
                {{"state", {{"market", Json{{"next_id", 1}, {"offers", Json::array()}}}}}});
    // A removed club and a removed session go; a partial row never deletes.
    store->sync({{"clubs", {{"a", club("A", 1)}}}, {"sessions", {}}},
                {{"state", {{"dealers", Json{{"next_id", 2}}}}}});
    store->put("accounts", "ala", Json{{"username", "Ala"}});
    store->close();

    store = Store::open(location_);
    EXPECT_EQ(texts(store->load("clubs")), texts({{"a", club("A", 1)}}));
    EXPECT_TRUE(store->load("sessions").empty());
    EXPECT_EQ(store->load("state").size(), 2u);
    EXPECT_EQ(store->get("accounts", "ala"), (Json{{"username", "Ala"}}));
    EXPECT_EQ(store->get("accounts", "ola", Json{{"missing", true}}), (Json{{"missing", true}}));
    EXPECT_TRUE(store->get("clubs", "zz").is_null());
    // Rows are stored as canonical text, byte for byte.
    EXPECT_EQ(peer()->rows("clubs").at("a"), canonical_text(club("A", 1)));
}

TEST_P(BackendTest, WritesOnlyTheRowsThatChanged) {
    auto store = Store::open(location_);
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 2)}, {"c", club("C", 3)}}}});
    auto other = peer();
    other->watch_writes();

    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 20)}, {"d", club("D", 4)}}}});
    EXPECT_EQ(other->take_writes(), (Writes{"update clubs/b", "delete clubs/c", "insert clubs/d"}));

    // Rows this process never loaded or wrote are left alone by a full save...
    other->exec(R"(INSERT INTO clubs VALUES ('foreign', '{"name": "F"}'))");
    store->sync({{"clubs", {{"a", club("A", 1)}, {"b", club("B", 20)}, {"d", club("D", 4)}}}});
    EXPECT_EQ(other->take_writes(), Writes{"insert clubs/foreign"});
    // ...until a load makes them known to it.
    store->load("clubs");
    store->sync({{"clubs", {{"a", club("A", 1)}}}});
    EXPECT_EQ(other->take_writes(), (Writes{"delete clubs/b", "delete clubs/d", "delete clubs/foreign"}));

    // The same id in the full map and in the partial one: the partial value wins.
    store->sync({{"clubs", {{"a", club("A", 1)}}}}, {{"clubs", {{"a", club("A", 5)}}}});
    EXPECT_EQ(other->take_writes(), Writes{"update clubs/a"});
    EXPECT_EQ(canonical_text(store->get("clubs", "a")), canonical_text(club("A", 5)));
}

TEST_P(BackendTest, SaveWithoutChangesRunsNoStatement) {
    auto store = Store::open(location_);
    Json a = club("A", 1);
    Json reordered = Json::parse(R"({"staff": [], "reputation": 12.5, "cash": 1, "name": "A"})");
    store->sync({{"clubs", {{"a", a}}}}, {{"state", {{"market", Json{{"next_id", 1}}}}}});
    auto other = peer();
    other->watch_writes();
    store->load("state");  // texts read from the database count as written

    // clang-format off
    const struct { const char* label; std::function<void()> save; } cases[] = {
        {"same maps",                   [&] { store->sync({{"clubs", {{"a", a}}}}); }},
        {"keys in another order",       [&] { store->sync({{"clubs", {{"a", reordered}}}}); }},
        {"put of the stored value",     [&] { store->put("state", "market", Json{{"next_id", 1}}); }},
        {"partial of the stored value", [&] { store->sync({}, {{"clubs", {{"a", reordered}}}}); }},
        {"delete and partial put back", [&] { store->sync({{"clubs", {}}}, {{"clubs", {{"a", a}}}}); }},
        {"nothing given",               [&] { store->sync({}, {}); }},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto any_statement_fails = fail(1);
        EXPECT_NO_THROW(c.save()) << c.label;
        EXPECT_FALSE(any_statement_fails->fired()) << c.label << ": a statement ran";
    }
    EXPECT_TRUE(other->take_writes().empty());
}

// A save of many rows at once (a night step writes every club) keeps every text exact, whatever the
// characters in ids and texts (quotes, backslashes, braces, commas, "NULL", none at all), and removes
// many rows in the same save.
TEST_P(BackendTest, ManyRowsAtOnceKeepEveryTextExactly) {
    const std::vector<std::string> odd = {"a\"b", "back\\slash",      "{brace}",   "com,ma",     "NULL",
                                          "",     "Łódź „cudzysłów”", "tab\there", "  spaces  ", "\\\""};
    Rows rows;
    for (int i = 0; i < 300; ++i) {
        const std::string& word = odd[static_cast<size_t>(i) % odd.size()];
        rows["klub " + std::to_string(i) + word] = Json{{"name", word + std::to_string(i)}, {"cash", i}};
    }
    auto store = Store::open(location_);
    store->sync({{"clubs", rows}});
    // Changed and removed in one save: every second row changes, the last hundred go.
    Rows kept;
    int n = 0;
    for (auto& [id, value] : rows) {
        if (n++ >= 200) break;
        Json changed = value;
        if (n % 2 == 0) changed["cash"] = -n;
        kept[id] = changed;
    }
    store->sync({{"clubs", kept}});
    store->close();
    store = Store::open(location_);
    EXPECT_EQ(texts(store->load("clubs")), texts(kept));
    EXPECT_EQ(peer()->rows("clubs").size(), 200u);
}

TEST_P(BackendTest, IsEmptyLooksAtEveryTable) {
    auto store = Store::open(location_);
    auto other = peer();
    for (std::string_view table : TABLES) {
        EXPECT_TRUE(store->is_empty()) << table;
        store->put(table, "k", Json::object());
        EXPECT_FALSE(store->is_empty()) << table;
        other->exec("DELETE FROM " + std::string(table));
        store->load(table);
    }
}

TEST_P(BackendTest, BadInputIsRefusedAndChangesNothing) {
    auto store = Store::open(location_);
    store->sync({{"clubs", {{"a", club("A", 1)}}}});
    auto other = peer();
    other->watch_writes();

    // An unknown table fails the whole call before anything is written.
    EXPECT_THROW(store->sync({{"clubs", {}}, {"clubz", {{"x", 1}}}}), StoreError);
    EXPECT_THROW(store->put("users; DROP TABLE clubs", "x", 1), StoreError);
    EXPECT_THROW(store->load("nope"), StoreError);
    EXPECT_TRUE(other->take_writes().empty());

    // Ids and values are data, never SQL.
    const std::string hostile = "x'); DROP TABLE clubs; --";
    store->put("clubs", hostile, Json{{"name", hostile}});
    EXPECT_EQ(store->get("clubs", hostile), (Json{{"name", hostile}}));
    EXPECT_EQ(store->load("clubs").size(), 2u);
    other->take_writes();

    // A broken row makes load fail by name and keeps the change tracking as it was.
    other->exec(R"(UPDATE clubs SET data = '{"name": ' WHERE id = 'a')");
    try {
        store->load("clubs");
        ADD_FAILURE() << "load of a broken row succeeded";
    } catch (const StoreError& e) {
        EXPECT_NE(
            std::string(e.what()).find(store->path().string() + ": tabela clubs, wiersz a: niepoprawny JSON"),
            std::string::npos)
            << e.what();
    }
    EXPECT_THROW(store->get("clubs", "a"), StoreError);
    other->take_writes();
    store->sync({{"clubs", {{"a", club("A", 1)}, {hostile, Json{{"name", hostile}}}}}});
    EXPECT_TRUE(other->take_writes().empty());
}

TEST_P(BackendTest, TheWriteCheckFindsADatabaseThatRefusesWritesAndLeavesNoRow) {
    auto store = Store::open(location_);
    store->check_writable();
    EXPECT_TRUE(store->is_empty()) << "the check's row is gone again";
    for (int nth : {1, 2, 3, 4}) {
        auto f = fail(nth);
        EXPECT_THROW(store->check_writable(), StoreError) << "statement " << nth;
    }
    EXPECT_TRUE(store->is_empty());
}

// Every statement of a save fails in turn: BEGIN, each write, COMMIT.
TEST_P(BackendTest, FailedSaveRollsBackAndTheNextSaveRetriesTheSameRows) {
    const Rows before = {{"a", club("A", 1)}, {"b", club("B", 2)}, {"c", club("C", 3)}};
    const Rows after = {{"a", club("A", 10)}, {"c", club("C", 3)}, {"d", club("D", 4)}};
    const Rows market = {{"market", Json{{"next_id", 7}}}};
    // update a, delete b, insert d, insert state/market
    const int statements = 1 + 4 + 1;
    auto other = peer();

    int failures = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("failing statement " + std::to_string(nth));
        Store::close_all();
        other->exec("DROP TABLE IF EXISTS write_log");
        for (std::string_view table : TABLES)
            other->exec("DROP TABLE IF EXISTS " + std::string(table));
        auto store = Store::open(location_);
        store->sync({{"clubs", before}});

        bool failed = false;
        {
            auto f = fail(nth);
            try {
                store->sync({{"clubs", after}}, {{"state", market}});
            } catch (const StoreError& e) {
                failed = true;
                EXPECT_TRUE(f->fired()) << e.what();
            }
        }
        if (!failed) break;
        ++failures;
        EXPECT_EQ(other->rows("clubs"), texts(before));
        EXPECT_TRUE(other->rows("state").empty());

        // Nothing was marked as written, so the retry writes every row again...
        other->watch_writes();
        store->sync({{"clubs", after}}, {{"state", market}});
        EXPECT_EQ(other->take_writes().size(), 4u);
        EXPECT_EQ(other->rows("clubs"), texts(after));
        EXPECT_EQ(other->rows("state"), texts(market));
        // ...and once it succeeded, nothing more.
        store->sync({{"clubs", after}}, {{"state", market}});
        EXPECT_TRUE(other->take_writes().empty());
    }
    EXPECT_EQ(failures, statements);
}

TEST_P(BackendTest, ThreadsSharingOneStoreNeverInterleaveTheirSaves) {
    auto store = Store::open(location_);
    constexpr int kThreads = 4;
    constexpr int kRows = 40;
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
    store = Store::open(location_);
    EXPECT_EQ(store->load("clubs").size(), static_cast<size_t>(kThreads * kRows));
    EXPECT_EQ(store->load("sessions").size(), static_cast<size_t>(kThreads * kRows));
}

INSTANTIATE_TEST_SUITE_P(Store, BackendTest, ::testing::Values(test::SQLITE_BACKEND, test::POSTGRES_BACKEND),
                         test::backend_name);

}  // namespace
}  // namespace bw
