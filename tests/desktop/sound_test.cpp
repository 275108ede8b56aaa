// Sound effects and music: the synthesis of every recipe (compared with the browser page's numbers),
// which reply and which notification sound plays in both languages, the settings' defaults, and real
// playback through SDL's file-writing audio driver: the effect's samples in the written output, music
// from the first playlist file that exists, the next track after one ends, and silence without any
// audio device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/i18n.h"
#include "base/json.h"
#include "desktop/sound.h"
#include "desktop/sound_manager.h"

namespace bw::desktop {
namespace {

namespace fs = std::filesystem;

// FNV-1a over the samples in 32 bits, taking the low byte of each sample first on every machine.
// It depends on the order of the samples as well as their values, so one changed or swapped sample
// shows up with near certainty. An empty vector gives the starting value.
uint32_t fnv1a(const std::vector<int16_t>& samples) {
    uint32_t h = 2166136261u;
    for (int16_t s : samples) {
        // The cast to unsigned keeps the sign out of the shift: -2 becomes 0xFFFE and is fed in as
        // 0xFE, then 0xFF.
        const auto v = static_cast<uint16_t>(s);
        for (uint8_t byte : {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}) {
            h ^= byte;
            // The product wraps modulo 2^32, which is well defined because h is unsigned.
            h *= 16777619u;
        }
    }
    return h;
}

// The largest distance from zero. Samples are widened to int before abs, since -32768 has no
// positive counterpart in 16 bits. An empty vector gives 0, the same as silence.
int peak_of(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

// One recipe at one volume with the length, peak and checksum its render must have. Volume leaves
// the length alone and scales the peak: attack_fail goes from 6941 to 4859, which is 6941 x 0.7 =
// 4858.7 rounded. Any change to a recipe needs new numbers for both of its rows.
struct RenderCase {
    const char* name;
    double volume;
    size_t samples;
    int peak;
    uint32_t checksum;
};

// Computed by the browser page's own renderSamples (in double precision), so both clients agree.
// clang-format off
const RenderCase RENDER_CASES[] = {
        {"attack_fail", 1, 8158, 6941, 1472705736u},
        {"attack_fail", 0.7, 8158, 4859, 3296466829u},
        {"attack_success", 1, 7056, 6455, 1552974385u},
        {"attack_success", 0.7, 7056, 4519, 562812428u},
        {"attacked", 1, 11907, 6761, 3676269649u},
        {"attacked", 0.7, 11907, 4733, 906792733u},
        {"buy", 1, 4851, 5177, 1945348816u},
        {"buy", 0.7, 4851, 3624, 3204911436u},
        {"error", 1, 5733, 6471, 689583704u},
        {"error", 0.7, 5733, 4530, 659018585u},
        {"fire", 1, 6615, 12325, 3880729326u},
        {"fire", 0.7, 6615, 8628, 936521376u},
        {"game_over", 1, 48951, 14057, 1993930668u},
        {"game_over", 0.7, 48951, 9840, 2298621391u},
        {"hire", 1, 6615, 11194, 943826365u},
        {"hire", 0.7, 6615, 7836, 3000847500u},
        {"login", 1, 7938, 10977, 1776031772u},
        {"login", 0.7, 7938, 7684, 3331195118u},
        {"night_open", 1, 17640, 24429, 2399379857u},
        {"night_open", 0.7, 17640, 17100, 3376866503u},
        {"raid", 1, 26901, 7292, 1170718938u},
        {"raid", 0.7, 26901, 5104, 3311591072u},
        {"report_bad", 1, 17199, 5407, 435536316u},
        {"report_bad", 0.7, 17199, 3784, 357329301u},
        {"report_good", 1, 13450, 12013, 2340243832u},
        {"report_good", 0.7, 13450, 8409, 1369973692u},
        {"strike", 1, 28003, 21483, 3900001622u},
        {"strike", 0.7, 28003, 15038, 2626519550u},
        {"upgrade", 1, 8820, 11896, 2973652956u},
        {"upgrade", 0.7, 8820, 8327, 4229102246u},
};
// clang-format on

TEST(SoundRender, EveryRecipeMatchesTheBrowserPage) {
    // Each recipe has two rows, at full volume and at 0.7, so a recipe added without rows fails
    // here.
    EXPECT_EQ(sounds().size() * 2, std::size(RENDER_CASES));
    for (const RenderCase& c : RENDER_CASES) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.volume));
        const std::vector<int16_t> samples = render_samples(c.name, c.volume);
        // Length and peak are compared before the checksum because they hint at what went wrong; a
        // checksum only says that something differs.
        EXPECT_EQ(samples.size(), c.samples);
        EXPECT_EQ(peak_of(samples), c.peak);
        EXPECT_EQ(fnv1a(samples), c.checksum);
    }
}

