// The console client online: login by code with the player-name step, remembered and stale logins, a
// session that expires during play, e-mail change, deletion, logout, and the online-only screens
// (night clock, market, ranking, map and attack). The server is a small stand-in that answers the
// account actions as the real account layer does and passes game actions to a real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "console/client_fixture.h"
#include "console/profile.h"
#include "engine/game_engine.h"

namespace bw::console::test {
namespace {

namespace fs = std::filesystem;

const char* const KEY = "127.0.0.1:7777";
const char* const CODE = "123456";

Json fail(const std::string& error, Json flags = Json::object()) {
    Json r = {{"ok", false}, {"error", error}};
    for (auto it = flags.begin(); it != flags.end(); ++it)
        r[it.key()] = it.value();
    return r;
}

class FakeServer {
  public:
    explicit FakeServer(GameEngine& engine) : engine_(engine) {}

    Json handle(Json r) {
        std::string action = r.value("action", "");
        if (action == "config")
            return {{"ok", true}, {"config", Json::object()}, {"content", config::current()->content}};
        if (action == "request_code") {
            std::string email = r.value("email", "");
            if (email.find('@') == std::string::npos)
                return fail("Podaj poprawny adres e-mail, np. ola@example.pl.");
            pending_[email] = CODE;
            return {{"ok", true}, {"email", email}, {"message", "Wysłaliśmy kod na adres " + email + "."}};
        }
        if (action == "verify_code") {
            std::string email = r.value("email", "");
            if (!pending_.count(email))
                return fail("Kod wygasł albo nie został wysłany.", {{"code_expired", true}});
            if (r.value("code", "") != pending_[email]) return fail("Zły kod. Zostały 4 próby.");
            pending_.erase(email);
            if (accounts_.count(email))
                return log_in(email,
                              "Zalogowano jako " + accounts_[email]["username"].get<std::string>() + ".");
            std::string ticket = "ticket-" + email;
            tickets_[ticket] = email;
            return {{"ok", true},
                    {"needs_username", true},
                    {"signup", ticket},
                    {"email", email},
                    {"message", "Adres potwierdzony. Pierwszy raz tutaj? Wybierz nazwę gracza."}};
        }
        if (action == "register") {
            std::string ticket = r.value("signup", "");
            if (!tickets_.count(ticket))
                return fail("Potwierdzenie adresu wygasło.", {{"code_expired", true}});
            std::string name = r.value("username", "");
            if (name.size() < 3)
                return fail("Nazwa gracza: 3-20 znaków, litery (także polskie), cyfry oraz _ . -");
            std::string email = tickets_[ticket];
            tickets_.erase(ticket);
            add_account(email, name);
            return log_in(email, "Konto „" + name + "” założone. Witaj!");
        }
        if (action == "logout") {
            sessions_.erase(r.value("session", ""));
            return {{"ok", true}, {"message", "Wylogowano."}};
        }
        // Everything below needs a session.
        auto who = sessions_.find(r.value("session", ""));
        if (who == sessions_.end()) return fail("Sesja wygasła. Zaloguj się ponownie.", {{"auth", true}});
        std::string email = who->second;
        Json& account = accounts_[email];
        if (action == "account") return {{"ok", true}, {"account", summary(account)}};
        if (action == "change_email_request") {
            changes_[email] = r.value("email", "");
            return {{"ok", true}, {"email", changes_[email]}, {"message", "Wysłaliśmy kod na nowy adres."}};
        }
        if (action == "change_email_confirm") {
            if (r.value("code", "") != CODE) return fail("Zły kod. Zostały 4 próby.");
            std::string to = changes_[email];
            Json moved = account;
            moved["email"] = to;
            accounts_.erase(email);
            accounts_[to] = moved;
            for (auto& [token, mail] : sessions_)
                if (mail == email) mail = to;
            return {{"ok", true},
                    {"account", summary(moved)},
                    {"message", "Adres e-mail zmieniony na " + to + "."}};
        }
        if (action == "delete_account_request")
            return {{"ok", true}, {"email", email}, {"message", "Wysłaliśmy kod."}};
        if (action == "delete_account_confirm") {
            if (r.value("code", "") != CODE)
                return fail("Kod wygasł albo nie został wysłany.", {{"code_expired", true}});
            std::string name = account["username"];
            accounts_.erase(email);
            std::erase_if(sessions_, [&](const auto& s) { return s.second == email; });
            return {{"ok", true},
                    {"deleted", true},
                    {"message", "Konto „" + name + "” i klub zostały usunięte."}};
        }
        if (action == "ranking") {
            std::string sort = r.value("sort", "reputation");
            Json rows = Json::array({{{"place", 1},
                                      {"username", "Rywal"},
                                      {"club_name", rival_club},
                                      {"reputation", 80},
                                      {"money", 99000},
                                      {"nights", 30},
                                      {"me", false}},
                                     {{"place", 2},
                                      {"username", account["username"]},
                                      {"club_name", "Mój"},
                                      {"reputation", 30},
                                      {"money", 15000},
                                      {"nights", 0},
                                      {"me", true}}});
            return {{"ok", true}, {"sort", sort}, {"rows", rows}, {"me", rows[1]}, {"total", 3}};
        }
        if (action == "map_cities") {
            if (!has_map) return engine_.handle(r);
            return {{"ok", true},
                    {"cities", Json::array({{{"key", "waw"}, {"name", "Warszawa"}},
                                            {{"key", "krk"}, {"name", "Kraków"}}})}};
        }
        if (action == "set_city") {
            located = true;
            return {{"ok", true}, {"message", "Klub stoi w: Warszawa."}};
        }
        if (action == "map") return map_view(r);
        if (action == "attack") return {{"ok", true}, {"message", "Atak przeprowadzony."}};
        // A game action of the engine, for the account's own club.
        r.erase("session");
        r.erase("player_id");
        if (action != "new_game") {
            if (account.value("player_id", "").empty())
                return fail("Nie masz jeszcze klubu. Załóż nowy.", {{"no_club", true}});
            r["player_id"] = account["player_id"];
        }
        Json reply = engine_.handle(r);
        if (action == "new_game" && reply.value("ok", false))
            account["player_id"] = reply["club"]["player_id"];
        if (reply.value("ok", false) && !cycle.is_null()) reply["cycle"] = cycle;
        if (reply.contains("club")) {
            if (has_map) reply["club"]["has_map"] = true;
            if (!live_log.is_null()) reply["club"]["night"] = {{"open", true}, {"log", live_log}};
        }
        return reply;
    }

