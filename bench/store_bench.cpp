// Cost of the save after one action: one changed club written into a database of 10 clubs and into
// one of 10,000. The save must not grow with the number of clubs, so the program ends by printing
// the ratio of the two (goal: under 1.5). The same save into 10,000 clubs on PostgreSQL (a private
// server started here, as the tests do), once with the server's durable defaults and once with
// synchronous_commit off, is compared with SQLite's (goal: under 3).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pg_server.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using bw::Json;

constexpr int SMALL = 10;
constexpr int LARGE = 10000;
constexpr double GOAL = 1.5;
constexpr double PG_GOAL = 3.0;
// Where the database lives: SQLite file, PostgreSQL as configured by default, PostgreSQL with
// synchronous_commit off for the game's database.
enum Backend { SQLITE = 0, PG_DURABLE = 1, PG_ASYNC_COMMIT = 2 };

// A club of a few kilobytes, shaped like the engine's records: stock, staff, notifications.
Json club_template() {
    Json club = {{"player_id", ""}, {"name", "Klub pod Żurawiem"},
                 {"cash", 25000},   {"reputation", 41.5},
                 {"heat", 12.25},   {"dirt", 3.0},
                 {"day", 17},       {"lang", "pl"}};
    for (int i = 0; i < 20; ++i) {
        club["stock"]["product_" + std::to_string(i)] = {{"qty", 40 + i}, {"price", 12.5 + i}};
    }
    for (int i = 0; i < 10; ++i) {
        club["staff"].push_back({{"id", "s" + std::to_string(i)},
                                 {"name", "Pracownik " + std::to_string(i)},
                                 {"role", "bartender"},
                                 {"pay", 180},
                                 {"morale", 62.5},
                                 {"skill", 3}});
    }
    for (int i = 0; i < 30; ++i) {
        club["notifications"].push_back({{"day", i}, {"text", "Wiadomość numer " + std::to_string(i)}});
    }
    return club;
}

struct Database {
    fs::path dir;
    std::shared_ptr<bw::Store> store;
    Json club = club_template();
    long counter = 0;
};

fs::path g_root;
std::map<std::pair<int, int>, std::unique_ptr<Database>> g_databases;

std::string club_id(int i) {
    return "club-" + std::to_string(i);
}

// Built once per size; Google Benchmark calls a benchmark several times while it picks iterations.
Database& database(int clubs, int backend = SQLITE) {
    auto& slot = g_databases[{clubs, backend}];
    if (slot) return *slot;
    slot = std::make_unique<Database>();
    slot->dir = g_root / std::to_string(clubs);
    if (backend == SQLITE) {
        slot->store = bw::Store::open(slot->dir / "brightwick.db");
    } else {
        bw::test::PgServer& server = bw::test::PgServer::shared(true);
        std::string url = server.new_database();
        std::string name = url.substr(url.rfind('/') + 1);
        if (backend == PG_ASYNC_COMMIT)
            server.admin("ALTER DATABASE " + name + " SET synchronous_commit = off");
        slot->store = bw::Store::open(url);
    }
    bw::Rows batch;
    for (int i = 0; i < clubs; ++i) {
        slot->club["player_id"] = club_id(i);
        batch[club_id(i)] = slot->club;
        if (batch.size() == 1000 || i + 1 == clubs) {
            slot->store->sync({}, {{"clubs", batch}});
            batch.clear();
        }
    }
    slot->store->put("state", "market", Json{{"next_id", 1}, {"offers", Json::array()}});
    return *slot;
}

// The engine's save after an action: the one club it changed plus the unchanged market row. The
// changed club moves through the whole database, as players' actions do.
void BM_SyncOneChangedClub(benchmark::State& state) {
    const int clubs = static_cast<int>(state.range(0));
    Database& db = database(clubs);
    const Json market = {{"next_id", 1}, {"offers", Json::array()}};
    for (auto _ : state) {
        ++db.counter;
        std::string id = club_id(static_cast<int>((db.counter * 7919) % clubs));
        db.club["player_id"] = id;
        db.club["cash"] = db.counter;
        db.store->sync({}, {{"clubs", {{id, db.club}}}, {"state", {{"market", market}}}});
    }
}
// Repetitions of the two sizes run interleaved and the medians are compared, so that other work on
// the machine weighs on both sizes alike.
BENCHMARK(BM_SyncOneChangedClub)
    ->Arg(SMALL)
    ->Arg(LARGE)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The same save on 10,000 clubs, on SQLite and on PostgreSQL, interleaved like the sizes above.
void BM_SyncOneChangedClubOn(benchmark::State& state) {
    const int clubs = static_cast<int>(state.range(0));
    Database& db = database(clubs, static_cast<int>(state.range(1)));
    const Json market = {{"next_id", 1}, {"offers", Json::array()}};
    for (auto _ : state) {
        ++db.counter;
        std::string id = club_id(static_cast<int>((db.counter * 7919) % clubs));
        db.club["player_id"] = id;
        db.club["cash"] = db.counter;
        db.store->sync({}, {{"clubs", {{id, db.club}}}, {"state", {{"market", market}}}});
    }
}
BENCHMARK(BM_SyncOneChangedClubOn)
    ->Args({LARGE, SQLITE})
    ->Args({LARGE, PG_DURABLE})
    ->Args({LARGE, PG_ASYNC_COMMIT})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median times of each size so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                std::string key = run.run_name.function_name + "/" + run.run_name.args;
                real[key] = run.GetAdjustedRealTime();
                cpu[key] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> real, cpu;
};

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "bw-store-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = pattern;

    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_databases.clear();
    bw::Store::close_all();
    std::error_code ec;
    fs::remove_all(g_root, ec);

    const std::string small = "BM_SyncOneChangedClub/" + std::to_string(SMALL);
    const std::string large = "BM_SyncOneChangedClub/" + std::to_string(LARGE);
    if (reporter.real.contains(small) && reporter.real.contains(large)) {
        double ratio = reporter.real[large] / reporter.real[small];
        std::printf(
            "sync of one changed club, %d clubs / %d clubs (median real time): %.2f (goal: under %.1f) %s\n",
            LARGE, SMALL, ratio, GOAL, ratio < GOAL ? "OK" : "ABOVE GOAL");
        std::printf("the same in CPU time: %.2f\n", reporter.cpu[large] / reporter.cpu[small]);
    }
    auto on = [](int backend) {
        return "BM_SyncOneChangedClubOn/" + std::to_string(LARGE) + "/" + std::to_string(backend);
    };
    if (reporter.real.contains(on(SQLITE))) {
        const double sqlite = reporter.real[on(SQLITE)];
        const struct {
            int backend;
            const char* label;
        } pgs[] = {
            {PG_DURABLE, "PostgreSQL (durable defaults)"},
            {PG_ASYNC_COMMIT, "PostgreSQL (synchronous_commit off)"},
        };
        for (const auto& pg : pgs) {
            if (!reporter.real.contains(on(pg.backend))) continue;
            double ratio = reporter.real[on(pg.backend)] / sqlite;
            std::printf(
                "sync of one changed club among %d, %s / SQLite (median real time, %.0f us / %.0f us): %.2f "
                "(goal: under %.1f) %s\n",
                LARGE, pg.label, reporter.real[on(pg.backend)], sqlite, ratio, PG_GOAL,
                ratio < PG_GOAL ? "OK" : "ABOVE GOAL");
        }
    }
    return 0;
}
