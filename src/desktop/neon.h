// The neon look of the desktop windows: the frame clock of a window and the drawn decorations (glowing
// meters, the flowing line, the equalizer, the money counter, the flickering brand, the night's result
// banner, the launcher's sign). They are for the eye only: none takes the focus, everything they show
// is also plain text beside them, and a window makes none when a screen reader runs or high contrast is
// on. All motion stops with the window's `animations` setting or the system's wish for no animations.
// Everything runs on the user-interface thread.
#pragma once

#include <wx/graphics.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/motion.h"
#include "desktop/seams.h"

namespace bw::desktop {

// Whether the system shows animations: GTK's "gtk-enable-animations" (true when it cannot tell).
bool system_animations();
// The default of a window's `animations` setting.
bool animations_default(bool screen_reader);

// One thing the clock drives.
class FxClient {
  public:
    virtual ~FxClient() = default;
    // A frame at `now` (seconds, monotonic); false when it wants no more frames.
    virtual bool tick(double now) = 0;
    // Motion that loops by itself for as long as the window shows (a flicker, a flowing line), which a
    // slower frame rate draws just as well; a change being shown (a count, a banner) is not ambient.
    virtual bool ambient() const { return false; }
    // Draws itself again in its current state (after the motion setting changed).
    virtual void repaint() = 0;
};

// The frame clock of one window: one timer that runs only while some decoration wants frames, motion
// is enabled and the window is shown; at `fps` while a change is being shown, at AMBIENT_FPS while
// only the ambient motion goes on, which keeps an idle window cheap.
inline constexpr int AMBIENT_FPS = 10;
class NeonAnimator : public Animator {
  public:
    NeonAnimator(wxWindow* owner, std::function<bool()> enabled, int fps = 30);
    ~NeonAnimator() override;
    NeonAnimator(const NeonAnimator&) = delete;
    NeonAnimator& operator=(const NeonAnimator&) = delete;

    // Registers a decoration (once) and asks for frames for it.
    void wake(FxClient* client);
    // A decoration that is going away.
    void forget(FxClient* client);
    // After the motion setting changed: every decoration repaints, then all are woken or the clock stops.
    void refresh_all();
    void recheck() override { refresh_all(); }
    bool enabled() const { return enabled_ && enabled_(); }
    bool running() const;
    // The timer's period now (the fast one until the first frame).
    int interval_ms() const;
    // Frames run and timer starts so far (the idle benchmark reads them).
    long frames() const { return frames_; }
    long starts() const { return starts_; }
    size_t members() const { return members_.size(); }
    // While it lives, decorations may call the clock.
    std::weak_ptr<int> token() const { return alive_; }
    // Seconds on a monotonic clock.
    static double now();

  private:
    class Timer;
    void on_tick();
    void start();

    wxWindow* owner_;
    std::function<bool()> enabled_;
    int interval_;
    int ambient_interval_;
    std::unique_ptr<Timer> timer_;
    std::vector<FxClient*> members_;
    std::vector<FxClient*> clients_;
    long frames_ = 0;
    long starts_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The base of the drawn decorations: a borderless window painted by the program, double buffered,
// antialiased, never taking the focus.
class FxWindow : public wxWindow, public FxClient {
  public:
    FxWindow(wxWindow* parent, NeonAnimator& animator, const wxSize& size, const Rgb& bg = BG);
    ~FxWindow() override;
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    bool tick(double now) override;
    void repaint() override { Refresh(false); }
    bool moving() const;

  protected:
    virtual bool wants_frames(double) { return false; }
    virtual void draw(wxGraphicsContext& gc, double now, double width, double height) = 0;
    void wake();
    NeonAnimator* clock() const;

  private:
    void on_paint(wxPaintEvent&);
    NeonAnimator* animator_;
    std::weak_ptr<int> token_;
    wxColour bg_;
};

// A status bar for a value 0-100 with marks and an alarm glow.
class NeonMeter : public FxWindow {
  public:
    NeonMeter(wxWindow* parent, NeonAnimator& animator, const std::string& kind,
              std::function<std::vector<double>()> ticks, std::function<bool(double)> danger);
    void SetValue(double v);
    double target() const { return target_; }
    double shown(double now) const;