    Json& add_account(const std::string& email, const std::string& name) {
        accounts_[email] = {{"username", name}, {"email", email}, {"player_id", ""}};
        return accounts_[email];
    }
    // A session for an account, as a remembered login would hold it.
    std::string session_for(const std::string& email) {
        std::string token = "tok-" + std::to_string(++tokens_);
        sessions_[token] = email;
        return token;
    }
    void expire_sessions() { sessions_.clear(); }
    bool has_account(const std::string& email) const { return accounts_.count(email) > 0; }
    const Json& account(const std::string& email) { return accounts_[email]; }

    Json cycle = nullptr;
    Json live_log = nullptr;
    std::string rival_club = "Bardzo długa nazwa klubu rywala";
    bool has_map = false;
    bool located = false;

  private:
    Json summary(const Json& account) {
        std::string id = account.value("player_id", "");
        Club* club = id.empty() ? nullptr : engine_.clubs().find(id);
        return {{"username", account["username"]},
                {"email", account["email"]},
                {"created", 0},
                {"has_club", club != nullptr},
                {"club_name", club ? Json(club->name) : Json(nullptr)},
                {"game_over", club && club->game_over},
                {"tutorial_done", false}};
    }
    Json log_in(const std::string& email, const std::string& message) {
        return {{"ok", true},
                {"session", session_for(email)},
                {"account", summary(accounts_[email])},
                {"message", message}};
    }
    // Replies as the engine does: {"ok": true, "map": the view}.
    Json map_view(const Json& r) {
        if (!located) return {{"ok", true}, {"map", {{"view", "no_location"}}}};
        Json common = {{"me", {{"where", "Warszawa, Mokotów"}}}, {"reach_km", 3.0}, {"rival_reach_km", 25.0}};
        std::string view = r.value("view", "here");
        if (view == "country") {
            common["view"] = "country";
            common["cities"] = Json::array({{{"key", "waw"},
                                             {"name", "Warszawa"},
                                             {"mine", true},
                                             {"distance", "2,1 km"},
                                             {"summary", "18 dzielnic"}}});
        } else if (view == "city") {
            common["view"] = "city";
            common["city"] = r.value("city", "waw");
            common["name"] = "Warszawa";
            common["districts"] = Json::array({{{"key", "mok"},
                                                {"name", "Mokotów"},
                                                {"mine", true},
                                                {"distance", "350 m"},
                                                {"summary", "2 kluby"}}});
        } else {
            common["view"] = "district";
            common["city"] = "waw";
            common["name"] = "Warszawa";
            common["district_name"] = "Mokotów";
            common["items"] =
                Json::array({{{"id", "club:me"},
                              {"type_name", "Klub"},
                              {"name", "Twój klub „Mój”"},
                              {"mine", true},
                              {"details", "To twój klub."},
                              {"actions", Json::array()}},
                             {{"id", "club:Rywal"},
                              {"type_name", "Klub"},
                              {"name", "Rywale"},
                              {"username", "Rywal"},
                              {"defense", 30},
                              {"distance", "400 m"},
                              {"reach", "w zasięgu"},
                              {"details", "Gracz Rywal, reputacja 80."},
                              {"actions", Json::array({{{"do", "attack"}, {"label", "Atakuj"}}})}},
                             {{"id", "shop:1"},
                              {"type_name", "Sklep"},
                              {"name", "monopolowy"},
                              {"distance", "9 km"},
                              {"reach", "za daleko"},
                              {"details", "Sklep."},
                              {"actions", Json::array()}}});
        }
        return {{"ok", true}, {"map", common}};
    }

