/*
 * Draws the moving decorations of the desktop windows and runs the timer that gives them frames. A
 * decoration calls wake() on its animator, which lists it and starts the timer; on_tick() then
 * ticks the listed clients and drops those that answer false. For the drawn windows a tick merely
 * invalidates them, and on_paint() later calls draw() with a fresh time, so a picture follows the
 * clock and not a count of frames. Clients hold a weak token of the animator and test it before
 * they call it, since either side may be destroyed first. With motion off the timer stops and the
 * pictures use fixed values.
 */
#include "desktop/neon.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "base/i18n.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

constexpr double PI = std::numbers::pi;

// The channels are cast straight to bytes, so they must already lie within 0 to 255. Alpha uses
// the same scale but goes through alpha_of() first, because callers pass products such as 70 *
// glow.
wxColour colour(const Rgb& c, double alpha = 255) {
    return wxColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                    static_cast<unsigned char>(c.b), static_cast<unsigned char>(alpha_of(alpha)));
}

// An empty or negative size draws nothing. The radius is capped at half the shorter side: a bar 4
// wide and 10 high asked for radius 5 gets 2.
void round_rect(wxGraphicsContext& gc, double x, double y, double w, double h, double r, const wxColour& c) {
    if (w <= 0 || h <= 0) return;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(c));
    gc.DrawRoundedRectangle(x, y, w, h, std::min({r, h / 2, w / 2}));
}

// The same rules for a brush the caller has already made from this context, which is how gradients
// are passed.
void round_rect(wxGraphicsContext& gc, double x, double y, double w, double h, double r,
                const wxGraphicsBrush& b) {
    if (w <= 0 || h <= 0) return;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(b);
    gc.DrawRoundedRectangle(x, y, w, h, std::min({r, h / 2, w / 2}));
}

// The first and last entries become the two ends of the gradient and their offsets are ignored;
// those between are added at their own offsets. The list must not be empty.
wxGraphicsGradientStops stops(std::initializer_list<std::pair<wxColour, double>> list) {
    auto it = list.begin();
    wxGraphicsGradientStops s(it->first, (list.end() - 1)->first);
    for (++it; it + 1 < list.end(); ++it)
        s.Add(it->first, static_cast<float>(it->second));
    return s;
}

// Text with three halo layers of eight copies each around it, then the core.
void glow_text(wxGraphicsContext& gc, const wxString& text, const wxFont& font, double x, double y,
               const Rgb& c, double strength) {
    // Pairs of distance and alpha, widest and faintest first, so that the stronger inner layers
    // land on top. A strength of 0.5 halves the alphas to 9, 17 and 35.
    const std::pair<double, double> layers[] = {{7, 18}, {4, 34}, {2, 70}};
    for (const auto& [offset, alpha] : layers) {
        gc.SetFont(font, colour(c, alpha * strength));
        // The copies stand 45 degrees apart on a circle: at distance 4, k = 0 is shifted by (4, 0)
        // and k = 2 by (0, 4), which is downwards.
        for (int k = 0; k < 8; ++k)
            gc.DrawText(text, x + offset * std::cos(k * PI / 4), y + offset * std::sin(k * PI / 4));
    }
    // The core is opaque at any strength; only its mix with TEXT moves, from 0.25 at strength 0 to
    // 0.85 at strength 1, so a dimmed word stays readable.
    gc.SetFont(font, colour(mix(c, TEXT, 0.25 + 0.6 * strength)));
    gc.DrawText(text, x, y);
}

}  // namespace

bool system_animations() {
    GtkSettings* settings = gtk_settings_get_default();
    // GTK has no default settings object when there is no default screen.
    if (!settings) return true;
    // Must be a gboolean, not a bool: g_object_get writes a whole gboolean through the pointer.
    // The starting value stays if the property cannot be read.
    gboolean on = TRUE;
    g_object_get(settings, "gtk-enable-animations", &on, nullptr);
    return on;
}

bool animations_default(bool screen_reader) {
    return system_animations() && !screen_reader;
}

// ---- the frame clock ----

class NeonAnimator::Timer : public wxTimer {
  public:
    explicit Timer(NeonAnimator& a) : a_(a) {}
    // Being nested, the timer may call the private on_tick(). The animator owns it, so the
    // reference holds for as long as the timer exists.
    void Notify() override { a_.on_tick(); }

  private:
    NeonAnimator& a_;
};

