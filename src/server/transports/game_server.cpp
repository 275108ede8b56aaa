/*
 * Answers line-based JSON requests over TCP. The listener hands each accepted connection to serve,
 * which collects bytes in a buffer of its own, cuts off one line at a time and writes back what
 * answer makes of it. Replies therefore leave in the order of the requests, even when a client
 * sends several lines at once. Connections refused by the listener never reach serve and get just
 * a short error.
 */
#include "server/transports/game_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <utility>

#include "base/i18n.h"
#include "server/accounts/accounts.h"
#include "server/transports/rate_limiter.h"

namespace bw {

// Already a complete line with its line feed, because serve writes it directly without going
// through answer.
const char* const TOO_LONG_REPLY = "{\"ok\": false, \"error\": \"Za dluga wiadomosc\"}\n";

namespace {

// Marked for the catalogue so that clients can translate them; the server sends them in Polish.
[[maybe_unused]] const char* const TOO_LONG_TEXT = N_("Za dluga wiadomosc");
const char* const NOT_AN_OBJECT = N_("Zły format");
const char* const NOT_JSON = N_("Niepoprawny JSON");
const char* const TOO_MANY_FROM_ADDRESS =
    N_("Za dużo połączeń z twojego adresu. Zamknij inne okna gry albo spróbuj za chwilę.");
const char* const SERVER_FULL = N_("Serwer jest teraz przeciążony. Spróbuj za chwilę.");

}  // namespace

ConnectionLimits GameServer::default_limits() {
    return ConnectionLimits::from_env(IDLE_TIMEOUT);
}

// The handler keeps a reference to the service, which must outlive this server.
GameServer::GameServer(const std::string& host, int port, GameService& service,
                       std::shared_ptr<RateLimiter> limiter, ConnectionLimits limits)
    : GameServer(
          host, port,
          [&service](const Json& request, const std::string& address) {
              return service.answer(request, address);
          },
          std::move(limiter), limits) {}

// The serving callback captures this, so the object must stay at its address while the listener
// runs. The refusal callback uses send_now, which does not wait for a slow client.
GameServer::GameServer(const std::string& host, int port, RequestHandler handler,
                       std::shared_ptr<RateLimiter> limiter, ConnectionLimits limits)
    : handler_(std::move(handler)),
      limiter_(std::move(limiter)),
      listener_(
          host, port, limits, "tcp", [this](Stream& stream, const std::string& peer) { serve(stream, peer); },
          [](Stream& stream, Listener::Refusal why) {
              Json reply =
                  error_reply(why == Listener::Refusal::PER_ADDRESS ? TOO_MANY_FROM_ADDRESS : SERVER_FULL);
              stream.send_now(dump_compact(reply) + "\n");
          }) {}

// Stops the listener while handler_ and limiter_ still exist, since serve uses both through
// answer.
GameServer::~GameServer() {
    stop();
}

void GameServer::start() {
    listener_.start();
}

void GameServer::stop() {
    listener_.stop();
}

std::string GameServer::answer(std::string_view line, const std::string& address) {
    Reply reply;
    // Asked once per line and before parsing, so malformed lines count too and a refused one costs
    // no parsing. Without a limiter every line passes.
    if (limiter_ && !limiter_->allow(address)) {
        reply = rate_limited_reply();
    } else {
        ParsedRequest parsed = parse_request(line);
        switch (parsed.problem) {
            case ParsedRequest::NOT_JSON:
                reply = error_reply(NOT_JSON);
                break;
            case ParsedRequest::NOT_OBJECT:
                reply = error_reply(NOT_AN_OBJECT);
                break;
            case ParsedRequest::NONE:
                reply = answer_request(handler_, parsed.request, address);
                break;
        }
    }
    std::string text = std::move(reply).dump();
    text += '\n';
    return text;
}

void GameServer::serve(Stream& stream, const std::string& peer) {
    const ConnectionLimits& limits = listener_.limits();
    std::string buffer;
    std::array<char, 4096> chunk;
    for (;;) {
        // The next request may be a long time coming; once it has begun, the rest must follow soon.
        auto deadline = Stream::after(limits.idle_timeout);
        bool begun = false;
        bool last = false;  // the client ended the stream after this line
        // Scans before reading, because the buffer may already hold the next request from an
        // earlier read.
        LineScan scan = scan_line(buffer);
        while (scan.kind == LineScan::INCOMPLETE) {
            if (!begun && !buffer.empty()) {
                begun = true;
                // Set once per request, so sending byte by byte gains no time. The earlier moment
                // wins: with an idle limit of 60 s and an I/O limit of 10 s, a line begun at 55 s
                // must still be complete at 60 s.
                deadline = std::min(deadline, Stream::after(limits.io_timeout));
            }
            stream.set_read_deadline(deadline);
            Stream::error_code ec;
            std::size_t n = stream.read_some(boost::asio::buffer(chunk), ec);
            if (ec == boost::asio::error::eof && !buffer.empty()) {
                // A last line without its line feed still gets its reply.
                buffer += '\n';
                scan = {LineScan::LINE, buffer.size()};
                last = true;
                break;
            }
            if (ec) return;  // end of the stream, time-out, stop or a broken connection: no reply
            buffer.append(chunk.data(), n);
            scan = scan_line(buffer);
        }
        // The end of this line has not been found, so there is no point from which to read a next
        // request, and the connection ends.
        if (scan.kind == LineScan::TOO_LONG) {
            stream.write_all(TOO_LONG_REPLY);
            stream.close_gracefully();
            return;
        }
        // The length counts the line feed: for "{}\n" it is 3, so answer gets the 2 characters
        // before it and the erase below removes all 3. Bytes after them stay for the next round.
        std::string reply = answer(std::string_view(buffer).substr(0, scan.length - 1), peer);
        buffer.erase(0, scan.length);
        if (!stream.write_all(reply)) return;
        if (last) {
            stream.close_gracefully();
            return;
        }
    }
}

}  // namespace bw
