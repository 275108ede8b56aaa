// A thin RAII layer over libpq: a connection, query results, the connection string's display form
// and a test hook that fails the n-th command. Errors become exceptions; their texts never carry the
// password of the connection string. A connection must be used by one thread at a time; callers bring
// their own lock.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

struct pg_conn;
struct pg_result;

namespace bw::pg {

class Error : public StoreError {
  public:
    Error(const std::string& what, bool connection_lost)
        : StoreError(what), connection_lost_(connection_lost) {}
    // True when the server went away (restart, network); the connection must be reset before use.
    bool connection_lost() const { return connection_lost_; }

  private:
    bool connection_lost_;
};

// True for "postgresql://..." and "postgres://...", the URLs that select this backend.
bool is_url(std::string_view text);
// The URL with its password (in the user part or as a "password" parameter) replaced by "***":
// the only form of a connection string that may be logged or shown.
std::string redact(std::string_view url);

class Result {
  public:
    Result() = default;
    explicit Result(pg_result* result) : result_(result) {}
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result();

    int rows() const;
    bool is_null(int row, int column) const;
    std::string_view text(int row, int column) const;

  private:
    pg_result* result_ = nullptr;
};

using Param = std::optional<std::string_view>;

class Connection {
  public:
    // Connects; a refused login or an unreachable server throws Error naming the redacted URL.
    explicit Connection(const std::string& url);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one command with text parameters ($1, $2, ...). Throws Error.
    Result exec(std::string_view sql, std::initializer_list<Param> params = {});
    Result exec(std::string_view sql, const Param* params, int count);

    // Prepares the statement `sql` under `name` on this connection (a new connection after reset()
    // has none of them). Throws Error.
    void prepare(const std::string& name, const std::string& sql, int params);

    // One command of a batch: NUL-terminated SQL, or the name of a prepared statement, and up to two
    // text parameters, all kept alive by the caller until the batch returns.
    struct Command {
        const char* sql;
        const char* params[2];
        int count;
        bool prepared = false;  // `sql` names a statement of prepare()
    };
    // Runs BEGIN, the commands and COMMIT in one round trip (libpq's pipeline mode). On any failure
    // nothing is committed and the first failure is thrown (Error).
    void transaction(const std::vector<Command>& commands);

    bool is_ok() const;
    // Connects again with the same parameters; false while the server is still unreachable.
    bool reset();
    bool in_transaction() const;
    // Rolls back an open transaction, ignoring errors; safe in destructors.
    void rollback_quietly() noexcept;
    void close() noexcept;
    bool is_open() const { return conn_ != nullptr; }
    // The redacted URL, for messages.
    const std::string& name() const { return name_; }

  private:
    [[noreturn]] void raise(std::string_view context) const;

    pg_conn* conn_ = nullptr;
    bool broken_ = false;  // a batch left it mid-way; only reset() helps
    std::string name_;
    std::string password_;  // only to scrub it from the server's messages
};

// "BEGIN" on construction; the destructor rolls back unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(Connection& conn);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

  private:
    Connection& conn_;
    bool done_ = false;
};

// Test hook: while alive, the n-th command on this thread (counting from 1, "COMMIT" included) fails
// before it reaches the server, as a failing disk of the server would.
class ScopedCommandFailure {
  public:
    explicit ScopedCommandFailure(int nth);
    ScopedCommandFailure(const ScopedCommandFailure&) = delete;
    ScopedCommandFailure& operator=(const ScopedCommandFailure&) = delete;
    ~ScopedCommandFailure();

    bool fired() const;
};

}  // namespace bw::pg
