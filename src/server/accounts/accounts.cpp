/*
 * Turns one JSON request into one reply: the action text picks a method, an AccountError thrown on
 * the way becomes a refusal, and unknown actions go on to the game. Login runs in steps:
 * request_code has a code sent, verify_code logs in the address's account or hands out a ticket,
 * and register_account spends the ticket on a new account or on moving an old password account to
 * e-mail. Accounts, sessions, codes, tickets and counters are guarded by mutex_. Password hashing
 * and the sending of codes start with it released, and where the engine's lock is needed too,
 * mutex_ comes first.
 */
#include "server/accounts/accounts.h"

#include <cmath>
#include <string_view>

#include "base/i18n.h"
#include "base/log.h"
#include "base/unicode.h"
#include "content/config.h"
#include "server/accounts/account_util.h"

namespace bw {

namespace {

using account_util::has_email;
using account_util::text_of;
using account_util::with;

// Polish letters allowed in player names besides ASCII letters and digits.
constexpr std::u32string_view POLISH = U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
// An e-mail address has at most 254 characters; anything far longer is refused before the Unicode
// work, as are names, passwords and tokens far beyond their limits.
constexpr size_t MAX_EMAIL_INPUT = 1024;
// Counted in bytes before trimming, so it sits well above the 20 characters allowed: 20 Polish
// letters take 40 bytes.
constexpr size_t MAX_NAME_INPUT = 256;
constexpr size_t MAX_PASSWORD_INPUT = 4096;
constexpr size_t MAX_TICKET_INPUT = 256;
const char* const EXAMPLE_EMAIL = "jan.kowalski@example.com";

// Expects NFC text, where a letter with its accent is one code point; "a" followed by a combining
// ogonek would fail here, while "ą" passes.
bool name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || POLISH.find(c) != std::u32string_view::npos;
}

// RFC 5322 specials other than "@" and ".": they quote, comment or separate addresses, so an address
// carrying them could reach a second recipient or break a header further down.
bool special(char32_t c) {
    return std::u32string_view(U"<>()[]\\,;:\"").find(c) != std::u32string_view::npos;
}

// Expects text already normalized, trimmed and lowercased by clean_email. Lengths are in code
// points, not bytes.
bool email_form(const std::u32string& s) {
    if (s.size() > 254) return false;
    size_t at = s.find(U'@');
    // The position of the first "@" is also the length of the part before it, so 64 characters
    // pass and 65 do not.
    if (at == std::u32string::npos || at == 0 || at > 64) return false;
    std::u32string_view domain = std::u32string_view(s).substr(at + 1);
    for (char32_t c : s) {
        if (unicode::is_space(c) || unicode::is_control_or_format(c) || special(c)) return false;
    }
    // The domain starts after the first "@", so a second one anywhere in the address shows up
    // here.
    if (domain.find(U'@') != std::u32string_view::npos) return false;
    // Some dot with at least one character before it and at least two after it.
    for (size_t dot = domain.find(U'.'); dot != std::u32string_view::npos; dot = domain.find(U'.', dot + 1)) {
        if (dot >= 1 && domain.size() - dot - 1 >= 2) return true;
    }
    return false;
}

}  // namespace

// ---- refusals ----

Json AccountError::reply() const {
    // The extra fields appear only when they apply, so a plain refusal carries just ok and error.
    Json out = {{"ok", false}, {"error", what()}};
    if (has(AUTH)) out["auth"] = true;
    if (has(CODE_EXPIRED)) out["code_expired"] = true;
    if (has(NO_CLUB)) out["no_club"] = true;
    if (retry_after_) out["retry_after"] = *retry_after_;
    return out;
}

// ---- names and addresses ----

