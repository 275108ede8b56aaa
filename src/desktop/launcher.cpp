/*
 * Runs the launcher window: it takes the player from an e-mail address through a mailed code to a
 * login, then hands the connection to a game window and hides until that window reports back. Slow
 * work goes to in_background, whose callbacks update the controls, and line_ ties those callbacks
 * to the life of the window. A server action goes through request, which connects first when conn_
 * is empty and passes a good reply to the caller's continuation. Three pieces of state steer the
 * flow: conn_ (empty before connecting, after a lost connection and once a game window has it),
 * account_ (set while logged in) and settings_. The constructor builds the controls but does not
 * connect; that begins with start, which come_back calls if a game was opened before it ran.
 */
#include "desktop/launcher.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/i18n.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/version.h"
#include "console/profile.h"
#include "desktop/launcher_texts.h"
#include "desktop/neon.h"
#include "desktop/settings.h"
#include "desktop/settings_dialog.h"
#include "desktop/sound_manager.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

constexpr int MARGIN = 16;

// A connection that workers and the user-interface thread may share: one request at a time, whoever
// sends it (a log-out still on its way when the next code is asked for).
class LockedConnection : public Connection {
  public:
    explicit LockedConnection(std::unique_ptr<Connection> inner) : inner_(std::move(inner)) {}
    Json request(const std::string& action, const Json& params) override {
        std::lock_guard lock(mutex_);
        return inner_->request(action, params);
    }
    // Takes the same mutex as request, so closing waits until a request in progress has returned.
    void close() override {
        std::lock_guard lock(mutex_);
        inner_->close();
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<Connection> inner_;
};

// The launcher's connection as the game window owns it; the launcher keeps its own share for the
// list of connections closed at the end of the run.
class HandedConnection : public Connection {
  public:
    explicit HandedConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}
    Json request(const std::string& action, const Json& params) override {
        return inner_->request(action, params);
    }
    // Closes the connection underneath, which is shared: whoever else holds it has a closed
    // connection afterwards.
    void close() override { inner_->close(); }

  private:
    std::shared_ptr<Connection> inner_;
};

// Handed to in_background by request and check_remembered. Their callbacks look at
// error->connection and drop conn_ when it is set, so that a failure of another kind keeps the
// connection.
bool connection_failure(const std::exception& e) {
    return dynamic_cast<const ConnectionError*>(&e) != nullptr;
}

wxStaticText* wrapped(wxWindow* parent, const std::string& text, bool bold = false) {
    wxStaticText* l = label(parent, text, bold);
    l->Wrap(WIDTH);
    return l;
}

// Wrap works by putting line breaks into the label's text, and SetLabel replaces that text, so
// each new text has to be wrapped again. Texts that change during the run go through here for that
// reason.
void set_wrapped(wxStaticText* l, const std::string& text) {
    l->SetLabel(wx(text));
    l->Wrap(WIDTH);
}

// A page's label and field pair: 10 pixels above the label, 4 above the field.
void add_pair(wxSizer* sizer, wxWindow* field_label, wxWindow* field) {
    sizer->Add(field_label, 0, wxTOP, 10);
    sizer->Add(field, 0, wxTOP, 4);
}

wxSizer* button_row(const std::vector<wxButton*>& buttons) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The first button gets no border flag, so its 8 is ignored; each later one has 8 pixels on
    // its left. Three buttons therefore have two gaps and no stray margin at either end.
    for (size_t i = 0; i < buttons.size(); ++i)
        row->Add(buttons[i], 0, i ? wxLEFT : 0, 8);
    return row;
}

// wxGTK builds a container's Tab chain (and its labels' mnemonics) once, from the children that could
// take the focus at that moment, so a page shown or enabled later would stay out of it. Moving a child
// to where it already is makes the toolkit build the chain again.
void renew_tab_order(wxWindow* parent) {
    const wxWindowList& children = parent->GetChildren();
    // The move below needs a second child to put after the first. With fewer than two there is no
    // order to renew.
    if (children.size() < 2) return;
    auto it = children.begin();
    wxWindow* first = *it;
    (*++it)->MoveAfterInTabOrder(first);
}

}  // namespace

LauncherFrame::LauncherFrame(std::function<Opened()> open_demo,
                             std::function<Opened(const std::string&)> open_online,
                             const std::optional<std::string>& address)
    : wxFrame(nullptr, wxID_ANY, "Brightwick", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX)),
      open_demo_(std::move(open_demo)),
      open_online_(std::move(open_online)),
      server_(launcher_server(address, installed_build(), default_server())),
      connections_(std::make_shared<std::vector<std::shared_ptr<Connection>>>()),
      line_(std::make_shared<Lifeline>(this)) {
    // The order matters from here on: the settings and the screen reader state feed the sound and
    // the defaults, and build comes last because it reads settings_, email_ and fancy_ while
    // making the controls.
    settings_ = load_settings();
    screen_reader_ = screen_reader_active();
    // The animated sign is left out as soon as either a screen reader or high contrast is active;
    // the plain text heading stays in both cases.
    fancy_ = !screen_reader_ && !high_contrast_active();
    sound_ = make_sound(
        this, settings_, [this] { save_settings(settings_); }, screen_reader_);
    sound_->defaults(settings_, screen_reader_);
    fill_defaults(settings_, screen_reader_, animations_default(screen_reader_));
    email_ = text_of(settings_, "email");
    build();
}

