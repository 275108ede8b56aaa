/*
 * Turns SQLite's C handles into objects that own them, and its failing result codes into Error.
 * SQL text becomes a Statement, which is bound, stepped row by row and finalized with its owner.
 * Database runs one-off commands through temporary statements and keeps two of its own, BEGIN
 * IMMEDIATE and COMMIT, for Transaction. Those two must be finalized before their connection
 * closes, which sets the order of steps in the move assignment, the destructor and close().
 * Statement::step() also consults the per-thread countdown that ScopedStepFailure arms.
 */
#include "store/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace bw::sqlite {

namespace {

// Steps left until the injected failure (0: none armed) and whether it went off; per thread so
// that a test's hook never hits another thread's statements.
thread_local int t_fail_countdown = 0;
thread_local bool t_fail_fired = false;

// With a connection the text is its latest error message, so raise before making another call on
// it; without one the text is the generic one for `rc`.
[[noreturn]] void raise(sqlite3* db, int rc, std::string_view context) {
    std::string what(context);
    if (!what.empty()) what += ": ";
    what += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw Error(rc, what);
}

// Counts one step. Armed with 3, the countdown goes 3, 2, 1 and the third call fires; it then
// rests at 0, which means disarmed, so the failure happens once.
bool injected_failure() {
    if (t_fail_countdown == 0) return false;
    if (--t_fail_countdown > 0) return false;
    t_fail_fired = true;
    return true;
}

}  // namespace

// ---- Statement

Statement::Statement(sqlite3* db, std::string_view sql) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        raise(db, rc, sql);
    }
    // Empty SQL or a lone comment compiles without error to a null statement. Here null means
    // "holds no statement", so it is refused.
    if (stmt_ == nullptr) {
        throw Error(SQLITE_MISUSE, std::string(sql) + ": pusta instrukcja");
    }
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) raise(sqlite3_db_handle(stmt_), rc, sqlite3_sql(stmt_));
}

// SQLITE_TRANSIENT makes SQLite copy the text before returning, so `text` may die right after. A
// statement in the middle of its rows needs reset() first, or SQLite reports misuse.
Statement& Statement::bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    if (injected_failure()) {
        // Leave the statement as a real failure would: done, needing a reset.
        sqlite3_reset(stmt_);
        throw Error(SQLITE_IOERR, std::string(sqlite3_sql(stmt_)) + ": wstrzyknięty błąd zapisu");
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    raise(sqlite3_db_handle(stmt_), rc, sqlite3_sql(stmt_));
}

void Statement::reset() {
    // The result code repeats the last step's error, which was already reported.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values; without this a parameter left unbound in the next run
    // would silently reuse the old one instead of NULL.
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::column_is_null(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

std::string_view Statement::column_text(int index) const {
    // The text must be fetched before its length: this call may convert the value, and
    // sqlite3_column_bytes then counts the converted form. NULL gives an empty view, so only
    // column_is_null() tells it from "".
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, index))};
}

// ---- Database

Database::Database(const std::filesystem::path& path) {
    // A new database is created readable by its owner only: the server's holds e-mail addresses, and
    // SQLite gives its write-ahead log and shared memory file the mode of the database file.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when the open fails. It holds the message,
        // so the text is built before the close.
        std::string what = path.string() + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(rc, what);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      begin_(std::move(other.begin_)),
      commit_(std::move(other.commit_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The kept statements belong to the old connection and are finalized before it closes; the
        // new ones arrive together with their own connection.
        begin_ = Statement();
        commit_ = Statement();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        begin_ = std::move(other.begin_);
        commit_ = std::move(other.commit_);
    }
    return *this;
}

Database::~Database() {
    // Members are destroyed only after this body, so the kept statements are released by hand to
    // let the close finish at once.
    begin_ = Statement();
    commit_ = Statement();
    // close_v2 defers the close until stray statements are finalized instead of failing.
    sqlite3_close_v2(db_);
}

void Database::run_kept(Statement& kept, std::string_view sql) {
    if (!kept) kept = Statement(db_, sql);
    // Resets the kept statement on the way out, also when step() throws, so that the next
    // transaction can run it again.
    struct Reset {
        Statement& st;
        ~Reset() { st.reset(); }
    } reset{kept};
    while (kept.step()) {
    }
}

Statement Database::prepare(std::string_view sql) {
    return Statement(db_, sql);
}

void Database::exec(std::string_view sql) {
    Statement st(db_, sql);
    while (st.step()) {
    }
}

std::string Database::query_text(std::string_view sql) {
    Statement st(db_, sql);
    if (!st.step()) return {};
    // Copied, because the column's text dies with `st`.
    return std::string(st.column_text(0));
}

std::int64_t Database::query_int64(std::string_view sql) {
    Statement st(db_, sql);
    if (!st.step()) return 0;
    return st.column_int64(0);
}

void Database::busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) raise(db_, rc, "busy_timeout");
}

bool Database::in_transaction() const {
    // Autocommit is off exactly between BEGIN and the COMMIT or ROLLBACK that ends it.
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Database::total_changes() const {
    return sqlite3_total_changes64(db_);
}

void Database::rollback_quietly() noexcept {
    // SQLite rolls back by itself after some errors (disk full, I/O); then there is nothing to undo.
    if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::backup_into(Database& dest) {
    sqlite3_backup* backup = sqlite3_backup_init(dest.db_, "main", db_, "main");
    // SQLite records backup errors on the destination connection, hence dest.db_ here and below.
    if (backup == nullptr) raise(dest.db_, sqlite3_errcode(dest.db_), "backup");
    int rc = sqlite3_backup_step(backup, -1);
    // Finished before either code is checked, so the backup object is released on failure too.
    int finish = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) raise(nullptr, rc, "backup");
    if (finish != SQLITE_OK) raise(dest.db_, finish, "backup");
}

bool Database::checkpoint_truncate() noexcept {
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void Database::close() {
    if (db_ == nullptr) return;
    begin_ = Statement();
    commit_ = Statement();
    // Unlike close_v2 in the destructor, this refuses while a statement is alive; db_ is then kept
    // and the database stays open.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) raise(db_, rc, "close");
    db_ = nullptr;
}

// ---- Transaction

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the changes. If it throws, the destructor does not run and there is nothing to undo.
    db_.run_kept(db_.begin_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) db_.rollback_quietly();
}

void Transaction::commit() {
    db_.run_kept(db_.commit_, "COMMIT");
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
    done_ = true;
}

// ---- ScopedStepFailure

ScopedStepFailure::ScopedStepFailure(int nth) {
    t_fail_countdown = nth > 0 ? nth : 0;
    t_fail_fired = false;
}

ScopedStepFailure::~ScopedStepFailure() {
    t_fail_countdown = 0;
    t_fail_fired = false;
}

bool ScopedStepFailure::fired() const {
    return t_fail_fired;
}

}  // namespace bw::sqlite
