// Balance run: plays many seeded clubs through the engine's actions with a few fixed strategies for a
// season and prints how money, reputation and game-overs spread, so a change of the content can be
// judged before players meet it.
//
//   balance [--clubs N] [--nights N] [--content FILE] [--seed TEXT] [--trace CLUB]
//   balance --bots [--nights N] [--content FILE] [--seed TEXT]
//
// Strategies:
//   idle      opens every night and does nothing else (must not get rich)
//   sensible  hires a bartender, a guard and a cleaner, restocks the legal drinks to what sold, settles
//             strikes, adds a bartender when guests go unserved and buys a few upgrades when cash allows
//   shady     sensible, and also sells weed and hires a lawyer, bribing when the police get close
//
// With --bots it runs the server's computer-run clubs instead: `BOTS` bots on the shipped map, six
// passes of theirs a day and an online night through the night hooks, and prints how many survive,
// their money and reputation, their attacks and any attack on a club still under newbie protection.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "base/log.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "server/accounts/accounts.h"
#include "server/live/bots.h"

namespace {

using bw::Json;

// play fills one of these per strategy. Clubs that ended drop out of the three lists, so the
// percentiles describe survivors and a list can hold fewer values than there were clubs.
// over_by_10 is a part of over_by_end, not a separate group.
struct Outcome {
    std::vector<double> money_at_10, money_at_end, reputation_at_end;
    int over_by_10 = 0, over_by_end = 0;
    std::vector<int> over_clubs;
    std::map<std::string, int> reasons;
    int64_t nights = 0;
};

class Player {
  public:
    Player(bw::GameEngine& engine, std::string id) : engine_(engine), id_(std::move(id)) {}

    // Takes the request by value so it can stamp the player's id on it, then returns the engine's
    // reply as it is. Most steps in day ignore that reply: a refused purchase or raise just leaves
    // the club as it was.
    Json act(Json request) {
        request["player_id"] = id_;
        return engine_.handle(request);
    }
    Json state() { return act({{"action", "state"}})["club"]; }

    // People on strike are left out, so a role whose whole staff is striking counts as 0 and day
    // looks for a replacement.
    int count(const Json& club, const std::string& role) {
        int n = 0;
        for (const auto& m : club["staff"])
            n += m["role"] == role && !m.value("on_strike", false);
        return n;
    }

    // The cheapest candidate of the role, hired; false when there is none or it cannot be paid.
    bool hire(const Json& club, const std::string& role) {
        // Points into club, so no copy is made. The strict comparison below keeps the first of
        // equal wages: with 300, 250 and 250 the second candidate is hired.
        const Json* best = nullptr;
        for (const auto& c : club["candidates"]) {
            if (c["role"] != role) continue;
            if (!best || c["wage"].get<int64_t>() < (*best)["wage"].get<int64_t>()) best = &c;
        }
        if (!best) return false;
        return act({{"action", "hire"}, {"candidate_id", (*best)["id"]}}).value("ok", false);
    }

    void restock(const Json& club, const Json& last, const std::vector<std::string>& products) {
        for (const auto& p : products) {
            int64_t sold = 0;
            if (last.is_object() && last.contains("sales") && last["sales"].contains(p))
                sold = last["sales"][p].value("wanted", int64_t{0});
            // Aims at 120% of last night's demand, counted as "wanted" rather than sold, with a
            // floor of 10. For 25 wanted the target is 25 * 12 / 10 = 30, so a club holding 12
            // buys 18; for 7 wanted the sum gives 8 and the floor lifts it to 10.
            int64_t want = std::max<int64_t>(10, sold * 12 / 10);
            int64_t have = club["inventory"].value(p, int64_t{0});
            if (have < want) act({{"action", "buy_stock"}, {"product", p}, {"qty", want - have}});
        }
    }

