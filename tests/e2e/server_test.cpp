// The game server as an operator runs it: the real binary on loopback ports with its SQLite database,
// reached over TCP, over HTTP, by the console client and through a real nginx in front of the web
// server, then stopped with SIGTERM.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/server_process.h"
#include "net/http_connection.h"
#include "net/loopback.h"
#include "net/tcp_connection.h"
#include "world/football_fake.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

using ServerE2E = ServerFixture;

// The port value 0 turns the TCP side off and no --web-port is given, so nothing is left to listen
// on. The process has to end by itself: finish() is called here without any signal sent first.
TEST_F(ServerE2E, WithoutAnyPortItRefusesToStart) {
    ConsoleProcess p({"--server", "--port", "0", "--data", "x.db"}, dir_);
    Finished f = p.finish();
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("Serwer nie ma czego nasłuchiwać: podaj --port albo --web-port."), std::string::npos)
        << f.out;
}

TEST_F(ServerE2E, BusyPortEndsTheStartWithItsMessage) {
    // free_port() closes its probe socket before it returns, so the number alone blocks nobody.
    // The test binds and listens on it again to make the port really busy.
    int port = free_port();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If another process took the port in between, the test ends here instead of judging the
    // server by a socket that this test does not hold.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
    // The listening socket stays open until finish() has returned. Closed any earlier, the port
    // could be free again, and the server would start and keep running instead of ending.
    ConsoleProcess p({"--server", "--host", "127.0.0.1", "--port", std::to_string(port), "--data", "x.db"},
                     dir_);
    Finished f = p.finish();
    ::close(fd);
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("Nie można otworzyć portu: "), std::string::npos) << f.out;
}

TEST_F(ServerE2E, ABrokenMapEndsTheStartWithEveryProblemBeforeAnyPortOpens) {
    const std::filesystem::path map = dir_ / "map.json";
    // The shop names a city that the map does not contain. The stream is a temporary that closes
    // at the end of this statement, so the file is complete on disk before the server process
    // starts.
    std::ofstream(map) << R"({"cities": {"x": {"name": "X", "lat": 50.0, "lon": 19.0, "districts": {}}},
                           "objects": {"s": {"type": "shop", "city": "nowhere"}}})";
    ConsoleProcess p({"--server", "--host", "127.0.0.1", "--port", std::to_string(free_port()), "--data",
                      "data/brightwick.db"},
                     dir_, {"BW_MAP=" + map.string()});
    Finished f = p.finish();
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("Błędy w mapie:\n"), std::string::npos) << f.out;
    // A server that opens its TCP port logs this text with the address, as the next test expects,
    // so its absence shows that the map was judged first.
    EXPECT_EQ(f.out.find("Serwer TCP:"), std::string::npos) << f.out;
}