// The periods are rounded to milliseconds: 30 fps gives 33, the ambient rate 100. The maximum
// keeps ambient motion from running faster than the fast rate, so 5 fps gives 200 for both. An fps
// below 1 counts as 1. ambient_interval_ reads interval_, which must therefore stay declared
// before it.
NeonAnimator::NeonAnimator(wxWindow* owner, std::function<bool()> enabled, int fps)
    : owner_(owner),
      enabled_(std::move(enabled)),
      interval_(static_cast<int>(std::lround(1000.0 / std::max(1, fps)))),
      ambient_interval_(std::max(interval_, static_cast<int>(std::lround(1000.0 / AMBIENT_FPS)))),
      timer_(std::make_unique<Timer>(*this)) {}

int NeonAnimator::interval_ms() const {
    // A stopped timer reports the period that start() would give it.
    return timer_->IsRunning() ? timer_->GetInterval() : interval_;
}

// The token dies with the object, so decorations that outlive the clock find it expired and leave
// it alone.
NeonAnimator::~NeonAnimator() {
    timer_->Stop();
}

double NeonAnimator::now() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed. Its zero point is arbitrary,
    // so use the value for differences and repeating phases, not as a date.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool NeonAnimator::running() const {
    return timer_->IsRunning();
}

// A timer already at the fast rate is left alone, because Start() would begin its period again and
// frequent wakes could keep putting the next frame off. starts_ counts starts from rest, not
// changes of rate.
void NeonAnimator::start() {
    if (!timer_->IsRunning()) {
        ++starts_;
        timer_->Start(interval_);
    } else if (timer_->GetInterval() != interval_) {
        timer_->Start(interval_);  // a change to show: the fast rate at once
    }
}

// members_ holds the decorations known to the clock, clients_ those that still want frames. A
// client is listed even while motion is off, so that refresh_all() can reach it later.
void NeonAnimator::wake(FxClient* client) {
    if (std::find(members_.begin(), members_.end(), client) == members_.end()) members_.push_back(client);
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
    if (enabled()) start();
}

// The lists hold plain pointers, so a client must be forgotten before it is destroyed. The timer
// is not touched here: the next tick finds clients_ empty and stops it.
void NeonAnimator::forget(FxClient* client) {
    std::erase(members_, client);
    std::erase(clients_, client);
}

void NeonAnimator::refresh_all() {
    // Loops over a copy, because a repaint can run outside code, such as the relayout callback of
    // a money counter, that may change members_.
    for (FxClient* m : std::vector<FxClient*>(members_))
        m->repaint();
    if (enabled()) {
        // Decorations that dropped out while motion was off are asked again; one with nothing to
        // show leaves at its next tick.
        for (FxClient* m : members_)
            if (std::find(clients_.begin(), clients_.end(), m) == clients_.end()) clients_.push_back(m);
        if (!clients_.empty()) start();
    } else {
        timer_->Stop();
    }
}

void NeonAnimator::on_tick() {
    // Once stopped here, the clock runs again through wake() or refresh_all() after motion is
    // enabled.
    if (!owner_ || !enabled()) {
        timer_->Stop();
        return;
    }
    // While the window is hidden or minimized the timer keeps going without ticking anyone, so
    // motion resumes without a show event. Such rounds are not counted in frames_.
    wxWindow* top = wxGetTopLevelParent(owner_);
    auto* frame = dynamic_cast<wxTopLevelWindow*>(top);
    if (!top || !top->IsShown() || (frame && frame->IsIconized())) return;  // skipped, still running
    ++frames_;
    const double t = now();
    // A tick may run a callback that destroys this animator. The weak copy lives on the stack, so
    // it can still be asked afterwards, before any member is touched.
    std::weak_ptr<int> alive = alive_;
    std::vector<FxClient*> keep;
    bool lively = false;
    for (FxClient* c : std::vector<FxClient*>(clients_)) {
        // A client may be forgotten by an earlier one's tick.
        if (std::find(members_.begin(), members_.end(), c) == members_.end()) continue;
        if (c->tick(t)) {
            keep.push_back(c);
            // One client with a change to show is enough to hold the fast rate for all of them.
            lively = lively || !c->ambient();
        }
        if (alive.expired()) return;
    }
    clients_ = keep;
    if (clients_.empty()) {
        timer_->Stop();
        return;
    }
    // With the default 30 fps, a flowing line alone runs at 100 ms, and a money counter still
    // counting brings it to 33 ms. The timer is restarted only when the period really changes.
    const int wanted = lively ? interval_ : ambient_interval_;
    if (timer_->GetInterval() != wanted) timer_->Start(wanted);
}