std::optional<std::string> clean_username(const Json& value) {
    // A JSON number is accepted through its text, so 123 becomes the valid name "123".
    std::optional<std::string> text = account_util::as_text(value);
    if (!text || text->size() > MAX_NAME_INPUT) return std::nullopt;
    std::optional<std::string> name = unicode::nfc(*text);
    if (!name) return std::nullopt;
    name = unicode::nfc(unicode::trim(*name));
    std::u32string chars = unicode::code_points(*name);
    // Code points are counted, not bytes: "Łoś" takes 5 bytes but has 3 characters and is long
    // enough.
    if (chars.size() < 3 || chars.size() > 20) return std::nullopt;
    for (char32_t c : chars) {
        if (!name_char(c)) return std::nullopt;
    }
    return name;
}

// Names differing only in case share one key, so "Ola" and "OLA" cannot both register. Saved
// accounts are stored under this key, so a different folding would no longer find them. Text that
// cannot be folded is its own key.
std::string account_key(const std::string& username) {
    return unicode::casefold(username).value_or(username);
}

std::string clean_email(const Json& value) {
    auto bad = [] { return AccountError(with(tr("Podaj poprawny adres e-mail, np. {0}."), EXAMPLE_EMAIL)); };
    std::optional<std::string> text = account_util::as_text(value);
    if (!text || text->size() > MAX_EMAIL_INPUT) throw bad();
    std::optional<std::string> email = unicode::nfc(*text);
    if (!email) throw bad();
    email = unicode::nfc(unicode::trim(*email));
    if (email) email = unicode::lower(*email);
    // Also catches a failed normalization or lowercasing from the lines above, which leaves email
    // empty.
    if (!email || !email_form(unicode::code_points(*email))) throw bad();
    return *email;
}

// ---- the service ----

GameService::GameService(GameEngine& engine, std::string path, uint64_t scrypt_n, Clock clock, Mailer mailer)
    : engine_(engine),
      path_(std::move(path)),
      scrypt_n_(scrypt_n),
      clock_(clock ? std::move(clock) : Clock(system_clock_seconds)),
      mailer_(mailer ? std::move(mailer) : Mailer(log_mailer)) {
    // load_saved ends in reindex_locked, which works on the guarded tables, so the lock is held
    // even during construction.
    MutexLock lock(mutex_);
    load_saved();
}

Json GameService::handle(const Json& request, const std::string& client_address) {
    return respond(request, client_address, false).record;
}

Reply GameService::answer(const Json& request, const std::string& client_address) {
    return respond(request, client_address, true);
}

// as_text matters only to game_action; account actions and refusals build the same record either
// way. Exceptions other than AccountError pass through to the caller.
Reply GameService::respond(const Json& request, const std::string& client_address, bool as_text) {
    // Lives until the function returns, so it still covers the refusal built in the catch block.
    Using scope(member(request, "lang") ? *member(request, "lang") : Json());
    std::string action = text_of(member(request, "action")).value_or("");
    if (const double now = clock_(); sweep_due(now)) {  // the lock only when a sweep is due
        MutexLock lock(mutex_);
        // The sweep's lock ends with this block, because the actions below lock mutex_ themselves.
        sweep_locked(now);
    }
    try {
        // Answered before any session is looked at, so a client can fetch it without being logged
        // in.
        if (action == "config") {
            Json out = {
                {"ok", true}, {"config", config::client_config()}, {"content", config::current()->content}};
            if (cycle_) out["cycle"] = cycle_();
            return out;
        }
        const std::string& a = client_address;
        Json result;
        if (action == "request_code") {
            result = request_code(request, a);
        } else if (action == "verify_code") {
            result = verify_code(request, a);
        } else if (action == "register") {
            result = register_account(request, a);
        } else if (action == "logout") {
            result = logout(request);
        } else if (action == "account") {
            result = account(request);
        } else if (action == "tutorial_done") {
            result = tutorial_done(request);
        } else if (action == "change_email_request") {
            result = change_email_request(request, a);
        } else if (action == "change_email_confirm") {
            result = change_email_confirm(request, a);
        } else if (action == "delete_account_request") {
            result = delete_account_request(request, a);
        } else if (action == "delete_account_confirm") {
            result = delete_account_confirm(request, a);
        } else {
            // An unknown or missing action lands here, and a request that is not an object is
            // replaced by an empty one. The reply is returned as it is, without the ok field
            // merged in below.
            return game_action(request.is_object() ? request : Json::object(), as_text);
        }
        // Account actions return only their own fields and signal failure by throwing, so reaching
        // this point means success.
        Json out = {{"ok", true}};
        for (auto it = result.begin(); it != result.end(); ++it)
            out[it.key()] = it.value();
        return out;
    } catch (const AccountError& e) {
        return e.reply();
    }
}

