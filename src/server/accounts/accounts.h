// GameService: the account layer between the network servers and the rules engine. It answers
// "config" and the account actions itself (login by a 6-digit code mailed to the player, signup
// tickets, sessions, moving accounts from before e-mail login, e-mail change, account deletion) and
// turns the session of a game action into the player's own club before the engine sees it.
// Secrets never rest in the clear: codes, tickets and session tokens are kept as SHA-256 digests, and
// codes, tickets and buckets live in memory only. `handle` may run on any number of threads at once;
// one account lock guards every map. Lock order where several are held: account lock, engine lock,
// store lock. The mailer and password checks run outside the account lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/serial_worker.h"
#include "base/thread_annotations.h"
#include "engine/game_engine.h"
#include "server/accounts/crypto.h"
#include "server/accounts/reply.h"
#include "server/services/mailer.h"
#include "store/store.h"

namespace bw {

inline constexpr int CODE_LENGTH = 6;
inline constexpr double CODE_TTL = 600;
inline constexpr int CODE_ATTEMPTS = 5;
inline constexpr double CODE_RESEND = 60;
inline constexpr size_t MAX_CODES_PER_EMAIL = 5;
inline constexpr size_t MAX_CODES_PER_IP = 20;
inline constexpr double SIGNUP_TTL = 1800;
inline constexpr size_t PASSWORD_MAX = 128;
inline constexpr double SESSION_TTL = 2592000;  // 30 days
inline constexpr size_t MAX_SESSIONS_PER_USER = 10;
inline constexpr double FAIL_WINDOW = 900;
inline constexpr size_t MAX_FAILS_PER_USER = 5;
inline constexpr size_t MAX_FAILS_PER_IP = 20;
inline constexpr size_t MAX_REGISTRATIONS_PER_IP = 5;
// Window of the hourly caps (codes sent, registrations).
inline constexpr double HOUR = 3600;
// How often stale bucket keys, expired codes and tickets are swept from memory.
inline constexpr double SWEEP_EVERY = 60;

// The refusal of the account layer: a message in the request's language and the reply's flags.
class AccountError : public std::runtime_error {
  public:
    enum Flag : unsigned { AUTH = 1, CODE_EXPIRED = 2, NO_CLUB = 4 };
    explicit AccountError(const std::string& message, unsigned flags = 0,
                          std::optional<int64_t> retry_after = std::nullopt)
        : std::runtime_error(message), flags_(flags), retry_after_(retry_after) {}
    bool has(Flag flag) const { return (flags_ & flag) != 0; }
    std::optional<int64_t> retry_after() const { return retry_after_; }
    // {"ok": false, "error": message, flags...}
    Json reply() const;

  private:
    unsigned flags_;
    std::optional<int64_t> retry_after_;
};

// The player name of `value` trimmed and in NFC, or nullopt when it breaks the rule: 3 to 20
// characters, each an ASCII letter or digit, a Polish letter, "_", "." or "-".
std::optional<std::string> clean_username(const Json& value);
// The account key of a valid name: its case folding.
std::string account_key(const std::string& username);
// The address of `value` trimmed, in NFC and lower case. Throws AccountError for a bad address.
std::string clean_email(const Json& value);

class GameService {
  public:
    // The night cycle's record, set by the server start while the cycle runs; empty means no cycle.
    using CycleRecord = std::function<Json()>;

    // `path`: a database (is_db) opens the store and loads accounts and sessions; any other path is
    // a JSON file {"accounts", "sessions"}, read when it exists; empty saves nothing. `scrypt_n` is the
    // cost of the stand-in check that makes a missing old account as slow as a wrong password.
    // Without a clock the wall clock, without a mailer the log-only mailer.
    // Throws StoreError, FileError or Json::exception when the saved accounts cannot be read.
    GameService(GameEngine& engine, std::string path = "", uint64_t scrypt_n = SCRYPT_N,
                Clock clock = nullptr, Mailer mailer = nullptr);
    GameService(const GameService&) = delete;
    GameService& operator=(const GameService&) = delete;

    // The reply to one request of a client at `client_address`, in the language of its "lang".
    // Failures other than refusals (store, engine) pass on to the calling server.
    Json handle(const Json& request, const std::string& client_address = "?") BW_EXCLUDES(mutex_);
    // The same reply for the network servers, which send it as text: a "state" comes as the engine's
    // cached text when nothing changed since it was made (see GameEngine::state_text).
    Reply answer(const Json& request, const std::string& client_address = "?") BW_EXCLUDES(mutex_);

    // REQUIRES: called before the service serves requests.
    void set_cycle(CycleRecord cycle) { cycle_ = std::move(cycle); }

