// Composes and renders the game's four background tracks from a seed: a spacey synth piece, a dark
// heavy one, an old-school chiptune and a hip-hop beat. Each is a loop of whole bars: the notes and the
// echoes that run past its end wrap round to its start, so the track plays on into itself without a
// seam. Writes 16-bit stereo WAV files at 44 100 Hz; tools/make_music.sh encodes them as MP3.
//     music_gen <seed> <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "base/random.h"

namespace {

constexpr int SR = 44100;
constexpr double PI = std::numbers::pi;

struct Stereo {
    std::vector<double> l, r;
    explicit Stereo(size_t n) : l(n, 0.0), r(n, 0.0) {}
    size_t size() const { return l.size(); }
};

double midi_hz(double note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12);
}

// ---- voices: a sample of an instrument at time t (seconds) into a note of a given length ----

using Voice = std::function<double(double t, double len, double hz)>;

double env_adsr(double t, double len, double a, double d, double s, double r) {
    double v;
    if (t < a) {
        v = t / a;
    } else if (t < a + d) {
        v = 1 - (1 - s) * (t - a) / d;
    } else {
        v = s;
    }
    if (t > len) v *= std::max(0.0, 1 - (t - len) / r);
    return v;
}

double saw(double phase) {
    return 2 * (phase - std::floor(phase)) - 1;
}

double square(double phase, double duty) {
    return phase - std::floor(phase) < duty ? 1 : -1;
}

double tri(double phase) {
    return 4 * std::abs(phase - std::floor(phase) - 0.5) - 1;
}

// A note into the loop buffer, wrapping round its end; `tail` is how long it may ring after `len`.
void add_note(Stereo& out, double start, double len, double tail, double hz, const Voice& voice, double gain,
              double pan) {
    const size_t n = out.size();
    const auto first = static_cast<size_t>(start * SR);
    const auto count = static_cast<size_t>((len + tail) * SR);
    const double gl = gain * std::cos((pan + 1) * PI / 4), gr = gain * std::sin((pan + 1) * PI / 4);
    for (size_t k = 0; k < count; ++k) {
        const double v = voice(static_cast<double>(k) / SR, len, hz);
        const size_t i = (first + k) % n;
        out.l[i] += v * gl;
        out.r[i] += v * gr;
    }
}

// Noise that is the same for a given seed.
struct NoiseSource {
    bw::Random rng;
    std::vector<double> table;
    explicit NoiseSource(const std::string& seed) : rng(seed), table(SR) {
        for (double& x : table)
            x = rng.uniform(-1, 1);
    }
    double at(double t) const { return table[static_cast<size_t>(t * SR) % table.size()]; }
};

// ---- effects that run round the loop (twice, so the tail of the end reaches the start) ----

void echo(Stereo& s, double seconds, double feedback, double mix) {
    const size_t n = s.size(), d = static_cast<size_t>(seconds * SR);
    std::vector<double> bl(d, 0.0), br(d, 0.0);
    Stereo wet(n);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (pass * n + i) % d;
            const double yl = bl[j], yr = br[j];
            // Ping-pong: each repeat changes side.
            bl[j] = s.r[i] + yr * feedback;
            br[j] = s.l[i] + yl * feedback;
            if (pass == 1) {
                wet.l[i] = yl;
                wet.r[i] = yr;
            }
        }
    for (size_t i = 0; i < n; ++i) {
        s.l[i] += wet.l[i] * mix;
        s.r[i] += wet.r[i] * mix;
    }
}

// A small Schroeder reverb: four combs and two all-passes per side.
void reverb(Stereo& s, double size, double mix) {
    const size_t n = s.size();
    auto side = [&](std::vector<double>& x, int spread) {
        const int combs[4] = {1557, 1617, 1491, 1422};
        const int passes[2] = {225, 556};
        std::vector<double> wet(n, 0.0);
        for (int c : combs) {
            std::vector<double> buf(static_cast<size_t>((c + spread) * size), 0.0);
            double low = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (size_t i = 0; i < n; ++i) {
                    const size_t j = (pass * n + i) % buf.size();
                    const double y = buf[j];
                    low = y * 0.6 + low * 0.4;
                    buf[j] = x[i] * 0.25 + low * 0.84;
                    if (pass == 1) wet[i] += y;
                }
        }
        for (int a : passes) {
            std::vector<double> buf(static_cast<size_t>(a + spread), 0.0);
            std::vector<double> outv(n);
            for (int pass = 0; pass < 2; ++pass)
                for (size_t i = 0; i < n; ++i) {
                    const size_t j = (pass * n + i) % buf.size();
                    const double b = buf[j];
                    const double y = -wet[i] + b;
                    buf[j] = wet[i] + b * 0.5;
                    if (pass == 1) outv[i] = y;
                }
            wet = outv;
        }
        for (size_t i = 0; i < n; ++i)
            x[i] += wet[i] * mix;
    };
    side(s.l, 0);
    side(s.r, 23);
}

