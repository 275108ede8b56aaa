// What one request of a player on the map costs the engine, on one thread, without any server around
// it: "state" made afresh (no kept copy) and "set_price" with its save to the database, in an engine
// of 120 clubs in Kraków whose clock moves a quarter of a second per request (the dealers walk).
// Small and steady enough to run under callgrind, which says where each microsecond goes:
//
//   request_cost [REQUESTS]                      (default 2000 of each)
//   valgrind --tool=callgrind ./build/request_cost 300
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using bw::Json;
using Clock = std::chrono::steady_clock;

constexpr int CLUBS = 120;

template <class F>
double micros_each(int count, F&& once) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        once(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    bw::config::load();
    std::string pattern = (fs::temp_directory_path() / "bw-request-cost-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    double now = 1'800'000'000.0;
    {
        bw::EngineOptions o;
        o.seed = "request-cost";
        o.clock = [&now] { return now; };
        o.save_path = (dir / "game.db").string();
        bw::GameEngine engine(o);
        std::string player;
        for (int i = 0; i < CLUBS; ++i) {
            Json r = engine.handle(
                {{"action", "new_game"}, {"name", "Klub " + std::to_string(i)}, {"city", "krakow"}});
            player = r["club"]["player_id"].get<std::string>();
        }
        const Json state{{"action", "state"}, {"player_id", player}};
        const double state_us = micros_each(count, [&](int) {
            now += 0.25;
            Json reply = engine.handle(state);
            if (!reply.value("ok", false)) std::abort();
        });
        const double price_us = micros_each(count, [&](int i) {
            now += 0.25;
            Json reply = engine.handle(
                {{"action", "set_price"}, {"player_id", player}, {"product", "piwo"}, {"price", 10 + i % 7}});
            if (!reply.value("ok", false)) std::abort();
        });
        std::printf("\"state\" afresh, club on the map         %8.1f us\n", state_us);
        std::printf("\"set_price\" with its save               %8.1f us\n", price_us);
    }
    bw::Store::close_all();
    fs::remove_all(dir);
    return 0;
}
