// A thin RAII layer over the SQLite C API: a connection, prepared statements and a transaction that
// rolls back unless committed. Errors become exceptions carrying SQLite's result code. A connection
// and its statements must be used by one thread at a time; callers bring their own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw {

namespace sqlite {

class Error : public StoreError {
  public:
    Error(int code, const std::string& what) : StoreError(what), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQL's "?1". The text is copied.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind_null(int index);

    // True while a result row is ready, false once the statement is done. Throws Error.
    bool step();
    // Makes the statement ready to run again and forgets its bindings.
    void reset();

    int column_count() const;
    bool column_is_null(int index) const;
    std::int64_t column_int64(int index) const;
    // Valid until the next step or reset.
    std::string_view column_text(int index) const;

    explicit operator bool() const { return stmt_ != nullptr; }

  private:
    void check(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    // Opens (and, if missing, creates) the file. Throws Error.
    explicit Database(const std::filesystem::path& path);
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    Statement prepare(std::string_view sql);
    // Runs one statement to its end, ignoring any rows.
    void exec(std::string_view sql);
    // The first column of the first row as text ("" when there is no row).
    std::string query_text(std::string_view sql);
    std::int64_t query_int64(std::string_view sql);

    void busy_timeout(int milliseconds);
    bool in_transaction() const;
    std::int64_t total_changes() const;
    // Rolls back an open transaction, ignoring errors; safe in destructors.
    void rollback_quietly() noexcept;
    // Copies the whole main database into `dest` with SQLite's online backup. Throws Error.
    void backup_into(Database& dest);
    // Writes the write-ahead log back into the main file and empties it; false when a reader kept
    // part of it (the log is then folded in later).
    bool checkpoint_truncate() noexcept;
    // REQUIRES: every statement of this connection is finalized.
    void close();

    sqlite3* handle() const { return db_; }
    bool is_open() const { return db_ != nullptr; }

  private:
    friend class Transaction;
    // Runs one of the transaction's statements, prepared once and kept in `kept`.
    void run_kept(Statement& kept, std::string_view sql);

    sqlite3* db_ = nullptr;
    // "BEGIN IMMEDIATE" and "COMMIT", prepared at their first use: every save runs both.
    Statement begin_, commit_;
};

// "BEGIN IMMEDIATE" on construction; the destructor rolls back unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

  private:
    Database& db_;
    bool done_ = false;
};

// Test hook: while alive, the n-th statement step on this thread (counting from 1, "COMMIT" included)
// fails with SQLITE_IOERR before it reaches SQLite, as a failing disk would.
class ScopedStepFailure {
  public:
    explicit ScopedStepFailure(int nth);
    ScopedStepFailure(const ScopedStepFailure&) = delete;
    ScopedStepFailure& operator=(const ScopedStepFailure&) = delete;
    ~ScopedStepFailure();

    bool fired() const;
};

}  // namespace sqlite
}  // namespace bw
