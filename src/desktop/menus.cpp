// The main window's menu bar, built from one table, and the handlers of its menus: Game, View,
// Account, Options, Sound and Help.
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <ctime>

#include "base/i18n.h"
#include "base/text.h"
#include "console/profile.h"
#include "desktop/club_texts.h"
#include "desktop/main_frame.h"
#include "desktop/neon.h"
#include "desktop/texts.h"
#include "desktop/widget_rules.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// The condition under which build_menu adds a row: ONLINE and OFFLINE are opposites tested on
// online_, FANCY needs fancy_, and LAUNCHER needs launcher_.come_back. The test runs while the bar
// is built, so a later change of these members does not add or remove items by itself.
enum class When { ALWAYS, ONLINE, OFFLINE, FANCY, LAUNCHER };
enum class Kind { ITEM, CHECK, SEPARATOR };

// One row of the menu table. Rows of the same menu appear in table order, and the menu title and
// label double as lookup keys in build_menu, so they stay untranslated here.
struct Item {
    const char* menu;
    Kind kind;
    const char* label;  // a template; "\t" inside it separates the accelerator
    const char* accel;  // an accelerator added outside the template, or nullptr
    const char* help;
    When when;
    // Null for a row whose handler is found by label in build_menu's handlers map; a function
    // given here wins over that map.
    std::function<void(MainFrame&, wxCommandEvent&)> run;
};

