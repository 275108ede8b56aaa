// The game servers under load, each against a bare reference measured in the same run:
//
//  tcp: "state" round trips per second of 16 logged-in players, each on its own persistent connection
//       to the GameServer, against a bare line-echo server (thread per connection) driven by the same
//       load client. Goal: at least 0.5 of the echo server.
//  web: POST /api "state" of logged-in players with "Connection: close" from 16 concurrent wrk clients,
//       against a real nginx on loopback serving a static file of the same bytes the same way.
//       Goal: at least 0.7 of nginx's requests per second.
//  landing: GET "/" (the landing page with the live ranking and the Minecraft status cached) against
//       GET "/health" of the same server, both with "Connection: close" from 16 wrk clients.
//       Goal: at least 0.5 of "/health".
//  mixed: 120 players with clubs in Kraków on the shipped map, each request for a random player: 90 %
//       "state" and 10 % actions that change the player's own club ("set_price", "buy_stock"), over
//       /api against nginx serving the 6 KB "state" reply as a file (goal 0.5) and over TCP against the
//       line echo (goal 0.4); and writes alone over /api against nginx (goal 0.3). Beside them, on one
//       thread without network, on the servers' path (GameService::answer and the reply's text):
//       "state" made afresh for a club on the map, with no kept reply (goal under 20 us), and
//       "set_price" with its save (goal under 100 us).
//
// Both servers run with the rate limit and the per-address cap lifted: every request of the load
// comes from 127.0.0.1, and the point is the cost of a request, not the refusals.
//
//   server_bench [tcp|web|landing|mixed|all] [SECONDS]   (default: all, 4 seconds per measurement)
//   server_bench cost     the one-thread costs of "mixed" alone (small enough to run under callgrind)
//   server_bench writes   the TCP writes of "mixed" alone, to profile the write path under load
//                         (BW_CLIENTS in the environment: how many connections, 16 without it)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "server/accounts/accounts.h"
#include "server/services/minecraft_status.h"
#include "server/transports/game_server.h"
#include "server/transports/rate_limiter.h"
#include "server/transports/web_server.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using bw::Json;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 16;
constexpr double TCP_GOAL = 0.5;
constexpr double WEB_GOAL = 0.7;
constexpr double LANDING_GOAL = 0.5;
constexpr int MAP_PLAYERS = 120;
constexpr int MIXED_WRITES_PCT = 10;
constexpr double MIXED_WEB_GOAL = 0.5;
constexpr double MIXED_TCP_GOAL = 0.4;
constexpr double WRITES_WEB_GOAL = 0.3;
constexpr double FRESH_STATE_GOAL_US = 20;
constexpr double SET_PRICE_GOAL_US = 100;