TEST(SoundRender, VolumeIsClampedAndZeroIsFullLengthSilence) {
    // 0.2 s of tones and 0.02 s of tail: the integer part of 0.22 x 22050.
    EXPECT_EQ(render_samples("buy", 1).size(), 4851u);
    // Volume zero still renders every sample, so the sound keeps its length and only its level
    // drops.
    const std::vector<int16_t> silent = render_samples("raid", 0);
    EXPECT_EQ(silent.size(), render_samples("raid", 1).size());
    EXPECT_EQ(peak_of(silent), 0);
    // Volumes above 1 act as 1 and those below 0 act as 0; without the lower limit, -1 would give
    // the same wave upside down at full loudness.
    EXPECT_EQ(render_samples("raid", 2.5), render_samples("raid", 1));
    EXPECT_EQ(peak_of(render_samples("raid", -1)), 0);
    // The noise generator starts anew at every render.
    EXPECT_EQ(render("attack_success", 0.7), render("attack_success", 0.7));
}

TEST(SoundRender, WavImageHeaderAndSamples) {
    const std::string wav = render("error", 0.5);
    const std::vector<int16_t> samples = render_samples("error", 0.5);
    // Reads a little-endian number from its highest byte down: 22050 is stored as 22 56 00 00 in
    // hex and comes back as 0x5622. Each char is cast to uint8_t first, because a signed char of
    // 0x80 or more would spread its sign over the bytes above it.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(wav[at + i]);
        return v;
    };
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8);
    };
    // A header of 44 bytes, then two bytes per sample. This is an ASSERT because the reads below
    // index the string directly and a shorter image would send them past its end.
    ASSERT_EQ(wav.size(), 44 + samples.size() * 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first eight bytes, that is the tag and the size field itself.
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 1);  // mono
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), samples.size() * 2);
    // Sample i starts at byte 44 + 2 * i, so sample 100 is at 244. The first and last samples
    // catch a shift at either end, and the cast back to int16_t restores negative values.
    for (size_t i : {size_t(0), size_t(100), samples.size() - 1})
        EXPECT_EQ(static_cast<int16_t>(u16(44 + 2 * i)), samples[i]) << i;
    EXPECT_THROW(render("no_such_sound", 1), std::out_of_range);
}

// The club part of a reply, with at most one notification. An empty text leaves the list empty
// instead of adding a blank entry.
Json club_with(int64_t unread, const std::string& newest, bool game_over = false) {
    Json notes = Json::array();
    if (!newest.empty()) notes.push_back(Json{{"text", newest}, {"read", false}});
    return Json{{"unread", unread}, {"notifications", notes}, {"game_over", game_over}};
}

// One reply and the sound it must choose.
struct ReplyCase {
    std::string label;
    std::string action;
    Json reply_pl;
    Json reply_en;  // null: the same reply
    // The unread count known before the reply came. A notification is heard only when the reply's
    // count is higher.
    int64_t before;
    std::string sound;  // "": silence
};

