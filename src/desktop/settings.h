// The desktop client's settings file "desktop.json" and the error file "blad.txt", and what the
// system says about a screen reader and high contrast. Each window reads the settings into a record of
// its own and writes the whole record back after each change. Called on the user-interface thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "base/json.h"

namespace bw::desktop {

inline constexpr const char* SETTINGS_FILE = "desktop.json";

// The settings record; a missing, unreadable or malformed file (or one that is not an object) gives {}.
Json load_settings(const std::filesystem::path& path = SETTINGS_FILE);
// Writes the whole record; a failed write is ignored (the game goes on with the record in memory).
void save_settings(const Json& settings, const std::filesystem::path& path = SETTINGS_FILE);
// Fills every absent key but the sound ones (which the sound manager fills) with its default.
// `animations_allowed`: the system shows animations.
void fill_defaults(Json& settings, bool screen_reader, bool animations_allowed = true);

// The error file: the working folder in an installed build, the source tree's root in a development run.
std::filesystem::path error_file();
// "--- 2026-12-16 08:00:00 ---".
std::string error_header(const std::tm& local);
// Appends the header, the trace and an empty line to `path`; the place text for the message box
// ("Pełny opis zapisano w pliku:\n..." or the failure text).
std::string append_error_report(const std::filesystem::path& path, const std::string& trace,
                                const std::tm& local);
// The message box text: the place text and the last 1500 characters of the trace.
std::string error_box_text(const std::string& place, const std::string& trace);

// True when the accessibility bus says a screen reader runs (ScreenReaderEnabled of org.a11y.Status
// on the session bus); any failure is false.
bool screen_reader_active();
// True when the GTK theme in force is a high-contrast one (GTK_THEME or the theme setting).
bool high_contrast_active();
// A theme name that names a high-contrast theme ("HighContrast", "HighContrastInverse", "Adwaita:dark" not).
bool is_high_contrast_theme(const std::string& name);

}  // namespace bw::desktop