// clang-format off
const std::vector<Item>& menu_table() {
    // Built on the first call and then shared. It holds only source strings, and build_menu
    // translates them each time it runs, so the table does not fix a language. The two F5 rows can
    // share a key because ONLINE and OFFLINE are never both present.
    static const std::vector<Item> ITEMS = {
        {N_("&Gra"), Kind::ITEM, N_("Noc: zegar i stan klubu"), "F5", nullptr, When::ONLINE, [](MainFrame& f, wxCommandEvent&) { f.on_open_night(); }},
        {N_("&Gra"), Kind::ITEM, N_("Otwórz klub na noc"), "F5", nullptr, When::OFFLINE, [](MainFrame& f, wxCommandEvent&) { f.on_open_night(); }},
        {N_("&Gra"), Kind::ITEM, N_("Stan klubu\tF2"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Ostatni raport\tCtrl+R"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Wiadomości\tF3"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Odśwież mapę\tF6"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::SEPARATOR, nullptr, nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Nowa gra...\tCtrl+N"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::SEPARATOR, nullptr, nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Wróć do launchera"), nullptr, nullptr, When::LAUNCHER, nullptr},
        {N_("&Gra"), Kind::ITEM, N_("Zakończ\tAlt+F4"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Konto"), Kind::ITEM, N_("Informacje o koncie"), nullptr, nullptr, When::ONLINE, nullptr},
        {N_("&Konto"), Kind::ITEM, N_("Zmień adres e-mail..."), nullptr, nullptr, When::ONLINE, nullptr},
        {N_("&Konto"), Kind::ITEM, N_("Usuń konto..."), nullptr, nullptr, When::ONLINE, nullptr},
        {N_("&Konto"), Kind::ITEM, N_("Wyloguj"), nullptr, nullptr, When::ONLINE, nullptr},
        {N_("&Opcje"), Kind::CHECK, N_("Komunikaty w okienkach dialogowych"), nullptr, N_("Zalecane przy czytniku ekranu"), When::ALWAYS, nullptr},
        {N_("&Opcje"), Kind::CHECK, N_("Animacje i efekty wizualne"), nullptr, N_("Ruch neonów, liczniki kasy i konfetti. Wyłącz, jeśli ruch na ekranie przeszkadza."), When::FANCY, nullptr},
        {N_("&Dźwięk"), Kind::CHECK, N_("Muzyka\tCtrl+M"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Dźwięk"), Kind::CHECK, N_("Efekty dźwiękowe\tCtrl+E"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("&Dźwięk"), Kind::ITEM, N_("Następny utwór\tCtrl+Shift+M"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("Po&moc"), Kind::ITEM, N_("Skróty klawiszowe\tF1"), nullptr, nullptr, When::ALWAYS, nullptr},
        {N_("Po&moc"), Kind::ITEM, N_("Samouczek..."), nullptr, nullptr, When::ALWAYS, nullptr},
    };
    return ITEMS;
}
// clang-format on

}  // namespace

// Builds the bar in one pass over menu_table, then adds the parts that do not come from the table:
// the View menu from the page registry, the volume submenus and the credits item. Handlers are
// bound to the frame by generated item id. settings_ and sound_ must be ready before the call, as
// the first ticks and volumes are read from them.
void MainFrame::build_menu() {
    auto* bar = new wxMenuBar();
    std::map<std::string, wxMenu*> menus;
    std::vector<std::string> order;
    // Returns the menu of an untranslated title, creating it on first use. A menu with no present
    // row is thus never created, as happens to the account menu offline.
    auto menu = [&](const char* title) {
        if (!menus.count(title)) {
            menus[title] = new wxMenu();
            order.push_back(title);
        }
        return menus[title];
    };
    // Appends an item under a fresh id and binds its handler to that id. The text must already be
    // translated, while help is translated here and may be null. run is copied into the binding
    // because it has to outlive this function.
    auto add = [&](wxMenu* m, const std::string& text, wxItemKind kind, const char* help,
                   std::function<void(wxCommandEvent&)> run) {
        wxMenuItem* item = m->Append(wxID_ANY, wx(text), help ? wx(tr(help)) : wxString(), kind);
        Bind(
            wxEVT_MENU, [run](wxCommandEvent& e) { run(e); }, item->GetId());
        return item;
    };
    // The handlers of the items that have none in the table, by label.
    std::map<std::string, std::function<void(wxCommandEvent&)>> handlers = {
        {"Stan klubu\tF2", [this](wxCommandEvent&) { on_club_state(); }},
        {"Ostatni raport\tCtrl+R", [this](wxCommandEvent&) { on_last_report(); }},
        {"Wiadomości\tF3", [this](wxCommandEvent&) { on_messages(); }},
        {"Odśwież mapę\tF6",
         [this](wxCommandEvent&) {
             for (auto& entry : pages_)
                 entry.second->reload();
         }},
        {"Nowa gra...\tCtrl+N", [this](wxCommandEvent&) { on_new_game(); }},
        {"Wróć do launchera", [this](wxCommandEvent&) { back_to_launcher("", false); }},
        {"Zakończ\tAlt+F4", [this](wxCommandEvent&) { Close(); }},
        {"Informacje o koncie", [this](wxCommandEvent&) { on_account_info(); }},
        {"Zmień adres e-mail...", [this](wxCommandEvent&) { on_change_email(); }},
        {"Usuń konto...", [this](wxCommandEvent&) { on_delete_account(); }},
        {"Wyloguj", [this](wxCommandEvent&) { on_logout(); }},
        {"Komunikaty w okienkach dialogowych",
         [this](wxCommandEvent& e) { on_toggle_dialogs(e.IsChecked()); }},
        {"Animacje i efekty wizualne", [this](wxCommandEvent& e) { on_toggle_animations(e.IsChecked()); }},
        {"Muzyka\tCtrl+M", [this](wxCommandEvent& e) { on_toggle_music(e.IsChecked()); }},
        {"Efekty dźwiękowe\tCtrl+E", [this](wxCommandEvent& e) { on_toggle_effects(e.IsChecked()); }},
        {"Następny utwór\tCtrl+Shift+M", [this](wxCommandEvent&) { on_next_track(); }},
        {"Skróty klawiszowe\tF1", [this](wxCommandEvent&) { on_shortcuts(); }},
        {"Samouczek...", [this](wxCommandEvent&) { on_tutorial(); }},
    };
    std::map<std::string, bool> checked = {
        {"Komunikaty w okienkach dialogowych", flag_of(settings_, "dialogs")},
        {"Animacje i efekty wizualne", flag_of(settings_, "animations", true)},
        {"Muzyka\tCtrl+M", sound_->music_on()},
        {"Efekty dźwiękowe\tCtrl+E", sound_->effects_on()},
    };
    for (const Item& item : menu_table()) {
        bool present = item.when == When::ALWAYS || (item.when == When::ONLINE && online_) ||
                       (item.when == When::OFFLINE && !online_) || (item.when == When::FANCY && fancy_) ||
                       (item.when == When::LAUNCHER && launcher_.come_back);
        if (!present) continue;
        wxMenu* m = menu(item.menu);
        if (item.kind == Kind::SEPARATOR) {
            m->AppendSeparator();
            continue;
        }
        // The accelerator is joined after translation, so a translation cannot drop it: the
        // offline night row becomes its translated label, a tab and F5.
        std::string text = tr(item.label) + (item.accel ? std::string("\t") + item.accel : "");
        std::function<void(wxCommandEvent&)> run;
        if (item.run) {
            run = [this, f = item.run](wxCommandEvent& e) { f(*this, e); };
        } else {
            // The key must equal the table label character for character, including the tab and
            // accelerator. A label absent from the map would yield an empty std::function, which
            // throws when it is called, so a new row needs either its own run or an entry in the
            // map.
            run = handlers[item.label];
        }
        wxMenuItem* added =
            add(m, text, item.kind == Kind::CHECK ? wxITEM_CHECK : wxITEM_NORMAL, item.help, run);
        // The tick is set after the item is in its menu, as wxWidgets requires, and raises no menu
        // event, so the toggle handlers do not run while the bar is built.
        if (item.kind == Kind::CHECK) added->Check(checked[item.label]);
        // The View menu comes right after the Game menu.
        if (std::string(item.menu) == "&Gra" && std::string(item.label) == "Zakończ\tAlt+F4") {
            // The row tested above is always present, so the View menu is filled in both modes.
            // Its place in the bar comes from the title list at the end, not from this point in
            // the loop.
            wxMenu* view = menu(N_("&Widok"));
            for (const PageEntry& page : page_registry()) {
                if (page.online_only && !online_) continue;
                std::string label = tr(page.view_label ? page.view_label : page.title);
                if (page.shortcut) label += std::string("\t") + page.shortcut;
                // Copied for the handler, which runs long after the loop. It is the page's own
                // index and not its position among the shown pages, so skipped online pages do not
                // shift the others.
                int index = page.index;
                add(view, label, wxITEM_NORMAL, nullptr,
                    [this, index](wxCommandEvent&) { show_page(index); });
            }
        }
    }
    // The volume submenus of the Sound menu, before its credits item.
    wxMenu* sound = menu(N_("&Dźwięk"));
    for (bool music : {true, false}) {
        auto* sub = new wxMenu();
        int choice =
            volume_choice(num_of(settings_, music ? "music_volume" : "effects_volume", music ? 0.4 : 0.7));
        // Radio items appended one after another form a single group, so choosing one clears the
        // rest; nothing else may be put between them.
        for (int percent : VOLUME_STEPS) {
            wxMenuItem* radio = add(sub, std::to_string(percent) + "%", wxITEM_RADIO, nullptr,
                                    [this, music, percent](wxCommandEvent&) { on_volume(music, percent); });
            if (percent == choice) radio->Check(true);
        }
        sound->AppendSubMenu(sub, wx(music ? tr("Głośność muzyki") : tr("Głośność efektów")));
    }
    sound->AppendSeparator();
    add(sound, tr("Autorzy muzyki..."), wxITEM_NORMAL, nullptr, [this](wxCommandEvent&) { on_credits(); });
    // Menus in the bar's order: the Help menu last, after the Sound menu's extra items.
    for (const char* title : {"&Gra", "&Widok", "&Konto", "&Opcje", "&Dźwięk", "Po&moc"})
        if (menus.count(title)) bar->Append(menus[title], wx(tr(title)));
    SetMenuBar(bar);
}

// ---- Game menu ----

void MainFrame::show_report(const std::string& title, const std::string& text, const Json& report) {
    ReportDialog dialog(this, title, text, report);
    // A night's report in a fancy window gets its result banner, on a frame clock of the dialog's own.
    std::unique_ptr<NeonAnimator> clock;
    if (fancy_ && report.is_object()) {
        // The clock is declared after the dialog and so destroyed before it, which keeps the
        // dialog it was given alive for the clock's whole life. A report that is not an object
        // gets no clock and no banner.
        clock = std::make_unique<NeonAnimator>(&dialog, [this] { return motion(); });
        decorate_report(&dialog, *clock, report);
    }
    dialog.ShowModal();
}

// F5 in both modes. Online the night is not started from here: the handler only tells the clock
// and whether the club will be open, taking it as open when the flag is absent. Offline it asks
// for the night, logs the result and shows the report.
void MainFrame::on_open_night() {
    if (online_) {
        notify(tr("{0} Najbliższej nocy klub będzie {1}.", clock_text(),
                  flag_of(club_, "open_tonight", true) ? word("otwarty") : word("zamknięty")));
        return;
    }
    std::optional<Json> reply = call("open_night");
    if (!reply) return;
    const Json& r = part_of(*reply, "report");
    int64_t day = int_of(r, "day", int_of(club_, "day"));
    log_line(tr("Noc {0}: wynik {1}, goście {2}", day, signed_zl(num_of(r, "profit")), int_of(r, "guests")));
    SetStatusText(wx(tr("Noc {0}: wynik {1}", day, signed_zl(num_of(r, "profit")))));
    show_report(tr("Raport z nocy {0}", day), report_text(r), r);
    // Comes after the modal report has been closed, so the player reads the night's result before
    // the check for the end of the game.
    check_game_over();
}

void MainFrame::on_club_state() {
    show_report(tr("Stan klubu"), summary_text(club_));
}

void MainFrame::on_last_report() {
    const Json& r = part_of(club_, "last_report");
    if (!r.is_object()) {
        notify(tr("Klub jeszcze nie był otwarty."), true);
        return;
    }
    show_report(tr("Raport z nocy {0}", int_of(r, "day")), report_text(r), r);
}

// The text is taken from club_ before the messages are marked read, and mark_read is sent only
// once the dialog is closed and only if something was unread.
void MainFrame::on_messages() {
    show_report(tr("Wiadomości"), messages_text(club_));
    if (int_of(club_, "unread", 0) != 0) call("mark_read", Json::object(), false);
}

// The question is asked only while a running club would be lost; with no club or a finished game
// the new one starts at once. No is the default button, so a stray Enter keeps the club.
void MainFrame::on_new_game() {
    if (!club_.empty() && !game_over()) {
        int answer = message_box(wx(tr("Zacząć nową grę? Obecny klub zostanie porzucony.")),
                                 wx(tr("Nowa gra")), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this);
        if (answer != wxYES) return;
    }
    new_game();
}

// ---- Account menu ----

void MainFrame::on_account_info() {
    std::optional<Json> reply = call("account", Json::object(), false);
    if (!reply) return;
    const Json& a = part_of(*reply, "account");
    std::time_t created = static_cast<std::time_t>(num_of(a, "created"));
    std::tm local{};
    localtime_r(&created, &local);
    std::vector<std::string> lines{
        tr("Nazwa gracza: {0}", text_of(a, "username")),
        tr("E-mail do logowania: {0}", text_of(a, "email").empty() ? tr("brak") : text_of(a, "email")),
        tr("Serwer: {0}", profile_key_),
        tr("Konto założone: {0:%d.%m.%Y}", Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}),
        tr("Klub: {0}", text_of(a, "club_name").empty() ? tr("brak") : text_of(a, "club_name"))};
    show_report(tr("Konto"), join_lines(lines));
}

// Asks for the mailed code until the action succeeds, and returns the server's reply. A refused
// code shows the error and asks again in a fresh dialog. The result is empty when the player
// cancels, the connection fails, or the reply carries auth or code_expired, which end the loop
// instead of asking again. Callers must treat an empty result as no confirmation received.
std::optional<Json> MainFrame::confirm_code(const std::string& title, const std::string& prompt,
                                            const std::string& action) {
    for (;;) {
        wxTextEntryDialog ask(this, wx(prompt), wx(title));
        game_language_buttons(&ask);
        if (ask.ShowModal() != wxID_OK) return std::nullopt;
        Json reply;
        try {
            reply = send(action, Json{{"code", std::string(trim_ascii(utf8(ask.GetValue())))}});
        } catch (const std::exception& e) {
            notify(tr("Utracono połączenie z serwerem: {0}", e.what()), true);
            return std::nullopt;
        }
        if (flag_of(reply, "ok")) return reply;
        notify(text_of(reply, "error", tr("Coś poszło nie tak.")), true);
        if (flag_of(reply, "auth") || flag_of(reply, "code_expired")) return std::nullopt;
    }
}

// Works in two steps: the first request has a code mailed, then confirm_code sends back what the
// player typed. The saved session is touched only after the confirmation, so a cancelled change
// leaves the remembered login as it was.
void MainFrame::on_change_email() {
    std::string title = tr("Zmień adres e-mail");
    wxTextEntryDialog ask(this, wx(tr("Nowy adres e-mail do logowania:")), wx(title));
    game_language_buttons(&ask);
    if (ask.ShowModal() != wxID_OK) return;
    std::string email(trim_ascii(utf8(ask.GetValue())));
    if (email.empty()) return;
    std::optional<Json> sent = call("change_email_request", Json{{"email", email}});
    if (!sent) return;
    std::optional<Json> done = confirm_code(
        title, tr("Kod z e-maila wysłanego na {0}:", text_of(*sent, "email")), "change_email_confirm");
    if (!done) return;
    // Only a session already saved is updated; a player who is not remembered stays so. The
    // address is taken from the confirmed account rather than from the text typed above.
    if (std::optional<Json> saved = console::saved_session(profile_key_)) {
        (*saved)["email"] = text_of(part_of(*done, "account"), "email");
        remember_player(*saved);
    }
    notify(text_of(*done, "message"));
}

// Nothing local changes until the code is confirmed: only then is the remembered login dropped and
// the player returned to the launcher with the server's message. Stopping at an earlier step
// leaves the game open.
void MainFrame::on_delete_account() {
    std::string title = tr("Usuń konto");
    std::string question =
        tr("Na pewno usunąć konto razem z klubem, kasą i personelem? Tego nie da się cofnąć.") + "\n\n" +
        tr("Na adres e-mail konta wyślemy kod, którym potwierdzisz usunięcie.");
    if (message_box(wx(question), wx(title), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) != wxYES) return;
    std::optional<Json> sent = call("delete_account_request");
    if (!sent) return;
    std::optional<Json> done =
        confirm_code(title, tr("Kod z e-maila wysłanego na {0} (usunięcie konta):", text_of(*sent, "email")),
                     "delete_account_confirm");
    if (!done) return;
    remember_player(std::nullopt);
    back_to_launcher(text_of(*done, "message"), true);
}

void MainFrame::on_logout() {
    if (message_box(wx(tr("Wylogować się? Zapamiętane logowanie na tym komputerze zostanie usunięte.")),
                    wx(tr("Wyloguj")), wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    // A failed request is ignored: the login is still forgotten on this computer and the launcher
    // still opens when the server cannot be reached.
    try {
        send("logout", Json::object());
    } catch (const std::exception&) {
    }
    remember_player(std::nullopt);
    back_to_launcher(tr("Wylogowano."), true);
}

// ---- Options, Sound and Help menus ----

void MainFrame::on_toggle_dialogs(bool on) {
    settings_["dialogs"] = on;
    save();
    SetStatusText(wx(tr("Komunikaty w okienkach: ") + (on ? tr("włączone") : tr("wyłączone"))));
}

void MainFrame::on_toggle_animations(bool on) {
    settings_["animations"] = on;
    save();
    // Runs after the setting is changed, not before. The status text below asks motion() rather
    // than the tick, so it reports the resulting state.
    animator_->recheck();
    SetStatusText(wx(motion() ? tr("Animacje włączone.") : tr("Animacje wyłączone.")));
}

void MainFrame::on_toggle_music(bool on) {
    sound_->set_music(on);
    notify(on ? tr("Muzyka włączona: {0}.", sound_->track()) : tr("Muzyka wyłączona."));
}

void MainFrame::on_toggle_effects(bool on) {
    sound_->set_effects(on);
    // A sample, played after the switch so that it is subject to the new setting.
    sound_->play("buy");
    notify(tr("Efekty dźwiękowe ") + (on ? tr("włączone.") : tr("wyłączone.")));
}

void MainFrame::on_next_track() {
    sound_->next_track();
    notify(sound_->music_on() ? tr("Teraz gra: {0}.", sound_->track())
                              : tr("Muzyka jest wyłączona (Ctrl+M)."));
}

// Menu percentages become fractions here, 40 as 0.4. Dividing by 100.0 avoids integer division,
// which would give 0 for each step below 100.
void MainFrame::on_volume(bool music, int percent) {
    if (music) {
        sound_->set_music_volume(percent / 100.0);
    } else {
        sound_->set_effects_volume(percent / 100.0);
    }
}

void MainFrame::on_credits() {
    std::string text;
    try {
        text = read_text(std::filesystem::path(sound_->music_folder()) / "CREDITS.txt");
    } catch (const std::exception&) {
        text = tr("Brak pliku z autorami muzyki.");
    }
    show_report(tr("Autorzy muzyki"), text);
}

void MainFrame::on_tutorial() {
    open_tutorial(nullptr);
}

void MainFrame::on_shortcuts() {
    // clang-format off
    const char* const LINES[] = {
        N_("F5: otwórz klub na noc (w grze online: zegar do nocy i stan klubu)"),
        N_("F2: stan klubu"),
        N_("Ctrl+R: ostatni raport"),
        N_("Ctrl+N: nowa gra"),
        N_("Ctrl+M: muzyka włącz/wyłącz, Ctrl+Shift+M: następny utwór"),
        N_("Ctrl+E: efekty dźwiękowe włącz/wyłącz (głośność w menu Dźwięk)"),
        N_("F3: wiadomości (np. o atakach na twój klub)"),
        N_("F6: odśwież mapę"),
        N_("Ctrl+1 do Ctrl+9: przejście do zakładki (Pulpit, Magazyn, Personel, Ulepszenia, Atak, Obrona, Policja, Mapa, Dziennik)"),
        N_("Ctrl+0: zakładka Usługi (np. ubezpieczenie Dupochron)"),
        N_("Ctrl+L: zakładka Lokal (metraż, strefy i wystrój)"),
        N_("Ctrl+Tab: następna zakładka"),
        N_("Tab: następna kontrolka na zakładce"),
        "",
        N_("Na listach:"),
        N_("Strzałki: wybór pozycji"),
        N_("Enter na kandydacie: zatrudnij"),
        N_("Enter na ulepszeniu: kup, a na posiadanym z poziomami: podnieś poziom"),
        N_("Enter na produkcie: przejdź do pola ilości"),
        N_("Enter na usłudze: wykup, a na wykupionej: zrezygnuj"),
        N_("Enter na strefie lokalu: przejdź do pola metrażu, Enter na stylu wystroju: urządź klub"),
        N_("Na Pulpicie: Alt+N sprzedawaj narkotyki (włącz/wyłącz), Alt+T oferuj usługi towarzyskie"),
        N_("Delete na pracowniku: zwolnij"),
        "",
        N_("Na zakładce Mapa:"),
        N_("Alt+D: twoja dzielnica, Alt+M: całe miasto, Alt+K: cały kraj"),
        N_("Enter na mieście: jego dzielnice, Enter na dzielnicy: jej obiekty"),
        N_("Enter na obiekcie: akcje (np. domyślny sklep, dogadanie się z dilerem, protekcja kibiców, atak na klub)"),
        N_("Backspace: poziom wyżej (z dzielnicy do miasta, z miasta do kraju)"),
        N_("Mapa graficzna (Alt+G włącza i wyłącza): przeciągnij myszą, żeby przesunąć, kółko przybliża, klik wybiera"),
        N_("Alt+A na zakładce Personel: podwyżka dla zaznaczonego pracownika"),
        N_("W czasie strajku na zakładce Personel: Alt+S spełnia żądania, Alt+N negocjuje"),
        "",
        N_("Opcje > Komunikaty w okienkach dialogowych: każdy komunikat pokaże się w okienku, które czytnik ekranu odczyta automatycznie. Włączane samo, gdy wykryty jest czytnik ekranu."),
    };
    // clang-format on
    std::vector<std::string> lines;
    // An entry with no characters is a blank line between groups and is passed on untranslated.
    // The others are translated at each opening, so the list follows the language in use.
    for (const char* line : LINES)
        lines.push_back(*line ? tr(line) : "");
    show_report(tr("Skróty klawiszowe"), join_lines(lines));
}

}  // namespace bw::desktop
