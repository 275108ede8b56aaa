#include "desktop/main_frame.h"

#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/i18n.h"
#include "base/paths.h"
#include "base/text.h"
#include "console/profile.h"
#include "content/config.h"
#include "desktop/club_texts.h"
#include "desktop/neon.h"
#include "desktop/settings.h"
#include "desktop/sound_manager.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            keys.push_back(it.key());
    return keys;
}

// A development run can make one action's handler fail, so the error reporter is tested on the real
// program; an installed build never reads this.
void fault_for_tests(const std::string& action) {
    // call() runs this ahead of its try block, so the exception leaves the action's handler
    // instead of turning into a lost-connection notice.
    if (installed_build()) return;
    const char* fault = std::getenv("BW_TEST_FAIL_ACTION");
    if (fault && action == fault) throw std::logic_error("BW_TEST_FAIL_ACTION: " + action);
}

// A development run can start the window at another size ("760x560"), for screenshots on an X server
// without a window manager to resize it; anything else keeps the usual size.
wxSize start_size() {
    wxSize usual(1040, 760);
    const char* wanted = installed_build() ? nullptr : std::getenv("BW_TEST_WINDOW_SIZE");
    int width = 0, height = 0;
    char rest = 0;
    // The trailing %c catches leftover text: "760x560" converts two fields and is accepted,
    // "760x560px" converts three and is refused.
    if (!wanted || std::sscanf(wanted, "%dx%d%c", &width, &height, &rest) != 2) return usual;
    if (width < 760 || height < 560 || width > 4000 || height > 4000) return usual;
    return wxSize(width, height);
}

// A development run's tests may poll every few seconds (BW_TEST_POLL_SECONDS) instead of every 30 or
// 120; an installed build never reads it.
double test_poll_seconds() {
    const char* value = installed_build() ? nullptr : std::getenv("BW_TEST_POLL_SECONDS");
    if (!value) return 0;
    char* end = nullptr;
    const double s = std::strtod(value, &end);
    // 0 means no test interval. Text without a number, infinity, NaN and anything under 1 give 0;
    // "5s" gives 5, because text after the number is not looked at.
    return end != value && std::isfinite(s) && s >= 1 ? s : 0;
}

}  // namespace

// The steps build on each other: the settings are loaded before the sound and the defaults use
// them, and the animator exists before build_header() looks at its type.
MainFrame::MainFrame(std::unique_ptr<Connection> connection, std::string profile_key, bool online,
                     std::optional<Account> account, LauncherLink launcher, FrameKind kind)
    : wxFrame(nullptr, wxID_ANY, "Brightwick", wxDefaultPosition, start_size()),
      conn_(std::move(connection)),
      profile_key_(std::move(profile_key)),
      online_(online),
      account_(std::move(account)),
      kind_(kind),
      launcher_(std::move(launcher)),
      timer_(this) {
    polls_ = PollSchedule(test_poll_seconds());
    SetMinSize(wxSize(760, 560));
    // Polish content needs no translation. The next line fills product_keys_ in any case, because
    // take_content() is skipped for Polish and sets nothing when the content does not validate.
    if (current() != "pl") take_content(config::current()->content);
    product_keys_ = keys_of(config::current()->products);

    settings_ = load_settings();
    screen_reader_ = screen_reader_active();
    high_contrast_ = high_contrast_active();
    // A stored choice wins; without one, notices open as dialogs for a screen reader user and stay
    // in the log and status bar for others.
    if (!settings_.contains("dialogs")) settings_["dialogs"] = screen_reader_;
    sound_ = make_sound(
        this, settings_, [this] { save(); }, screen_reader_);
    sound_->defaults(settings_, screen_reader_);
    fancy_ = !screen_reader_ && !high_contrast_;
    fill_defaults(settings_, screen_reader_, animations_default(screen_reader_));
    // animator_ is set in both cases, and build_header() tells them apart by a dynamic_cast.
    // motion() is passed as a callback, not as a value, because its answer can change while the
    // window is open.
    if (fancy_) {
        animator_ = std::make_unique<NeonAnimator>(this, [this] { return motion(); });
    } else {
        animator_ = std::make_unique<NoAnimator>();
    }

    build_menu();
    CreateStatusBar();
    auto* root = new wxPanel(this);
    root_ = root;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    build_header(root, sizer);
    if (tutorial()) {
        under_header_ = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(under_header_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    }
    notebook_ = new wxNotebook(root, wxID_ANY);
    for (const PageEntry& entry : page_registry()) {
        // A skipped page makes notebook positions differ from the registry's indexes. The index is
        // therefore stored beside each page, and page_position() translates it.
        if (entry.online_only && !online_) continue;
        std::unique_ptr<Page> page = entry.build(*this, notebook_);
        notebook_->AddPage(page->window(), wx(tr(entry.title)));
        pages_.emplace_back(entry.index, std::move(page));
    }
    sizer->Add(notebook_, 1, wxEXPAND | wxALL, 8);
    // Bound after the pages are added, so adding them does not call shown(). Skip() lets the
    // notebook do its own handling, and the range check covers a selection of -1.
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        e.Skip();
        int page = e.GetSelection();
        if (page >= 0 && page < static_cast<int>(pages_.size()))
            pages_[static_cast<size_t>(page)].second->shown();
    });
    root->SetSizer(sizer);

    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::on_close, this);
    Bind(wxEVT_TIMER, &MainFrame::on_timer, this);
    // An offline game has no timer, so it neither polls nor moves the clock label by itself.
    if (online_) timer_.Start(1000);
}

