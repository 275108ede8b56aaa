// A scripted server on an ephemeral loopback port for the connection tests: every accepted
// connection runs the test's handler on a thread of its own; everything is joined when the server
// goes away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bw::test {

class LoopbackServer {
  public:
    // The handler gets the accepted socket and the number of the connection (0 for the first). The
    // server closes the socket after the handler returns.
    using Handler = std::function<void(int fd, int index)>;

    explicit LoopbackServer(Handler handler, bool ipv6 = false) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bool bound = false;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        if (!bound || ::listen(listen_fd_, 16) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("bind/listen");
        }
        sockaddr_storage got{};
        socklen_t len = sizeof got;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&got), &len);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        stop_ = true;
        accept_thread_.join();
        {
            // Wakes handlers still waiting on a client that is gone.
            std::lock_guard lock(mutex_);
            for (int fd : open_fds_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_)
            t.join();
        ::close(listen_fd_);
    }

    int port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int index = accepted_++;
            std::lock_guard lock(mutex_);
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd, index] {
                handler_(fd, index);
                std::lock_guard lock(mutex_);
                std::erase(open_fds_, fd);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread accept_thread_;
};

// Reads up to and including the next line feed; the line without it, or nothing at the end of the
// stream.
inline std::optional<std::string> read_line(int fd) {
    std::string line;
    char c;
    for (;;) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// Reads exactly `n` bytes; fewer at the end of the stream.
inline std::string read_bytes(int fd, size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// What the handlers of one server saw, in order, with the number of the connection.
class Record {
  public:
    void add(int index, std::string what) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(index, std::move(what));
    }
    std::vector<std::pair<int, std::string>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> seen_;
};

inline void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away; the test looks at what it got
        done += static_cast<size_t>(n);
    }
}

// Waits until the client closes its end (or the server shuts the socket down).
inline void wait_for_close(int fd) {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

struct HttpRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
};

inline std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The head of one HTTP/1.x request: the method, the target as sent, the headers by lower-case name.
struct HttpHead {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Reads the head of one request, byte by byte so nothing of the body is taken; nullopt when the
// connection ends first.
inline std::optional<HttpHead> read_http_head(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string c = read_bytes(fd, 1);
        if (c.empty()) return std::nullopt;
        head += c;
    }
    HttpHead hit;
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    hit.method = head.substr(0, sp1);
    hit.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        hit.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return hit;
}

// Reads one HTTP/1.x request with a Content-Length body.
inline std::optional<HttpRequest> read_http_request(int fd) {
    std::optional<HttpHead> head = read_http_head(fd);
    if (!head) return std::nullopt;
    HttpRequest hit{head->method, head->target, head->header("content-type"), ""};
    std::string length = head->header("content-length");
    hit.body = read_bytes(fd, length.empty() ? 0 : std::stoul(length));
    return hit;
}

// A whole HTTP/1.1 reply with its length that closes the connection; `extra` adds header lines.
inline std::string http_reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// A port on which nothing listens: bound, then released.
inline int refused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace bw::test
