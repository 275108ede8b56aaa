/*
 * Loads, completes and saves the settings record, and writes and words the error report. A
 * settings record goes through load_settings(), then fill_defaults(), which leaves stored values
 * as they are. For an error, append_error_report() returns the place text that error_box_text()
 * puts before the end of the trace.
 */
#include "desktop/settings.h"

#include <fstream>

#include "base/i18n.h"
#include "base/paths.h"
#include "base/text.h"

namespace bw::desktop {

Json load_settings(const std::filesystem::path& path) {
    try {
        Json record = parse_json(read_text(path));
        if (record.is_object()) return record;
    } catch (const std::exception&) {
    }
    return Json::object();
}

void save_settings(const Json& settings, const std::filesystem::path& path) {
    try {
        atomic_write(path, dump_pretty(settings));
    } catch (const std::exception&) {
    }
}

void fill_defaults(Json& s, bool screen_reader, bool animations_allowed) {
    // Setting a string key on an array or a number would throw, so any other type is replaced
    // first.
    if (!s.is_object()) s = Json::object();
    // Only presence counts: a stored false or null is kept.
    auto fill = [&](const char* key, Json value) {
        if (!s.contains(key)) s[key] = std::move(value);
    };
    fill("dialogs", screen_reader);
    fill("animations", animations_allowed && !screen_reader);
    fill("map_visual", !screen_reader);
    fill("check_updates", true);
    fill("remember", true);
    fill("email", "");
}

std::filesystem::path error_file() {
    if (installed_build()) return std::filesystem::absolute("blad.txt");
    return velmora_dir().parent_path() / "blad.txt";
}

std::string error_header(const std::tm& local) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string("--- ") + buf + " ---";
}

std::string append_error_report(const std::filesystem::path& path, const std::string& trace,
                                const std::tm& local) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // The trace gets a newline only if it lacks one, so one empty line separates the reports.
    if (out) out << error_header(local) << "\n" << trace << (trace.ends_with("\n") ? "" : "\n") << "\n";
    // Flushing before the check brings out write errors still held in the buffer; a failed open
    // shows up in the same check.
    out.flush();
    if (!out) return tr("Nie udało się zapisać pliku z opisem błędu.");
    return tr("Pełny opis zapisano w pliku:\n{0}", std::filesystem::absolute(path).string());
}

std::string error_box_text(const std::string& place, const std::string& trace) {
    // The limit counts bytes: a trace of 1600 bytes loses its first 100.
    std::string tail = trace.size() > 1500 ? trace.substr(trace.size() - 1500) : trace;
    // A cut through a multi-byte letter would make the whole text invalid UTF-8.
    while (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80)
        tail.erase(0, 1);
    return tr("Wystąpił błąd w grze.\n{0}\n\n{1}", place, tail);
}

bool is_high_contrast_theme(const std::string& name) {
    return lower_ascii(name).find("highcontrast") != std::string::npos;
}

}  // namespace bw::desktop
