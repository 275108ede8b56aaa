// Account screens of the online console client: login by e-mail code with the player-name step,
// e-mail change, account deletion and logout. Account actions go out through `send`, so a refused
// session is shown here and never re-enters the login from inside the login.
#include "base/i18n.h"
#include "console/game_client.h"

namespace bw::console {

bool GameClient::login() {
    if (std::optional<Json> saved = saved_session(profile_key_, profile_path_)) {
        Json session = (*saved)["session"];
        credentials_ = Json::object();
        Json reply = send("account", {{"session", session}});
        if (flag_of(reply, "ok")) {
            credentials_ = Json{{"session", session}};
            player_name_ = text_of(part_of(reply, "account"), "username");
            t_.line(tr("Zalogowano jako {0}{1}{2}.", t_.BOLD, player_name_, t_.RESET));
            return true;
        }
    }
    credentials_ = Json::object();
    t_.line(tr("\n{0}Logowanie{1}: podaj e-mail, wyślemy na niego jednorazowy kod (bez hasła).", t_.BOLD,
               t_.RESET));
    t_.line(tr("{0}Pierwsze logowanie zakłada konto. Pusty adres = wyjście.{1}", t_.DIM, t_.RESET));
    for (;;) {
        std::string email = t_.ask(tr("E-mail:"));
        if (is_back(email)) return false;
        Json sent = send("request_code", {{"email", email}});
        if (!flag_of(sent, "ok")) {
            print_error(sent);
            continue;
        }
        print_message(sent);
        std::string address = text_of(sent, "email", email);
        std::optional<Json> done;
        for (;;) {
            std::string code = t_.ask(tr("Kod z e-maila (Enter = inny adres):"));
            if (is_back(code)) break;
            Json verified = send("verify_code", {{"email", address}, {"code", code}});
            if (!flag_of(verified, "ok")) {
                print_error(verified);
                if (flag_of(verified, "code_expired")) break;
                continue;
            }
            if (flag_of(verified, "needs_username")) {
                done = player_name_step(verified);
            } else {
                done = verified;
            }
            break;
        }
        if (!done) continue;
        print_message(*done);
        Json session = part_of(*done, "session");
        const Json& account = part_of(*done, "account");
        credentials_ = Json{{"session", session}};
        player_name_ = text_of(account, "username");
        std::string answer = t_.ask(tr("Zapamiętać logowanie na tym komputerze? [T/n]"));
        if (yes_answer(answer, true)) {
            remember(
                Json{{"session", session}, {"username", player_name_}, {"email", part_of(account, "email")}});
        } else {
            remember(std::nullopt);
        }
        return true;
    }
}

std::optional<Json> GameClient::player_name_step(const Json& verify_reply) {
    t_.line(t_.GREEN + "✓ " + text_of(verify_reply, "message") + t_.RESET);
    t_.line(
        tr("{0}Nazwa gracza: 3-20 znaków (litery, cyfry, _ . -). Zobaczą ją rywale.{1}", t_.DIM, t_.RESET));
    t_.line(tr("{0}Masz stare konto z hasłem? Wpisz jego login, a potem hasło - klub zostanie.{1}", t_.DIM,
               t_.RESET));
    for (;;) {
        std::string name = t_.ask(tr("Nazwa gracza:"));
        if (is_back(name)) return std::nullopt;
        std::string password = t_.ask_password(tr("Hasło starego konta (Enter = nowe konto):"));
        Json params = {{"signup", part_of(verify_reply, "signup")}, {"username", name}};
        if (!password.empty()) params["legacy_password"] = password;
        if (auto legacy = legacy_player_id(profile_key_, profile_path_)) params["legacy_player_id"] = *legacy;
        Json reply = send("register", params);
        if (flag_of(reply, "ok")) return reply;
        print_error(reply);
        if (flag_of(reply, "code_expired")) return std::nullopt;
    }
}

std::optional<Json> GameClient::confirm_code(const std::string& action) {
    for (;;) {
        std::string code = t_.ask(tr("Kod z e-maila (Enter = anuluj):"));
        if (is_back(code)) return std::nullopt;
        Json reply = send(action, {{"code", code}});
        if (flag_of(reply, "ok")) return reply;
        print_error(reply);
        if (flag_of(reply, "code_expired") || flag_of(reply, "auth")) return std::nullopt;
    }
}

void GameClient::change_email() {
    std::string email = t_.ask(tr("Nowy adres e-mail (Enter = anuluj):"));
    if (is_back(email)) return;
    Json sent = send("change_email_request", {{"email", email}});
    if (!flag_of(sent, "ok")) {
        print_error(sent);
        return;
    }
    print_message(sent);
    std::optional<Json> done = confirm_code("change_email_confirm");
    if (!done) return;
    print_message(*done);
    if (std::optional<Json> saved = saved_session(profile_key_, profile_path_)) {
        (*saved)["email"] = part_of(part_of(*done, "account"), "email");
        remember(*saved);
    }
}

bool GameClient::delete_account() {
    t_.line(tr("{0}{1}Usunięcie konta jest nieodwracalne: znika konto, klub, kasa i personel.{2}", t_.RED,
               t_.BOLD, t_.RESET));
    std::string answer = upper(t_.ask(tr("Na pewno? Wpisz USUŃ, żeby kontynuować:")));
    if (answer != "USUŃ" && answer != "USUN" && answer != "DELETE") {
        t_.line(tr("Anulowano."));
        return false;
    }
    Json sent = send("delete_account_request");
    if (!flag_of(sent, "ok")) {
        print_error(sent);
        return false;
    }
    print_message(sent);
    std::optional<Json> done = confirm_code("delete_account_confirm");
    if (!done) return false;
    remember(std::nullopt);
    print_message(*done);
    return true;
}

void GameClient::logout() {
    send("logout");
    remember(std::nullopt);
    t_.line(tr("{0}✓ Wylogowano.{1}", t_.GREEN, t_.RESET));
}

}  // namespace bw::console