// ---- sockets ----

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one line (without its line feed) through `buffer`, which keeps what came after it.
bool read_line(int fd, std::string& buffer, std::string& line) {
    for (;;) {
        size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            line.assign(buffer, 0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// The whole answer of a one-request HTTP exchange (the server closes the connection).
std::string http_exchange(int port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    std::string reply;
    if (send_all(fd, request.data(), request.size())) {
        char chunk[16384];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            reply.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

// ---- the bare line-echo server: one thread per connection, each line sent back as it came ----

class EchoServer {
  public:
    EchoServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 128) != 0) {
            std::perror("echo server");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~EchoServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : threads_)
            t.join();
    }
    int port() const { return port_; }

  private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            threads_.emplace_back([fd] { serve(fd); });
        }
    }
    static void serve(int fd) {
        std::string buffer, line;
        while (read_line(fd, buffer, line)) {
            line.push_back('\n');
            if (!send_all(fd, line.data(), line.size())) break;
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
};

// ---- the load client of line-JSON: one persistent connection per request line, all at once ----

struct LineLoad {
    double per_second = 0;
    long failures = 0;
};

// Each connection sends its own list of lines over and over, one round trip at a time.
LineLoad line_load(int port, const std::vector<std::vector<std::string>>& per_connection, double seconds) {
    std::atomic<long> total{0}, failures{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start, deadline;
    std::vector<std::thread> clients;
    for (const auto& requests : per_connection) {
        clients.emplace_back([&, requests] {
            int fd = connect_to(port);
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            if (fd < 0) {
                ++failures;
                return;
            }
            std::vector<std::string> wires;
            for (const auto& r : requests)
                wires.push_back(r + "\n");
            std::string buffer, reply;
            long count = 0;
            while (Clock::now() < deadline) {
                const std::string& wire = wires[static_cast<size_t>(count) % wires.size()];
                if (!send_all(fd, wire.data(), wire.size()) || !read_line(fd, buffer, reply)) {
                    ++failures;
                    break;
                }
                ++count;
            }
            ::close(fd);
            total += count;
        });
    }
    while (ready.load() < static_cast<int>(per_connection.size()))
        std::this_thread::yield();
    start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& t : clients)
        t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(total.load()) / elapsed, failures.load()};
}

// ---- players ----

// A game service on a database in `dir` with `count` players, each signed up the way a player does
// it (code by mail, name) and holding a new club (in `city` on the map when one is given). Keeps the
// session tokens.
struct Game {
    std::unique_ptr<bw::GameEngine> engine;
    std::unique_ptr<bw::GameService> service;
    std::vector<std::string> sessions;
};

Game make_game(const fs::path& dir, int count, const std::string& city = {}) {
    auto codes = std::make_shared<std::map<std::string, std::string>>();
    auto codes_mutex = std::make_shared<std::mutex>();
    bw::Mailer mailer = [codes, codes_mutex](const std::string& email, const std::string& code,
                                             const std::string&) {
        std::lock_guard lock(*codes_mutex);
        (*codes)[email] = code;
    };
    Game g;
    bw::EngineOptions o;
    o.save_path = (dir / "game.db").string();
    o.seed = "server-bench";
    g.engine = std::make_unique<bw::GameEngine>(o);
    // A small password-check cost: the bench measures requests, not sign-ups.
    g.service = std::make_unique<bw::GameService>(*g.engine, (dir / "game.db").string(), 16, nullptr, mailer);
    auto call = [&](const Json& request, const std::string& ip) {
        Json r = g.service->handle(request, ip);
        if (!r.value("ok", false)) {
            std::fprintf(stderr, "setup failed: %s -> %s\n", request.dump().c_str(), r.dump().c_str());
            std::exit(1);
        }
        return r;
    };
    for (int i = 0; i < count; ++i) {
        const std::string email = "gracz" + std::to_string(i) + "@example.com";
        const std::string ip = "10.0.0." + std::to_string(i + 1);  // the sign-up caps count per address
        call({{"action", "request_code"}, {"email", email}}, ip);
        std::string code;
        {
            std::lock_guard lock(*codes_mutex);
            code = (*codes)[email];
        }
        Json v = call({{"action", "verify_code"}, {"email", email}, {"code", code}}, ip);
        Json r = call(
            {{"action", "register"}, {"signup", v["signup"]}, {"username", "Gracz" + std::to_string(i)}}, ip);
        const std::string session = r["session"].get<std::string>();
        Json found{{"action", "new_game"}, {"session", session}, {"name", "Klub " + std::to_string(i)}};
        if (!city.empty()) found["city"] = city;
        call(found, ip);
        g.sessions.push_back(session);
    }
    return g;
}

std::string state_request(const std::string& session) {
    return Json{{"action", "state"}, {"session", session}}.dump();
}

bw::ConnectionLimits bench_limits(bw::ConnectionLimits limits) {
    limits.max_per_address = limits.max_connections;
    return limits;
}

std::shared_ptr<bw::RateLimiter> no_rate_limit() {
    return std::make_shared<bw::RateLimiter>(1e12, 1e12);
}

void print_ratio(const char* label, double ratio, double goal) {
    std::printf("%-60s %6.2f (goal >= %.2f: %s)\n", label, ratio, goal, ratio >= goal ? "met" : "NOT MET");
}

// ---- tcp ----

// Microseconds per call of `once`, on this thread, over about a second.
template <class F>
double micros_per_call(F&& once) {
    long count = 0;
    auto start = Clock::now(), deadline = start + std::chrono::seconds(1);
    while (Clock::now() < deadline) {
        once(count);
        ++count;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(count);
}

void print_cost(const char* label, double us, double goal) {
    std::printf("%-60s %6.1f us (goal < %.0f us: %s)\n", label, us, goal, us < goal ? "met" : "NOT MET");
}

// Alternating rounds of the line load against the echo server and the game server, best of each (a
// busy shared machine disturbs single rounds); prints every round as `prefix` and returns game / echo.
double tcp_rounds(const char* prefix, const char* game_label, int echo_port, int game_port,
                  const std::vector<std::vector<std::string>>& per_connection, double seconds) {
    double best_game = 0, best_echo = 0;
    for (int round = 0; round < 2; ++round) {
        LineLoad e = line_load(echo_port, per_connection, seconds);
        LineLoad s = line_load(game_port, per_connection, seconds);
        std::printf(
            "%s round %d: echo %9.0f round trips/s (%ld failed), %s %9.0f round trips/s (%ld failed)\n",
            prefix, round + 1, e.per_second, e.failures, game_label, s.per_second, s.failures);
        best_echo = std::max(best_echo, e.per_second);
        best_game = std::max(best_game, s.per_second);
    }
    return best_echo > 0 ? best_game / best_echo : 0;
}

// The web server's options for a load from one address: no rate limit, no cap per address.
bw::WebOptions web_options() {
    bw::WebOptions options;
    options.limiter = no_rate_limit();
    options.limits = bench_limits(options.limits);
    return options;
}

void bench_tcp(const fs::path& dir, double seconds) {
    Game game = make_game(dir / "tcp", CLIENTS);
    bw::GameServer server("127.0.0.1", 0, *game.service, no_rate_limit(),
                          bench_limits(bw::GameServer::default_limits()));
    server.start();
    EchoServer echo;

    std::vector<std::string> lines;
    for (const auto& s : game.sessions)
        lines.push_back(state_request(s));
    // One exchange first, to see that "state" is answered and how big the answer is.
    {
        int fd = connect_to(server.port());
        std::string buffer, reply, wire = lines[0] + "\n";
        if (fd < 0 || !send_all(fd, wire.data(), wire.size()) || !read_line(fd, buffer, reply) ||
            reply.find("\"ok\":true") == std::string::npos) {
            std::fprintf(stderr, "tcp: \"state\" not answered: %s\n", reply.substr(0, 300).c_str());
            std::exit(1);
        }
        ::close(fd);
        std::printf("tcp: request %zu bytes, \"state\" reply %zu bytes\n", wire.size(), reply.size() + 1);
    }

    // The same request without any network, on one thread: what a "state" costs the service itself
    // (session check, engine, reply record and its text), the ceiling of what a server can reach;
    // once made afresh every time, once as the servers get it (the kept text while nothing changes).
    {
        const Json request = Json::parse(lines[0]);
        std::printf(
            "tcp: no network, one thread: GameService::handle(\"state\") and dump %.0f per second, "
            "GameService::answer %.0f per second\n",
            1e6 / micros_per_call(
                      [&](long) { return bw::dump_compact(game.service->handle(request, "127.0.0.1")); }),
            1e6 / micros_per_call([&](long) { return game.service->answer(request, "127.0.0.1").dump(); }));
    }

    std::vector<std::vector<std::string>> per_connection;
    for (const auto& line : lines)
        per_connection.push_back({line});
    const double ratio =
        tcp_rounds("tcp", "game \"state\"", echo.port(), server.port(), per_connection, seconds);
    server.stop();
    print_ratio("tcp \"state\" / line echo, 16 persistent connections", ratio, TCP_GOAL);
}

// ---- web ----

struct WrkResult {
    double per_second = 0;
    std::string problems;  // wrk's lines on errors and non-2xx answers
};

WrkResult run_wrk(const std::string& url, const fs::path& script, double seconds) {
    std::string command = "wrk -t2 -c" + std::to_string(CLIENTS) + " -d" +
                          std::to_string(static_cast<int>(seconds + 0.5)) + "s -H 'Connection: close'" +
                          (script.empty() ? "" : " -s '" + script.string() + "'") + " '" + url + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::perror("wrk");
        std::exit(1);
    }
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    ::pclose(pipe);
    WrkResult r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s*([0-9.]+))")))
        r.per_second = std::stod(m[1]);
    else
        r.problems = out;
    for (const char* key : {"Socket errors", "Non-2xx"}) {
        if (std::regex_search(out, m, std::regex(std::string("\\s*(") + key + "[^\n]*)")))
            r.problems += m[1].str() + " ";
    }
    return r;
}

