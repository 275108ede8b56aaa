// GameServer: the plain TCP front of the online game. Each connection speaks line-JSON (one request
// line in, one reply line out, in order) on a thread of its own, and every request goes, with the
// client's IP address, through the shared rate limiter to the request handler (GameService::handle in
// the running server). No encryption: local networks and tests; the public game goes through the web
// server behind a TLS proxy. start() and stop() are for the owning thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "server/transports/listener.h"
#include "server/transports/request_parsing.h"

namespace bw {

class GameService;
class RateLimiter;

// The longest wait for the next request on a connection, in seconds.
inline constexpr double IDLE_TIMEOUT = 600;

// The reply line to a request line longer than MAX_LINE, byte for byte; the connection then closes.
extern const char* const TOO_LONG_REPLY;

class GameServer {
  public:
    // The limits the server runs with by default: the idle time-out above, the caps from the
    // environment (ConnectionLimits::from_env).
    static ConnectionLimits default_limits();

    // Binds and listens on `host`:`port` (0: a free port, see port()). Without a limiter requests
    // are not limited. Throws boost::system::system_error when the port is busy.
    GameServer(const std::string& host, int port, GameService& service,
               std::shared_ptr<RateLimiter> limiter = nullptr, ConnectionLimits limits = default_limits());
    GameServer(const std::string& host, int port, RequestHandler handler,
               std::shared_ptr<RateLimiter> limiter = nullptr, ConnectionLimits limits = default_limits());
    // Stops first.
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Starts accepting on a thread of its own.
    void start();
    // Closes the listening socket, ends every connection and joins every thread. Idempotent.
    void stop();

    int port() const { return listener_.port(); }
    // Open connections of `address` (the per-address cap counts these).
    std::size_t connections_of(const std::string& address) { return listener_.addresses().count(address); }

    // The reply line (with its line feed) to one request line (without it) from `address`: the rate
    // limit, the parse, then the handler.
    std::string answer(std::string_view line, const std::string& address);

  private:
    void serve(Stream& stream, const std::string& peer);

    RequestHandler handler_;
    std::shared_ptr<RateLimiter> limiter_;
    Listener listener_;
};

}  // namespace bw
