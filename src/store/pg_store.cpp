// The store's PostgreSQL backend. Rows are kept as text: the canonical text goes in and comes back
// byte for byte, so comparing texts keeps working after a load (jsonb would reorder the keys and cost a
// parse on every write).
//
// One game server per database: the connection holds a session advisory lock for as long as it lives,
// and the table brightwick_server names the holder (host, pid, since when) for the refusal of a second
// server. A lost connection (the database restarted) is logged once; every call then fails fast with
// StoreUnavailable until a reconnect, tried at most every RETRY_SECONDS, succeeds and the lock is taken
// again.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "base/log.h"
#include "store/backend.h"
#include "store/pg.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// Any constant will do, as long as every game server uses the same one.
constexpr std::string_view LOCK_KEY = "7301946521";
// A server killed a moment ago may still hold the lock until the database notices its socket closed.
constexpr double LOCK_WAIT_SECONDS = 5.0;
constexpr double RETRY_SECONDS = 0.5;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    return name;
}

std::string utc_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

class PgBackend final : public StoreBackend {
  public:
    explicit PgBackend(const std::string& url) : conn_(url) {
        claim(LOCK_WAIT_SECONDS);
        for (size_t i = 0; i < TABLES.size(); ++i) {
            // Table names come only from TABLES; values are always parameters.
            const std::string name(TABLES[i]);
            conn_.exec("CREATE TABLE IF NOT EXISTS " + name + " (id text PRIMARY KEY, data text NOT NULL)");
            upsert_[i] = "bw_upsert_" + name;
            remove_[i] = "bw_remove_" + name;
        }
        prepare();
    }
    ~PgBackend() override { close(); }

    void load(size_t table, const RowFn& row) override {
        run([&] {
            try {
                pg::Result r = conn_.exec("SELECT id, data FROM " + std::string(TABLES[table]));
                for (int i = 0; i < r.rows(); ++i)
                    row(r.text(i, 0), r.text(i, 1));
            } catch (const pg::Error& e) {
                if (e.connection_lost()) throw;
                throw StoreError(std::string(e.what()) + " (tabela " + std::string(TABLES[table]) + ")");
            }
        });
    }

    std::optional<std::string> get(size_t table, const std::string& id) override {
        return run([&]() -> std::optional<std::string> {
            pg::Result r =
                conn_.exec("SELECT data FROM " + std::string(TABLES[table]) + " WHERE id = $1", {id});
            if (r.rows() == 0) return std::nullopt;
            return std::string(r.text(0, 0));
        });
    }

    bool is_empty() override {
        return run([&] {
            for (std::string_view name : TABLES) {
                pg::Result r = conn_.exec("SELECT EXISTS (SELECT 1 FROM " + std::string(name) + ")");
                if (r.text(0, 0) == "t") return false;
            }
            return true;
        });
    }

    void check_writable() override {
        run([&] {
            pg::Transaction tx(conn_);
            conn_.exec(
                "INSERT INTO state (id, data) VALUES ('~write-check', '{}') ON CONFLICT (id) DO NOTHING");
            conn_.exec("DELETE FROM state WHERE id = '~write-check'");
            tx.commit();
        });
    }

    void write(const Changes& changes) override {
        run([&] {
            std::vector<pg::Connection::Command> commands;
            for (size_t i = 0; i < TABLES.size(); ++i) {
                for (const auto& [id, text] : changes[i]) {
                    if (text) {
                        commands.push_back({upsert_[i].c_str(), {id.c_str(), text->c_str()}, 2, true});
                    } else {
                        commands.push_back({remove_[i].c_str(), {id.c_str(), nullptr}, 1, true});
                    }
                }
            }
            conn_.transaction(commands);
        });
    }

    void backup(const fs::path&) override {
        throw StoreError(conn_.name() +
                         ": kopię bazy PostgreSQL robi pg_dump albo kopia zapasowa serwera bazy, nie gra");
    }

    void close() noexcept override {
        // Let go of the lock at once rather than when the server notices the session ended, so the
        // next server (or a reopening test) need not wait.
        if (conn_.is_ok()) {
            try {
                conn_.exec("SELECT pg_advisory_unlock_all()");
            } catch (const pg::Error&) {
            }
        }
        conn_.close();
    }