// A one-pole low-pass run round the loop.
void lowpass(std::vector<double>& x, double hz) {
    const double a = 1 - std::exp(-2 * PI * hz / SR);
    double y = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (double& v : x) {
            y += a * (v - y);
            if (pass == 1) v = y;
        }
}

void mix_into(Stereo& out, const Stereo& part, double gain) {
    for (size_t i = 0; i < out.size(); ++i) {
        out.l[i] += part.l[i] * gain;
        out.r[i] += part.r[i] * gain;
    }
}

// ---- drums ----

Voice kick(double from, double to, double decay, double drive) {
    return [=](double t, double, double) {
        const double f = to + (from - to) * std::exp(-t * 30);
        const double phase = to * t + (from - to) * (1 - std::exp(-t * 30)) / 30;
        (void)f;
        return std::tanh(std::sin(2 * PI * phase) * drive) * std::exp(-t / decay);
    };
}

Voice snare(const NoiseSource& noise, double tone, double decay) {
    return [&noise, tone, decay](double t, double, double) {
        return (noise.at(t) * 0.8 + std::sin(2 * PI * tone * t) * 0.5) * std::exp(-t / decay);
    };
}

Voice hat(const NoiseSource& noise, double decay) {
    return [&noise, decay](double t, double, double) {
        // The difference of neighbouring noise samples keeps only the hiss.
        return (noise.at(t) - noise.at(t + 1.0 / SR)) * 0.5 * std::exp(-t / decay);
    };
}

// ---- the pieces ----

struct Piece {
    std::string file;
    double bpm;
    int bars;
    std::function<void(Stereo&, bw::Random&, double beat, int bars)> compose;
};

// A melody walking over a scale: mostly steps, sometimes leaps, resting now and then.
std::vector<int> walk(bw::Random& rng, const std::vector<int>& scale, int steps, double rest) {
    std::vector<int> notes;
    int degree = static_cast<int>(scale.size());
    for (int i = 0; i < steps; ++i) {
        if (rng.chance(rest)) {
            notes.push_back(-1);
            continue;
        }
        degree += static_cast<int>(rng.randint(-2, 2)) +
                  (rng.chance(0.15) ? static_cast<int>(rng.randint(-4, 4)) : 0);
        degree = std::clamp(degree, 0, static_cast<int>(scale.size()) * 2 - 1);
        const int octave = degree / static_cast<int>(scale.size());
        notes.push_back(scale[degree % scale.size()] + 12 * octave);
    }
    return notes;
}