    GameEngine& engine_;
    std::map<std::string, Json> accounts_;         // e-mail -> account
    std::map<std::string, std::string> sessions_;  // token -> e-mail
    std::map<std::string, std::string> pending_;   // e-mail -> code
    std::map<std::string, std::string> tickets_;   // ticket -> e-mail
    std::map<std::string, std::string> changes_;   // e-mail -> new address
    int tokens_ = 0;
};

class OnlineClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_content();
        dir_ = fresh_dir("online");
        EngineOptions o;
        o.seed = "online";
        o.clock = [] { return 1'800'000'000.0; };
        o.world = nullptr;  // the screens off the map; the map test below fakes its views
        engine_ = std::make_shared<GameEngine>(o);
        server_ = std::make_unique<FakeServer>(*engine_);
        conn_ = std::make_unique<RecordingConnection>([this](const Json& r) { return server_->handle(r); });
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string run(ScriptLines& in) {
        CappedOutput out;
        Terminal t(in, out, false);
        GameClient client(*conn_, t, KEY, true, profile(), [] { return 5000.0; });
        client.start();
        return out.str();
    }
    std::string run(std::initializer_list<std::string> lines) {
        ScriptLines in(lines);
        std::string out = run(in);
        EXPECT_EQ(in.left(), 0u) << out;
        return out;
    }
    fs::path profile() const { return dir_ / "profile.json"; }
    Json saved() { return load_profile(profile())[KEY]; }
    // A player with a club and a remembered login.
    void player_with_club(const std::string& email = "ola@example.pl") {
        Json& account = server_->add_account(email, "Ola");
        Json club = engine_->handle({{"action", "new_game"}, {"name", "Mój"}});
        account["player_id"] = club["club"]["player_id"];
        save_profile(KEY,
                     Json{{"session", server_->session_for(email)}, {"username", "Ola"}, {"email", email}},
                     profile());
    }

    fs::path dir_;
    std::shared_ptr<GameEngine> engine_;
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<RecordingConnection> conn_;
};

TEST_F(OnlineClientTest, FirstLoginAsksForANameAndRemembersTheLogin) {
    save_profile(KEY, Json("stary-klub"), profile());  // a club from before accounts, offered once
    std::string out =
        run({"nie-adres", "ola@example.pl", "000000", CODE, "ab", "", "Ola", "", "", "Klub Oli", "0"});

    EXPECT_TRUE(contains(out, "gra online (127.0.0.1:7777)"));
    EXPECT_TRUE(contains(out, "Logowanie: podaj e-mail, wyślemy na niego jednorazowy kod (bez hasła)."));
    EXPECT_TRUE(contains(out, "✗ Podaj poprawny adres e-mail"));
    EXPECT_TRUE(contains(out, "✓ Wysłaliśmy kod na adres ola@example.pl."));
    EXPECT_TRUE(contains(out, "✗ Zły kod. Zostały 4 próby."));
    EXPECT_TRUE(contains(out, "✓ Adres potwierdzony. Pierwszy raz tutaj? Wybierz nazwę gracza."));
    EXPECT_TRUE(contains(out, "Nazwa gracza: 3-20 znaków (litery, cyfry, _ . -). Zobaczą ją rywale."));
    EXPECT_TRUE(contains(out, "✗ Nazwa gracza: 3-20 znaków, litery"));
    EXPECT_TRUE(contains(out, "✓ Konto „Ola” założone. Witaj!"));
    EXPECT_TRUE(contains(out, "Otwierasz 'Klub Oli' z 15000 NC na koncie."));
    for (const char* entry :
         {"  1. Noc: otwieraj klub, zegar i log nocy\n", "  k. Rynek graczy", "  r. Ranking klubów",
          "  e. Zmień adres e-mail", "  x. Usuń konto", "  9. Wyloguj\n"})
        EXPECT_TRUE(contains(out, entry)) << entry;

    Json login = saved();
    EXPECT_EQ(login["username"], "Ola");
    EXPECT_EQ(login["email"], "ola@example.pl");
    EXPECT_FALSE(login.value("session", "").empty());
    // One code only: a refused name asks again with the same ticket.
    std::vector<std::string> actions = conn_->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "request_code"),
              2);  // the bad address, then the good one
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "register"), 2);
    Json reg = conn_->last("register");
    EXPECT_FALSE(reg.contains("legacy_password"));
    EXPECT_EQ(reg["legacy_player_id"], "stary-klub");
    for (const Json& r : conn_->requests) {
        EXPECT_FALSE(r.contains("player_id")) << "online the server names the club: " << r.dump();
        std::string a = r["action"];
        if (a == "new_game" || a == "account" || a == "state") {
            EXPECT_EQ(r["session"], login["session"]);
        }
    }
}