// Returns a copy made under the lock, or null when the key is unknown.
Json GameService::account_record(const std::string& key) const {
    MutexLock lock(mutex_);
    auto it = accounts_.find(key);
    return it == accounts_.end() ? Json() : it->second;
}

size_t GameService::account_count() const {
    MutexLock lock(mutex_);
    return accounts_.size();
}

size_t GameService::session_count() const {
    MutexLock lock(mutex_);
    return sessions_.size();
}

// Adds up the entries of the limit, code and ticket tables; expired ones count until something
// removes them.
size_t GameService::tracked_keys() const {
    MutexLock lock(mutex_);
    return failures_.size() + sends_.size() + registrations_.size() + login_codes_.size() +
           email_changes_.size() + deletions_.size() + tickets_.size();
}

// Takes the engine's read lock, so the callers here pass a copy of the account and let go of
// mutex_ first. A record that is not an object gives empty or default fields instead of an error.
Json GameService::summary(const Json& account) {
    Json player_id = account.is_object() ? account.value("player_id", Json()) : Json();
    Json club_name = nullptr;
    bool game_over = false;
    if (player_id.is_string()) {
        std::lock_guard engine_lock(engine_.read_lock());
        // A player_id whose club no longer exists leaves club_name null, and has_club then reports
        // false. The club is read only while the engine's lock is held.
        if (const Club* club = engine_.clubs().find(player_id.get<std::string>())) {
            club_name = club->name;
            game_over = club->game_over;
        }
    }
    Json email = has_email(account) ? account["email"] : Json();
    return {{"username", text_of(member(account, "username")).value_or("")},
            {"email", email},
            {"created", account.is_object() ? account.value("created", Json(0)) : Json(0)},
            {"has_club", !club_name.is_null()},
            {"club_name", club_name},
            {"game_over", game_over},
            {"tutorial_done", member(account, "tutorial_done") && *member(account, "tutorial_done") == true}};
}

// ---- login by code ----

Json GameService::request_code(const Json& request, const std::string& address) {
    // A missing address becomes null, which clean_email refuses like any other bad one.
    std::string email = clean_email(member(request, "email") ? *member(request, "email") : Json());
    // Login codes are kept under the address, since there may be no account yet; the other two
    // code tables use the account key. The table is passed as a member pointer, so one send_code
    // serves all three.
    send_code(&GameService::login_codes_, email, email, PURPOSE_LOGIN, address);
    // The same reply whether or not the address has an account: nobody learns who plays here.
    return {{"email", email},
            {"code_ttl", static_cast<int64_t>(CODE_TTL)},
            {"resend_after", static_cast<int64_t>(CODE_RESEND)},
            {"message",
             with(tr("Wysłaliśmy kod na adres {0}. Sprawdź skrzynkę (także folder spam). Kod jest ważny "
                     "{1} minut."),
                  email, CODE_TTL_MINUTES)}};
}