TEST_F(ServerE2E, ServesTcpAndHttpAndStopsInOrderOnSigterm) {
    start();
    const std::string& log = server_->output();
    // start() returns once "Serwer działa" has appeared, and the address lines are looked for
    // without another wait. The server therefore has to log its addresses before that line.
    EXPECT_NE(log.find("Serwer TCP: 127.0.0.1:" + std::to_string(tcp_port_) +
                       " (bez szyfrowania - tylko sieć lokalna i testy)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Strona WWW i API: http://127.0.0.1:" + std::to_string(web_port_) + "/"),
              std::string::npos);
    // The log line is a date, a time with a comma before the milliseconds, and the level, as in
    // "2030-01-02 03:04:05,678 INFO Serwer działa, dane: ".
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO Serwer działa, dane: )")))
        << log;

    TcpConnection tcp("127.0.0.1", tcp_port_);
    Json config = tcp.request("config");
    EXPECT_EQ(config["ok"], true) << config.dump();
    // An invented session must give more than a plain failure: the "auth" flag lets a client tell
    // a refused session from an action that was refused for other reasons.
    Json refused = tcp.request("state", {{"session", "zmyślony"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["auth"], true);

    HttpConnection web("http://127.0.0.1:" + std::to_string(web_port_) + "/");
    EXPECT_EQ(web.request("config")["ok"], true);
    // rfind with position 0 can match only at the very start, so this is a prefix test of the
    // status line.
    EXPECT_EQ(http(web_port_, "GET /health HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200", 0), 0u);

    Finished f = stop();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_NE(f.out.find("Zatrzymywanie serwera..."), std::string::npos);
    // SetUp() makes only the empty dir_, so the server itself has to create the data folder as
    // well as the database in it.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "brightwick.db"));
}

TEST_F(ServerE2E, FollowsTheMapsFootballTeamsWithAKeyAndWarnsWithoutOne) {
    // A stand-in for the fixtures service: two Polish teams known, Legia at home every evening.
    testing::FakeFootball football;
    // Only these two teams can be found. Cracovia, which the map also names, is missing on
    // purpose, to cover a team without an answer.
    football.teams = {testing::football_team(10, "Legia Warszawa"),
                      testing::football_team(24, "Poland", true)};
    std::mutex mutex;
    LoopbackServer service([&](int fd, int) {
        auto hit = read_http_request(fd);
        if (!hit) return;
        std::string target = hit->path;
        size_t q = target.find('?');
        std::string path = target.substr(0, q);
        FootballParams params;
        if (q != std::string::npos)
            for (size_t pos = q + 1; pos <= target.size();) {
                // The last pair has no '&' after it: find() gives npos and min() turns that into
                // the end of the string. For "/f?a=1&b=2" (10 characters) pos goes 3, 7, 11: the
                // first pair ends at 6, the second at 10, and 11 ends the loop.
                size_t amp = std::min(target.find('&', pos), target.size());
                std::string pair = target.substr(pos, amp - pos);
                size_t eq = pair.find('=');
                // Only %20 and %2F are decoded, the latter just in upper case; any other escape
                // reaches the fake as it was sent.
                std::string value = std::regex_replace(pair.substr(eq + 1), std::regex("%20"), " ");
                params.emplace_back(pair.substr(0, eq), std::regex_replace(value, std::regex("%2F"), "/"));
                pos = amp + 1;
            }
        if (path == "/fixtures") {
            std::lock_guard lock(mutex);
            // The first query parameter must be the day, since its value serves both as the key
            // and as the start of the kick-off time. Each day asked for thus gets one match, with
            // team 10 at home and team 24 away.
            football.fixtures[params[0].second] = {
                testing::football_fixture(10, 24, params[0].second + "T20:30:00+02:00")};
        }
        std::string body = dump_compact(football.answer(path, params));
        write_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const std::string url = "BW_FOOTBALL_URL=http://127.0.0.1:" + std::to_string(service.port());
    // By convention the value * makes HTTP clients skip every proxy. Both spellings are set
    // because libraries differ in which one they read; otherwise a proxy from the developer's
    // environment could catch the loopback requests.
    const std::vector<std::string> env = {"BW_FOOTBALL_KEY= klucz-testowy ", url, "BW_TEST_FOOTBALL_GAP=0",
                                          "no_proxy=*", "NO_PROXY=*"};
    start(env);
    ASSERT_TRUE(server_->wait_for("API-Football: terminarz na 7 dni, mecze u siebie: 8"))
        << server_->output();
    EXPECT_NE(server_->output().find(
                  "API-Football: nie znaleziono drużyny Cracovia (można wpisać team_id w mapie)"),
              std::string::npos);
    EXPECT_EQ(server_->output().find("klucz-testowy"), std::string::npos);
    Finished f = stop();
    EXPECT_EQ(f.status, 0) << f.out;

    // The file is read only after stop() has returned, when the server can no longer be writing
    // it.
    Json saved = Json::parse(read_text(dir_ / "data" / "football.json"));
    EXPECT_EQ(saved["teams"]["Legia Warszawa"], 10);
    EXPECT_EQ(saved["teams"]["Reprezentacja Polski"], 24);
    // A team that was not found is kept with the id 0 rather than left out.
    EXPECT_EQ(saved["teams"]["Cracovia"], 0);
    EXPECT_EQ(saved["teams"].size(), 27u);
    ASSERT_EQ(saved["home"].size(), 8u);
    // Team 24 plays in each of these matches too, but away, so only the home side may appear under
    // a day.
    for (const auto& [day, playing] : saved["home"].items())
        EXPECT_EQ(playing, Json({{"Legia Warszawa", "20:30"}})) << day;
    EXPECT_GT(saved["updated"].get<double>(), 0);

    // A restart right away asks nothing more; without a key there is no schedule at all.
    const int asked = service.accepted();
    // start() picks new ports but keeps dir_, so this second server finds the football.json that
    // the first one saved.
    start(env);
    EXPECT_EQ(stop().status, 0);
    EXPECT_EQ(service.accepted(), asked);
    start({"BW_FOOTBALL_KEY=", url});
    Finished plain = stop();
    EXPECT_NE(
        plain.out.find("WARNING Brak klucza API-Football (BW_FOOTBALL_KEY): prawdziwe mecze nie dają gości."),
        std::string::npos)
        << plain.out;
    EXPECT_EQ(service.accepted(), asked);
}

TEST_F(ServerE2E, MirrorsTheReleaseIntoDownloadsBesideTheDatabase) {
    // A stand-in for the releases service: one Linux package, served from the same address.
    const std::string package(3000, 'p');
    // The handler captures the server it belongs to, because the asset address needs the port,
    // which is known only once the server listens. The handler runs on a request, and the port is
    // first handed out after construction.
    LoopbackServer github([&](int fd, int) {
        auto hit = read_http_request(fd);
        if (!hit) return;
        // Just the release path gets the listing; any other path gets the package bytes. The size
        // in the listing has to agree with the 3000 characters of `package`.
        std::string body =
            hit->path == "/repos/owner/game/releases/tags/najnowsza"
                ? R"({"assets": [{"name": "Brightwick-Linux-1.0.tar.gz", "size": 3000, "url": "http://127.0.0.1:)" +
                      std::to_string(github.port()) + R"(/asset/1"}]})"
                : package;
        write_all(fd,
                  "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    start({"BW_GITHUB_TOKEN=tajny-token-e2e", "BW_GITHUB_REPO=owner/game",
           "BW_GITHUB_API=http://127.0.0.1:" + std::to_string(github.port()), "no_proxy=*", "NO_PROXY=*"});
    // The first sync may finish before or after the line that the server runs.
    const std::string fetched = "Pobrano do /pobierz: Brightwick-Linux-1.0.tar.gz (0 MB)";
    // The expected line says 0 MB because 3000 bytes are far below one megabyte.
    ASSERT_TRUE(server_->output().find(fetched) != std::string::npos || server_->wait_for(fetched))
        << server_->output();
    EXPECT_EQ(read_text(dir_ / "data" / "downloads" / "Brightwick-Linux-1.0.tar.gz"), package);
    std::string manifest = http(web_port_, "GET /pobierz/najnowsza.json HTTP/1.0\r\n\r\n");
    // The manifest must point to this server's own copy, not to the address that the release
    // listing gave.
    EXPECT_NE(manifest.find("\"url\":\"/pobierz/Brightwick-Linux-1.0.tar.gz\""), std::string::npos)
        << manifest;
    std::string file = http(web_port_, "GET /pobierz/Brightwick-Linux-1.0.tar.gz HTTP/1.0\r\n\r\n");
    // Comparing the whole package at the end of the answer also catches a transfer that was cut
    // short.
    EXPECT_TRUE(file.starts_with("HTTP/1.0 200") && file.ends_with(package)) << file.substr(0, 300);
    Finished f = stop();
    EXPECT_EQ(f.status, 0) << f.out;
    // The output is searched after the stop, so the token may not show up in the lines of the
    // shutdown either.
    EXPECT_EQ(f.out.find("tajny-token-e2e"), std::string::npos) << f.out;

    start({"BW_GITHUB_TOKEN="});
    Finished manual = stop();
    EXPECT_NE(manual.out.find("WARNING Brak BW_GITHUB_TOKEN: pliki do pobrania (/pobierz) trzeba wrzucać "
                              "ręcznie do data/downloads."),
              std::string::npos)
        << manual.out;
}