    // The ranking of every club that plays ({"sort", "rows", "me", "total"}); `sort` is one of
    // RANKING_SORTS (anything else: "reputation"); `me` is the requesting account's key. Takes the
    // account lock, then the engine's lock.
    Json ranking(const std::string& sort, size_t limit = RANKING_SIZE,
                 const std::optional<std::string>& me = std::nullopt) BW_EXCLUDES(mutex_);
    static constexpr size_t RANKING_SIZE = 50;
    static constexpr size_t RIVALS_SIZE = 100;

    // A copy of the account record of `key`, or null.
    Json account_record(const std::string& key) const BW_EXCLUDES(mutex_);
    // Number of accounts.
    size_t account_count() const BW_EXCLUDES(mutex_);
    // Number of live session rows in memory.
    size_t session_count() const BW_EXCLUDES(mutex_);
    // Keys held by the in-memory maps that grow with outside traffic (buckets, pending codes,
    // tickets); the sweep keeps this bounded.
    size_t tracked_keys() const BW_EXCLUDES(mutex_);

  private:
    // The bots keep their accounts in this service's map and play through its engine.
    friend class BotManager;

    struct PendingCode {
        std::string hash;  // SHA-256 of email ":" code
        double expires = 0;
        int attempts = 0;
        std::string email;
    };
    struct Ticket {
        std::string email;
        double expires = 0;
    };
    using Bucket = std::deque<double>;
    using Buckets = std::unordered_map<std::string, Bucket>;
    using Slot = std::unordered_map<std::string, PendingCode>;
    // What a checked session stands for.
    struct Login {
        std::string key;
        Json account;        // a copy
        std::string digest;  // of the session token
    };