Json GameService::verify_code(const Json& request, const std::string& address) {
    std::string email = clean_email(member(request, "email") ? *member(request, "email") : Json());
    std::unique_lock<std::mutex> lock(mutex_);  // log_in lets it go
    mutex_.assert_held();
    double now = clock_();
    // The result is not used here, so a wrong code has to leave by exception; everything below
    // relies on the address being confirmed.
    check_code_locked(login_codes_, email, request, address, now);
    if (auto known = by_email_.find(email); known != by_email_.end()) {
        std::string key = known->second;
        return log_in(lock, key, with(tr("Zalogowano jako {0}."), account_util::username(accounts_[key])));
    }
    // Old tickets are cleared before a new one is added; one expiring exactly now already counts
    // as old.
    for (auto it = tickets_.begin(); it != tickets_.end();)
        it = it->second.expires <= now ? tickets_.erase(it) : std::next(it);
    std::string ticket = random_token(24);
    // Only the digest is kept, and register_account hashes what the client sends back to find it.
    // The address comes from the ticket from here on, so the client cannot swap it.
    tickets_[sha256_hex(ticket)] = Ticket{email, now + SIGNUP_TTL};
    return {{"needs_username", true},
            {"signup", ticket},
            {"email", email},
            {"message", tr("Adres potwierdzony. Pierwszy raz tutaj? Wybierz nazwę gracza.")}};
}

// The ticket is checked early to refuse before other work, then again under the lock that spends
// it. Until it is spent, a bad or taken name or the hourly limit only throws, so the player can
// try again with the same ticket.
Json GameService::register_account(const Json& request, const std::string& address) {
    auto expired = [] {
        return AccountError(tr("Potwierdzenie adresu wygasło. Zaloguj się jeszcze raz kodem z e-maila."),
                            AccountError::CODE_EXPIRED);
    };
    const Json* signup = member(request, "signup");
    if (!signup || !signup->is_string() || signup->get_ref<const std::string&>().size() > MAX_TICKET_INPUT)
        throw expired();
    const std::string digest = sha256_hex(signup->get_ref<const std::string&>());
    // Finds the ticket still valid, or drops it and refuses. REQUIRES: lock held.
    auto ticket = [&](double now) BW_REQUIRES(mutex_) {
        // The iterator is good only while the same lock is held, so each locked section calls this
        // anew.
        auto it = tickets_.find(digest);
        if (it == tickets_.end()) throw expired();
        if (it->second.expires <= now) {
            tickets_.erase(it);
            throw expired();
        }
        return it;
    };
    {
        MutexLock lock(mutex_);
        ticket(clock_());
    }
    std::optional<std::string> name =
        clean_username(member(request, "username") ? *member(request, "username") : Json());
    if (!name) throw AccountError(tr("Nazwa gracza: 3-20 znaków, litery (także polskie), cyfry oraz _ . -"));

    // A non-empty old password turns the registration into a move of an existing account. The
    // ticket goes along as a digest and is looked up again there.
    const Json* legacy = member(request, "legacy_password");
    if (legacy && legacy->is_string() && !legacy->get_ref<const std::string&>().empty()) {
        // 128 characters take at most 512 bytes, so the byte cut first changes nothing but the work.
        std::string_view password = legacy->get_ref<const std::string&>();
        password = password.substr(0, MAX_PASSWORD_INPUT);
        return move_old_account(digest, *name, unicode::prefix(password, PASSWORD_MAX), address);
    }

    std::unique_lock<std::mutex> lock(mutex_);  // log_in lets it go
    mutex_.assert_held();
    double now = clock_();
    auto it = ticket(now);  // another request may have used it meanwhile
    std::string key = account_key(*name);
    if (accounts_.count(key)) throw AccountError(tr("Ta nazwa gracza jest zajęta."));
    // A reference into registrations_, read now for the limit and added to only once a new account
    // is really being made.
    Bucket& made = recent(registrations_, address, HOUR, now);
    if (made.size() >= MAX_REGISTRATIONS_PER_IP)
        throw AccountError(tr("Za dużo nowych kont z tego adresu. Spróbuj za godzinę."));
    // Copied before the erase below, which invalidates the iterator.
    std::string email = it->second.email;
    tickets_.erase(it);
    // The address may have gained an account after this ticket was issued, for example through a
    // second ticket. The player is then logged in to that account, and the chosen name is not
    // used.
    if (auto known = by_email_.find(email); known != by_email_.end()) {
        std::string owner = known->second;
        return log_in(lock, owner,
                      with(tr("Zalogowano jako {0}."), account_util::username(accounts_[owner])));
    }
    made.push_back(now);
    Json account = {{"username", *name},
                    {"email", email},
                    {"player_id", nullptr},
                    {"created", static_cast<int64_t>(std::floor(now))}};
    // A player's club from before the account (kept by the client) joins it if nobody owns it.
    if (const Json* old = member(request, "legacy_player_id"); old && old->is_string()) {
        bool owned = false;
        // Any account holding this id, whatever its key, stops the club from being attached a
        // second time.
        for (const auto& [k, a] : accounts_)
            owned = owned || (member(a, "player_id") && *member(a, "player_id") == *old);
        std::lock_guard engine_lock(engine_.read_lock());
        if (!owned && engine_.clubs().find(old->get<std::string>())) account["player_id"] = *old;
    }
    accounts_[key] = std::move(account);
    // The table and its index are set together, before log_in saves. If that save fails, the
    // restore and reindex take both back.
    by_email_[email] = key;
    return log_in(lock, key, with(tr("Konto „{0}” założone. Witaj!"), *name));
}