TEST_F(OnlineClientTest, RememberedSessionGoesStraightBackToTheClub) {
    player_with_club();
    std::string out = run({"0"});
    EXPECT_TRUE(contains(out, "Zalogowano jako Ola."));
    EXPECT_TRUE(contains(out, "Wracasz do klubu 'Mój' (dzień 1)."));
    EXPECT_FALSE(contains(out, "E-mail:"));
    EXPECT_FALSE(conn_->sent("request_code"));
}

TEST_F(OnlineClientTest, StaleSessionAsksForTheAddressAndDecliningForgetsIt) {
    player_with_club();
    save_profile("local", Json("demo-club"), profile());
    server_->expire_sessions();
    std::string out = run({"ola@example.pl", CODE, "n", "0"});
    EXPECT_TRUE(contains(out, "E-mail:"));
    EXPECT_TRUE(contains(out, "✓ Zalogowano jako Ola."));
    EXPECT_TRUE(contains(out, "Wracasz do klubu 'Mój'"));
    Json data = load_profile(profile());
    EXPECT_FALSE(data.contains(KEY)) << "declined: the stale login is removed";
    EXPECT_EQ(data["local"], "demo-club") << "other keys stay";
}

TEST_F(OnlineClientTest, ExpiredSessionDuringPlayLogsInAgainAndRepeatsTheAction) {
    player_with_club();
    std::string old = saved()["session"];
    ScriptLines in;
    in.add("2");
    in.add([this] {
        server_->expire_sessions();
        return std::string("1");
    });
    for (const char* l : {"10", "ola@example.pl", CODE, "", "0", "0"})
        in.add(l);
    std::string out = run(in);
    EXPECT_TRUE(contains(out, "✗ Sesja wygasła. Zaloguj się ponownie."));
    EXPECT_TRUE(contains(out, "✓ Kupiono 10 x Piwo za 40 NC."));
    std::vector<Json> buys;
    for (const Json& r : conn_->requests)
        if (r["action"] == "buy_stock") buys.push_back(r);
    ASSERT_EQ(buys.size(), 2u);
    EXPECT_EQ(buys[0]["session"], old);
    EXPECT_NE(buys[1]["session"], old);
    EXPECT_EQ(saved()["session"], buys[1]["session"]) << "the new login is remembered";
    EXPECT_EQ(engine_->clubs().begin()->get()->inventory["piwo"], 10) << "bought once";
}

