// The desktop client's sound: effects after replies and background music, played through SDL2 and
// SDL2_mixer, which reach the system's sound server (the toolkit's own sound class is silent on current
// Linux). The audio device is opened on first use and shared by every manager of the process; without
// one the game stays silent and works. Managers live on the user-interface thread; the mixer's
// "music finished" call from its audio thread is handed back to that thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "desktop/seams.h"

class wxWindow;
struct Mix_Chunk;
struct _Mix_Music;  // NOLINT(bugprone-reserved-identifier): SDL_mixer's own name for Mix_Music

namespace bw::desktop {

// Whether music can be played here: the mixer decodes MP3.
bool music_backend_available();
// The length in seconds of a music file as the mixer decodes it; nullopt when it cannot.
std::optional<double> music_duration(const std::filesystem::path& file);

class GameSound : public SoundManager {
  public:
    // What tests replace; the defaults use the toolkit's event queue and timers.
    struct Host {
        // Runs `fn` on the user-interface thread; callable from any thread.
        std::function<void(std::function<void()>)> post;
        // Runs `fn` on the user-interface thread after `ms` milliseconds (one pending call at a time).
        std::function<void(int ms, std::function<void()>)> later;
        std::filesystem::path music_folder;  // empty: velmora's web/music
        std::optional<size_t> first_track;   // empty: a uniform random playlist index
        // Told the name of every effect about to play (whether or not a device takes it).
        std::function<void(const std::string&)> played;
    };

    GameSound(wxWindow* parent, Json& settings, std::function<void()> save, bool screen_reader,
              Host host = {});
    ~GameSound() override;
    GameSound(const GameSound&) = delete;
    GameSound& operator=(const GameSound&) = delete;

    void defaults(Json& settings, bool screen_reader) override;
    void respond(const std::string& action, const Json& reply, int64_t unread_before) override;
    void play(const std::string& sound) override;
    bool music_on() const override;
    bool effects_on() const override;
    void set_music(bool on) override;
    void set_effects(bool on) override;
    void set_music_volume(double volume) override;
    void set_effects_volume(double volume) override;
    std::string next_track() override;
    void start_music() override;
    void stop_music() override;
    std::string track() const override;
    std::string music_folder() const override;

    // The playlist index of the current track.
    size_t track_index() const { return track_; }
    // A track is loaded and the mixer plays it.
    bool music_playing() const;
    // Some effect is still sounding.
    bool effects_playing() const;
    // The mixer reported the end of the current track (what its audio thread posts).
    void track_finished();

  private:
    void set(const char* key, Json value);
    void load_track();
    void free_music();
    double volume_of(const char* key, double fallback) const;

    Json& settings_;
    std::function<void()> save_;
    Host host_;
    bool device_ = false;     // holds a reference to the shared audio device
    bool no_device_ = false;  // opening failed once; stay silent
    std::map<std::pair<std::string, int>, Mix_Chunk*> cache_;
    _Mix_Music* music_ = nullptr;
    size_t track_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<void> timer_;  // the toolkit's one-shot timer behind the default `later`

    bool open_device();
};

// The manager a window owns.
std::unique_ptr<SoundManager> make_sound(wxWindow* parent, Json& settings, std::function<void()> save,
                                         bool screen_reader);

}  // namespace bw::desktop
