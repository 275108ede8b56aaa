/*
 * Tests a game server that speaks JSON over TCP, one request and one reply per line. It begins
 * with the pure functions that cut a line out of a buffer and sort its text into requests and
 * problems, then runs whole servers against real loopback sockets. The fixture starts each server
 * on a port the system picks, and tests ask the server for that port before they connect.
 * Time-outs, the rate limit and the connection caps are passed in per test, as small numbers or a
 * hand-moved clock. Servers are built on the service of the inherited account fixture, so they are
 * destroyed before that fixture ends.
 */
#include "server/transports/game_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>
#include <vector>

#include "server/account_fixture.h"
#include "server/socket_client.h"
#include "server/transports/rate_limiter.h"
#include "server/transports/request_parsing.h"

namespace bw {
namespace {

using test::Client;

// ---- the pure framing and parsing ----

TEST(LineFraming, FindsLinesWithinTheLimit) {
    // clang-format off
    const struct { const char* label; std::string buffered; LineScan::Kind kind; std::size_t length; } cases[] = {
        {"nothing yet",                "",                          LineScan::INCOMPLETE, 0},
        {"half a line",                "{\"a\":",                   LineScan::INCOMPLETE, 0},
        {"one line",                   "{}\n",                      LineScan::LINE,       3},
        {"first of two",               "{}\n[]\n",                  LineScan::LINE,       3},
        {"empty line",                 "\n",                        LineScan::LINE,       1},
        {"exactly the limit",          std::string(9, 'x') + "\n",  LineScan::LINE,       10},
        {"limit reached, no feed yet", std::string(10, 'x'),        LineScan::INCOMPLETE, 0},
        {"one byte over",              std::string(10, 'x') + "\n", LineScan::TOO_LONG,   0},
        {"over without a feed",        std::string(11, 'x'),        LineScan::TOO_LONG,   0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The limit of 10 counts the line feed. Nine x and a feed are a line of length 10; ten x
        // alone are still INCOMPLETE and turn TOO_LONG with the eleventh byte, whether that is a
        // feed or another x.
        LineScan scan = scan_line(c.buffered, 10);
        EXPECT_EQ(scan.kind, c.kind) << c.label;
        // A found line's length includes its feed, so dropping that many bytes leaves the buffer
        // at the start of the next line: "{}\n[]\n" gives 3 and leaves "[]\n". The other kinds
        // report 0.
        EXPECT_EQ(scan.length, c.length) << c.label;
    }
}

// The object itself counts as the first level, so depth - 1 lists go inside it: nested(3) is
// {"a":[[]]}. The depth must be at least 1, because depth - 1 is unsigned and would wrap at 0.
std::string nested(std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// NOT_JSON is for text that is not exactly one valid value, and it also covers bad UTF-8 and
// nesting beyond MAX_DEPTH. NOT_OBJECT is for valid JSON whose top value is something else, null
// included. Brackets inside a string add no depth, so 200 of them pass.
TEST(RequestParsing, SortsTextIntoRequestsAndProblems) {
    // clang-format off
    const struct { const char* label; std::string text; ParsedRequest::Problem problem; } cases[] = {
        {"object",                    "{\"action\":\"config\"}",       ParsedRequest::NONE},
        {"white space and CR",        "  {\"action\":\"config\"}\r",   ParsedRequest::NONE},
        {"raw UTF-8",                 "{\"n\":\"Łódź\"}",              ParsedRequest::NONE},
        {"escaped UTF-8",             "{\"n\":\"\\u0141\\u00f3d\\u017a\"}", ParsedRequest::NONE},
        {"empty",                     "",                              ParsedRequest::NOT_JSON},
        {"blank",                     "   ",                           ParsedRequest::NOT_JSON},
        {"broken",                    "{nope",                         ParsedRequest::NOT_JSON},
        {"two values",                "{}{}",                          ParsedRequest::NOT_JSON},
        {"not UTF-8 outside strings", "\xff\xfe{}",                    ParsedRequest::NOT_JSON},
        {"not UTF-8 in a string",     "{\"a\":\"\xc3(\"}",             ParsedRequest::NOT_JSON},
        {"overlong encoding",         "{\"a\":\"\xc0\xaf\"}",          ParsedRequest::NOT_JSON},
        {"lone surrogate escape",     "{\"a\":\"\\ud800\"}",           ParsedRequest::NOT_JSON},
        {"list",                      "[1,2]",                         ParsedRequest::NOT_OBJECT},
        {"number",                    "42",                            ParsedRequest::NOT_OBJECT},
        {"text",                      "\"config\"",                    ParsedRequest::NOT_OBJECT},
        {"null",                      "null",                          ParsedRequest::NOT_OBJECT},
        {"deepest allowed",           nested(MAX_DEPTH),               ParsedRequest::NONE},
        {"one level deeper",          nested(MAX_DEPTH + 1),           ParsedRequest::NOT_JSON},
        {"brackets inside a string",  "{\"a\":\"" + std::string(200, '[') + "\"}", ParsedRequest::NONE},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(parse_request(c.text).problem, c.problem) << c.label;

    ParsedRequest escaped = parse_request("{\"n\":\"\\u0141\\u00f3d\\u017a\"}");
    EXPECT_EQ(escaped.request["n"], "Łódź");
}

// ---- the server on real sockets ----

ConnectionLimits quick_limits() {
    // Short enough for a test to wait until the server hangs up by itself; the other limits keep
    // their defaults.
    ConnectionLimits limits;
    limits.idle_timeout = 0.2;
    limits.io_timeout = 0.2;
    return limits;
}

// Owns the servers of one test. They are held by pointer, so a reference returned by serve() stays
// valid when a later call makes the vector grow.
class GameServerTest : public test::AccountTest {
  protected:
    void TearDown() override {
        // The servers go first because they were built on service_, which belongs to the base
        // fixture, and could still be answering a client while the base class takes its state
        // down.
        servers_.clear();
        AccountTest::TearDown();
    }

    // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
    // running server; server.port() tells the chosen one.
    GameServer& serve(ConnectionLimits limits = ConnectionLimits{IDLE_TIMEOUT},
                      std::shared_ptr<RateLimiter> limiter = nullptr) {
        servers_.push_back(
            std::make_unique<GameServer>("127.0.0.1", 0, *service_, std::move(limiter), limits));
        servers_.back()->start();
        return *servers_.back();
    }
    // Puts the test's own handler in place of the account service. The server outlasts the test
    // body, so no request may arrive once the locals that the handler captured by reference are
    // gone.
    GameServer& serve_with(RequestHandler handler, ConnectionLimits limits = ConnectionLimits{IDLE_TIMEOUT}) {
        servers_.push_back(std::make_unique<GameServer>("127.0.0.1", 0, std::move(handler), nullptr, limits));
        servers_.back()->start();
        return *servers_.back();
    }

    std::vector<std::unique_ptr<GameServer>> servers_;
};

TEST_F(GameServerTest, AnswersEachLineInOrderWithUnescapedUtf8) {
    GameServer& server = serve();
    // Because one write carries three lines, the server must keep what it has read beyond the
    // first line feed and serve it afterwards, not drop it.
    Client c(server.port());
    // Three requests in one write: a raw UTF-8 line and a \u-escaped one get the same treatment.
    c.send(
        "{\"action\":\"config\"}\n"
        "{\"action\":\"request_code\",\"email\":\"józef@example.com\"}\n"
        "{\"action\":\"request_code\",\"email\":\"zo\\u00e9@example.com\"}\n");
    // Declarators are initialised from left to right, so the three reads take the replies in the
    // order in which they arrive.
    auto first = c.line(), second = c.line(), third = c.line();
    ASSERT_TRUE(first && second && third);
    Json config = Json::parse(*first);
    EXPECT_EQ(config["ok"], true);
    EXPECT_TRUE(config.contains("config"));
    EXPECT_NE(second->find("\"email\":\"józef@example.com\""), std::string::npos) << *second;
    EXPECT_NE(third->find("\"email\":\"zoé@example.com\""), std::string::npos)
        << "written unescaped: " << *third;
    EXPECT_FALSE(mail_.last("józef@example.com").empty());
    EXPECT_FALSE(mail_.last("zoé@example.com").empty());

    // A game action through the account layer, on the same connection.
    std::string session = sign_up("gracz@example.com", "Gracz")["session"];
    Json club =
        c.request({{"action", "new_game"}, {"session", session}, {"name", "\u0141\u00f3d\u017a nocą"}});
    ASSERT_EQ(club["ok"], true) << club.dump();
    EXPECT_EQ(club["club"]["name"], "Łódź nocą");
    Json state = c.request({{"action", "state"}, {"session", session}});
    EXPECT_EQ(state["club"]["name"], "Łódź nocą");
}

// The cases share one connection, so each reply also shows that the bad line before it left the
// stream in step. The last two cases are well-formed objects: they get past the parser and are
// refused for want of a login.
TEST_F(GameServerTest, BadLinesGetTheirReplyAndTheConnectionStays) {
    GameServer& server = serve();
    Client c(server.port());
    // clang-format off
    const struct { const char* label; std::string line; const char* error; } cases[] = {
        {"empty line",            "",                                  "Niepoprawny JSON"},
        {"broken JSON",           "{\"action\":",                      "Niepoprawny JSON"},
        {"not UTF-8",             "{\"action\":\"\xc3(\"}",            "Niepoprawny JSON"},
        {"nested too deep",       nested(200),                         "Niepoprawny JSON"},
        {"a list",                "[{\"action\":\"config\"}]",         "Zły format"},
        {"a number",              "42",                                "Zły format"},
        {"no action",             "{}",                                "Zaloguj się, żeby grać."},
        {"game action, no login", "{\"action\":\"state\"}",            "Zaloguj się, żeby grać."},
    };
    // clang-format on
    for (const auto& k : cases) {
        c.send(k.line + "\n");
        auto line = c.line();
        ASSERT_TRUE(line) << k.label << ": connection closed";
        Json reply = Json::parse(*line);
        EXPECT_EQ(reply["ok"], false) << k.label;
        EXPECT_EQ(reply["error"], k.error) << k.label;
    }
    c.send("{\"action\":\"config\"}\r\n");
    // When no reply comes, the text "null" is parsed instead, so the comparison fails with its
    // message and no empty optional is dereferenced.
    EXPECT_EQ(Json::parse(c.line().value_or("null"))["ok"], true)
        << "a CR before the line feed is white space";

    // The last line may come without its line feed when the client ends its side.
    c.send("{\"action\":\"config\"}");
    // Closes only the sending direction, so the reply to the unfinished last line can still be
    // read.
    c.end_writing();
    EXPECT_EQ(Json::parse(c.line().value_or("null"))["ok"], true);
    EXPECT_TRUE(c.closed_without_reply());
}

TEST_F(GameServerTest, LineLengthLimit) {
    GameServer& server = serve();
    const std::string request = "{\"action\":\"config\"}";
    {
        Client c(server.port());
        // The request takes 19 bytes, so 8192 - 19 - 1 = 8172 blanks and the feed bring the line
        // to exactly MAX_LINE. Blanks after the object are JSON white space and do not change the
        // request.
        c.send(request + std::string(MAX_LINE - request.size() - 1, ' ') + "\n");  // 8192 bytes with its feed
        Json reply = Json::parse(c.line().value_or("null"));
        EXPECT_EQ(reply["ok"], true);
    }
    // One byte over tests the boundary; 100,000 over leaves much input unread when the server
    // gives up. Closing a TCP socket with unread input can send a reset, which may destroy the
    // reply before the client has read it.
    for (std::size_t extra : {std::size_t{1}, std::size_t{100'000}}) {
        Client c(server.port());
        c.send(request + std::string(MAX_LINE - request.size() - 1 + extra, ' ') + "\n");
        // The fixed bytes, then the end of the connection; the unread rest must not turn it into a reset.
        EXPECT_EQ(c.rest(), TOO_LONG_REPLY) << extra << " bytes over";
    }
    // Compared as bytes and not as JSON, so the spacing and the closing line feed are fixed as
    // well.
    EXPECT_EQ(std::string(TOO_LONG_REPLY), "{\"ok\": false, \"error\": \"Za dluga wiadomosc\"}\n");
}

TEST_F(GameServerTest, HandlerErrorsBecomeServerErrorReplies) {
    // The handler runs on the server's side while the test thread waits for replies, so whatever
    // both touch is atomic.
    std::atomic<int> calls{0};
    std::atomic<bool> address_ok{true};
    GameServer& server = serve_with([&](const Json& request, const std::string& address) -> Json {
        // The flag starts true and can only drop, so a single wrong address in either call fails
        // the check at the end.
        if (address != "127.0.0.2") address_ok = false;
        // calls++ yields the old value, so the first request throws and the second is echoed.
        if (calls++ == 0) throw std::runtime_error("dysk pełny");
        return {{"ok", true}, {"echo", request}};
    });
    // The client uses a second loopback address, different from the one the server listens on, so
    // the handler cannot pass by reporting the server's own address.
    Client c(server.port(), "127.0.0.2");
    Json failed = c.request({{"action", "state"}});
    EXPECT_EQ(failed, Json({{"ok", false}, {"error", "Błąd serwera: dysk pełny"}}));
    Json next = c.request({{"action", "state"}});
    EXPECT_EQ(next["ok"], true) << "the connection survives a failed request";
    EXPECT_TRUE(address_ok) << "the handler gets the peer's address";
}

TEST_F(GameServerTest, SilentAndStalledClientsAreDisconnectedWithoutReply) {
    // Both time-outs have the same value, so the cases below do not depend on which of the two
    // ends a given wait.
    GameServer& server = serve(quick_limits());
    {
        Client silent(server.port());
        EXPECT_TRUE(silent.closed_without_reply());
    }
    {
        Client stalled(server.port());
        stalled.send("{\"action\":\"con");
        EXPECT_TRUE(stalled.closed_without_reply());
    }
    {
        Client done(server.port());
        // A served request must not free the client from the time-out: the silence after the reply
        // ends the connection too.
        EXPECT_EQ(done.request({{"action", "config"}})["ok"], true);
        EXPECT_TRUE(done.closed_without_reply()) << "idle after a request";
    }
}

TEST_F(GameServerTest, RateLimitedRequestsKeepTheConnection) {
    double now = 100;
    // The bucket holds 3 tokens and gains 1 per second of the fake clock. While the clock stands
    // at 100, requests 0 to 2 use the tokens up, and 3 and 4 are refused however slowly the test
    // runs.
    auto limiter = std::make_shared<RateLimiter>(1.0, 3.0, [&now] { return now; });
    GameServer& server = serve(ConnectionLimits{IDLE_TIMEOUT}, limiter);
    Client c(server.port());
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "{\"action\":\"config\"}\n";
    c.send(five);
    for (int i = 0; i < 5; ++i) {
        Json reply = Json::parse(c.line().value_or("null"));
        if (i < 3) {
            EXPECT_EQ(reply["ok"], true) << i;
        } else {
            EXPECT_EQ(reply, Json({{"ok", false}, {"error", RATE_LIMITED_ERROR}, {"rate_limited", true}}))
                << i;
        }
    }
    // One second adds one token, enough for the single request below. The clock moves only after
    // all five replies are in, so no request is reading it meanwhile.
    now += 1;
    EXPECT_EQ(c.request({{"action", "config"}})["ok"], true) << "served again once the bucket refilled";
}

TEST_F(GameServerTest, CapsConnectionsPerAddressAndInAll) {
    ConnectionLimits limits{IDLE_TIMEOUT};
    limits.max_per_address = 2;
    limits.max_connections = 3;
    GameServer& server = serve(limits);
    auto served = [](Client& c) { return c.request({{"action", "config"}}).value("ok", false); };

    auto first = std::make_unique<Client>(server.port());
    Client second(server.port());
    // A reply proves that the server has taken the connection on. Without these two requests the
    // third client could arrive before the first two were counted.
    ASSERT_TRUE(served(*first));
    ASSERT_TRUE(served(second));
    {
        Client third(server.port());
        // The client sends nothing: the refusal comes by itself, and then the connection closes.
        Json refusal = Json::parse(third.line().value_or("null"));
        EXPECT_EQ(refusal["ok"], false);
        EXPECT_EQ(refusal["error"],
                  "Za dużo połączeń z twojego adresu. Zamknij inne okna gry albo spróbuj za chwilę.");
        EXPECT_TRUE(third.closed_without_reply());
    }
    Client elsewhere(server.port(), "127.0.0.2");
    EXPECT_TRUE(served(elsewhere)) << "another address has its own count";
    {
        // Two clients from the first address and one from the second fill the total of 3, so a
        // third address is refused although it has no connection of its own. The client refused
        // earlier no longer holds a place.
        Client over(server.port(), "127.0.0.3");
        Json refusal = Json::parse(over.line().value_or("null"));
        EXPECT_EQ(refusal["error"], "Serwer jest teraz przeciążony. Spróbuj za chwilę.");
    }

    // A closed connection gives its place back.
    first.reset();
    // The server notices the closed socket a little later, so the count is polled until it drops
    // from 2 to 1. Connecting at once could still meet the old count.
    EXPECT_TRUE(test::eventually([&] { return server.connections_of("127.0.0.1") == 1; }));
    Client again(server.port());
    EXPECT_TRUE(served(again));
}

TEST_F(GameServerTest, StopEndsEveryConnectionAndFreesThePort) {
    GameServer& server = serve();  // idle time-out of 600 s: only the stop can end these
    const int port = server.port();
    // Three states that the stop must end: nothing sent yet, half a line sent, and a request
    // already served.
    Client idle(port), mid_line(port), served(port);
    mid_line.send("{\"action\":");
    EXPECT_EQ(served.request({{"action", "config"}})["ok"], true);
    // No start() is needed for this clash, because the constructor itself binds the port.
    EXPECT_THROW(GameServer("127.0.0.1", port, *service_), boost::system::system_error) << "port busy";

    server.stop();
    EXPECT_TRUE(idle.closed_without_reply());
    EXPECT_TRUE(mid_line.closed_without_reply());
    EXPECT_TRUE(served.closed_without_reply());
    EXPECT_TRUE(test::refused(port));
    server.stop();  // twice is harmless

    // A restart binds the same port at once, connections of the old server notwithstanding.
    GameServer restarted("127.0.0.1", port, *service_);
    restarted.start();
    Client c(port);
    EXPECT_EQ(c.request({{"action", "config"}})["ok"], true);
}

}  // namespace
}  // namespace bw
