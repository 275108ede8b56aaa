/*
 * Turns game events into sound through SDL_mixer. An effect request is checked against the
 * settings, synthesised by render into a WAV image and cached as a mixer chunk by name and volume.
 * Music runs in a loop across two threads: load_track starts a file, the mixer's audio thread
 * reports its end, and the host's post function brings that report back to track_finished, which
 * loads the next one. Managers share one reference-counted device, so chunks and music have to be
 * freed before the reference is given back.
 */
#include "desktop/sound_manager.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>

#include "base/paths.h"
#include "base/random.h"
#include "desktop/sound.h"
#include "desktop/texts.h"

namespace bw::desktop {

namespace {

// The one audio device of the process, shared by every manager. 44.1 kHz stereo suits the music;
// the mixer converts the effects' 22 050 Hz mono images once, when they enter the cache.
constexpr int DEVICE_RATE = 44100;
constexpr int DEVICE_CHANNELS = 2;
// Up to this many effects can overlap; with all channels busy the mixer refuses a further one and
// it is dropped.
constexpr int EFFECT_CHANNELS = 16;

// Held through the whole opening and closing, so a second user cannot see a half-open device.
std::mutex device_mutex;
int device_users = 0;

// The mixer calls its "music finished" hook from its audio thread when a track ends, and from the
// calling thread inside Mix_HaltMusic; only the first is news. The hook is a plain function, so the
// manager that plays music registers what to do under a lock of its own.
std::mutex hook_mutex;
std::function<void(int)> finished_hook;
// Lets a destructor clear the hook only if it is its own, since another manager may have
// registered since.
const void* hook_owner = nullptr;
std::atomic<bool> halting{false};
// Changes whenever a track is started or freed, so an end report still waiting in the event queue
// can be told from one about the current track.
std::atomic<int> music_generation{0};

void on_music_finished() {
    if (halting) return;
    // The hook is copied under the lock and called after it is released, so it never runs with
    // hook_mutex held.
    std::function<void(int)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = finished_hook;
    }
    if (hook) hook(music_generation.load());
}

// Each success must be matched by one release_device. A failed opening undoes its steps and leaves
// the count at 0, so a later call tries again.
bool acquire_device() {
    std::lock_guard lock(device_mutex);
    if (device_users > 0) {
        ++device_users;
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // The result is not checked because effects work without MP3 support; start_music asks for it
    // separately.
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(DEVICE_RATE, AUDIO_S16SYS, DEVICE_CHANNELS, 1024) != 0) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Mix_AllocateChannels(EFFECT_CHANNELS);
    Mix_HookMusicFinished(on_music_finished);
    device_users = 1;
    return true;
}

// With two users the first release takes the count from 2 to 1 and returns; the second closes
// everything, in the reverse order of opening.
void release_device() {
    std::lock_guard lock(device_mutex);
    if (device_users == 0 || --device_users > 0) return;
    Mix_HookMusicFinished(nullptr);
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class OneShot : public wxTimer {
  public:
    std::function<void()> fn;
    void Notify() override {
        // The callback is moved out before it runs, so it may schedule another call on this same
        // timer without destroying itself.
        auto f = std::move(fn);
        fn = nullptr;
        if (f) f();
    }
};

}  // namespace

bool music_backend_available() {
    return (Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) != 0;
}

std::optional<double> music_duration(const std::filesystem::path& file) {
    // The mixer decodes into the device's format, so it needs the device open.
    if (!acquire_device()) return std::nullopt;
    // Stays empty when the file does not load or the mixer reports a length of zero or less, its
    // answer for an unknown one.
    std::optional<double> seconds;
    if (Mix_Music* music = Mix_LoadMUS(file.string().c_str())) {
        const double s = Mix_MusicDuration(music);
        if (s > 0) seconds = s;
        Mix_FreeMusic(music);
    }
    release_device();
    return seconds;
}

// Keeps a reference to `settings`, which must outlive the manager. The device is not opened here
// but by the first effect or music start.
GameSound::GameSound(wxWindow*, Json& settings, std::function<void()> save, bool screen_reader, Host host)
    : settings_(settings), save_(std::move(save)), host_(std::move(host)) {
    sound_defaults(settings_, screen_reader);
    if (!host_.post) {
        host_.post = [](std::function<void()> fn) {
            if (wxTheApp) {
                wxTheApp->CallAfter(fn);
            } else {
                fn();
            }
        };
    }
    if (!host_.later) {
        auto timer = std::make_shared<OneShot>();
        timer_ = timer;
        // The lambda holds a plain pointer; timer_ owns the timer. A new call replaces a pending
        // one, and the delay is at least 1 ms because wxTimer reads -1 as "keep the old interval".
        host_.later = [t = timer.get()](int ms, std::function<void()> fn) {
            t->Stop();
            t->fn = std::move(fn);
            t->StartOnce(std::max(1, ms));
        };
    }
    if (host_.music_folder.empty()) host_.music_folder = velmora_path("web/music");
    const auto n = static_cast<int64_t>(playlist().size());
    // A given index wraps: 7 in a list of 5 starts at 2. The playlist must not be empty.
    track_ = host_.first_track ? *host_.first_track % playlist().size()
                               : static_cast<size_t>(Random().randint(0, n - 1));
}

// Unregisters the hook first, then frees music and chunks while the mixer is still open. Calls
// already queued find alive_ expired and do nothing.
GameSound::~GameSound() {
    if (timer_) static_cast<OneShot*>(timer_.get())->Stop();
    {
        std::lock_guard lock(hook_mutex);
        if (hook_owner == this) {
            finished_hook = nullptr;
            hook_owner = nullptr;
        }
    }
    free_music();
    for (auto& [key, chunk] : cache_)
        Mix_FreeChunk(chunk);
    if (device_) release_device();
}

bool GameSound::open_device() {
    if (device_) return true;
    if (no_device_) return false;
    device_ = acquire_device();
    no_device_ = !device_;
    return device_;
}

void GameSound::defaults(Json& settings, bool screen_reader) {
    sound_defaults(settings, screen_reader);
}

// A value out of range is clamped, so 1.4 gives 1.0; NaN or infinity gives the fallback.
double GameSound::volume_of(const char* key, double fallback) const {
    double v = num_of(settings_, key, fallback);
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : fallback;
}

void GameSound::play(const std::string& name) {
    if (name.empty() || !effects_on() || !sounds().contains(name)) return;
    if (host_.played) host_.played(name);
    if (!open_device()) return;
    const double volume = volume_of("effects_volume", 0.7);
    // The volume is part of the key because it is rendered into the samples. It is rounded to
    // thousandths: 0.7 and 0.7004 share the entry 700.
    const std::pair<std::string, int> key{name, static_cast<int>(std::lround(volume * 1000))};
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        const std::string wav = render(name, volume);
        // SDL reads from `wav` without copying it, so the string must live until the chunk is
        // loaded; the 1 below makes the loader close the stream.
        SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
        Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
        if (!chunk) return;
        it = cache_.emplace(key, chunk).first;
    }
    Mix_PlayChannel(-1, it->second, 0);
}