MainFrame::~MainFrame() {
    timer_.Stop();
    if (conn_) conn_->close();
}

// Wall-clock seconds since the Unix epoch, fraction included. The cycle and the poll schedule are
// both given this clock, so their times can be compared.
double MainFrame::local_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void MainFrame::save() {
    save_settings(settings_);
}

bool MainFrame::game_over() const {
    return flag_of(club_, "game_over");
}

bool MainFrame::motion() const {
    // The system's wish for no animations holds even over the window's own setting.
    return fancy_ && flag_of(settings_, "animations", true) && system_animations();
}

std::string MainFrame::clock_text() const {
    return cycle_.text(local_now());
}

void MainFrame::take_content(const Json& content) {
    if (!content.is_object()) return;
    // product_keys_ is assigned after apply(), so when translating or applying throws, the keys
    // still match the content that stays in force.
    try {
        config::apply(localized_content(content, current()));
        product_keys_ = keys_of(config::current()->products);
    } catch (const std::exception&) {
        // Content that does not validate leaves the content the client has.
    }
}

std::string MainFrame::brand_text() const {
    // The order decides: a tutorial window shows its own mark whether it is online or not, and the
    // user name appears only in an online game.
    if (tutorial()) return tr("★ BRIGHTWICK   ·   SAMOUCZEK");
    if (!online_) return tr("★ BRIGHTWICK   ·   TRYB DEMO");
    if (!username_.empty()) return tr("★ BRIGHTWICK   ·   zalogowano: {0}", username_);
    return tr("★ BRIGHTWICK");
}

// ---- header ----