    // One day of decisions before the night opens. club is a snapshot, so it is fetched again
    // after steps that change what later tests read, such as staff, candidates or money. The order
    // sets the priorities: settle the strike, fill the basic roles, expand, restock, then spend
    // what is left on an upgrade.
    void day(const std::string& strategy, int night) {
        if (strategy == "idle") return;
        Json club = state();
        if (club["strike"].is_object()) act({{"action", "strike_accept"}});
        club = state();
        // Unhappy people get a raise before they strike.
        for (const auto& m : club["staff"]) {
            if (!m.value("on_strike", false) && m.value("morale", 100.0) < 40)
                act({{"action", "raise_wage"}, {"staff_id", m["id"]}});
        }
        club = state();
        // Fills the roles the club cannot do without, whatever its money. The state is read again
        // only after a successful hire, so the next search sees the current candidates.
        for (const char* role : {"barman", "ochrona", "sprzatajacy"}) {
            if (count(club, role) == 0 && hire(club, role)) club = state();
        }
        Json last = club["last_report"];
        int64_t money = club["money"].get<int64_t>();
        // Guests left unserved call for one more bartender, dirt for a cleaner, guests turned away at the
        // door for a guard.
        if (last.is_object() && money > 6000) {
            // The chain ends at the first successful hire, so at most one extra person joins per
            // day; a failed hire falls through to the next reason. With 100 guests the limit is
            // 90, so 89 served asks for a bartender and 90 does not.
            if (last.value("served", int64_t{0}) < last.value("guests", int64_t{0}) * 9 / 10 &&
                count(club, "barman") < 4 && hire(club, "barman")) {
                club = state();
            } else if (club["dirt"].get<double>() > 40 && count(club, "sprzatajacy") < 3 &&
                       hire(club, "sprzatajacy")) {
                club = state();
            } else if (last.value("turned_away", int64_t{0}) > 10 && count(club, "ochrona") < 3 &&
                       hire(club, "ochrona")) {
                club = state();
            }
        }
        std::vector<std::string> products;
        for (auto it = bw::config::current()->products.begin(); it != bw::config::current()->products.end();
             ++it) {
            // A product without a "legal" field counts as legal, so new content is stocked unless
            // it is marked otherwise.
            if (it->value("legal", true)) products.push_back(it.key());
        }
        if (strategy == "shady") {
            products.push_back("marihuana");
            // The lawyer is hired once there is more than 10000 in hand, and the fresh state makes
            // the bribe test below use the money left after that.
            if (count(club, "prawnik") == 0 && club["money"].get<int64_t>() > 10000 && hire(club, "prawnik"))
                club = state();
            if (club["heat"].get<double>() > 50 && club["money"].get<int64_t>() > 4000)
                act({{"action", "bribe"}, {"amount", 2000}});
        } else if (night == 1) {
            // This branch belongs to the strategy test, so it runs for sensible clubs alone. The
            // option is set once, before their first night opens.
            act({{"action", "set_option"}, {"option", "sell_drugs"}, {"on", false}});
        }
        restock(club, last, products);
        club = state();
        // Tries the upgrades in this fixed order and stops after the first one it asks for, so at
        // most one request goes out per day. One that is too dear is passed over for the next.
        for (const char* up : {"naglosnienie", "klimatyzacja", "oswietlenie"}) {
            bool owned = false;
            for (const auto& u : club["upgrades"])
                owned = owned || u == up;
            int64_t cost = bw::config::current()->upgrades[up]["cost"].get<int64_t>();
            // Wants more than four times the price in hand, so that upgrades do not eat the
            // working cash: one costing 3000 waits until the club has more than 12000.
            if (!owned && club["money"].get<int64_t>() > 4 * cost) {
                act({{"action", "buy_upgrade"}, {"upgrade", up}});
                break;
            }
        }
    }

