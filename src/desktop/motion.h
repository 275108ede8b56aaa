// The mathematics of the neon decorations' motion: easing, tweens, flicker, pulse, equalizer bars,
// the banner's shake and the confetti. Nothing here knows a window, so it runs and is tested without a
// display. Colours are plain (red, green, blue) triples. Not thread-safe per object; pure functions
// may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/random.h"

namespace bw::desktop {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb BG{26, 19, 40};
inline constexpr Rgb INK{13, 10, 23};
inline constexpr Rgb TRACK{15, 11, 25};
inline constexpr Rgb TEXT{243, 239, 250};
inline constexpr Rgb WARN{255, 201, 77};
inline constexpr Rgb PINK{255, 92, 173};
inline constexpr Rgb VIOLET{160, 123, 255};
inline constexpr Rgb CYAN{79, 227, 255};
inline constexpr Rgb GOOD{94, 227, 143};
inline constexpr Rgb BAD{255, 122, 134};

inline constexpr std::array<Rgb, 6> CONFETTI_COLOURS{
    {{255, 92, 173}, {79, 227, 255}, {160, 123, 255}, {255, 201, 77}, {94, 227, 143}, {255, 154, 107}}};
// Seconds a confetti burst lives.
inline constexpr double LIFE = 2.6;

// A meter's gradient (start, end) by its kind: "reputation", "heat" or "dirt" (anything else: heat).
std::array<Rgb, 2> meter_colours(const char* kind);
// An alpha rounded to the nearest and clamped to 0-255.
int alpha_of(double alpha);

double clamp01(double t);
// 1 - (1 - t)^3 of the clamped t: a fast start and a soft stop.
double ease_out_cubic(double t);
// 3t^2 - 2t^3 of the clamped t.
double ease_in_out(double t);
double lerp(double a, double b, double t);
// Per channel the nearest integer (halves to even) to lerp with t clamped to 0-1.
Rgb mix(const Rgb& c1, const Rgb& c2, double t);

// A value that moves to a target over `duration` seconds with ease_out_cubic.
struct Tween {
    double start = 0, end = 0, t0 = 0, duration = 0.9;
    explicit Tween(double value = 0, double duration = 0.9) : start(value), end(value), duration(duration) {}
    // Animated: from the current value; else it jumps.
    void set(double target, double now, bool animate = true);
    double progress(double now) const;
    double value(double now) const;
    bool done(double now) const;
};

// Full brightness with two short dips every period: 0.55, then 0.75.
double flicker(double t, double period = 6.0);
// 0 to 1 and back, smoothly, once a period.
double pulse(double t, double period = 2.4);
// The height (0-1) of each of `bars` equalizer bars at time t.
std::vector<double> equalizer(double t, int bars, double energy = 0.6);
// The sideways offset of a loss banner's text t seconds into its shake.
double shake(double t, double duration = 0.6, double amplitude = 7.0);

struct ConfettiBit {
    double x, y, vx, vy, size, angle, spin;
    Rgb colour;
};

class Confetti {
  public:
    Confetti(double x, double y, Random& rng, int count = 120, double spread = 60);
    // Advances by dt seconds, at most 0.1 (a long frame gap does not throw the bits away).
    void step(double dt);
    double alpha() const;
    bool alive() const { return age_ < LIFE; }
    double age() const { return age_; }
    const std::vector<ConfettiBit>& bits() const { return bits_; }

  private:
    std::vector<ConfettiBit> bits_;
    double age_ = 0;
};

}  // namespace bw::desktop