  private:
    // The writes as statements prepared once per connection: the database parses and plans them
    // once, not for every row of every save.
    void prepare() {
        for (size_t i = 0; i < TABLES.size(); ++i) {
            const std::string name(TABLES[i]);
            conn_.prepare(
                upsert_[i],
                "INSERT INTO " + name +
                    " (id, data) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET data = excluded.data",
                2);
            conn_.prepare(remove_[i], "DELETE FROM " + name + " WHERE id = $1", 1);
        }
    }

    // Takes the advisory lock, waiting up to `wait` seconds for a holder that is going away, and
    // records this process as the holder. Throws StoreError naming the other server.
    void claim(double wait) {
        const double until = monotonic_seconds() + wait;
        for (;;) {
            pg::Result r = conn_.exec("SELECT pg_try_advisory_lock($1::bigint)", {LOCK_KEY});
            if (r.text(0, 0) == "t") break;
            if (monotonic_seconds() >= until) throw StoreError(conn_.name() + ": " + holder_text());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        conn_.exec(
            "CREATE TABLE IF NOT EXISTS brightwick_server (id integer PRIMARY KEY CHECK (id = 1), "
            "host text NOT NULL, pid bigint NOT NULL, since text NOT NULL)");
        conn_.exec(
            "INSERT INTO brightwick_server (id, host, pid, since) VALUES (1, $1, $2, $3) ON CONFLICT (id) DO "
            "UPDATE SET host = excluded.host, pid = excluded.pid, since = excluded.since",
            {host_name(), std::to_string(::getpid()), utc_now()});
    }

    std::string holder_text() {
        std::string who = "nieznany proces";
        try {
            pg::Result r = conn_.exec("SELECT host, pid, since FROM brightwick_server WHERE id = 1");
            if (r.rows() == 1) {
                who = "host " + std::string(r.text(0, 0)) + ", pid " + std::string(r.text(0, 1)) + ", od " +
                      std::string(r.text(0, 2));
            }
        } catch (const pg::Error&) {
            // No table yet: the holder is not a game server of this version.
        }
        return "bazy używa już inny serwer gry (" + who +
               "); dwa serwery nie mogą zapisywać tej samej bazy naraz";
    }

    template <class Fn>
    auto run(Fn&& fn) -> decltype(fn()) {
        reconnect_if_needed();
        try {
            return fn();
        } catch (const pg::Error& e) {
            if (!e.connection_lost()) throw;
            lost(e.what());
        }
    }

    [[noreturn]] void lost(const std::string& what) {
        if (!down_) {
            down_ = true;
            log::error("Baza %s jest niedostępna (%s). Gra działa z pamięci, zapis będzie ponawiany.",
                       conn_.name(), what);
        }
        last_attempt_ = monotonic_seconds();
        throw StoreUnavailable(conn_.name() + ": baza danych chwilowo niedostępna");
    }

    void reconnect_if_needed() {
        if (!down_ && conn_.is_ok()) return;
        if (!conn_.is_open()) throw StoreError(conn_.name() + ": baza danych jest zamknięta");
        if (down_ && monotonic_seconds() - last_attempt_ < RETRY_SECONDS)
            throw StoreUnavailable(conn_.name() + ": baza danych chwilowo niedostępna");
        last_attempt_ = monotonic_seconds();
        if (!conn_.reset()) lost("brak połączenia");
        try {
            // The lock went with the old connection; another server may have taken it meanwhile.
            claim(0);
            prepare();
        } catch (const pg::Error& e) {
            if (e.connection_lost()) lost(e.what());
            throw;
        } catch (const StoreError& e) {
            if (!refused_logged_) log::error("Baza %s po ponownym połączeniu: %s", conn_.name(), e.what());
            refused_logged_ = true;
            down_ = true;
            throw;
        }
        if (down_) log::info("Baza %s znów dostępna; zapis wznowiony.", conn_.name());
        down_ = false;
        refused_logged_ = false;
    }

    pg::Connection conn_;
    std::array<std::string, TABLES.size()> upsert_, remove_;  // the prepared statements' names
    bool down_ = false;
    bool refused_logged_ = false;
    double last_attempt_ = 0;
};

}  // namespace

std::unique_ptr<StoreBackend> open_postgres(const std::string& url) {
    return std::make_unique<PgBackend>(url);
}

}  // namespace bw
