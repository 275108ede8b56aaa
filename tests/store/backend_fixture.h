// The store's tests that hold for every database: one table of backends (SQLite file, PostgreSQL
// database on the test's own server), each with a fresh database per test, an independent connection
// that sees what the store really wrote, and the hook that fails the n-th statement.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pg_server.h"
#include "store/pg.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store_fixture.h"

namespace bw::test {

using Writes = std::vector<std::string>;

// Another connection to the store's database, as another process would have.
class Peer {
  public:
    virtual ~Peer() = default;
    // From now on every write to the store's tables is recorded as "insert clubs/a" and so on.
    virtual void watch_writes() = 0;
    // The writes recorded since the last call, in order.
    virtual Writes take_writes() = 0;
    // The raw rows of a table, id -> stored text.
    virtual std::map<std::string, std::string> rows(std::string_view table) = 0;
    virtual void exec(const std::string& sql) = 0;
};

// While alive, the n-th statement of this thread fails.
class Fault {
  public:
    virtual ~Fault() = default;
    virtual bool fired() const = 0;
};

class SqlitePeer final : public Peer {
  public:
    explicit SqlitePeer(const std::string& path) : observer_(path) {}
    void watch_writes() override { observer_.watch_writes(); }
    Writes take_writes() override { return observer_.take_writes(); }
    std::map<std::string, std::string> rows(std::string_view table) override { return observer_.rows(table); }
    void exec(const std::string& sql) override { observer_.db().exec(sql); }

  private:
    Observer observer_;
};

class PgPeer final : public Peer {
  public:
    explicit PgPeer(const std::string& url) : conn_(url) {}
    void watch_writes() override {
        conn_.exec("CREATE TABLE IF NOT EXISTS write_log (n bigserial PRIMARY KEY, entry text NOT NULL)");
        conn_.exec(R"(CREATE OR REPLACE FUNCTION log_write() RETURNS trigger AS $$
            BEGIN
              IF TG_OP = 'DELETE' THEN
                INSERT INTO write_log (entry) VALUES ('delete ' || TG_TABLE_NAME || '/' || OLD.id);
              ELSE
                INSERT INTO write_log (entry) VALUES (lower(TG_OP) || ' ' || TG_TABLE_NAME || '/' || NEW.id);
              END IF;
              RETURN NULL;
            END $$ LANGUAGE plpgsql)");
        for (std::string_view table : TABLES) {
            std::string t(table);
            conn_.exec("CREATE OR REPLACE TRIGGER log_" + t + " AFTER INSERT OR UPDATE OR DELETE ON " + t +
                       " FOR EACH ROW EXECUTE FUNCTION log_write()");
        }
    }
    Writes take_writes() override {
        Writes out;
        pg::Result r = conn_.exec("SELECT entry FROM write_log ORDER BY n");
        for (int i = 0; i < r.rows(); ++i)
            out.emplace_back(r.text(i, 0));
        conn_.exec("DELETE FROM write_log");
        return out;
    }
    std::map<std::string, std::string> rows(std::string_view table) override {
        std::map<std::string, std::string> out;
        pg::Result r = conn_.exec("SELECT id, data FROM " + std::string(table));
        for (int i = 0; i < r.rows(); ++i)
            out.emplace(r.text(i, 0), r.text(i, 1));
        return out;
    }
    void exec(const std::string& sql) override { conn_.exec(sql); }

  private:
    pg::Connection conn_;
};

template <class Hook>
class FaultOf final : public Fault {
  public:
    explicit FaultOf(int nth) : hook_(nth) {}
    bool fired() const override { return hook_.fired(); }

  private:
    Hook hook_;
};

struct Backend {
    const char* name;
    // The location of a new, empty database for a test whose folder is `dir`.
    std::function<std::string(const std::filesystem::path& dir)> fresh;
    std::function<std::unique_ptr<Peer>(const std::string& location)> peer;
    std::function<std::unique_ptr<Fault>(int nth)> fail;
};

inline const Backend SQLITE_BACKEND = {
    "sqlite",
    [](const std::filesystem::path& dir) { return (dir / "brightwick.db").string(); },
    [](const std::string& location) { return std::make_unique<SqlitePeer>(location); },
    [](int nth) { return std::make_unique<FaultOf<sqlite::ScopedStepFailure>>(nth); },
};

inline const Backend POSTGRES_BACKEND = {
    "postgresql",
    [](const std::filesystem::path&) { return PgServer::shared().new_database(); },
    [](const std::string& location) { return std::make_unique<PgPeer>(location); },
    [](int nth) { return std::make_unique<FaultOf<pg::ScopedCommandFailure>>(nth); },
};

// A test run once per backend; `location_` names its fresh database.
class BackendTest : public StoreTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        location_ = GetParam().fresh(dir_);
    }
    std::unique_ptr<Peer> peer() { return GetParam().peer(location_); }
    std::unique_ptr<Fault> fail(int nth) { return GetParam().fail(nth); }

    std::string location_;
};

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}

// Names the case in test listings (the default would print the bytes of the functions).
inline void PrintTo(const Backend& backend, std::ostream* os) {
    *os << backend.name;
}

}  // namespace bw::test
