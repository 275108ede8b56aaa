// The store's SQLite backend: one file in WAL mode, a table per store table with the row's text.
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "store/backend.h"
#include "store/sqlite.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// Runs a cached statement and leaves it ready for the next use, also when it fails.
struct ResetOnExit {
    sqlite::Statement& st;
    ~ResetOnExit() { st.reset(); }
};

sqlite::Database open_database(const fs::path& path) {
    std::error_code ec;
    // Without a parent folder in the path this is skipped and ec stays clear, so the check below
    // passes.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) throw StoreError(path.parent_path().string() + ": " + ec.message());
    return sqlite::Database(path);
}

constexpr int BUSY_TIMEOUT_MS = 30000;

class SqliteBackend final : public StoreBackend {
  public:
    explicit SqliteBackend(fs::path path) : path_(std::move(path)), db_(open_database(path_)) {
        db_.busy_timeout(BUSY_TIMEOUT_MS);
        std::string mode = db_.query_text("PRAGMA journal_mode=WAL");
        if (mode != "wal") {
            // Some file systems cannot share the log's memory map; the store still works, only slower.
            log::warning("Baza %s nie działa w trybie WAL (tryb: %s)", path_.string(), mode);
        }
        // In WAL mode this syncs at checkpoints and not on each commit: a power cut may lose the
        // latest saves but does not corrupt the file.
        db_.exec("PRAGMA synchronous=NORMAL");
        for (size_t i = 0; i < TABLES.size(); ++i) {
            // Table names come only from TABLES; values are always bound parameters.
            std::string name(TABLES[i]);
            // The table has to exist first, since preparing the two statements below looks it up
            // in the schema.
            db_.exec("CREATE TABLE IF NOT EXISTS " + name + " (id TEXT PRIMARY KEY, data TEXT NOT NULL)");
            upsert_[i] = db_.prepare("INSERT INTO " + name +
                                     " (id, data) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET data = "
                                     "excluded.data");
            remove_[i] = db_.prepare("DELETE FROM " + name + " WHERE id = ?");
        }
    }
    ~SqliteBackend() override { close(); }

    // The views handed to `row` last until the next step, so the callback must copy what it keeps.
    // A plain StoreError thrown by the callback is not caught here and reaches the caller as it
    // is.
    void load(size_t table, const RowFn& row) override {
        try {
            sqlite::Statement st = db_.prepare("SELECT id, data FROM " + std::string(TABLES[table]));
            while (st.step())
                row(st.column_text(0), st.column_text(1));
        } catch (const sqlite::Error& e) {
            // A damaged page: the row is not known, the table is.
            throw StoreError(path_.string() + ": tabela " + std::string(TABLES[table]) + ": " + e.what());
        }
    }

    std::optional<std::string> get(size_t table, const std::string& id) override {
        sqlite::Statement st =
            db_.prepare("SELECT data FROM " + std::string(TABLES[table]) + " WHERE id = ?");
        st.bind(1, id);
        if (!st.step()) return std::nullopt;
        return std::string(st.column_text(0));
    }

    bool is_empty() override {
        for (std::string_view name : TABLES) {
            // EXISTS stops at the first row, so a large table costs no more than a small one.
            if (db_.query_int64("SELECT EXISTS (SELECT 1 FROM " + std::string(name) + ")") != 0) return false;
        }
        return true;
    }

    // Both statements run in one transaction, so other connections never see the probe row. Using
    // the real write path finds a read-only file or a full disk before there is anything to save.
    void check_writable() override {
        try {
            sqlite::Transaction tx(db_);
            db_.exec("INSERT INTO state (id, data) VALUES ('~write-check', '{}') ON CONFLICT(id) DO NOTHING");
            db_.exec("DELETE FROM state WHERE id = '~write-check'");
            tx.commit();
        } catch (const StoreError& e) {
            throw StoreError(path_.string() + ": " + e.what());
        }
    }

    // All changes commit together or not at all: an exception first resets the statement in the
    // inner scope, then `tx` rolls back.
    void write(const Changes& changes) override {
        sqlite::Transaction tx(db_);
        for (size_t i = 0; i < TABLES.size(); ++i) {
            for (const auto& [id, text] : changes[i]) {
                if (text) {
                    ResetOnExit reset{upsert_[i]};
                    upsert_[i].bind(1, id).bind(2, *text).step();
                } else {
                    ResetOnExit reset{remove_[i]};
                    remove_[i].bind(1, id).step();
                }
            }
        }
        tx.commit();
    }

    void backup(const fs::path& target) override {
        // The comparison relies on both paths being in the same form; Store passes each of them
        // through absolute_path().
        if (target == path_) throw StoreError(target.string() + ": kopia nie może zastąpić samej bazy");
        std::error_code ec;
        if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
        if (ec) throw StoreError(target.parent_path().string() + ": " + ec.message());
        fs::path tmp = target;
        tmp += ".tmp";
        // A leftover from an interrupted backup goes first, so the copy starts as a new file with
        // owner-only permissions.
        fs::remove(tmp, ec);
        try {
            sqlite::Database copy(tmp);
            db_.backup_into(copy);
            // The strict close comes before the swap, so an error in finishing the copy shows up
            // while the old target is still untouched.
            copy.close();
            replace_file(tmp, target);
        } catch (const FileError& e) {
            throw StoreError(e.what());
        } catch (...) {
            fs::remove(tmp, ec);
            throw;
        }
    }

    void close() noexcept override {
        if (!db_.is_open()) return;
        // Database::close() fails while statements are left, so the cached ones are finalized
        // first.
        for (size_t i = 0; i < TABLES.size(); ++i) {
            upsert_[i] = sqlite::Statement();
            remove_[i] = sqlite::Statement();
        }
        if (!db_.checkpoint_truncate()) {
            log::warning("Baza %s: nie udało się przepisać dziennika WAL do pliku bazy", path_.string());
        }
        try {
            db_.close();
        } catch (const std::exception& e) {
            log::error("Baza %s: błąd zamknięcia: %s", path_.string(), e.what());
            // Moving the handle out leaves db_ null, so a second close(), such as the
            // destructor's, returns at once.
            sqlite::Database lenient(std::move(db_));  // its destructor closes once SQLite can
        }
    }

  private:
    // Member order matters: path_ is initialized before db_, which is opened from it, and the
    // statements are destroyed before the connection they belong to.
    const fs::path path_;
    sqlite::Database db_;
    std::array<sqlite::Statement, TABLES.size()> upsert_;
    std::array<sqlite::Statement, TABLES.size()> remove_;
};

}  // namespace

std::unique_ptr<StoreBackend> open_sqlite(const fs::path& path) {
    return std::make_unique<SqliteBackend>(path);
}

}  // namespace bw
