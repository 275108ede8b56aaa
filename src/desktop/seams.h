// The two services a window uses beside its pages: the sound manager (effects after a reply, music,
// volumes; desktop/sound_manager.h) and the frame clock of the neon decorations (desktop/neon.h). Each
// is a small interface, so a window and its tests can hold a stand-in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

namespace bw::desktop {

class SoundManager {
  public:
    virtual ~SoundManager() = default;
    // Fills the sound keys of the settings record (music, effects and their volumes).
    virtual void defaults(Json& settings, bool screen_reader) = 0;
    // Plays what fits a reply: `unread_before` is the club's unread count before the request.
    virtual void respond(const std::string& action, const Json& reply, int64_t unread_before) = 0;
    virtual void play(const std::string& sound) = 0;
    virtual bool music_on() const = 0;
    virtual bool effects_on() const = 0;
    virtual void set_music(bool on) = 0;
    virtual void set_effects(bool on) = 0;
    virtual void set_music_volume(double volume) = 0;
    virtual void set_effects_volume(double volume) = 0;
    // Moves to the next playlist entry (and plays it when music is on); its file name.
    virtual std::string next_track() = 0;
    // Plays the current track when music is on and can play; the launcher calls it as the window opens.
    virtual void start_music() = 0;
    virtual void stop_music() = 0;
    // The playlist entry now playing ("" when none).
    virtual std::string track() const = 0;
    // The folder of the music files and their credits.
    virtual std::string music_folder() const = 0;
};

class Animator {
  public:
    virtual ~Animator() = default;
    // Every decoration looks at the motion setting again.
    virtual void recheck() = 0;
};

// No decorations: the window of a screen-reader or high-contrast player.
class NoAnimator : public Animator {
  public:
    void recheck() override {}
};

}  // namespace bw::desktop