LauncherFrame::~LauncherFrame() {
    // Also reached when the window is destroyed without close_for_good, as at the end of
    // install_update. Workers and game windows hold their own copies of line_, and this tells them
    // that the launcher is gone.
    line_->forget();
}

// ---- the window ----

void LauncherFrame::build() {
    auto* panel = new wxPanel(this);
    auto* root = new wxBoxSizer(wxVERTICAL);
    heading_ = label(panel, tr("★ Brightwick"), true);
    heading_->SetFont(heading_->GetFont().Scaled(1.8f).Bold());
    root->Add(heading_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    if (fancy_) {
        // The sign stands in the heading's place; the window's title still names the game.
        auto neon = std::make_unique<NeonAnimator>(
            this, [this] { return flag_of(settings_, "animations", true) && system_animations(); });
        heading_->Hide();
        root->Add(new NeonSign(panel, *neon, WIDTH), 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
        // Moving the pointer leaves the animator itself where it is, so the reference given to the
        // sign stays good. Without the sign animator_ is null, hence the checks before each
        // recheck.
        animator_ = std::move(neon);
    }
    root->Add(wrapped(panel, tr("Symulator klubu nocnego. Prowadź lokal, walcz z rywalami, unikaj policji.")),
              0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    info_ = wrapped(panel, "");
    root->Add(info_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    root->Add(new wxStaticLine(panel), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);

    book_ = new wxSimplebook(panel, wxID_ANY);
    // The order of these pages must follow PageId, because show_page casts the id to a page index.
    // Each builder also appends one control to first_controls_, which is indexed in the same way,
    // so a new page needs the same position in both.
    book_->AddPage(build_email_page(), "");
    book_->AddPage(build_code_page(), "");
    book_->AddPage(build_name_page(), "");
    book_->AddPage(build_account_page(), "");
    root->Add(book_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    root->Add(new wxStaticLine(panel), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);

    // The label is created just before its field: the Alt key of a static text moves the focus to
    // the next control, and screen readers take the field's name from the text before it. The
    // pages keep the same order.
    root->Add(label(panel, tr("S&tan:")), 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    status_ = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxSize(WIDTH, 58),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL);
    root->AddSpacer(4);
    root->Add(status_, 0, wxLEFT | wxRIGHT, MARGIN);

    update_button_ = new wxButton(panel, wxID_ANY, wx(tr("Za&instaluj aktualizację")));
    update_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { install_update(); });
    // Stays hidden until check_updates finds a newer version that this copy can install itself.
    // install_update does nothing without the release stored at that moment.
    update_button_->Hide();
    root->Add(update_button_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);

    auto* settings = new wxButton(panel, wxID_ANY, wx(tr("U&stawienia...")));
    check_button_ = new wxButton(panel, wxID_ANY, wx(tr("Sprawdź a&ktualizacje")));
    auto* demo = new wxButton(panel, wxID_ANY, wx(tr("Tryb &demo (bez konta i internetu)")));
    auto* quit = new wxButton(panel, wxID_ANY, wx(tr("W&yjdź")));
    settings->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_settings(); });
    check_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { check_updates(false); });
    demo->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { start_demo(); });
    quit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    auto* row = new wxWrapSizer(wxHORIZONTAL);
    for (wxButton* b : {settings, check_button_, demo, quit})
        row->Add(b, 0, wxRIGHT | wxBOTTOM, 8);
    root->Add(row, 0, wxLEFT | wxRIGHT | wxTOP | wxBOTTOM, MARGIN);

    panel->SetSizer(root);
    auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
    frame_sizer->Add(panel, 1, wxEXPAND);
    SetSizer(frame_sizer);
    // The first page is shown after the sizers are set, since show_page calls fit, which uses the
    // frame's sizer. It also needs book_ and first_controls_ to be filled.
    refresh_info();
    show_page(EMAIL, false);
    Bind(wxEVT_CLOSE_WINDOW, &LauncherFrame::on_close, this);
}