TEST(SoundChoice, RepliesInBothLanguages) {
    // These replies also fix which sound wins: the end of the game beats a raid and a loss, a raid
    // beats a profit of 500, and a profit of exactly 0 still counts as good.
    auto night = [](double profit, Json events, bool over = false) {
        return Json{{"ok", true},
                    {"club", club_with(0, "", over)},
                    {"report", {{"profit", profit}, {"events", events}}}};
    };
    // The unread count is 3 here, so a case with 1 before has fresh news and a case with 3 has
    // none. Fresh news wins over the action's own sound: a purchase whose reply tells of an
    // arrested dealer plays "raid", not "buy".
    auto news = [](const std::string& text) { return Json{{"ok", true}, {"club", club_with(3, text)}}; };
    const Json ok{{"ok", true}, {"club", club_with(0, "")}};
    // clang-format off
    const std::vector<ReplyCase> cases = {
        {"failed reply", "buy_stock", Json{{"ok", false}, {"error", "x"}}, nullptr, 0, "error"},
        {"failed attack is an error", "attack", Json{{"ok", false}, {"success", true}}, nullptr, 0, "error"},
        {"attack that worked", "attack", Json{{"ok", true}, {"success", true}}, nullptr, 0, "attack_success"},
        {"attack with success false", "attack", Json{{"ok", true}, {"success", false}}, nullptr, 0, "attack_fail"},
        {"attack without success", "attack", Json{{"ok", true}}, nullptr, 0, "attack_fail"},
        {"talks that worked", "strike_negotiate", Json{{"ok", true}, {"success", true}}, nullptr, 0, "report_good"},
        {"talks that failed", "strike_negotiate", Json{{"ok", true}, {"success", false}}, nullptr, 0, "report_bad"},
        {"night with a raid", "open_night", night(500, {"Goście bawią się", "NALOT! Kara: 300 NC"}),
         night(500, {"RAID! Fine: 300 NC"}), 0, "raid"},
        {"night with a profit", "open_night", night(0, {"spokojnie"}), nullptr, 0, "report_good"},
        {"night with a loss", "open_night", night(-1, Json::array()), nullptr, 0, "report_bad"},
        {"last night", "open_night", night(-1, {"NALOT"}, true), nullptr, 0, "game_over"},
        {"purchase", "buy_stock", ok, nullptr, 0, "buy"},
        {"raise", "raise_wage", ok, nullptr, 0, "hire"},
        {"style", "style", ok, nullptr, 0, "upgrade"},
        {"demands met", "strike_accept", ok, nullptr, 0, "report_good"},
        {"price change is quiet", "set_price", ok, nullptr, 0, ""},
        {"poll without news is quiet", "state", ok, nullptr, 0, ""},
        {"news already counted", "state", news("KONTROLA POLICJI!"), news("POLICE CONTROL!"), 3, ""},
        {"night ended with a loss", "state",
         news("Noc się skończyła. Przychód 100 NC, wynik -250 NC. Raport jest w zakładce Pulpit."),
         news("The night is over. Revenue 100 NC, result -250 NC. The report is on the Dashboard tab."), 1, "report_bad"},
        {"night ended with a profit", "state",
         news("Noc się skończyła. Przychód 900 NC, wynik +250 NC. Raport jest w zakładce Pulpit."),
         news("The night is over. Revenue 900 NC, result +250 NC. The report is on the Dashboard tab."), 1, "report_good"},
        {"police control", "state", news("KONTROLA POLICJI! Kara 500 NC."), news("POLICE CONTROL! Fine 500 NC."), 1, "raid"},
        {"dealer arrested", "buy_stock", news("Policja zatrzymała twojego dilera: Zenek."),
         news("The police arrested your dealer: Zenek."), 1, "raid"},
        {"night begun", "state", news("Noc się zaczęła (22:00)."), news("The night has begun (22:00)."), 1, "night_open"},
        {"strike", "state", news("Barmani rozpoczęli strajk!"), news("Your bartenders went on strike!"), 1, "strike"},
        {"news of an attack", "hire", news("Ktoś obrzucił klub jajkami."), news("Someone threw eggs at the club."), 1,
         "attacked"},
    };
    // clang-format on
    for (const ReplyCase& c : cases) {
        for (const char* lang : {"pl", "en"}) {
            SCOPED_TRACE(c.label + " (" + lang + ")");
            // The language is set before sound_for runs, because the key texts are matched in the
            // current language.
            Using in(lang);
            const Json& reply = std::string(lang) == "en" && !c.reply_en.is_null() ? c.reply_en : c.reply_pl;
            // No sound at all comes back as an empty optional, which is compared as "".
            EXPECT_EQ(sound_for(c.action, reply, c.before).value_or(""), c.sound);
        }
    }
}

