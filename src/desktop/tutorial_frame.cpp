// The tutorial's window and the main window's side of it (opening it, coming back after it).
#include "desktop/tutorial_frame.h"

#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/i18n.h"
#include "base/paths.h"
#include "desktop/club_texts.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "net/connection.h"

namespace bw::desktop {

using namespace tutorial;

namespace {

// A development run's tests may shorten the night's step (BW_TEST_TUTORIAL_SECONDS, at least 0.2 s);
// an installed build never reads it.
int night_step_ms() {
    const char* value = installed_build() ? nullptr : std::getenv("BW_TEST_TUTORIAL_SECONDS");
    if (value) {
        char* end = nullptr;
        const double s = std::strtod(value, &end);
        // `end` equals `value` when the text does not start with a number. Outside the range the
        // default applies: "0.5" gives 500 ms, while "7" leaves the 5 seconds.
        if (end != value && std::isfinite(s) && s >= 0.2 && s <= LOG_SECONDS)
            return static_cast<int>(std::lround(s * 1000));
    }
    return LOG_SECONDS * 1000;
}

// Empty parts are skipped so that they leave no gap. If all are empty the result is empty too,
// which next_step takes as a sign to show no dialog.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += part;
    }
    return text;
}

}  // namespace

// ---- the main window's side ----

void MainFrame::open_tutorial(std::function<void()> then) {
    auto* window = new TutorialFrame(this, std::move(then));
    Hide();
    window->Show();
    // Deferred to the event loop, so that this function returns and the window is shown before the
    // first dialog opens.
    window->CallAfter([window] { window->start(); });
}

void MainFrame::tutorial_ended(bool done, const std::function<void()>& then) {
    Show();
    Raise();
    if (done && online_) {
        // An exception must not get past this block, or `then` below would not run and the player
        // would be left without the next stage.
        try {
            send("tutorial_done", Json::object());
        } catch (const std::exception&) {
            // The tutorial starts again at the next login without a club; nothing else is lost.
        }
    }
    // The continuation decides what happens next, so the focus is set only when there is none and
    // a club is open.
    if (then) {
        then();
    } else if (!club_.empty() && main_control_) {
        main_control_->SetFocus();
    }
}

// ---- the tutorial window ----

TutorialFrame::TutorialFrame(MainFrame* main, std::function<void()> then)
    : TutorialFrame(main, std::move(then), std::make_shared<TutorialEngine>()) {}

// The connection and engine_ share one engine: requests go through the connection, while the night
// is driven directly. The base class is initialised before the members, so its copy of `engine` is
// made before the pointer is moved away.
TutorialFrame::TutorialFrame(MainFrame* main, std::function<void()> then,
                             std::shared_ptr<TutorialEngine> engine)
    : MainFrame(std::make_unique<LocalConnection>(engine), "tutorial", false, std::nullopt, {},
                FrameKind::TUTORIAL),
      engine_(std::move(engine)),
      main_(main),
      then_(std::move(then)),
      night_timer_(*this) {
    // Tests the member, since the parameter has been moved from by now. A continuation selects the
    // closing text about founding a club.
    steps_ = tutorial::steps(finish_text(static_cast<bool>(then_)));
    build_bar();
    build_tutorial_menu();
}

TutorialFrame::~TutorialFrame() {
    // Keeps the timer from firing into a window that is being taken apart.
    night_timer_.Stop();
}