// ---- drawn windows ----

FxWindow::FxWindow(wxWindow* parent, NeonAnimator& animator, const wxSize& size, const Rgb& bg)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      animator_(&animator),
      token_(animator.token()),
      bg_(colour(bg)) {
    SetCanFocus(false);
    // wxAutoBufferedPaintDC requires this style; it also stops the system from erasing the
    // background before each paint, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // A width of -1 leaves the width to the sizer, while the height becomes a minimum.
    SetMinSize(size);
    Bind(wxEVT_PAINT, &FxWindow::on_paint, this);
}

FxWindow::~FxWindow() {
    // The clock can be gone already, for instance when it is a member of a frame: members die
    // before the base class deletes the child windows.
    if (!token_.expired()) animator_->forget(this);
}

NeonAnimator* FxWindow::clock() const {
    return token_.expired() ? nullptr : animator_;
}

// Also false once the clock is gone, so the window falls back to its still picture.
bool FxWindow::moving() const {
    NeonAnimator* a = clock();
    return a && a->enabled();
}

// Constructors of derived classes may call this: it stores the pointer and starts the timer, and
// no virtual method of the client runs until a tick arrives.
void FxWindow::wake() {
    if (NeonAnimator* a = clock()) a->wake(this);
}

bool FxWindow::tick(double now) {
    // Refresh() only marks the window for painting. One that is off screen skips that but still
    // answers for its frames, so it moves again as soon as it is visible.
    if (IsShownOnScreen()) Refresh(false);
    return wants_frames(now);
}

void FxWindow::on_paint(wxPaintEvent&) {
    // The paint DC is created before any early return, because a paint handler must make one even
    // when there is nothing to draw.
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(bg_));
    dc.Clear();
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    // Declared after dc and so destroyed first, which finishes its drawing while the dc still
    // exists.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    draw(*gc, NeonAnimator::now(), size.x, size.y);
}

// ---- status bar ----

NeonMeter::NeonMeter(wxWindow* parent, NeonAnimator& animator, const std::string& kind,
                     std::function<std::vector<double>()> ticks, std::function<bool(double)> danger)
    : FxWindow(parent, animator, wxSize(-1, 16), BG),
      colours_(meter_colours(kind.c_str())),
      ticks_(std::move(ticks)),
      danger_(std::move(danger)) {
    SetBackgroundColour(parent->GetBackgroundColour());
    wake();
}

void NeonMeter::SetValue(double v) {
    // Infinity and NaN become 0, other values are held to 0-100, so 150 shows as 100. NaN needs
    // its own test because std::clamp would let it through.
    v = std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0;
    // The first value passes even when it equals the initial target of 0.
    if (!first_ && v == target_) return;
    const double now = NeonAnimator::now();
    if (first_) tween_ = Tween(0, 1.1);
    tween_.set(v, now, moving());
    target_ = v;
    first_ = false;
    wake();
    // With motion off wake() starts no timer, so the new value needs its own repaint.
    Refresh(false);
}

double NeonMeter::shown(double now) const {
    return moving() ? tween_.value(now) : target_;
}