void space_ranger(Stereo& out, bw::Random& rng, double beat, int bars) {
    const NoiseSource noise("space-noise");
    const double bar = 4 * beat;
    // A minor: Am - F - C - G, two bars each.
    const int roots[4] = {57, 53, 48, 55};
    const std::vector<std::vector<int>> chords = {{0, 3, 7, 10}, {0, 4, 7, 11}, {0, 4, 7, 14}, {0, 4, 7, 9}};
    Voice pad = [](double t, double len, double hz) {
        double v = 0;
        for (double d : {-0.11, 0.0, 0.13})
            v += saw(hz * (1 + d / 100) * t + d);
        return v / 3 * env_adsr(t, len, 0.8, 0.5, 0.8, 1.5);
    };
    Voice arp = [](double t, double len, double hz) {
        return (square(hz * t, 0.3) * 0.5 + std::sin(2 * PI * hz * 2 * t) * 0.5) *
               env_adsr(t, len, 0.005, 0.12, 0.3, 0.08);
    };
    Voice bass = [](double t, double len, double hz) {
        return (std::sin(2 * PI * hz * t) + 0.3 * tri(hz * t)) * env_adsr(t, len, 0.02, 0.3, 0.7, 0.2);
    };
    Voice lead = [](double t, double len, double hz) {
        const double vib = 1 + 0.006 * std::sin(2 * PI * 5.5 * t) * std::min(1.0, t / 0.4);
        return (std::sin(2 * PI * hz * vib * t) + 0.25 * std::sin(4 * PI * hz * vib * t)) *
               env_adsr(t, len, 0.06, 0.2, 0.8, 0.4);
    };
    Stereo pads(out.size()), arps(out.size()), leads(out.size());
    const std::vector<int> scale = {69, 71, 72, 74, 76, 79};
    const std::vector<int> motif = walk(rng, scale, 16, 0.3);
    for (int b = 0; b < bars; ++b) {
        const int c = (b / 2) % 4;
        const double t0 = b * bar;
        if (b % 2 == 0)
            for (int i = 0; i < 4; ++i)
                add_note(pads, t0, 2 * bar - 0.2, 1.5, midi_hz(roots[c] + chords[c][i]), pad, 0.12,
                         -0.6 + 0.4 * i);
        add_note(out, t0, bar * 0.45, 0.2, midi_hz(roots[c] - 24), bass, 0.35, 0);
        add_note(out, t0 + bar * 0.5, bar * 0.4, 0.2, midi_hz(roots[c] - 24 + (b % 2 ? 7 : 0)), bass, 0.3, 0);
        // The arpeggio joins after the first 4 bars and leaves in the last 4.
        if (b >= 4 && b < bars - 4)
            for (int s = 0; s < 8; ++s) {
                const int note = roots[c] + 12 + chords[c][(s * 3 + b) % 4];
                add_note(arps, t0 + s * beat / 2, beat / 2 * 0.6, 0.1, midi_hz(note), arp, 0.10,
                         std::sin(s * 0.8));
            }
        // The lead sings in the middle section, varying its motif.
        if (b >= 8 && b < bars - 8)
            for (int s = 0; s < 4; ++s) {
                const int note = motif[(b % 4) * 4 + s];
                if (note < 0 || (b % 8 >= 6 && s > 1)) continue;
                add_note(leads, t0 + s * beat, beat * 0.9, 0.4, midi_hz(note + (b % 16 >= 8 ? 0 : -12) + 12),
                         lead, 0.13, 0.2);
            }
        // A soft pulse of kick and shaker.
        if (b >= 2)
            for (int s = 0; s < 4; ++s) {
                if (s % 2 == 0) add_note(out, t0 + s * beat, 0.3, 0, 0, kick(120, 45, 0.18, 1.2), 0.35, 0);
                add_note(out, t0 + s * beat + beat / 2, 0.05, 0, 0, hat(noise, 0.03), 0.12, 0.3);
            }
    }
    lowpass(pads.l, 1800);
    lowpass(pads.r, 1800);
    reverb(pads, 1.6, 0.9);
    echo(arps, beat * 0.75, 0.45, 0.6);
    reverb(arps, 1.2, 0.5);
    echo(leads, beat * 1.5, 0.35, 0.4);
    reverb(leads, 1.4, 0.6);
    mix_into(out, pads, 1.0);
    mix_into(out, arps, 1.0);
    mix_into(out, leads, 1.0);
}

