// Mail codes: the account layer hands a one-time code, the address and the code's purpose to a
// `Mailer`, which either delivers it over SMTP (`SmtpMailer`, one connection per code) or, on a
// server without SMTP settings, writes it to the server log (`log_mailer`). Subject and body come out
// in the current language of the calling thread, so the caller runs it inside the request's `Using`.
// Mailers hold no mutable state: any number of threads may send at once.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "server/services/environment.h"

namespace bw {

// A delivery that did not happen (refused address or code, connection, TLS, login or recipient
// refused); the account layer withdraws the code.
class MailError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Mail settings the server cannot start with; the message names the variable.
class MailSettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* PURPOSE_LOGIN = "login";
inline constexpr const char* PURPOSE_EMAIL_CHANGE = "email_change";
inline constexpr const char* PURPOSE_DELETE_ACCOUNT = "delete_account";

inline constexpr int CODE_TTL_MINUTES = 10;
// Seconds for the connection and for every exchange with the SMTP server.
inline constexpr long SMTP_TIMEOUT = 15;

// mailer(email, code, purpose); purpose is PURPOSE_* ("login" for any other value). Throws MailError.
using Mailer =
    std::function<void(const std::string& email, const std::string& code, const std::string& purpose)>;

// The whole message (headers and quoted-printable UTF-8 body, CRLF line ends) for one code, in the
// current language. Throws MailError when the sender, the address or the code could break a header.
std::string build_message(const std::string& sender, const std::string& email, const std::string& code,
                          const std::string& purpose = PURPOSE_LOGIN);

// Writes the code with the full address to the log at warning level, for the operator of a server
// without SMTP. Never fails.
void log_mailer(const std::string& email, const std::string& code,
                const std::string& purpose = PURPOSE_LOGIN);

class SmtpMailer {
  public:
    // security: "starttls", "ssl" (TLS from the first byte) or "none". The sender may carry a display
    // name ("Brightwick <kody@example.pl>"); empty means the user. ca_file replaces the system's trust
    // store for checking the server's certificate (a private CA or a test's self-signed one).
    // Throws MailSettingsError.
    explicit SmtpMailer(std::string host, int port = 587, std::string security = "starttls",
                        std::string user = "", std::string password = "", std::string sender = "",
                        std::string ca_file = "");

    // One SMTP connection: TLS as set, login when a user is set, the message, QUIT. Throws MailError.
    void send(const std::string& email, const std::string& code,
              const std::string& purpose = PURPOSE_LOGIN) const;
    void operator()(const std::string& email, const std::string& code, const std::string& purpose) const {
        send(email, code, purpose);
    }

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& security() const { return security_; }
    const std::string& sender() const { return sender_; }
    const std::string& user() const { return user_; }
    const std::string& ca_file() const { return ca_file_; }

  private:
    std::string host_;
    int port_;
    std::string security_;
    std::string user_;
    std::string password_;
    std::string sender_;
    std::string envelope_from_;
    std::string ca_file_;
};

// The mailer of BW_SMTP_HOST, BW_SMTP_PORT, BW_SMTP_SECURITY, BW_SMTP_USER, BW_SMTP_PASSWORD,
// BW_MAIL_FROM and BW_SMTP_CA_FILE (a missing key counts as empty): the log-only mailer without a
// host, else an SmtpMailer. Logs which one it chose. Throws MailSettingsError.
Mailer mailer_from_env(const Environment& environment);
// The same with the process environment.
Mailer mailer_from_env();

}  // namespace bw