  private:
    bw::GameEngine& engine_;
    std::string id_;
};

// Nearest-rank percentile on a sorted copy; adding 0.5 before the cut rounds the index. For 5
// values and p = 0.9 that is 3.6 + 0.5 = 4.1, so index 4, the largest. An empty list gives 0, and
// p must lie between 0 and 1 to stay inside the vector.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Gives every club an engine of its own, so clubs cannot affect one another. After each night the
// result is read from the reply, and a club that is over stops playing early.
Outcome play(const std::string& strategy, int clubs, int nights, const std::string& seed, int trace_club) {
    Outcome out;
    for (int i = 0; i < clubs; ++i) {
        // Simulated time, moved on by a day after each night. The engine's clock holds a reference
        // to it, so it has to be declared before the engine and outlive it.
        double now = 1'800'000'000.0;
        bw::EngineOptions o;
        // The strategy and the index are part of the seed, so the number of clubs does not change
        // what club 3 is given: it is "balance-sensible-3" in a run of 5 and in a run of 100.
        o.seed = seed + "-" + strategy + "-" + std::to_string(i);
        o.clock = [&now] { return now; };
        bw::GameEngine engine(o);
        Json r = engine.handle({{"action", "new_game"}, {"name", "Klub " + std::to_string(i)}});
        Player player(engine, r["club"]["player_id"].get<std::string>());
        bool over = false;
        for (int n = 1; n <= nights && !over; ++n) {
            player.day(strategy, n);
            Json night = player.act({{"action", "open_night"}});
            ++out.nights;
            now += 86400;
            if (trace_club == i && night.contains("report")) {
                const Json& rep = night["report"];
                std::printf(
                    "  [%s %2d] guests %3lld served %3lld revenue %6lld wages %5lld rent %5lld damage %5lld "
                    "fines %5lld profit %6lld money %7lld rep %5.1f heat %5.1f dirt %5.1f staff %zu\n",
                    strategy.c_str(), n, (long long)rep.value("guests", 0LL),
                    (long long)rep.value("served", 0LL), (long long)rep.value("revenue", 0LL),
                    (long long)rep.value("wages", 0LL), (long long)rep.value("rent", 0LL),
                    (long long)rep.value("damage", 0LL), (long long)rep.value("fines", 0LL),
                    (long long)rep.value("profit", 0LL), (long long)night["club"]["money"].get<int64_t>(),
                    night["club"]["reputation"].get<double>(), night["club"]["heat"].get<double>(),
                    night["club"]["dirt"].get<double>(), night["club"]["staff"].size());
                // Setting the variable to anything, even an empty value, adds the night's events
                // under the traced line.
                if (std::getenv("BALANCE_EVENTS"))
                    for (const auto& e : rep["events"])
                        std::printf("        %s\n", e.get<std::string>().c_str());
            }
            // A reply without a club, such as a refusal, falls back to asking for the state, so
            // the game-over test still has something to read.
            Json club = night.contains("club") ? night["club"] : player.state();
            if (club.value("game_over", false)) {
                over = true;
                if (n <= 10) ++out.over_by_10;
                ++out.over_by_end;
                ++out.reasons[club.value("game_over_reason", std::string("?"))];
                out.over_clubs.push_back(i);
            }
            // Runs shorter than 10 nights leave this list empty, and its row then prints zeros
            // with n=0.
            if (n == 10 && !over) out.money_at_10.push_back(club["money"].get<double>());
        }
        Json club = player.state();
        if (!over) {
            out.money_at_end.push_back(club["money"].get<double>());
            out.reputation_at_end.push_back(club["reputation"].get<double>());
        }
    }
    return out;
}

// The sample size is printed as well because an empty list also gives zeros; n=0 tells the two
// cases apart.
void print_row(const char* label, const std::vector<double>& v) {
    std::printf("  %-22s p10 %9.0f  p50 %9.0f  p90 %9.0f  (n=%zu)\n", label, percentile(v, 0.1),
                percentile(v, 0.5), percentile(v, 0.9), v.size());
}

// What the bots' log says during a run.
struct BotLog {
    // Static because the sink is a plain function with no object behind it. The counters are not
    // reset, so they cover one run per process.
    static inline int attacks = 0, successes = 0, restarts = 0, errors = 0;
    static void sink(bw::log::Level, const std::string& line) {
        // Events are recognised by the Polish wording of the log line. Changing that wording in
        // the bots would leave these counters at zero with no error, so the two must change
        // together.
        if (line.find(" atakuje ") != std::string::npos) {
            ++attacks;
            // The colon and space matter: a line ending in ": nieudany" also ends in "udany" but
            // must not count as a success.
            if (line.ends_with(": udany")) ++successes;
        }
        if (line.find(" zaczyna od nowa") != std::string::npos) ++restarts;
        if (line.find("Błąd bot") != std::string::npos) {
            ++errors;
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
};

int play_bots(int nights, const std::string& seed) {
    double now = 1'800'000'000.0;  // a morning in Warsaw
    bw::EngineOptions o;
    o.seed = seed + "-bots";
    o.clock = [&now] { return now; };
    bw::GameEngine engine(o);
    if (!engine.has_map()) {
        std::fprintf(stderr, "balance: the bots need the map (velmora/map.json)\n");
        return 1;
    }
    bw::GameService service(engine, "", 1024, [&now] { return now; });
    bw::BotManager bots(service, seed);
    // Has to be in place before the first step, or early attacks and errors would be missed. It is
    // taken off again after the last night.
    bw::log::set_sink(&BotLog::sink);
    const auto& b = bw::config::current()->balance;
    int newbie_hits = 0;
    const int slices = 16;
    for (int n = 1; n <= nights; ++n) {
        // Six passes ten minutes apart use 3600 seconds; the 82800 added after the night complete
        // the day, so the clock moves exactly 86400 per round.
        for (int pass = 0; pass < 6; ++pass) {
            bots.step();
            now += 600;
        }
        {
            // The lock covers just this walk over the clubs and is released at the end of the
            // block, before the night hooks run.
            std::lock_guard lock(engine.lock());
            for (const auto& club : engine.clubs())
                if (club->day <= b.NEWBIE_PROTECTION_DAYS && club->attacked_today > 0) ++newbie_hits;
        }
        // The night runs as begin, ticks, end. Each tick passes a sixteenth of the night, so the
        // 16 shares add up to 1; changing slices keeps that sum.
        engine.cycle_begin("22:00");
        for (int i = 0; i < slices; ++i)
            engine.cycle_tick(1.0 / slices, "noc");
        engine.cycle_end("06:00");
        now += 86400 - 6 * 600;
    }
    bw::log::set_sink(nullptr);
    // A bot that went bankrupt left its old club behind and started a new one under the same name.
    std::map<std::string, std::vector<const bw::Club*>> by_name;
    {
        std::lock_guard lock(engine.lock());
        // Keeps bare pointers to clubs the engine owns. They stay usable below because nothing
        // advances the engine after this point.
        for (const auto& club : engine.clubs())
            by_name[club->name].push_back(club.get());
    }
    int survivors = 0;
    std::vector<double> money, reputation;
    for (const auto& [name, clubs] : by_name) {
        // Takes the last club listed under a name as the bot's present one, which relies on the
        // engine listing a restarted club after the one it replaced.
        const bw::Club* last = clubs.back();
        if (clubs.size() == 1 && !last->game_over) ++survivors;
        money.push_back(static_cast<double>(last->money));
        reputation.push_back(last->reputation);
    }
    std::printf("%zu bots on the map, %d nights\n", by_name.size(), nights);
    std::printf("  never bankrupt: %d of %zu; restarts: %d\n", survivors, by_name.size(), BotLog::restarts);
    print_row("money at the end", money);
    print_row("reputation at the end", reputation);
    std::printf("  attacks: %d (%d successful); on clubs under newbie protection: %d\n", BotLog::attacks,
                BotLog::successes, newbie_hits);
    std::printf("  bot errors: %d\n", BotLog::errors);
    // Bankruptcies are a result to read, not a failure. Bot errors or attacks on protected clubs
    // make the exit code 1, so a script can notice them.
    return BotLog::errors == 0 && newbie_hits == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int clubs = 100, nights = 60;
    std::string content, seed = "balance";
    int trace_club = -1;
    bool with_bots = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the option's value, so the loop does not read that value as an option. A
        // missing value ends the program with code 2, the same as an unknown option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "balance: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--clubs") {
            // atoi gives 0 for text that is no number, and the lower bound turns that, and
            // negatives, into 1.
            clubs = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--nights") {
            nights = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--content") {
            content = next();
        } else if (a == "--trace") {
            // An index from 0, as printed in the "clubs over" list. The default of -1 matches no
            // club, and a chosen index is traced under all three strategies.
            trace_club = std::atoi(next().c_str());
        } else if (a == "--seed") {
            seed = next();
        } else if (a == "--bots") {
            with_bots = true;
        } else {
            std::cerr
                << "usage: balance [--clubs N] [--nights N] [--content FILE] [--seed TEXT] [--trace CLUB]\n"
                << "       balance --bots [--nights N] [--content FILE] [--seed TEXT]\n";
            return 2;
        }
    }
    try {
        // The content must be loaded before anything asks for the current configuration, which
        // both kinds of run do.
        if (content.empty()) {
            bw::config::load();
        } else {
            bw::config::load(content);
        }
    } catch (const std::exception& e) {
        std::cerr << "balance: " << e.what() << "\n";
        return 1;
    }
    // Only the nights and the seed are passed on, so --clubs and --trace have no effect on a bot
    // run.
    if (with_bots) return play_bots(nights, seed);
    const auto start = bw::config::current()->balance.START_MONEY;
    std::printf("%d clubs per strategy, %d nights, start money %lld NC\n", clubs, nights,
                static_cast<long long>(start));
    for (const char* strategy : {"idle", "sensible", "shady"}) {
        Outcome o = play(strategy, clubs, nights, seed, trace_club);
        std::printf("\n%s\n", strategy);
        std::printf("  game over by night 10: %d, by night %d: %d\n", o.over_by_10, nights, o.over_by_end);
        if (!o.over_clubs.empty()) {
            std::printf("  clubs over (for --trace):");
            // Lists at most 12 indices to keep the line short; the full number is in the row
            // above.
            for (size_t k = 0; k < o.over_clubs.size() && k < 12; ++k)
                std::printf(" %d", o.over_clubs[k]);
            std::printf("\n");
        }
        for (const auto& [reason, n] : o.reasons)
            std::printf("    %3d x %s\n", n, reason.c_str());
        print_row("money after night 10", o.money_at_10);
        print_row("money at the end", o.money_at_end);
        print_row("reputation at the end", o.reputation_at_end);
    }
    return 0;
}
