// The neon decorations' motion without a window: easing and colour mixing, tweens (the meter's and the
// money counter's steps), flicker, pulse, the equalizer, the banner's shake and the confetti's life.
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/motion.h"

namespace bw::desktop {
namespace {

TEST(Motion, EasingTable) {
    struct Case {
        double t, out_cubic, in_out;
    };
    // clang-format off
    const Case cases[] = {
        {-1, 0, 0}, {0, 0, 0}, {0.25, 0.578125, 0.15625}, {0.5, 0.875, 0.5}, {0.75, 0.984375, 0.84375},
        {1, 1, 1}, {2, 1, 1}, {NAN, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(ease_out_cubic(c.t), c.out_cubic);
        EXPECT_DOUBLE_EQ(ease_in_out(c.t), c.in_out);
    }
    EXPECT_DOUBLE_EQ(lerp(10, 20, 0.25), 12.5);
    EXPECT_DOUBLE_EQ(lerp(10, 20, 1.5), 25);  // lerp itself does not clamp
}

TEST(Motion, MixRoundsHalvesToEvenAndClamps) {
    EXPECT_EQ(mix({0, 0, 0}, {255, 255, 255}, 0.5), (Rgb{128, 128, 128}));  // 127.5 goes to 128
    EXPECT_EQ(mix({0, 0, 0}, {5, 3, 1}, 0.5), (Rgb{2, 2, 0}));              // 2.5, 1.5, 0.5
    EXPECT_EQ(mix(PINK, CYAN, -2), PINK);
    EXPECT_EQ(mix(PINK, CYAN, 7), CYAN);
    EXPECT_EQ(mix(BG, PINK, 0.55), (Rgb{152, 59, 113}));
    EXPECT_EQ(alpha_of(70 * 0.6), 42);
    EXPECT_EQ(alpha_of(-3), 0);
    EXPECT_EQ(alpha_of(300), 255);
}

TEST(Motion, MeterColoursByKind) {
    EXPECT_EQ(meter_colours("reputation")[1], GOOD);
    EXPECT_EQ(meter_colours("dirt")[1], WARN);
    EXPECT_EQ(meter_colours("heat")[0], (Rgb{79, 123, 255}));
}

TEST(Motion, TweenSteps) {
    // The money counter's later change: 0.9 s from the shown value, fast first, soft last.
    Tween money(1000, 0.9);
    money.set(2000, 10.0);
    struct Step {
        double now, value;
        bool done;
    };
    // clang-format off
    const Step steps[] = {
        {10.0, 1000, false}, {10.225, 1578.125, false}, {10.45, 1875, false}, {10.675, 1984.375, false},
        {10.9, 2000, true}, {99, 2000, true},
    };
    // clang-format on
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_NEAR(money.value(s.now), s.value, 1e-9);
        EXPECT_EQ(money.done(s.now), s.done);
    }
    // A new target half way starts from where the value is, not from the old start.
    money.set(0, 10.45);
    EXPECT_NEAR(money.value(10.45), 1875, 1e-9);
    EXPECT_NEAR(money.value(11.35), 0, 1e-9);
    // Without animation it jumps; a zero duration jumps too; equal ends are done at once.
    Tween jump(5);
    jump.set(80, 1.0, false);
    EXPECT_EQ(jump.value(1.0), 80);
    EXPECT_TRUE(jump.done(1.0));
    Tween instant(0, 0);
    instant.set(42, 3.0);
    EXPECT_EQ(instant.progress(3.0), 1);
    EXPECT_EQ(instant.value(3.0), 42);
    Tween still(7, 1.1);
    still.set(7, 0.0);
    EXPECT_TRUE(still.done(0.0));
    // Before its start (a clock that went back) it stays at its start.
    Tween meter(0, 1.1);
    meter.set(60, 5.0);
    EXPECT_EQ(meter.value(4.0), 0);
}

TEST(Motion, FlickerPulseAndShake) {
    struct Case {
        double p, level;
    };
    // Just inside and outside each dip, away from the edges where the period's division rounds.
    const Case cases[] = {{0, 1.0},       {0.5, 1.0},    {0.918, 1.0}, {0.9205, 0.55}, {0.93, 0.55},
                          {0.9345, 0.55}, {0.936, 1.0},  {0.95, 1.0},  {0.9555, 0.75}, {0.96, 0.75},
                          {0.9695, 0.75}, {0.9705, 1.0}, {0.99, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(flicker(c.p * 6.0 + 6.0 * 3), c.level);
        EXPECT_EQ(flicker(c.p * 2.0, 2.0), c.level);
    }
    EXPECT_DOUBLE_EQ(pulse(0), 0);
    EXPECT_DOUBLE_EQ(pulse(1.2), 1);
    EXPECT_NEAR(pulse(2.4), 0, 1e-12);
    EXPECT_EQ(shake(-0.01), 0);
    EXPECT_EQ(shake(0.6), 0);
    EXPECT_EQ(shake(5), 0);
    EXPECT_EQ(shake(0), 0);
    EXPECT_NEAR(shake(0.3), 7 * 0.5 * std::sin(46 * 0.3), 1e-12);
    EXPECT_GT(std::abs(shake(0.05)), std::abs(shake(0.55)));  // it dies away
}

TEST(Motion, EqualizerBarsStayInRangeAndFollowEnergy) {
    const std::vector<double> calm = equalizer(1.3, 14, 0.1);
    const std::vector<double> night = equalizer(1.3, 14, 1.0);
    ASSERT_EQ(calm.size(), 14u);
    double calm_sum = 0, night_sum = 0;
    for (size_t i = 0; i < 14; ++i) {
        EXPECT_GE(calm[i], 0.12);
        EXPECT_LE(night[i], 1.0);
        calm_sum += calm[i];
        night_sum += night[i];
    }
    EXPECT_GT(night_sum, calm_sum);
    // Bar 0 at t = 0: wave = (0 + 0) / 4 + 0.5.
    EXPECT_DOUBLE_EQ(equalizer(0, 1, 0.6)[0], 0.12 + 0.5 * (0.35 + 0.36));
    EXPECT_NE(equalizer(0.5, 14), equalizer(0.6, 14));
}

TEST(Motion, ConfettiFallsFadesAndDies) {
    Random rng(std::string("confetti"));
    Confetti c(100, 40, rng, 120, 30);
    ASSERT_EQ(c.bits().size(), 120u);
    for (const ConfettiBit& b : c.bits()) {
        EXPECT_GE(b.x, 70);
        EXPECT_LT(b.x, 130);
        EXPECT_EQ(b.y, 40);
        EXPECT_LT(b.vy, -120);
        EXPECT_GE(b.size, 4);
        EXPECT_LT(b.size, 9);
        EXPECT_NE(std::find(CONFETTI_COLOURS.begin(), CONFETTI_COLOURS.end(), b.colour),
                  CONFETTI_COLOURS.end());
    }
    const ConfettiBit first = c.bits()[0];
    // A frame gap of half a second moves on a tenth only.
    c.step(0.5);
    EXPECT_DOUBLE_EQ(c.age(), 0.1);
    const ConfettiBit& moved = c.bits()[0];
    EXPECT_DOUBLE_EQ(moved.vy, first.vy + 64);
    EXPECT_DOUBLE_EQ(moved.vx, first.vx * 0.94);
    EXPECT_DOUBLE_EQ(moved.x, first.x + moved.vx * 0.1);
    EXPECT_DOUBLE_EQ(moved.y, first.y + moved.vy * 0.1);
    EXPECT_DOUBLE_EQ(moved.angle, first.angle + first.spin * 0.1);
    EXPECT_NEAR(c.alpha(), 1 - 0.1 / LIFE, 1e-12);
    // Gravity wins: after a second every bit falls.
    for (int i = 0; i < 9; ++i)
        c.step(0.1);
    for (const ConfettiBit& b : c.bits())
        EXPECT_GT(b.vy, 0);
    while (c.alive())
        c.step(0.1);
    EXPECT_NEAR(c.age(), 2.6, 0.1 + 1e-9);
    EXPECT_EQ(c.alpha(), 0);
}

}  // namespace
}  // namespace bw::desktop