    bool ambient() const override { return tween_.done(NeonAnimator::now()); }

  private:
    bool wants_frames(double) override { return moving(); }
    void draw(wxGraphicsContext& gc, double now, double width, double height) override;
    std::array<Rgb, 2> colours_;
    std::function<std::vector<double>()> ticks_;
    std::function<bool(double)> danger_;
    Tween tween_{0, 1.1};
    double target_ = 0;
    bool first_ = true;
};

// The flowing line under the header.
class NeonLine : public FxWindow {
  public:
    NeonLine(wxWindow* parent, NeonAnimator& animator, int height = 3);
    bool ambient() const override { return true; }

  private:
    bool wants_frames(double) override { return moving(); }
    void draw(wxGraphicsContext& gc, double now, double width, double height) override;
};

// Fourteen bars that dance with the club's energy.
class Equalizer : public FxWindow {
  public:
    Equalizer(wxWindow* parent, NeonAnimator& animator);
    void set_energy(double e);
    double energy() const { return energy_; }
    bool ambient() const override { return true; }

  private:
    bool wants_frames(double) override { return moving(); }
    void draw(wxGraphicsContext& gc, double now, double width, double height) override;
    double energy_ = 0.5;
};

// Drives two existing labels: the amount counts to each new value and the change flashes beside it.
class MoneyCounter : public FxClient {
  public:
    MoneyCounter(wxStaticText* label, wxStaticText* delta, NeonAnimator& animator,
                 std::function<std::string(double)> fmt, std::function<std::string(double)> sign,
                 std::function<void()> relayout);
    ~MoneyCounter() override;
    void show(double money);
    bool tick(double now) override;
    void repaint() override { tick(NeonAnimator::now()); }

  private:
    bool moving() const;
    wxStaticText* label_;
    wxStaticText* delta_;
    NeonAnimator* animator_;
    std::weak_ptr<int> token_;
    std::function<std::string(double)> fmt_, sign_;
    std::function<void()> relayout_;
    Tween tween_{0, 0.9};
    double amount_ = 0;
    bool first_ = true;
    double flash_t0_ = -1e9;
    Rgb delta_colour_ = GOOD;
    std::string delta_text_;
};

// Makes an existing label flicker like a neon tube, by its colour only.
class FlickerText : public FxClient {
  public:
    FlickerText(wxStaticText* label, NeonAnimator& animator, const Rgb& colour);
    ~FlickerText() override;
    bool ambient() const override { return true; }
    bool tick(double now) override;
    void repaint() override { tick(NeonAnimator::now()); }

  private:
    wxStaticText* label_;
    NeonAnimator* animator_;
    std::weak_ptr<int> token_;
    Rgb colour_;
    double level_ = -1;
};

// The night's result: confetti for a profit, a shake for a loss.
class ResultBanner : public FxWindow {
  public:
    ResultBanner(wxWindow* parent, NeonAnimator& animator, const std::string& text, double profit);

  private:
    bool wants_frames(double now) override;
    void draw(wxGraphicsContext& gc, double now, double width, double height) override;
    double age(double now) const { return moving() ? now - born_ : 10; }
    std::string text_;
    bool good_;
    double born_;
    std::optional<Confetti> confetti_;
    double last_frame_ = 0;
    Random rng_;
};

// The launcher's sign with two swinging spotlights.
class NeonSign : public FxWindow {
  public:
    NeonSign(wxWindow* parent, NeonAnimator& animator, int width);
    bool ambient() const override { return true; }

  private:
    bool wants_frames(double) override { return moving(); }
    void draw(wxGraphicsContext& gc, double now, double width, double height) override;
};

// Fades a new top-level window in over `duration_ms`, when enabled and the system can.
void fade_in(wxWindow* window, bool enabled, int duration_ms = 220);

// The result banner and the fade of a night report dialog whose sizer holds a heading first.
void decorate_report(wxWindow* dialog, NeonAnimator& animator, const Json& report);

}  // namespace bw::desktop
