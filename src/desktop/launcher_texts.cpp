/*
 * Turns plain values and server JSON into the translated texts of the launcher, and picks the
 * server address and the volume entry. The functions share no state and can be called in any
 * order; info_line builds on version_text, the others stand alone. JSON values are tested for
 * their type before they are read, so a missing or odd field leads to a default text or number
 * instead of an exception.
 */
#include "desktop/launcher_texts.h"

#include <cmath>
#include <cstdlib>

#include "base/i18n.h"
#include "base/text.h"
#include "desktop/updater.h"

namespace bw::desktop {

std::string version_text(const std::string& version) {
    // Whatever parse_version cannot read counts as a development build, and the string itself is
    // then not shown.
    if (parse_version(version)) return tr("Wersja {0}", version);
    return tr("Wersja deweloperska (z kodu źródłowego)");
}

std::string info_line(const std::string& version, const std::string& server) {
    return tr("{0}   ·   Serwer: {1}", version_text(version),
              server.empty() ? tr("nie jest ustawiony (Ustawienia)") : server);
}

std::string launcher_server(const std::optional<std::string>& connect, bool installed,
                            const std::string& built_in) {
    // An address of nothing but blanks is empty after trimming and falls through to built_in, like
    // no address at all.
    if (!installed && connect) {
        std::string address(trim_ascii(*connect));
        if (!address.empty()) return address;
    }
    return built_in;
}

std::string who_text(const std::string& username, const std::string& email) {
    return email.empty() ? username : username + " (" + email + ")";
}

std::string account_text(const std::string& who, const Json& account) {
    const Json* club = account.is_object() && account.contains("club_name") ? &account["club_name"] : nullptr;
    // A missing field, a value that is not a string and an empty name all give the text for a
    // player without a club.
    std::string about = club && club->is_string() && !club->get_ref<const std::string&>().empty()
                            ? tr("Twój klub: {0}.", club->get<std::string>())
                            : tr("Nie masz jeszcze klubu. Założysz go po wejściu do gry.");
    return tr("Zalogowano jako {0}.\n{1}", who, about);
}

std::string play_label(const std::string& username) {
    return tr("&Graj jako {0}", username);
}

std::string code_info_text(const std::string& email, const Json& code_ttl) {
    int64_t seconds = 600;
    // A fraction of a second is dropped: 90.7 becomes 90, shown as 1 minute. Below zero plain
    // division would round towards zero, so -30 goes through -((30 + 59) / 60) and gives -1.
    if (code_ttl.is_number()) seconds = static_cast<int64_t>(std::floor(code_ttl.get<double>()));
    // Whole minutes, rounded down (also below zero, where no server should ever go).
    int64_t minutes = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
    return tr("Kod wysłaliśmy na adres {0}. Sprawdź skrzynkę, także folder spam. Kod jest ważny {1} minut.",
              email, minutes);
}

std::string clean_code(const std::string& typed) {
    std::string out;
    for (char c : typed)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

std::string connect_failure_text(const std::string& server, const std::string& error) {
    return tr("Nie można połączyć z serwerem {0}:", server) + "\n" + error + "\n\n" +
           tr("Sprawdź internet i spróbuj ponownie albo zagraj w trybie demo.");
}

int volume_index(const Json& volume, double fallback) {
    double v = volume.is_number() ? volume.get<double>() : fallback;
    // 0.5 becomes 50, equally far from 40 and 60, so index 1 stays. Values outside the range need
    // no clamping: 1.7 becomes 170, which is nearest to the last entry.
    double percent = std::nearbyint(v * 100.0);
    int best = 0;
    for (int i = 1; i < static_cast<int>(VOLUMES.size()); ++i)
        // Strictly nearer only: of two equally near entries the lower one stays.
        if (std::abs(VOLUMES[i] - percent) < std::abs(VOLUMES[best] - percent)) best = i;
    return best;
}

std::string language_notice() {
    // Both lines in every language: the player who chose a language they cannot read yet still learns
    // when it takes effect.
    return "Język gry zmieni się po ponownym uruchomieniu.\nThe game language will change after you restart "
           "the game.";
}

}  // namespace bw::desktop
