// The server assembly: accounts, the rules engine, the night cycle, the bots and the listeners, built in a
// fixed order, run until SIGTERM or Ctrl+C, and stopped in the reverse order of what depends on
// what, so no engine change is written after the database is closed.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/run_modes.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/version.h"
#include "engine/game_engine.h"
#include "server/accounts/accounts.h"
#include "server/live/bots.h"
#include "server/live/night_cycle.h"
#include "server/services/environment.h"
#include "server/services/football.h"
#include "server/services/mailer.h"
#include "server/services/minecraft_status.h"
#include "server/services/mirror.h"
#include "server/transports/game_server.h"
#include "server/transports/rate_limiter.h"
#include "server/transports/web_server.h"
#include "store/store.h"
#include "world/schedule.h"
#include "world/world.h"

namespace bw {

namespace {

namespace fs = std::filesystem;

// Raised by the signal handlers; the main thread does the stopping.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) {
    stop_requested = 1;
}

int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

// Development runs only, for whole-process tests: BW_TEST_CLOCK_FILE names a file holding the time
// (seconds since the epoch) that the engine, the accounts and the night cycle see, so a test can move
// a night along; while the file cannot be read the wall clock counts. BW_TEST_NIGHT_PASS shortens the
// night cycle's pass interval (seconds) and BW_TEST_FOOTBALL_GAP the pause between requests to the
// fixtures service (seconds, 0 for none). An installed build ignores them.
Clock test_clock() {
    const char* file = std::getenv("BW_TEST_CLOCK_FILE");
    if (installed_build() || !file || !*file) return nullptr;
    log::warning("Zegar testowy z pliku %s: czas gry nie jest prawdziwym czasem.", file);
    return [path = std::string(file)]() {
        std::ifstream in(path);
        double t = 0;
        if (in >> t && std::isfinite(t) && t > 0) return t;
        return system_clock_seconds();
    };
}

double night_pass_seconds() {
    const char* value = std::getenv("BW_TEST_NIGHT_PASS");
    if (installed_build() || !value) return NightCycle::PASS_SECONDS;
    char* end = nullptr;
    double s = std::strtod(value, &end);
    return end != value && std::isfinite(s) && s >= 0.01 ? s : NightCycle::PASS_SECONDS;
}

double football_gap() {
    const char* value = std::getenv("BW_TEST_FOOTBALL_GAP");
    if (installed_build() || !value) return REQUEST_GAP;
    char* end = nullptr;
    double s = std::strtod(value, &end);
    return end != value && std::isfinite(s) && s >= 0 ? s : REQUEST_GAP;
}

std::string path_of(const Json& files, const char* key) {
    auto it = files.find(key);
    return it != files.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int run_server(const std::string& host, int port, const std::string& data_path,
               const std::optional<std::string>& accounts_path, const std::string& web_host, int web_port) {
    log::set_level(log::Level::Info);
    if (port == 0 && web_port == 0)
        return fail(tr("Serwer nie ma czego nasłuchiwać: podaj --port albo --web-port."));

    ServerPaths paths = server_paths(data_path, accounts_path);
    const fs::path db = paths.database;
    // What logs and messages may name: a URL without its password.
    const std::string db_name = display_location(db.native());
    const fs::path beside = paths.folder;
    std::error_code ec;
    fs::create_directories(beside, ec);
    try {
        Store::open(db);
    } catch (const std::exception& e) {
        // The store's own text often begins with the same name (or its full path): it is said once.
        std::string_view why = e.what();
        std::error_code full_ec;
        for (const std::string& name :
             {db_name, fs::absolute(db, full_ec).string(), fs::weakly_canonical(db, full_ec).string()}) {
            if (!name.empty() && why.starts_with(name + ": ")) {
                why.remove_prefix(name.size() + 2);
                break;
            }
        }
        return fail(tr("Nie można otworzyć bazy danych {0}: {1}", db_name, std::string(why)));
    }
    try {
        migrate_json(db, path_of(paths.old_files, "clubs_json"), path_of(paths.old_files, "accounts_json"),
                     path_of(paths.old_files, "dealers_json"));
    } catch (const std::exception& e) {
        return fail(tr("Nie można przenieść starych danych do bazy: {0}", e.what()));
    }

    Mailer mailer;
    try {
        mailer = mailer_from_env();
    } catch (const std::exception& e) {
        return fail(tr("Złe ustawienia poczty: {0}", e.what()));
    }

    const Clock clock = test_clock();
    EngineOptions engine_options;
    engine_options.save_path = db.string();
    engine_options.clock = clock;
    std::unique_ptr<GameEngine> engine;
    std::unique_ptr<GameService> service;
    try {
        engine = std::make_unique<GameEngine>(engine_options);
        service = std::make_unique<GameService>(*engine, db.string(), SCRYPT_N, clock, mailer);
    } catch (const MapError& e) {
        // A map the operator broke stops the start with every problem named, before any port opens.
        return fail(e.what());
    } catch (const std::exception& e) {
        // A damaged row or file: named, and the start ends before anything is written.
        return fail(tr("Nie można wczytać bazy danych: {0}", e.what()));
    }
    // A database the server cannot write is found now, not on the first player's action.
    try {
        Store::open(db)->check_writable();
    } catch (const std::exception& e) {
        return fail(tr("Baza danych {0} nie przyjmuje zapisu: {1}", db_name, e.what()));
    }

    // Looked up once; without the zone data the warning is logged here and nights follow the system
    // clock.
    Zone::warsaw();
    auto cycle = std::make_unique<NightCycle>(*engine, beside / NightCycle::STATE_FILE, clock);
    cycle->attach(*service);
    auto bots = std::make_unique<BotManager>(*service);

    // The real fixtures: a stadium's team playing at home tonight brings guests to the clubs near it.
    std::shared_ptr<Schedule> schedule = football_from_env(beside / FOOTBALL_FILE, clock, football_gap());
    if (World* world = engine->world()) {
        FootballTeams teams;
        {
            std::lock_guard lock(engine->lock());
            for (const Json* object : world->objects()) {
                if (object->value("type", "") != "stadium") continue;
                auto team = object->find("team");
                if (team == object->end() || !team->is_string() || team->get<std::string>().empty()) continue;
                auto id = object->find("team_id");
                teams[team->get<std::string>()] = id != object->end() && id->is_number_integer()
                                                      ? std::optional(id->get<int64_t>())
                                                      : std::nullopt;
            }
            if (schedule) world->schedule = schedule;
        }
        if (schedule)
            schedule->start(std::move(teams));
        else
            log::warning("Brak klucza API-Football (%s): prawdziwe mecze nie dają gości.", FOOTBALL_KEY_ENV);
    }

    auto limiter = std::make_shared<RateLimiter>();
    std::unique_ptr<GameServer> tcp;
    std::unique_ptr<WebServer> web;
    std::unique_ptr<Mirror> mirror;
    try {
        if (port != 0) {
            tcp = std::make_unique<GameServer>(host, port, *service, limiter);
            log::info("Serwer TCP: %s:%d (bez szyfrowania - tylko sieć lokalna i testy)", host, tcp->port());
        }
        if (web_port != 0) {
            mirror = mirror_from_env(beside / "downloads");
            mirror->start();
            WebOptions options;
            options.limiter = limiter;
            options.publisher = env_setting("BW_PUBLISHER", PUBLISHER);
            // The Minecraft server of the same host, asked at most every half minute.
            std::shared_ptr<Status> minecraft = Status::from_env(DOMAIN);
            options.minecraft = [minecraft] { return minecraft->info_for_page(); };
            options.mirror = mirror->to_source();
            web = std::make_unique<WebServer>(web_host, web_port, *service, options);
            log::info("Strona WWW i API: http://%s:%d/", web_host, web->port());
        }
    } catch (const std::exception& e) {
        if (tcp) tcp->stop();
        if (web) web->stop();
        if (mirror) mirror->stop();
        if (schedule) schedule->stop();
        return fail(tr("Nie można otworzyć portu: {0}", e.what()));
    }

    stop_requested = 0;
    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    cycle->start(night_pass_seconds());
    bots->start();
    if (tcp) tcp->start();
    if (web) web->start();
    size_t clubs = 0;
    {
        std::lock_guard lock(engine->lock());
        clubs = engine->clubs().size();
    }
    log::info("Serwer działa, dane: %s (%d klubów, %d kont)", db_name, clubs, service->account_count());
    if (World* world = engine->world()) {
        std::lock_guard lock(engine->lock());
        size_t objects = world->object_count() - world->dealer_ids().size();
        log::info("Mapa %s: %d miast, %d obiektów", map_file_path().string(), world->cities().size(),
                  objects);
    } else {
        log::warning("Brak mapy (velmora/map.json): kluby nie mają położenia, zakładka Mapa nie działa.");
    }

    while (!stop_requested)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));

    log::info("Zatrzymywanie serwera...");
    cycle->stop();
    bots->stop();
    if (schedule) schedule->stop();
    if (tcp) tcp->stop();
    if (web) web->stop();
    // After the web server, which serves the mirror's files, and before the database closes.
    if (mirror) mirror->stop();
    tcp.reset();
    web.reset();
    mirror.reset();
    bots.reset();
    cycle.reset();
    service.reset();
    engine.reset();
    Store::close_all();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    return 0;
}

int run_migrate(const Options& options) {
    log::set_level(log::Level::Info);
    try {
        std::map<std::string, size_t> counts = copy_database(options.from, options.to);
        std::cout << tr("Skopiowano {0} do {1}:", display_location(options.from),
                        display_location(options.to));
        for (std::string_view table : TABLES)
            std::cout << " " << table << " " << counts[std::string(table)];
        std::cout << std::endl;
        Store::close_all();
        return 0;
    } catch (const std::exception& e) {
        Store::close_all();
        return fail(tr("Nie można skopiować bazy: {0}", e.what()));
    }
}

int run_server_mode(const Options& options) {
    return run_server(options.host, options.port, options.data, options.accounts, options.web_host,
                      options.web_port);
}

}  // namespace bw
