// MainFrame: the game window of the desktop client. It shows one club (header, menu bar, a notebook of
// pages, a status bar), owns its connection, the credentials and the last club snapshot, and sends every
// request through `call`, which handles lost connections, expired sessions, rule errors, sounds, the
// night-cycle record and the refresh of all pages. Online it polls the server on a one-second timer.
// Everything runs on the user-interface thread; requests block it until the reply or the time-out.
#pragma once

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/schedule.h"
#include "desktop/seams.h"
#include "net/connection.h"

class wxDataViewListCtrl;
class wxMenuBar;
class wxMenuItem;

namespace bw::desktop {

class MainFrame;
class MoneyCounter;
class FlickerText;
class Equalizer;
class NeonMeter;

// One page of the notebook: built once with the window, redrawn from every snapshot.
class Page {
  public:
    virtual ~Page() = default;
    virtual wxWindow* window() = 0;
    virtual void refresh(const Json& club) = 0;
    // The page became the selected one.
    virtual void shown() {}
    // F6: load again what the page shows from the server.
    virtual void reload() {}
    // A new club: forget what was loaded for the old one.
    virtual void reset() {}
};

// The page registry: every page the window can hold, by its index in the notebook (the View menu's
// Ctrl+digit, show_page). Pages that arrive later are added here and nowhere else.
struct PageEntry {
    int index;
    const char* title;       // the tab's title (a Polish template)
    const char* view_label;  // the View menu's label; nullptr: the title
    const char* shortcut;    // "Ctrl+1", ...; nullptr: none
    bool online_only;
    std::function<std::unique_ptr<Page>(MainFrame&, wxWindow* parent)> build;
};
const std::vector<PageEntry>& page_registry();

// Who the window plays for online (from the launcher): session, username, email.
struct Account {
    std::string session;
    std::string username;
    std::string email;
};

// The launcher behind a game window: `come_back` shows it again (posted, so it runs after the window
// is gone), `end` closes it when the window closes for good, which ends the run.
struct LauncherLink {
    std::function<void(const std::string& message, bool signed_out)> come_back;
    std::function<void()> end;
};

// A game window, or the tutorial's window built on it (the brand line, the tutorial bar's place under
// the header and the night log on the Pulpit).
enum class FrameKind { GAME, TUTORIAL };

class MainFrame : public wxFrame {
  public:
    MainFrame(std::unique_ptr<Connection> connection, std::string profile_key, bool online,
              std::optional<Account> account = std::nullopt, LauncherLink launcher = {},
              FrameKind kind = FrameKind::GAME);
    ~MainFrame() override;

    // Loads or creates the club; called right after the window is shown.
    void start();
    // Background music, when the player has it on (the launcher starts it as the window opens).
    void start_music() { sound_->start_music(); }
    // The request wrapper; the reply, or nothing after any failure (already shown to the player).
    virtual std::optional<Json> call(const std::string& action, const Json& params = Json::object(),
                                     bool notify = true);
    // A message: message log, status bar, and a box for errors (or for all with the dialogs setting).
    void notify(const std::string& text, bool error = false);
    // Redraws the header and every page from the last snapshot.
    void refresh();
    void show_page(int index);
    // The list's selected row; when none, shows "Najpierw zaznacz {what} na liście." and focuses the list.
    std::optional<int> selected(wxDataViewListCtrl* list, const std::string& what);
    void check_game_over();
    std::string clock_text() const;
    bool motion() const;
    // Closes the window and shows the launcher again with `message` (none when started without one).
    void back_to_launcher(const std::string& message, bool signed_out);
    // New club: name, city, request. False when the player cancelled or creation failed (first club).
    virtual bool new_game(bool first = false);
    // Why the map page loads nothing in this window, or nothing when it may load.
    virtual std::optional<std::string> map_disabled() const { return std::nullopt; }

    // The tutorial: this window hides while it runs; `then` runs after it (the first club after the
    // first login), else the focus comes back to the main control.
    void open_tutorial(std::function<void()> then);
    // Called when the tutorial window has closed (`done`: finished or skipped).
    void tutorial_ended(bool done, const std::function<void()>& then);
    bool tutorial() const { return kind_ == FrameKind::TUTORIAL; }
    const Json& club() const { return club_; }
    bool online() const { return online_; }
    bool game_over() const;
    const std::vector<std::string>& product_keys() const { return product_keys_; }
    Json& settings() { return settings_; }
    void save();