TEST_F(ServerE2E, ConsoleClientLogsInByMailedCodeAndFoundsAClubThatSurvivesARestart) {
    write_content(dir_ / "content.json");  // without bots: the counts below are the player's
    start({}, {"--content", "content.json"});
    ConsoleProcess client({"--console", "--connect", "127.0.0.1:" + std::to_string(tcp_port_)}, dir_);
    client.type("ola@example.pl\n");
    ASSERT_TRUE(client.wait_for("Wysłaliśmy kod")) << client.output();
    // Client and server are separate processes, so the client's message does not prove that the
    // code is in the server's log yet. Both are awaited before the log is read.
    ASSERT_TRUE(server_->wait_for("Brak SMTP - kod")) << server_->output();
    std::smatch m;
    const std::string log = server_->output();
    // The pattern accepts any address, which is enough while a single code has been requested;
    // code_for() is the way to pick one out of several.
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Brak SMTP - kod \(\w+\) dla [^:]+: (\d+))"))) << log;
    client.type(m[1].str() + "\n");
    ASSERT_TRUE(client.wait_for("Wybierz nazwę gracza")) << client.output();
    client.type("Ola\n\n");  // no old account to move
    ASSERT_TRUE(client.wait_for("Konto „Ola” założone.")) << client.output();
    client.type("\nKlub Oli\n");
    // The server has the map: the club starts in a city the player picks (Warszawa is 19th in Polish
    // alphabetical order).
    ASSERT_TRUE(client.wait_for("Numer miasta (1-21, 0 = rezygnuję):")) << client.output();
    client.type("19\n0\n");
    Finished f = client.finish();
    EXPECT_NE(f.out.find("Otwierasz 'Klub Oli' (Warszawa, "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find(") z 15000 NC na koncie."), std::string::npos) << f.out;

    // The account and the club are in the database after a restart.
    EXPECT_EQ(stop().status, 0);
    start({}, {"--content", "content.json"});
    // Bots would add to these counts, so the restart needs the same content file as the first
    // start.
    EXPECT_NE(server_->output().find("(1 klubów, 1 kont)"), std::string::npos) << server_->output();
    EXPECT_TRUE(server_->wait_for(": 21 miast, ")) << server_->output();
    stop();
}