wxPanel* LauncherFrame::build_email_page() {
    auto* page = new wxPanel(book_);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(label(page, tr("Logowanie"), true));
    s->Add(wrapped(page,
                   tr("Podaj adres e-mail. Wyślemy na niego jednorazowy kod, bez żadnego hasła. Jeśli grasz "
                      "pierwszy raz, konto założy się samo.")),
           0, wxTOP, 4);
    wxStaticText* l = label(page, tr("&Adres e-mail:"));
    email_field_ =
        new wxTextCtrl(page, wxID_ANY, wx(email_), wxDefaultPosition, wxSize(WIDTH, -1), wxTE_PROCESS_ENTER);
    email_field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { send_code(); });
    add_pair(s, l, email_field_);
    remember_ = new wxCheckBox(page, wxID_ANY, wx(tr("&Zapamiętaj mnie na tym komputerze")));
    remember_->SetValue(flag_of(settings_, "remember", true));
    s->Add(remember_, 0, wxTOP, 10);
    auto* send = new wxButton(page, wxID_ANY, wx(tr("&Wyślij kod")));
    send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { send_code(); });
    s->Add(button_row({send}), 0, wxTOP, 14);
    page->SetSizer(s);
    first_controls_.push_back(email_field_);
    return page;
}

wxPanel* LauncherFrame::build_code_page() {
    auto* page = new wxPanel(book_);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(label(page, tr("Kod z e-maila"), true));
    code_info_ = wrapped(page, "");
    s->Add(code_info_, 0, wxTOP, 4);
    wxStaticText* l = label(page, tr("&Kod z e-maila (6 cyfr):"));
    code_field_ = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxSize(160, -1), wxTE_PROCESS_ENTER);
    // The room beyond six digits lets a code pasted with separators fit whole: \"123 456\" is 7
    // characters. check_code passes the text through clean_code before sending it.
    code_field_->SetMaxLength(12);
    code_field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { check_code(); });
    add_pair(s, l, code_field_);
    auto* login = new wxButton(page, wxID_ANY, wx(tr("&Zaloguj")));
    resend_ = new wxButton(page, wxID_ANY, wx(tr("Wyślij kod &ponownie")));
    auto* change = new wxButton(page, wxID_ANY, wx(tr("Zmień adres &e-mail")));
    login->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { check_code(); });
    // send_code reads the address from the field on the e-mail page, which keeps its text while
    // another page is shown, so the same method serves both the first code and a repeated one.
    resend_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { send_code(); });
    change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { show_page(EMAIL, true); });
    s->Add(button_row({login, resend_, change}), 0, wxTOP, 14);
    page->SetSizer(s);
    first_controls_.push_back(code_field_);
    return page;
}

wxPanel* LauncherFrame::build_name_page() {
    auto* page = new wxPanel(book_);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(label(page, tr("Nowe konto"), true));
    name_info_ = wrapped(page, "");
    s->Add(name_info_, 0, wxTOP, 4);
    wxStaticText* l = label(page, tr("&Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):"));
    name_field_ =
        new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxSize(WIDTH, -1), wxTE_PROCESS_ENTER);
    name_field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { register_account(); });
    add_pair(s, l, name_field_);
    takeover_ = new wxCheckBox(page, wxID_ANY, wx(tr("&Mam stare konto z hasłem i chcę je przenieść")));
    s->Add(takeover_, 0, wxTOP, 10);
    wxStaticText* pl = label(page, tr("&Hasło starego konta:"));
    password_ = new wxTextCtrl(page, wxID_ANY, "", wxDefaultPosition, wxSize(WIDTH, -1),
                               wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    password_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { register_account(); });
    // Matches the unticked box above. The two change together in the checkbox handler, and
    // register_account reads the password only when the box is ticked.
    password_->Disable();
    add_pair(s, pl, password_);
    s->Add(
        wrapped(page, tr("Przy przenoszeniu wpisz wyżej swój stary login. Klub i postępy zostają, a od teraz "
                         "logujesz się kodem z e-maila.")),
        0, wxTOP, 10);
    register_ = new wxButton(page, wxID_ANY, wx(tr("&Utwórz konto")));
    auto* back = new wxButton(page, wxID_ANY, wx(tr("&Wróć")));
    register_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { register_account(); });
    back->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { show_page(EMAIL, true); });
    takeover_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        const bool on = takeover_->GetValue();
        // Enabling the field changes which controls can take the focus, so the Tab chain is
        // renewed below. The button's new label has another width, so the window is fitted as
        // well.
        password_->Enable(on);
        register_->SetLabel(wx(on ? tr("&Przenieś konto") : tr("&Utwórz konto")));
        fit();
        renew_tab_order();
    });
    s->Add(button_row({register_, back}), 0, wxTOP, 14);
    page->SetSizer(s);
    first_controls_.push_back(name_field_);
    return page;
}

wxPanel* LauncherFrame::build_account_page() {
    auto* page = new wxPanel(book_);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(label(page, tr("Zalogowano"), true));
    account_info_ = wrapped(page, "");
    s->Add(account_info_, 0, wxTOP, 4);
    play_ = new wxButton(page, wxID_ANY, wx(tr("&Graj")));
    auto* logout = new wxButton(page, wxID_ANY, wx(tr("Wy&loguj się")));
    play_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { play(); });
    logout->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { log_out(); });
    s->Add(button_row({play_, logout}), 0, wxTOP, 14);
    page->SetSizer(s);
    first_controls_.push_back(play_);
    return page;
}

