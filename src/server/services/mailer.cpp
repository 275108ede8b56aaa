/*
 * Turns a one-time code into a complete mail and sends it over SMTP with libcurl, or writes the
 * code to the log when no server is configured. mailer_from_env picks between the two; the
 * SmtpMailer constructor checks the settings, so a bad one fails with MailSettingsError at set-up
 * and not at the first mail. Each send then builds its message with build_message and opens its
 * own connection, and problems there are thrown as MailError. Nothing is carried over from one
 * send to the next.
 */
#include "server/services/mailer.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/curl_util.h"
#include "base/i18n.h"
#include "base/log.h"
#include "server/services/mail_mime.h"

namespace bw {

namespace {

// A purpose that is neither of the two named ones gets the login text. build_message fills {0}
// with the code.
const char* subject_template(const std::string& purpose) {
    if (purpose == PURPOSE_EMAIL_CHANGE) return N_("{0} to kod potwierdzenia nowego adresu w Brightwick");
    if (purpose == PURPOSE_DELETE_ACCOUNT) return N_("{0} to kod usunięcia konta w Brightwick");
    return N_("{0} to twój kod logowania do Brightwick");
}

// Must tell the same purposes apart as subject_template, or subject and body would disagree. {0}
// is the code and {1} its lifetime in minutes; a translation has to keep both.
const char* body_template(const std::string& purpose) {
    if (purpose == PURPOSE_EMAIL_CHANGE)
        return N_(
            "Cześć!\n\nKtoś chce, żeby konto w Brightwick logowało się tym adresem e-mail. Kod "
            "potwierdzenia:\n\n"
            "    {0}\n\nWpisz go w grze. Kod jest ważny {1} minut i działa tylko raz.\n\n"
            "Jeśli to nie ty, zignoruj tę wiadomość. Bez kodu adres nie zostanie zmieniony.\n");
    if (purpose == PURPOSE_DELETE_ACCOUNT)
        return N_(
            "Cześć!\n\nKtoś chce usunąć twoje konto w Brightwick razem z klubem. Kod potwierdzenia:\n\n"
            "    {0}\n\nWpisz go w grze tylko wtedy, gdy naprawdę chcesz usunąć konto. Tego nie da się "
            "cofnąć. "
            "Kod jest ważny {1} minut.\n\n"
            "Jeśli to nie ty, zignoruj tę wiadomość. Bez kodu konto zostaje.\n");
    return N_(
        "Cześć!\n\nTwój kod logowania do Brightwick:\n\n    {0}\n\n"
        "Wpisz go w grze. Kod jest ważny {1} minut i działa tylko raz.\n\n"
        "Jeśli to nie ty próbujesz się zalogować, zignoruj tę wiadomość. "
        "Bez kodu nikt nie wejdzie na twoje konto.\n");
}

// Codes are short and alphanumeric; anything else in a subject line is an attempt to break it.
bool valid_code(const std::string& code) {
    // all_of is true for an empty text, so emptiness needs its own test.
    return !code.empty() && code.size() <= 32 &&
           std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool ascii_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// The machine's name when it is a plain host name, for EHLO and the Message-ID fallback.
std::string local_host_name() {
    // The buffer starts as zeros and its last byte is not offered to gethostname, so even a cut
    // name is terminated. A name with other characters, such as an underscore, gives "localhost",
    // because the result is put into a URL and a header.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) == 0 && ascii_name(buf)) return buf;
    return "localhost";
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // RAND_bytes reports success only with 1; any other result stops the mail instead of sending
    // an identifier made of zeros.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw MailError("Brak liczb losowych dla Message-ID");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High half first: the byte 0xAF becomes "af", so 16 bytes give 32 characters.
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

// A setting's value in single quotes, with control characters shown as \xNN.
std::string in_quotes(std::string_view value) {
    std::string out = "'";
    for (unsigned char c : value) {
        // A line break pasted into a setting shows up as \x0a in the error text instead of
        // splitting it. Bytes from 0x80 up are kept, so UTF-8 stays readable.
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// Unlike the trim in mail_mime.cpp, this one also removes line ends, so a setting read as
// "587\r\n" becomes "587".
std::string trim(std::string_view s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Host names, IPv4 and IPv6 literals; nothing that could change the meaning of the SMTP URL.
bool valid_host(std::string_view host) {
    // A "/", "?", "#" or "@" would end the host part of the URL or turn it into a login, so none
    // of them is allowed. 253 is the longest a DNS name can be.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr(".-_:[]", c) != nullptr;
    });
}

// What is left to send of one message. `data` only points into the text, which has to outlive the
// transfer.
struct Upload {
    std::string_view data;
    std::size_t pos = 0;
};

// libcurl calls this repeatedly for the next piece. With 5 bytes left and room for 16 it copies 5,
// and the following call returns 0, which tells libcurl that the message is complete.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t n = std::min(size * count, up->data.size() - up->pos);
    std::memcpy(buffer, up->data.data() + up->pos, n);
    up->pos += n;
    return n;
}

}  // namespace

std::string build_message(const std::string& sender, const std::string& email, const std::string& code,
                          const std::string& purpose) {
    // Sender, recipient and code are checked before any text is put together, because they end up
    // in header lines, where a line break would start a new header.
    auto from = mail::parse_mailbox(sender);
    if (!from) throw MailError("Niepoprawny adres nadawcy");
    if (!mail::safe_address(email)) throw MailError("Adres odbiorcy nie nadaje się do nagłówka e-maila");
    if (!valid_code(code)) throw MailError("Kod nie nadaje się do e-maila");

    // parse_mailbox has made sure of exactly one "@" with something behind it. A domain with
    // non-ASCII letters is not used in the Message-ID; the machine's name replaces it.
    std::string domain = from->address.substr(from->address.rfind('@') + 1);
    if (!ascii_name(domain)) domain = local_host_name();
    // Both templates get the same two values; the subject simply has no place for the minutes.
    std::string subject = tr(subject_template(purpose), code, CODE_TTL_MINUTES);
    std::string body = tr(body_template(purpose), code, CODE_TTL_MINUTES);
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

    std::string m;
    m += "Date: " + mail::date_header(now) + "\r\n";
    m += "From: " + mail::format_mailbox(*from) + "\r\n";
    m += "To: " + email + "\r\n";
    m += "Subject: " + mail::encode_words(subject) + "\r\n";
    m += "Message-ID: <" + random_hex(16) + "@" + domain + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    // Tells mail servers and auto-responders that no person wrote this (no vacation replies).
    m += "Auto-Submitted: auto-generated\r\n";
    // The empty line ends the headers, so any further header has to be added above it.
    m += "\r\n";
    m += mail::quoted_printable(body);
    return m;
}

void log_mailer(const std::string& email, const std::string& code, const std::string& purpose) {
    // Line breaks in a hostile address must not forge further log lines.
    auto clean = [](std::string s) {
        // Works on a copy of the value: "a\nb" is logged as "a?b", and letters in UTF-8 are
        // untouched.
        for (char& c : s) {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) c = '?';
        }
        return s;
    };
    log::warning("Brak SMTP - kod (%s) dla %s: %s", clean(purpose), clean(email), clean(code));
}

// The sender defaults to the login name. It is taken from the member `user_`, since the parameter
// has been moved from by then; this needs `user_` declared before `sender_` in the class, as
// members are initialised in declaration order.
SmtpMailer::SmtpMailer(std::string host, int port, std::string security, std::string user,
                       std::string password, std::string sender, std::string ca_file)
    : host_(std::move(host)),
      port_(port),
      security_(std::move(security)),
      user_(std::move(user)),
      password_(std::move(password)),
      sender_(sender.empty() ? user_ : std::move(sender)),
      ca_file_(std::move(ca_file)) {
    // The comparison is exact, so "SSL" is refused here; mailer_from_env lowers the case
    // beforehand.
    if (security_ != "starttls" && security_ != "ssl" && security_ != "none")
        throw MailSettingsError("BW_SMTP_SECURITY: nieznana wartość " + in_quotes(security_) +
                                " (starttls, ssl albo none)");
    if (!valid_host(host_))
        throw MailSettingsError("BW_SMTP_HOST: niepoprawna nazwa serwera " + in_quotes(host_));
    if (port_ < 1 || port_ > 65535)
        throw MailSettingsError("BW_SMTP_PORT: port musi być liczbą od 1 do 65535, a jest " +
                                in_quotes(std::to_string(port_)));
    // Tested before parsing to give the clearer message: with no sender set and a login such as
    // "kody", the setting is missing rather than misspelt.
    if (sender_.find('@') == std::string::npos)
        throw MailSettingsError("Ustaw BW_MAIL_FROM (adres nadawcy e-maili z kodami).");
    auto from = mail::parse_mailbox(sender_);
    if (!from)
        throw MailSettingsError(
            "BW_MAIL_FROM: nie rozumiem adresu nadawcy (wzór: kody@example.pl albo Brightwick "
            "<kody@example.pl>).");
    // The SMTP envelope takes the bare address, without the display name that the From header may
    // show.
    envelope_from_ = from->address;
    std::error_code ec;
    // With an error code is_regular_file returns false instead of throwing, so a path that cannot
    // be examined gets the same message as a missing file.
    if (!ca_file_.empty() && !std::filesystem::is_regular_file(ca_file_, ec))
        throw MailSettingsError("BW_SMTP_CA_FILE: nie ma pliku " + in_quotes(ca_file_));

    // libcurl's global set-up is not safe to race with the first sends of several threads.
    curl_ready();
}

void SmtpMailer::send(const std::string& email, const std::string& code, const std::string& purpose) const {
    // Comes first so that a bad address or code throws before any connection is made. It also
    // vouches for `email`, which is placed between angle brackets below without another check.
    std::string message = build_message(sender_, email, code, purpose);

    CurlHandle curl = curl_handle();
    if (!curl) throw MailError("SMTP: nie można przygotować połączenia");
    CURL* h = curl.get();
    // An IPv6 literal needs brackets, or its colons would run into the port: "::1" becomes
    // "[::1]", while "[::1]" stays as it is.
    std::string host =
        host_.find(':') != std::string::npos && host_.front() != '[' ? "[" + host_ + "]" : host_;
    // The URL's path is the name given in EHLO.
    std::string url = std::string(security_ == "ssl" ? "smtps://" : "smtp://") + host + ":" +
                      std::to_string(port_) + "/" + local_host_name();
    std::string from = "<" + envelope_from_ + ">";
    std::string to = "<" + email + ">";
    // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(curl_slist_append(nullptr, to.c_str()),
                                                                     &curl_slist_free_all);
    Upload upload{message};
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // There is no limit on the whole transfer. Connecting and each server reply have their own,
    // and a transfer slower than 1 byte per second for SMTP_TIMEOUT seconds is given up.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, SMTP_TIMEOUT);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, SMTP_TIMEOUT);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, SMTP_TIMEOUT);
    // With "starttls" a server that does not offer it is an error, never a silent plain-text send.
    curl_easy_setopt(
        h, CURLOPT_USE_SSL,
        security_ == "none" ? static_cast<long>(CURLUSESSL_NONE) : static_cast<long>(CURLUSESSL_ALL));
    // The file takes the place of libcurl's default set of certificate authorities, for example
    // for a server with a private one.
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    // Without a user name no login is attempted, for servers that accept mail without one.
    if (!user_.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // The announced size has to equal what read_upload delivers; both come from `message`, which
    // is not changed after `upload` is made.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    // One connection per code, closed with QUIT right after the message.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // The buffer holds the more precise reason when libcurl wrote one. The thrown text names
        // host and port but neither login nor password.
        std::string why = error[0] ? error : curl_easy_strerror(rc);
        throw MailError("SMTP " + host_ + ":" + std::to_string(port_) + ": " + why);
    }
}

Mailer mailer_from_env(const Environment& environment) {
    auto get = [&](const char* key) {
        auto it = environment.find(key);
        return it == environment.end() ? std::string() : it->second;
    };
    // Trimming makes a host of blanks count as unset, which selects the log.
    std::string host = trim(get("BW_SMTP_HOST"));
    if (host.empty()) {
        log::warning("Brak BW_SMTP_HOST: e-maile nie są wysyłane, kody logowania trafiają do logu serwera.");
        return log_mailer;
    }
    // The security mode is settled before the port, because the default port depends on it: 465
    // for "ssl", 587 for the other modes.
    std::string security = lower(trim(get("BW_SMTP_SECURITY")));
    if (security.empty()) security = "starttls";
    std::string port_text = trim(get("BW_SMTP_PORT"));
    if (port_text.empty()) port_text = security == "ssl" ? "465" : "587";
    // At most five digits keep std::stoi from overflowing and from meeting anything but a number.
    // "99999" passes here and is refused by the constructor's range check.
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw MailSettingsError("BW_SMTP_PORT: port musi być liczbą od 1 do 65535, a jest " +
                                in_quotes(port_text));

    // The password is the one value taken as it stands, since blanks at its ends may belong to it.
    SmtpMailer mailer(host, std::stoi(port_text), security, trim(get("BW_SMTP_USER")),
                      get("BW_SMTP_PASSWORD"), trim(get("BW_MAIL_FROM")), trim(get("BW_SMTP_CA_FILE")));
    // The parsed sender can be used without a check, because the constructor has thrown for one
    // that does not parse.
    log::info("Kody logowania wysyła %s:%d (%s) jako %s", mailer.host(), mailer.port(), mailer.security(),
              log::mask_email(mail::parse_mailbox(mailer.sender())->address));
    if (security == "none" && !mailer.user().empty())
        log::warning("BW_SMTP_SECURITY=none: login i hasło SMTP idą do serwera bez szyfrowania.");
    return mailer;
}

Mailer mailer_from_env() {
    Environment env;
    // This list has to name every key the other overload reads; one left out would be treated as
    // unset even when the process has it. Unset variables get no entry and read as empty there.
    for (const char* key : {"BW_SMTP_HOST", "BW_SMTP_PORT", "BW_SMTP_SECURITY", "BW_SMTP_USER",
                            "BW_SMTP_PASSWORD", "BW_MAIL_FROM", "BW_SMTP_CA_FILE"}) {
        if (const char* value = std::getenv(key)) env[key] = value;
    }
    return mailer_from_env(env);
}

}  // namespace bw
