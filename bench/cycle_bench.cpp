// One slice of the online night (`cycle_tick`) for every open club, with the save to the database,
// for 1,000 and for 10,000 clubs. The goal: under 2 s for 10,000 clubs in a Release build, and a cost
// that grows linearly with the number of clubs. To show where the time goes, the same run also times
// the two parts of the save alone: serialising every club, and writing every club to the database.
// Then 10,000 clubs once more with the save on PostgreSQL (a private server started here, with its
// durable defaults; goal also under 2 s). The tighter goal for 10,000 clubs on SQLite is 1.0 s.
// Last, the memory a server holds for its clubs: the resident size of a process that loaded the
// 10,000 clubs and played a slice of the night with them, less what it held before (goal: under
// 40 KB a club), and the same once every player looked at the club and set a price (what the engine
// keeps per club for the next request counts then too).
//
//   cycle_bench [TICKS]   TICKS: slices timed per size (default 3)
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "pg_server.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using bw::GameEngine;
using bw::Json;

constexpr double NOW = 1'800'000'000.0;

// Wall and process CPU time of one run of `fn`, in seconds.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename Fn>
Timing timed(Fn&& fn) {
    auto w0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    fn();
    double c1 = cpu_seconds();
    auto w1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(w1 - w0).count(), c1 - c0};
}

// A database of `count` new clubs, each open tonight with a full storeroom and deep pockets, so every
// slice plays a busy night and no club leaves the game during the run.
void make_database(const std::string& db, int count) {
    bw::EngineOptions o;
    o.seed = "cycle-setup";
    o.clock = [] { return NOW; };
    GameEngine builder(o);
    for (int i = 0; i < count; ++i)
        builder.handle({{"action", "new_game"}, {"name", "Klub " + std::to_string(i)}});
    auto cfg = bw::config::current();
    bw::Tables tables;
    bw::Rows& rows = tables["clubs"];
    for (auto& club : builder.clubs()) {
        club->open_tonight = true;
        club->money = 1'000'000'000'000;
        for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
            club->inventory[it.key()] = 5000;
        rows[club->player_id] = club->to_dict();
    }
    bw::Store::open(db)->sync(tables);
    bw::Store::close_all();
}

struct Result {
    int clubs = 0;
    Timing begin;
    std::vector<Timing> ticks;
    Timing serialise;  // to_dict of every club
    Timing save_all;   // persist() with every club changed
    double median_tick_wall() const {
        std::vector<double> w;
        for (const auto& t : ticks)
            w.push_back(t.wall);
        std::sort(w.begin(), w.end());
        return w[w.size() / 2];
    }
    double median_tick_cpu() const {
        std::vector<double> c;
        for (const auto& t : ticks)
            c.push_back(t.cpu);
        std::sort(c.begin(), c.end());
        return c[c.size() / 2];
    }
};

Result run(const std::string& db, int count, int ticks) {
    make_database(db, count);

    Result r;
    r.clubs = count;
    {
        bw::EngineOptions o;
        o.save_path = db;
        o.seed = "cycle";
        o.clock = [] { return NOW; };
        GameEngine engine(o);
        const auto& b = bw::config::current()->balance;
        const double slices =
            static_cast<double>(b.NIGHT_HOURS) * 60.0 / static_cast<double>(b.NIGHT_TICK_MINUTES);
        r.begin = timed([&] { engine.cycle_begin("22:00"); });
        for (int i = 0; i < ticks; ++i) {
            const double mark = NOW + 300.0 * (i + 1);
            char label[16];
            std::snprintf(label, sizeof label, "%02d:%02d", (22 + (i + 1) * 5 / 60) % 24, (i + 1) * 5 % 60);
            r.ticks.push_back(timed([&] { engine.cycle_tick(1.0 / slices, label, mark); }));
        }
        // The parts of the save alone: serialising every club, then serialising and writing them all.
        std::lock_guard guard(engine.lock());
        r.serialise = timed([&] {
            size_t bytes = 0;
            for (const auto& club : engine.clubs())
                bytes += club->to_dict().size();
            if (bytes == 0) std::puts("");
        });
        // A new text for every club, so the store writes every row rather than skipping equal ones.
        for (auto& club : engine.clubs()) {
            club->money += 1;
            engine._touch(*club);
        }
        r.save_all = timed([&] { engine.persist(); });
    }
    bw::Store::close_all();
    return r;
}

// The resident memory of this process in bytes.
long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The measurement of a fresh process (`cycle_bench --memory DB`): the resident bytes before and after
// an engine loaded the clubs of DB and played a slice of the night with them, printed as two numbers.
int measure_memory(const std::string& db) {
    long before = resident_bytes(), after = 0;
    bw::EngineOptions o;
    o.save_path = db;
    o.seed = "memory";
    o.clock = [] { return NOW; };
    GameEngine engine(o);
    engine.cycle_begin("22:00");
    engine.cycle_tick(0.05, "22:05", NOW + 300);
    after = resident_bytes();
    // Then every player looks at the club and sets a price, as on a busy server: what the engine
    // keeps per club for the next request (the record's texts, the snapshot's parts, the save's row
    // text, each up to its bound) counts too; the replies kept for the moment go with their second.
    std::vector<std::string> ids;
    for (const auto& club : engine.clubs())
        ids.push_back(club->player_id);
    for (const std::string& id : ids) {
        bw::Caller caller;
        caller.player_id = id;
        engine.state_text(Json{{"action", "state"}}, caller);
        std::string text;
        engine.handle(Json{{"action", "set_price"}, {"product", "piwo"}, {"price", 13}}, caller, &text);
    }
    engine.forget_kept_states();
    const long active = resident_bytes();
    std::printf("%ld %ld %ld %zu\n", before, after, active, engine.clubs().size());
    return 0;
}

