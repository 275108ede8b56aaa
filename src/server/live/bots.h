// BotManager: computer-run clubs that keep the online world alive from the first day. A bot is an
// ordinary account without an e-mail address (nobody can log in to it) with the flag `bot`, its city
// and `plan_day` (the game day of its last daily decisions). The manager keeps as many bots as the
// balance constant BOTS asks for and, every ten minutes, plays each bot's club through the engine's
// own actions: ends strikes, keeps the club open, hires missing staff and restocks within a cash
// reserve, and once per game day takes the larger decisions (an upgrade, a style, fans' protection,
// maybe an attack on a rival that is no longer new).
//
// Threads: `start` runs the passes on the thread "bots" until `stop`. `ensure` holds the account lock
// and takes the engine's lock inside it (account lock first, as everywhere); a turn calls the engine's
// `handle`, which locks per action, and reads the engine's clubs under its lock alone.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/periodic_thread.h"
#include "base/random.h"
#include "base/thread_annotations.h"
#include "server/accounts/accounts.h"

namespace bw {

// The words bot names are made of ("Nocny_kot_482") and the cities bots open their clubs in, the
// largest first.
struct BotWords {
    std::vector<std::string> adjectives, nouns, city_order;
    // Read and checked from `path`; throws std::runtime_error naming the file and what is wrong.
    static BotWords load(const std::filesystem::path& path);
};

class BotManager {
  public:
    // Seconds between two passes of the background thread.
    static constexpr double PASS_SECONDS = 600;
    // NC every purchase must leave in the till (the next wages).
    static constexpr int64_t RESERVE = 2500;
    static constexpr int64_t STOCK_TARGET = 60;   // units of each legal product
    static constexpr int64_t ILLEGAL_TARGET = 8;  // units of an illegal product, on half of the turns
    static constexpr size_t NAME_CHARS = 20;      // characters of a player name
    // Staff a bot keeps, in the order it hires them.
    static const std::array<std::pair<const char*, int>, 3> STAFF_TARGET;
    // The shipped words of bot names and the cities bots open in (velmora/bots.json), read once per
    // process. Throws std::runtime_error when the file is missing or damaged.
    static const BotWords& words();

    // `seed` makes the manager's choices repeatable (tests); without it they are not.
    explicit BotManager(GameService& service, std::optional<std::string> seed = std::nullopt);
    ~BotManager();
    BotManager(const BotManager&) = delete;
    BotManager& operator=(const BotManager&) = delete;

    // Adds or removes bots until there are `count` (the balance constant BOTS when absent); saves the
    // accounts, then the engine, when anything changed.
    void ensure(std::optional<int64_t> count = std::nullopt) BW_EXCLUDES(service_.mutex_);
    // One pass: `ensure`, then every bot's turn; one bot's failure is logged and the others go on.
    // Never throws.
    void step() BW_EXCLUDES(service_.mutex_);
    // The thread "bots": a pass at once, then one every `pass_seconds` until `stop`.
    void start(double pass_seconds = PASS_SECONDS);
    // Raises the stop flag and waits for the thread to leave its current pass (the pass stops between
    // two bots). Idempotent.
    void stop();

    // The cities of words().city_order that the map holds and opens to new clubs, in that order, then every
    // other such city by key; empty without a map.
    std::vector<std::string> start_cities();
    // A bot name such as "Nocny_kot_482" (at most NAME_CHARS characters).
    std::string draw_name();

  private:
    // (account key, account record) of every bot, in the accounts' order. REQUIRES: account lock held.
    std::vector<std::pair<std::string, Json>> bots_locked() const BW_REQUIRES(service_.mutex_);
    // The engine's reply to `request` for the club `player_id`.
    Json act(const std::string& player_id, const Json& request, Caller caller = {});
    void turn(const std::string& key, const Json& account) BW_EXCLUDES(service_.mutex_);
    void restart(const std::string& key, const Json& account) BW_EXCLUDES(service_.mutex_);
    void daily(const std::string& player_id, Json& club) BW_EXCLUDES(service_.mutex_);
    void attack(const std::string& player_id, const Json& club) BW_EXCLUDES(service_.mutex_);
    bool stopping();

    GameService& service_;
    GameEngine& engine_;
    Random rng_;

    PeriodicThread thread_;
};

}  // namespace bw