void GameSound::respond(const std::string& action, const Json& reply, int64_t unread_before) {
    std::optional<std::string> name = sound_for(action, reply, unread_before);
    if (action == "open_night" && flag_of(reply, "ok")) {
        // The opening sound goes first and the reply's own sound follows 850 ms later, so the two
        // do not start together.
        play("night_open");
        if (name) {
            std::weak_ptr<int> alive = alive_;
            host_.later(850, [this, alive, n = *name] {
                if (alive.lock()) play(n);
            });
        }
        return;
    }
    if (name) play(*name);
}

bool GameSound::music_on() const {
    return flag_of(settings_, "music", true);
}

bool GameSound::effects_on() const {
    return flag_of(settings_, "effects", true);
}

void GameSound::set(const char* key, Json value) {
    settings_[key] = std::move(value);
    if (save_) save_();
}

void GameSound::set_music(bool on) {
    set("music", on);
    if (on) {
        start_music();
    } else {
        stop_music();
    }
}

void GameSound::set_effects(bool on) {
    set("effects", on);
}

// The setting is stored even with no track loaded; load_track applies it later. On the mixer's
// scale of 128, 0.4 becomes 51.
void GameSound::set_music_volume(double volume) {
    set("music_volume", std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.4);
    if (music_)
        Mix_VolumeMusic(static_cast<int>(std::lround(volume_of("music_volume", 0.4) * MIX_MAX_VOLUME)));
}