TEST(SoundChoice, KeyTextsFollowTheLanguage) {
    Using en("en");
    // A Polish key text in an English client is just news; the strike words count in both.
    EXPECT_EQ(notification_sound("Noc się zaczęła (22:00)."), "attacked");
    EXPECT_EQ(notification_sound("The night has begun (22:00)."), "night_open");
    EXPECT_EQ(notification_sound("Barmani strajkują"), "strike");
}

TEST(SoundSettings, DefaultsFillOnlyWhatIsMissing) {
    Json reader = Json::object();
    // The second argument being true turns the music off by default but leaves the effects on. The
    // object is filled in place and also returned, which the next check uses.
    sound_defaults(reader, true);
    EXPECT_EQ(reader,
              (Json{{"music", false}, {"effects", true}, {"music_volume", 0.4}, {"effects_volume", 0.7}}));
    Json sighted = Json::object();
    EXPECT_TRUE(sound_defaults(sighted, false)["music"].get<bool>());
    // Only the effects volume is missing, so only that is added. The music stays on although the
    // same argument would have switched it off by default.
    Json kept{{"music", true}, {"effects", false}, {"music_volume", 0.9}};
    sound_defaults(kept, true);
    EXPECT_EQ(kept,
              (Json{{"music", true}, {"effects", false}, {"music_volume", 0.9}, {"effects_volume", 0.7}}));
}

// ---- playback through SDL ----

// A scratch folder and an audio driver for one test; the file-writing driver's output is read back.
class SoundPlayback : public ::testing::Test {
  protected:
    // The driver and its output file are chosen through environment variables, which must be set
    // before a manager opens the audio. That is why each test makes its own manager in its body.
    void SetUp() override {
        // The process id and the test's name keep runs at the same time apart; whatever an earlier
        // run left under the same name is deleted first.
        dir_ = fs::temp_directory_path() / ("bw-sound-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "music");
        use_driver("disk");
        setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
    }
    // The managers are local to the tests, so they are gone before the folder is deleted. Clearing
    // the variables keeps later tests from inheriting the driver.
    void TearDown() override {
        fs::remove_all(dir_);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // Call this before making a manager; a test may override SetUp's choice this way.
    static void use_driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

    // The manager with a host whose posted and delayed calls the test runs itself.
    std::unique_ptr<GameSound> manager(std::optional<size_t> first_track = std::nullopt) {
        GameSound::Host host;
        // This can be called from the audio thread, so it only queues the call under the lock; the
        // call itself runs on the test's thread in run_posted.
        host.post = [this](std::function<void()> fn) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(fn));
        };
        // No timer runs. The delay and the call are kept for the test to check and run, and a
        // later request replaces an earlier one.
        host.later = [this](int ms, std::function<void()> fn) {
            later_ms_ = ms;
            later_ = std::move(fn);
        };
        host.music_folder = dir_ / "music";
        host.first_track = first_track;
        host.played = [this](const std::string& name) { played_.push_back(name); };
        // The manager writes its changes into the fixture's settings_, where the tests read them
        // back. The callbacks point to the fixture as well, so the manager must not outlive it.
        return std::make_unique<GameSound>(
            nullptr, settings_, [this] { ++saves_; }, false, std::move(host));
    }

