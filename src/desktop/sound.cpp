/*
 * Chooses a sound for a server reply and renders named tone recipes as 16-bit mono WAV data.
 * sound_for() turns an action and its reply into a recipe name or nothing, and the names it
 * returns are keys of sounds(). render() takes such a name, has render_samples() mix its tones and
 * puts the header in front. The tables are built on first use and then stay constant, and
 * rendering keeps no state between calls, so equal arguments give equal bytes.
 */
#include "desktop/sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "base/i18n.h"
#include "base/text.h"
#include "net/reply.h"

namespace bw::desktop {

namespace {

// Steady tones of one length and waveform at the given starts and pitches.
std::vector<Tone> steady(const std::vector<double>& starts, const std::vector<double>& pitches,
                         double duration, Wave wave, double volume) {
    // The loop runs over starts, so pitches needs at least as many entries. Both pitch ends are
    // the same, which makes the tone steady.
    std::vector<Tone> tones;
    for (size_t i = 0; i < starts.size(); ++i)
        tones.push_back({starts[i], duration, pitches[i], pitches[i], wave, volume});
    return tones;
}

// The starts of b are not shifted: they count from the beginning of the whole sound, not from the
// end of a.
std::vector<Tone> operator+(std::vector<Tone> a, const std::vector<Tone>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A tone lists start, duration, first and last pitch, wave and volume. "fire" slides from 440 to
// 196 Hz in 0.28 s. Tones may overlap, as the two at 0.3 s in "night_open" do, and are then
// summed. Noise tones have pitch 0 because that wave ignores the phase.
std::map<std::string, std::vector<Tone>> make_sounds() {
    using enum Wave;
    // clang-format off
    return {
        {"buy", {{0, 0.06, 988, 988, SQUARE, 0.22}, {0.06, 0.14, 1319, 1319, SQUARE, 0.22}}},
        {"hire", {{0, 0.1, 523, 523, TRIANGLE, 0.5}, {0.1, 0.18, 784, 784, TRIANGLE, 0.5}}},
        {"fire", {{0, 0.28, 440, 196, TRIANGLE, 0.5}}},
        {"upgrade", steady({0, 0.08, 0.16, 0.24}, {523, 659, 784, 1047}, 0.14, TRIANGLE, 0.45)},
        {"night_open", {{0, 0.25, 150, 40, SINE, 0.9}, {0.3, 0.25, 150, 40, SINE, 0.9},
                        {0.3, 0.06, 0, 0, NOISE, 0.12}, {0.6, 0.18, 880, 880, SQUARE, 0.1}}},
        {"report_good", {{0, 0.12, 523, 523, TRIANGLE, 0.5}, {0.12, 0.12, 659, 659, TRIANGLE, 0.5},
                         {0.24, 0.35, 784, 784, TRIANGLE, 0.5}}},
        {"report_bad", {{0, 0.18, 392, 392, SAW, 0.22}, {0.18, 0.18, 311, 311, SAW, 0.22},
                        {0.36, 0.4, 262, 262, SAW, 0.22}}},
        {"raid", steady({0, 0.2, 0.4, 0.6, 0.8, 1.0}, {700, 1000, 700, 1000, 700, 1000}, 0.2, SQUARE, 0.3)},
        {"error", {{0, 0.09, 160, 160, SQUARE, 0.28}, {0.12, 0.12, 120, 120, SQUARE, 0.28}}},
        {"login", {{0, 0.12, 660, 880, SINE, 0.45}, {0.12, 0.22, 990, 990, SINE, 0.45}}},
        {"game_over", steady({0, 0.32, 0.64, 0.96}, {392, 370, 349, 330}, 0.3, TRIANGLE, 0.45) +
                          std::vector<Tone>{{1.3, 0.9, 165, 82, SINE, 0.55}}},
        {"attack_success", {{0, 0.12, 0, 0, NOISE, 0.3}, {0.05, 0.25, 300, 900, SQUARE, 0.18}}},
        {"attack_fail", {{0, 0.35, 600, 180, SAW, 0.28}}},
        {"attacked", steady({0, 0.12, 0.3, 0.42}, {1200, 900, 1200, 900}, 0.1, SQUARE, 0.3)},
        {"strike", std::vector<Tone>{{0, 0.15, 2000, 2400, SINE, 0.3}, {0.2, 0.15, 2000, 2400, SINE, 0.3}} +
                       std::vector<Tone>{{0.45, 0.2, 120, 60, SINE, 0.9}, {0.75, 0.2, 120, 60, SINE, 0.9},
                                         {1.05, 0.2, 120, 60, SINE, 0.9}}},
    };
    // clang-format on
}

// The noise of the recipes: the browser page's generator, seeded with 7, so a noisy sound is identical
// in both clients and at every render. The page multiplies in double precision, which rounds the
// product before it is cut to 32 bits; that is done the same way here.
class Noise {
  public:
    // Returns a value from -1 up to but not including 1. From seed 7 the product is 7724619060,
    // the remainder 3429651764, and the result about 0.597.
    double next() {
        const double product = static_cast<double>(seed_) * 1103515245.0 + 12345.0;
        seed_ = static_cast<uint32_t>(std::fmod(product, 4294967296.0));
        return static_cast<double>(seed_) / 4294967296.0 * 2 - 1;
    }

  private:
    uint32_t seed_ = 7;
};

// Writes the lowest byte first, as WAV requires, whatever the machine's own byte order: 0x01020304
// becomes 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

const std::map<std::string, std::vector<Tone>>& sounds() {
    static const auto SOUNDS = make_sounds();
    return SOUNDS;
}

// sound_for() looks here last, after the cases that depend on the reply's contents.
const std::map<std::string, std::string>& action_sounds() {
    static const std::map<std::string, std::string> ACTION_SOUNDS = {{"buy_stock", "buy"},
                                                                     {"service", "buy"},
                                                                     {"space", "buy"},
                                                                     {"hire", "hire"},
                                                                     {"raise_wage", "hire"},
                                                                     {"fire", "fire"},
                                                                     {"buy_upgrade", "upgrade"},
                                                                     {"upgrade_level", "upgrade"},
                                                                     {"new_game", "upgrade"},
                                                                     {"style", "upgrade"},
                                                                     {"login", "login"},
                                                                     {"register", "login"},
                                                                     {"strike_accept", "report_good"}};
    return ACTION_SOUNDS;
}

const std::vector<std::string>& playlist() {
    static const std::vector<std::string> PLAYLIST = {"space_ranger.mp3", "root_of_all_evil.mp3",
                                                      "oldskool.mp3", "potential_rap.mp3"};
    return PLAYLIST;
}

std::vector<int16_t> render_samples(const std::string& name, double volume) {
    // An unknown name throws std::out_of_range.
    const std::vector<Tone>& tones = sounds().at(name);
    double length = 0;
    for (const Tone& t : tones)
        length = std::max(length, t.start + t.duration);
    // The buffer runs 0.02 s past the latest tone end: "buy" ends at 0.20 s and gets 0.22 s.
    std::vector<double> mix(static_cast<size_t>((length + 0.02) * RATE), 0.0);
    // One generator serves all tones of a sound, so their order decides which noise values each
    // gets.
    Noise noise;
    for (const Tone& t : tones) {
        const auto first = static_cast<size_t>(t.start * RATE);
        const auto count = static_cast<size_t>(t.duration * RATE);
        // The phase is summed in cycles, sample by sample, so a sliding pitch causes no jump in
        // the wave.
        double phase = 0;
        for (size_t k = 0; k < count && first + k < mix.size(); ++k) {
            const double time = static_cast<double>(k) / RATE;
            // The browser page computes the sweep in this order; keep it for equal samples.
            phase += (t.f0 + (t.f1 - t.f0) * static_cast<double>(k) / static_cast<double>(count)) / RATE;
            // Keeps the position within the current cycle: a phase of 2.75 gives 0.75.
            const double x = phase - std::floor(phase);
            double v = 0;
            switch (t.wave) {
                case Wave::SINE:
                    v = std::sin(2 * std::numbers::pi * x);
                    break;
                case Wave::SQUARE:
                    v = x < 0.5 ? 1 : -1;
                    break;
                case Wave::TRIANGLE:
                    // Falls from 1 at x = 0 to -1 at 0.5, then rises again, passing 0 at 0.75.
                    v = 4 * std::abs(x - 0.5) - 1;
                    break;
                case Wave::SAW:
                    v = 2 * x - 1;
                    break;
                case Wave::NOISE:
                    v = noise.next();
                    break;
            }
            // A rise over the first 5 ms avoids a click at the start; the decay brings the tone to
            // about 5% of its level by its end.
            const double envelope = std::min(1.0, time / 0.005) * std::exp(-3 * time / t.duration);
            mix[first + k] += v * t.volume * envelope;
        }
    }
    // Full volume peaks at 26213 and volume 0.4 at 10485. Clamping both the volume and the mix
    // keeps the result within 16 bits even where overlapping tones add up beyond 1.
    const double scale = 0.8 * std::clamp(volume, 0.0, 1.0) * 32767;
    std::vector<int16_t> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(mix[i], -1.0, 1.0) * scale);
    return out;
}

std::string render(const std::string& name, double volume) {
    const std::vector<int16_t> samples = render_samples(name, volume);
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string wav;
    wav.reserve(44 + data_bytes);
    wav += "RIFF";
    // This size leaves out the first 8 bytes, hence 36 of the 44 header bytes: 1000 samples give
    // 2000 data bytes and 2036 here.
    put_u32(wav, 36 + data_bytes);
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, 1);  // one channel
    put_u32(wav, RATE);
    put_u32(wav, RATE * 2);  // bytes per second
    put_u16(wav, 2);         // bytes per frame
    put_u16(wav, 16);        // bits per sample
    wav += "data";
    put_u32(wav, data_bytes);
    // The cast keeps the bit pattern of negative samples: -1 is written as FF FF.
    for (int16_t s : samples)
        put_u16(wav, static_cast<uint16_t>(s));
    return wav;
}

// Recognises a notification by its wording in the running language, since the phrases go through
// tr(). A minus right after the result word marks a losing night. Text that matches nothing gives
// "attacked".
std::string notification_sound(const std::string& text) {
    if (text.find(tr("KONTROLA POLICJI")) != std::string::npos || text.starts_with(tr("Policja zatrzymała")))
        return "raid";
    if (text.starts_with(tr("Noc się zaczęła"))) return "night_open";
    if (text.starts_with(tr("Noc się skończyła")))
        return text.find(tr("wynik -")) != std::string::npos ? "report_bad" : "report_good";
    std::string upper = text;
    // Only ASCII letters are raised, so the bytes of Polish letters stay intact and "Strajk" still
    // matches.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("STRAJK") != std::string::npos || upper.find("STRIKE") != std::string::npos)
        return "strike";
    return "attacked";
}

// The order of the checks is the priority: a failed reply, the outcome of an attack or
// negotiation, a new notification, the night's result, then the action table.
std::optional<std::string> sound_for(const std::string& action, const Json& reply, int64_t previous_unread) {
    if (!flag_of(reply, "ok")) return "error";
    const Json& success = part_of(reply, "success");
    // A success value that is not a boolean counts as a failure.
    const bool succeeded = success.is_boolean() && success.get<bool>();
    if (action == "attack") return succeeded ? "attack_success" : "attack_fail";
    if (action == "strike_negotiate") return succeeded ? "report_good" : "report_bad";
    const Json& club = part_of(reply, "club");
    const Json& notes = part_of(club, "notifications");
    // Only a rise in the unread count matters: from 2 to 3 the last note is used, while 3 to 3
    // falls through. The empty check guards back().
    if (int_of(club, "unread", 0) > previous_unread && notes.is_array() && !notes.empty())
        return notification_sound(text_of(notes.back(), "text"));
    if (action == "open_night" && club.is_object()) {
        // The end of the game outranks a raid, and a raid outranks the profit.
        if (flag_of(club, "game_over")) return "game_over";
        const Json& report = part_of(reply, "report");
        const Json& events = part_of(report, "events");
        if (events.is_array())
            for (const Json& e : events) {
                // An event that is not a string is searched as its JSON text, because get() would
                // throw on it.
                const std::string event = e.is_string() ? e.get<std::string>() : e.dump();
                if (event.find("NALOT") != std::string::npos || event.find("RAID") != std::string::npos)
                    return "raid";
            }
        // A profit of exactly 0 counts as good.
        return num_of(report, "profit", 0) >= 0 ? "report_good" : "report_bad";
    }
    auto it = action_sounds().find(action);
    if (it != action_sounds().end()) return it->second;
    return std::nullopt;
}

// Fills only absent keys and returns the same record. With a screen reader music starts switched
// off, while effects start on either way.
Json& sound_defaults(Json& s, bool screen_reader) {
    if (!s.is_object()) s = Json::object();
    if (!s.contains("music")) s["music"] = !screen_reader;
    if (!s.contains("effects")) s["effects"] = true;
    if (!s.contains("music_volume")) s["music_volume"] = 0.4;
    if (!s.contains("effects_volume")) s["effects_volume"] = 0.7;
    return s;
}

}  // namespace bw::desktop
