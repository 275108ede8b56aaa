/*
 * Talks to PostgreSQL through libpq and turns its failures into one-line exceptions whose text has
 * the password masked and whose flag tells a lost connection from a refused command. Commands go
 * out singly through exec, or as a batch between BEGIN and COMMIT through a pipeline. A batch that
 * loses its place in the reply stream marks the connection broken, and commands are then refused
 * until reset succeeds. Results own libpq's memory, and a transaction object rolls back unless it
 * was committed. A per-thread countdown can make a chosen command fail before it is sent.
 */
#include "store/pg.h"

#include <libpq-fe.h>

#include <utility>
#include <vector>

namespace bw::pg {

namespace {

thread_local int t_fail_countdown = 0;
thread_local bool t_fail_fired = false;

// Counts down once per exec call and once per command of a pipelined batch, BEGIN and COMMIT
// included; prepare and the quiet ROLLBACK don't count. With a countdown of 2 the first call
// leaves 1 and passes, the second reaches 0 and fails, and later calls see 0, which means off.
bool injected_failure() {
    if (t_fail_countdown == 0) return false;
    if (--t_fail_countdown > 0) return false;
    t_fail_fired = true;
    return true;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // An empty password matches at every position, so with "***" put in each time the text would
    // grow without end.
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a password of "*" doesn't match its own mask
    // again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// libpq's messages end with a newline and may span lines; one line reads better in a log.
std::string tidy(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // libpq indents a message's next line with a tab: one line, one space between its parts.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        // Swallows the whole indent after a line break, so "a\n\tb" becomes "a b".
        while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' '))
            ++i;
        out += ' ';
    }
    return out;
}

// Whether a failed command's result means the connection is gone: libpq says so, or the server's
// state is class 08 (the connection failed) or 57P0x (the server is shutting down or restarting).
bool connection_gone(pg_conn* conn, const pg_result* result) {
    // The state is null when libpq made the result itself, for instance after a broken socket;
    // PQstatus then has to tell.
    const char* code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view state = code ? code : "";
    return PQstatus(conn) != CONNECTION_OK || state.starts_with("08") || state.starts_with("57P");
}

}  // namespace

bool is_url(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string redact(std::string_view url) {
    std::string out(url);
    size_t scheme = out.find("://");
    if (scheme == std::string::npos) return out;
    size_t start = scheme + 3;
    size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    // The last "@" before the path or parameters ends the credentials, so a password that itself
    // holds an "@" is masked whole.
    size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // "password=..." among the parameters, whatever its place.
    size_t query = out.find('?');
    while (query != std::string::npos) {
        size_t key = query + 1;
        size_t next = out.find('&', key);
        size_t stop = next == std::string::npos ? out.size() : next;
        if (out.compare(key, 9, "password=") == 0) {
            out.replace(key + 9, stop - key - 9, "***");
            // The mask may differ in length from the value, so the old position of "&" no longer
            // holds and is looked up again.
            next = out.find('&', key);
        }
        query = next;
    }
    return out;
}

// ---- Result

Result::Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

Result& Result::operator=(Result&& other) noexcept {
    // Without this check a self-assignment would free the result and keep the dangling pointer.
    if (this != &other) {
        PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

Result::~Result() {
    PQclear(result_);
}

int Result::rows() const {
    return result_ ? PQntuples(result_) : 0;
}

bool Result::is_null(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

// The view points into the result's own memory and ends with it; copy the text to keep it longer.
// SQL NULL reads as empty text here, so only is_null tells the two apart.
std::string_view Result::text(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column))};
}

// ---- Connection

Connection::Connection(const std::string& url) : name_(redact(url)) {
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parse_error);
    if (options == nullptr) {
        std::string what = parse_error ? tidy(parse_error) : "niepoprawny adres bazy";
        PQfreemem(parse_error);
        // The parser may quote a piece of the URL; the password must not go with it.
        throw Error(name_ + ": " + what.substr(0, what.find(':')), false);
    }
    // Keeps the password as the parser decoded it, because later error messages may quote it in
    // that form rather than as written in the URL.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val) password_ = o->val;
    }
    PQconninfoFree(options);
    // The URL's own settings come last and win over these defaults.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "brightwick", url.c_str(), nullptr};
    // The final 1 lets libpq expand the URL passed as "dbname" into separate settings.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) throw Error(name_ + ": brak pamięci na połączenie", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string what = tidy(PQerrorMessage(conn_));
        replace_all(what, password_, "***");
        // A failed attempt still returns an object to free, and the destructor doesn't run when a
        // constructor throws. The message is copied first because it belongs to that object.
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(name_ + ": " + what, true);
    }
    // Notices (an existing table on "CREATE TABLE IF NOT EXISTS") are not worth a line on stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
    close();
}

