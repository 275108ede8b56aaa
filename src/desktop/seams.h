// The two services the main window uses but that arrive with their own pieces of work: the sound
// manager (effects after a reply, music, volumes) and the neon animator. Each is a small interface with
// a silent stand-in, so the window is complete without them and they slot in later. The stand-ins keep
// the settings they are given, so the menus behave the same with or without sound.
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
    virtual void next_track() = 0;
    virtual void stop_music() = 0;
    // The playlist entry now playing ("" when none).
    virtual std::string track() const = 0;
    // The folder of the music files and their credits.
    virtual std::string music_folder() const = 0;
};

// Plays nothing; keeps the switches and volumes in the settings record and saves it through `save`.
class SilentSound : public SoundManager {
  public:
    SilentSound(Json& settings, std::function<void()> save) : settings_(settings), save_(std::move(save)) {}
    void defaults(Json& settings, bool screen_reader) override;
    void respond(const std::string&, const Json&, int64_t) override {}
    void play(const std::string&) override {}
    bool music_on() const override;
    bool effects_on() const override;
    void set_music(bool on) override;
    void set_effects(bool on) override;
    void set_music_volume(double volume) override;
    void set_effects_volume(double volume) override;
    void next_track() override {}
    void stop_music() override {}
    std::string track() const override { return ""; }
    std::string music_folder() const override;

  private:
    void set(const char* key, Json value);
    Json& settings_;
    std::function<void()> save_;
};

class Animator {
  public:
    virtual ~Animator() = default;
    // Every decoration looks at the motion setting again.
    virtual void recheck() = 0;
};

// No decorations: the window of a screen-reader or high-contrast player, and every window until the
// neon decorations arrive.
class NoAnimator : public Animator {
  public:
    void recheck() override {}
};

}  // namespace bw::desktop