void NeonMeter::draw(wxGraphicsContext& gc, double now, double w, double h) {
    // In the 16 pixel high window the bar runs from y = 3 to 13. The wider halo would reach from
    // -1 to 17 and is cut by the window's edge.
    const double thick = 10, y0 = (h - thick) / 2;
    round_rect(gc, 0, y0, w, thick, thick / 2, colour(TRACK));
    const double fill = w * shown(now) / 100;
    if (fill > 1) {
        // The alarm is judged by the target, not by the moving bar, so it shows as soon as the
        // value is set. Without motion it is a steady 0.65 instead of a pulse.
        const bool alarm = danger_ && danger_(target_);
        const double glow = 0.35 + (alarm ? (moving() ? 0.65 * pulse(now) : 0.3) : 0);
        for (const auto& [grow, alpha] : {std::pair{4.0, 30.0}, std::pair{2.0, 55.0}})
            round_rect(gc, -grow / 2, y0 - grow, fill + grow, thick + 2 * grow, 10,
                       colour(colours_[1], alpha * glow * 2));
        round_rect(gc, 0, y0, fill, thick, thick / 2,
                   gc.CreateLinearGradientBrush(0, 0, fill, 0, colour(colours_[0]), colour(colours_[1])));
        if (moving()) {
            // A band of light crosses the filled part every 3.2 seconds. With fill = 100 the band
            // is 40 wide and its left edge goes from -40 to 140, so it enters and leaves
            // completely and the jump back is not seen.
            const double phase = std::fmod(now, 3.2) / 3.2;
            const double band = std::max(30.0, 0.4 * fill);
            const double left = -band + (fill + 2 * band) * phase;
            // Keeps the band off the empty part of the track; the clip must be lifted again before
            // the marks, which may lie beyond the fill.
            gc.Clip(0, y0, fill, thick);
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(gc.CreateLinearGradientBrush(
                left, 0, left + band, 0,
                stops({{colour(TEXT, 0), 0}, {colour(TEXT, 110), 0.5}, {colour(TEXT, 0), 1}})));
            gc.DrawRectangle(left, y0, band, thick);
            gc.ResetClip();
        }
    }
    // The marks are asked for at each paint, so they follow changes. Each is 2 pixels wide and
    // centred: at 25 in a width of 200 it covers x = 49 to 51.
    if (ticks_)
        for (double t : ticks_()) {
            gc.SetPen(*wxTRANSPARENT_PEN);
            gc.SetBrush(wxBrush(colour(TEXT, 90)));
            gc.DrawRectangle(w * t / 100 - 1, y0 - 1, 2, thick + 2);
        }
}

// ---- flowing line ----

NeonLine::NeonLine(wxWindow* parent, NeonAnimator& animator, int height)
    : FxWindow(parent, animator, wxSize(-1, height), INK) {
    wake();
}

void NeonLine::draw(wxGraphicsContext& gc, double now, double w, double h) {
    // The pattern moves 90 pixels a second and repeats after one width, 10 seconds for 900 pixels.
    // on_paint() has ruled out a width of 0, which fmod could not take.
    const double shift = moving() ? std::fmod(now * 90, w) : 0;
    gc.SetPen(*wxTRANSPARENT_PEN);
    // The three copies span from shift - w to shift + 2w, which covers the window for any shift.
    // Each begins and ends in PINK, so the joins match, and the extra pixel of width closes gaps
    // from rounding.
    for (double x : {-w + shift, shift, w + shift}) {
        gc.SetBrush(gc.CreateLinearGradientBrush(
            x, 0, x + w, 0,
            stops(
                {{colour(PINK), 0}, {colour(VIOLET), 1.0 / 3}, {colour(CYAN), 2.0 / 3}, {colour(PINK), 1}})));
        gc.DrawRectangle(x, 0, w + 1, h);
    }
}

// ---- equalizer ----

Equalizer::Equalizer(wxWindow* parent, NeonAnimator& animator)
    : FxWindow(parent, animator, wxSize(112, 40), BG) {
    SetBackgroundColour(parent->GetBackgroundColour());
    wake();
}

void Equalizer::set_energy(double e) {
    if (e == energy_) return;
    energy_ = e;
    // Needed when motion is off, as wake() then brings no frame.
    Refresh(false);
    wake();
}

void Equalizer::draw(wxGraphicsContext& gc, double now, double w, double h) {
    constexpr int BARS = 14;
    // Without motion a fixed time of 1.3 takes the place of the clock.
    const std::vector<double> heights = equalizer(moving() ? now : 1.3, BARS, energy_);
    // Thirteen gaps of 2 pixels separate the bars: a width of 112 leaves (112 - 26) / 14, about
    // 6.1 pixels each.
    const double bar_w = (w - 2 * (BARS - 1)) / BARS;
    for (int i = 0; i < BARS; ++i) {
        // The divisor is BARS - 1, so the last bar is fully CYAN; change it together with BARS.
        const Rgb c = mix(PINK, CYAN, i / 13.0);
        // A bar keeps at least 3 pixels, so it stays visible at no height.
        const double bh = std::max(3.0, (h - 2) * heights[static_cast<size_t>(i)]);
        const double x = i * (bar_w + 2), y = h - 1 - bh;
        round_rect(gc, x - 1, y - 1, bar_w + 2, bh + 2, 3, colour(c, 40));
        round_rect(gc, x, y, bar_w, bh, 2,
                   gc.CreateLinearGradientBrush(0, y, 0, y + bh, colour(mix(c, TEXT, 0.35)), colour(c, 150)));
    }
}