// nginx with a temporary prefix, serving `www` on `port` with keep-alive off; the pid, or -1.
pid_t start_nginx(const fs::path& prefix, const fs::path& www, int port) {
    fs::create_directories(prefix / "logs");
    std::ofstream(prefix / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (prefix / "nginx.pid").string() << ";\nerror_log "
        << (prefix / "logs/error.log").string() << ";\nevents { worker_connections 1024; }\nhttp {\n"
        << "access_log off;\nkeepalive_timeout 0;\nclient_body_temp_path " << (prefix / "body").string()
        << ";\nproxy_temp_path " << (prefix / "proxy").string() << ";\ndefault_type application/json;\n"
        << "server {\n  listen 127.0.0.1:" << port << ";\n  server_name localhost;\n  root " << www.string()
        << ";\n}\n}\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", (prefix / "logs/error.log").c_str(),
                "-c", (prefix / "nginx.conf").c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// nginx serving `body` as /state.json on a free port, for as long as the object lives.
class NginxFile {
  public:
    NginxFile(const fs::path& dir, const std::string& body) {
        // nginx's workers may run as another user: the folder and the file must be readable by all.
        const fs::path www = dir / "www";
        fs::create_directories(www);
        std::ofstream(www / "state.json", std::ios::binary) << body;
        for (fs::path p = www; p != dir.parent_path(); p = p.parent_path())
            ::chmod(p.c_str(), 0755);
        ::chmod((www / "state.json").c_str(), 0644);
        port_ = free_port();
        pid_ = start_nginx(dir / "nginx", www, port_);
        std::string probe;
        for (int i = 0; i < 100 && probe.empty(); ++i) {
            ::usleep(50000);
            probe = http_exchange(port_, "GET /state.json HTTP/1.0\r\nHost: localhost\r\n\r\n");
        }
        if (probe.find(" 200 ") == std::string::npos) {
            std::fprintf(stderr, "nginx did not serve the file: %s\n", probe.substr(0, 300).c_str());
            stop();
            std::exit(1);
        }
    }
    ~NginxFile() { stop(); }
    NginxFile(const NginxFile&) = delete;
    NginxFile& operator=(const NginxFile&) = delete;
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/state.json"; }

  private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGQUIT);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int port_ = 0;
    pid_t pid_ = -1;
};

// Whether wrk and nginx are here; says why a part is skipped when not.
bool web_tools(const char* part) {
    if (::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::printf("%s: wrk is not installed (scripts/deps.sh installs it); skipped\n", part);
        return false;
    }
    if (!fs::exists("/usr/sbin/nginx")) {
        std::printf("%s: nginx is not installed (scripts/deps.sh installs it); skipped\n", part);
        return false;
    }
    return true;
}

// The body of an answer to POST /api of `body`; exits when it is not a 200 with "ok":true.
std::string api_body(int port, const std::string& body, const char* part) {
    std::string reply = http_exchange(port,
                                      "POST /api HTTP/1.0\r\nHost: localhost\r\nContent-Type: "
                                      "application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
    size_t head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.find(" 200 ") == std::string::npos ||
        head_end == std::string::npos || reply.find("\"ok\":true") == std::string::npos) {
        std::fprintf(stderr, "%s: not answered: %s\n", part, reply.substr(0, 300).c_str());
        std::exit(1);
    }
    return reply.substr(head_end + 4);
}

// A wrk script posting the bodies to /api; each of wrk's threads starts at its own place in the list.
void write_wrk_script(const fs::path& script, const std::vector<std::string>& bodies) {
    std::ofstream lua(script);
    lua << "local bodies = {\n";
    for (const auto& b : bodies)
        lua << "  '" << b << "',\n";
    lua << "}\nlocal threads = 0\n"
        << "function setup(thread)\n  threads = threads + 1\n  thread:set('offset', threads * 7919)\nend\n"
        << "local n = nil\n"
        << "function request()\n  n = (n or offset or 0) + 1\n"
        << "  return wrk.format('POST', '/api', {['Content-Type'] = 'application/json', "
        << "['Connection'] = 'close'}, bodies[n % #bodies + 1])\nend\n";
}

void bench_web(const fs::path& dir, double seconds) {
    if (!web_tools("web")) return;
    Game game = make_game(dir / "web", CLIENTS);
    bw::WebServer server("127.0.0.1", 0, *game.service, web_options());
    server.start();

    // One request first: the answer's body becomes nginx's static file, so both send the same bytes.
    const std::string state_body = api_body(server.port(), state_request(game.sessions[0]), "web");
    std::printf("web: \"state\" reply %zu bytes of body; nginx serves the same body as a file\n",
                state_body.size());

    NginxFile nginx(dir, state_body);

    // A wrk script that posts "state", each request in turn for one of the players.
    const fs::path script = dir / "state.lua";
    std::vector<std::string> bodies;
    for (const auto& session : game.sessions)
        bodies.push_back(state_request(session));
    write_wrk_script(script, bodies);

    double best_game = 0, best_nginx = 0;
    for (int round = 0; round < 2; ++round) {
        WrkResult n = run_wrk(nginx.url(), {}, seconds);
        WrkResult s = run_wrk("http://127.0.0.1:" + std::to_string(server.port()) + "/api", script, seconds);
        std::printf("web round %d: nginx file %8.0f requests/s %s| /api \"state\" %8.0f requests/s %s\n",
                    round + 1, n.per_second, n.problems.c_str(), s.per_second, s.problems.c_str());
        best_nginx = std::max(best_nginx, n.per_second);
        best_game = std::max(best_game, s.per_second);
    }
    server.stop();
    if (best_nginx > 0)
        print_ratio("/api \"state\" / nginx static file, 16 clients, Connection: close",
                    best_game / best_nginx, WEB_GOAL);
}

// ---- landing ----

void bench_landing(const fs::path& dir, double seconds) {
    if (::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::printf("landing: wrk is not installed (scripts/deps.sh installs it); skipped\n");
        return;
    }
    Game game = make_game(dir / "landing", CLIENTS);
    // A Minecraft server that always answers; after the first visit its state comes from the cache.
    auto minecraft =
        std::make_shared<bw::Status>(bw::Environment{{"BW_MINECRAFT_VERSION", "1.21.4"}}, "brightwick.pl",
                                     nullptr, [](const std::string&, int, double) {
                                         return bw::LiveState{"1.21.4", 7, 50, "Neon i bloki"};
                                     });
    bw::WebOptions options = web_options();
    options.minecraft = [minecraft] { return minecraft->info_for_page(); };
    bw::WebServer server("127.0.0.1", 0, *game.service, options);
    server.start();
    std::string page = http_exchange(server.port(), "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    if (page.find(" 200 ") == std::string::npos || page.find("mc-h") == std::string::npos ||
        page.find("Gracz15") == std::string::npos) {
        std::fprintf(stderr, "landing: \"/\" not served with its blocks: %s\n", page.substr(0, 300).c_str());
        std::exit(1);
    }
    std::printf("landing: \"/\" %zu bytes with %d clubs in the ranking and the Minecraft block\n",
                page.size(), CLIENTS);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    double best_page = 0, best_health = 0;
    for (int round = 0; round < 2; ++round) {
        WrkResult h = run_wrk(base + "/health", {}, seconds);
        WrkResult p = run_wrk(base + "/", {}, seconds);
        std::printf("landing round %d: /health %8.0f requests/s %s| / %8.0f requests/s %s\n", round + 1,
                    h.per_second, h.problems.c_str(), p.per_second, p.problems.c_str());
        best_health = std::max(best_health, h.per_second);
        best_page = std::max(best_page, p.per_second);
    }
    server.stop();
    if (best_health > 0)
        print_ratio("\"/\" / \"/health\", 16 clients, Connection: close", best_page / best_health,
                    LANDING_GOAL);
}

// ---- mixed: players on the map ----

// `count` requests, each for a random player: `writes_pct` of every 100 change the player's own club
// (a new price for a product, or one piece of stock bought), the rest are "state".
std::vector<std::string> mixed_requests(const Game& game, int writes_pct, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> products;
    const auto cfg = bw::config::current();
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        if (it->value("legal", true)) products.push_back(it.key());
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        const std::string& session = game.sessions[rng() % game.sessions.size()];
        if (static_cast<int>(rng() % 100) >= writes_pct) {
            out.push_back(state_request(session));
            continue;
        }
        const std::string& product = products[rng() % products.size()];
        Json r = rng() % 3 == 0 ? Json{{"action", "buy_stock"}, {"product", product}, {"qty", 1}}
                                : Json{{"action", "set_price"},
                                       {"product", product},
                                       {"price", 5 + static_cast<int>(rng() % 40)}};
        r["session"] = session;
        out.push_back(r.dump());
    }
    return out;
}