TEST_F(OnlineClientTest, EmailChangeKeepsTheRememberedLoginCurrent) {
    player_with_club();
    std::string out = run({"e", "", "e", "nowy@example.pl", "111111", CODE, "0"});
    EXPECT_TRUE(contains(out, "✓ Wysłaliśmy kod na nowy adres."));
    EXPECT_TRUE(contains(out, "✗ Zły kod. Zostały 4 próby."));
    EXPECT_TRUE(contains(out, "✓ Adres e-mail zmieniony na nowy@example.pl."));
    EXPECT_EQ(saved()["email"], "nowy@example.pl");
    EXPECT_EQ(saved()["username"], "Ola");
    std::vector<std::string> actions = conn_->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "change_email_request"), 1)
        << "the empty answer cancels";
}

TEST_F(OnlineClientTest, AccountDeletionNeedsTheWordAndTheCode) {
    player_with_club();
    std::string out = run({"x", "usun to", "x", "usuń", CODE});
    EXPECT_TRUE(contains(out, "Usunięcie konta jest nieodwracalne: znika konto, klub, kasa i personel."));
    EXPECT_TRUE(contains(out, "Anulowano."));
    EXPECT_TRUE(contains(out, "✓ Konto „Ola” i klub zostały usunięte."));
    std::vector<std::string> actions = conn_->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "delete_account_request"), 1);
    EXPECT_FALSE(server_->has_account("ola@example.pl"));
    EXPECT_FALSE(load_profile(profile()).contains(KEY));
    EXPECT_EQ(conn_->requests.back()["action"], "delete_account_confirm") << "the client ends at once";
}

TEST_F(OnlineClientTest, LogoutForgetsTheLoginAndEnds) {
    player_with_club();
    std::string out = run({"9"});
    EXPECT_TRUE(contains(out, "✓ Wylogowano."));
    EXPECT_FALSE(load_profile(profile()).contains(KEY));
    EXPECT_EQ(conn_->requests.back()["action"], "logout");
}