// ---- money counter ----

MoneyCounter::MoneyCounter(wxStaticText* label, wxStaticText* delta, NeonAnimator& animator,
                           std::function<std::string(double)> fmt, std::function<std::string(double)> sign,
                           std::function<void()> relayout)
    : label_(label),
      delta_(delta),
      animator_(&animator),
      token_(animator.token()),
      fmt_(std::move(fmt)),
      sign_(std::move(sign)),
      relayout_(std::move(relayout)) {}

MoneyCounter::~MoneyCounter() {
    if (!token_.expired()) animator_->forget(this);
}

bool MoneyCounter::moving() const {
    return !token_.expired() && animator_->enabled();
}

void MoneyCounter::show(double money) {
    const double now = NeonAnimator::now();
    if (first_) {
        // The first amount is no change; with motion it counts up from nothing.
        tween_ = Tween(moving() ? 0 : money, 1.2);
        tween_.set(money, now, moving());
        first_ = false;
    } else if (money != amount_) {
        tween_.duration = 0.9;
        tween_.set(money, now, moving());
        // Without motion no flash is recorded, and the change label stays empty.
        if (moving()) {
            flash_t0_ = now;
            delta_colour_ = money > amount_ ? GOOD : BAD;
            delta_text_ = sign_(money - amount_);
        }
    }
    amount_ = money;
    // Updates the labels at once, so the amount is right even when no frame follows. It must come
    // after amount_ is set, which is what tick() shows without motion.
    tick(now);
    if (moving()) animator_->wake(this);
}

bool MoneyCounter::tick(double now) {
    const bool motion = moving();
    // Progress of the flash over 1.8 seconds. The far past in flash_t0_ makes it 1 until a first
    // change, so the opening count shows no difference.
    const double p = motion ? clamp01((now - flash_t0_) / 1.8) : 1;
    const wxString text = wx(fmt_(motion ? tween_.value(now) : amount_));
    // The colour follows the sign of the amount, not of the change. Doubling p completes it in
    // half the flash, 0.9 seconds.
    const Rgb amount_colour = mix(TEXT, amount_ >= 0 ? GOOD : BAD, ease_out_cubic(std::min(1.0, 2 * p)));
    const wxString delta = wx(p >= 1 ? std::string() : delta_text_);
    const wxColour delta_colour = colour(mix(delta_colour_, BG, ease_in_out(p)));
    bool changed = false;
    // Labels are touched only when something differs. A new text may need another width and asks
    // for a relayout; a new colour just needs a repaint.
    if (label_->GetLabel() != text) {
        label_->SetLabel(text);
        changed = true;
    }
    if (label_->GetForegroundColour() != colour(amount_colour)) {
        label_->SetForegroundColour(colour(amount_colour));
        label_->Refresh();
    }
    if (delta_->GetLabel() != delta) {
        delta_->SetLabel(delta);
        changed = true;
    }
    if (delta_->GetForegroundColour() != delta_colour) {
        delta_->SetForegroundColour(delta_colour);
        delta_->Refresh();
    }
    if (changed && relayout_) relayout_();
    // Frames go on until both the count and the flash have ended.
    return motion && (!tween_.done(now) || p < 1);
}

// ---- flickering text ----

FlickerText::FlickerText(wxStaticText* label, NeonAnimator& animator, const Rgb& colour)
    : label_(label), animator_(&animator), token_(animator.token()), colour_(colour) {
    animator.wake(this);
    // Colours the label at once; level_ starts at -1, so the first level counts as a change.
    tick(NeonAnimator::now());
}

FlickerText::~FlickerText() {
    if (!token_.expired()) animator_->forget(this);
}

bool FlickerText::tick(double now) {
    const bool motion = !token_.expired() && animator_->enabled();
    const double level = motion ? flicker(now) : 1.0;
    if (level != level_) {
        level_ = level;
        label_->SetForegroundColour(colour(mix(BG, colour_, level)));
        label_->Refresh();
    }
    // Without motion the label is left at full level and the client drops out of the clock.
    return motion;
}

// ---- result banner ----