// Works in three steps: read the limits and the stored hash under the lock, check the password
// without it, then lock again and check everything that may have changed meanwhile.
Json GameService::move_old_account(const std::string& ticket_digest, const std::string& username,
                                   const std::string& password, const std::string& address) {
    const std::string key = account_key(username);
    // The prefixes keep names and addresses apart within the one failures_ table.
    const std::string user_key = "u:" + key, ip_key = "ip:" + address;
    std::optional<std::string> stored;
    {
        MutexLock lock(mutex_);
        double now = clock_();
        // Either count is enough to refuse, and this comes before the costly password check.
        if (recent(failures_, user_key, FAIL_WINDOW, now).size() >= MAX_FAILS_PER_USER ||
            recent(failures_, ip_key, FAIL_WINDOW, now).size() >= MAX_FAILS_PER_IP)
            throw AccountError(tr("Za dużo nieudanych prób. Spróbuj za kilkanaście minut."));
        auto it = accounts_.find(key);
        // A missing account and one that already has an address both leave stored empty, so they
        // take the same path and get the same refusal.
        if (it != accounts_.end() && it->second.is_object() && !has_email(it->second))
            stored = text_of(member(it->second, "password"));
    }
    bool right = false;
    if (stored) {
        right = verify_password(password, *stored);
    } else {
        // As slow as a real check, so the answer's time does not tell which old names exist.
        std::call_once(stand_in_once_, [&] { stand_in_hash_ = hash_password("", scrypt_n_); });
        verify_password(password, stand_in_hash_);
    }
    std::unique_lock<std::mutex> lock(mutex_);  // log_in lets it go
    mutex_.assert_held();
    double now = clock_();
    if (!right) {
        // Counted against the name and the address alike, so changing just one of them does not
        // reset the other's count.
        add_failure(user_key, now);
        add_failure(ip_key, now);
        throw AccountError(tr("Nie ma starego konta o tej nazwie i haśle (albo ma już e-mail)."));
    }
    // The lock was free during the hashing, so another request may have spent the ticket or its
    // time may have run out.
    auto ticket = tickets_.find(ticket_digest);
    if (ticket == tickets_.end() || ticket->second.expires <= now)
        throw AccountError(tr("Potwierdzenie adresu wygasło. Zaloguj się jeszcze raz kodem z e-maila."),
                           AccountError::CODE_EXPIRED);
    const std::string email = ticket->second.email;
    auto it = accounts_.find(key);
    // The account and address are checked again for the same reason: either may have been linked
    // or removed while the password was being verified.
    if (by_email_.count(email) || it == accounts_.end() || has_email(it->second))
        throw AccountError(tr("To konto albo ten adres e-mail są już połączone z innym kontem."));
    tickets_.erase(ticket);
    it->second["email"] = email;
    // From now on the address is the way in. The password is no longer read once an account has
    // one, so the hash is not kept.
    it->second.erase("password");
    by_email_[email] = key;
    return log_in(lock, key,
                  with(tr("Konto „{0}” przeniesione. Od teraz logujesz się kodem wysyłanym na {1}."),
                       account_util::username(it->second), email));
}

