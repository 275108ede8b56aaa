/*
 * Fetches a Minecraft server's status over TCP and turns it into a `LiveState`, which `Status`
 * caches and shapes for the page. `ping` runs one exchange: `connect_to` opens a non-blocking
 * socket, the handshake and request go out, `receive_varint` reads the length of the answer, and
 * `decode_status` parses the payload once all of it is in. Network, protocol and JSON failures are
 * thrown as `MinecraftError` kinds, which `Status::live` turns into an absent state. `live` holds
 * the lock for the whole exchange, so concurrent callers share one answer.
 */
#include "server/services/minecraft_status.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/text.h"

namespace bw {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Used both when a buffer ends inside a VarInt and when the peer closes the socket, so the two
// cases read the same.
constexpr const char* END_OF_DATA = "koniec danych";
constexpr const char* VARINT_TOO_LONG = "za długi varint";
constexpr const char* BAD_LENGTH = "zła długość odpowiedzi";
constexpr const char* SECTION_SIGN = "\xC2\xA7";  // "§"
// Chat components nest; deeper parts than this add nothing, so a hostile answer cannot exhaust the
// stack.
constexpr int MAX_COMPONENT_DEPTH = 64;

// Bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t char_length(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards count as one byte, so a scan over broken
    // UTF-8 still moves forward.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// "§aHi" becomes "Hi". The skipped character may be longer than a byte: in "§§a" the second sign
// is dropped as the code and "a" stays. A sign at the very end is dropped alone.
std::string without_codes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, SECTION_SIGN) == 0) {
            i += 2;
            if (i < text.size()) i += char_length(static_cast<unsigned char>(text[i]));
            continue;
        }
        out += text[i++];
    }
    return out;
}

// The first `n` characters; continuation bytes never start a character.
std::string first_chars(const std::string& text, std::size_t n) {
    // Cuts where character n + 1 starts, so no character is split: with n = 2, "aść" is cut at
    // byte 3 and gives "aś". Text of n characters or fewer comes back whole.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == n) return text.substr(0, i);
    }
    return text;
}

// Numbers and booleans keep their JSON spelling, so a "text" of 5 gives "5"; null, lists and
// objects give nothing.
std::string as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    return "";
}

// Walks depth first, an object's own text before its "extra", so the parts join in reading order.
// The root has depth 0. A bare number, boolean or null as a component adds nothing.
void append_plain(const Json& component, int depth, std::string& out) {
    if (depth > MAX_COMPONENT_DEPTH) return;
    if (component.is_string()) {
        out += component.get_ref<const std::string&>();
    } else if (component.is_object()) {
        if (auto text = component.find("text"); text != component.end()) out += as_text(*text);
        if (auto extra = component.find("extra"); extra != component.end() && extra->is_array())
            for (const Json& item : *extra)
                append_plain(item, depth + 1, out);
    } else if (component.is_array()) {
        for (const Json& item : component)
            append_plain(item, depth + 1, out);
    }
}

// A missing count is 0, while a value of another type is an error. Negative numbers pass through
// unchanged.
std::int64_t whole_number(const Json& players, const char* key) {
    const Json* value = member(players, key);
    if (!value) return 0;
    // Must come before the `is_number_integer` test, which is true for unsigned values too; there
    // a value above the int64 maximum would wrap to a negative count.
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw MinecraftDataError(std::string("za duża liczba players.") + key);
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Fractions are cut off, so 3.9 gives 3. The 9.0e18 bound lies below 2^63 (about 9.22e18),
        // which keeps the cast to int64 defined.
        double d = std::trunc(value->get<double>());
        if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
        throw MinecraftDataError(std::string("za duża liczba players.") + key);
    }
    throw MinecraftDataError(std::string("players.") + key + " nie jest liczbą");
}

// --- the socket side ---

