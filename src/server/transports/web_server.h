// WebServer: the HTTP front of the server (HTTP/1.0, one request per connection, each on a thread of
// its own). It serves the landing page at "/", the browser game at "/graj" with the English catalogue
// put into the page, the game's music, the downloads under "/pobierz/", a health check, and the game
// API at POST "/api", whose request records go through the shared rate limiter to the same handler as
// the TCP server's (GameService::handle). Files are served only by names known to the server (the
// music read at start, the mirror's manifest); no path from a request reaches the file system.
// start() and stop() are for the owning thread; the helper functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "server/services/downloads.h"
#include "server/transports/listener.h"
#include "server/transports/request_parsing.h"

namespace bw {

class GameService;
class RateLimiter;

// The largest request body of the API, in bytes.
inline constexpr std::size_t MAX_BODY = 8192;
// The largest request head (request line and headers), in bytes.
inline constexpr std::size_t MAX_HEAD = 8192;
inline constexpr const char* GAME_PATH = "/graj";
// Seconds a client has to send its whole request.
inline constexpr double REQUEST_TIMEOUT = 30;

struct WebOptions {
    // The rate limiter shared with the TCP server; absent: the web server makes its own.
    std::shared_ptr<RateLimiter> limiter;
    // Absent until the server keeps a download mirror: the manifest is empty and no file is served.
    std::optional<DownloadSource> mirror;
    // The folder with "index.html" and "music"; empty: velmora/web.
    std::filesystem::path web_dir;
    // The landing page's Minecraft block ({"address", "version", "info", "live"}), asked at every
    // visit (the status object caches); absent, or returning nullopt: no block.
    std::function<std::optional<Json>()> minecraft;
    // The public ranking for the landing page ({"rows": [...]}); absent: the GameService's own, or
    // an empty ranking for a server built on a bare handler.
    std::function<Json()> ranking;
    // Shown in the landing page's footer.
    std::string publisher = "Brightwick";
    ConnectionLimits limits = ConnectionLimits::from_env(REQUEST_TIMEOUT);
};

class WebServer {
  public:
    // Binds and listens on `host`:`port` (0: a free port, see port()) and reads the names of the
    // music files. Throws boost::system::system_error when the port is busy.
    WebServer(const std::string& host, int port, GameService& service, WebOptions options = {});
    WebServer(const std::string& host, int port, RequestHandler handler, WebOptions options = {});
    // Stops first.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts accepting on a thread of its own.
    void start();
    // Closes the listening socket, ends every connection and joins every thread. Idempotent.
    void stop();

    int port() const { return listener_.port(); }
    // Open connections of a client address (the per-address cap counts these).
    std::size_t connections_of(const std::string& address) { return listener_.addresses().count(address); }

  private:
    struct Request;
    void serve(Stream& stream, const std::string& peer);
    void get(Stream& stream, const Request& request);
    void api(Stream& stream, Request& request);
    std::string game_page_or_empty() const;

    RequestHandler handler_;
    std::shared_ptr<RateLimiter> limiter_;
    std::optional<DownloadSource> mirror_;
    std::function<std::optional<Json>()> minecraft_;
    std::function<Json()> ranking_;
    std::string publisher_;
    std::filesystem::path web_dir_;
    std::set<std::string> music_;  // names of the music files found at start
    Listener listener_;
};

// ---- the rules of the web server, as pure functions ----

// True for the local machine as a peer ("127.0.0.1", "::1"): the place of a trusted reverse proxy.
bool is_local_peer(std::string_view peer);

// The client address of a request: the peer, or behind a local proxy the last entry of
// X-Forwarded-For (trimmed), which that proxy added. An entry that is not an IP address is ignored.
std::string client_address(const std::string& peer, std::optional<std::string_view> forwarded_for);

// Whether an API request with these headers may pass: no Origin, or an Origin whose part after the
// first "://" (the whole text without one) names the Host (compared without regard to case).
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host);

// The file name in the rest of a request path after a route's prefix: percent-decoded, and only when
// it names a plain file (no "/", "\", NUL or other control character, quote, "." or "..", valid UTF-8).
std::optional<std::string> file_name_from_path(std::string_view rest);

// The game page with the catalogue put in front of its first "<script>" (unchanged without one).
std::string game_page(const std::string& html, const Json& catalogue);

// The host name of a Host header: the port removed, in lower case; empty when missing or malformed.
std::string host_name(std::string_view host_header);

// The value of `name` in a query string ("a=1&b=2"), percent-decoded; nullopt when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// A date for the HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::time_t when);

}  // namespace bw
