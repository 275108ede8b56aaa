// The server's state in one database, a SQLite file or a PostgreSQL database named by its URL: tables
// `clubs`, `accounts`, `sessions` and `state`, each a map from an id to a JSON record. Owners keep their maps
// in memory and hand them to `sync`, which writes only the rows whose canonical text changed, in one
// transaction, so a crash mid-save leaves the previous save intact. One `Store` per database serves the whole
// process; every operation takes the store's re-entrant lock, so any thread may call it. Callers' own locks
// come first (account layer, then engine), the store's lock last.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "store/backend.h"
#include "store/sqlite.h"

namespace bw {

using Rows = std::map<std::string, Json>;    // id -> record
using Tables = std::map<std::string, Rows>;  // table name -> rows
// Rows given as their texts, by table: each text is canonical_text of the record it stands for.
using RowTexts = std::map<std::string, std::map<std::string, std::string>>;  // table -> id -> text

inline constexpr std::string_view DB_NAME = "brightwick.db";

// True when `path` names a database: a PostgreSQL URL ("postgresql://...", "postgres://..."), or a
// path ending, in any case, in ".db", ".sqlite" or ".sqlite3". Callers treat every other path as a
// JSON file.
bool is_db(std::string_view path);
// True for a PostgreSQL URL.
bool is_database_url(std::string_view location);
// The location as it may be logged or shown: a URL without its password, a path as it is.
std::string display_location(std::string_view location);

class Store {
  public:
    // The one store of this database in the process (relative and absolute forms are the same file,
    // a URL is taken as written). For a file the first call creates the folder and the file, sets WAL
    // with synchronous NORMAL and creates the tables; for a URL it connects, creates the tables and
    // claims the database for this process. Throws StoreError; nothing is registered then.
    static std::shared_ptr<Store> open(const std::filesystem::path& location);
    // Closes every open store, folding each write-ahead log into its main file. Server stop calls it.
    static void close_all();

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    // The file's absolute path, or the URL without its password: what messages may name.
    const std::filesystem::path& path() const { return path_; }
    bool is_postgres() const { return postgres_; }

    // All rows of `table`; the texts read become the table's written texts. A row that is not JSON or a
    // damaged file throws StoreError naming the database, the table and, where known, the row.
    Rows load(std::string_view table);
    // The row `key` of `table`, or `fallback` when there is none.
    Json get(std::string_view table, const std::string& key, const Json& fallback = Json());
    // `sync` of one row as a partial table.
    void put(std::string_view table, const std::string& key, const Json& value);
    bool is_empty();
    // The rows of `table` as they were last loaded from or written to the database, without reading
    // it (also when it cannot be read).
    Rows saved(std::string_view table);
    // Tries a write (a row added and removed in one transaction), so that a database the server
    // cannot write is found at start and not on the first player's action. Throws StoreError.
    void check_writable();

    // Makes the database hold exactly the rows of every table in `tables` (rows missing from a given
    // table but written before are deleted) plus the rows of `partial` (added or replaced, never
    // deleted). Unchanged rows cost a text comparison; without changes the database is not touched.
    // On failure everything rolls back, the error passes on and the next sync retries the same rows.
    void sync(const Tables& tables, const Tables& partial = {});
    // The same, with more partial rows given as their canonical texts (a caller that keeps them).
    void sync(const Tables& tables, const Tables& partial, const RowTexts& partial_texts);

    // A consistent copy of the whole database in a new file `dest`, taken while others keep writing;
    // the copy appears under its name only once complete. SQLite only (PostgreSQL has its own tools).
    void backup(const std::filesystem::path& dest);

    // Leaves the registry and closes the connection; later calls on this object throw StoreError.
    void close();

  private:
    struct Table {
        // id -> text last loaded from or written to the database
        std::unordered_map<std::string, std::string> written;
        std::set<std::string> doubt;  // ids of a save whose outcome is unknown
    };
    using Changes = StoreBackend::Changes;

    Store(std::filesystem::path path, std::unique_ptr<StoreBackend> backend, bool postgres);
    void ensure_open() const;
    void shutdown() noexcept;
    // After a save cut off by a lost connection nobody knows whether it committed: the rows it
    // touched are read back before the next save compares texts.
    void resolve_doubt();
    void collect_partial(size_t table, const std::string& id, const Json& value, Changes& changes) const;
    void write(Changes& changes);

    const std::filesystem::path path_;
    const bool postgres_;
    std::recursive_mutex mutex_;
    std::unique_ptr<StoreBackend> backend_;
    std::array<Table, TABLES.size()> tables_;
};

// Moves the JSON files of an older server into the database at `db_path`, once: only when the
// database is empty and at least one file exists. An empty path means the file is not given. Moved
// files get ".migrated" appended. Returns whether anything was moved. Unreadable or broken files
// throw (FileError, StoreError) before anything is written or renamed.
bool migrate_json(const std::filesystem::path& db_path, const std::filesystem::path& clubs_json,
                  const std::filesystem::path& accounts_json, const std::filesystem::path& dealers_json);

// Copies every row of the database `from` into the database `to` (a file or a URL each) in one
// transaction, then reads the copy back and compares it with the source row for row. Returns the
// number of rows copied per table. A missing source file, a target that holds any row, the same
// database twice or a copy that differs throws StoreError; the target then holds no row of the copy.
std::map<std::string, size_t> copy_database(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

}  // namespace bw