void Connection::close() noexcept {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

void Connection::raise(std::string_view context) const {
    std::string what = conn_ ? tidy(PQerrorMessage(conn_)) : "połączenie zamknięte";
    replace_all(what, password_, "***");
    bool lost = conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
    throw Error(name_ + ": " + std::string(context) + ": " + what, lost);
}

Result Connection::exec(std::string_view sql, std::initializer_list<Param> params) {
    return exec(sql, params.begin(), static_cast<int>(params.size()));
}

Result Connection::exec(std::string_view sql, const Param* params, int count) {
    if (conn_ == nullptr || broken_) throw Error(name_ + ": połączenie zamknięte", true);
    if (injected_failure())
        throw Error(name_ + ": " + std::string(sql) + ": wstrzyknięty błąd zapisu", false);
    std::string command(sql);
    std::vector<const char*> values(static_cast<size_t>(count));
    std::vector<int> lengths(static_cast<size_t>(count));
    std::vector<int> formats(static_cast<size_t>(count), 0);
    std::vector<std::string> copies;  // libpq wants NUL-terminated text parameters
    // The reserve is needed for correctness: growing the vector would move the strings, and short
    // ones keep their characters inside the object, so pointers already in values would dangle.
    copies.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // An absent parameter keeps its null pointer, which libpq sends as SQL NULL.
        if (!params[i]) continue;
        copies.emplace_back(*params[i]);
        values[static_cast<size_t>(i)] = copies.back().c_str();
        lengths[static_cast<size_t>(i)] = static_cast<int>(copies.back().size());
    }
    pg_result* raw = PQexecParams(conn_, command.c_str(), count, nullptr, values.data(), lengths.data(),
                                  formats.data(), 0);
    ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string what = raw ? tidy(PQresultErrorMessage(raw)) : std::string();
        // Both the message and the state must be read before PQclear frees the result.
        const bool lost = connection_gone(conn_, raw);
        PQclear(raw);
        if (what.empty()) raise(sql);
        replace_all(what, password_, "***");
        throw Error(name_ + ": " + what, lost);
    }
    return Result(raw);
}