void mixed_costs(const Game& game) {
    // What one request costs the service, without network, on one thread, on the path both servers
    // take (GameService::answer, the reply's text); "afresh": no kept reply, as after any change.
    const Json state = Json::parse(state_request(game.sessions[0]));
    const double fresh = micros_per_call([&](long) {
        game.engine->forget_kept_states();
        return game.service->answer(state, "127.0.0.1").dump();
    });
    // The same when the club itself changed since its last reply: its record is written out again too.
    const std::string club_id =
        Json::parse(game.service->answer(state, "127.0.0.1").dump())["club"]["player_id"].get<std::string>();
    const double changed = micros_per_call([&](long i) {
        {
            std::lock_guard lock(game.engine->lock());
            game.engine->clubs().find(club_id)->unread = i;
            game.engine->forget_kept_states();
        }
        return game.service->answer(state, "127.0.0.1").dump();
    });
    const double record = micros_per_call([&](long) {
        // GameService::handle: the reply as a record, made afresh every time, then written out.
        return bw::dump_compact(game.service->handle(state, "127.0.0.1"));
    });
    const double kept =
        micros_per_call([&](long) { return game.service->answer(state, "127.0.0.1").dump(); });
    const double set_price = micros_per_call([&](long i) {
        Json r{{"action", "set_price"},
               {"session", game.sessions[1]},
               {"product", "piwo"},
               {"price", 10 + i % 7}};
        return game.service->answer(r, "127.0.0.1").dump();
    });
    std::printf(
        "mixed: one thread, no network: \"state\" afresh %.1f us (after a change of the club %.1f us, as a "
        "record %.1f us), kept %.1f us; \"set_price\" with its save %.1f us\n",
        fresh, changed, record, kept, set_price);
    print_cost("\"state\" made afresh for a club on the map", fresh, FRESH_STATE_GOAL_US);
    print_cost("\"set_price\" with its save", set_price, SET_PRICE_GOAL_US);
}

