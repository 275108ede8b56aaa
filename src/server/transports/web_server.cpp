/*
 * Answers the web requests of a game server: landing page, downloads, game page, music files and
 * the JSON API. The listener hands each accepted connection to `serve`, which reads one request
 * head, works out the client's address, passes the request to `get` or `api` and then closes the
 * connection. Both routes ask the same rate limiter first, keyed by that address. Small replies
 * are built in memory, while files go out in pieces after their header. The pure helpers in the
 * middle turn untidy input (escapes, Host, Origin, forwarded addresses) into a checked value or a
 * refusal.
 */
#include "server/transports/web_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unicode.h"
#include "server/accounts/accounts.h"
#include "server/site/landing_page.h"
#include "server/transports/rate_limiter.h"

namespace bw {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;

namespace {

const char* const BAD_REQUEST = N_("Niepoprawne żądanie.");

const char* const TEXT = "text/plain";
const char* const HTML = "text/html; charset=utf-8";
const char* const JSON_TYPE = "application/json";
const char* const API_JSON = "application/json; charset=utf-8";
const char* const NO_STORE = "no-store";

using Head = http::request<http::empty_body>;

// Converts without copying, so the result is valid only as long as the characters behind `s`.
beast::string_view bsv(std::string_view s) {
    return beast::string_view(s.data(), s.size());
}

// The value of one hex digit of either case, or -1 for any other character, which `percent_decode`
// takes as a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded; nullopt for a broken escape. `plus_is_space` for query strings.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: in "a%2" the escape starts at index 1 and 1 + 2 reaches the
            // size 3, so the text is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // Yields one raw byte: "%41" gives 4 * 16 + 1 = 65, an "A". The bytes may be control
            // characters or broken UTF-8, so callers that care check the decoded text.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The header of a response the server makes itself: the standard headers and the safety ones.
template <class Body>
void standard_headers(http::response<Body>& res, std::string_view content_type, std::string_view cache) {
    res.set(http::field::server, "Brightwick");
    res.set(http::field::date, http_date(std::time(nullptr)));
    res.set(http::field::content_type, bsv(content_type));
    res.set(http::field::cache_control, bsv(cache));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::x_frame_options, "DENY");
    res.set("Referrer-Policy", "no-referrer");
}

// Sends a complete reply held in memory. It reports no failure to the caller: when the write
// fails, the connection is closed next anyway.
void send(Stream& stream, http::status status, std::string_view content_type, std::string body,
          std::string_view cache = NO_STORE) {
    // Beast writes the version as major * 10 + minor, so 10 is HTTP/1.0, where a connection ends
    // after its reply unless both sides agree otherwise.
    http::response<http::string_body> res{status, 10};
    standard_headers(res, content_type, cache);
    res.body() = std::move(body);
    // Takes Content-Length from the body, so it has to come after the body is set.
    res.prepare_payload();
    beast::error_code ec;
    http::write(stream, res, ec);
}

void send_text(Stream& stream, http::status status, std::string_view text) {
    send(stream, status, TEXT, std::string(text));
}

void send_json(Stream& stream, const Json& reply, std::string_view content_type) {
    send(stream, http::status::ok, content_type, dump_compact(reply));
}

// The real path of `folder`/`name` when it lies inside the real `folder`: a symbolic link placed in a
// served folder must not hand out a file from elsewhere.
std::optional<fs::path> inside(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // The folder is resolved first because it may itself be reached through a link; comparing the
    // unresolved path below would then refuse each of its files.
    fs::path base = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(base / name, ec);
    // Only direct children pass. With the folder /srv/files, an entry linking to /etc/hosts
    // resolves to the parent /etc and is refused, while a link to a neighbour in the same folder
    // is accepted. A missing file already fails in `canonical`.
    if (ec || real.parent_path() != base) return std::nullopt;
    return real;
}

// Sends the regular file `name` of `folder` in pieces of FILE_CHUNK under `head`, which gets its
// length. False (nothing sent) when the file cannot be opened or lies outside the folder.
bool send_file(Stream& stream, const fs::path& folder, const std::string& name,
               http::response<http::empty_body>& head) {
    std::optional<fs::path> path = inside(folder, name);
    if (!path) return false;
    // O_NOFOLLOW covers the moment since `inside` looked: if the last part of the path has become
    // a symbolic link by now, the open fails.
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Closes the descriptor on each way out, also when allocating the chunk throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor and not the path, so type and size belong to the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::vector<char> chunk(FILE_CHUNK);  // before the first byte goes out: nothing throws after it
    head.content_length(static_cast<std::uint64_t>(st.st_size));
    http::response_serializer<http::empty_body> serializer(head);
    beast::error_code ec;
    http::write_header(stream, serializer, ec);
    // From here on the result is true even on failure: part of the header may be out, and a false
    // would make the caller send a second reply into it.
    if (ec) return true;
    std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
        // Asks for no more than is left of the announced length, so a file that grows meanwhile is
        // not sent beyond its Content-Length.
        ssize_t n =
            ::read(fd, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank meanwhile: the client sees a short body and the connection closes.
        if (n <= 0) break;
        if (!stream.write_all(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) break;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Picks the type by the end of the name, case-sensitively: "game.tar.gz" is gzip, "GAME.EXE" falls
// through to the general binary type.
std::string download_type(std::string_view name) {
    auto ends = [&](std::string_view suffix) {
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (ends(".exe")) return "application/vnd.microsoft.portable-executable";
    if (ends(".gz")) return "application/gzip";
    if (ends(".dmg")) return "application/x-apple-diskimage";
    return "application/octet-stream";
}

// The last value of a header that may come more than once (a proxy appends its own).
std::optional<std::string_view> last_header(const Head& head, std::string_view name) {
    std::optional<std::string_view> found;
    auto range = head.equal_range(bsv(name));
    for (auto it = range.first; it != range.second; ++it)
        found = std::string_view(it->value().data(), it->value().size());
    // The view points into `head`, so it must not outlive the request. It is nullopt when the
    // header is absent, which differs from a header with an empty value.
    return found;
}

// Like `last_header`, a view into `head`, but for headers where the first match is enough.
std::optional<std::string_view> header(const Head& head, http::field name) {
    auto it = head.find(name);
    if (it == head.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// The public top of the ranking, for the landing page.
WebOptions with_ranking(WebOptions options, GameService& service) {
    // A ranking source given by the caller stays. The default one keeps a reference to `service`,
    // which therefore has to outlive the server.
    if (!options.ranking)
        options.ranking = [&service] { return service.ranking("reputation", RANKING_ROWS); };
    return options;
}

// Stands in for the mirror's manifest when there is no mirror, so a client asking for it still
// gets valid JSON with no files.
Json empty_manifest() {
    return Json{{"version", nullptr}, {"files", Json::object()}};
}

// The English catalogue as one object, its keys sorted so the page is the same from run to run.
Json english_catalogue() {
    // Sorted once for each catalogue (a new one comes when the texts change): every visit of the game
    // page asks for it.
    static std::mutex mutex;
    // Keeps a share of the catalogue and not just its address: while it is held, a new catalogue
    // cannot be allocated at the same address and be mistaken for the old one.
    static std::shared_ptr<const Catalog> made_from;
    static Json made = Json::object();
    auto cat = catalog("en");
    std::lock_guard lock(mutex);
    // Compares identity, not content: another catalogue object rebuilds the JSON, the same one
    // reuses it. With no catalogue from the start, both pointers are null and the empty object is
    // returned.
    if (cat != made_from) {
        std::map<std::string, std::string> sorted;
        if (cat) sorted.insert(cat->begin(), cat->end());
        Json out = Json::object();
        for (auto& [key, value] : sorted)
            out[key] = value;
        made = std::move(out);
        made_from = std::move(cat);
    }
    // The copy is made while the lock is still held, so another thread cannot replace `made`
    // halfway through it.
    return made;
}

// Lists the regular files ending in ".mp3" (lower case, with something before the ending). A
// missing folder sets `ec` and gives an empty set. The constructor calls this once, so a file
// added later is not served by a running server.
std::set<std::string> music_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 4 && name.ends_with(".mp3") && it->is_regular_file(ec)) names.insert(name);
    }
    return names;
}

}  // namespace

// ---- pure helpers ----

bool is_local_peer(std::string_view peer) {
    return peer == "127.0.0.1" || peer == "::1";
}

// The address a request is counted under. The forwarded header is believed only from a local peer;
// otherwise a remote client could name a new address with each request and escape the limits.
std::string client_address(const std::string& peer, std::optional<std::string_view> forwarded_for) {
    if (!forwarded_for || !is_local_peer(peer)) return peer;
    std::string_view value = *forwarded_for;
    std::size_t comma = value.rfind(',');
    std::string entry(trim_ascii(comma == std::string_view::npos ? value : value.substr(comma + 1)));
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(entry, ec);
    // An entry that is no address, an empty one included, falls back to the proxy's own address.
    if (ec) return peer;
    return address_text(address);
}

bool origin_allowed(std::optional<std::string_view> origin, std::string_view host) {
    if (!origin) return true;
    std::string_view rest = *origin;
    std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    return iequals_ascii(rest, host);
}

// Decodes first and checks afterwards, so an escaped separator is caught too: "a%2Fb" becomes
// "a/b" and is refused. A plus sign stays a plus, since this is a path and not a query.
std::optional<std::string> file_name_from_path(std::string_view rest) {
    auto name = percent_decode(rest, false);
    if (!name || name->empty() || *name == "." || *name == ".." || !unicode::valid_utf8(*name))
        return std::nullopt;
    for (char c : *name) {
        auto u = static_cast<unsigned char>(c);
        // Separators would lead out of the folder; control characters and the quote would break
        // the Content-Disposition header that `get` builds from the name.
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '"') return std::nullopt;
    }
    return name;
}

std::string game_page(const std::string& html, const Json& catalogue) {
    std::size_t at = html.find("<script>");
    // Looks for the bare tag only; a page without one, for example with attributes on its script
    // tags, is returned unchanged. The catalogue goes in front of it, so it is defined before that
    // script runs.
    if (at == std::string::npos) return html;
    std::string json = dump_compact(catalogue);
    // "</" would end the script element early wherever it stands, even inside a JSON string.
    std::string safe;
    safe.reserve(json.size() + 16);
    for (std::size_t i = 0; i < json.size(); ++i) {
        safe += json[i];
        // "</script>" becomes "<\/script>". In JSON "<" occurs only within strings, where "\/" is
        // another spelling of "/", so the script reads the same text.
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') safe += '\\';
    }
    std::string out = html.substr(0, at);
    out += "<script>window.BW_LANG_EN = ";
    out += safe;
    out += ";</script>\n<script>";
    out += html.substr(at + std::string_view("<script>").size());
    return out;
}

// The decoded value of the first parameter called `name`: "lang=pl&lang=en" gives "pl". Nullopt
// means absent or with a broken escape in the value.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        // A key with a broken escape is skipped and the search goes on with the next pair.
        if (!key || *key != name) continue;
        // A bare name without "=" counts as present with an empty value.
        if (eq == std::string_view::npos) return std::string();
        return percent_decode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

// Reduces a Host header to a lower-case name without its port: "Example.COM:8080" gives
// "example.com", "[::1]:443" gives "[::1]". Anything with unexpected characters gives an empty
// string, so the landing page never receives markup through this header.
std::string host_name(std::string_view host_header) {
    std::string host;
    host_header = trim_ascii(host_header);
    if (!host_header.empty() && host_header.front() == '[') {
        std::size_t close = host_header.find(']');
        if (close == std::string_view::npos) return "";
        host = std::string(host_header.substr(0, close + 1));
        std::string_view rest = host_header.substr(close + 1);
        // After the closing bracket only a port may follow: "[::1]x" is refused.
        if (!rest.empty() && rest.front() != ':') return "";
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return "";
    } else {
        host = std::string(host_header.substr(0, host_header.find(':')));
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return "";
    }
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "[]" ? "" : host;
}

std::string http_date(std::time_t when) {
    // The text changes once a second; the system's conversion takes a process-wide lock.
    thread_local std::time_t cached_when = -1;
    // One copy per thread, so reading and replacing it needs no lock.
    thread_local std::string cached;
    if (when == cached_when) return cached;
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    char out[64];
    // Own name tables keep the date English whatever the locale: 0 gives "Thu, 01 Jan 1970
    // 00:00:00 GMT".
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday % 7], tm.tm_mday,
                  MONTHS[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_when = when;
    cached = out;
    return cached;
}

// ---- the server ----

struct WebServer::Request {
    // A reference to the parser's message in `serve`, like `buffer` below, so a Request must not
    // outlive that call.
    const Head& head;
    beast::flat_buffer& buffer;  // bytes that came after the head
    std::string client;
    // As sent, still percent-encoded; the routes compare it in this form and only file names get
    // decoded.
    std::string path;
    std::string query;
    std::uint64_t length;  // of the body as Content-Length gives it; 0 without one
    bool read_all;         // every byte the client sent has been read (the body included)
};

// Serves a GameService by wrapping it in a handler. The lambda holds a reference, so the service
// has to outlive the server.
WebServer::WebServer(const std::string& host, int port, GameService& service, WebOptions options)
    : WebServer(
          host, port,
          [&service](const Json& request, const std::string& address) {
              return service.answer(request, address);
          },
          with_ranking(std::move(options), service)) {}

// Members are initialised in the order the class declares them, not the order written here. As
// `music_` reads `web_dir_`, the latter has to be declared first. A limiter passed in the options
// may be shared with other holders; without one the server makes its own.
WebServer::WebServer(const std::string& host, int port, RequestHandler handler, WebOptions options)
    : handler_(std::move(handler)),
      limiter_(options.limiter ? std::move(options.limiter) : std::make_shared<RateLimiter>()),
      mirror_(std::move(options.mirror)),
      minecraft_(std::move(options.minecraft)),
      ranking_(std::move(options.ranking)),
      publisher_(std::move(options.publisher)),
      web_dir_(options.web_dir.empty() ? velmora_path("web") : options.web_dir),
      music_(music_names(web_dir_ / "music")),
      listener_(
          host, port, options.limits, "web",
          [this](Stream& stream, const std::string& peer) { serve(stream, peer); },
          [](Stream& stream, Listener::Refusal) {
              // Formatted into a string and passed to `send_now`, because the usual `send` may
              // wait for the client and would hold up the accept loop.
              http::response<http::string_body> res{http::status::service_unavailable, 10};
              standard_headers(res, TEXT, NO_STORE);
              res.body() = "Too many connections";
              res.prepare_payload();
              std::ostringstream text;
              text << res;
              stream.send_now(text.str());
          },
          // Behind a local proxy every client comes from the proxy's address; those are counted by the
          // address the proxy forwards, once the request's head has arrived.
          [](const std::string& peer) { return !is_local_peer(peer); }) {}

// Stops the listener while the other members still exist, since its connection callback reaches
// them through `this`.
WebServer::~WebServer() {
    stop();
}

void WebServer::start() {
    listener_.start();
}

void WebServer::stop() {
    listener_.stop();
}

void WebServer::serve(Stream& stream, const std::string& peer) {
    // Sets one deadline, not a time-out per read: the head and the body of a POST must both arrive
    // by it, and sending single bytes does not extend it.
    stream.set_read_timeout(listener_.limits().idle_timeout);
    // The limit bounds the memory of one connection. Reading the head may also pull in the start
    // of the body, which stays here for `api`.
    beast::flat_buffer buffer(MAX_HEAD + MAX_BODY);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(MAX_HEAD);
    // The API checks the length itself, in its own order of checks. (Not boost::none: the head's check
    // of this Beast compares a length with an empty limit as greater.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
        if (ec == http::error::bad_content_length) {
            send_text(stream, http::status::payload_too_large, "Too large");
        } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            // Both mean the head did not fit: either the parser's own limit or the buffer was
            // exhausted.
            send_text(stream, http::status::request_header_fields_too_large, "Request header too large");
        } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            send_text(stream, http::status::bad_request, "Bad request");
        } else {
            return;  // gone, silent or stopped: nobody to answer
        }
        // Part of the request may still be unread, and closing at once could reset the connection
        // and lose the error reply.
        stream.close_gracefully();
        return;
    }
    const Head& head = parser.get();
    std::string target(head.target());
    // "/?lang=en" splits into the path "/" and the query "lang=en"; without a question mark the
    // query is empty.
    std::size_t mark = target.find('?');
    Request request{head,
                    buffer,
                    client_address(peer, last_header(head, "X-Forwarded-For")),
                    target.substr(0, mark),
                    mark == std::string::npos ? "" : target.substr(mark + 1),
                    parser.content_length().value_or(0),
                    false};
    // Only a request without a body and with nothing behind its head is finished already; `api`
    // updates this after reading a body.
    request.read_all = request.length == 0 && buffer.size() == 0;

    // Declared outside the block below so that the place stays taken until the connection has been
    // served.
    std::optional<AddressCounter::Slot> slot;
    if (is_local_peer(peer)) {
        // Local peers are exactly those the listener leaves uncounted, so a connection is counted
        // in one place, not in both.
        slot = listener_.addresses().acquire(request.client);
        if (!slot) {
            send_text(stream, http::status::service_unavailable, "Too many connections");
            stream.close_gracefully();
            return;
        }
    }

    try {
        if (head.method() == http::verb::get) {
            get(stream, request);
        } else if (head.method() == http::verb::post) {
            // Compares the whole target, so "/api?x=1" is not found.
            if (target == "/api") {
                api(stream, request);
            } else {
                send_text(stream, http::status::not_found, "Not found");
            }
        } else {
            send_text(stream, http::status::not_implemented, "Not implemented");
        }
    } catch (const std::exception& e) {
        // The routes write only once nothing can fail any more, so no half response precedes this.
        log::error("Błąd serwera WWW przy %s: %s", request.path, e.what());
        send_text(stream, http::status::internal_server_error, "Internal server error");
    }
    // A POST refused before its body was read still has `read_all` false and therefore lingers,
    // which lets the client receive the refusal.
    stream.close_after_reply(request.read_all);
}