void root_of_all_evil(Stereo& out, bw::Random& rng, double beat, int bars) {
    const NoiseSource noise("evil-noise");
    const double bar = 4 * beat;
    // E phrygian riffs: low E with the flat second and the tritone for darkness.
    const std::vector<std::vector<int>> riffs = {
        {28, -1, 28, 28, 29, -1, 28, -1, 28, 28, 34, -1, 33, -1, 31, 29},
        {28, -1, 28, 31, -1, 28, 29, -1, 28, -1, 28, 26, -1, 26, 28, -1},
    };
    Voice guitar = [](double t, double len, double hz) {
        // Two detuned saws through hard clipping: a distorted power chord (root and fifth).
        double v = saw(hz * t) + saw(hz * 1.003 * t + 0.3) + 0.8 * saw(hz * 1.4983 * t + 0.1);
        v = std::tanh(v * 3.5);
        return v * env_adsr(t, len, 0.004, 0.15, 0.75, 0.05);
    };
    Voice sub = [](double t, double len, double hz) {
        return std::sin(2 * PI * hz * t) * env_adsr(t, len, 0.005, 0.2, 0.8, 0.05);
    };
    Voice choir = [](double t, double len, double hz) {
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2 * PI * hz * h * (1 + 0.004 * std::sin(2 * PI * 0.3 * t + h)) * t) / (h * h);
        return v * env_adsr(t, len, 1.2, 0.5, 0.8, 1.0);
    };
    Stereo gtr(out.size()), dark(out.size());
    const std::vector<int> accent = walk(rng, {40, 41, 43, 45, 46, 48}, 8, 0.4);
    for (int b = 0; b < bars; ++b) {
        const double t0 = b * bar;
        const auto& riff = riffs[(b / 4) % 2];
        const bool intro = b < 4;
        for (int s = 0; s < 16; ++s) {
            const int note = riff[s];
            if (note < 0) continue;
            const double step = beat / 4;
            if (!intro)
                add_note(gtr, t0 + s * step, step * 0.85, 0.05, midi_hz(note + 12), guitar, 0.3,
                         s % 2 ? -0.5 : 0.5);
            add_note(out, t0 + s * step, step * 0.9, 0.05, midi_hz(note), sub, intro ? 0.2 : 0.28, 0);
        }
        // A slow choir of dread on every fourth bar.
        if (b % 4 == 0) {
            add_note(dark, t0, bar * 3.8, 1.0, midi_hz(52), choir, 0.12, -0.4);
            add_note(dark, t0, bar * 3.8, 1.0, midi_hz(52 + ((b / 4) % 2 ? 1 : 3)), choir, 0.1, 0.4);
        }
        const int a = accent[b % 8];
        if (!intro && a > 0 && b % 2 == 1)
            add_note(dark, t0 + 2 * beat, beat * 1.8, 0.5, midi_hz(a + 24), choir, 0.08, 0);
        // Heavy drums: a kick on the riff's hits, a cavernous snare on 3, crashes of noise every 8 bars.
        for (int s = 0; s < 16; ++s)
            if (!intro && (riff[s] == 28 && s % 4 != 2))
                add_note(out, t0 + s * beat / 4, 0.3, 0, 0, kick(140, 42, 0.16, 3), 0.45, 0);
        if (!intro) add_note(dark, t0 + 2 * beat, 0.4, 0, 0, snare(noise, 170, 0.1), 0.2, 0);
        if (b % 8 == 4) add_note(dark, t0, 1.2, 0, 0, hat(noise, 0.5), 0.25, 0);
        if (intro) add_note(out, t0, 0.3, 0, 0, kick(140, 42, 0.3, 3), 0.5, 0);
    }
    lowpass(gtr.l, 3200);
    lowpass(gtr.r, 3200);
    reverb(dark, 2.0, 0.6);
    reverb(gtr, 0.8, 0.25);
    mix_into(out, gtr, 1.0);
    mix_into(out, dark, 1.0);
}

