/*
 * Keeps the sound preferences in a settings record. defaults() fills in only missing keys, so
 * saved choices survive, and the setters share set(), which stores a value before saving.
 */
#include "desktop/seams.h"

#include "base/paths.h"
#include "desktop/texts.h"

namespace bw::desktop {

void SilentSound::defaults(Json& s, bool screen_reader) {
    // Only music depends on the screen reader: it starts off with one and on without.
    if (!s.contains("music")) s["music"] = !screen_reader;
    if (!s.contains("effects")) s["effects"] = true;
    if (!s.contains("music_volume")) s["music_volume"] = 0.4;
    if (!s.contains("effects_volume")) s["effects_volume"] = 0.7;
}

bool SilentSound::music_on() const {
    return flag_of(settings_, "music", true);
}

bool SilentSound::effects_on() const {
    return flag_of(settings_, "effects", true);
}

void SilentSound::set(const char* key, Json value) {
    settings_[key] = std::move(value);
    // The save callback is optional; without it the change stays in memory.
    if (save_) save_();
}

void SilentSound::set_music(bool on) {
    set("music", on);
}

void SilentSound::set_effects(bool on) {
    set("effects", on);
}

void SilentSound::set_music_volume(double volume) {
    set("music_volume", volume);
}

void SilentSound::set_effects_volume(double volume) {
    set("effects_volume", volume);
}

std::string SilentSound::music_folder() const {
    return velmora_path("web/music").string();
}

}  // namespace bw::desktop