void WebServer::get(Stream& stream, const Request& request) {
    // Comes before any route, so a refused request costs no file access, ranking or page
    // rendering.
    if (!limiter_->allow(request.client)) {
        send_text(stream, http::status::too_many_requests, "Too many requests");
        return;
    }
    const std::string& path = request.path;
    if (path == "/") {
        LandingData data;
        data.lang = pick_language(query_value(request.query, "lang").value_or(""),
                                  header(request.head, http::field::accept_language).value_or(""));
        data.host = host_name(header(request.head, http::field::host).value_or(""));
        // Ranking, Minecraft status and mirror are optional; without one its part of the landing
        // data keeps its default.
        if (ranking_) data.ranking = ranking_();
        if (minecraft_) data.minecraft = minecraft_();
        if (mirror_) data.downloads = mirror_->manifest().value("files", Json::object());
        data.publisher = publisher_;
        send(stream, http::status::ok, HTML, render_landing(data));
        return;
    }
    const std::string downloads = DOWNLOADS_PREFIX;
    // Has to come before the general download branch, which would look the manifest up as an
    // ordinary file. It also answers without a mirror.
    if (path == downloads + MANIFEST_NAME) {
        send_json(stream, mirror_ ? mirror_->manifest() : empty_manifest(), JSON_TYPE);
        return;
    }
    if (mirror_ && path.starts_with(downloads)) {
        if (auto name = file_name_from_path(std::string_view(path).substr(downloads.size()))) {
            // A refused name, a file the mirror does not know and a file that cannot be opened all
            // fall through to the "Not found" at the end.
            if (auto file = mirror_->path_for(*name)) {
                http::response<http::empty_body> head{http::status::ok, 10};
                head.set(http::field::server, "Brightwick");
                head.set(http::field::date, http_date(std::time(nullptr)));
                head.set(http::field::content_type, download_type(*name));
                // The name can stand between quotes as it is, because `file_name_from_path`
                // refused quotes, backslashes and control characters.
                head.set(http::field::content_disposition, "attachment; filename=\"" + *name + "\"");
                head.set(http::field::cache_control, "public, max-age=3600");
                head.set("X-Content-Type-Options", "nosniff");
                if (send_file(stream, file->parent_path(), file->filename().string(), head)) return;
            }
        }
    }
    if (path == GAME_PATH || path == std::string(GAME_PATH) + "/" || path == "/index.html") {
        std::string html;
        try {
            // Read anew for each visit, so a replaced page shows without a restart.
            html = read_text(web_dir_ / "index.html");
        } catch (const FileError&) {
            send_text(stream, http::status::service_unavailable, "Game page not installed");
            return;
        }
        send(stream, http::status::ok, HTML, game_page(html, english_catalogue()));
        return;
    }
    if (path == "/health") {
        send(stream, http::status::ok, JSON_TYPE, "{\"ok\": true}");
        return;
    }
    if (path.starts_with("/music/")) {
        auto name = file_name_from_path(std::string_view(path).substr(std::string_view("/music/").size()));
        // Only names found when the server was constructed are tried; one deleted since then makes
        // `send_file` return false and ends in "Not found".
        if (name && music_.count(*name)) {
            http::response<http::empty_body> head{http::status::ok, 10};
            // 604800 seconds are seven days; the default would forbid caching.
            standard_headers(head, "audio/mpeg", "public, max-age=604800");
            if (send_file(stream, web_dir_ / "music", *name, head)) return;
        }
    }
    send_text(stream, http::status::not_found, "Not found");
}

