// The launcher's window-free rules: the information line, the server it talks to, the texts of a
// login and of a sent code, the code as sent, and the settings dialog's volume choice.
#include "desktop/launcher_texts.h"

#include <gtest/gtest.h>

#include "base/i18n.h"

namespace bw::desktop {
namespace {

TEST(LauncherTexts, InformationLineAndServer) {
    Using pl("pl");
    EXPECT_EQ(info_line("0.2.7", "https://brightwick.pl"),
              "Wersja 0.2.7   ·   Serwer: https://brightwick.pl");
    EXPECT_EQ(info_line("dev", ""),
              "Wersja deweloperska (z kodu źródłowego)   ·   Serwer: nie jest ustawiony (Ustawienia)");
    // clang-format off
    const struct { const char* label; std::optional<std::string> connect; bool installed; const char* server; } cases[] = {
        {"development run with --connect", std::string("  http://127.0.0.1:8080/ "), false, "http://127.0.0.1:8080/"},
        {"development run without it",     std::nullopt,                              false, "https://built.in"},
        {"blank --connect",                std::string("   "),                        false, "https://built.in"},
        {"installed build ignores it",     std::string("http://127.0.0.1:8080"),     true,  "https://built.in"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(launcher_server(c.connect, c.installed, "https://built.in"), c.server) << c.label;
}

TEST(LauncherTexts, WhoCodeMinutesAndPlayButton) {
    Using pl("pl");
    // clang-format off
    const struct { const char* label; std::string got; std::string want; } cases[] = {
        {"who with e-mail",    who_text("Ola", "ola@example.pl"), "Ola (ola@example.pl)"},
        {"who without e-mail", who_text("Ola", ""),               "Ola"},
        {"club",               account_text("Ola", Json{{"club_name", "Neon"}}),
                               "Zalogowano jako Ola.\nTwój klub: Neon."},
        {"no club",            account_text("Ola", Json{{"club_name", nullptr}, {"has_club", false}}),
                               "Zalogowano jako Ola.\nNie masz jeszcze klubu. Założysz go po wejściu do gry."},
        {"play button",        play_label("Ola"), "&Graj jako Ola"},
        {"ten minutes",        code_info_text("a@b.pl", 600),
                               "Kod wysłaliśmy na adres a@b.pl. Sprawdź skrzynkę, także folder spam. Kod jest ważny 10 minut."},
        {"minutes round down", code_info_text("a@b.pl", 899),
                               "Kod wysłaliśmy na adres a@b.pl. Sprawdź skrzynkę, także folder spam. Kod jest ważny 14 minut."},
        {"no ttl: 600 s",      code_info_text("a@b.pl", Json()),
                               "Kod wysłaliśmy na adres a@b.pl. Sprawdź skrzynkę, także folder spam. Kod jest ważny 10 minut."},
        {"blank inside code",  clean_code(" 123 456\n"), "123456"},
        {"letters stay",       clean_code("12a 4"), "12a4"},
        {"connect failure",    connect_failure_text("http://x", "refused"),
                               "Nie można połączyć z serwerem http://x:\nrefused\n\nSprawdź internet i spróbuj ponownie albo zagraj w trybie demo."},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.label;

    Using en("en");
    EXPECT_EQ(play_label("Ola"), "&Play as Ola");
    EXPECT_EQ(who_text("Ola", "o@b.pl"), "Ola (o@b.pl)");
}

TEST(LauncherTexts, VolumeChoiceIsTheNearestAndTheLowerOfTwo) {
    // clang-format off
    const struct { Json stored; int percent; } cases[] = {
        {0.7,  60},   // halfway between 60 and 80: the lower one
        {0.4,  40},
        {0.0,  20},
        {1.0, 100},
        {1.5, 100},
        {0.31, 40},
        {0.3,  20},   // halfway between 20 and 40
        {"x",  40},   // not a number: the default
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(VOLUMES[static_cast<size_t>(volume_index(c.stored, 0.4))], c.percent) << c.stored.dump();
}

TEST(LauncherTexts, LanguageNoticeIsTheSameInBothLanguages) {
    std::string polish, english;
    {
        Using pl("pl");
        polish = language_notice();
    }
    {
        Using en("en");
        english = language_notice();
    }
    EXPECT_EQ(polish, english);
    EXPECT_EQ(polish,
              "Język gry zmieni się po ponownym uruchomieniu.\nThe game language will change after you "
              "restart the game.");
}

}  // namespace
}  // namespace bw::desktop