    // Waits (at most 20 s) until `done` holds, running what the audio thread posted meanwhile.
    template <class F>
    bool wait_for(F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            // Posted calls run before the condition is checked, because the state waited for may
            // change only in them, such as the step to the next track.
            run_posted();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Giving up returns false, so a sound that never ends fails the test instead of hanging
        // it.
        return false;
    }
    // The queue is swapped out under the lock and run after it is released. A call that posts
    // again would otherwise lock the same mutex twice and block. Calls added meanwhile wait for
    // the next round.
    void run_posted() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(posted_);
        }
        for (auto& fn : now)
            fn();
    }

    // The left channel of the driver's 16-bit stereo output.
    std::vector<int16_t> output_left() const {
        // A file that doesn't exist gives an empty vector, and a cut-off last frame is dropped
        // because its read fails.
        std::ifstream in(dir_ / "out.raw", std::ios::binary);
        std::vector<int16_t> left;
        int16_t frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame))
            left.push_back(frame[0]);
        return left;
    }

    // A playlist file: a short test tone (0.4 s) or one of the game's own tracks.
    void put_track(const char* name, const char* from) {
        // "short" is a mark for the test tone, not a file name. The copy gets the given name, so
        // the tone can take the place of any playlist entry.
        const fs::path source = std::string(from) == "short"
                                    ? fs::path(BW_SOURCE_DIR) / "tests" / "desktop" / "fixtures" / "short.mp3"
                                    : fs::path(BW_SOURCE_DIR) / "velmora" / "web" / "music" / from;
        fs::copy_file(source, dir_ / "music" / name, fs::copy_options::overwrite_existing);
    }

    fs::path dir_;
    // Effects are at full volume so that the output can be compared with a render at 1.0.
    Json settings_ = Json{{"music", true}, {"effects", true}, {"music_volume", 0.4}, {"effects_volume", 1.0}};
    // Counts how often the manager asked for the settings to be saved.
    int saves_ = 0;
    // The names of the effects played, in order.
    std::vector<std::string> played_;
    // Empty while nothing has been put off for later.
    std::function<void()> later_;
    int later_ms_ = 0;
    // Guards posted_ only.
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// The best normalised correlation of `wanted` with the output at any offset; the output runs at twice
// the recipe's rate, so every second output sample is compared.
double best_match(const std::vector<int16_t>& out, const std::vector<int16_t>& wanted) {
    // Matching shapes give 1 whatever their loudness: wanted {1, 2} against {2, 0, 4, 0} has a dot
    // product of 10 and energies of 20 and 5, so 10 / sqrt(100) = 1. Starting from 0 means
    // opposite shapes count as no match.
    double best = 0;
    double wanted_energy = 0;
    for (int16_t w : wanted)
        wanted_energy += double(w) * w;
    // The offset moves one output sample at a time, so both halves of the doubled rate are tried.
    // Output shorter than twice the wanted samples never enters the loop and gives 0.
    for (size_t off = 0; off + 2 * wanted.size() <= out.size(); ++off) {
        double dot = 0, energy = 0;
        for (size_t k = 0; k < wanted.size(); ++k) {
            const double o = out[off + 2 * k];
            dot += o * wanted[k];
            energy += o * o;
        }
        // A silent stretch has no energy and would divide by zero, so it is skipped.
        if (energy > 0) best = std::max(best, dot / std::sqrt(energy * wanted_energy));
    }
    return best;
}