// Runs the cheap checks on the head first and reads the body only when they have passed. `request`
// is not const because `read_all` is updated here.
void WebServer::api(Stream& stream, Request& request) {
    if (!limiter_->allow(request.client)) {
        // Unlike `get`, which answers 429, this sends status 200 with the refusal as JSON, in the
        // form of the API's other replies.
        send_json(stream, rate_limited_reply(), API_JSON);
        return;
    }
    const Head& head = request.head;
    if (!origin_allowed(header(head, http::field::origin), header(head, http::field::host).value_or(""))) {
        send_text(stream, http::status::forbidden, "Forbidden");
        return;
    }
    // Tests the beginning only, so "application/json; charset=utf-8" passes too. An ordinary HTML
    // form cannot send this type.
    if (!istarts_with_ascii(header(head, http::field::content_type).value_or(""), "application/json")) {
        send_text(stream, http::status::unsupported_media_type, "Expected JSON");
        return;
    }
    // A length that is not a whole number never gets here: the head's parser refuses it (413 too).
    const std::uint64_t length = request.length;
    // Must precede the conversions to size_t and the reading below: it bounds how much one request
    // can make the body grow.
    if (length > MAX_BODY) {
        send_text(stream, http::status::payload_too_large, "Too large");
        return;
    }

    std::string body;
    auto early = request.buffer.data();
    // With a length of 100 and 40 bytes already buffered, 40 are taken and 60 read from the
    // socket. With a length of 10 and 25 buffered, only 10 are taken.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, early.size()));
    body.append(static_cast<const char*>(early.data()), take);
    std::array<char, 4096> chunk;
    while (body.size() < length) {
        beast::error_code ec;
        // Never asks beyond the body, so surplus bytes stay in the socket, where
        // `close_after_reply` notices them.
        std::size_t want =
            std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(length) - body.size());
        std::size_t n = stream.read_some(boost::asio::buffer(chunk.data(), want), ec);
        if (ec == boost::asio::error::eof) break;  // a short body still gets its answer
        if (ec) return;                            // time-out, stop or a broken connection
        body.append(chunk.data(), n);
    }
    // True only when the body is complete and nothing was left over in the buffer; otherwise
    // closing has to linger.
    request.read_all = body.size() == length && take == early.size();

    ParsedRequest parsed = parse_request(body);
    // The handler sees only requests that parsed. Others, bodies cut short included if they do not
    // parse, get an error reply, also with status 200.
    Reply reply = parsed.problem == ParsedRequest::NONE
                      ? answer_request(handler_, parsed.request, request.client)
                      : Reply(error_reply(BAD_REQUEST));
    send(stream, http::status::ok, API_JSON, std::move(reply).dump());
}

}  // namespace bw
