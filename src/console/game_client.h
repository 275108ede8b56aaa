// GameClient: the text client of the game, online against a server (login by e-mail code) or as the
// local demo. It owns no rule: every screen shows the last club snapshot or a reply and sends one
// action through `call`. Connection errors are not caught here; they end the client through the
// entry point, as does Interrupted (Ctrl+C). Runs on one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "console/profile.h"
#include "console/terminal.h"
#include "net/connection.h"
#include "net/reply.h"

namespace bw::console {

// The night clock of an online game from a night-cycle record (`night_start`, `night_end`,
// `next_night_start`, `start_label`, `end_label`) at the server time `now`; empty without a record.
std::string clock_text(const Json& cycle, double now);

// Short weekday name of a game day: day 1 is "Pon", day 8 again "Pon".
std::string weekday(int64_t day);

class GameClient {
  public:
    // Local time in seconds since the epoch (the night clock adds the server's offset to it).
    using Clock = std::function<double()>;

    GameClient(Connection& connection, Terminal& terminal, std::string profile_key = "local",
               bool online = false, std::filesystem::path profile_path = PROFILE_FILE, Clock clock = nullptr);

    // The whole run: banner, login or demo club, main menu. Returns when the player leaves.
    void start();

    // Sends a game action with the credentials. Prints "✓ message" or "✗ error", keeps the snapshot
    // and the night-cycle record. A refused session (online) leads to the login and one repeat.
    // Returns the reply, or nothing when the action failed.
    std::optional<Json> call(const std::string& action, const Json& params = Json::object());

    // Login dialogue (online); whether the player is logged in afterwards.
    bool login();
    bool new_game();
    void main_loop();

    const Json& club() const { return club_; }

  private:
    // ---- account screens ----
    std::optional<Json> player_name_step(const Json& verify_reply);
    void change_email();
    bool delete_account();
    void logout();
    // The code loop of the e-mail change and the deletion; the successful reply or nothing.
    std::optional<Json> confirm_code(const std::string& action);

    // ---- frame ----
    // A request with the credentials, its reply as it came (nothing printed, nothing kept).
    Json send(const std::string& action, const Json& params = Json::object());
    void print_error(const Json& reply);
    void print_message(const Json& reply);
    // Saves to the profile file; a failure is shown and the game goes on.
    void remember(const std::optional<Json>& value);
    void apply_content(const Json& content);
    // Start city; nullopt when the player gave up, "" on a server without a map.
    std::optional<std::string> choose_city(const std::string& prompt);
    void header();
    void messages();

    // ---- game screens ----
    void night_screen();
    void open_night();
    void last_report();
    void print_report(const Json& report);
    void stock_screen();
    // Buys back what last night's guests wanted and the stock lacks, after one question.
    void restock();
    void price_screen();
    void staff_screen();
    void hiring_screen();
    void upgrade_screen(const std::string& group);
    void services_screen();
    void premises_screen();
    void style_screen();
    void bribe();
    void map_screen();
    void object_screen(const Json& item);
    void attack_screen(const Json& target);
    void market_screen();
    std::optional<Json> sell_dialogue();
    void ranking_screen();

    // Snapshot readers.
    std::string club_text(const char* key) const;
    int64_t club_int(const char* key, int64_t fallback = 0) const;
    double club_num(const char* key, double fallback = 0) const;
    bool club_flag(const char* key, bool fallback) const;
    const Json& club_part(const char* key) const;

    Connection& connection_;
    Terminal& t_;
    std::string profile_key_;
    bool online_;
    std::filesystem::path profile_path_;
    Clock clock_;

    Json credentials_ = Json::object();
    std::string player_name_;
    Json club_ = Json::object();
    Json cycle_ = nullptr;
    double clock_offset_ = 0;
};

// The reply readers (net/reply.h), by their short names.
using bw::flag_of;
using bw::int_of;
using bw::num_of;
using bw::part_of;
using bw::text_of;

}  // namespace bw::console