TEST_F(SoundPlayback, RaidReachesTheDeviceAndNothingWhenEffectsAreOff) {
    // The slice taken below needs at least 10000 samples; the raid has 26901. Comparing a part
    // keeps the search over every offset affordable.
    const std::vector<int16_t> raid = render_samples("raid", 1.0);
    // Two tones from the middle of the siren.
    const std::vector<int16_t> middle(raid.begin() + 8000, raid.begin() + 10000);
    {
        // The inner block ends the manager before the output file is read.
        auto sound = manager();
        sound->play("raid");
        ASSERT_TRUE(wait_for([&] { return !sound->effects_playing(); }));
    }
    const std::vector<int16_t> out = output_left();
    // The output runs at twice the recipe's rate, so the whole raid needs more than 2 x 26901
    // stereo frames.
    ASSERT_GT(out.size(), raid.size() * 2);
    EXPECT_GT(best_match(out, middle), 0.97);
    // At the chosen volume: not scaled twice, not clipped (the resampler may ring a little on the edges).
    EXPECT_GT(peak_of(out), peak_of(raid) * 0.85);
    // With the raid's peak of 7292, the output's peak has to lie between about 6198 and 9479.
    EXPECT_LT(peak_of(out), peak_of(raid) * 1.3);

    settings_["effects"] = false;
    // The first half's output is removed, so its raid can't be mistaken for sound made with the
    // effects off.
    fs::remove(dir_ / "out.raw");
    {
        auto sound = manager();
        sound->play("raid");
        sound->play("buy");
        EXPECT_FALSE(sound->effects_playing());
    }
    EXPECT_EQ(peak_of(output_left()), 0);
    // The list still holds only the first half's raid: with effects off, a sound is not even
    // reported as played.
    EXPECT_EQ(played_, std::vector<std::string>{"raid"});
}

TEST_F(SoundPlayback, MusicStartsWithTheOnlyFileThatExists) {
    put_track("oldskool.mp3", "oldskool.mp3");
    // Whatever index the search starts from, it has to pass over the missing files, going round
    // the end of the list if needed, and stop at index 2.
    for (size_t first = 0; first < playlist().size(); ++first) {
        SCOPED_TRACE(first);
        auto sound = manager(first);
        sound->start_music();
        EXPECT_EQ(sound->track(), "oldskool.mp3");
        // The index moves to the file that was found and doesn't stay where the search began.
        EXPECT_EQ(sound->track_index(), 2u);
        EXPECT_TRUE(sound->music_playing());
        sound->stop_music();
        EXPECT_FALSE(sound->music_playing());
        EXPECT_EQ(sound->track(), "");
    }
}

TEST_F(SoundPlayback, AFinishedTrackGivesWayToTheNextAndNextTrackSkipsMissingFiles) {
    // The short tone takes the name of the track at index 2, so the first track ends after 0.4 s.
    // The other two are full tracks and keep playing while the test checks them.
    put_track("oldskool.mp3", "short");
    put_track("potential_rap.mp3", "potential_rap.mp3");
    put_track("space_ranger.mp3", "space_ranger.mp3");
    auto sound = manager(2);
    sound->start_music();
    ASSERT_EQ(sound->track(), "oldskool.mp3");
    // The short track ends and the next one plays.
    ASSERT_TRUE(wait_for([&] { return sound->track() == "potential_rap.mp3"; }));
    EXPECT_TRUE(sound->music_playing());
    EXPECT_EQ(sound->next_track(), "space_ranger.mp3");  // wraps round
    EXPECT_TRUE(sound->music_playing());
    // Music off: nothing plays and the setting is saved; the index still moves.
    const int saves = saves_;
    // The count is taken just before the change, so the check below sees this one save whatever
    // happened earlier.
    sound->set_music(false);
    EXPECT_FALSE(sound->music_playing());
    EXPECT_FALSE(settings_["music"].get<bool>());
    EXPECT_EQ(saves_, saves + 1);
    // With the music off the index moves one step without looking for the file, so the name of a
    // missing track comes back while track() stays empty.
    EXPECT_EQ(sound->next_track(), "root_of_all_evil.mp3");
    EXPECT_EQ(sound->track(), "");
    // On again: root_of_all_evil.mp3 is missing, so the next file that exists plays.
    sound->set_music(true);
    EXPECT_EQ(sound->track(), "oldskool.mp3");
    sound->set_music_volume(7);
    // A volume of 7 is stored as the upper limit, 1.0.
    EXPECT_EQ(settings_["music_volume"], 1.0);
}