void TutorialFrame::build_bar() {
    bar_ = new wxPanel(root_panel());
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    task_ = new wxStaticText(bar_, wxID_ANY, wx(tr("Samouczek")));
    task_->SetFont(task_->GetFont().Scaled(1.2f).Bold());
    resume_ = new wxButton(bar_, wxID_ANY, wx(tr("Wznów samouczek (Ctrl+Enter)")));
    skip_ = new wxButton(bar_, wxID_ANY, wx(tr("Pomiń samouczek")));
    // The proportion of 1 gives the task all the width the buttons leave.
    row->Add(task_, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(resume_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
    row->Add(skip_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
    bar_->SetSizer(row);
    under_header()->Add(bar_, 1, wxEXPAND);
    resume_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { resume(); });
    skip_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { skip(); });
}

void TutorialFrame::build_tutorial_menu() {
    auto* menu = new wxMenu();
    // The part after the tab is the keyboard shortcut. It is added outside tr, so a translation
    // cannot change it.
    wxMenuItem* resume_item = menu->Append(wxID_ANY, wx(tr("Wznów samouczek") + "\tCtrl+Enter"));
    wxMenuItem* skip_item = menu->Append(wxID_ANY, wx(tr("Pomiń samouczek")));
    GetMenuBar()->Append(menu, wx(tr("&Samouczek")));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { resume(); }, resume_item->GetId());
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { skip(); }, skip_item->GetId());
}

void TutorialFrame::start() {
    // The call was deferred, so the window may have been closed in the meantime.
    if (ended_) return;
    std::string id;
    try {
        id = engine_->new_club();
    } catch (const std::exception& e) {
        notify(e.what(), true);
        // Not done, so the server is not told and the tutorial remains due.
        finish(false);
        return;
    }
    // The order matters: the club's id must be set before the request for its state, and the state
    // must be loaded before next_step examines it.
    set_credentials(Json{{"player_id", id}});
    call("state", Json::object(), false);
    next_step();
}

// ---- steps ----

void TutorialFrame::post_next_step() {
    // Going through the event loop keeps steps from nesting inside one another, and lets a request
    // that completed a task return to its caller before the next dialog opens.
    CallAfter([this] { next_step(); });
}

void TutorialFrame::next_step() {
    if (ended_) return;
    // Cleared first, so that requests made while the new dialog is open cannot complete the
    // previous step again.
    waiting_.reset();
    ++index_;
    if (index_ >= static_cast<int>(steps_.size())) {
        finish(true);
        return;
    }
    const Step& step = steps_[static_cast<size_t>(index_)];
    highlight(step.tab);
    set_task(step.task);
    std::string notes;
    if (step.power) {
        const Json& lines = part_of(club(), "power_notes");
        if (lines.is_array()) {
            for (const Json& line : lines) {
                if (!line.is_string()) continue;
                if (!notes.empty()) notes += "\n";
                notes += line.get<std::string>();
            }
        }
    }
    std::string text = joined({step.say, notes, step.task});
    if (!text.empty()) {
        say(text);
        // Events are still handled while a dialog is open, so the window may have ended by the
        // time it returns.
        if (ended_) return;
    }
    if (!step.focus.empty()) {
        focus_control(step.focus);
    } else if (step.tab) {
        show_page(*step.tab);
    }
    // A task that is already fulfilled, for example goods bought earlier, is passed at once.
    // Otherwise waiting_ records the step for call, resume and on_open_night.
    if (step.until.empty() || step_done(step, club())) {
        post_next_step();
    } else {
        waiting_ = index_;
    }
}

void TutorialFrame::set_task(const std::string& task) {
    task_->SetLabel(wx(task.empty() ? tr("Samouczek") : task));
    // 400 pixels for the buttons, or what they really take when the theme makes them wider.
    int buttons = std::max(400, resume_->GetSize().x + skip_->GetSize().x + 32);
    // In a bar 1000 pixels wide with 400 kept for the buttons, the text wraps at 600. It never
    // gets less than 200, however narrow the bar.
    task_->Wrap(std::max(200, bar_->GetClientSize().x - buttons));
    // A longer task takes more lines: the bar and the window grow to show them all.
    task_->InvalidateBestSize();
    bar_->InvalidateBestSize();
    bar_->Layout();
    root_panel()->Layout();
}

