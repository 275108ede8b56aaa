/*
 * Checks the Minecraft status code from the smallest piece up to the whole: VarInts, the
 * flattening of the description text, the decoding of one payload, a ping over a loopback socket,
 * and last the caching and configurable Status. Requests and answers are built as raw bytes by the
 * helpers at the top, so a socket test can compare what was sent byte for byte. Two error types
 * run through it all: MinecraftConnectionError for data that ends early or never comes, and
 * MinecraftDataError for data that came but is wrong. The Status tests mostly swap clock and
 * pinger for fakes that record calls, so half a minute passes without waiting.
 */
#include "server/services/minecraft_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback.h"

namespace bw {
namespace {

using test::LoopbackServer;

// Taking integers avoids a narrowing cast at each call for values above 0x7F. Each value adds
// exactly one char, so a 0x00 counts as a byte and does not end the string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// A status response as a server sends it: length, packet id 0, the JSON as a string.
std::string response_for(const std::string& json) {
    // The zero byte needs the count-and-char constructor, because the literal "\0" would convert
    // to an empty string. The two lengths nest: the inner one counts the JSON only, the outer one
    // also counts the packet id and the inner length. For the JSON {} the payload is 00 02 7B 7D
    // and the whole answer 04 00 02 7B 7D.
    std::string payload = std::string(1, '\0') + write_varint(static_cast<std::int64_t>(json.size())) + json;
    return write_varint(static_cast<std::int64_t>(payload.size())) + payload;
}

// What the client sends to 127.0.0.1:port, written out by hand: the handshake (id 0, protocol -1,
// host, port, next state 1) and the empty status request.
std::string expected_request(int port) {
    // The leading 0x13 is the handshake length, 19: id 1, protocol 5, host length 1, host 9, port
    // 2, next state 1. It holds only for a nine-character host. The port goes high byte first, so
    // 25565 becomes 63 DD. The closing 01 00 is the second packet, one byte long, with id 0.
    return bytes({0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09}) + "127.0.0.1" +
           bytes({(port >> 8) & 0xFF, port & 0xFF, 0x01}) + bytes({0x01, 0x00});
}

// The blank after "Witaj" sits in the first component and the codes stand in front of each text,
// so the right result, "Witaj w klubie", needs both the joining and the removal of codes without
// any trimming.
constexpr const char* GOOD_ANSWER =
    R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":20,"online":3},)"
    R"("description":{"text":"§aWitaj ","extra":[{"text":"§lw klubie"}]}})";

// ---- VarInt ----

TEST(MinecraftVarInt, WritesAndReadsBackTheUnsigned32BitValue) {
    // clang-format off
    const struct { const char* label; std::int64_t value; std::string want; } cases[] = {
        {"zero",           0,                 bytes({0x00})},
        {"largest 1 byte", 127,               bytes({0x7F})},
        {"smallest 2",     128,               bytes({0x80, 0x01})},
        {"300",            300,               bytes({0xAC, 0x02})},
        {"2^31 - 1",       2147483647,        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
        {"2^31",           2147483648LL,      bytes({0x80, 0x80, 0x80, 0x80, 0x08})},
        {"-1",             -1,                bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Puts the label of the current row into each failure message below, since all rows share
        // the same assertions.
        SCOPED_TRACE(c.label);
        // Seven bits go into each byte, lowest first, with the top bit set while more follow. 300
        // is 2 * 128 + 44, so it becomes AC (44 with the top bit) and 02. -1 is written as 2^32 -
        // 1: four bytes carry 28 one bits and the fifth the last four, 0F.
        EXPECT_EQ(write_varint(c.value), c.want);
        // The tail proves that the reader finds the end of the number by the continue bit and not
        // by the end of the data.
        std::string stream = c.want + "rest";
        std::size_t pos = 0;
        // The result is unsigned, so the bytes written for -1 read back as 4294967295. A length of
        // -1 therefore shows up as a huge number, which an upper limit can refuse.
        EXPECT_EQ(read_varint(stream, pos), static_cast<std::uint32_t>(c.value));
        EXPECT_EQ(pos, c.want.size()) << "reading stops after the last byte";
    }
}

// Five bytes carry 35 bits, enough for any 32-bit value, so a fifth byte that still continues is a
// data error at once, even when no sixth byte is there. Running out before that is a connection
// error, as more bytes might have followed.
TEST(MinecraftVarInt, ReadErrorsTellTheEndOfDataFromAnOverlongNumber) {
    // clang-format off
    const struct { const char* label; std::string data; bool data_error; const char* message; } cases[] = {
        {"empty",                 "",                                         false, "koniec danych"},
        {"ends after a continue", bytes({0x80}),                              false, "koniec danych"},
        {"ends after four",       bytes({0xFF, 0xFF, 0xFF, 0xFF}),            false, "koniec danych"},
        {"sixth byte",            bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true,  "za długi varint"},
        {"fifth still continues", bytes({0x80, 0x80, 0x80, 0x80, 0x80}),      true,  "za długi varint"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t pos = 0;
        try {
            read_varint(c.data, pos);
            // Reached only if nothing was thrown. Without it a reader that accepts the bad bytes
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const MinecraftDataError& e) {
            // The handler that runs shows which type was thrown, and the flag says which one the
            // row wants, so the right message on the wrong type still fails.
            EXPECT_TRUE(c.data_error);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const MinecraftConnectionError& e) {
            EXPECT_FALSE(c.data_error);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// ---- the message of the day ----

TEST(MinecraftDescription, PlainTextJoinsComponentsAndDropsCodes) {
    // clang-format off
    const struct { const char* label; const char* json; const char* want; } cases[] = {
        {"a text",                 R"("Klub otwarty")",                                          "Klub otwarty"},
        {"code then word, extra with blank, code, word",
                                   R"({"text":"§aHello","extra":[{"text":" §lWorld"}]})",        "Hello World"},
        {"a list",                 R"(["a", {"text":"b"}, "c"])",                                "abc"},
        {"nested extra",           R"({"text":"1","extra":[{"text":"2","extra":["3",["4"]]}]})", "1234"},
        {"extra without text",     R"({"extra":["x","y"]})",                                     "xy"},
        {"extra not a list",       R"({"text":"a","extra":"b"})",                                "a"},
        {"several codes",          R"("§4§l§nCzerwony")",                                        "Czerwony"},
        {"code on a Polish letter",R"("§żab")",                                                  "ab"},
        {"Polish letters kept",    R"("Zażółć gęślą jaźń")",                                     "Zażółć gęślą jaźń"},
        {"code across parts",      R"(["x§", "ay"])",                                            "xy"},
        {"sign at the very end",   R"("koniec§")",                                               "koniec"},
        {"number as text",         R"({"text":5})",                                              "5"},
        {"a number",               R"(42)",                                                      ""},
        {"null",                   R"(null)",                                                    ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A code is the sign § plus the one character after it, counted in characters: "§żab"
        // gives "ab", with both bytes of ż gone. Codes are matched on the joined text, so "x§"
        // followed by "ay" gives "xy". A number counts as text only as the value of "text"; a bare
        // 42 or null gives nothing.
        EXPECT_EQ(plain_text(Json::parse(c.json)), c.want);
    }
}

// The limit applies to characters of the text that is left once the codes are out, so neither the
// byte count nor the raw length decides where the cut falls.
TEST(MinecraftDescription, MotdIsCutTo200CharactersNotBytes) {
    auto motd_of = [](const std::string& text) {
        // The string length says 1 whatever the JSON measures, so these tests also rely on
        // decode_status reading that number without cutting the JSON to it.
        return decode_status(std::string(1, '\0') + write_varint(1) + Json{{"description", text}}.dump())
            .motd;
    };
    std::string z;  // "ż" is two bytes
    for (int i = 0; i < 250; ++i)
        z += "ż";
    std::string cut = motd_of(z);
    // The input has 250 characters in 500 bytes. 200 characters of two bytes make 400; a cut at
    // 200 bytes would keep only 100 of them.
    EXPECT_EQ(cut.size(), 400u);
    EXPECT_EQ(cut, z.substr(0, 400));

    // 150 codes are 300 characters. Cutting to 200 before removing codes would leave nothing but
    // codes, and so an empty result instead of 200 times x.
    std::string coded;
    for (int i = 0; i < 150; ++i)
        coded += "§a";
    EXPECT_EQ(motd_of(coded + std::string(210, 'x')), std::string(200, 'x')) << "codes are not characters";
    // The boundary itself: a text of exactly 200 characters comes back whole.
    EXPECT_EQ(motd_of(std::string(200, 'y')), std::string(200, 'y'));
}

TEST(MinecraftDescription, DeeplyNestedComponentsDoNotExhaustTheStack) {
    // Far deeper than a call per level could be expected to survive on an ordinary thread stack,
    // so parsing, walking and destroying the value all have to cope with the depth.
    const int depth = 100000;
    std::string json =
        R"({"description":)" + std::string(depth, '[') + R"("deep")" + std::string(depth, ']') + "}";
    LiveState state = decode_status(std::string(1, '\0') + write_varint(1) + json);
    // Too much nesting is not an error: decoding succeeds and the text under the limit is left
    // out.
    EXPECT_EQ(state.motd, "") << "parts below the depth limit add nothing";
}

// ---- decoding the answer ----

TEST(MinecraftDecode, ShapeOfTheAnswer) {
    struct Case {
        const char* label;
        std::string json;
        bool ok;
        // In the order version, online, max, motd, although the JSON in GOOD_ANSWER names max
        // before online. Rows that must fail leave it at its defaults and it is not compared.
        LiveState want;
    };
    // clang-format off
    const Case cases[] = {
        {"full answer",           GOOD_ANSWER,                                          true,  {"1.21.4", 3, 20, "Witaj w klubie"}},
        {"members missing",       R"({})",                                              true,  {"", 0, 0, ""}},
        {"nulls count as missing",R"({"version":null,"players":{"online":null}})",      true,  {"", 0, 0, ""}},
        {"float counts",          R"({"players":{"online":2.0,"max":10}})",             true,  {"", 2, 10, ""}},
        {"top level a list",      R"([1,2])",                                           false, {}},
        {"players a text",        R"({"players":"many"})",                              false, {}},
        {"online a text",         R"({"players":{"online":"5","max":10}})",             false, {}},
        {"version a text",        R"({"version":"1.20"})",                              false, {}},
        {"version name a number", R"({"version":{"name":120}})",                        false, {}},
        {"huge player count",     R"({"players":{"online":18446744073709551615}})",     false, {}},
        {"malformed JSON",        R"({"version":)",                                     false, {}},
        {"not UTF-8",             "{\"description\":\"\xC3\x28\"}",                     false, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Here the inner length is the true one, so a refusal can only come from the JSON itself.
        std::string payload =
            std::string(1, '\0') + write_varint(static_cast<std::int64_t>(c.json.size())) + c.json;
        if (c.ok) {
            // Missing and null members fall back to an empty text or 0, and 2.0 is taken as the
            // count 2.
            EXPECT_EQ(decode_status(payload), c.want);
        } else {
            // A member that is present with the wrong type is refused, not replaced by a default.
            // The huge count is 2^64 - 1, which a 64-bit unsigned number holds but a player count
            // may not. In the last row C3 announces a two-byte character and 28 cannot continue
            // one.
            EXPECT_THROW(decode_status(payload), MinecraftDataError);
        }
    }
    // An empty payload ends before the packet id, so it counts as data that ran out, not as wrong
    // data.
    EXPECT_THROW(decode_status(""), MinecraftConnectionError) << "no packet id";
}

// ---- the exchange over a socket ----

TEST(MinecraftPing, SendsHandshakeAndStatusRequestAndReadsTheAnswer) {
    test::Record record;
    // The handler needs the port to know how many bytes to expect, but the port exists only once
    // the server does. It is atomic because the handler runs on another thread while this one
    // waits in ping, and it is set before the first connection.
    std::atomic<int> port{0};
    LoopbackServer server([&](int fd, int index) {
        // Reads the full 22 bytes or so of the request before answering, so the record holds both
        // packets even if they arrive separately.
        record.add(index, test::read_bytes(fd, expected_request(port).size()));
        test::write_all(fd, response_for(GOOD_ANSWER));
    });
    port = server.port();

    LiveState state = ping("127.0.0.1", server.port(), 1.0);
    // An assertion that ends the test, because the next line indexes the record. It also shows
    // that one ping makes one connection.
    ASSERT_EQ(record.seen().size(), 1u);
    EXPECT_EQ(record.seen()[0].second, expected_request(server.port()));
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // several macro arguments.
    EXPECT_EQ(state, (LiveState{"1.21.4", 3, 20, "Witaj w klubie"}));
}

TEST(MinecraftPing, AcceptsAHostNameAndIPv6) {
    // One byte is enough to know that the client has begun to ask. The handler then waits for the
    // client to close, since closing a TCP socket with unread request bytes can reset the
    // connection and lose the answer.
    LoopbackServer v4([](int fd, int) {
        test::read_bytes(fd, 1);
        test::write_all(fd, response_for(GOOD_ANSWER));
        test::wait_for_close(fd);
    });
    // The name may also resolve to ::1, where this server does not listen, so the ping has to end
    // up at the IPv4 address.
    EXPECT_EQ(ping("localhost", v4.port(), 1.0).online, 3);

    LoopbackServer v6(
        [](int fd, int) {
            test::read_bytes(fd, 1);
            test::write_all(fd, response_for(GOOD_ANSWER));
            test::wait_for_close(fd);
        },
        true);
    // The flag given to this server makes it listen on the IPv6 loopback address, which the ping
    // reaches by its plain literal.
    EXPECT_EQ(ping("::1", v6.port(), 1.0).max, 20);
}

// What a ping may end in: a state, a MinecraftConnectionError or a MinecraftDataError.
enum class Outcome { Ok, Communication, Data };

TEST(MinecraftPing, AnswersThatBreakTheProtocol) {
    // Sized so that the outer length is 262144: the JSON is 16 + 262122 + 2 = 262140 bytes, its
    // own length takes 3 and the packet id 1. Changing the member name or the filler count breaks
    // the sum.
    std::string exact_body = R"({"description":")" + std::string(262122, 'a') + R"("})";
    std::string exact = response_for(exact_body);
    // The 3 is the outer length prefix, which the limit does not count. If the fixture drifted,
    // the row for the exact limit would test something else without notice.
    ASSERT_EQ(exact.size(), 3 + 262144u) << "the fixture must fill the limit exactly";
    std::string full = response_for(GOOD_ANSWER);

    struct Case {
        const char* label;
        std::string answer;
        Outcome outcome;
        // Searched for inside the error text, so a row may give just the telling piece, such as
        // the member name "players.online". It is not used for rows that succeed.
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"well formed",              full,                                                     Outcome::Ok,            ""},
        {"exactly the limit",        exact,                                                    Outcome::Ok,            ""},
        {"length 0",                 bytes({0x00}),                                            Outcome::Data,          "zła długość odpowiedzi"},
        {"length 262145",            write_varint(262145) + std::string(100, 'x'),             Outcome::Data,          "zła długość odpowiedzi"},
        {"length -1",                bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),                    Outcome::Data,          "zła długość odpowiedzi"},
        {"overlong length",          bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),              Outcome::Data,          "za długi varint"},
        {"closed without an answer", "",                                                       Outcome::Communication, "koniec danych"},
        {"closed inside the length", bytes({0x80}),                                            Outcome::Communication, "koniec danych"},
        {"truncated body",           full.substr(0, full.size() / 2),                          Outcome::Communication, "koniec danych"},
        {"malformed JSON",           response_for(R"({"players":{"online":)"),                Outcome::Data,          "zły JSON"},
        {"JSON of the wrong shape",  response_for(R"({"players":{"online":"dużo"}})"),         Outcome::Data,          "players.online"},
    };
    // clang-format on
    std::atomic<int> port{0};
    // Connection i is case i: the cases run one after another.
    LoopbackServer server([&](int fd, int index) {
        // The request is read in full and the handler returns after writing, so the client meets
        // the end of the data and not a time-out or a reset.
        test::read_bytes(fd, expected_request(port).size());
        // The array is declared before the server and so outlives it. The index is right only
        // while each row makes exactly one connection; a retry inside ping would shift all later
        // rows.
        test::write_all(fd, cases[index].answer);
    });
    port = server.port();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // The row with length 262145 sends just 100 bytes after it and still expects the
            // length error, so the length has to be judged before the body is awaited.
            LiveState state = ping("127.0.0.1", server.port(), 1.0);
            EXPECT_EQ(c.outcome, Outcome::Ok);
            // Also holds for the row at the limit, whose 262122 letters are cut down to the 200
            // the message of the day may have.
            EXPECT_FALSE(state.motd.empty());
        } catch (const MinecraftDataError& e) {
            EXPECT_EQ(c.outcome, Outcome::Data) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const MinecraftConnectionError& e) {
            EXPECT_EQ(c.outcome, Outcome::Communication) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(MinecraftPing, SilentSlowAndAbsentServersAreCommunicationErrors) {
    // Accepts and never answers, so only the time-out of 0.2 seconds can end the ping.
    LoopbackServer silent([](int fd, int) { test::wait_for_close(fd); });
    EXPECT_THROW(ping("127.0.0.1", silent.port(), 0.2), MinecraftConnectionError);

    // Starts the answer, then stalls longer than the time-out.
    LoopbackServer slow([](int fd, int) {
        test::read_bytes(fd, 1);
        std::string answer = response_for(GOOD_ANSWER);
        // Ten bytes cover the outer length and the start of the body, so the client knows how much
        // is missing and stalls in the middle of the body.
        test::write_all(fd, answer.substr(0, 10));
        test::wait_for_close(fd);
    });
    EXPECT_THROW(ping("127.0.0.1", slow.port(), 0.2), MinecraftConnectionError);

    // No one listens here, so the failure comes from connecting and not from reading.
    EXPECT_THROW(ping("127.0.0.1", test::refused_port(), 0.2), MinecraftConnectionError);
}

// ---- Status: cache and settings ----

struct FakeClock {
    // Seconds, moved only by the tests. The returned function holds a pointer to this object, so
    // the clock has to be declared before the Status that uses it.
    double now = 5000.0;
    Status::Clock fn() {
        return [this] { return now; };
    }
};

// Counts the pings and answers with `state`, or fails when it is absent.
struct FakeServer {
    std::atomic<int> pings{0};
    std::optional<LiveState> state = LiveState{"1.21.4", 3, 20, "Witaj"};
    // The address of the latest ping, kept so that a test can check where Status meant to connect.
    std::string host;
    int port = 0;
    Status::Pinger fn() {
        return [this](const std::string& h, int p, double) {
            ++pings;
            host = h;
            port = p;
            // An unreachable server is played by the same exception a real ping throws, so the
            // conversion to an absent answer in Status is tested too.
            if (!state) throw MinecraftConnectionError("brak odpowiedzi w czasie");
            return *state;
        };
    }
};

TEST(MinecraftStatus, AsksAtMostOncePerHalfMinuteAbsentAnswersIncluded) {
    // Traced by age: the answer from 5000 is still used at 5029.9 and replaced at 5030. The absent
    // answer from 5030 is still used at 5059 and replaced at 5060.
    FakeClock clock;
    FakeServer mc;
    Status status({}, "brightwick.pl", clock.fn(), mc.fn());

    EXPECT_EQ(status.live(), mc.state);
    clock.now += 29.9;
    // From here a new ping would yield nothing, so a value from live() can only be the cached one.
    mc.state.reset();
    EXPECT_TRUE(status.live().has_value()) << "still the cached answer";
    EXPECT_EQ(mc.pings, 1);

    clock.now += 0.1;
    EXPECT_FALSE(status.live().has_value());
    EXPECT_EQ(mc.pings, 2);
    clock.now += 29.0;
    // The reverse of the step above: the server is back, and an absent answer proves that no ping
    // was made.
    mc.state = LiveState{"1.21.5", 0, 20, ""};
    EXPECT_FALSE(status.live().has_value()) << "the absent answer is cached too";
    EXPECT_EQ(mc.pings, 2);

    clock.now += 1.0;
    EXPECT_EQ(status.live(), mc.state);
    EXPECT_EQ(mc.pings, 3);
    // With an empty environment the ping goes to this machine on the default port, not to the
    // public domain.
    EXPECT_EQ(mc.host, "127.0.0.1");
    EXPECT_EQ(mc.port, 25565);
}

TEST(MinecraftStatus, ConcurrentCallersShareOnePing) {
    FakeClock clock;
    std::atomic<int> pings{0};
    Status status({}, "brightwick.pl", clock.fn(), [&](const std::string&, int, double) {
        ++pings;
        // Keeps the first ping running long enough for the other threads to arrive during it. One
        // that comes later still finds the answer fresh, as the fake clock stands still.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return LiveState{"1.21.4", 1, 2, "x"};
    });
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (status.live()) ++answered;
        });
    // Joined before the counters are read and before the objects the threads refer to go out of
    // scope.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(pings, 1);
    // Callers that arrive during the ping must wait for its result; returning an absent answer to
    // them would keep the ping count at 1 but fail here.
    EXPECT_EQ(answered, 8);
}

TEST(MinecraftStatus, ASilentServerIsAbsentAndAskedAgainOnlyAfterTheCache) {
    LoopbackServer silent([](int fd, int) { test::wait_for_close(fd); });
    FakeClock clock;
    // The wrapper drops the time-out that Status passes and uses 0.2 seconds, so each miss ends
    // quickly.
    Status status({{"BW_MINECRAFT_PORT", std::to_string(silent.port())}}, "brightwick.pl", clock.fn(),
                  [](const std::string& host, int port, double) { return ping(host, port, 0.2); });
    EXPECT_FALSE(status.live().has_value());
    EXPECT_FALSE(status.live().has_value());
    EXPECT_EQ(silent.accepted(), 1);
    // Brings the age exactly to the limit, which already counts as expired.
    clock.now += minecraft::CACHE_SECONDS;
    EXPECT_FALSE(status.live().has_value());
    EXPECT_EQ(silent.accepted(), 2);
}

TEST(MinecraftStatus, SettingsFromTheEnvironment) {
    struct Case {
        const char* label;
        Environment env;
        std::string domain;
        bool enabled;
        int port;
        std::string join;
    };
    // clang-format off
    const Case cases[] = {
        {"defaults",             {},                                     "brightwick.pl", true,  25565, "brightwick.pl"},
        {"off",                  {{"BW_MINECRAFT", "off"}},              "brightwick.pl", false, 25565, "brightwick.pl"},
        {"0",                    {{"BW_MINECRAFT", "0"}},                "brightwick.pl", false, 25565, "brightwick.pl"},
        {"no",                   {{"BW_MINECRAFT", "no"}},               "brightwick.pl", false, 25565, "brightwick.pl"},
        {"Nie",                  {{"BW_MINECRAFT", "Nie"}},              "brightwick.pl", false, 25565, "brightwick.pl"},
        {"OFF with blanks",      {{"BW_MINECRAFT", " OFF \n"}},          "brightwick.pl", false, 25565, "brightwick.pl"},
        {"anything else is on",  {{"BW_MINECRAFT", "tak"}},              "brightwick.pl", true,  25565, "brightwick.pl"},
        {"other port",           {{"BW_MINECRAFT_PORT", "25570"}},       "brightwick.pl", true,  25570, "brightwick.pl:25570"},
        {"port with blanks",     {{"BW_MINECRAFT_PORT", " 25566 "}},     "brightwick.pl", true,  25566, "brightwick.pl:25566"},
        {"port not a number",    {{"BW_MINECRAFT_PORT", "abc"}},         "brightwick.pl", true,  25565, "brightwick.pl"},
        {"port a fraction",      {{"BW_MINECRAFT_PORT", "25570.5"}},     "brightwick.pl", true,  25565, "brightwick.pl"},
        {"port negative",        {{"BW_MINECRAFT_PORT", "-25570"}},      "brightwick.pl", true,  25565, "brightwick.pl"},
        {"port out of range",    {{"BW_MINECRAFT_PORT", "70000"}},       "brightwick.pl", true,  25565, "brightwick.pl"},
        {"port given as default",{{"BW_MINECRAFT_PORT", "25565"}},       "brightwick.pl", true,  25565, "brightwick.pl"},
        {"no domain",            {{"BW_MINECRAFT_PORT", "25570"}},       "",              true,  25570, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeServer mc;
        // Without a clock Status falls back to its own. The pinger stays a fake, so no row touches
        // a real server.
        Status status(c.env, c.domain, nullptr, mc.fn());
        // The switch is compared without surrounding blanks and without regard to case, so " OFF
        // \n" and "Nie" both turn the section off. An unknown word such as "tak" leaves it on.
        EXPECT_EQ(status.enabled(), c.enabled);
        // The whole text must be a port number. "25570.5" is not read as 25570 but dropped for the
        // default, like 70000, which is above 65535.
        EXPECT_EQ(status.port(), c.port);
        // The port is added only when it differs from the default, and without a domain there is
        // no address at all, even with another port set.
        EXPECT_EQ(status.join_address(), c.join);
        EXPECT_EQ(status.status_host(), "127.0.0.1");
        EXPECT_EQ(status.info_for_page().has_value(), c.enabled);
        // Checked after info_for_page, the one call above that may ask the server.
        EXPECT_EQ(mc.pings, c.enabled ? 1 : 0) << "a hidden section never asks the server";
    }
}

TEST(MinecraftStatus, SectionDataForTheLandingPage) {
    const Environment env{{"BW_MINECRAFT_PORT", "25570"},
                          {"BW_MINECRAFT_STATUS_HOST", "mc.internal"},
                          {"BW_MINECRAFT_VERSION", " 1.20.1 "},
                          {"BW_MINECRAFT_INFO", "Survival, bez pvp"}};
    FakeServer mc;
    Status status(env, "brightwick.pl", nullptr, mc.fn());
    // The version the server reports, 1.21.4, wins over the configured 1.20.1 while the server
    // answers.
    EXPECT_EQ(*status.info_for_page(), Json::parse(R"({"address":"brightwick.pl:25570","version":"1.21.4",
        "info":"Survival, bez pvp","live":{"online":3,"max":20,"motd":"Witaj","version":"1.21.4"}})"));
    EXPECT_EQ(mc.host, "mc.internal");
    EXPECT_EQ(mc.port, 25570);

    FakeServer down;
    down.state.reset();
    // With no live answer the configured version steps in, without the blanks around it, and the
    // "live" member is left out instead of being null.
    Status configured(env, "brightwick.pl", nullptr, down.fn());
    EXPECT_EQ(
        *configured.info_for_page(),
        Json::parse(R"({"address":"brightwick.pl:25570","version":"1.20.1","info":"Survival, bez pvp"})"))
        << "down with a version configured: shown without a live state";

    Status unconfigured({}, "brightwick.pl", nullptr, down.fn());
    EXPECT_FALSE(unconfigured.info_for_page().has_value()) << "down and no version: no section";
}

TEST(MinecraftStatus, AsksTheRealServerWithTheDefaultPinger) {
    LoopbackServer server([](int fd, int) {
        test::read_bytes(fd, 1);
        test::write_all(fd, response_for(GOOD_ANSWER));
        test::wait_for_close(fd);
    });
    // Neither clock nor pinger is given, so this goes through the real ping and its usual
    // time-out, from the environment to the page data.
    Status status({{"BW_MINECRAFT_PORT", std::to_string(server.port())}}, "brightwick.pl");
    auto section = status.info_for_page();
    // Ends the test here if there is no section, because the next lines dereference it.
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ((*section)["live"]["motd"], "Witaj w klubie");
    EXPECT_EQ((*section)["address"], "brightwick.pl:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace bw