class Socket {
  public:
    // Sole owner of a descriptor: it can be moved but not copied, and the destructor closes it, so
    // each early exit or throw in `connect_to` and `ping` releases it.
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The descriptor held before goes to `other` and is closed when that object is destroyed.
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

std::string where(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// Waits for `events` until `deadline`; false on time-out. Throws on a failed poll.
bool wait_for(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as a time-out already.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
        // `poll` also reports errors and hang-ups here, so true means only that the next socket
        // call will not block; that call reveals the failure.
        if (rc > 0) return true;
        if (rc == 0) continue;  // the loop re-checks the deadline
        if (errno != EINTR) throw MinecraftConnectionError(std::string("poll: ") + std::strerror(errno));
    }
}

SteadyClock::time_point after(double seconds) {
    // The clamp to one day keeps the conversion to clock ticks from overflowing. Zero or a
    // negative time-out gives a deadline that has already come.
    auto span = std::chrono::duration<double>(std::clamp(seconds, 0.0, 86400.0));
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(span);
}

// Tries the addresses the name resolves to in order and returns the first socket that connects; if
// none does, the error carries the latest reason.
Socket connect_to(const std::string& host, int port, double timeout) {
    if (port < 1 || port > 65535) throw MinecraftConnectionError("zły port " + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) throw MinecraftConnectionError(where(host, port) + ": " + ::gai_strerror(rc));
    // Frees the address list on every way out, including the returns inside the loop.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    // One deadline for all addresses together, so a name with several dead addresses does not
    // multiply the wait.
    auto deadline = after(timeout);
    std::string why = "brak adresu";
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking for its whole life: `connect` returns at once with EINPROGRESS, and
        // `send_all` and `receive_some` wait in `wait_for` on EAGAIN.
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (s.fd() < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) == 0) return s;
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            continue;
        }
        if (!wait_for(s.fd(), POLLOUT, deadline)) {
            why = "przekroczony czas połączenia";
            // The deadline is shared, so the remaining addresses would have no time left.
            break;
        }
        // A writable socket may also mean a refused connection; SO_ERROR holds the real outcome of
        // the attempt.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error == 0) return s;
        why = std::strerror(error);
    }
    throw MinecraftConnectionError(where(host, port) + ": " + why);
}

void send_all(int fd, std::string_view data, double timeout) {
    while (!data.empty()) {
        // A send may take only part of the data, so the view shrinks by what went out.
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default
        // end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, after(timeout)))
                throw MinecraftConnectionError("przekroczony czas wysyłania");
        } else if (n < 0 && errno != EINTR) {
            throw MinecraftConnectionError(std::string("wysyłanie: ") + std::strerror(errno));
        }
    }
}

// Up to `size` bytes into `buffer`, at least one; each wait is bounded by `timeout`.
std::size_t receive_some(int fd, char* buffer, std::size_t size, double timeout) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        // Zero means the peer closed the stream, provided `size` is not 0, so callers must ask for
        // at least one byte.
        if (n == 0) throw MinecraftConnectionError(END_OF_DATA);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLIN, after(timeout)))
                throw MinecraftConnectionError("brak odpowiedzi w czasie");
        } else if (errno != EINTR) {
            throw MinecraftConnectionError(std::string("odbiór: ") + std::strerror(errno));
        }
    }
}

// The response length, read a byte at a time so that nothing past it is taken from the socket.
std::uint32_t receive_varint(int fd, double timeout) {
    std::string bytes;
    for (;;) {
        char c;
        receive_some(fd, &c, 1, timeout);
        bytes += c;
        // Stops at the first byte without the high bit, or at six bytes; `read_varint` accepts at
        // most five and throws for such a run.
        if (!(static_cast<unsigned char>(c) & 0x80) || bytes.size() > 5) break;
    }
    std::size_t pos = 0;
    return read_varint(bytes, pos);
}

std::string handshake(const std::string& host, int port) {
    std::string data = write_varint(0);  // packet id
    data += write_varint(-1);            // protocol version: any, as the server list asks
    data += write_varint(static_cast<std::int64_t>(host.size()));
    data += host;
    // High byte first: port 25565 (0x63DD) goes out as 0x63, 0xDD.
    data += static_cast<char>((port >> 8) & 0xFF);
    data += static_cast<char>(port & 0xFF);
    data += write_varint(1);  // next state: status
    return write_varint(static_cast<std::int64_t>(data.size())) + data;
}

}  // namespace