void TutorialFrame::highlight(std::optional<int> page) {
    // The plain title is put back before anything else, so a step without a page also clears the
    // mark and only one page carries it at a time.
    if (highlighted_) notebook()->SetPageText(static_cast<size_t>(highlighted_->first), highlighted_->second);
    highlighted_.reset();
    if (!page) return;
    int position = page_position(*page);
    if (position < 0) return;
    wxString title = notebook()->GetPageText(static_cast<size_t>(position));
    highlighted_.emplace(position, title);
    notebook()->SetPageText(static_cast<size_t>(position),
                            wxString::FromUTF8("» ") + title + wxString::FromUTF8(" «"));
    notebook()->SetSelection(static_cast<size_t>(position));
}

void TutorialFrame::say(const std::string& text) {
    message_box(wx(text), wx(tr("Samouczek")), wxOK | wxICON_INFORMATION, this, wx(tr("&Kontynuuj")));
}

void TutorialFrame::focus_control(const std::string& name) {
    wxWindow* control = named(name);
    if (!control) return;
    // A list without a selection gets its first row selected, so that Enter has something to act
    // on. A selection the player has made is left alone.
    if (auto* list = dynamic_cast<wxDataViewListCtrl*>(control)) {
        if (list->GetItemCount() > 0 && selected_row(list) < 0) focus_row(list, 0);
    }
    control->SetFocus();
}

// ---- the player's commands ----

void TutorialFrame::resume() {
    if (ended_) return;
    // Checked before waiting_, which is empty during the night; the other way round the night
    // could not be fast-forwarded.
    if (night_timer_.IsRunning()) {
        end_night(true);
        return;
    }
    if (!waiting_) return;
    const Step& step = steps_[static_cast<size_t>(*waiting_)];
    // The first press on a stock or staff task only reminds, and the second press on the same step
    // skips it.
    if (step.until == "resume" || reminded_ == waiting_) {
        waiting_.reset();
        next_step();
        return;
    }
    // The night step is not recorded, so repeated presses keep reminding and do not skip it.
    if (step.until != "night") reminded_ = waiting_;
    std::string text = step.task;
    if (reminded_ == waiting_)
        text +=
            "\n\n" + tr("Jeśli nie możesz tego zrobić, naciśnij „Wznów samouczek” jeszcze raz, a samouczek "
                        "pominie to zadanie.");
    say(text);
    if (ended_) return;
    if (!step.focus.empty()) focus_control(step.focus);
}

void TutorialFrame::skip() {
    if (ended_) return;
    int answer = message_box(wx(tr("Pominąć samouczek? Możesz go włączyć później w menu Pomoc.")),
                             wx(tr("Samouczek")), wxYES_NO | wxICON_QUESTION, this);
    // Skipping counts as done, so the server is told just as after a full walk.
    if (answer == wxYES) finish(true);
}

void TutorialFrame::finish(bool done) {
    // Set before closing, because on_close passes it on to the main window.
    done_ = done;
    Close(true);
}

// ---- the night ----

void TutorialFrame::on_open_night() {
    if (ended_) return;
    if (!waiting_ || steps_[static_cast<size_t>(*waiting_)].until != "night") {
        notify(night_timer_.IsRunning() ? tr("Noc już trwa.")
                                        : tr("Na otwarcie klubu przyjdzie pora w samouczku."),
               true);
        return;
    }
    const Step step = steps_[static_cast<size_t>(*waiting_)];
    // Cleared before the dialog, so that a second attempt to open the club is refused from here
    // on.
    waiting_.reset();
    say(joined(
        {step.opened,
         tr("Ta noc jest mocno przyspieszona: co {0} s mija pół godziny, a w logu na Pulpicie pojawia się "
            "nowy wpis. W trakcie możesz dokupić towar w Magazynie. Żeby przewinąć noc do końca, naciśnij "
            "„Wznów samouczek” (Ctrl+Enter).",
            LOG_SECONDS)}));
    if (ended_) return;
    engine_->start_night();
    shown_lines_ = 0;
    if (night_list()) night_list()->Clear();
    set_task(tr("Noc trwa. Żeby przewinąć ją do końca, naciśnij „Wznów samouczek” (Ctrl+Enter)."));
    if (night_list()) night_list()->SetFocus();
    // The timer first fires after a full interval, so the opening entries are fetched by hand.
    update_night_log();
    night_timer_.Start(night_step_ms());
}