// The frame has no resize border, so the player cannot enlarge it and it has to follow its
// contents. Call this after a change of page, label or visibility that can alter the size needed.
void LauncherFrame::fit() {
    Layout();
    GetSizer()->SetSizeHints(this);
    Fit();
}

// Locks the login pages while a worker runs; the buttons under them (settings, updates, demo,
// quit) stay usable. This is a plain switch, not a counter: one call with false unlocks the pages
// however many calls with true came before. Controls that were disabled may have dropped out of
// the Tab chain, so it is renewed on unlocking.
void LauncherFrame::set_busy(bool busy) {
    book_->Enable(!busy);
    if (!busy) renew_tab_order();
}

void LauncherFrame::renew_tab_order() {
    // Three levels are renewed: the panel around the book, the book and the page in view. The
    // namespace is spelled out because this method hides the free function of the same name.
    bw::desktop::renew_tab_order(book_->GetParent());
    bw::desktop::renew_tab_order(book_);
    if (wxWindow* page = book_->GetCurrentPage()) bw::desktop::renew_tab_order(page);
}

// Pass false for focus_wanted when a message follows, and set the focus after it: a message box
// would take the focus away again. The reply in send_code works this way, with show_page, announce
// and then focus.
void LauncherFrame::show_page(PageId page, bool focus_wanted) {
    book_->ChangeSelection(static_cast<size_t>(page));
    renew_tab_order();
    if (page == ACCOUNT) play_->SetDefault();
    fit();
    if (focus_wanted) focus(first_controls_[static_cast<size_t>(page)]);
}

void LauncherFrame::focus(wxWindow* control) {
    // A null control is allowed and leaves the focus alone. In a text field the whole content is
    // selected, so that typing replaces the old entry.
    if (!control) return;
    control->SetFocus();
    if (auto* field = dynamic_cast<wxTextCtrl*>(control)) field->SelectAll();
}

void LauncherFrame::refresh_info() {
    set_wrapped(info_, info_line(VERSION, server_));
}

// ---- messages ----

void LauncherFrame::say(const std::string& text) {
    // ChangeValue sets the text without sending a text event, which SetValue would do.
    status_->ChangeValue(wx(text));
}

void LauncherFrame::announce(const std::string& text) {
    // The status field gets the text in either case; the box comes on top of it when the
    // \"dialogs\" setting is on. The call may therefore block until the player answers, and code
    // after it must allow for that.
    say(text);
    if (flag_of(settings_, "dialogs", false))
        message_box(wx(text), "Brightwick", wxOK | wxICON_INFORMATION, this);
}

void LauncherFrame::fail(const std::string& text, wxWindow* focus_to) {
    // The focus moves last, after the box has closed. The target must be enabled by then, which is
    // why the callbacks call set_busy(false) before they come here.
    say(text);
    sound_->play("error");
    message_box(wx(text), wx(tr("Nie udało się")), wxOK | wxICON_WARNING, this);
    focus(focus_to);
}

void LauncherFrame::remember(const std::optional<Json>& value) {
    // A value stores the login under profile_key_, and nullopt forgets it. A failed save goes no
    // further than the status field, so callers carry on as if it had worked.
    try {
        console::save_profile(profile_key_, value);
    } catch (const std::exception& e) {
        // The login works for this run all the same; the player learns why it will not be remembered.
        say(e.what());
    }
}

// ---- the server ----

void LauncherFrame::connect(Continuation then) {
    // Without an address nothing is started and the continuation is dropped: the player sets the
    // server in the dialog and repeats the action.
    if (server_.empty()) {
        fail(tr("Serwer gry nie jest ustawiony. Wpisz jego adres w Ustawieniach."), email_field_);
        open_settings();
        return;
    }
    say(tr("Łączenie z serwerem {0}...", server_));
    set_busy(true);
    // The worker gets its own copies of the address and the opener, so it does not read members of
    // the window from another thread.
    const std::string server = server_;
    auto open = open_online_;
    // Opened holds a unique_ptr and cannot be copied, so the result travels from the worker to the
    // callback inside a shared_ptr.
    in_background<std::shared_ptr<Opened>>(
        line_, [open, server] { return std::make_shared<Opened>(open(server)); },
        [this, then](std::optional<std::shared_ptr<Opened>> opened, std::optional<WorkError> error) {
            set_busy(false);
            if (error) {
                fail(connect_failure_text(server_, error->text), email_field_);
                return;
            }
            // conn_ and profile_key_ are both set before the continuation runs, because
            // check_remembered and register_account look up saved data by that key. On failure
            // neither changes and the continuation is not called.
            conn_ = std::make_shared<LockedConnection>(std::move((*opened)->first));
            profile_key_ = (*opened)->second;
            connections_->push_back(conn_);
            say(tr("Połączono z serwerem {0}.", profile_key_));
            then();
        });
}

