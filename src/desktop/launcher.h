// LauncherFrame: the first window of the desktop client. It shows the version and the server, logs the
// player in by e-mail code (e-mail, code, name and account pages), remembers the login in the profile
// file shared with the console client, checks for a newer release, offers the settings and the demo,
// and opens the game window, hiding itself until the game window comes back. Everything that talks to
// the server runs on worker threads (background.h); the window itself lives on the user-interface
// thread only.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/background.h"
#include "desktop/main_frame.h"
#include "desktop/seams.h"
#include "desktop/shell.h"
#include "desktop/updater.h"

namespace bw::desktop {

class LauncherFrame : public wxFrame {
  public:
    // `address`: the --connect address; a development run only takes it (see launcher_server).
    LauncherFrame(std::function<Opened()> open_demo, std::function<Opened(const std::string&)> open_online,
                  const std::optional<std::string>& address);
    ~LauncherFrame() override;

    // The update check and the remembered login; after the window is shown.
    void start();
    // Opens the demo game; false when its save could not be opened (the player was told).
    bool start_demo();
    // The game window went away: show the launcher again (posted by the game window).
    void come_back(const std::string& message, bool signed_out);

    // Every connection opened during the run, closed when the run ends.
    const std::shared_ptr<std::vector<std::shared_ptr<Connection>>>& connections() const {
        return connections_;
    }

  private:
    enum PageId { EMAIL, CODE, NAME, ACCOUNT };
    using Continuation = std::function<void()>;
    using OnReply = std::function<void(const Json& reply)>;

    void build();
    wxPanel* build_email_page();
    wxPanel* build_code_page();
    wxPanel* build_name_page();
    wxPanel* build_account_page();
    void show_page(PageId page, bool focus);
    // While a request runs the page book is disabled, so no second one starts from the pages.
    void set_busy(bool busy);
    void renew_tab_order();
    void fit();
    void focus(wxWindow* control);
    void refresh_info();

    void say(const std::string& text);
    void announce(const std::string& text);
    void fail(const std::string& text, wxWindow* focus_to);

    void connect(Continuation then);
    void request(const std::string& action, const Json& params, wxWindow* focus_target, OnReply on_success);
    void check_remembered();
    void send_code();
    void check_code();
    void register_account();
    void log_in(const std::string& session, const Json& account, const std::string& message, bool quiet);
    void log_out();
    void play();
    // What a game window opened from here calls to come back or to end the run.
    LauncherLink link_for_game();
    void open_game(MainFrame* frame);
    void remember(const std::optional<Json>& value);
    void close_for_good();
    void check_updates(bool quiet);
    void install_update();
    void open_settings();
    void on_close(wxCloseEvent& event);

    std::function<Opened()> open_demo_;
    std::function<Opened(const std::string&)> open_online_;
    std::string server_;
    bool screen_reader_ = false;
    bool fancy_ = false;
    Json settings_;
    std::unique_ptr<SoundManager> sound_;
    std::unique_ptr<Animator> animator_;  // the sign's frame clock in a fancy window
    std::shared_ptr<std::vector<std::shared_ptr<Connection>>> connections_;
    std::shared_ptr<Connection> conn_;
    std::string profile_key_;
    std::string email_;
    std::string signup_;
    std::optional<Account> account_;
    std::optional<Release> release_;
    bool started_ = false;
    std::shared_ptr<Lifeline> line_;

    wxStaticText* heading_ = nullptr;
    wxStaticText* info_ = nullptr;
    wxSimplebook* book_ = nullptr;
    std::vector<wxWindow*> first_controls_;
    wxTextCtrl* status_ = nullptr;
    wxButton* update_button_ = nullptr;
    wxButton* check_button_ = nullptr;
    wxProgressDialog* progress_ = nullptr;

    wxTextCtrl* email_field_ = nullptr;
    wxCheckBox* remember_ = nullptr;
    wxStaticText* code_info_ = nullptr;
    wxTextCtrl* code_field_ = nullptr;
    wxButton* resend_ = nullptr;
    wxStaticText* name_info_ = nullptr;
    wxTextCtrl* name_field_ = nullptr;
    wxCheckBox* takeover_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxButton* register_ = nullptr;
    wxStaticText* account_info_ = nullptr;
    wxButton* play_ = nullptr;
};

}  // namespace bw::desktop