void TutorialFrame::night_step() {
    if (ended_) return;
    if (engine_->night_tick()) {
        end_night(false);
    } else {
        update_night_log();
    }
}

void TutorialFrame::end_night(bool fast) {
    // Stopped before the report is shown, or the timer could go on ticking behind the dialog.
    night_timer_.Stop();
    if (fast) {
        // The step is checked first because night_tick returns false when no night runs, which
        // would make this loop endless.
        while (engine_->night_step() >= 0 && !engine_->night_tick()) {
        }
    }
    update_night_log();
    const Json& r = part_of(club(), "last_report");
    int64_t day = int_of(r, "day", int_of(club(), "day"));
    log_line(tr("Noc {0}: wynik {1}, goście {2}", day, signed_zl(num_of(r, "profit")), int_of(r, "guests")));
    show_report(tr("Raport z nocy {0}", day), report_text(r), r);
    if (ended_) return;
    next_step();
}

void TutorialFrame::update_night_log() {
    // Uses the base version, so this refresh does not go through the task check in call.
    if (!MainFrame::call("state", Json::object(), false)) return;
    const Json& night = part_of(club(), "night");
    const Json& report = part_of(club(), "last_report");
    Json log = Json::array();
    // While the night runs its log is in the club's "night"; once that is gone, the log of the
    // last report supplies the closing entries.
    if (night.is_object() && part_of(night, "log").is_array()) {
        log = night["log"];
    } else if (report.is_object() && part_of(report, "log").is_array()) {
        log = report["log"];
    }
    wxListBox* list = night_list();
    if (!list) return;
    std::vector<std::string> lines = night_log_lines(log);
    // Only new entries are appended: with 4 shown and 6 in the log, those at index 4 and 5 are
    // added. This relies on on_open_night resetting the counter and the list together.
    for (size_t i = shown_lines_; i < lines.size(); ++i)
        list->Append(wx(lines[i]));
    shown_lines_ = lines.size();
    if (list->GetCount() > 0) list->SetSelection(static_cast<int>(list->GetCount()) - 1);
}

// ---- replaced window operations ----

std::optional<Json> TutorialFrame::call(const std::string& action, const Json& params, bool notify_message) {
    std::optional<Json> reply = MainFrame::call(action, params, notify_message);
    // After each successful request the waiting task is checked against the club. Clearing
    // waiting_ before posting means a further request cannot advance the walk twice.
    if (reply && waiting_ && step_done(steps_[static_cast<size_t>(*waiting_)], club())) {
        waiting_.reset();
        post_next_step();
    }
    return reply;
}

std::optional<std::string> TutorialFrame::map_disabled() const {
    return tr(
        "W samouczku mapa jest wyłączona. W prawdziwej grze zobaczysz tu swoją dzielnicę, miasto i całą "
        "Polskę.");
}

bool TutorialFrame::new_game(bool) {
    notify(tr("W samouczku nie założysz nowego klubu. Swój klub założysz po samouczku."), true);
    return false;
}

void TutorialFrame::on_new_game() {
    new_game();
}

void TutorialFrame::on_tutorial() {
    notify(tr("Samouczek już trwa."), true);
}

void TutorialFrame::on_close(wxCloseEvent& event) {
    // A repeated close event must not report the end to the main window a second time.
    if (closed_) return;
    closed_ = true;
    // From now on the pending steps and the commands return early, including those resuming after
    // an open dialog.
    ended_ = true;
    night_timer_.Stop();
    if (MainFrame* main = main_.get()) {
        // The values are copied and the call is queued on the main window, because this one may be
        // gone when it runs.
        bool done = done_;
        std::function<void()> then = then_;
        main->CallAfter([main, done, then] { main->tutorial_ended(done, then); });
    }
    MainFrame::on_close(event);
}

}  // namespace bw::desktop
