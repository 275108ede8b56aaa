// The game server as a separate process for whole-process tests: free loopback ports, raw HTTP/1.0
// exchanges and a raw line-JSON client (from any 127.0.0.x source address), and a fixture that starts
// the real binary in a temporary folder, stops it with SIGTERM or kills it, and logs players in with
// the codes the server writes to its log when it has no mail settings.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "e2e/console_process.h"
#include "server/live/night_cycle.h"

namespace bw::test {

// A port that was free a moment ago (the kernel's choice for port 0).
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:`port` from the loopback address `source` (any 127.0.0.x), with
// receive and send time-outs of `timeout_s`; -1 when the connection failed.
inline int connect_loopback(int port, const std::string& source = "127.0.0.1", int timeout_s = 10) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One HTTP/1.0 exchange with a loopback port: the whole answer (status line, headers, body). With
// `half_close` the request side is shut after sending, as a client that stops mid-body does.
inline std::string http(int port, const std::string& request, const std::string& source = "127.0.0.1",
                        bool half_close = false) {
    int fd = connect_loopback(port, source);
    if (fd < 0) return "";
    send_all(fd, request);
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

inline std::string api_post(int port, const std::string& body, const std::string& extra_headers = "",
                            const std::string& source = "127.0.0.1") {
    return http(port,
                "POST /api HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                source);
}

// The body of an HTTP answer as JSON (discarded when it is none).
inline Json http_json(const std::string& answer) {
    size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return Json::value_t::discarded;
    return Json::parse(answer.substr(body + 4), nullptr, false);
}

// A line-JSON connection to the TCP game server without reconnecting or resending, so a reply that
// did not arrive stays missing: the view of a client whose server died under it.
class LineClient {
  public:
    explicit LineClient(int port, const std::string& source = "127.0.0.1")
        : fd_(connect_loopback(port, source)) {}
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send_raw(std::string_view bytes) { return fd_ >= 0 && send_all(fd_, bytes); }
    void end_requests() { ::shutdown(fd_, SHUT_WR); }
    // The next reply line (without its line feed); nullopt when the connection ended or timed out.
    std::optional<std::string> read_line() {
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[8192];
            ssize_t n = fd_ >= 0 ? ::recv(fd_, chunk, sizeof chunk, 0) : -1;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // True when the server closed the connection (nothing more to read).
    bool closed_by_server() {
        char c;
        return buffer_.empty() && fd_ >= 0 && ::recv(fd_, &c, 1, 0) == 0;
    }
    // Sends `request` as one line and reads its reply; nullopt when the reply did not arrive.
    std::optional<Json> call(const Json& request) {
        if (!send_raw(request.dump() + "\n")) return std::nullopt;
        std::optional<std::string> line = read_line();
        if (!line) return std::nullopt;
        Json reply = Json::parse(*line, nullptr, false);
        if (reply.is_discarded()) return std::nullopt;
        return reply;
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

// velmora/content.json with `balance` changed, written to `to`. Its night starts twelve hours from
// the present Polish hour and lasts one hour, so no night of the server's wall-clock cycle runs while
// a test plays, whenever the test runs. It has no bots unless `balance` asks for them, so the clubs
// and accounts a test counts are its own.
inline void write_content(const std::filesystem::path& to, const Json& balance = Json::object()) {
    std::ifstream in(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
    Json content = Json::parse(in);
    const double wall = Zone::warsaw().to_wall(static_cast<double>(std::time(nullptr)));
    const int hour = static_cast<int>(std::floor(std::fmod(wall, 86400.0) / 3600.0));
    content["balance"]["NIGHT_START_HOUR"] = (hour + 12) % 24;
    content["balance"]["NIGHT_HOURS"] = 1;
    content["balance"]["BOTS"] = 0;
    for (auto it = balance.begin(); it != balance.end(); ++it)
        content["balance"][it.key()] = it.value();
    std::ofstream(to) << content.dump(2);
}

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-server-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Starts the server on free ports and waits until it says it runs. A port that another process
    // took between free_port() and the server's bind (the other tests run at the same time) is
    // replaced by a new one.
    void start(std::vector<std::string> env = {}, std::vector<std::string> extra_args = {}) {
        for (int attempt = 1;; ++attempt) {
            if (try_start(env, extra_args)) return;
            const bool taken = server_->output().find("Address already in use") != std::string::npos;
            if (!taken || attempt == 3) break;
            server_.reset();
        }
        FAIL() << server_->output();
    }

    bool try_start(const std::vector<std::string>& env, const std::vector<std::string>& extra_args) {
        tcp_port_ = free_port();
        web_port_ = free_port();
        std::vector<std::string> args = {"--server",
                                         "--data",
                                         data_,
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(tcp_port_),
                                         "--web-host",
                                         "127.0.0.1",
                                         "--web-port",
                                         std::to_string(web_port_)};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        server_ = std::make_unique<ConsoleProcess>(args, dir_, env);
        return server_->wait_for("Serwer działa");
    }

    Finished stop() {
        server_->send(SIGTERM);
        return server_->finish(30000);
    }

    // The newest login code the server logged for `email`.
    std::string code_for(const std::string& email) {
        EXPECT_TRUE(server_->wait_for("dla " + email + ": ")) << server_->output();
        const std::string& log = server_->output();
        std::string code;
        const std::regex line("Brak SMTP - kod \\(\\w+\\) dla " +
                              std::regex_replace(email, std::regex("\\."), "\\.") + ": (\\d+)");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            code = (*it)[1].str();
        return code;
    }

    // Signs a new player up over `client` with a mailed code; returns the session token.
    std::string sign_up(LineClient& client, const std::string& email, const std::string& username) {
        std::optional<Json> sent = client.call({{"action", "request_code"}, {"email", email}});
        EXPECT_TRUE(sent && (*sent)["ok"] == true) << (sent ? sent->dump() : "no reply");
        std::optional<Json> verified =
            client.call({{"action", "verify_code"}, {"email", email}, {"code", code_for(email)}});
        EXPECT_TRUE(verified && verified->value("needs_username", false))
            << (verified ? verified->dump() : "no reply");
        if (!verified) return "";
        std::optional<Json> registered = client.call(
            {{"action", "register"}, {"signup", verified->value("signup", "")}, {"username", username}});
        EXPECT_TRUE(registered && (*registered)["ok"] == true)
            << (registered ? registered->dump() : "no reply");
        return registered ? registered->value("session", "") : "";
    }

    std::filesystem::path dir_;
    // The server's --data: a file inside dir_, or a PostgreSQL URL.
    std::string data_ = "data/brightwick.db";
    int tcp_port_ = 0, web_port_ = 0;
    std::unique_ptr<ConsoleProcess> server_;
};

}  // namespace bw::test
