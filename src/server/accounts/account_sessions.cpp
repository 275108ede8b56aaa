// Sessions of GameService and the saving and loading of accounts and sessions.
#include <filesystem>

#include "base/i18n.h"
#include "base/log.h"
#include "server/accounts/account_util.h"
#include "server/accounts/accounts.h"

namespace bw {

namespace {

// A real token has 43 characters; longer texts are not worth hashing.
constexpr size_t MAX_TOKEN_INPUT = 256;

// The expiry of a session row, or nullopt when the row is not one.
std::optional<double> expiry(const Json& row) {
    // A row counts only with both a text user and a numeric expiry, so callers that get a value
    // back may read the user as a string without checking again.
    const Json* user = member(row, "user");
    const Json* expires = member(row, "expires");
    if (!user || !user->is_string() || !expires || !expires->is_number()) return std::nullopt;
    return expires->get<double>();
}

}  // namespace

// An empty result stands for a missing, non-text, empty or overlong token and is no refusal by
// itself. check_session_locked takes an empty digest as one not made yet and then does its own
// checks, with the message that fits.
std::string GameService::token_digest(const Json& request) {
    const Json* session = member(request, "session");
    if (!session || !session->is_string()) return "";
    const std::string& token = session->get_ref<const std::string&>();
    if (token.empty() || token.size() > MAX_TOKEN_INPUT) return "";
    return sha256_hex(token);
}

// Needs mutex_ held. The token is hashed only when digest_made is empty; otherwise the given
// digest is looked up, so it must come from the same request.
GameService::Login GameService::check_session_locked(const Json& request, double now,
                                                     const std::string& digest_made) {
    const Json* session = member(request, "session");
    if (!session || !session->is_string() || session->get_ref<const std::string&>().empty())
        throw AccountError(tr("Zaloguj się, żeby grać."), AccountError::AUTH);
    auto expired = [] {
        return AccountError(tr("Sesja wygasła. Zaloguj się ponownie."), AccountError::AUTH);
    };
    const std::string& token = session->get_ref<const std::string&>();
    // Length is checked before hashing, and an overlong token gets the same answer as an unknown
    // one.
    if (token.size() > MAX_TOKEN_INPUT) throw expired();
    std::string digest = digest_made.empty() ? sha256_hex(token) : digest_made;
    auto it = sessions_.find(digest);
    if (it == sessions_.end()) throw expired();
    std::string user = account_util::text_of(member(it->second, "user")).value_or("");
    auto account = accounts_.find(user);
    std::optional<double> expires = expiry(it->second);
    // The expiry moment itself is already too late: a session expiring at 1000 is refused when now
    // is 1000. A session whose account is gone or is not an object ends here too. The removal is
    // in memory, and the next successful save carries it to disk.
    if (!expires || *expires <= now || account == accounts_.end() || !account->second.is_object()) {
        remove_session(digest);
        throw expired();
    }
    return Login{user, account->second, digest};
}

// Enter with the lock held and the account already in accounts_; on success the lock is released
// on return. The plain token exists only in the reply, while the tables keep its digest. If the
// save fails, persist_locked throws and no token is handed out.
Json GameService::log_in(std::unique_lock<std::mutex>& lock, const std::string& key,
                         const std::string& message) {
    double now = clock_();
    std::string token = random_token(32);
    add_session(sha256_hex(token), key, now + SESSION_TTL);
    // Oldest expiry first, so the cut keeps the newest ten.
    for (auto mine = sessions_of_.find(key); mine->second.size() > MAX_SESSIONS_PER_USER;)
        remove_session(mine->second.begin()->second);
    persist_locked(now);
    // Copied under the lock, because summary runs after the unlock and takes the engine's lock
    // instead.
    Json account = accounts_.at(key);
    lock.unlock();
    return {{"session", token}, {"account", summary(account)}, {"message", message}};
}

// sessions_ and sessions_of_ must change together: the first answers which session a digest is,
// the second which sessions a user has, sorted by expiry.
void GameService::add_session(const std::string& digest, const std::string& key, double expires) {
    sessions_[digest] = Json{{"user", key}, {"expires", expires}};
    sessions_of_[key].emplace(expires, digest);
}

void GameService::remove_session(std::string digest) {  // a copy: callers pass set elements
    auto it = sessions_.find(digest);
    if (it == sessions_.end()) return;
    std::optional<double> expires = expiry(it->second);
    if (expires) {
        // A reference into the row, so the row itself has to be erased last.
        const std::string& user = it->second["user"].get_ref<const std::string&>();
        auto mine = sessions_of_.find(user);
        if (mine != sessions_of_.end()) {
            // The set is keyed by expiry and digest together, so the number must equal the one
            // indexed; both come from the same row.
            mine->second.erase({*expires, digest});
            if (mine->second.empty()) sessions_of_.erase(mine);
        }
    }
    sessions_.erase(it);
}

void GameService::remove_sessions_of(const std::string& key, const std::string& keep) {
    auto mine = sessions_of_.find(key);
    if (mine == sessions_of_.end()) return;
    // Collected first, since remove_session erases from the very set being walked and drops the
    // whole entry with its last element.
    std::vector<std::string> digests;
    for (const auto& [expires, digest] : mine->second) {
        // An empty keep spares nothing, because no digest is an empty text.
        if (digest != keep) digests.push_back(digest);
    }
    for (const auto& digest : digests)
        remove_session(digest);
}

void GameService::index_account(const std::string& key, const Json& account) {
    if (!account.is_object()) {
        log::warning("Konto %s: zapis nie jest obiektem JSON, pomijam je", key);
        return;
    }
    // An account without an address stays in accounts_ but cannot be found by code login;
    // move_old_account is the way to give it one.
    if (!account_util::has_email(account)) return;
    const std::string& email = account["email"].get_ref<const std::string&>();
    // The first account indexed keeps a shared address, as emplace does not overwrite. Code that
    // later removes an address must therefore check whose key the index holds.
    if (!by_email_.emplace(email, key).second)
        log::warning("Konta %s i %s mają ten sam adres e-mail %s; logowanie prowadzi do %s", by_email_[email],
                     key, log::mask_email(email), by_email_[email]);
}

void GameService::load_saved() {
    // With no path nothing is loaded or saved, and the tables live in memory alone.
    if (path_.empty()) return;
    if (is_db(path_)) {
        store_ = Store::open(path_);
        accounts_ = store_->load("accounts");
        sessions_ = store_->load("sessions");
    } else if (std::error_code ec; std::filesystem::exists(path_, ec)) {
        Json data = parse_json(read_text(path_));
        // The exception leaves the constructor, so a malformed file stops the service from
        // starting with empty tables and saving over it.
        if (!data.is_object()) throw FileError(path_ + ": plik kont musi być obiektem JSON");
        for (const char* table : {"accounts", "sessions"}) {
            const Json* rows = member(data, table);
            if (!rows) continue;
            if (!rows->is_object()) throw FileError(path_ + ": \"" + table + "\" musi być obiektem JSON");
            for (auto it = rows->begin(); it != rows->end(); ++it)
                data_[table][it.key()] = it.value();
        }
    }
    reindex_locked();
}

// Rebuilds both indexes from the tables alone. It must run whenever the tables are replaced as a
// whole, after loading and after a failed save.
void GameService::reindex_locked() {
    by_email_.clear();
    sessions_of_.clear();
    for (const auto& [key, account] : accounts_)
        index_account(key, account);
    // A row that is not a session opens nothing; the next save drops it.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        std::optional<double> expires = expiry(it->second);
        if (!expires) {
            it = sessions_.erase(it);
            continue;
        }
        sessions_of_[it->second["user"].get<std::string>()].emplace(*expires, it->first);
        ++it;
    }
}