void Connection::prepare(const std::string& name, const std::string& sql, int params) {
    if (conn_ == nullptr || broken_) throw Error(name_ + ": połączenie zamknięte", true);
    pg_result* raw = PQprepare(conn_, name.c_str(), sql.c_str(), params, nullptr);
    Result result(raw);
    if (raw == nullptr || PQresultStatus(raw) != PGRES_COMMAND_OK) {
        std::string what = tidy(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
        replace_all(what, password_, "***");
        throw Error(name_ + ": " + what, connection_gone(conn_, raw));
    }
}

void Connection::transaction(const std::vector<Command>& commands) {
    if (conn_ == nullptr || broken_) throw Error(name_ + ": połączenie zamknięte", true);
    if (PQenterPipelineMode(conn_) != 1) raise("pipeline");
    // BEGIN, the commands, COMMIT; an injected failure stops the sending before its command, so the
    // COMMIT never goes.
    std::vector<Command> all;
    all.reserve(commands.size() + 2);
    all.push_back({"BEGIN", {}, 0});
    all.insert(all.end(), commands.begin(), commands.end());
    all.push_back({"COMMIT", {}, 0});
    size_t sent = 0;
    std::string failure;
    bool lost = false;
    for (const Command& c : all) {
        if (injected_failure()) {
            failure = name_ + ": " + c.sql + ": wstrzyknięty błąd zapisu";
            break;
        }
        // For a prepared command, sql holds the statement's name as given to prepare, not SQL
        // text.
        const int queued =
            c.prepared ? PQsendQueryPrepared(conn_, c.sql, c.count, c.params, nullptr, nullptr, 0)
                       : PQsendQueryParams(conn_, c.sql, c.count, nullptr, c.params, nullptr, nullptr, 0);
        if (queued != 1) {
            failure = name_ + ": " + tidy(PQerrorMessage(conn_));
            lost = PQstatus(conn_) != CONNECTION_OK;
            break;
        }
        ++sent;
    }
    // The sync point goes out even after an injected failure, because the replies to commands
    // already sent must be read up to it before the pipeline can be left.
    if (!lost && PQpipelineSync(conn_) != 1) {
        if (failure.empty()) failure = name_ + ": " + tidy(PQerrorMessage(conn_));
        lost = true;
    }
    // Every command gives one result (its own, or "aborted" after an earlier failure) followed by a
    // null, and the sync point one more.
    for (size_t i = 0; i < sent && !lost; ++i) {
        pg_result* r = PQgetResult(conn_);
        if (r == nullptr) {
            lost = true;
            break;
        }
        ExecStatusType status = PQresultStatus(r);
        // Only the first real error is kept. If the second of two commands fails, the replies are
        // OK, OK, error, aborted: the server skips the COMMIT and the transaction stays open in
        // its failed state.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED &&
            failure.empty()) {
            failure = name_ + ": " + tidy(PQresultErrorMessage(r));
            lost = connection_gone(conn_, r);
        }
        PQclear(r);
        if (!lost) PQclear(PQgetResult(conn_));
    }
    if (!lost) {
        pg_result* sync = PQgetResult(conn_);
        if (sync == nullptr || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) lost = true;
        PQclear(sync);
    }
    if (lost) {
        // The connection is beyond use, results may still be pending: the caller resets it.
        if (failure.empty()) failure = name_ + ": " + tidy(PQerrorMessage(conn_));
        replace_all(failure, password_, "***");
        broken_ = true;
        throw Error(failure, true);
    }
    // Pipeline mode must end before the rollback, since PQexec is not allowed inside it.
    PQexitPipelineMode(conn_);
    if (!failure.empty()) {
        rollback_quietly();
        replace_all(failure, password_, "***");
        throw Error(failure, false);
    }
}

bool Connection::is_ok() const {
    return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK;
}

bool Connection::reset() {
    if (conn_ == nullptr) return false;
    // Reconnects with the same settings as a new session, so statements prepared before are gone
    // and must be prepared again.
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn_);
    broken_ = PQpipelineStatus(conn_) != PQ_PIPELINE_OFF;
    return !broken_;
}

bool Connection::in_transaction() const {
    if (conn_ == nullptr) return false;
    PGTransactionStatusType status = PQtransactionStatus(conn_);
    // A failed transaction counts too: the server refuses further commands until it is rolled
    // back.
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

void Connection::rollback_quietly() noexcept {
    // The outcome is dropped, as this also runs from a destructor, possibly while another error is
    // being thrown.
    if (!broken_ && in_transaction()) PQclear(PQexec(conn_, "ROLLBACK"));
}

// ---- Transaction

Transaction::Transaction(Connection& conn) : conn_(conn) {
    conn_.exec("BEGIN");
}

Transaction::~Transaction() {
    if (!done_) conn_.rollback_quietly();
}

void Transaction::commit() {
    conn_.exec("COMMIT");
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back whatever is
    // open.
    done_ = true;
}

// ---- ScopedCommandFailure

ScopedCommandFailure::ScopedCommandFailure(int nth) {
    // Zero or a negative number injects nothing. The countdown is shared by the whole thread, so a
    // nested scope replaces the outer one, and its end switches both off.
    t_fail_countdown = nth > 0 ? nth : 0;
    t_fail_fired = false;
}

ScopedCommandFailure::~ScopedCommandFailure() {
    t_fail_countdown = 0;
    t_fail_fired = false;
}

// Stays false when fewer than nth commands were tried in the scope, so a caller can tell that the
// failure was never reached.
bool ScopedCommandFailure::fired() const {
    return t_fail_fired;
}

}  // namespace bw::pg