void LauncherFrame::request(const std::string& action, const Json& params, wxWindow* focus_target,
                            OnReply on_success) {
    // Connects first and then calls itself with the same arguments; the second call finds conn_
    // set and sends. If connecting fails, connect reports it and on_success never runs.
    if (!conn_) {
        connect([this, action, params, focus_target, on_success] {
            request(action, params, focus_target, on_success);
        });
        return;
    }
    set_busy(true);
    // The worker holds a share of its own, so the connection outlives a reset of conn_ while the
    // request is on its way.
    auto conn = conn_;
    in_background<Json>(
        line_, [conn, action, params] { return conn->request(action, params); },
        [this, action, focus_target, on_success](std::optional<Json> reply, std::optional<WorkError> error) {
            set_busy(false);
            if (error) {
                if (error->connection) conn_.reset();  // the next request connects anew
                fail(tr("Brak połączenia z serwerem: {0}", error->text), focus_target);
                return;
            }
            if (!flag_of(*reply, "ok")) {
                wxWindow* target = focus_target;
                // An expired code decides where the player can go on. For verify_code that is the
                // code page with the focus on the resend button; for another action, such as
                // register, it is the e-mail page and its field. The page is switched before fail,
                // which shows the message and then sets the focus.
                if (flag_of(*reply, "code_expired")) {
                    const bool code = action == "verify_code";
                    show_page(code ? CODE : EMAIL, false);
                    target = code ? static_cast<wxWindow*>(resend_) : email_field_;
                }
                fail(text_of(*reply, "error", tr("Coś poszło nie tak.")), target);
                return;
            }
            // Runs with the pages unlocked again, so the continuation may switch pages, set the
            // focus or send a further request.
            on_success(*reply);
        },
        connection_failure);
}

void LauncherFrame::check_remembered() {
    // Needs an open connection, since the key of the saved login comes from it.
    std::optional<Json> saved = console::saved_session(profile_key_);
    if (!saved) {
        // The e-mail field takes the focus: while the page book was disabled it went elsewhere.
        show_page(EMAIL, true);
        say(tr("Połączono z serwerem {0}. Zaloguj się adresem e-mail.", profile_key_));
        return;
    }
    say(tr("Sprawdzam zapamiętane logowanie..."));
    set_busy(true);
    auto conn = conn_;
    const std::string session = text_of(*saved, "session");
    // Does not go through request because a failure here is no error the player caused: the result
    // goes to the status field without a sound or a box, and a lost connection must be told apart
    // from a refusal.
    in_background<Json>(
        line_,
        [conn, session] {
            return conn->request("account", Json{{"session", session}});
        },
        [this, saved, session](std::optional<Json> reply, std::optional<WorkError> error) {
            set_busy(false);
            if (reply && flag_of(*reply, "ok")) {
                log_in(session, part_of(*reply, "account"), "", true);
                return;
            }
            // A failed request says nothing about the session, so the saved login stays for the
            // next start. It is deleted when the server did answer and the answer was not ok.
            if (error) {
                if (error->connection) conn_.reset();
            } else {
                // The server refused the session: it is of no use to anyone any more.
                remember(std::nullopt);
            }
            // A new code is one key away: the address of the remembered login, else the last one used.
            const std::string remembered = text_of(*saved, "email");
            email_field_->ChangeValue(wx(remembered.empty() ? email_ : remembered));
            show_page(EMAIL, true);
            say(error ? tr("Brak połączenia z serwerem: {0}", error->text)
                      : tr("Zapamiętane logowanie wygasło. Zaloguj się ponownie kodem z e-maila."));
        },
        connection_failure);
}

// ---- login ----

void LauncherFrame::send_code() {
    const std::string address(trim_ascii(utf8(email_field_->GetValue())));
    if (address.empty()) {
        // The resend button calls this from the code page, where the e-mail field is out of sight,
        // so its page is shown before the focus goes there.
        show_page(EMAIL, false);
        fail(tr("Wpisz adres e-mail."), email_field_);
        return;
    }
    say(tr("Wysyłam kod na adres {0}...", address));
    // A failure should leave the player on the page in use: the code field when a code was asked
    // for again, otherwise the e-mail field.
    wxWindow* target = book_->GetSelection() == CODE ? static_cast<wxWindow*>(code_field_) : email_field_;
    request("request_code", Json{{"email", address}}, target, [this, address](const Json& reply) {
        // The address as the server returns it takes precedence over the typed one, and check_code
        // sends this value with the code.
        email_ = text_of(reply, "email", address);
        const bool keep = remember_->GetValue();
        settings_["remember"] = keep;
        // With the box unticked an empty address is written, which also removes one saved earlier.
        // email_ keeps the address for the rest of the run.
        settings_["email"] = keep ? email_ : "";
        save_settings(settings_);
        set_wrapped(code_info_, code_info_text(email_, reply.value("code_ttl", Json())));
        code_field_->Clear();
        show_page(CODE, false);
        announce(text_of(reply, "message"));
        focus(code_field_);
    });
}

