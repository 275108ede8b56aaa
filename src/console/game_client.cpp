// The frame of the console client: requests, start-up, the new-game dialogue, the header, the main
// menu and the messages. The account screens are in account_screens.cpp, the game screens in
// *_screens.cpp.
#include "console/game_client.h"

#include <chrono>
#include <cmath>
#include <ostream>
#include <utility>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"

namespace bw::console {

// Day 1 is a Monday and the week repeats every seven days: day 10 gives (10 - 1) % 7 = 2, which is
// the third entry, Wednesday.
std::string weekday(int64_t day) {
    // The static table is filled once and holds untranslated words; word() translates on each
    // call, so a change of language is not frozen into it.
    static const char* const DAYS[] = {N_("Pon"), N_("Wt"),  N_("Śr"), N_("Czw"),
                                       N_("Pt"),  N_("Sob"), N_("Nd")};
    int64_t i = (day - 1) % 7;
    // In C++ the remainder of a negative number is negative, which would index before the table.
    // Day 0 gives -1, and adding 7 makes it 6, the Sunday before day 1.
    if (i < 0) i += 7;
    return word(DAYS[i]);
}

namespace {

double system_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// An empty clock is replaced by system_seconds, so clock_ can be called without a check later on.
// Passing another clock lets the caller control the time that call() compares with the server's.
GameClient::GameClient(Connection& connection, Terminal& terminal, std::string profile_key, bool online,
                       std::filesystem::path profile_path, Clock clock)
    : connection_(connection),
      t_(terminal),
      profile_key_(std::move(profile_key)),
      online_(online),
      profile_path_(std::move(profile_path)),
      clock_(clock ? std::move(clock) : Clock(system_seconds)) {}

// ---- snapshot readers ----

std::string GameClient::club_text(const char* key) const {
    // These readers look at club_, the last snapshot stored, and send no request themselves. What
    // they return is as fresh as the last reply that carried a club.
    return text_of(club_, key);
}

int64_t GameClient::club_int(const char* key, int64_t fallback) const {
    return int_of(club_, key, fallback);
}

double GameClient::club_num(const char* key, double fallback) const {
    return num_of(club_, key, fallback);
}

bool GameClient::club_flag(const char* key, bool fallback) const {
    return flag_of(club_, key, fallback);
}

// Returns a reference, which for a key that is there leads into club_. call() can assign a new
// club_, so do not keep such a reference across a request; fetch it again afterwards.
const Json& GameClient::club_part(const char* key) const {
    return part_of(club_, key);
}

// ---- requests ----

Json GameClient::send(const std::string& action, const Json& params) {
    // The credentials form the base of the request and the parameters are laid over them, so a
    // parameter with the same name would win. This is why credentials_ has to be set before an
    // action that needs a player.
    Json request = credentials_;
    for (auto it = params.begin(); it != params.end(); ++it)
        request[it.key()] = it.value();
    Json reply = connection_.request(action, request);
    // Ctrl+C during a long request ends the client as soon as the answer is in.
    if (interrupted()) throw Interrupted();
    // A reply that is no object is turned into an ordinary failure with ok set to false, so
    // callers need just one error path.
    if (!reply.is_object()) return Json{{"ok", false}, {"error", tr("Niepoprawna odpowiedź serwera.")}};
    // Every text of the reply may be shown; other players' names are among them.
    return shown(std::move(reply));
}

// An error that is not a string is printed as its JSON text, so a structured one still shows
// instead of throwing in get().
void GameClient::print_error(const Json& reply) {
    const Json& error = part_of(reply, "error");
    std::string text = error.is_string() ? error.get<std::string>() : error.dump();
    t_.line(t_.RED + "✗ " + text + t_.RESET);
}

void GameClient::print_message(const Json& reply) {
    std::string message = text_of(reply, "message");
    if (!message.empty()) t_.line(t_.GREEN + "✓ " + message + t_.RESET);
}

// The usual way to run an action: it sends, prints the error or the message, and updates the
// shared snapshot. An empty result means the action failed and the error is already on the screen,
// so callers need not report it again.
std::optional<Json> GameClient::call(const std::string& action, const Json& params) {
    Json reply = send(action, params);
    if (!flag_of(reply, "ok")) {
        print_error(reply);
        // When an online request is refused for lack of a valid login, the stored profile is
        // dropped, the player logs in, and the same action is sent again with the same parameters.
        // A failed login ends the repetition and the call returns nothing.
        if (flag_of(reply, "auth") && online_) {
            remember(std::nullopt);
            if (login()) return call(action, params);
        }
        return std::nullopt;
    }
    // Replies without a club object leave the old snapshot in place, so an action that returns
    // something else does not blank the header and the screens.
    if (part_of(reply, "club").is_object()) club_ = reply["club"];
    const Json& cycle = part_of(reply, "cycle");
    if (cycle.is_object() && !cycle.empty()) {
        cycle_ = cycle;
        // Stores how far the server's clock is ahead of the local one: server time 1000 against
        // local 990 gives 10, and adding that to clock_() yields server time. Without server_time
        // the fallback is the local clock, so the offset comes out at about 0.
        clock_offset_ = num_of(cycle, "server_time", clock_()) - clock_();
    }
    print_message(reply);
    return reply;
}

// An empty value is what call() passes to drop the stored login. A failed write is reported but
// not passed on, so the game continues and just the saved profile is affected.
void GameClient::remember(const std::optional<Json>& value) {
    try {
        save_profile(profile_key_, value, profile_path_);
    } catch (const std::exception& e) {
        t_.line(t_.RED + "✗ " + tr("Nie można zapisać profilu: {0}", e.what()) + t_.RESET);
    }
}

void GameClient::apply_content(const Json& content) {
    if (!content.is_object()) return;
    try {
        config::apply(localized_content(content, current()));
    } catch (const std::exception&) {
        // Content that fails validation is ignored: the client keeps the catalogue it has.
    }
}

// ---- start ----

void GameClient::start() {
    // Leads to the main loop by one of three ways: an online club that is still running, a demo
    // game the player agrees to continue, or a newly founded club. The content comes first,
    // because later screens read the catalogue and the balance from it.
    t_.line(tr("\n{0}{1}  ★  BRIGHTWICK  ★{2}", t_.MAGENTA, t_.BOLD, t_.RESET));
    std::string mode =
        online_ ? tr("gra online ({0})", profile_key_) : tr("tryb demo: gra lokalna, bez konta");
    if (online_) {
        // Sent straight over the connection, since nobody is logged in yet and there are no
        // credentials to add. That skips send(), so the check for an interrupt and the pass
        // through shown() are repeated here.
        Json reply = connection_.request("config", Json::object());
        if (interrupted()) throw Interrupted();
        apply_content(shown(part_of(reply, "content")));
    } else if (current() != "pl") {
        // The demo gets no content from a server, so the catalogue it already has is run through
        // the same localisation when the language is not Polish.
        apply_content(config::current()->content);
    }
    t_.line(tr("{0}  Symulator klubu nocnego - {1}{2}\n", t_.DIM, mode, t_.RESET));

    if (online_) {
        if (!login()) return;
        std::optional<Json> account = call("account");
        if (account && flag_of(part_of(*account, "account"), "has_club")) {
            std::optional<Json> state = call("state");
            // The state call has just refreshed club_, which is what club_flag() reads here. A
            // failed call or a finished game falls through to founding a new club.
            if (state && !club_flag("game_over", false)) {
                t_.line(tr("Wracasz do klubu '{0}' (dzień {1}).", club_text("name"), club_int("day", 1)));
                main_loop();
                return;
            }
        }
    } else if (auto id = legacy_player_id(profile_key_, profile_path_)) {
        credentials_ = Json{{"player_id", *id}};
        // Uses send() instead of call() so that a saved id which no longer leads to a game prints
        // no error. club_ is therefore set by hand, and not before the reply has proved to hold a
        // running game.
        Json state = send("state");
        if (flag_of(state, "ok") && part_of(state, "club").is_object() &&
            !flag_of(state["club"], "game_over")) {
            club_ = state["club"];
            std::string answer = t_.ask(
                tr("Kontynuować grę klubem '{0}' (dzień {1})? [T/n]", club_text("name"), club_int("day", 1)));
            if (yes_answer(answer, true)) {
                main_loop();
                return;
            }
        }
    }
    if (new_game()) main_loop();
}

// The result has three meanings: a key is the chosen city, an empty string means there was no list
// to choose from and the game may start without one, and no value means the player gave up.
// new_game() depends on telling the last two apart.
std::optional<std::string> GameClient::choose_city(const std::string& prompt) {
    // Asked without printing: a server without a map refuses the action, which only means no cities.
    Json reply = send("map_cities");
    const Json& cities = part_of(reply, "cities");
    if (!flag_of(reply, "ok") || !cities.is_array() || cities.empty()) return std::string();
    t_.line(tr("\n{0}{1}{2} (dzielnicę wylosujemy; od położenia zależą dostawy, mecze i ataki):", t_.BOLD,
               prompt, t_.RESET));
    int64_t n = static_cast<int64_t>(cities.size());
    for (int64_t i = 0; i < n; ++i)
        t_.line(format_value(Arg(i + 1), ">3") + ". " + text_of(cities[static_cast<size_t>(i)], "name"));
    for (;;) {
        std::optional<int64_t> choice = t_.ask_int(tr("Numer miasta (1-{0}, 0 = rezygnuję):", n));
        if (choice && *choice == 0) return std::nullopt;
        if (choice && *choice >= 1 && *choice <= n)
            return text_of(cities[static_cast<size_t>(*choice - 1)], "key");
        // Without this test a closed input would give no number again and again, and the loop
        // would not end.
        if (t_.at_end()) return std::nullopt;
        t_.line(t_.YELLOW +
                tr("Nie ma takiego miasta na liście. Wpisz numer od 1 do {0} (0 = rezygnuję).", n) +
                t_.RESET);
    }
}

// Asks for a name and a city before anything is sent, so giving up at either question founds
// nothing. After a successful request club_ already holds the new club, and the lines below read
// from it.
bool GameClient::new_game() {
    std::string name = t_.ask(tr("Nazwa twojego klubu:"));
    // At the end of input the player founds nothing.
    if (t_.at_end()) return false;
    if (name.empty()) name = tr("Klub bez nazwy");
    // A demo game starts with a null player id, which also replaces the id of an earlier game. The
    // real one is taken from the reply further down.
    if (!online_) credentials_ = Json{{"player_id", nullptr}};
    std::optional<std::string> city = choose_city(tr("Miasto startowe"));
    if (!city) return false;
    Json params = {{"name", name}};
    // The field is left out when no list of cities was offered, so the request carries no empty
    // key.
    if (!city->empty()) params["city"] = *city;
    std::optional<Json> reply = call("new_game", params);
    if (!reply) return false;
    if (!online_) {
        // The id comes from the snapshot that call() has just stored. It goes into the credentials
        // for the following requests and into the profile, where start() looks for it next time.
        std::string id = club_text("player_id");
        credentials_ = Json{{"player_id", id}};
        remember(Json(id));
    }
    std::string where = club_text("location_text");
    t_.line(tr("\nOtwierasz '{0}'{1} z {2} NC na koncie. Powodzenia.", name,
               where.empty() ? "" : " (" + where + ")", club_int("money")));
    t_.line(tr("{0}Wskazówka: zatrudnij barmana i ochroniarza, kup towar, potem otwórz klub.{1}", t_.DIM,
               t_.RESET));
    return true;
}

// ---- header and main menu ----

void GameClient::header() {
    // The line character takes several bytes in UTF-8, so it is appended as a string; the
    // std::string constructor that repeats a single char could not hold it.
    std::string line;
    for (int i = 0; i < 60; ++i)
        line += "═";
    t_.line(t_.BOLD + line + t_.RESET);
    int64_t money = club_int("money");
    t_.line(tr("{0}{1}{2}{3}   Dzień {4} ({5})   Kasa: {6}{7}{8} NC{9}", t_.BOLD, t_.MAGENTA,
               club_text("name"), t_.RESET, club_int("day", 1), weekday(club_int("day", 1)),
               money >= 0 ? t_.GREEN : t_.RED, t_.BOLD, money_text(money), t_.RESET));
    // The words beside each meter say what the number means for the club; the danger is in colour too.
    const Balance& b = config::current()->balance;
    double heat = club_num("heat");
    double dirt = club_num("dirt");
    // The higher limit has to be tested first, or a heat that calls for red would stop at yellow.
    // With limits of 60 and 90, for example, 75 is yellow and 90 is already red. The dirt colour
    // below follows the same order.
    std::string heat_colour = heat >= b.CLOSURE_HEAT          ? t_.RED + t_.BOLD
                              : heat >= b.RAID_HEAT_THRESHOLD ? t_.YELLOW
                                                              : t_.DIM;
    std::string dirt_colour = dirt >= b.SANEPID_THRESHOLD ? t_.RED + t_.BOLD
                              : dirt >= 50                ? t_.YELLOW
                                                          : t_.DIM;
    t_.line(tr("  Reputacja   {0}  {1}{2}{3}", t_.bar(club_num("reputation"), 20, t_.GREEN), t_.DIM,
               rep_status(club_num("reputation")), t_.RESET));
    t_.line(tr("  Policja     {0}  {1}{2}{3}", t_.bar(heat, 20, t_.RED), heat_colour,
               heat_status(heat, b.RAID_HEAT_THRESHOLD, b.CLOSURE_HEAT), t_.RESET));
    t_.line(tr("  Brud        {0}  {1}{2}{3}", t_.bar(dirt, 20, t_.YELLOW), dirt_colour,
               dirt_status(dirt, b.SANEPID_THRESHOLD), t_.RESET));
    const Json& staff = club_part("staff");
    if (staff.is_array()) {
        int64_t strikers = 0;
        for (const Json& m : staff)
            strikers += flag_of(m, "on_strike") ? 1 : 0;
        if (strikers > 0) {
            t_.line(tr("  {0}{1}STRAJK: strajkujący nie pracują ({2} z {3} w personelu; menu Personel).{4}",
                       t_.RED, t_.BOLD, strikers, static_cast<int64_t>(staff.size()), t_.RESET));
        }
    }
    for (const char* key : {"service_notes", "space_notes"}) {
        const Json& notes = club_part(key);
        if (!notes.is_array()) continue;
        for (const Json& note : notes) {
            if (note.is_string()) t_.line("  " + t_.YELLOW + note.get<std::string>() + t_.RESET);
        }
    }
    t_.line(t_.BOLD + line + t_.RESET);
}

// Builds the table of entries once and then repeats: game-over check, header, menu, one choice.
// Labels are functions, so a switch shows its current state on each draw, while the set of
// entries, including whether the map is listed, is fixed on entry.
void GameClient::main_loop() {
    struct Entry {
        std::string key;
        std::function<std::string()> label;
        std::function<bool()> run;  // true: the client ends
    };
    auto fixed = [](std::string text) { return [text] { return text; }; };
    // Sends the opposite of the current state. The request's option name and the snapshot's field
    // name differ, so both are passed. A missing field counts as on, as in the label, so the first
    // switch then turns it off. The pointers are captured as they are, which suits the string
    // literals used below.
    auto toggle = [this](const char* option, const char* field) {
        return [this, option, field] {
            call("set_option", {{"option", option}, {"on", !club_flag(field, true)}});
            return false;
        };
    };
    auto yes_no = [](bool on) { return on ? tr("TAK") : tr("NIE"); };
    // Wraps a screen without a result so that the menu continues after it; entries that may end
    // the client return their own bool instead.
    auto screen = [](std::function<void()> f) {
        return [f] {
            f();
            return false;
        };
    };

    std::vector<Entry> entries;
    entries.push_back({"1",
                       fixed(online_ ? tr("Noc: otwieraj klub, zegar i log nocy") : tr("Otwórz klub na noc")),
                       screen([this] { online_ ? night_screen() : open_night(); })});
    entries.push_back({"n",
                       [this, yes_no] {
                           return tr("Sprzedawaj narkotyki: {0} (przełącz)",
                                     yes_no(club_flag("sell_drugs", true)));
                       },
                       toggle("drugs", "sell_drugs")});
    entries.push_back({"u",
                       [this, yes_no] {
                           return tr(
                               "Oferuj usługi towarzyskie: {0} (przełącz; wyłączone = prostytutki bez pracy "
                               "i pensji)",
                               yes_no(club_flag("offer_escort", true)));
                       },
                       toggle("escort", "offer_escort")});
    entries.push_back({"2", fixed(tr("Magazyn i zakupy")), screen([this] { stock_screen(); })});
    entries.push_back({"z", fixed(tr("Uzupełnij towar do popytu z ostatniej nocy (jedno pytanie)")),
                       screen([this] { restock(); })});
    entries.push_back({"3", fixed(tr("Ceny")), screen([this] { price_screen(); })});
    entries.push_back({"4", fixed(tr("Personel")), screen([this] { staff_screen(); })});
    entries.push_back({"5", fixed(tr("Ulepszenia")), screen([this] { upgrade_screen("lokal"); })});
    entries.push_back(
        {"a", fixed(tr("Atak (narzędzia, np. botnet)")), screen([this] { upgrade_screen("atak"); })});
    entries.push_back(
        {"o", fixed(tr("Obrona (np. ochrona DDoS, zamki)")), screen([this] { upgrade_screen("obrona"); })});
    entries.push_back(
        {"s", fixed(tr("Usługi (np. ubezpieczenie Dupochron)")), screen([this] { services_screen(); })});
    entries.push_back(
        {"l", fixed(tr("Lokal: metraż, strefy i wystrój")), screen([this] { premises_screen(); })});
    entries.push_back({"6", fixed(tr("Załatw sprawę z policją (łapówka)")), screen([this] { bribe(); })});
    entries.push_back({"7", fixed(tr("Raport z ostatniej nocy")), screen([this] { last_report(); })});
    entries.push_back({"w", fixed(tr("Wiadomości")), screen([this] { messages(); })});
    // The entry is left out when the snapshot says outright that there is no map. A missing field
    // keeps it in the menu.
    if (!(club_part("has_map").is_boolean() && !club_flag("has_map", true))) {
        entries.push_back({"m",
                           fixed(tr("Mapa: okolica, miasto, kraj (sklepy, dilerzy, stadiony, konkurencja)")),
                           screen([this] { map_screen(); })});
    }
    if (online_) {
        entries.push_back(
            {"k", fixed(tr("Rynek graczy: kup albo wystaw towar")), screen([this] { market_screen(); })});
        entries.push_back({"r", fixed(tr("Ranking klubów")), screen([this] { ranking_screen(); })});
        entries.push_back(
            {"e", fixed(tr("Zmień adres e-mail do logowania")), screen([this] { change_email(); })});
        // Not wrapped in screen(), because the result of delete_account() decides whether the
        // client ends or the menu comes back.
        entries.push_back(
            {"x", fixed(tr("Usuń konto (na zawsze, razem z klubem)")), [this] { return delete_account(); }});
        entries.push_back({"9", fixed(tr("Wyloguj")), [this] {
                               logout();
                               return true;
                           }});
    }
    entries.push_back({"0", fixed(tr("Wyjście (gra zapisuje się automatycznie)")), [] { return true; }});

    for (;;) {
        if (club_flag("game_over", false)) {
            t_.line(
                tr("\n{0}{1}KONIEC GRY: {2}{3}", t_.RED, t_.BOLD, club_text("game_over_reason"), t_.RESET));
            // The current day has not been played yet, so a game that ends on day 5 counts 4
            // nights.
            t_.line(tr("Przetrwałeś {0}.", nights_text(club_int("day", 1) - 1)));
            std::string answer = t_.ask(tr("Zacząć nową grę? [T/n]"));
            // An empty answer means yes, so the end of input is tested separately. After a
            // successful new_game() the loop starts over and checks the fresh snapshot before
            // drawing the menu.
            if (!yes_answer(answer, true) || t_.at_end() || !new_game()) return;
            continue;
        }
        header();
        for (const Entry& e : entries)
            t_.line("  " + e.key + ". " + e.label());
        // An empty answer draws the menu again; anything that is no entry is said so and asked again.
        const Entry* chosen = nullptr;
        for (;;) {
            std::string answer = lower(t_.ask(">"));
            // The answer is already in lower case, so N chooses n, and the keys in the table must
            // be lower case too. chosen points into entries, which must not grow once this loop
            // has begun.
            for (const Entry& e : entries)
                chosen = e.key == answer ? &e : chosen;
            if (chosen || answer.empty()) break;
            t_.no_such_choice(answer);
        }
        if (chosen && chosen->run()) return;
    }
}

// Reads the list from its end and stops after ten: of 14 messages it prints the 14th down to the
// 5th. The counter also tells whether the placeholder for an empty list is needed.
void GameClient::messages() {
    t_.line(tr("\n{0}Wiadomości{1} (nowe: {2})", t_.BOLD, t_.RESET, club_int("unread")));
    const Json& notes = club_part("notifications");
    int64_t shown = 0;
    if (notes.is_array()) {
        for (auto it = notes.rbegin(); it != notes.rend() && shown < 10; ++it, ++shown)
            t_.line(tr("  Dzień {0}: {1}", int_of(*it, "day"), text_of(*it, "text")));
    }
    if (shown == 0) t_.line(t_.DIM + tr("(brak)") + t_.RESET);
    // Sent after the printing, because call() may replace club_ and with it the list that notes
    // refers to. With nothing unread the request is saved.
    if (club_int("unread") > 0) call("mark_read");
    t_.pause();
}

}  // namespace bw::console
