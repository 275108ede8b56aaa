// A fresh folder per test, closed stores afterwards, and an independent connection that sees what a
// store really wrote: every insert, update and delete lands in a log table through triggers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/canonical.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace bw::test {

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        db_path_ = dir_ / "brightwick.db";
    }
    void TearDown() override {
        Store::close_all();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::filesystem::path db_path_;
};

// Rows as their canonical texts: records compare equal whatever the order of their keys.
inline std::map<std::string, std::string> texts(const Rows& rows) {
    std::map<std::string, std::string> out;
    for (const auto& [id, value] : rows)
        out.emplace(id, canonical_text(value));
    return out;
}

// A second connection to the database file, as another process would have.
class Observer {
  public:
    explicit Observer(const std::filesystem::path& path) : db_(path) { db_.busy_timeout(5000); }

    // From now on every write to the store's tables is recorded as "insert clubs/a" and so on.
    void watch_writes() {
        db_.exec("CREATE TABLE IF NOT EXISTS write_log (entry TEXT NOT NULL)");
        for (std::string_view table : TABLES) {
            std::string t(table);
            db_.exec("CREATE TRIGGER IF NOT EXISTS log_ins_" + t + " AFTER INSERT ON " + t +
                     " BEGIN INSERT INTO write_log VALUES ('insert " + t + "/' || new.id); END");
            db_.exec("CREATE TRIGGER IF NOT EXISTS log_upd_" + t + " AFTER UPDATE ON " + t +
                     " BEGIN INSERT INTO write_log VALUES ('update " + t + "/' || new.id); END");
            db_.exec("CREATE TRIGGER IF NOT EXISTS log_del_" + t + " AFTER DELETE ON " + t +
                     " BEGIN INSERT INTO write_log VALUES ('delete " + t + "/' || old.id); END");
        }
    }

    // The writes recorded since the last call, in order.
    std::vector<std::string> take_writes() {
        std::vector<std::string> out;
        sqlite::Statement st = db_.prepare("SELECT entry FROM write_log ORDER BY rowid");
        while (st.step())
            out.emplace_back(st.column_text(0));
        db_.exec("DELETE FROM write_log");
        return out;
    }

    // Bumps whenever another connection commits a change.
    std::int64_t data_version() { return db_.query_int64("PRAGMA data_version"); }

    // The raw rows of a table, id -> stored text.
    std::map<std::string, std::string> rows(std::string_view table) {
        std::map<std::string, std::string> out;
        sqlite::Statement st = db_.prepare("SELECT id, data FROM " + std::string(table));
        while (st.step())
            out.emplace(st.column_text(0), st.column_text(1));
        return out;
    }

    sqlite::Database& db() { return db_; }

  private:
    sqlite::Database db_;
};

}  // namespace bw::test
