/*
 * Computes animation values from a time given by the caller, without reading a clock. The easing
 * functions and mix pass their fraction through clamp01, and a Tween combines progress,
 * ease_out_cubic and lerp into its current value. Only Tween and Confetti hold state: set starts a
 * new move from the old one, and step carries a burst forward from frame to frame.
 */
#include "desktop/motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace bw::desktop {

std::array<Rgb, 2> meter_colours(const char* kind) {
    if (std::strcmp(kind, "reputation") == 0) return {Rgb{43, 182, 115}, GOOD};
    if (std::strcmp(kind, "dirt") == 0) return {Rgb{181, 138, 44}, WARN};
    return {Rgb{79, 123, 255}, Rgb{255, 77, 109}};
}

int alpha_of(double alpha) {
    // NaN passes through clamp, and converting it to int would be undefined, so non-finite values
    // become 0 first.
    if (!std::isfinite(alpha)) return 0;
    return static_cast<int>(std::clamp(std::nearbyint(alpha), 0.0, 255.0));
}

double clamp01(double t) {
    if (std::isnan(t)) return 0;
    return std::clamp(t, 0.0, 1.0);
}

double ease_out_cubic(double t) {
    const double u = 1 - clamp01(t);
    return 1 - u * u * u;
}

double ease_in_out(double t) {
    const double c = clamp01(t);
    return 3 * c * c - 2 * c * c * c;
}

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

Rgb mix(const Rgb& c1, const Rgb& c2, double t) {
    const double u = clamp01(t);
    // nearbyint rounds halves to even in the default rounding mode.
    auto channel = [u](int a, int b) { return static_cast<int>(std::nearbyint(lerp(a, b, u))); };
    return {channel(c1.r, c2.r), channel(c1.g, c2.g), channel(c1.b, c2.b)};
}

void Tween::set(double target, double now, bool animate) {
    // Must read value before end and t0 change. A move from 0 to 10 cut at half time has eased to
    // 8.75, and the next one starts there without a jump.
    start = animate ? value(now) : target;
    end = target;
    t0 = now;
}

double Tween::progress(double now) const {
    if (duration <= 0) return 1;
    return clamp01((now - t0) / duration);
}

double Tween::value(double now) const {
    return lerp(start, end, ease_out_cubic(progress(now)));
}

bool Tween::done(double now) const {
    return progress(now) >= 1 || start == end;
}

double flicker(double t, double period) {
    const double p = std::fmod(t, period) / period;
    // fmod keeps the sign of t, so a negative phase is moved up by one period.
    const double q = p < 0 ? p + 1 : p;
    if (q >= 0.92 && q < 0.935) return 0.55;
    if (q >= 0.955 && q < 0.97) return 0.75;
    return 1.0;
}

double pulse(double t, double period) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / period);
}

std::vector<double> equalizer(double t, int bars, double energy) {
    std::vector<double> heights;
    for (int i = 0; i < bars; ++i) {
        // The sum of two sines is scaled to 0 to 1; at energy 0.6 a bar thus stays within 0.12 to
        // 0.83.
        const double wave =
            (std::sin(t * (3.1 + 0.37 * i) + 1.7 * i) + std::sin(t * (5.3 + 0.21 * i) + 0.9 * i)) / 4 + 0.5;
        heights.push_back(clamp01(0.12 + wave * (0.35 + 0.6 * energy)));
    }
    return heights;
}

double shake(double t, double duration, double amplitude) {
    // Written as a negation so that NaN gives 0; a zero duration also returns before the division.
    if (!(t >= 0 && t < duration)) return 0;
    return amplitude * (1 - t / duration) * std::sin(46 * t);
}

Confetti::Confetti(double x, double y, Random& rng, int count, double spread) {
    for (int i = 0; i < count; ++i) {
        ConfettiBit b{};
        b.x = x + rng.uniform(-spread, spread);
        b.y = y;
        b.vx = rng.uniform(-330, 330);
        b.vy = rng.uniform(-420, -120);
        b.size = rng.uniform(4, 9);
        b.angle = rng.uniform(0, std::numbers::pi);
        b.spin = rng.uniform(-9, 9);
        b.colour = CONFETTI_COLOURS[static_cast<size_t>(
            rng.randint(0, static_cast<int64_t>(CONFETTI_COLOURS.size()) - 1))];
        bits_.push_back(b);
    }
}

void Confetti::step(double dt) {
    // The age advances by the capped step too, so a long stall does not end the burst at once.
    dt = std::min(dt, 0.1);
    if (!(dt > 0)) return;
    age_ += dt;
    for (ConfettiBit& b : bits_) {
        b.vy += 640 * dt;
        b.vx *= 1 - 0.6 * dt;
        b.x += b.vx * dt;
        b.y += b.vy * dt;
        b.angle += b.spin * dt;
    }
}

double Confetti::alpha() const {
    return clamp01(1 - age_ / LIFE);
}

}  // namespace bw::desktop