// In a new process of this program, so nothing of the earlier runs counts: the resident bytes an
// engine holds for the clubs of `db`, per club; -1 when it failed.
double bytes_per_club(const std::string& db, int count, long* total, double* active_per_club) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl("/proc/self/exe", "cycle_bench", "--memory", db.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long before = 0, after = 0, active = 0;
    size_t clubs = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%ld %ld %ld %zu", &before, &after, &active, &clubs) != 4 ||
        clubs != static_cast<size_t>(count))
        return -1;
    *total = after;
    *active_per_club = static_cast<double>(active - before) / count;
    return static_cast<double>(after - before) / count;
}

void print(const Result& r) {
    std::printf("%6d clubs: cycle_begin %7.3f s wall (%.3f s CPU)\n", r.clubs, r.begin.wall, r.begin.cpu);
    for (size_t i = 0; i < r.ticks.size(); ++i)
        std::printf("%6d clubs: cycle_tick #%zu %6.3f s wall (%.3f s CPU)\n", r.clubs, i + 1, r.ticks[i].wall,
                    r.ticks[i].cpu);
    std::printf("%6d clubs: cycle_tick median %.3f s wall, %.1f us per club\n", r.clubs, r.median_tick_wall(),
                r.median_tick_wall() / r.clubs * 1e6);
    std::printf(
        "%6d clubs: parts of the save: to_dict of every club %.3f s; persist() with every club "
        "changed %.3f s wall (%.3f s CPU)\n",
        r.clubs, r.serialise.wall, r.save_all.wall, r.save_all.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    bw::config::load();
    if (argc == 3 && std::string(argv[1]) == "--memory") return measure_memory(argv[2]);
    int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string pattern = (fs::temp_directory_path() / "bw-cycle-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;

    Result small = run((dir / "clubs-1000.db").string(), 1000, ticks);
    print(small);
    Result large = run((dir / "clubs-10000.db").string(), 10000, ticks);
    print(large);
    long resident = 0;
    double active_per_club = 0;
    const double per_club =
        bytes_per_club((dir / "clubs-10000.db").string(), 10000, &resident, &active_per_club);
    bw::Store::close_all();
    fs::remove_all(dir);
    std::printf("PostgreSQL:\n");
    Result pg = run(bw::test::PgServer::shared(true).new_database(), 10000, ticks);
    print(pg);

    const double goal = 2.0;
    const double ratio = large.median_tick_wall() / small.median_tick_wall();
    std::printf("\n%-60s %6.3f s (goal < %.1f s: %s)\n", "cycle_tick with the save, 10,000 clubs",
                large.median_tick_wall(), goal, large.median_tick_wall() < goal ? "met" : "NOT MET");
    const double tight = 1.0;
    std::printf("%-60s %6.3f s (goal < %.1f s: %s)\n", "the same, the tighter goal", large.median_tick_wall(),
                tight, large.median_tick_wall() < tight ? "met" : "NOT MET");
    std::printf("%-60s %6.3f s (goal < %.1f s: %s)\n", "cycle_tick with the save on PostgreSQL, 10,000 clubs",
                pg.median_tick_wall(), goal, pg.median_tick_wall() < goal ? "met" : "NOT MET");
    // Linear growth: ten times the clubs, about ten times the time (some slack for noise).
    std::printf("%-60s %6.2f (linear: about 10, goal < 12.00: %s)\n",
                "cycle_tick: 10,000 clubs / 1,000 clubs", ratio, ratio < 12.0 ? "met" : "NOT MET");
    std::printf("%-60s %6.2f\n", "cycle_tick CPU: 10,000 clubs / 1,000 clubs",
                large.median_tick_cpu() / small.median_tick_cpu());
    if (per_club < 0) {
        std::printf("memory: the measuring process failed\n");
    } else {
        std::printf("%-60s %6.1f MB\n", "resident memory of an engine with 10,000 clubs",
                    static_cast<double>(resident) / 1e6);
        std::printf("%-60s %6.1f KB (goal < 40 KB: %s)\n", "memory per club", per_club / 1024.0,
                    per_club < 40 * 1024.0 ? "met" : "NOT MET");
        std::printf("%-60s %6.1f KB (goal < 40 KB: %s)\n",
                    "the same once every player looked and set a price", active_per_club / 1024.0,
                    active_per_club < 40 * 1024.0 ? "met" : "NOT MET");
    }
    return 0;
}