namespace {

// The header only repeats what the pages say; it never takes the focus.
class HeaderPanel : public wxPanel {
  public:
    using wxPanel::wxPanel;
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

// The marks of a drawn meter: the raid and closure levels of the police interest, the inspection levels
// of the dirt (from the content in force, which a server may change).
std::function<std::vector<double>()> meter_ticks(const std::string& key) {
    // A function is returned instead of numbers so that each call reads the current balance. A key
    // without marks, such as reputation, gets an empty function.
    if (key == "heat")
        return [] {
            const auto& b = config::current()->balance;
            return std::vector<double>{b.RAID_HEAT_THRESHOLD, b.CLOSURE_HEAT};
        };
    if (key == "dirt")
        return [] { return std::vector<double>{50, config::current()->balance.SANEPID_THRESHOLD}; };
    return nullptr;
}

std::function<bool(double)> meter_danger(const std::string& key) {
    // Reputation is bad when low, the other meters when high: 19 is dangerous for reputation and
    // 20 is not, while police interest and dirt are dangerous from 50 up.
    if (key == "reputation") return [](double v) { return v < 20; };
    return [](double v) { return v >= 50; };
}

}  // namespace

void MainFrame::build_header(wxWindow* parent, wxSizer* outer) {
    header_ = new HeaderPanel(parent);
    header_->SetCanFocus(false);
    if (!high_contrast_) header_->SetBackgroundColour(HEADER_BG);
    auto colour = [&](wxWindow* w, const wxColour& c) {
        if (!high_contrast_) w->SetForegroundColour(c);
    };
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    brand_ = label(header_, brand_text());
    brand_->SetFont(brand_->GetFont().Bold());
    colour(brand_, HEADER_ACCENT);
    title_ = label(header_, "");
    title_->SetFont(title_->GetFont().Scaled(1.7f).Bold());
    colour(title_, HEADER_FG);
    info_ = label(header_, "");
    info_->SetFont(info_->GetFont().Scaled(1.1f));
    colour(info_, HEADER_MUTED);
    left->Add(brand_);
    left->Add(title_, 0, wxTOP, 2);
    top->Add(left, 1, wxEXPAND);
    auto* neon = dynamic_cast<NeonAnimator*>(animator_.get());
    if (neon) {
        equalizer_ = new Equalizer(header_, *neon);
        top->Add(equalizer_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 22);
    }
    auto* money_box = new wxBoxSizer(wxVERTICAL);
    money_ = label(header_, "");
    money_->SetFont(money_->GetFont().Scaled(1.5f).Bold());
    colour(money_, HEADER_FG);
    money_box->Add(money_, 0, wxALIGN_RIGHT);
    if (neon) {
        // The change flashes under the amount; the amount itself is the plain text.
        money_delta_ = label(header_, "");
        money_delta_->SetFont(money_delta_->GetFont().Scaled(1.1f).Bold());
        money_delta_->SetForegroundColour(HEADER_BG);
        money_box->Add(money_delta_, 0, wxALIGN_RIGHT);
        money_counter_ = std::make_unique<MoneyCounter>(
            money_, money_delta_, *neon, [](double v) { return tr("Kasa: {0}", zl(v)); },
            [](double d) { return signed_zl(d); }, [this] { header_->Layout(); });
        brand_flicker_ = std::make_unique<FlickerText>(brand_, *neon, PINK);
    }
    top->Add(money_box, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(top, 0, wxEXPAND);
    // The day's line has the whole width: beside the equalizer and the cash a narrow window cut off
    // its last figure.
    box->Add(info_, 0, wxTOP, 4);
    auto* grid = new wxFlexGridSizer(3, 6, 12);
    grid->AddGrowableCol(1);
    const std::pair<const char*, const char*> METERS[] = {
        {"reputation", N_("Reputacja")}, {"heat", N_("Policja")}, {"dirt", N_("Brud")}};
    for (const auto& [key, name] : METERS) {
        wxStaticText* n = label(header_, tr(name));
        colour(n, HEADER_FG);
        wxGauge* gauge = nullptr;
        NeonMeter* meter = nullptr;
        if (neon) {
            meter = new NeonMeter(header_, *neon, key, meter_ticks(key), meter_danger(key));
            grid->Add(n, 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(meter, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        } else {
            gauge = new wxGauge(header_, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 14));
            name_control(gauge, tr(name));
            grid->Add(n, 0, wxALIGN_CENTER_VERTICAL);
            grid->Add(gauge, 1, wxEXPAND);
        }
        wxStaticText* value = label(header_, "");
        colour(value, HEADER_MUTED);
        grid->Add(value, 0, wxALIGN_CENTER_VERTICAL);
        meters_.push_back({key, gauge, meter, value});
    }
    box->Add(grid, 0, wxEXPAND | wxTOP, 8);
    auto* margin = new wxBoxSizer(wxVERTICAL);
    margin->Add(box, 1, wxEXPAND | wxALL, 14);
    header_->SetSizer(margin);
    outer->Add(header_, 0, wxEXPAND);
    if (neon) outer->Add(new NeonLine(parent, *neon), 0, wxEXPAND);
}

namespace {

// Sets a label only when its text changed, so a screen reader is not disturbed; 1 when written.
int set_label(wxStaticText* l, const std::string& text) {
    wxString value = wx(text);
    if (l->GetLabel() == value) return 0;
    l->SetLabel(value);
    return 1;
}

}  // namespace

// Counts what really changed, and lays the header out only when the count is above zero. A poll
// that brings the same values thus leaves the labels untouched.
void MainFrame::refresh_header() {
    std::string name = text_of(club_, "name");
    wxString title = wx(tr("{0} – Brightwick", name));
    if (GetTitle() != title) SetTitle(title);
    int writes = set_label(brand_, brand_text());
    writes += set_label(title_, name);
    writes += set_label(info_, info_line(club_));
    double money = num_of(club_, "money");
    // The counter is not part of the count: it asks for its own layout through the callback given
    // in build_header().
    if (money_counter_) {
        money_counter_->show(money);
    } else {
        writes += set_label(money_, tr("Kasa: {0}", zl(money)));
        if (!high_contrast_) {
            // Green from zero up, red for a debt.
            wxColour c = money >= 0 ? wxColour(94, 227, 143) : wxColour(255, 122, 134);
            if (money_->GetForegroundColour() != c) money_->SetForegroundColour(c);
        }
    }
    for (Meter& m : meters_) {
        double v = num_of(club_, m.key.c_str());
        int shown = meter_value(v);
        if (m.neon) {
            // The target is compared before and after, so setting the value it already has does
            // not count as a write.
            const double before = m.neon->target();
            m.neon->SetValue(shown);
            if (m.neon->target() != before) ++writes;
        } else if (m.gauge->GetValue() != shown) {
            m.gauge->SetValue(shown);
            ++writes;
        }
        writes += set_label(m.value, meter_text(m.key, v));
    }
    const Json& night = part_of(club_, "night");
    // The end of the game wins over a night still present in the club: 0.1 when over, 1.0 during a
    // night, 0.45 otherwise.
    if (equalizer_) equalizer_->set_energy(game_over() ? 0.1 : !night.is_null() ? 1.0 : 0.45);
    if (writes) header_->Layout();
    refresh_writes_ += writes;
}

void MainFrame::refresh() {
    refresh_writes_ = 0;
    refresh_header();
    for (auto& [index, page] : pages_)
        page->refresh(club_);
    if (main_control_) main_control_->Enable(!game_over());
    int64_t unread = int_of(club_, "unread", 0);
    const Json& notes = part_of(club_, "notifications");
    // The first refresh has no earlier count, so messages already waiting are not announced. Later
    // only a rise is: from 2 to 3 notifies, from 3 to 1 does not. When several arrive together,
    // the last one is shown.
    if (last_unread_ && unread > *last_unread_ && notes.is_array() && !notes.empty())
        notify(tr("Nowa wiadomość: ") + text_of(notes.back(), "text"));
    last_unread_ = unread;
}

// ---- requests ----

Json MainFrame::send(const std::string& action, const Json& params) {
    // The parameters are laid over a copy of the credentials, so a parameter of the same name wins
    // and creds_ itself stays as it was. Connection errors pass to the caller.
    Json request = creds_;
    for (auto it = params.begin(); it != params.end(); ++it)
        request[it.key()] = it.value();
    return conn_->request(action, request);
}

// Returns the reply only when the server marked it ok. For a lost connection or a refusal the
// player has been told by then, and for a rejected login the window is already closing, so a
// caller that gets nullopt can simply stop.
std::optional<Json> MainFrame::call(const std::string& action, const Json& params, bool notify_message) {
    fault_for_tests(action);
    int64_t unread = int_of(club_, "unread", 0);
    Json reply;
    try {
        reply = send(action, params);
    } catch (const ConnectionError& e) {
        sound_->play("error");
        notify(tr("Utracono połączenie z serwerem: {0}", e.what()), true);
        return std::nullopt;
    } catch (const std::system_error& e) {
        sound_->play("error");
        notify(tr("Utracono połączenie z serwerem: {0}", e.what()), true);
        return std::nullopt;
    }
    sound_->respond(action, reply, unread);
    // The stored login is removed first so that it is not tried again, and a failure to write the
    // profile must not keep the player from the launcher. Offline the flag has no meaning here and
    // the reply goes on to the ok check.
    if (flag_of(reply, "auth") && online_) {
        try {
            console::save_profile(profile_key_, std::nullopt);
        } catch (const std::exception&) {
        }
        back_to_launcher(text_of(reply, "error", tr("Zaloguj się ponownie.")), true);
        return std::nullopt;
    }
    if (!flag_of(reply, "ok")) {
        const Json& error = part_of(reply, "error");
        notify(error.is_string() ? error.get<std::string>() : tr("Coś poszło nie tak."), true);
        return std::nullopt;
    }
    // The cycle is updated before refresh(), so whatever is drawn from it belongs to the same
    // reply as the club.
    cycle_.take(reply, local_now());
    if (part_of(reply, "club").is_object()) {
        club_ = reply["club"];
        refresh();
    }
    // Comes after club_ is replaced because notify() takes the day for the log line from there.
    if (notify_message && part_of(reply, "message").is_string()) notify(reply["message"].get<std::string>());
    return reply;
}

void MainFrame::log_line(const std::string& text) {
    // Position 0 puts the newest line at the top.
    if (message_log_) message_log_->Insert(wx(text), 0);
}

// The log and the status bar get every text. An error also opens a dialog whatever the settings
// say; other texts do so only when dialogs are switched on. Before a club is loaded there is no
// day, and the log line goes without it.
void MainFrame::notify(const std::string& text, bool error) {
    const Json& day = part_of(club_, "day");
    log_line(day.is_number() ? tr("Dzień {0}: {1}", int_of(club_, "day"), text) : text);
    SetStatusText(wx(text));
    if (error) {
        message_box(wx(text), wx(tr("Nie udało się")), wxOK | wxICON_WARNING, this);
    } else if (flag_of(settings_, "dialogs")) {
        message_box(wx(text), "Brightwick", wxOK | wxICON_INFORMATION, this);
    }
}

// ---- polling ----

void MainFrame::on_timer(wxTimerEvent&) {
    // Without a club there is nothing to keep up to date, so ticks are idle until the first one is
    // loaded. After that the clock moves on every tick, while a poll waits until the schedule says
    // it is due.
    if (club_.empty()) return;
    double now = local_now();
    if (clock_label_) set_label(clock_label_, cycle_.text(now));
    if (polls_.due(cycle_, now)) poll();
}

// The quiet counterpart of call("state"): nobody asked for it, so a failed or refused request
// shows nothing and the club on screen stays until a later poll succeeds.
void MainFrame::poll() {
    if (creds_.empty()) return;
    int64_t unread = int_of(club_, "unread", 0);
    Json reply;
    try {
        reply = send("state", Json::object());
    } catch (const std::exception&) {
        return;
    }
    if (!flag_of(reply, "ok") || !part_of(reply, "club").is_object()) return;
    cycle_.take(reply, local_now());
    sound_->respond("state", reply, unread);
    club_ = reply["club"];
    refresh();
    // A game can end between two actions of the player, so the poll has to look for it as well.
    check_game_over();
}

// ---- start and new game ----

void MainFrame::start() {
    if (online_) {
        start_online();
    } else {
        start_offline();
    }
}

void MainFrame::start_online() {
    if (account_) {
        // Must come before the first call(), because send() copies the session from creds_ into
        // each request.
        creds_ = Json{{"session", account_->session}};
        username_ = account_->username;
        set_label(brand_, brand_text());
    }
    try {
        // Goes straight to the connection, without credentials and without call(), so a failure
        // here raises no dialog and does not stop the start.
        Json reply = conn_->request("config", Json::object());
        cycle_.take(reply, local_now());
        take_content(part_of(reply, "content"));
    } catch (const std::exception&) {
        // The content already loaded stays.
    }
    std::optional<Json> account = call("account", Json::object(), false);
    if (!account) return;
    const Json& record = part_of(*account, "account");
    if (flag_of(record, "has_club") && call("state", Json::object(), false)) {
        if (game_over()) {
            check_game_over();
        } else {
            SetStatusText(wx(tr("Witaj ponownie, {0}.", username_)));
            if (main_control_) main_control_->SetFocus();
        }
        return;
    }
    // Without a first club this window has nothing to show. A cancelled dialog and a refused
    // request both make new_game(true) return false, and the player goes back to the launcher.
    auto first_club = [this] {
        if (!new_game(true)) back_to_launcher("", false);
    };
    // A new player meets the tutorial before founding the first club, once.
    if (!flag_of(record, "tutorial_done")) {
        open_tutorial(first_club);
        return;
    }
    first_club();
}

void MainFrame::start_offline() {
    // A remembered player is offered the saved club only if it loads and its game is not over. A
    // failed request leaves the reply null and leads to a new game, as does the answer no;
    // cancelling that new game closes the window.
    if (std::optional<std::string> id = console::legacy_player_id(profile_key_)) {
        creds_ = Json{{"player_id", *id}};
        Json reply;
        try {
            reply = send("state", Json::object());
        } catch (const std::exception&) {
        }
        const Json& club = part_of(reply, "club");
        if (flag_of(reply, "ok") && club.is_object() && !flag_of(club, "game_over")) {
            int answer = message_box(wx(tr("Kontynuować grę klubem „{0}” (dzień {1})?", text_of(club, "name"),
                                           int_of(club, "day", 1))),
                                     "Brightwick", wxYES_NO | wxICON_QUESTION, this);
            if (answer == wxYES) {
                club_ = club;
                refresh();
                if (main_control_) main_control_->SetFocus();
                return;
            }
        }
    }
    if (!new_game(true)) Close(true);
}

void MainFrame::remember_player(const std::optional<Json>& value) {
    try {
        console::save_profile(profile_key_, value);
    } catch (const std::exception& e) {
        // The game goes on even if the profile cannot be written; only the memory of the player is
        // lost.
        notify(tr("Nie można zapisać profilu: {0}", e.what()), true);
    }
}

// nullopt has two meanings, told apart by `cancelled`: true when the player dismissed the dialog,
// false when no list of cities could be had. In the second case new_game() goes on without a city.
std::optional<std::string> MainFrame::choose_city(bool& cancelled) {
    cancelled = false;
    Json reply;
    try {
        reply = send("map_cities", Json::object());
    } catch (const std::exception&) {
    }
    const Json& cities = part_of(reply, "cities");
    if (!flag_of(reply, "ok") || !cities.is_array() || cities.empty()) return std::nullopt;
    wxArrayString names;
    int preselect = 0;
    std::string remembered = text_of(settings_, "city");
    for (size_t i = 0; i < cities.size(); ++i) {
        names.Add(wx(text_of(cities[i], "name")));
        // A remembered city that is no longer in the list leaves the first one selected.
        if (text_of(cities[i], "key") == remembered) preselect = static_cast<int>(i);
    }
    wxSingleChoiceDialog dialog(
        this,
        wx(tr("Miasto startowe twojego klubu (dzielnicę wylosujemy). Od położenia zależy, jak "
              "szybko dotrze towar, czy po meczu przyjdą kibice i kogo możesz atakować.")),
        wx(tr("Nowa gra: miasto")), names);
    dialog.SetSelection(preselect);
    game_language_buttons(&dialog);
    // The dialog's list follows its message, which GTK does not take for the list's label.
    for (wxWindow* child : dialog.GetChildren())
        if (dynamic_cast<wxListBox*>(child)) name_control(child, tr("Nowa gra: miasto"));
    if (dialog.ShowModal() != wxID_OK) {
        cancelled = true;
        return std::nullopt;
    }
    // Each city added exactly one name, so the dialog's index is also the index in `cities`. The
    // choice is saved before the game is founded, so it is preselected again even if the server
    // refuses.
    std::string key = text_of(cities[static_cast<size_t>(dialog.GetSelection())], "key");
    settings_["city"] = key;
    save();
    return key;
}

// False means the dialogs were cancelled or the first game was refused. A refused later game gives
// true, because the club from before is still there to play.
bool MainFrame::new_game(bool first) {
    wxTextEntryDialog ask(this, wx(tr("Nazwa twojego klubu:")), wx(tr("Nowa gra")));
    game_language_buttons(&ask);
    if (ask.ShowModal() != wxID_OK) return false;
    std::string name = std::string(trim_ascii(utf8(ask.GetValue())));
    if (name.empty()) name = tr("Klub bez nazwy");
    Json old_creds = creds_;
    // Offline, a null id takes the place of the current player until the new game is founded. It
    // is set before choose_city(), which already sends a request, and each early exit below puts
    // old_creds back.
    if (!online_) creds_ = Json{{"player_id", nullptr}};
    bool cancelled = false;
    std::optional<std::string> city = choose_city(cancelled);
    if (cancelled) {
        creds_ = old_creds;
        return false;
    }
    Json params{{"name", name}};
    if (city) params["city"] = *city;
    std::optional<Json> reply = call("new_game", params);
    if (!reply) {
        creds_ = old_creds;
        return !first;
    }
    if (!online_) {
        // call() has already stored the new club in club_, so this id is the new player's. Online
        // the session stays the credential and nothing is remembered here.
        std::string id = text_of(club_, "player_id");
        creds_ = Json{{"player_id", id}};
        remember_player(Json(id));
    }
    // Clears what belonged to the previous game: the end of this one can be announced again, and
    // the log is emptied before the notice below writes its first line.
    game_over_shown_ = false;
    if (message_log_) message_log_->Clear();
    for (auto& entry : pages_)
        entry.second->reset();
    show_page(0);
    std::string where = text_of(club_, "location_text");
    std::string tip =
        online_ ? tr("klub otworzy się sam o {0}, jeśli pole „Otwieraj klub na noc” jest zaznaczone.",
                     cycle_.known() ? text_of(cycle_.cycle(), "start_label") : "22:00")
                : tr("potem otwórz klub (F5).");
    notify(
        tr("Otwierasz „{0}”{1} z {2} na koncie. Wskazówka: zatrudnij barmana i ochroniarza, kup towar, {3}",
           name, where.empty() ? "" : " (" + where + ")", zl(num_of(club_, "money")), tip));
    if (main_control_) main_control_->SetFocus();
    return true;
}

void MainFrame::check_game_over() {
    if (!game_over() || game_over_shown_) return;
    // Set before the dialog opens, because timer events still run while it is shown and a poll
    // would otherwise open a second one.
    game_over_shown_ = true;
    // The day counter starts at 1, so a club that ends on day 5 has survived 4 nights.
    int64_t nights = int_of(club_, "day", 1) - 1;
    std::string text = tr("KONIEC GRY: {0}", text_of(club_, "game_over_reason")) + "\n\n" +
                       tr("Klub przetrwał {0} {1}.", nights, nights == 1 ? tr("noc") : tr("nocy")) + "\n\n" +
                       tr("Zacząć nową grę?");
    if (message_box(wx(text), wx(tr("Koniec gry")), wxYES_NO | wxICON_ERROR, this) == wxYES) new_game();
}

// ---- pages ----

namespace {

// Searches depth first and tries a control before its children. A hidden or disabled control is
// skipped with everything inside it; null means nothing can take the focus.
wxWindow* first_focusable(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        if (!child->IsShown() || !child->IsEnabled()) continue;
        if (child->AcceptsFocus()) return child;
        if (wxWindow* inner = first_focusable(child)) return inner;
    }
    return nullptr;
}

}  // namespace

void MainFrame::show_page(int index) {
    int i = page_position(index);
    // A page this window does not have, such as an online page in an offline game, is ignored.
    if (i < 0) return;
    notebook_->SetSelection(static_cast<size_t>(i));
    if (wxWindow* w = first_focusable(pages_[static_cast<size_t>(i)].second->window())) w->SetFocus();
}

int MainFrame::page_position(int index) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].first == index) return static_cast<int>(i);
    return -1;
}

