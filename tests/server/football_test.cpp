// The fixtures client over real HTTP, against a loopback server that answers like API-Football.
#include "server/services/football.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include <date/date.h>

#include "net/loopback.h"
#include "world/football_fake.h"

namespace bw {
namespace {

using testing::football_fixture;
using testing::football_team;
using testing::LogCapture;
namespace fs = std::filesystem;

// A distinctive text, so that finding it in an error, a log line or the saved file means the key
// got out.
const std::string KEY = "tajny-klucz-42";

// Undoes the escaping of a query part: "a%20b+c" becomes "a b c". A percent sign without two
// characters after it is kept as it is, and one followed by something that is not hexadecimal
// makes std::stoi throw.
std::string url_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// The parameters keep the order in which they were sent, so a test compares order as well as
// content.
struct Hit {
    std::string target;  // as sent, still escaped
    std::string path;
    FootballParams params;
    std::map<std::string, std::string> headers;  // names in lower case
};

std::string http(int status, const std::string& body) {
    return test::http_reply(status, body, "Content-Type: application/json\r\n");
}

// A loopback HTTP server: each GET is parsed into a Hit and answered by `answer`, or by the fake
// service when `answer` gives nothing.
class FakeService {
  public:
    using Answer = std::function<std::optional<std::string>(int n, const Hit&)>;

    // The answer function decides between three outcomes: nothing lets the fake service reply, an
    // empty string keeps the client waiting, and other text is sent as it stands. Its number n is
    // the index of the request, counted from 0.
    explicit FakeService(Answer answer = nullptr)
        : answer_(std::move(answer)), server_([this](int fd, int) { serve(fd); }) {}

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    // Returns a copy made under the lock, because the server may be adding a request while the
    // test looks.
    std::vector<Hit> hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    // Tests fill in teams and fixtures before the first request; the mutex guards the hits and not
    // this.
    testing::FakeFootball football;