void bench_mixed(const fs::path& dir, double seconds) {
    Game game = make_game(dir / "mixed", MAP_PLAYERS, "krakow");
    std::printf(
        "mixed: %d players with clubs in Kraków on the map; %d %% of the requests change the "
        "player's club\n",
        MAP_PLAYERS, MIXED_WRITES_PCT);

    mixed_costs(game);

    // TCP: every connection its own random sequence.
    double tcp_ratio = 0;
    LineLoad tcp_writes;
    {
        bw::GameServer server("127.0.0.1", 0, *game.service, no_rate_limit(),
                              bench_limits(bw::GameServer::default_limits()));
        server.start();
        EchoServer echo;
        std::vector<std::vector<std::string>> per_connection;
        for (int c = 0; c < CLIENTS; ++c)
            per_connection.push_back(mixed_requests(game, MIXED_WRITES_PCT, 2000, 100 + c));
        tcp_ratio = tcp_rounds("mixed tcp", "game mix", echo.port(), server.port(), per_connection, seconds);
        // Writes alone, for the record: what bounds the mix when every connection waits for a write.
        std::vector<std::vector<std::string>> writes;
        for (int c = 0; c < CLIENTS; ++c)
            writes.push_back(mixed_requests(game, 100, 2000, 200 + c));
        tcp_writes = line_load(server.port(), writes, seconds);
        server.stop();
    }

    if (!web_tools("mixed web")) {
        print_ratio("tcp mix / line echo, 16 persistent connections", tcp_ratio, MIXED_TCP_GOAL);
        return;
    }
    bw::WebServer server("127.0.0.1", 0, *game.service, web_options());
    server.start();
    const std::string state_body = api_body(server.port(), state_request(game.sessions[0]), "mixed web");
    std::printf("mixed web: \"state\" reply %zu bytes of body; nginx serves it as a file\n",
                state_body.size());
    NginxFile nginx(dir, state_body);
    const fs::path mix_script = dir / "mixed.lua", writes_script = dir / "writes.lua";
    write_wrk_script(mix_script, mixed_requests(game, MIXED_WRITES_PCT, 4000, 7));
    write_wrk_script(writes_script, mixed_requests(game, 100, 4000, 8));
    const std::string api = "http://127.0.0.1:" + std::to_string(server.port()) + "/api";
    double best_nginx = 0, best_mix = 0, best_writes = 0;
    for (int round = 0; round < 2; ++round) {
        WrkResult n = run_wrk(nginx.url(), {}, seconds);
        WrkResult m = run_wrk(api, mix_script, seconds);
        WrkResult w = run_wrk(api, writes_script, seconds);
        std::printf(
            "mixed web round %d: nginx file %8.0f requests/s %s| /api mix %8.0f requests/s %s| /api "
            "writes %8.0f requests/s %s\n",
            round + 1, n.per_second, n.problems.c_str(), m.per_second, m.problems.c_str(), w.per_second,
            w.problems.c_str());
        best_nginx = std::max(best_nginx, n.per_second);
        best_mix = std::max(best_mix, m.per_second);
        best_writes = std::max(best_writes, w.per_second);
    }
    server.stop();
    print_ratio("tcp mix / line echo, 16 persistent connections", tcp_ratio, MIXED_TCP_GOAL);
    std::printf("%-60s %6.0f per second (%ld failed)\n", "tcp writes alone, 16 persistent connections",
                tcp_writes.per_second, tcp_writes.failures);
    if (best_nginx > 0) {
        print_ratio("/api mix / nginx static file, 16 clients, Connection: close", best_mix / best_nginx,
                    MIXED_WEB_GOAL);
        print_ratio("/api writes / nginx static file, 16 clients, Connection: close",
                    best_writes / best_nginx, WRITES_WEB_GOAL);
    }
}