// Needs mutex_ held. Either the tables are saved, or they return to their last saved state and an
// AccountError goes to the player. After a throw, references and iterators into the tables must
// not be used.
void GameService::persist_locked(double now) {
    if (path_.empty()) return;
    std::vector<std::string> stale;
    for (const auto& [digest, row] : sessions_) {
        // A row without a valid expiry counts as expiring at 0 and so goes with the expired ones.
        if (expiry(row).value_or(0) <= now) stale.push_back(digest);
    }
    for (const auto& digest : stale)
        remove_session(digest);
    try {
        if (store_) {
            store_->sync(data_);
        } else {
            Json out = Json::object();
            for (const auto& [table, rows] : data_) {
                Json& t = out[table] = Json::object();
                for (const auto& [key, row] : rows)
                    t[key] = row;
            }
            // E-mail addresses and session digests: for the server's user only.
            atomic_write(path_, dump_pretty(out), 0600);
        }
    } catch (const std::exception& e) {
        // The reason (SQL, the system's error) is for the operator only; a database that went away
        // has said so once already.
        if (!dynamic_cast<const StoreUnavailable*>(&e))
            log::error("Zapis kont nie powiódł się, zmiana cofnięta: %s", e.what());
        // Every change of these tables is saved before the lock is let go, so what was saved last is
        // what the game was before this action.
        try {
            if (store_) {
                accounts_ = store_->saved("accounts");
                sessions_ = store_->saved("sessions");
            } else {
                accounts_.clear();
                sessions_.clear();
                // If no file was ever written, the tables rightly stay empty.
                if (std::error_code ec; std::filesystem::exists(path_, ec)) {
                    Json data = parse_json(read_text(path_));
                    for (const char* table : {"accounts", "sessions"}) {
                        const Json* rows = member(data, table);
                        if (!rows || !rows->is_object()) continue;
                        for (auto it = rows->begin(); it != rows->end(); ++it)
                            data_[table][it.key()] = it.value();
                    }
                }
            }
            // The undone action may have changed by_email_ and sessions_of_ as well, so they are
            // derived again from the restored rows.
            reindex_locked();
        } catch (const std::exception& again) {
            log::error("Nie udało się przywrócić kont po nieudanym zapisie: %s", again.what());
        }
        throw AccountError(tr("Nie udało się zapisać gry. Spróbuj ponownie za chwilę."));
    }
}

}  // namespace bw