  private:
    void serve(int fd) {
        std::optional<test::HttpHead> head = test::read_http_head(fd);
        if (!head) return;
        Hit hit;
        hit.target = head->target;
        hit.headers = head->headers;
        size_t q = hit.target.find('?');
        hit.path = hit.target.substr(0, q);
        if (q != std::string::npos) {
            std::string query = hit.target.substr(q + 1);
            // For "date=a&timezone=b", 17 characters long, the first pair ends at 6 and the next
            // starts at 7. With no further separator the end is 17, pos becomes 18 and the loop
            // stops.
            for (size_t pos = 0; pos <= query.size();) {
                size_t amp = query.find('&', pos);
                if (amp == std::string::npos) amp = query.size();
                std::string pair = query.substr(pos, amp - pos);
                size_t eq = pair.find('=');
                // The pair is split before it is decoded, so an escaped "&" or "=" inside a value
                // stays part of that value.
                hit.params.emplace_back(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
                pos = amp + 1;
            }
        }
        int n;
        {
            // The number is taken and the request stored under one lock, so n is its index in
            // hits_. This happens before the reply is sent, so a client that has its answer will
            // find its request recorded.
            std::lock_guard lock(mutex_);
            n = static_cast<int>(hits_.size());
            hits_.push_back(hit);
        }
        std::optional<std::string> reply = answer_ ? answer_(n, hit) : std::nullopt;
        if (reply && reply->empty()) {  // no answer at all: the client has to give up by itself
            test::wait_for_close(fd);
            return;
        }
        test::write_all(fd, reply ? *reply : http(200, dump_compact(football.answer(hit.path, hit.params))));
    }

    Answer answer_;
    std::mutex mutex_;
    std::vector<Hit> hits_;
    // Declared last so that it is built after the members serve() uses and destroyed before them.
    test::LoopbackServer server_;
};

class Football : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
    }
    // The variable belongs to the whole process, so an address left in it would send the next test
    // to a server that is gone.
    void TearDown() override { ::unsetenv(FOOTBALL_URL_ENV); }
};

TEST_F(Football, AsksTheConfiguredAddressWithTheKeyInAHeaderAndDecodesTheReply) {
    FakeService service;
    service.football.teams = {football_team(1, "Wisła Kraków")};
    ::unsetenv(FOOTBALL_URL_ENV);
    EXPECT_EQ(football_url(), "https://v3.football.api-sports.io");
    ::setenv(FOOTBALL_URL_ENV, (service.base() + "/").c_str(), 1);
    // The address is returned just as it was set, slash included. The slash is dealt with when the
    // path is joined on, since the request below arrives at "/teams" and not "//teams".
    EXPECT_EQ(football_url(), service.base() + "/");

    // The space, "&" and "=" in the value would break the request or split it into more parameters
    // if they were not escaped.
    Json reply = api_get("/teams", {{"search", "Wisla Krakow & Co=1"}}, KEY);
    ASSERT_EQ(service.hits().size(), 1u);
    Hit hit = service.hits()[0];
    EXPECT_EQ(hit.path, "/teams");
    EXPECT_EQ(hit.params, (FootballParams{{"search", "Wisla Krakow & Co=1"}}));
    EXPECT_EQ(hit.target.find(' '), std::string::npos);
    EXPECT_EQ(hit.headers["x-apisports-key"], KEY);
    EXPECT_EQ(hit.headers["user-agent"], std::string("Brightwick/") + BW_VERSION);
    EXPECT_EQ(reply["get"], "teams");
    EXPECT_EQ(reply["response"], Json::array());

    reply = api_get("/teams", {{"search", "Wisla"}}, KEY);
    EXPECT_EQ(reply["response"][0]["team"]["name"], "Wisła Kraków");
}

TEST_F(Football, FailuresBecomeTheirTextsWithoutTheKey) {
    // Longer than the 200 characters of a body that an error text keeps.
    const std::string long_body(300, 'x');
    // A reply with status 200 still fails when its errors are not empty. A map becomes "name:
    // text" and a list just its texts, both joined with "; " in the order of the reply, so token
    // comes before date. The parser's message is compared by its start, as the rest is the
    // library's wording.
    struct Case {
        const char* label;
        std::string reply;
        std::string text;  // the whole text, or its start when `prefix`
        bool prefix = false;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"server error", http(500, "Internal Server Error"), "HTTP 500 Internal Server Error"},
        {"long error body", http(502, long_body), "HTTP 502 " + long_body.substr(0, 200)},
        {"error without body", http(503, ""), "HTTP 503"},
        {"too many requests", http(429, R"({"message":"Too many requests"})"),
         R"(HTTP 429 {"message":"Too many requests"})"},
        {"rate limit in the reply", http(200, R"({"get":"fixtures","errors":{"rateLimit":"Too many requests. You have exceeded the limit of requests per minute of your subscription."},"response":[]})"),
         "rateLimit: Too many requests. You have exceeded the limit of requests per minute of your subscription."},
        {"errors as a map", http(200, R"({"errors":{"token":"Error/Missing application key.","date":"bad"},"response":[]})"),
         "token: Error/Missing application key.; date: bad"},
        {"errors as a list", http(200, R"({"errors":["bad date","bad timezone"],"response":[]})"),
         "bad date; bad timezone"},
        {"malformed JSON", http(200, R"({"response": [)"), "[json.exception.parse_error", true},
        {"not a record", http(200, "[1, 2]"), "odpowiedź nie jest rekordem JSON"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeService service([&](int, const Hit&) { return c.reply; });
        try {
            football_request(service.base(), "/fixtures", {{"date", "2026-09-27"}}, KEY);
            // Reached when the request did not throw. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const FootballError& e) {
            std::string text = e.what();
            if (c.prefix)
                EXPECT_EQ(text.substr(0, c.text.size()), c.text);
            else
                EXPECT_EQ(text, c.text);
            EXPECT_EQ(text.find(KEY), std::string::npos);
        }
    }

    // Empty errors are no errors.
    FakeService fine([](int, const Hit&) { return http(200, R"({"errors":[],"response":[]})"); });
    // The service sends its errors as a list or as a map, so the empty form of both has to pass as
    // success.
    EXPECT_EQ(football_request(fine.base(), "/fixtures", {}, KEY)["response"], Json::array());
    FakeService fine_map([](int, const Hit&) { return http(200, R"({"errors":{},"response":[]})"); });
    EXPECT_EQ(football_request(fine_map.base(), "/fixtures", {}, KEY)["response"], Json::array());

    // A server that never answers, and one that is not there.
    FakeService silent([](int, const Hit&) { return std::string(); });
    for (const std::string& base :
         {silent.base(), "http://127.0.0.1:" + std::to_string(test::refused_port())}) {
        try {
            // The short limit of 0.3 is what ends the wait for the silent server, which holds the
            // connection open until the client closes it.
            football_request(base, "/fixtures", {}, KEY, 0.3);
            ADD_FAILURE() << base;
        } catch (const FootballError& e) {
            // The wording comes from below this code, so the check is that there is some text to
            // show.
            EXPECT_STRNE(e.what(), "");
            EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
        }
    }
}

// Noon in Warsaw on 27 September 2026.
double noon() {
    // sys_days counts in UTC, and Warsaw is two hours ahead on that date, so 10:00 UTC is noon
    // there.
    auto t = date::sys_days{date::year{2026} / 9 / 27} + std::chrono::hours{10};
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

TEST_F(Football, TheScheduleRefreshesOverHttpAndKeepsItsMatchesWhenTheServiceFails) {
    fs::path dir = fs::temp_directory_path() / ("bw_football_http_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // No request has the index -1, so nothing fails until a test round sets this. It is atomic
    // because the server reads it while answering.
    std::atomic<int> fail_at{-1};
    std::atomic<bool> late{false};
    FakeService service([&](int n, const Hit&) -> std::optional<std::string> {
        if (n == fail_at) return late ? std::string() : http(500, "Internal Server Error");
        return std::nullopt;
    });
    service.football.teams = {football_team(24, "Poland", true), football_team(40, "Cracovia")};
    // Poland's match should appear in home(). Cracovia's has the status PST and should not, though
    // its team is still found.
    service.football.fixtures = {
        {"2026-09-27", {football_fixture(24, 5, "2026-09-27T18:00:00+02:00")}},
        {"2026-09-29", {football_fixture(40, 5, "2026-09-29T20:30:00+02:00", "PST")}},
    };
    std::atomic<double> now{noon()};
    ::setenv(FOOTBALL_URL_ENV, service.base().c_str(), 1);
    LogCapture logs;
    Schedule s(
        dir / "football.json", KEY,
        [&](const std::string& path, const FootballParams& params, const std::string& key) {
            // In the time-out round the same request is made with a short limit, so the test does
            // not sit through the default one.
            return late ? football_request(football_url(), path, params, key, 0.3)
                        : api_get(path, params, key);
        },
        [&] { return now.load(); }, "Europe/Warsaw", 0);
    FootballTeams teams{{"Reprezentacja Polski", std::nullopt}, {"Cracovia", std::nullopt}};
    s.step(teams);
    // The first two requests look up the teams. Fixtures start at index 2 with 26 September, the
    // day before the clock's date.
    EXPECT_EQ(service.hits().size(), 10u);
    EXPECT_EQ(service.hits()[2].params,
              (FootballParams{{"date", "2026-09-26"}, {"timezone", "Europe/Warsaw"}}));
    const Json good = Json::parse(R"({"2026-09-27": {"Reprezentacja Polski": "18:00"}})");
    EXPECT_EQ(s.home(), good);
    EXPECT_EQ(s.teams(), (std::map<std::string, int64_t>{{"Cracovia", 40}, {"Reprezentacja Polski", 24}}));

    // Half a day later the third fixtures request fails, then (after the hour) one times out.
    for (bool timeout : {false, true}) {
        SCOPED_TRACE(timeout ? "time-out" : "HTTP 500");
        now = now + (timeout ? 3600 : 12 * 3600);
        late = timeout;
        // The ids are known by now, so a refresh asks for fixtures straight away and this index is
        // its third request. With 10 requests so far the failing one is 12; in the second round
        // there are 13 and it is 15.
        fail_at = static_cast<int>(service.hits().size()) + 2;
        s.step(teams);
        // The refresh stops at the failure: 13 requests after the first round and 16 after the
        // second. Two days were already fetched by then, yet home() must still show the old
        // matches.
        EXPECT_EQ(static_cast<int>(service.hits().size()), fail_at + 1);
        EXPECT_EQ(s.home(), good);
        // The second round runs exactly at this time, so a retry is allowed from that second on
        // and not just after it.
        EXPECT_EQ(s.retry_at(), now + 3600);
        // A time-out gets its text from the HTTP client, so the exact words are checked for the
        // HTTP error alone.
        if (!timeout) {
            EXPECT_EQ(s.error(), "HTTP 500 Internal Server Error");
        }
        EXPECT_EQ(logs.with("(następna próba za 60 min)").size(), timeout ? 2u : 1u);
    }
    for (const std::string& line : logs.all())
        EXPECT_EQ(line.find(KEY), std::string::npos) << line;
    // The saved schedule is the third place where the key could end up, after the errors and the
    // log.
    EXPECT_EQ(read_text(dir / "football.json").find(KEY), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace bw