// Writes alone over TCP, nothing else (to profile the write path under load).
void bench_tcp_writes(const fs::path& dir, double seconds) {
    Game game = make_game(dir / "writes", MAP_PLAYERS, "krakow");
    bw::GameServer server("127.0.0.1", 0, *game.service, no_rate_limit(),
                          bench_limits(bw::GameServer::default_limits()));
    server.start();
    std::vector<std::vector<std::string>> writes;
    const int clients = getenv("BW_CLIENTS") ? atoi(getenv("BW_CLIENTS")) : CLIENTS;
    for (int c = 0; c < clients; ++c)
        writes.push_back(mixed_requests(game, 100, 2000, 200 + c));
    LineLoad load = line_load(server.port(), writes, seconds);
    server.stop();
    std::printf("%-60s %6.0f per second (%ld failed)\n", "tcp writes alone, 16 persistent connections",
                load.per_second, load.failures);
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = argc > 1 ? argv[1] : "all";
    double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 4.0;
    if (which != "all" && which != "tcp" && which != "web" && which != "landing" && which != "mixed" &&
        which != "cost" && which != "writes") {
        std::fprintf(stderr, "usage: server_bench [tcp|web|landing|mixed|cost|writes|all] [SECONDS]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    bw::config::load();
    // The servers log every connection problem; the load would drown the results.
    bw::log::set_sink([](bw::log::Level, const std::string&) {});
    std::string pattern = (fs::temp_directory_path() / "bw-server-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    if (which == "all" || which == "tcp") bench_tcp(dir, seconds);
    bw::Store::close_all();
    if (which == "all" || which == "web") bench_web(dir, seconds);
    bw::Store::close_all();
    if (which == "all" || which == "landing") bench_landing(dir, seconds);
    bw::Store::close_all();
    if (which == "all" || which == "mixed") bench_mixed(dir, seconds);
    if (which == "cost") mixed_costs(make_game(dir / "cost", MAP_PLAYERS, "krakow"));
    if (which == "writes") bench_tcp_writes(dir, seconds);
    bw::Store::close_all();
    fs::remove_all(dir);
    return 0;
}