ResultBanner::ResultBanner(wxWindow* parent, NeonAnimator& animator, const std::string& text, double profit)
    : FxWindow(parent, animator, wxSize(-1, 92), BG),
      text_(text),
      good_(profit >= 0),
      born_(NeonAnimator::now()) {
    SetBackgroundColour(parent->GetBackgroundColour());
    last_frame_ = born_;
    wake();
}

bool ResultBanner::wants_frames(double now) {
    if (!moving()) return false;
    const double t = now - born_;
    // Two seconds cover the rise of the glow, which takes 1.5. After that a profit goes on until
    // its confetti is spent, or waits for it if the banner has not been painted yet.
    if (t < 2.0) return true;
    return good_ && (!confetti_ || confetti_->alive());
}

void ResultBanner::draw(wxGraphicsContext& gc, double now, double w, double h) {
    // Without motion the age is a constant 10, past the timed effects, so the finished picture is
    // drawn.
    const double t = age(now);
    const Rgb c = good_ ? GOOD : BAD;
    round_rect(gc, 0, 0, w, h, 14, gc.CreateLinearGradientBrush(0, 0, w, h, colour(BG), colour(INK)));
    const double glow = t > 1.5 ? 1 : 0.6 + 0.4 * ease_out_cubic(t / 1.5);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(
        gc.CreateRadialGradientBrush(w / 2, h / 2, w / 2, h / 2, w / 2, colour(c, 70 * glow), colour(c, 0)));
    gc.DrawRectangle(0, 0, w, h);
    // The half pixel inset centres the 1 pixel pen on whole pixels, which keeps the outline sharp.
    gc.SetPen(wxPen(colour(c, 120), 1));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 14);

    wxFont font = GetFont().Scaled(1.9f).Bold();
    const wxString text = wx(text_);
    gc.SetFont(font, colour(TEXT));
    double tw = 0, th = 0;
    gc.GetTextExtent(text, &tw, &th);
    gc.PushState();
    if (good_) {
        const double scale = 0.85 + 0.15 * ease_out_cubic(t / 0.5);
        // Scales about the centre: in a width of 400 at 0.85, x = 200 stays and x = 100 moves to
        // 115.
        gc.Translate(w / 2, h / 2);
        gc.Scale(scale, scale);
        gc.Translate(-w / 2, -h / 2);
    } else {
        gc.Translate(shake(t - 0.15), 0);
    }
    glow_text(gc, text, font, (w - tw) / 2, (h - th) / 2, c, glow);
    gc.PopState();

    if (good_ && moving() && t >= 0.2) {
        // The confetti is made once, in the first paint after 0.2 seconds. Later paints advance it
        // by the time since the last one, so its speed does not depend on the frame rate.
        if (!confetti_) {
            confetti_.emplace(w / 2, 0.45 * h, rng_, 120, 0.15 * w);
        } else {
            confetti_->step(now - last_frame_);
        }
        if (confetti_->alive()) {
            gc.SetPen(*wxTRANSPARENT_PEN);
            for (const ConfettiBit& b : confetti_->bits()) {
                // The state is saved for each piece, or their shifts and turns would add up. The
                // rectangle is centred on the origin so that it spins about its own middle.
                gc.PushState();
                gc.Translate(b.x, b.y);
                gc.Rotate(b.angle);
                gc.SetBrush(wxBrush(colour(b.colour, 255 * confetti_->alpha())));
                gc.DrawRectangle(-b.size / 2, -b.size / 4, b.size, b.size / 2);
                gc.PopState();
            }
        }
    }
    // Set on every paint, also before the confetti exists, so its first step is not measured from
    // the banner's birth.
    last_frame_ = now;
}

// ---- launcher sign ----

NeonSign::NeonSign(wxWindow* parent, NeonAnimator& animator, int width)
    : FxWindow(parent, animator, wxSize(width, 118), BG) {
    SetBackgroundColour(parent->GetBackgroundColour());
    wake();
}

