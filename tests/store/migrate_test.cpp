#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "store/canonical.h"
#include "store/store.h"
#include "store_fixture.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::StoreTest;

std::vector<std::string>* g_lines = nullptr;

void capture(log::Level, const std::string& line) {
    if (g_lines) g_lines->push_back(line);
}

class MigrateTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        clubs_ = dir_ / "clubs.json";
        accounts_ = dir_ / "accounts.json";
        dealers_ = dir_ / "dealers.json";
    }

    void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    void write_old_server() {
        write(clubs_, R"({"p1": {"name": "Pod Żubrem", "cash": 100}, "p2": {"name": "Neon", "cash": 5.5}})");
        write(accounts_, R"({"accounts": {"ala": {"username": "Ala", "password": "x"}},
                             "sessions": {"ab12": {"user": "ala", "expires": 1900000000.5}}})");
        write(dealers_, R"({"next_id": 3, "dealers": [{"id": 1}, {"id": 2}]})");
    }

    bool migrate() { return migrate_json(db_path_, clubs_, accounts_, dealers_); }

    fs::path clubs_, accounts_, dealers_;
};

TEST_F(MigrateTest, MovesEveryFileOnceAndMarksThemMigrated) {
    write_old_server();
    write(dir_ / "clubs.json.migrated", "older leftover");
    std::vector<std::string> lines;
    g_lines = &lines;
    log::set_sink(capture);
    bool moved = migrate();
    log::set_sink(nullptr);
    g_lines = nullptr;
    ASSERT_TRUE(moved);

    auto store = Store::open(db_path_);
    Rows clubs = store->load("clubs");
    EXPECT_EQ(clubs.size(), 2u);
    EXPECT_EQ(clubs.at("p1")["name"], "Pod Żubrem");
    EXPECT_TRUE(clubs.at("p2")["cash"].is_number_float());
    EXPECT_EQ(store->get("accounts", "ala")["username"], "Ala");
    EXPECT_EQ(store->get("sessions", "ab12")["user"], "ala");
    EXPECT_EQ(canonical_text(store->get("state", "dealers")),
              R"({"dealers": [{"id": 1}, {"id": 2}], "next_id": 3})");

    for (const fs::path& file : {clubs_, accounts_, dealers_}) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_TRUE(fs::exists(file.string() + ".migrated")) << file;
    }
    EXPECT_NE(read_text(dir_ / "clubs.json.migrated"), "older leftover");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("INFO Przeniesiono dane z plików JSON do " + db_path_.string() + ": 2 klubów, 1 kont"),
        std::string::npos)
        << lines[0];

    // The next start finds nothing to move.
    EXPECT_FALSE(migrate());
}

TEST_F(MigrateTest, SomeFilesOnlyOrNone) {
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(migrate_json(db_path_, "", "", ""));
    EXPECT_TRUE(Store::open(db_path_)->is_empty());

    write(accounts_, R"({"accounts": {"ala": {"username": "Ala"}}})");
    EXPECT_TRUE(migrate_json(db_path_, "", accounts_, dealers_));
    auto store = Store::open(db_path_);
    EXPECT_EQ(store->load("accounts").size(), 1u);
    EXPECT_TRUE(store->load("clubs").empty());
    EXPECT_TRUE(store->load("sessions").empty());
    EXPECT_TRUE(store->load("state").empty());
}

TEST_F(MigrateTest, DatabaseWithRowsKeepsTheFilesUnderTheirNames) {
    Store::open(db_path_)->put("clubs", "p9", Json{{"name", "Nowy"}});
    write_old_server();
    EXPECT_FALSE(migrate());
    for (const fs::path& file : {clubs_, accounts_, dealers_})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(Store::open(db_path_)->load("clubs").size(), 1u);
}

TEST_F(MigrateTest, BrokenFileFailsBeforeAnythingMoves) {
    // clang-format off
    const struct { const char* label; const char* clubs; const char* accounts; const char* dealers; } cases[] = {
        {"clubs not JSON",          R"({"p1": )",      R"({})",                  R"({})"},
        {"clubs not an object",     R"([1, 2])",       R"({})",                  R"({})"},
        {"accounts member a list",  R"({})",           R"({"accounts": []})",    R"({})"},
        {"sessions member a text",  R"({})",           R"({"sessions": "x"})",   R"({})"},
        {"dealers not an object",   R"({})",           R"({})",                  R"(null)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        write(clubs_, c.clubs);
        write(accounts_, c.accounts);
        write(dealers_, c.dealers);
        EXPECT_THROW(migrate(), StoreError) << c.label;
        EXPECT_TRUE(Store::open(db_path_)->is_empty()) << c.label;
        for (const fs::path& file : {clubs_, accounts_, dealers_})
            EXPECT_TRUE(fs::exists(file)) << c.label;
    }

    // A file that cannot be read at all.
    fs::remove(clubs_);
    fs::create_directory(clubs_);
    write(accounts_, R"({"accounts": {}})");
    write(dealers_, R"({})");
    EXPECT_ANY_THROW(migrate());
    EXPECT_TRUE(fs::exists(accounts_));
    EXPECT_TRUE(Store::open(db_path_)->is_empty());
}

}  // namespace
}  // namespace bw