TEST_F(OnlineClientTest, EndOfInputUnwindsTheLoginAndThePlayerNameStep) {
    for (auto lines : std::vector<std::vector<std::string>>{
             {}, {"ola@example.pl"}, {"ola@example.pl", CODE}, {"ola@example.pl", CODE, "Ola"}}) {
        ScriptLines in;
        for (const auto& l : lines)
            in.add(l);
        std::string out = run(in);
        EXPECT_EQ(in.reads(), lines.size() + 1);
        EXPECT_FALSE(conn_->sent("new_game"));
    }
    EXPECT_TRUE(conn_->sent("register")) << "a name typed before the end is still tried, with no password";
    EXPECT_FALSE(conn_->last("register").contains("legacy_password"));
}

TEST_F(OnlineClientTest, RankingListsRowsAndSortsOnRequest) {
    player_with_club();
    std::string out = run({"r", "2", "x", "0"});
    EXPECT_TRUE(contains(out, "Ranking (według: reputacja)"));
    EXPECT_TRUE(
        contains(out, "  1. Rywal                Bardzo długa nazwa klu rep.  80      99000 NC  nocy: 30\n"));
    EXPECT_TRUE(
        contains(out, "★  2. Ola                  Mój                    rep.  30      15000 NC  nocy: 0\n"));
    EXPECT_TRUE(contains(out, "Twoje miejsce: 2 z 3."));
    EXPECT_TRUE(contains(out, "Ranking (według: kasa)"));
    std::vector<std::string> sorts;
    for (const Json& r : conn_->requests)
        if (r["action"] == "ranking") sorts.push_back(r["sort"]);
    EXPECT_EQ(sorts, (std::vector<std::string>{"reputation", "money"}));
}

TEST_F(OnlineClientTest, NamesFromTheServerCannotReachTheTerminal) {
    player_with_club();
    // Clear the screen, retitle the terminal, ring, colour, a C1 escape, a reversed text, a NUL.
    server_->rival_club = std::string("Zły\x1b[2J\x1b]0;przejęty\x07\x1b[31mklub\xc2\x9b\xe2\x80\xaekulb") +
                          std::string(1, '\0') + "!";
    std::string out = run({"r", "x", "0"});
    EXPECT_TRUE(contains(out, "  1. Rywal                Zły[2J]0;przejęty[31m")) << out;
    for (const std::string& bad :
         std::vector<std::string>{"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae", std::string(1, '\0')})
        EXPECT_FALSE(contains(out, bad)) << "printed raw: " << Json(bad).dump();
}

TEST_F(OnlineClientTest, MarketLeavesOnAnythingOutsideTheListAndHandlesOwnOffers) {
    player_with_club();
    engine_->clubs().begin()->get()->inventory["piwo"] = 50;
    std::string out = run({"k", "s", "1", "20", "6", "0",  // offer 20 beers at 6 NC
                           "k", "2",                       // one offer: "2" leaves
                           "k", "-1", "k", "piwo",         // so do a negative number and a word
                           "k", "1", "t", "0", "0"});      // withdraw the own offer
    EXPECT_TRUE(contains(out, "(na rynku nie ma teraz żadnych ofert)"));
    EXPECT_TRUE(contains(out, " 1. Piwo               w magazynie: 50, w sklepie 4 NC\n"));
    EXPECT_TRUE(contains(out, " 1. Piwo                   20 szt. po 6 NC (w sklepie 4)  [twoja oferta]\n"));
    Json cancel = conn_->last("market_cancel");
    ASSERT_TRUE(cancel.is_object());
    std::vector<std::string> actions = conn_->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "market_sell"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "market_cancel"), 1);
    EXPECT_FALSE(conn_->sent("market_buy"));
    EXPECT_EQ(engine_->clubs().begin()->get()->inventory["piwo"], 50) << "the withdrawn goods came back";
}