wxWindow* MainFrame::named(const std::string& name) const {
    if (name == "main_control") return main_control_;
    auto it = named_.find(name);
    return it == named_.end() ? nullptr : it->second;
}

std::optional<int> MainFrame::selected(wxDataViewListCtrl* list, const std::string& what) {
    int row = selected_row(list);
    if (row >= 0) return row;
    notify(tr("Najpierw zaznacz {0} na liście.", word(what)), true);
    // The focus moves after notify() has returned, so its dialog is closed by then and cannot take
    // the focus from the list.
    list->SetFocus();
    return std::nullopt;
}

void MainFrame::back_to_launcher(const std::string& message, bool signed_out) {
    // Set before Close(), or on_close() would take this for the end of the run and call
    // launcher_.end. The launcher is called back first, so it can appear before this window goes
    // away.
    to_launcher_ = true;
    if (launcher_.come_back) {
        launcher_.come_back(message, signed_out);
    } else if (!message.empty()) {
        // No launcher behind this window: the message goes to the standard error stream, not lost.
        fprintf(stderr, "%s\n", message.c_str());
    }
    Close(true);
}

void MainFrame::on_close(wxCloseEvent&) {
    timer_.Stop();
    sound_->stop_music();
    if (!to_launcher_ && launcher_.end) launcher_.end();
    // The handler does not skip the event, so it has to destroy the window itself. wxWidgets
    // deletes a top-level window later, from its event loop, which lets call() still return
    // through this object after back_to_launcher().
    Destroy();
}

}  // namespace bw::desktop