void LauncherFrame::check_code() {
    const std::string code = clean_code(utf8(code_field_->GetValue()));
    if (code.empty()) {
        fail(tr("Wpisz kod z e-maila."), code_field_);
        return;
    }
    say(tr("Sprawdzam kod..."));
    request("verify_code", Json{{"email", email_}, {"code", code}}, code_field_, [this](const Json& reply) {
        // A confirmed address without an account has no session yet. The reply's \"signup\" value
        // is kept for register_account, which sends it with the chosen name; otherwise the reply
        // already holds the login.
        if (flag_of(reply, "needs_username")) {
            signup_ = text_of(reply, "signup");
            set_wrapped(name_info_,
                        tr("Adres {0} potwierdzony. Grasz pierwszy raz, więc wybierz nazwę gracza. "
                           "Zobaczą ją rywale.",
                           email_));
            show_page(NAME, true);
            announce(text_of(reply, "message"));
            return;
        }
        log_in(text_of(reply, "session"), part_of(reply, "account"), text_of(reply, "message"), false);
    });
}

void LauncherFrame::register_account() {
    Json params{{"signup", signup_}, {"username", std::string(trim_ascii(utf8(name_field_->GetValue())))}};
    if (takeover_->GetValue()) {
        // The password is sent exactly as typed, whereas the name is trimmed. An empty one stops
        // here, before anything goes to the server.
        const std::string password = utf8(password_->GetValue());
        if (password.empty()) {
            fail(tr("Wpisz hasło starego konta albo odznacz przenoszenie."), password_);
            return;
        }
        params["legacy_password"] = password;
    }
    // The key is empty until a connection has been made. An id found under it goes along whether
    // or not the transfer box is ticked.
    if (!profile_key_.empty())
        if (std::optional<std::string> id = console::legacy_player_id(profile_key_))
            params["legacy_player_id"] = *id;
    say(tr("Zakładam konto..."));
    request("register", params, name_field_, [this](const Json& reply) {
        // Cleared on success alone: after a refusal, such as a name the server does not accept,
        // the player can correct the entry and send again with the same sign-up value.
        password_->Clear();
        signup_.clear();
        log_in(text_of(reply, "session"), part_of(reply, "account"), text_of(reply, "message"), false);
    });
}

void LauncherFrame::log_in(const std::string& session, const Json& account, const std::string& message,
                           bool quiet) {
    // Every login ends here: a checked code, a new account and a remembered session. account_ is
    // set first because the saved profile, the texts and the play button are made from it.
    account_ = Account{session, text_of(account, "username"), text_of(account, "email")};
    if (remember_->GetValue()) {
        // The address is stored as the JSON value that came, so a null or absent one is saved as
        // null and not as an empty string.
        const Json email = account.is_object() && account.contains("email") ? account["email"] : Json();
        remember(Json{{"session", session}, {"username", account_->username}, {"email", email}});
    } else {
        // Logging in with the box unticked also deletes a login remembered earlier for this
        // server.
        remember(std::nullopt);
    }
    const std::string who = who_text(account_->username, account_->email);
    set_wrapped(account_info_, account_text(who, account));
    play_->SetLabel(wx(play_label(account_->username)));
    show_page(ACCOUNT, false);
    // A remembered login passes quietly, with a status text and no sound or box. In the other case
    // an empty message from the server is replaced by a standard one.
    if (quiet) {
        say(tr("Zalogowano jako {0}. Naciśnij Enter, żeby grać.", who));
    } else {
        sound_->play("login");
        announce(message.empty() ? tr("Zalogowano jako {0}.", who) : message);
    }
    // Enter plays from here: the play button is the default one and has the focus.
    focus(play_);
}

void LauncherFrame::log_out() {
    // The worker takes copies of the connection and the session, since account_ is cleared below
    // without waiting for it. The pages stay unlocked, and with no connection the log-out is
    // local.
    if (conn_ && account_) {
        auto conn = conn_;
        const std::string session = account_->session;
        // The outcome does not matter: the session is forgotten here either way.
        in_background<Json>(
            line_,
            [conn, session] {
                return conn->request("logout", Json{{"session", session}});
            },
            [](std::optional<Json>, std::optional<WorkError>) {});
    }
    remember(std::nullopt);
    account_.reset();
    email_field_->ChangeValue(wx(email_));
    show_page(EMAIL, true);
    announce(tr("Wylogowano."));
}

// ---- game windows ----