// ---- actions of a logged-in player ----

Json GameService::logout(const Json& request) {
    const Json* session = member(request, "session");
    // A missing or unknown session gets the same reply as a real logout, so repeating the request
    // does no harm. The file is written only if a session was removed.
    if (session && session->is_string()) {
        MutexLock lock(mutex_);
        std::string digest = sha256_hex(session->get_ref<const std::string&>());
        if (sessions_.count(digest)) {
            remove_session(digest);
            persist_locked(clock_());
        }
    }
    return {{"message", tr("Wylogowano.")}};
}

Json GameService::account(const Json& request) {
    Login login;
    {
        MutexLock lock(mutex_);
        // The login is taken out of the locked block, so summary can take the engine's lock
        // without mutex_ being held.
        login = check_session_locked(request, clock_());
    }
    return {{"account", summary(login.account)}};
}

Json GameService::tutorial_done(const Json& request) {
    Json copy;
    {
        MutexLock lock(mutex_);
        double now = clock_();
        Login login = check_session_locked(request, now);
        Json& record = accounts_[login.key];
        // Only the first call changes the record and saves; repeats just return the current state.
        if (!(member(record, "tutorial_done") && *member(record, "tutorial_done") == true)) {
            record["tutorial_done"] = true;
            persist_locked(now);
        }
        copy = record;
    }
    return {{"account", summary(copy)}};
}

Json GameService::change_email_request(const Json& request, const std::string& address) {
    std::string key, email;
    {
        MutexLock lock(mutex_);
        Login login = check_session_locked(request, clock_());
        email = clean_email(member(request, "email") ? *member(request, "email") : Json());
        if (has_email(login.account) && login.account["email"] == email)
            throw AccountError(tr("To jest już twój adres e-mail."));
        // An early answer only: the address can still be taken before the code is typed in, so
        // change_email_confirm checks again.
        if (by_email_.count(email)) throw AccountError(tr("Ten adres e-mail należy już do innego konta."));
        key = login.key;
    }
    // Stored under the account key together with the new address, which ties the code to both.
    send_code(&GameService::email_changes_, key, email, PURPOSE_EMAIL_CHANGE, address);
    return {
        {"email", email},
        {"code_ttl", static_cast<int64_t>(CODE_TTL)},
        {"resend_after", static_cast<int64_t>(CODE_RESEND)},
        {"message", with(tr("Wysłaliśmy kod na nowy adres {0}. Wpisz go, żeby potwierdzić zmianę. Kod jest "
                            "ważny {1} minut."),
                         email, CODE_TTL_MINUTES)}};
}

