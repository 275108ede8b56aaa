// The game's sound effects and music list without any audio device: the tone recipes, their synthesis
// into a WAV image, which sound a reply or a notification plays, and the sound settings' defaults.
// The browser page carries the same recipes and the same noise generator, so the game sounds the same
// in both; change them together. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bw::desktop {

inline constexpr int RATE = 22050;

enum class Wave { SINE, SQUARE, TRIANGLE, SAW, NOISE };

struct Tone {
    double start;     // seconds
    double duration;  // seconds
    double f0;        // Hz at the start
    double f1;        // Hz at the end (a linear sweep)
    Wave wave;
    double volume;  // 0-1
};

// Every recipe by its name.
const std::map<std::string, std::vector<Tone>>& sounds();
// The sound of each successful action that has one.
const std::map<std::string, std::string>& action_sounds();
// The music files in playing order.
const std::vector<std::string>& playlist();

// The 16-bit samples of a recipe at `volume` (clamped to 0-1). REQUIRES: the name is a recipe.
std::vector<int16_t> render_samples(const std::string& name, double volume);
// The same samples as a WAV image: one channel, 16-bit little-endian, RATE Hz. Throws
// std::out_of_range for a name that is not a recipe.
std::string render(const std::string& name, double volume);

// The sound for a new notification's text, keyed by texts in the calling thread's language.
std::string notification_sound(const std::string& text);
// The sound for a reply to `action`; nullopt for silence. `previous_unread`: the club's unread count
// before the request.
std::optional<std::string> sound_for(const std::string& action, const Json& reply, int64_t previous_unread);
// Fills the missing sound settings (music, effects and their volumes); returns the same record.
Json& sound_defaults(Json& settings, bool screen_reader);

}  // namespace bw::desktop