TEST_F(OnlineClientTest, NightScreenShowsTheClockAndTheLiveLog) {
    player_with_club();
    server_->cycle = {{"server_time", 5000},       {"night_start", 12200},   {"night_end", 41000},
                      {"next_night_start", 12200}, {"start_label", "22:00"}, {"end_label", "06:00"}};
    Json log = Json::array();
    for (int i = 0; i < 14; ++i)
        log.push_back({{"time", "22:" + std::string(i < 10 ? "0" : "") + std::to_string(i)},
                       {"text", "wpis " + std::to_string(i)}});
    server_->live_log = log;
    std::string out = run({"1", "p", "o", "", "0"});
    EXPECT_TRUE(contains(out, "Do rozpoczęcia nocy (22:00): 2 godz. 0 min."));
    EXPECT_TRUE(contains(out, "Otwieraj klub na noc: TAK"));
    EXPECT_TRUE(contains(out, "Log nocy na żywo (ostatnie wpisy):\n  22:02 wpis 2\n"));
    EXPECT_FALSE(contains(out, "wpis 1\n")) << "the last twelve only";
    EXPECT_EQ(conn_->last("set_open")["open"], false);
    EXPECT_FALSE(conn_->sent("open_night")) << "online nights start by themselves";
}

TEST_F(OnlineClientTest, MapPlacesTheClubThenWalksToARivalAndAttacks) {
    player_with_club();
    server_->has_map = true;
    std::string out = run({"m", "1",           // no place yet: the first city
                           "3",                // out of reach: nothing to do
                           "",                 // pause
                           "2", "1", "1", "",  // the rival, "Atakuj", the first method, pause
                           "k", "1", "1", "",  // country, its city, its district, back
                           "0"});
    EXPECT_TRUE(contains(out, "Twój klub nie ma jeszcze miejsca na mapie."));
    EXPECT_TRUE(contains(out, "Miasto klubu (nie da się go potem zmienić) (dzielnicę wylosujemy"));
    EXPECT_EQ(conn_->last("set_city")["city"], "waw");
    EXPECT_TRUE(contains(out,
                         "Mapa  twój klub: Warszawa, Mokotów. Bez kontaktu osiągniesz obiekty do 3 km, kluby "
                         "rywali bez strony kontaktowej do 25 km."));
    EXPECT_TRUE(contains(
        out, "Warszawa, Mokotów: obiekty od najbliższego\n  1. Klub: Twój klub „Mój” (tu jesteś)\n"));
    EXPECT_TRUE(contains(out, "monopolowy: nic tu nie zrobisz (za daleko)."));
    EXPECT_TRUE(contains(out, "Atak na klub Rywale (gracz Rywal, obrona 30; ataki dziś: 0 z 1)"));
    EXPECT_TRUE(contains(out, " 1. Czarny PR" + std::string(21, ' ') + "   2500 NC  szansa 42%  ")) << out;
    EXPECT_TRUE(contains(out, "wymaga: ")) << "an SP duel without the tool";
    Json attack = conn_->last("attack");
    EXPECT_EQ(attack["target"], "Rywal");
    EXPECT_EQ(attack["method"], "czarny_pr");
    EXPECT_TRUE(
        contains(out, "Polska: miasta od najbliższego\n  1. Warszawa (twoje miasto), 2,1 km: 18 dzielnic\n"));
    EXPECT_TRUE(
        contains(out, "Warszawa: dzielnice od najbliższej\n  1. Mokotów (twój klub), 350 m: 2 kluby\n"));
    std::vector<Json> views;
    for (const Json& r : conn_->requests)
        if (r["action"] == "map") views.push_back(r);
    ASSERT_GE(views.size(), 5u);
    EXPECT_EQ(views[views.size() - 3]["view"], "country");
    EXPECT_EQ(views[views.size() - 2]["view"], "city");
    EXPECT_EQ(views[views.size() - 2]["city"], "waw");
    EXPECT_EQ(views.back()["view"], "district");
    EXPECT_EQ(views.back()["district"], "mok");
}

}  // namespace
}  // namespace bw::console::test