void LauncherFrame::play() {
    if (!account_) {
        show_page(EMAIL, true);
        return;
    }
    // After connecting, play runs again from the top, so the account is checked once more before a
    // window is made.
    if (!conn_) {
        // The last game window took the connection with it.
        connect([this] { play(); });
        return;
    }
    // The game window wants a connection it owns, while connections_ keeps a share too; the small
    // wrapper satisfies both. It must be made before conn_ is reset.
    auto* frame = new MainFrame(std::make_unique<HandedConnection>(conn_), profile_key_, true, account_,
                                link_for_game());
    conn_.reset();  // the game window's now; no worker of the launcher uses it again
    open_game(frame);
}

// Opens the demo directly on the calling thread and returns whether a game window was opened.
// conn_ and account_ are left alone, so a login made before is still there on return.
bool LauncherFrame::start_demo() {
    Opened opened;
    try {
        opened = open_demo_();
    } catch (const std::exception& e) {
        fail(tr("Nie można otworzyć gry demo: {0}", e.what()), email_field_);
        return false;
    }
    open_game(new MainFrame(std::move(opened.first), opened.second, false, std::nullopt, link_for_game()));
    return true;
}

LauncherLink LauncherFrame::link_for_game() {
    // Both functions carry a copy of line_, because the game window may outlive the launcher. The
    // first posts come_back through it, and the second checks that the launcher is alive before
    // touching it.
    auto line = line_;
    return LauncherLink{[this, line](const std::string& message, bool signed_out) {
                            line->post([this, message, signed_out] { come_back(message, signed_out); });
                        },
                        [this, line] {
                            if (line->alive()) close_for_good();
                        }};
}

void LauncherFrame::open_game(MainFrame* frame) {
    // The game starts from its own event queue, after Show has returned, so the window is already
    // up when start and then start_music run.
    Hide();
    frame->Show();
    frame->CallAfter([frame] {
        frame->start();
        frame->start_music();
    });
}

void LauncherFrame::come_back(const std::string& message, bool signed_out) {
    // The game window may have changed the settings (sound, dialogs): they hold here too.
    settings_ = load_settings();
    // The same two steps in the same order as in the constructor, because the freshly loaded
    // settings may lack values that the defaults supply.
    sound_->defaults(settings_, screen_reader_);
    fill_defaults(settings_, screen_reader_, animations_default(screen_reader_));
    if (animator_) animator_->recheck();
    if (signed_out) {
        account_.reset();
        email_field_->ChangeValue(wx(email_));
    }
    Show();
    Raise();
    // A game opened before start ran, such as a demo, leaves the launcher unstarted, and its first
    // appearance begins the usual connecting. Later returns go to the account page if still logged
    // in, where playing again makes a new connection.
    if (!started_) {
        start();
    } else {
        show_page(account_ ? ACCOUNT : EMAIL, true);
    }
    if (!message.empty()) announce(message);
}

// ---- start, updates, settings, close ----

void LauncherFrame::start() {
    started_ = true;
    // The update check runs beside the connecting that follows. It does not lock the pages, so
    // neither has to wait for the other.
    if (flag_of(settings_, "check_updates", true)) check_updates(true);
    show_page(EMAIL, false);
    if (server_.empty()) {
        say(
            tr("Serwer gry nie jest ustawiony. Wpisz jego adres w Ustawieniach (Alt+S) albo zagraj w trybie "
               "demo."));
        return;
    }
    connect([this] { check_remembered(); });
}

void LauncherFrame::check_updates(bool quiet) {
    // Three cases follow. A copy that can update itself offers to install, one that can merely
    // check offers the download page, and one that can do neither says so. With quiet set, errors
    // and \"nothing new\" are passed over, but a newer version is still offered.
    const bool manual = can_check_updates() && !can_self_update();
    if (!manual && !can_self_update()) {
        if (!quiet)
            announce(
                tr("Ta kopia gry jest uruchomiona z kodu źródłowego, więc nie aktualizuje się sama. Pobierz "
                   "nową wersję poleceniem git pull albo zainstaluj grę instalatorem."));
        return;
    }
    if (!quiet) say(tr("Sprawdzam aktualizacje..."));
    const std::string server = server_;
    in_background<Release>(
        line_, [server] { return latest_release(server); },
        [this, quiet, manual](std::optional<Release> release, std::optional<WorkError> error) {
            if (error) {
                if (!quiet) fail(error->text, check_button_);
                return;
            }
            if (!newer_than(*release)) {
                if (!quiet) announce(tr("Masz najnowszą wersję gry ({0}).", VERSION));
                return;
            }
            // Stored before the question, as install_update takes the release from here, both on a
            // yes now and on a later press of the button.
            release_ = *release;
            if (manual) {
                say(tr("Dostępna jest wersja {0}.", release_->version));
                const std::string question =
                    tr("Dostępna jest nowa wersja gry: {0} (masz {1}).\nOtworzyć stronę pobierania?",
                       release_->version, VERSION);
                if (message_box(wx(question), wx(tr("Aktualizacja")), wxYES_NO | wxICON_QUESTION, this) ==
                    wxYES)
                    wxLaunchDefaultBrowser(wx(download_page(server_)));
                return;
            }
            update_button_->SetLabel(wx(tr("Za&instaluj aktualizację (wersja {0})", release_->version)));
            update_button_->Show();
            fit();
            renew_tab_order();
            const std::string question =
                tr("Dostępna jest nowa wersja gry: {0} (masz {1}).\nZainstalować ją teraz? Gra uruchomi się "
                   "ponownie "
                   "sama.",
                   release_->version, VERSION);
            if (message_box(wx(question), wx(tr("Aktualizacja")), wxYES_NO | wxICON_QUESTION, this) ==
                wxYES) {
                install_update();
            } else {
                say(
                    tr("Dostępna jest wersja {0}. Zainstalujesz ją przyciskiem „Zainstaluj aktualizację” "
                       "(Alt+I).",
                       release_->version));
            }
        });
}