Json GameService::change_email_confirm(const Json& request, const std::string& address) {
    std::string email;
    Json copy;
    {
        MutexLock lock(mutex_);
        double now = clock_();
        Login login = check_session_locked(request, now);
        // The new address comes from the stored code entry, not from the request, so it is the one
        // the code was sent to.
        email = check_code_locked(email_changes_, login.key, request, address, now).email;
        if (auto owner = by_email_.find(email); owner != by_email_.end() && owner->second != login.key)
            throw AccountError(tr("Ten adres e-mail należy już do innego konta."));
        Json& record = accounts_[login.key];
        if (has_email(record)) {
            auto old = by_email_.find(record["email"].get<std::string>());
            // Two saved accounts can share an address while the index points to just one of them.
            // Erasing without this check could cut the other account off from login.
            if (old != by_email_.end() && old->second == login.key) by_email_.erase(old);
        }
        record["email"] = email;
        record.erase("password");
        by_email_[email] = login.key;
        // Other devices are logged out while the session making this request stays.
        remove_sessions_of(login.key, login.digest);
        // A login code still waiting for this address was requested before it belonged to this
        // account.
        login_codes_.erase(email);
        // A deletion code went to the old address, which no longer speaks for this account.
        deletions_.erase(login.key);
        // Throws if the save fails, so neither the log line nor the success reply can report a
        // change that was undone.
        persist_locked(now);
        std::string name = account_util::username(record);
        log::info("Konto %s zmieniło e-mail na %s", name, log::mask_email(email));
        copy = record;
    }
    return {{"account", summary(copy)},
            {"message",
             with(tr("Adres e-mail zmieniony na {0}. Od teraz logujesz się nim. Inne urządzenia zostały "
                     "wylogowane."),
                  email)}};
}

Json GameService::delete_account_request(const Json& request, const std::string& address) {
    std::string key, email;
    {
        MutexLock lock(mutex_);
        Login login = check_session_locked(request, clock_());
        // Deletion has to be confirmed by mail, so an account without an address cannot go this
        // way.
        if (!has_email(login.account))
            throw AccountError(tr("To konto nie ma adresu e-mail. Napisz do administratora gry."));
        key = login.key;
        email = login.account["email"].get<std::string>();
    }
    // The code goes to the address on the account; the request has no say in where it is sent.
    send_code(&GameService::deletions_, key, email, PURPOSE_DELETE_ACCOUNT, address);
    return {
        {"email", email},
        {"code_ttl", static_cast<int64_t>(CODE_TTL)},
        {"resend_after", static_cast<int64_t>(CODE_RESEND)},
        {"message", with(tr("Wysłaliśmy kod na adres {0}. Wpisz go, żeby na zawsze usunąć konto i klub. Kod "
                            "jest ważny {1} minut."),
                         email, CODE_TTL_MINUTES)}};
}

Json GameService::delete_account_confirm(const Json& request, const std::string& address) {
    MutexLock lock(mutex_);
    double now = clock_();
    Login login = check_session_locked(request, now);
    check_code_locked(deletions_, login.key, request, address, now);
    // A copy, because the record is erased two lines below while its address, name and club are
    // still needed.
    const Json record = accounts_[login.key];
    const std::string name = account_util::username(record);
    accounts_.erase(login.key);
    if (has_email(record)) {
        auto indexed = by_email_.find(record["email"].get<std::string>());
        // The same ownership check as in change_email_confirm: a shared address may be indexed for
        // another account.
        if (indexed != by_email_.end() && indexed->second == login.key) by_email_.erase(indexed);
    }
    // No digest to spare is given, so the session making this request ends as well.
    remove_sessions_of(login.key);
    email_changes_.erase(login.key);
    if (std::optional<std::string> club = text_of(member(record, "player_id"))) {
        // Account lock, then the engine's: the order every holder of both keeps.
        std::lock_guard engine_lock(engine_.lock());
        // The engine is saved only if it really had such a club; an id without one is passed over.
        if (engine_.remove_club(*club)) {
            try {
                engine_.persist();
            } catch (const std::exception& e) {
                // The club is gone from the game; its row goes with the next save that works.
                log::error("Zapis po usunięciu klubu %s nie powiódł się: %s", *club, e.what());
            }
        }
    }
    // The engine's lock is already released here, so writing the account tables does not hold up
    // the game.
    persist_locked(now);
    log::info("Gracz %s usunął konto", name);
    return {{"deleted", true},
            {"message", with(tr("Konto „{0}” i klub zostały usunięte. Do zobaczenia!"), name)}};
}

}  // namespace bw