Json LiveState::to_json() const {
    return Json{{"online", online}, {"max", max}, {"motd", motd}, {"version", version}};
}

std::string write_varint(std::int64_t value) {
    // The unsigned type makes the right shift bring in zeros, so the loop ends for negative values
    // too. 300 becomes 0xAC 0x02: the low seven bits (44) with the high bit set, then 2.
    auto v = static_cast<std::uint32_t>(value);
    std::string out;
    for (;;) {
        if (v < 0x80) {
            out += static_cast<char>(v);
            return out;
        }
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
}

std::uint32_t read_varint(std::string_view data, std::size_t& pos) {
    std::uint32_t value = 0;
    // At most five groups, at shifts 0 to 28; only the low four bits of the fifth byte fit into
    // the result. 0xAC 0x02 gives 44 + 2 * 128 = 300.
    for (int shift = 0; shift <= 28; shift += 7) {
        if (pos >= data.size()) throw MinecraftConnectionError(END_OF_DATA);
        auto byte = static_cast<unsigned char>(data[pos++]);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    throw MinecraftDataError(VARINT_TOO_LONG);
}

std::string plain_text(const Json& description) {
    // Codes are removed after joining, so a "§" that ends one part still takes the character that
    // starts the next.
    std::string joined;
    append_plain(description, 0, joined);
    return without_codes(joined);
}

LiveState decode_status(std::string_view payload) {
    std::size_t pos = 0;
    read_varint(payload, pos);  // packet id
    read_varint(payload, pos);  // string length; the JSON runs to the end of the packet
    Json answer;
    try {
        answer = Json::parse(payload.substr(pos));
    } catch (const Json::exception& e) {
        throw MinecraftDataError(std::string("zły JSON odpowiedzi: ") + e.what());
    }
    if (!answer.is_object()) throw MinecraftDataError("odpowiedź nie jest obiektem JSON");

    // Absent sections leave the defaults (empty text, zero counts), while a section of the wrong
    // type rejects the whole answer.
    LiveState state;
    if (const Json* version = member(answer, "version")) {
        if (!version->is_object()) throw MinecraftDataError("version nie jest obiektem");
        if (const Json* name = member(*version, "name")) {
            if (!name->is_string()) throw MinecraftDataError("version.name nie jest tekstem");
            state.version = name->get<std::string>();
        }
    }
    if (const Json* players = member(answer, "players")) {
        if (!players->is_object()) throw MinecraftDataError("players nie jest obiektem");
        state.online = whole_number(*players, "online");
        state.max = whole_number(*players, "max");
    }
    // A description of any shape is accepted. Format codes are gone before the cut, so they do not
    // use up the character limit.
    if (const Json* description = member(answer, "description"))
        state.motd = first_chars(plain_text(*description), minecraft::MOTD_CHARS);
    return state;
}

LiveState ping(const std::string& host, int port, double timeout) {
    Socket s = connect_to(host, port, timeout);
    // Handshake and status request (length 1, packet id 0) go out in one write.
    send_all(s.fd(), handshake(host, port) + std::string("\x01\x00", 2), timeout);

    std::uint32_t length = receive_varint(s.fd(), timeout);
    // Checked before the buffer is allocated, since the peer could otherwise claim up to
    // 4294967295 bytes.
    if (length == 0 || length > minecraft::MAX_RESPONSE) throw MinecraftDataError(BAD_LENGTH);
    std::string payload(length, '\0');
    for (std::size_t got = 0; got < length;)
        got += receive_some(s.fd(), payload.data() + got, length - got, timeout);
    return decode_status(payload);
}

// --- Status ---

namespace {

std::string trimmed_text(std::string_view text) {
    return std::string(trim_ascii(text));
}

// A port number 1..65535 written in digits, else the default port.
int port_setting(const std::string& raw) {
    std::string text = trimmed_text(raw);
    // Five digits at most, so `stoi` cannot overflow. "70000", "0" and "+25570" all give the
    // default port.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return minecraft::DEFAULT_PORT;
    int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : minecraft::DEFAULT_PORT;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

}  // namespace

Status::Status(const Environment& environment, std::string domain, Clock clock, Pinger pinger)
    : clock_(clock ? std::move(clock) : Clock(monotonic_seconds)),
      pinger_(pinger ? std::move(pinger) : Pinger([](const std::string& host, int port, double timeout) {
          return ping(host, port, timeout);
      })) {
    std::string switch_text = lower_ascii(trimmed_text(setting(environment, "BW_MINECRAFT")));
    // Only these four words, in any letter case, switch the section off; an empty or unknown value
    // leaves it on.
    enabled_ = !(switch_text == "off" || switch_text == "0" || switch_text == "no" || switch_text == "nie");
    port_ = port_setting(setting(environment, "BW_MINECRAFT_PORT"));
    status_host_ = trimmed_text(setting(environment, "BW_MINECRAFT_STATUS_HOST"));
    if (status_host_.empty()) status_host_ = minecraft::DEFAULT_STATUS_HOST;
    version_ = trimmed_text(setting(environment, "BW_MINECRAFT_VERSION"));
    info_ = trimmed_text(setting(environment, "BW_MINECRAFT_INFO"));
    domain = trimmed_text(domain);
    // Needs `port_` to be read already. With "example.com", port 25570 gives "example.com:25570".
    if (!domain.empty())
        join_address_ = port_ == minecraft::DEFAULT_PORT ? domain : domain + ":" + std::to_string(port_);
}

std::shared_ptr<Status> Status::from_env(std::string domain) {
    // This list must name every variable the constructor reads; one left out would count as empty.
    return std::make_shared<Status>(
        environment_of({"BW_MINECRAFT", "BW_MINECRAFT_PORT", "BW_MINECRAFT_STATUS_HOST",
                        "BW_MINECRAFT_VERSION", "BW_MINECRAFT_INFO"}),
        std::move(domain));
}

std::optional<LiveState> Status::live() {
    // Held during the ping as well, so callers who waited find the fresh answer in the cache and
    // do not ask again.
    MutexLock lock(mutex_);
    double now = clock_();
    // `fetched_` is tested apart from the time because `fetched_at_` starts at 0.0, which a clock
    // near zero would take for a recent fetch. After a fetch at 100.0, a call at 129.9 gets the
    // cached state and one at 130.0 asks again.
    if (fetched_ && now - fetched_at_ < minecraft::CACHE_SECONDS) return last_;

    std::optional<LiveState> state;
    std::string why;
    try {
        state = pinger_(status_host_, port_, minecraft::TIMEOUT);
    } catch (const MinecraftError& e) {
        why = e.what();
    }
    // Only changes are logged: a server that stays down would otherwise fill the log every half minute.
    if (!state && (!fetched_ || last_))
        log::warning("Serwer Minecraft %s nie odpowiada: %s", where(status_host_, port_), why);
    else if (state && fetched_ && !last_)
        log::info("Serwer Minecraft %s znów odpowiada", where(status_host_, port_));
    // Stored only after the log decision above, which compares the new result with the previous
    // one. A failure is cached just like an answer.
    fetched_ = true;
    fetched_at_ = now;
    last_ = std::move(state);
    return last_;
}

std::optional<Json> Status::info_for_page() {
    // Returns before `live`, so a switched-off section never contacts the server.
    if (!enabled_) return std::nullopt;
    std::optional<LiveState> state = live();
    if (!state && version_.empty()) return std::nullopt;
    // A live answer with an empty version name falls back to the configured version.
    Json section{{"address", join_address_},
                 {"version", state && !state->version.empty() ? state->version : version_},
                 {"info", info_}};
    if (state) section["live"] = state->to_json();
    return section;
}

}  // namespace bw
