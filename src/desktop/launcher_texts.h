// What the launcher and its settings dialog show and decide without a window: the information line,
// the texts of a login, the code's validity, the volume choices and the server the launcher talks to.
// Pure functions of their arguments (and of the thread's language); any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/json.h"

namespace bw::desktop {

// The volume choices of the settings dialog, in percent.
inline constexpr std::array<int, 5> VOLUMES = {20, 40, 60, 80, 100};
// The pixel width of the launcher's wrapped texts and of its status field.
inline constexpr int WIDTH = 460;

// "Wersja 0.2.7" for a release number, else the development build's text.
std::string version_text(const std::string& version);
// "{version}   ·   Serwer: {server}"; an empty server says it is not set.
std::string info_line(const std::string& version, const std::string& server);

// The server the launcher talks to: the --connect address (trimmed) in a development run when given,
// else the build's own server. An installed build never takes --connect.
std::string launcher_server(const std::optional<std::string>& connect, bool installed,
                            const std::string& built_in);

// The player as the launcher names them: "name (e-mail)", or the name alone without an e-mail.
std::string who_text(const std::string& username, const std::string& email);
// The account page's text after a login: who, and the club or the lack of one.
std::string account_text(const std::string& who, const Json& account);
// "&Graj jako {name}".
std::string play_label(const std::string& username);
// The code page's text after a code was sent; `code_ttl` seconds (600 when absent or not a number).
std::string code_info_text(const std::string& email, const Json& code_ttl);
// The code as typed, without blanks and line breaks.
std::string clean_code(const std::string& typed);
// The connection failure text (three lines and an empty one).
std::string connect_failure_text(const std::string& server, const std::string& error);

// The index in VOLUMES nearest to `volume` (0..1) × 100, rounded; of two equally near the lower one.
// A value that is not a number gives the default `fallback`.
int volume_index(const Json& volume, double fallback);

// The notice after a change of language: both languages, whatever the current one.
std::string language_notice();

}  // namespace bw::desktop