void NeonSign::draw(wxGraphicsContext& gc, double now, double w, double h) {
    // At time 0 the sine below is 0, so the still sign has both beams hanging straight down.
    const double t = moving() ? now : 0;
    round_rect(gc, 0, 0, w, h, 16, gc.CreateLinearGradientBrush(0, 0, 0, h, colour(BG), colour(INK)));
    gc.PushState();
    // The beams are 1.6 times the sign's height and would run past the bottom edge.
    gc.Clip(0, 0, w, h);
    struct Spot {
        Rgb c;
        double x, swing, speed;
    };
    for (const Spot& s : {Spot{PINK, 0.18 * w, 0.5, 0.55}, Spot{CYAN, 0.82 * w, -0.45, 0.43}}) {
        // The angle is measured from the vertical, hence sine for x and cosine for y. The
        // different speeds keep the two beams from swinging in step.
        const double a = s.swing * std::sin(t * s.speed);
        wxGraphicsPath path = gc.CreatePath();
        path.MoveToPoint(s.x, -4);
        for (double side : {-0.22, 0.22})
            path.AddLineToPoint(s.x + std::sin(a + side) * 1.6 * h, -4 + std::cos(a + side) * 1.6 * h);
        path.CloseSubpath();
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(gc.CreateRadialGradientBrush(s.x, 0, s.x, 0, 1.5 * h, colour(s.c, 60), colour(s.c, 0)));
        gc.FillPath(path);
    }
    gc.PopState();

    wxFont font = GetFont().Bold();
    font.SetPointSize(static_cast<int>(std::lround(2.3 * GetFont().GetPointSize())));
    // The name is broken where its two words meet.
    const std::pair<const char*, Rgb> lines[] = {{"BRIGHT", PINK}, {"WICK", CYAN}};
    double heights[2], widths[2];
    // Both words are measured before either is drawn, because centring the block needs their total
    // height.
    for (int i = 0; i < 2; ++i) {
        gc.SetFont(font, colour(TEXT));
        gc.GetTextExtent(lines[i].first, &widths[i], &heights[i]);
    }
    // The lines overlap by 6 pixels. Two heights of 40 make a block of 74; in 118 pixels it starts
    // at y = 22 and the second word at 56.
    const double block = heights[0] + heights[1] - 6;
    double y = (h - block) / 2;
    for (int i = 0; i < 2; ++i) {
        glow_text(gc, lines[i].first, font, (w - widths[i]) / 2, y, lines[i].second, flicker(t));
        y += heights[i] - 6;
    }
    gc.SetPen(wxPen(colour(PINK, 90), 1));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 16);
}

// ---- fade-in ----

namespace {

// Raises a window's opacity in eight steps and then deletes itself, so it must be created with
// new. The weak reference turns null if the window is destroyed midway, which ends the fade.
class Fade : public wxTimer {
  public:
    Fade(wxWindow* w, int step_ms) : window_(w), step_ms_(step_ms) {}
    void Notify() override {
        if (window_) {
            ++step_;
            // The last step sets 255 outright, so the window ends fully opaque whatever the easing
            // rounds to.
            const long alpha = step_ >= 8 ? 255 : std::lround(255 * ease_out_cubic(step_ / 8.0));
            window_->SetTransparent(static_cast<wxByte>(alpha));
        }
        if (!window_ || step_ >= 8) {
            // The toolkit still holds the timer while it notifies: let it go once this call is over.
            if (wxTheApp) wxTheApp->CallAfter([this] { delete this; });
            return;
        }
        // A one-shot timer is armed again after each step, so a slow step cannot make others pile
        // up.
        StartOnce(step_ms_);
    }

  private:
    wxWeakRef<wxWindow> window_;
    int step_ms_;
    int step_ = 0;
};

}  // namespace

void fade_in(wxWindow* window, bool enabled, int duration_ms) {
    if (!enabled || !window || !window->CanSetTransparent()) return;
    window->SetTransparent(0);
    // The default 220 ms gives eight steps of 27. The minimum of 1 keeps very short durations from
    // giving a period of 0.
    auto* fade = new Fade(window, std::max(1, duration_ms / 8));
    fade->StartOnce(1);
}

void decorate_report(wxWindow* dialog, NeonAnimator& animator, const Json& report) {
    wxSizer* sizer = dialog->GetSizer();
    // Without a sizer or a report object the dialog is left as it was.
    if (!sizer || !report.is_object()) return;
    const double profit = num_of(report, "profit");
    auto* banner = new ResultBanner(dialog, animator, tr("Wynik nocy: {0}", signed_zl(profit)), profit);
    // Position 1 puts the banner below the heading, so the sizer must already hold an item. The
    // dialog is the banner's parent and deletes it.
    sizer->Insert(1, banner, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    dialog->Layout();
    fade_in(dialog, animator.enabled());
}

}  // namespace bw::desktop
