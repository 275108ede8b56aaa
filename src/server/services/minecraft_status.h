// The state of the Minecraft (Java Edition) server that runs beside the game, for the landing page:
// the status exchange of the game's server list (handshake, status request, one JSON answer) over a
// blocking socket with time-outs, and `Status`, which keeps the last answer for CACHE_SECONDS so that
// page reloads never flood that server. The free functions are safe from any thread; `Status` has a
// lock of its own, held while it asks the server and never while another lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "server/services/environment.h"

namespace bw {

namespace minecraft {

inline constexpr int DEFAULT_PORT = 25565;
inline constexpr double TIMEOUT = 2.0;         // seconds for the connection and for every read
inline constexpr double CACHE_SECONDS = 30.0;  // how long an answer (or its absence) is kept
inline constexpr std::size_t MAX_RESPONSE = 262144;
inline constexpr std::size_t MOTD_CHARS = 200;
inline constexpr const char* DEFAULT_STATUS_HOST = "127.0.0.1";

}  // namespace minecraft

// Any failed status exchange; the two kinds below tell a dead line from a garbled answer.
class MinecraftError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// No connection, a time-out, or the end of the stream before the answer was complete.
class MinecraftConnectionError : public MinecraftError {
  public:
    using MinecraftError::MinecraftError;
};

// An answer that breaks the protocol: a bad length, an over-long VarInt, JSON that does not parse or
// has the wrong shape.
class MinecraftDataError : public MinecraftError {
  public:
    using MinecraftError::MinecraftError;
};

// What the server says about itself.
struct LiveState {
    std::string version;  // the server's version name
    std::int64_t online = 0;
    std::int64_t max = 0;
    std::string motd;  // plain text, at most MOTD_CHARS characters

    // {"online", "max", "motd", "version"}
    Json to_json() const;
    bool operator==(const LiveState&) const = default;
};

// The value as an unsigned 32-bit number (-1 is 4294967295), 7 bits a byte, lowest group first.
std::string write_varint(std::int64_t value);

// The VarInt at `pos`, which moves past it. Throws MinecraftConnectionError("koniec danych") when
// the bytes end inside it and MinecraftDataError("za długi varint") after five bytes.
std::uint32_t read_varint(std::string_view data, std::size_t& pos);

// The text of a chat component: a text as it is, an object's "text" and then its "extra" list, a
// list's items joined; "§" and the character after it (colour and format codes) removed.
std::string plain_text(const Json& description);

// The live state from the payload of a status response (packet id, string length, JSON).
// Throws MinecraftError.
LiveState decode_status(std::string_view payload);

// One status exchange with the server at (host, port); `timeout` bounds the connection and every
// read. `host` may be a name or an address. Throws MinecraftError.
LiveState ping(const std::string& host, int port = minecraft::DEFAULT_PORT,
               double timeout = minecraft::TIMEOUT);

class Status {
  public:
    // Seconds from a monotonic clock.
    using Clock = std::function<double()>;
    // ping() or a stand-in with its contract.
    using Pinger = std::function<LiveState(const std::string& host, int port, double timeout)>;

    // Settings from BW_MINECRAFT, BW_MINECRAFT_PORT, BW_MINECRAFT_STATUS_HOST, BW_MINECRAFT_VERSION
    // and BW_MINECRAFT_INFO (a missing key counts as empty). `domain` is the game's public domain,
    // which players type to join; empty when the installation has none.
    Status(const Environment& environment, std::string domain, Clock clock = nullptr,
           Pinger pinger = nullptr);

    // The same with the variables of the process environment.
    static std::shared_ptr<Status> from_env(std::string domain);

    // The cached or freshly fetched state; absent when the server is off or answered wrongly. Asks
    // the server at most once per CACHE_SECONDS whoever calls, an absent answer included; callers
    // wait while another one asks.
    std::optional<LiveState> live();

    // The landing page's section: absent when switched off, or when no version is configured and the
    // server does not answer; else {"address", "version", "info", "live"?}, the version being the
    // live one or else the configured one.
    std::optional<Json> info_for_page();

    bool enabled() const { return enabled_; }
    int port() const { return port_; }
    const std::string& status_host() const { return status_host_; }
    const std::string& version() const { return version_; }
    const std::string& info() const { return info_; }
    // The domain, with ":" and the port when that is not the default one; empty without a domain.
    const std::string& join_address() const { return join_address_; }

  private:
    bool enabled_ = true;
    int port_ = minecraft::DEFAULT_PORT;
    std::string status_host_;
    std::string version_;
    std::string info_;
    std::string join_address_;
    Clock clock_;
    Pinger pinger_;

    Mutex mutex_;
    bool fetched_ BW_GUARDED_BY(mutex_) = false;  // whether `last_` holds an answer (absent or not)
    double fetched_at_ BW_GUARDED_BY(mutex_) = 0.0;
    std::optional<LiveState> last_ BW_GUARDED_BY(mutex_);
};

}  // namespace bw