void oldskool(Stereo& out, bw::Random& rng, double beat, int bars) {
    const NoiseSource noise("chip-noise");
    const double bar = 4 * beat;
    // C major, I - vi - IV - V, a bar each.
    const int roots[4] = {48, 45, 41, 43};
    const std::vector<std::vector<int>> chords = {{0, 4, 7}, {0, 3, 7}, {0, 4, 7}, {0, 4, 7}};
    Voice pulse = [](double t, double len, double hz) {
        // The duty cycle moves like the old sound chips' did; no smoothing, and a 4-bit volume staircase.
        const double duty = 0.25 + 0.125 * std::sin(2 * PI * 2 * t);
        const double e = std::floor(env_adsr(t, len, 0.002, 0.1, 0.6, 0.03) * 15) / 15;
        return square(hz * t, duty) * e;
    };
    Voice arp_voice = [](double t, double len, double hz) {
        // The chip chord: the three notes of a chord in turn at 50 Hz.
        const int which = static_cast<int>(t * 50) % 3;
        const double mul[3] = {1.0, std::pow(2.0, 4 / 12.0), std::pow(2.0, 7 / 12.0)};
        return square(hz * mul[which] * t, 0.125) * env_adsr(t, len, 0.002, 0.05, 0.5, 0.02);
    };
    Voice tri_bass = [](double t, double len, double hz) {
        // A stepped triangle of 16 levels.
        return std::floor(tri(hz * t) * 8) / 8 * env_adsr(t, len, 0.002, 0.05, 0.9, 0.02);
    };
    Voice chip_noise = [&noise](double t, double, double hz) {
        // Sample-and-hold noise: its "pitch" is how often it changes.
        return noise.at(std::floor(t * hz) / hz) * std::exp(-t / 0.06);
    };
    const std::vector<int> scale = {72, 74, 76, 77, 79, 81, 83};
    const std::vector<int> tune_a = walk(rng, scale, 16, 0.15);
    const std::vector<int> tune_b = walk(rng, scale, 16, 0.2);
    Stereo chip(out.size());
    for (int b = 0; b < bars; ++b) {
        const int c = b % 4;
        const double t0 = b * bar;
        const double step = beat / 2;
        // Bass: octave jumps in eighths.
        for (int s = 0; s < 8; ++s)
            add_note(chip, t0 + s * step, step * 0.8, 0.02,
                     midi_hz(roots[c] - 12 + (s % 2 ? 12 : 0) + chords[c][0]), tri_bass, 0.3, 0);
        // The melody: section A, then B, then A with the chord arpeggio under it.
        const int section = (b / 8) % 3;
        const auto& tune = section == 1 ? tune_b : tune_a;
        if (b >= 2)
            for (int s = 0; s < 8; ++s) {
                int note = tune[(b % 2) * 8 + s];
                if (note < 0) continue;
                // Keep the melody on the chord's tones at the start of each beat.
                if (s % 2 == 0) {
                    int best = note;
                    for (int ct : chords[c])
                        for (int o = 60; o <= 96; o += 12)
                            if (std::abs(roots[c] % 12 + ct + o - note) < std::abs(best - note) ||
                                best == note)
                                if (std::abs(roots[c] % 12 + ct + o - note) <= 2)
                                    best = roots[c] % 12 + ct + o;
                    note = best;
                }
                add_note(chip, t0 + s * step, step * (s % 4 == 3 ? 0.5 : 0.9), 0.03, midi_hz(note), pulse,
                         0.16, 0.25);
            }
        if (section == 2 || b < 2)
            for (int s = 0; s < 4; ++s)
                add_note(chip, t0 + s * beat, beat * 0.7, 0.02, midi_hz(roots[c] + 12), arp_voice, 0.08,
                         -0.3);
        // Noise drums: kick-ish low noise on 1 and 3, snare on 2 and 4, ticks on the off-beats.
        if (b >= 1)
            for (int s = 0; s < 8; ++s) {
                if (s == 0 || s == 4 || (s == 5 && b % 2))
                    add_note(chip, t0 + s * step, 0.1, 0, 1500, chip_noise, 0.25, 0);
                if (s == 2 || s == 6) add_note(chip, t0 + s * step, 0.15, 0, 9000, chip_noise, 0.2, 0);
                if (s % 2 == 1) add_note(chip, t0 + s * step, 0.03, 0, 30000, chip_noise, 0.06, 0.4);
            }
    }
    // A short room, as if from a small speaker; the chip itself stays dry.
    echo(chip, beat * 0.75, 0.2, 0.15);
    mix_into(out, chip, 1.0);
}