void LauncherFrame::install_update() {
    if (!release_) return;
    // A copy, because another check may replace release_ while the download is running.
    const Release release = *release_;
    progress_ =
        new wxProgressDialog(wx(tr("Aktualizacja")), wx(tr("Pobieranie wersji {0}...", release.version)), 100,
                             this, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
    // The one value a worker shares with the window: set here, read by the download's callback.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto line = line_;
    in_background<std::string>(
        line_,
        [release, cancelled, line, this] {
            // Starts below zero so that the first report, at 0 percent, counts as a change and
            // reaches the dialog.
            int64_t last = -1;
            auto progress = [&](int64_t done, int64_t total) {
                // With 5242880 of 20971520 bytes done this gives 25, and the text below reads 5 of
                // 20 MB. An unknown total counts as 0 percent, so it is reported once and not for
                // each block.
                const int64_t percent = total > 0 ? done * 100 / total : 0;
                if (percent != last) {
                    last = percent;
                    line->post([this, cancelled, percent, done, total, version = release.version] {
                        // Reports posted by the worker can arrive after the dialog has been
                        // destroyed; the null pointer marks that.
                        if (!progress_) return;
                        const std::string text = tr("Pobieranie wersji {0}: {1} z {2} MB", version,
                                                    done / 1048576, total / 1048576);
                        // Held at 99 because a progress dialog without auto-hide waits for the
                        // player once it reaches its maximum of 100. Update returns false after a
                        // press of Cancel, and the worker sees the flag at its next report.
                        if (!progress_->Update(static_cast<int>(std::min<int64_t>(99, percent)), wx(text)))
                            *cancelled = true;
                    });
                }
                return !*cancelled;
            };
            return download(release, progress).string();
        },
        [this, release](std::optional<std::string> path, std::optional<WorkError> error) {
            // The dialog blocks the whole application, so it goes away before a message box
            // appears, whether the download worked or not.
            if (progress_) {
                progress_->Destroy();
                progress_ = nullptr;
            }
            if (error) {
                fail(error->text, update_button_);
                return;
            }
            message_box(wx(tr("Aktualizacja pobrana. Gra się zamknie, instalator zainstaluje nową wersję i "
                              "uruchomi grę ponownie.")),
                        wx(tr("Aktualizacja")), wxOK | wxICON_INFORMATION, this);
            try {
                // The game must keep running if the installer cannot be started: the message then
                // gives the path of the downloaded file, and the windows stay open.
                run_installer(*path);
            } catch (const std::exception& e) {
                fail(tr("Nie udało się uruchomić instalatora: {0}\nPlik: {1}", e.what(), *path),
                     update_button_);
                return;
            }
            // The installer replaces the files and starts the game again: this run ends.
            const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
            // Walks a copy of the list, since windows take themselves out of wxTopLevelWindows as
            // they are destroyed. Game windows are in it too, so the whole program ends here.
            for (wxWindow* w : windows)
                w->Destroy();
        });
}

void LauncherFrame::open_settings() {
    SettingsDialog dialog(this, settings_, server_, fancy_);
    // Leaving the dialog without OK skips apply and everything after it. After OK the server line,
    // the window size and the animation are brought in line with the new settings.
    if (dialog.ShowModal() != wxID_OK) return;
    dialog.apply();
    if (dialog.language_changed())
        message_box(wx(language_notice()), "Brightwick", wxOK | wxICON_INFORMATION, this);
    refresh_info();
    fit();
    if (animator_) animator_->recheck();
    say(tr("Ustawienia zapisane."));
}

void LauncherFrame::close_for_good() {
    // The box may have been changed since the last code was sent, which is the other place that
    // saves it.
    settings_["remember"] = remember_->GetValue();
    save_settings(settings_);
    // Destroy deletes a top-level window later, from the event loop. Forgetting first keeps worker
    // results that arrive in between from reaching a closing window.
    line_->forget();
    Destroy();
}

void LauncherFrame::on_close(wxCloseEvent&) {
    close_for_good();
}

}  // namespace bw::desktop
