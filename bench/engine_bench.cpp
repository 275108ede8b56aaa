// The cost of one request must not grow with the number of clubs: "state" and one local night for
// one club in an engine holding 10 clubs versus 10,000; and the cost of a whole local night.
#include <memory>

#include "bench/bench_ratio.h"
#include "content/config.h"
#include "engine/game_engine.h"

namespace {

using bw::GameEngine;
using bw::Json;

struct World {
    std::unique_ptr<GameEngine> engine;
    std::string player;
};

World& world(int64_t clubs) {
    static std::map<int64_t, World> worlds;
    auto it = worlds.find(clubs);
    if (it != worlds.end()) return it->second;
    bw::EngineOptions o;
    o.seed = "bench";
    o.clock = [] { return 1'800'000'000.0; };
    World w{std::make_unique<GameEngine>(o), {}};
    for (int64_t i = 0; i < clubs; ++i) {
        Json r = w.engine->handle({{"action", "new_game"}, {"name", "Klub " + std::to_string(i)}});
        w.player = r["club"]["player_id"].get<std::string>();
    }
    // Deep pockets, so the measured club never goes bankrupt however long the run.
    w.engine->clubs().find(w.player)->money = 1'000'000'000'000;
    return worlds.emplace(clubs, std::move(w)).first->second;
}

void BM_State(benchmark::State& state) {
    World& w = world(state.range(0));
    Json request = {{"action", "state"}, {"player_id", w.player}};
    for (auto _ : state)
        benchmark::DoNotOptimize(w.engine->handle(request));
}

void BM_OpenNight(benchmark::State& state) {
    World& w = world(state.range(0));
    Json request = {{"action", "open_night"}, {"player_id", w.player}};
    for (auto _ : state)
        benchmark::DoNotOptimize(w.engine->handle(request));
}

// A whole local night of a staffed, stocked club.
void BM_WholeLocalNight(benchmark::State& state) {
    bw::EngineOptions o;
    o.seed = "night";
    o.clock = [] { return 1'800'000'000.0; };
    GameEngine engine(o);
    std::string id = engine.handle({{"action", "new_game"}, {"name", "Noc"}})["club"]["player_id"];
    bw::Club& c = *engine.clubs().find(id);
    c.money = 1'000'000'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        auto cfg = bw::config::current();
        for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
            c.inventory[it.key()] = 500;
        c.heat = 0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.handle({{"action", "open_night"}, {"player_id", id}}));
    }
}

BENCHMARK(BM_State)->Arg(10)->Arg(10000);
BENCHMARK(BM_OpenNight)->Arg(10)->Arg(10000);
BENCHMARK(BM_WholeLocalNight);

}  // namespace

int main(int argc, char** argv) {
    bw::config::load();
    return bw::bench::run_with_ratios(
        argc, argv,
        {{"\"state\": 10,000 clubs / 10 clubs", "BM_State/10000", "BM_State/10", 1.5},
         {"\"open_night\": 10,000 clubs / 10 clubs", "BM_OpenNight/10000", "BM_OpenNight/10", 1.5}});
}