void GameSound::set_effects_volume(double volume) {
    set("effects_volume", std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.7);
    // Lets the player hear the new level at once; silent when effects are off.
    play("buy");
}

void GameSound::start_music() {
    if (!music_on() || !music_backend_available() || !open_device()) return;
    {
        std::lock_guard lock(hook_mutex);
        std::weak_ptr<int> alive = alive_;
        auto post = host_.post;
        finished_hook = [this, alive, post](int generation) {
            // Runs on the audio thread, so it only posts. The checks for a living manager and a
            // current generation are made later, when the posted call runs.
            post([this, alive, generation] {
                if (alive.lock() && generation == music_generation.load()) track_finished();
            });
        };
        hook_owner = this;
    }
    load_track();
}

void GameSound::free_music() {
    if (!music_) return;
    // Mix_HaltMusic calls the finished hook itself; the flag keeps a deliberate stop from being
    // taken for a track's end and starting the next one.
    halting = true;
    Mix_HaltMusic();
    Mix_FreeMusic(music_);
    halting = false;
    music_ = nullptr;
    ++music_generation;
}

void GameSound::load_track() {
    free_music();
    const size_t n = playlist().size();
    // Tries the files from track_ onwards and wraps: with 4 files and track_ 3 the order is 3, 0,
    // 1, 2. If none loads, track_ stays as it was.
    for (size_t i = 0; i < n && !music_; ++i) {
        const size_t index = (track_ + i) % n;
        const std::filesystem::path file = host_.music_folder / playlist()[index];
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        music_ = Mix_LoadMUS(file.string().c_str());
        if (music_) track_ = index;
    }
    if (!music_ || !music_on()) return;
    Mix_VolumeMusic(static_cast<int>(std::lround(volume_of("music_volume", 0.4) * MIX_MAX_VOLUME)));
    // Raised before playing, so even a very short track reports its end under its own number.
    ++music_generation;
    if (Mix_PlayMusic(music_, 0) != 0) free_music();
}

void GameSound::track_finished() {
    if (!music_) return;
    track_ = (track_ + 1) % playlist().size();
    load_track();
}

std::string GameSound::next_track() {
    track_ = (track_ + 1) % playlist().size();
    // With music off only the index moves. With it on, load_track may skip unusable files, so the
    // name returned is read afterwards.
    if (music_on()) {
        stop_music();
        start_music();
    }
    return playlist()[track_];
}

void GameSound::stop_music() {
    free_music();
}

bool GameSound::music_playing() const {
    return music_ && Mix_PlayingMusic();
}

bool GameSound::effects_playing() const {
    // Counts every channel of the shared device, so effects of another manager are included.
    return device_ && Mix_Playing(-1) > 0;
}

std::string GameSound::track() const {
    return music_ ? playlist()[track_] : "";
}

std::string GameSound::music_folder() const {
    return host_.music_folder.string();
}

std::unique_ptr<SoundManager> make_sound(wxWindow* parent, Json& settings, std::function<void()> save,
                                         bool screen_reader) {
    return std::make_unique<GameSound>(parent, settings, std::move(save), screen_reader);
}

}  // namespace bw::desktop