TEST_F(SoundPlayback, NightSoundsTwiceAndTheSecondComesLater) {
    // This test checks only the order of the names, so no written output is needed.
    use_driver("dummy");
    auto sound = manager();
    Json reply{
        {"ok", true}, {"club", club_with(0, "")}, {"report", {{"profit", -20}, {"events", Json::array()}}}};
    // The opening sound plays at once, while the result, here a loss of 20, is handed to the host
    // to play later.
    sound->respond("open_night", reply, 0);
    EXPECT_EQ(played_, std::vector<std::string>{"night_open"});
    // Calling an empty std::function throws, so the test stops here if nothing was put off.
    ASSERT_TRUE(later_);
    EXPECT_EQ(later_ms_, 850);
    // The test makes the delayed call itself instead of waiting 850 ms.
    later_();
    EXPECT_EQ(played_, (std::vector<std::string>{"night_open", "report_bad"}));
    // A refused night is one error at once.
    played_.clear();
    // Cleared so that the check after the refused night can prove nothing new was put off.
    later_ = nullptr;
    sound->respond("open_night", Json{{"ok", false}, {"error", "x"}}, 0);
    EXPECT_EQ(played_, std::vector<std::string>{"error"});
    EXPECT_FALSE(later_);
    // A changed effects volume is saved and heard at once.
    sound->set_effects_volume(0.25);
    EXPECT_EQ(settings_["effects_volume"], 0.25);
    // Changing the volume plays "buy" as a sample at the new level.
    EXPECT_EQ(played_.back(), "buy");
}

TEST_F(SoundPlayback, WithoutAnyAudioDeviceTheGameStaysSilentAndWorks) {
    use_driver("no-such-driver");
    put_track("oldskool.mp3", "short");
    auto sound = manager(0);
    sound->play("raid");
    // This reply has no report, so only the opening sound is expected in the list at the end.
    sound->respond("open_night", Json{{"ok", true}, {"club", club_with(0, "")}}, 0);
    sound->start_music();
    EXPECT_FALSE(sound->music_playing());
    EXPECT_FALSE(sound->effects_playing());
    EXPECT_EQ(sound->track(), "");
    sound->set_music(false);
    sound->set_music(true);
    // The index still moves from 0 to 1, although no track can play.
    EXPECT_EQ(sound->next_track(), "root_of_all_evil.mp3");
    EXPECT_TRUE(settings_["music"].get<bool>());
    // Switching the music off and on saves once each; stepping to the next track does not save.
    EXPECT_EQ(saves_, 2);
    // Without a device the effects are still reported to the host, so the choice of sounds can be
    // followed even in silence.
    EXPECT_EQ(played_, (std::vector<std::string>{"raid", "night_open"}));
}

TEST(SoundMusic, ThePlaylistFilesDecodeLastLongEnoughAndStaySmall) {
    // This test doesn't use the playback fixture, so it sets and clears the driver itself. The
    // dummy driver lets the files be decoded on a machine without a sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path folder = fs::path(BW_SOURCE_DIR) / "velmora" / "web" / "music";
    for (const std::string& name : playlist()) {
        SCOPED_TRACE(name);
        const fs::path file = folder / name;
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_LE(fs::file_size(file), 2'500'000u);
        std::ifstream in(file, std::ios::binary);
        // Zero-filled, so a file shorter than three bytes fails the comparison instead of leaving
        // unset memory to be read.
        char head[3] = {};
        in.read(head, 3);
        EXPECT_EQ(std::string(head, 3), "ID3");  // an MP3 with its tags, not a renamed WAV
        const std::optional<double> seconds = music_duration(file);
        // Checked before the value is read, because dereferencing an empty optional is undefined.
        ASSERT_TRUE(seconds.has_value());
        EXPECT_GE(*seconds, 90.0);
    }
    // A file that is not music gives an empty result instead of an exception.
    EXPECT_FALSE(music_duration(folder / "CREDITS.txt").has_value());
    EXPECT_NE(read_text(folder / "CREDITS.txt").find("oldskool.mp3"), std::string::npos);
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace bw::desktop