void potential_rap(Stereo& out, bw::Random& rng, double beat, int bars) {
    const NoiseSource noise("rap-noise");
    const double bar = 4 * beat;
    const double swing = 0.12 * beat;  // the late second sixteenth of each eighth
    // D minor 9 - G minor 9 - Bb maj 7 - A 7, a bar each.
    const int roots[4] = {50, 43, 46, 45};
    const std::vector<std::vector<int>> chords = {
        {0, 3, 7, 10, 14}, {0, 3, 7, 10, 14}, {0, 4, 7, 11}, {0, 4, 7, 10}};
    Voice keys = [](double t, double len, double hz) {
        // A soft electric piano: a sine with a decaying bell-like partial.
        const double bell = std::sin(2 * PI * hz * 4 * t) * std::exp(-t * 6) * 0.3;
        return (std::sin(2 * PI * hz * t + 0.5 * std::sin(2 * PI * hz * t) * std::exp(-t * 3)) + bell) *
               env_adsr(t, len, 0.005, 0.6, 0.4, 0.3);
    };
    Voice boom = [](double t, double len, double hz) {
        // The 808: a sine that slides down into its note and hums on.
        const double f = hz * (1 + 1.5 * std::exp(-t * 40));
        (void)f;
        const double phase = hz * t + hz * 1.5 * (1 - std::exp(-t * 40)) / 40;
        return std::tanh(std::sin(2 * PI * phase) * 1.6) * env_adsr(t, len, 0.003, 0.3, 0.7, 0.12);
    };
    Voice vinyl = [&noise](double t, double, double) { return noise.at(t * 0.37) * noise.at(t * 1.3) * 0.3; };
    Stereo ep(out.size()), drums(out.size());
    const std::vector<int> hook = walk(rng, {62, 65, 67, 69, 72, 74}, 8, 0.45);
    for (int b = 0; b < bars; ++b) {
        const int c = b % 4;
        const double t0 = b * bar;
        const bool intro = b < 2, outro = b >= bars - 2;
        // Chords, laid back a little.
        for (size_t i = 0; i < chords[c].size(); ++i)
            add_note(ep, t0 + 0.015 * i, bar * 0.45, 0.4, midi_hz(roots[c] + 12 + chords[c][i]), keys, 0.07,
                     -0.3 + 0.15 * i);
        add_note(ep, t0 + 2.5 * beat, beat, 0.4, midi_hz(roots[c] + 12 + chords[c][1]), keys, 0.05, 0.3);
        if (intro) continue;
        // Boom-bap: kick on 1, the "and" of 2 and sometimes 3's "and", snare on 2 and 4, swung hats.
        const double kicks[3] = {0, 1.5 * beat, (b % 2) ? 2.75 * beat : 2.5 * beat};
        for (double k : kicks)
            add_note(drums, t0 + k, 0.4, 0, 0, kick(110, 48, 0.22, 2.2), 0.5, 0);
        for (int s : {1, 3})
            add_note(drums, t0 + s * beat + 0.01, 0.3, 0, 0, snare(noise, 190, 0.08), 0.26, 0.05);
        for (int s = 0; s < 8; ++s) {
            const double at = t0 + s * beat / 2 + (s % 2 ? swing : 0);
            add_note(drums, at, 0.05, 0, 0, hat(noise, s % 2 ? 0.02 : 0.035), s % 2 ? 0.09 : 0.14, 0.35);
        }
        // The 808 follows the roots.
        if (!outro) {
            add_note(out, t0, beat * 1.4, 0.1, midi_hz(roots[c] - 12), boom, 0.34, 0);
            add_note(out, t0 + 1.5 * beat, beat * 1.2, 0.1, midi_hz(roots[c] - 12 + (b % 4 == 3 ? 2 : 0)),
                     boom, 0.3, 0);
        }
        // A hook of bells in the second half of every 8 bars.
        if (b % 8 >= 4)
            for (int s = 0; s < 4; ++s) {
                const int note = hook[(b % 2) * 4 + s];
                if (note > 0)
                    add_note(ep, t0 + s * beat + (s % 2 ? swing : 0), beat * 0.5, 0.3, midi_hz(note + 12),
                             keys, 0.05, 0.4);
            }
    }
    Stereo crackle(out.size());
    add_note(crackle, 0, out.size() / double(SR), 0, 0, vinyl, 0.02, 0);
    lowpass(ep.l, 2500);
    lowpass(ep.r, 2500);
    reverb(ep, 1.0, 0.4);
    reverb(drums, 0.6, 0.15);
    mix_into(out, ep, 1.0);
    mix_into(out, drums, 1.0);
    mix_into(out, crackle, 1.0);
}

// Scales the loop to a peak of -1 dBFS through a soft limiter and writes it.
void write_wav(const std::filesystem::path& path, Stereo& s) {
    double peak = 1e-9;
    for (size_t i = 0; i < s.size(); ++i)
        peak = std::max({peak, std::abs(s.l[i]), std::abs(s.r[i])});
    const double pre = 1.4 / peak;  // drive a little into the limiter
    const double post = 0.89 / std::tanh(1.4);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(s.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(SR);
    u32(SR * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (size_t i = 0; i < s.size(); ++i)
        for (double v : {s.l[i], s.r[i]}) {
            const auto q = static_cast<int16_t>(std::lround(std::tanh(v * pre) * post * 32767));
            u16(static_cast<uint16_t>(q));
        }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: music_gen <seed> <output folder>\n";
        return 2;
    }
    const std::string seed = argv[1];
    const std::filesystem::path folder = argv[2];
    // Bars and tempo give each loop 96 to 100 seconds.
    const std::vector<Piece> pieces = {
        {"space_ranger", 100, 40, space_ranger},
        {"root_of_all_evil", 96, 40, root_of_all_evil},
        {"oldskool", 150, 60, oldskool},
        {"potential_rap", 88, 36, potential_rap},
    };
    try {
        std::filesystem::create_directories(folder);
        for (const Piece& p : pieces) {
            const double beat = 60.0 / p.bpm;
            Stereo s(static_cast<size_t>(std::lround(p.bars * 4 * beat * SR)));
            bw::Random rng(seed + "-" + p.file);
            p.compose(s, rng, beat, p.bars);
            write_wav(folder / (p.file + ".wav"), s);
            std::cout << p.file << ".wav " << s.size() / double(SR) << " s\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "music_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