    // Pages hand the window the controls it drives.
    void set_main_control(wxWindow* control) { main_control_ = control; }
    void set_message_log(wxListBox* log) { message_log_ = log; }
    void set_clock_label(wxStaticText* clock) { clock_label_ = clock; }
    // Controls the tutorial names ("stock_list", "cand_list", "staff_list"; "main_control" is the
    // main control), and the tutorial's night log on the Pulpit.
    void set_named(const std::string& name, wxWindow* control) { named_[name] = control; }
    wxWindow* named(const std::string& name) const;
    void set_night_list(wxListBox* list) { night_list_ = list; }
    // Inserts a line at the top of the message log.
    void log_line(const std::string& text);
    // The night (F5): the night clock online, one night in the demo.
    virtual void on_open_night();

    // The frame clock of the neon decorations (a stand-in in a plain window).
    Animator& animator() { return *animator_; }
    // Cells and fields written by the last refresh (the refresh benchmark reads it).
    int last_refresh_writes() const { return refresh_writes_; }
    void add_refresh_writes(int n) { refresh_writes_ += n; }

  protected:
    void show_report(const std::string& title, const std::string& text, const Json& report = nullptr);
    virtual void on_new_game();
    virtual void on_tutorial();
    virtual void on_close(wxCloseEvent& event);
    void set_credentials(Json creds) { creds_ = std::move(creds); }
    wxNotebook* notebook() { return notebook_; }
    // The notebook position of the page with this registry index, or -1.
    int page_position(int index) const;
    // The window's panel and the empty row under the header that the tutorial bar fills.
    wxPanel* root_panel() { return root_; }
    wxBoxSizer* under_header() { return under_header_; }
    wxListBox* night_list() { return night_list_; }
    wxWindow* main_control() { return main_control_; }
    wxStaticText* brand_label() { return brand_; }

  private:
    struct MenuEntry;
    void build_menu();
    void build_header(wxWindow* parent, wxSizer* sizer);
    void refresh_header();
    void start_online();
    void start_offline();
    std::optional<std::string> choose_city(bool& cancelled);
    void poll();
    void on_timer(wxTimerEvent&);
    Json send(const std::string& action, const Json& params);
    void take_content(const Json& content);
    void remember_player(const std::optional<Json>& value);
    std::string brand_text() const;
    static double local_now();

    // Game menu.
    void on_club_state();
    void on_last_report();
    void on_messages();
    // Account, Options, Sound and Help menus.
    void on_account_info();
    void on_change_email();
    void on_delete_account();
    void on_logout();
    std::optional<Json> confirm_code(const std::string& title, const std::string& prompt,
                                     const std::string& action);
    void on_toggle_dialogs(bool on);
    void on_toggle_animations(bool on);
    void on_toggle_music(bool on);
    void on_toggle_effects(bool on);
    void on_next_track();
    void on_volume(bool music, int percent);
    void on_credits();
    void on_shortcuts();

    std::unique_ptr<Connection> conn_;
    std::string profile_key_;
    bool online_;
    std::optional<Account> account_;
    FrameKind kind_;
    bool to_launcher_ = false;
    LauncherLink launcher_;
    Json creds_ = Json::object();
    std::string username_;
    Json club_ = Json::object();
    std::vector<std::string> product_keys_;
    bool game_over_shown_ = false;
    std::optional<int64_t> last_unread_;
    CycleClock cycle_;
    PollSchedule polls_;
    Json settings_;
    bool screen_reader_ = false;
    bool fancy_ = false;
    std::unique_ptr<SoundManager> sound_;
    std::unique_ptr<Animator> animator_;

    wxNotebook* notebook_ = nullptr;
    std::vector<std::pair<int, std::unique_ptr<Page>>> pages_;
    wxWindow* main_control_ = nullptr;
    wxListBox* message_log_ = nullptr;
    wxStaticText* clock_label_ = nullptr;
    std::map<std::string, wxWindow*> named_;
    wxListBox* night_list_ = nullptr;
    wxPanel* root_ = nullptr;
    wxBoxSizer* under_header_ = nullptr;
    wxTimer timer_;
    int refresh_writes_ = 0;

    wxPanel* header_ = nullptr;
    wxStaticText* brand_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* info_ = nullptr;
    wxStaticText* money_ = nullptr;
    struct Meter {
        std::string key;
        wxGauge* gauge;   // the plain bar, or
        NeonMeter* neon;  // the drawn one in a fancy window
        wxStaticText* value;
    };
    std::vector<Meter> meters_;
    bool high_contrast_ = false;
    // The neon decorations of a fancy window (none otherwise); they drive labels the header owns.
    wxStaticText* money_delta_ = nullptr;
    Equalizer* equalizer_ = nullptr;
    std::unique_ptr<MoneyCounter> money_counter_;
    std::unique_ptr<FlickerText> brand_flicker_;
};

}  // namespace bw::desktop