// The example reverse proxy of packaging/, without TLS, on a loopback port in front of the web server.
TEST_F(ServerE2E, NginxExampleProxiesThePagesAndTheApiAndPassesTheRealClientAddress) {
    if (!fs::exists("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";
    // The refill rate is so low that a used-up bucket stays practically empty for the rest of the
    // test, which keeps the count of limited requests below predictable.
    start({"BW_RATE_LIMIT=0.01", "BW_RATE_BURST=5"});
    std::ifstream in(std::string(BW_SOURCE_DIR) + "/packaging/nginx-brightwick.conf");
    std::string conf((std::istreambuf_iterator<char>(in)), {});
    // Keep the upstream and the locations; serve plain HTTP on a free loopback port.
    const int proxy_port = free_port();
    conf = std::regex_replace(conf, std::regex("127\\.0\\.0\\.1:8080"),
                              "127.0.0.1:" + std::to_string(web_port_));
    // The first server block is the redirect and the second the TLS site. Cutting from one to the
    // other drops the redirect but keeps whatever stands before it, such as the upstream.
    size_t redirect = conf.find("server {");
    size_t tls = conf.find("server {", redirect + 1);
    ASSERT_NE(tls, std::string::npos);
    conf = conf.substr(0, redirect) + conf.substr(tls);
    // The old listen lines must go before the new one is put in below, as this pattern would
    // remove that one too.
    conf = std::regex_replace(conf, std::regex(R"(\s*listen [^;]*;)"), "");
    conf = std::regex_replace(conf, std::regex(R"(\s*ssl_[a-z_]+ [^;]*;)"), "");
    conf = std::regex_replace(
        conf, std::regex("server_name [^;]*;"),
        "listen 127.0.0.1:" + std::to_string(proxy_port) + ";\n    server_name localhost;");
    const fs::path ngx = dir_ / "nginx";
    fs::create_directories(ngx / "logs");
    // The example is only a fragment for the http section, so the rest is written around it. With
    // "daemon off" nginx stays the forked child, so `pid` is the process to signal and wait for.
    // Its log, pid and temporary paths lie in dir_, away from the system folders.
    std::ofstream(ngx / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (ngx / "nginx.pid").string() << ";\nerror_log "
        << (ngx / "logs/error.log").string() << ";\nevents { worker_connections 64; }\nhttp {\n"
        << "access_log off;\nclient_body_temp_path " << (ngx / "body").string() << ";\nproxy_temp_path "
        << (ngx / "proxy").string() << ";\n"
        << conf << "\n}\n";
    // execl returns only when it fails. The child then leaves through _exit, which skips the exit
    // handlers and buffered output copied from the test process.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", ngx.c_str(), "-e", (ngx / "logs/error.log").c_str(), "-c",
                (ngx / "nginx.conf").c_str(), nullptr);
        ::_exit(127);
    }
    std::string health;
    // http() gives an empty string while nobody listens yet, so the loop ends at the first answer
    // of any kind. The pauses add up to 100 times 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && health.empty(); ++i) {
        ::usleep(50000);
        health = http(proxy_port, "GET /health HTTP/1.0\r\nHost: localhost\r\n\r\n");
    }
    // nginx answers with HTTP/1.1 even to a 1.0 request, whereas the web server itself answers
    // HTTP/1.0, so the prefix also shows that the proxy replied.
    EXPECT_EQ(health.rfind("HTTP/1.1 200", 0), 0u) << health;
    EXPECT_NE(http(proxy_port, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n").find("<html"), std::string::npos);

    // A browser page of another site may not use the API.
    std::string foreign = http(proxy_port,
                               "POST /api HTTP/1.0\r\nHost: localhost\r\nOrigin: https://evil.example\r\n"
                               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_NE(foreign.find(" 403 "), std::string::npos) << foreign;
    // Through the proxy a forged X-Forwarded-For does not buy a fresh rate bucket: the proxy appends
    // the real peer, and the server takes that last entry.
    int limited = 0;
    for (int i = 0; i < 6; ++i) {
        std::string r = http(proxy_port,
                             "POST /api HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "X-Forwarded-For: 10.9.9." +
                                 std::to_string(i) + "\r\nContent-Length: 18\r\n\r\n{\"action\":\"config\"}");
        if (r.find("\"rate_limited\":true") != std::string::npos) ++limited;
    }
    // Six requests exceed a burst of five only once, so an earlier request through the proxy must
    // have drawn on the same bucket for two to be limited. With a bucket for each forged address,
    // none would be.
    EXPECT_GE(limited, 2);
    // The proxy refuses bodies beyond what the API takes.
    std::string big(20000, ' ');
    // Spaces after {} are still valid JSON, so the refusal can only be about the size, 20002
    // bytes.
    EXPECT_NE(api_post(proxy_port, "{}" + big).find(" 413 "), std::string::npos);

    ::kill(pid, SIGQUIT);
    ::waitpid(pid, nullptr, 0);
    // nginx has been waited for by now, so it no longer uses dir_ when TearDown() removes the
    // folder.
    EXPECT_EQ(stop().status, 0);
}

}  // namespace
}  // namespace bw::test