    // ---- account actions (accounts.cpp) ----
    Json request_code(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json verify_code(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json register_account(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json move_old_account(const std::string& ticket_digest, const std::string& username,
                          const std::string& password, const std::string& address) BW_EXCLUDES(mutex_);
    Json logout(const Json& request) BW_EXCLUDES(mutex_);
    Json account(const Json& request) BW_EXCLUDES(mutex_);
    Json tutorial_done(const Json& request) BW_EXCLUDES(mutex_);
    Json change_email_request(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json change_email_confirm(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json delete_account_request(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    Json delete_account_confirm(const Json& request, const std::string& address) BW_EXCLUDES(mutex_);
    // {"account": summary}: reads the engine's club under the engine lock.
    Json summary(const Json& account);

    // ---- sessions (account_sessions.cpp) ----
    // REQUIRES: lock held. Throws AccountError with `auth`. `digest_made`: token_digest(request), when
    // it was made before taking the lock.
    Login check_session_locked(const Json& request, double now, const std::string& digest_made = "")
        BW_REQUIRES(mutex_);
    // The digest of the request's session token, or "" when there is no token to look up.
    static std::string token_digest(const Json& request);
    // A new session for `key`, saved; the reply with the token, the summary and `message`.
    // REQUIRES: `lock` holds the lock; it is let go before the summary (which the analysis cannot see).
    Json log_in(std::unique_lock<std::mutex>& lock, const std::string& key, const std::string& message)
        BW_REQUIRES(mutex_);
    // REQUIRES: lock held.
    void add_session(const std::string& digest, const std::string& key, double expires) BW_REQUIRES(mutex_);
    void remove_session(std::string digest) BW_REQUIRES(mutex_);
    void remove_sessions_of(const std::string& key, const std::string& keep = "") BW_REQUIRES(mutex_);
    void index_account(const std::string& key, const Json& account) BW_REQUIRES(mutex_);
    // REQUIRES: lock held (the constructor takes it, though no other thread can see the service yet).
    void load_saved() BW_REQUIRES(mutex_);
    // Builds the address and session indexes from the accounts and sessions in memory; drops rows
    // that are not sessions. REQUIRES: lock held.
    void reindex_locked() BW_REQUIRES(mutex_);
    // Saves accounts and sessions. When the save fails, they go back to what was saved last (so a
    // reply that says the action failed leaves no account, session or address behind) and an
    // AccountError with the plain text is thrown. REQUIRES: lock held.
    void persist_locked(double now) BW_REQUIRES(mutex_);

    // ---- codes and buckets (account_codes.cpp) ----
    // Sends a code of `purpose` to `email`, pending in the slot `codes` names under `slot_key`. Takes the
    // lock (the slot is named, not passed, since it may only be touched under the lock).
    void send_code(Slot GameService::*codes, const std::string& slot_key, const std::string& email,
                   const std::string& purpose, const std::string& address) BW_EXCLUDES(mutex_);
    // Checks and consumes the code of `request` pending in `slot` under `slot_key`.
    // REQUIRES: lock held. Throws AccountError.
    PendingCode check_code_locked(Slot& slot, const std::string& slot_key, const Json& request,
                                  const std::string& address, double now) BW_REQUIRES(mutex_);
    // The bucket's times of the last `window` seconds (older ones dropped). REQUIRES: lock held (for
    // the service's own buckets, which callers can only pass while holding it).
    static Bucket& recent(Buckets& buckets, const std::string& key, double window, double now);
    void add_failure(const std::string& key, double now) BW_REQUIRES(mutex_);
    // Drops bucket keys whose times all left their window, expired codes and tickets, at most
    // every SWEEP_EVERY seconds. REQUIRES: lock held.
    void sweep_locked(double now) BW_REQUIRES(mutex_);

    // handle and answer: `as_text` lets a "state" reply come as text.
    Reply respond(const Json& request, const std::string& client_address, bool as_text) BW_EXCLUDES(mutex_);

    // ---- game actions (account_game.cpp) ----
    Reply game_action(Json request, bool as_text) BW_EXCLUDES(mutex_);
    // Actions the service answers itself or changes because of the night cycle: `ranking`, `rivals`,
    // the online refusal of `open_night` and `next_night_at` of `set_open`. Nullopt: on to the engine.
    // `flags` are the action's (ActionFlag) from the engine's action table.
    std::optional<Json> service_game_action(const std::string& action, unsigned flags, const Login& login,
                                            const Json& request, Caller& caller) BW_EXCLUDES(mutex_);
    // Every other account's club that still plays, strongest reputation first.
    Json rivals(const Login& login) BW_EXCLUDES(mutex_);
    // (key, name, player_id) of every account with a club id, in the accounts' order. Takes the lock.
    std::vector<std::array<std::string, 3>> players() BW_EXCLUDES(mutex_);
    // player_id -> name of every account with a club. REQUIRES: lock held.
    Json owners_locked() const BW_REQUIRES(mutex_);

    GameEngine& engine_;
    std::string path_;
    std::shared_ptr<Store> store_;
    uint64_t scrypt_n_;
    Clock clock_;
    Mailer mailer_;
    CycleRecord cycle_;

    // The account lock, over the maps below. What is above it is fixed once the service serves
    // requests; last_sweep_ is atomic and the stand-in hash has its own once_flag.
    mutable Mutex mutex_;
    Tables data_ BW_GUARDED_BY(mutex_) = {{"accounts", {}}, {"sessions", {}}};
    Rows& accounts_ BW_GUARDED_BY(mutex_) = data_["accounts"];  // account key -> account record
    Rows& sessions_ BW_GUARDED_BY(mutex_) = data_["sessions"];  // token digest -> {"user", "expires"}
    std::unordered_map<std::string, std::string> by_email_ BW_GUARDED_BY(mutex_);  // address -> account key
    // account key -> its sessions ordered by (expires, digest), for the 10-per-account cut
    std::unordered_map<std::string, std::set<std::pair<double, std::string>>> sessions_of_
        BW_GUARDED_BY(mutex_);
    Slot login_codes_ BW_GUARDED_BY(mutex_);    // address -> code
    Slot email_changes_ BW_GUARDED_BY(mutex_);  // account key -> code for the new address
    Slot deletions_ BW_GUARDED_BY(mutex_);      // account key -> code
    std::unordered_map<std::string, Ticket> tickets_ BW_GUARDED_BY(mutex_);  // ticket digest -> ticket
    Buckets failures_ BW_GUARDED_BY(mutex_);  // "ip:" address or "u:" account key -> failure times
    // "e:" address, purpose ":" address, "ip:" address -> sending times
    Buckets sends_ BW_GUARDED_BY(mutex_);
    Buckets registrations_ BW_GUARDED_BY(mutex_);  // client address -> account creation times
    std::atomic<double> last_sweep_{0};            // written under the lock, read before it
    // Whether sweep_locked would sweep at `now` (a clock set back also sweeps, so a jump cannot
    // postpone it for long).
    bool sweep_due(double now) const {
        const double last = last_sweep_.load(std::memory_order_relaxed);
        return now < last || now - last >= SWEEP_EVERY;
    }
    std::once_flag stand_in_once_;
    std::string stand_in_hash_;  // scrypt hash checked when there is no old account
    // The thread that runs the players' changes of their clubs (last: joined first).
    SerialWorker writes_{"bw-writes"};
};

}  // namespace bw
