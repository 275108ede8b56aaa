// The online server under abuse, as a whole process: killed with SIGKILL at random moments while a
// player plays (whatever it acknowledged must be there after the restart), and fed bad lines, bad
// bodies, wrong methods, forged server keys, floods and hundreds of idle connections while a normal
// client keeps playing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "e2e/server_process.h"
#include "pg_server.h"
#include "server/transports/game_server.h"
#include "server/transports/rate_limiter.h"
#include "server/transports/request_parsing.h"
#include "server/transports/web_server.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// What a player's action can change and no clock does between nights.
struct Kept {
    int64_t money = 0;
    std::map<std::string, int64_t> inventory, prices;
    std::vector<int64_t> staff;
    bool open = false;

    static Kept of(const Json& club) {
        Kept k;
        k.money = club.at("money").get<int64_t>();
        k.inventory = club.at("inventory").get<std::map<std::string, int64_t>>();
        k.prices = club.at("prices").get<std::map<std::string, int64_t>>();
        for (const Json& m : club.at("staff"))
            k.staff.push_back(m.at("id").get<int64_t>());
        std::sort(k.staff.begin(), k.staff.end());
        k.open = club.at("open_tonight").get<bool>();
        return k;
    }
    bool operator==(const Kept&) const = default;
    std::string dump() const {
        return Json{
            {"money", money}, {"inventory", inventory}, {"prices", prices}, {"staff", staff}, {"open", open}}
            .dump();
    }
};

// One game action and what it does to the kept state when the server carries it out.
struct Action {
    Json request;
    std::function<void(Kept&)> effect;
};

class DurabilityE2E : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        write_content(dir_ / "content.json");
        std::ifstream in(dir_ / "content.json");
        products_ = Json::parse(in).at("products");
    }
    void start_server() {
        // The limiter stays on but far above what one test sends.
        start({"BW_RATE_LIMIT=1000", "BW_RATE_BURST=100000"}, {"--content", "content.json"});
    }

    // A random action that the club of `club` can afford, with its effect.
    Action next_action(std::mt19937& rng, const Json& club, const std::string& session) {
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        std::vector<std::string> keys;
        for (auto it = products_.begin(); it != products_.end(); ++it)
            keys.push_back(it.key());
        const std::string product = keys[pick(keys.size())];
        Json base = {{"session", session}};
        // What costs money is chosen only while the club can pay for it: a fast server plays hundreds of
        // actions before the first outage, and a refusal for want of money is not what is measured.
        const int64_t money = club.at("money").get<int64_t>();
        switch (pick(4)) {
            case 0: {
                int64_t qty = 1 + static_cast<int64_t>(pick(5));
                int64_t cost = qty * products_[product].at("cost").get<int64_t>();
                if (cost <= money) {
                    base.update({{"action", "buy_stock"}, {"product", product}, {"qty", qty}});
                    return {base, [=](Kept& k) {
                                k.money -= cost;
                                k.inventory[product] += qty;
                            }};
                }
                [[fallthrough]];
            }
            case 1: {
                int64_t price = 1 + static_cast<int64_t>(pick(200));
                base.update({{"action", "set_price"}, {"product", product}, {"price", price}});
                return {base, [=](Kept& k) { k.prices[product] = price; }};
            }
            case 2: {
                const Json& candidates = club.at("candidates");
                const Json* c = candidates.empty() ? nullptr : &candidates[pick(candidates.size())];
                if (c && club.at("staff").size() < 6 && c->at("wage").get<int64_t>() <= money) {
                    int64_t id = c->at("id").get<int64_t>(), wage = c->at("wage").get<int64_t>();
                    base.update({{"action", "hire"}, {"candidate_id", id}});
                    return {base, [=](Kept& k) {
                                k.money -= wage;
                                k.staff.push_back(id);
                                std::sort(k.staff.begin(), k.staff.end());
                            }};
                }
                [[fallthrough]];
            }
            default: {
                bool open = pick(2) == 0;
                base.update({{"action", "set_open"}, {"open", open}});
                return {base, [=](Kept& k) { k.open = open; }};
            }
        }
    }

    void sigkill_rounds(int kills);

    Json products_;
};

// The player acts without pause while the server is killed at a random moment, `kills` times over.
// After each restart on the same database and night file the club holds exactly what the last
// acknowledged reply showed, or that plus the one action whose reply never came.
void DurabilityE2E::sigkill_rounds(int kills) {
    const char* seed_text = std::getenv("BW_TEST_SEED");
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20240611u;
    SCOPED_TRACE("BW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);

    start_server();
    std::string session;
    Json club;
    {
        LineClient client(tcp_port_);
        session = sign_up(client, "gracz@example.pl", "Wytrwały");
        std::optional<Json> made =
            client.call({{"action", "new_game"}, {"session", session}, {"name", "Bunkier"}});
        ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : "no reply");
        club = (*made)["club"];
    }
    Kept acked = Kept::of(club);

    int acknowledged = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        LineClient client(tcp_port_);
        ASSERT_TRUE(client.connected());
        const int delay_ms = std::uniform_int_distribution<int>(0, 120)(rng);
        std::thread killer([this, delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            server_->send(SIGKILL);
        });
        std::optional<Action> in_flight;
        for (;;) {
            Action action = next_action(rng, club, session);
            std::optional<Json> reply = client.call(action.request);
            if (!reply) {
                in_flight = std::move(action);
                break;
            }
            if ((*reply)["ok"] == true) {
                club = (*reply)["club"];
                Kept expected = acked;
                action.effect(expected);
                acked = Kept::of(club);
                // The reply itself shows the action's effect and nothing else of what is kept.
                ASSERT_EQ(acked, expected) << action.request.dump() << "\n" << acked.dump();
                ++acknowledged;
            }
        }
        killer.join();
        Finished killed = server_->finish(30000);
        EXPECT_EQ(killed.out.find("Błąd serwera"), std::string::npos) << killed.out;

        // The night file, when there is one, is whole.
        if (fs::exists(dir_ / "data" / "night.json")) {
            std::ifstream night(dir_ / "data" / "night.json");
            EXPECT_FALSE(Json::parse(night, nullptr, false).is_discarded());
        }

        start_server();
        LineClient again(tcp_port_);
        std::optional<Json> state = again.call({{"action", "state"}, {"session", session}});
        ASSERT_TRUE(state && (*state)["ok"] == true)
            << (state ? state->dump() : "no reply") << server_->output();
        club = (*state)["club"];
        Kept now = Kept::of(club);
        // Equal: the unanswered action had not been carried out (or changed nothing kept).
        if (now != acked) {
            ASSERT_TRUE(in_flight);
            Kept with_lost = acked;
            in_flight->effect(with_lost);
            EXPECT_EQ(now, with_lost) << "acknowledged: " << acked.dump() << "\nafter restart: " << now.dump()
                                      << "\nunanswered: " << in_flight->request.dump();
        }
        acked = now;
    }
    EXPECT_GT(acknowledged, kills);
    EXPECT_EQ(stop().status, 0);
}

TEST_F(DurabilityE2E, EveryAcknowledgedActionSurvivesSigkillAtRandomMoments) {
    sigkill_rounds(20);
}

// The same game on a PostgreSQL database of the test's own database server.
class PgDurabilityE2E : public DurabilityE2E {
  protected:
    void SetUp() override {
        DurabilityE2E::SetUp();
        data_ = PgServer::shared().new_database();
    }
};

TEST_F(PgDurabilityE2E, EveryAcknowledgedActionSurvivesSigkillAtRandomMoments) {
    sigkill_rounds(10);
    EXPECT_EQ(server_->output().find(PgServer::shared().password()), std::string::npos);
}

// The database crashes and comes back while a player acts without pause: the game answers every
// request throughout, refuses (and undoes) the actions it cannot save, says so once in its log, and
// after a SIGKILL once the database is back the club is what the last acknowledged reply showed.
TEST_F(PgDurabilityE2E, ADatabaseRestartDuringABurstOfActionsLosesNoAcknowledgedAction) {
    std::mt19937 rng(20261218u);
    start_server();
    LineClient client(tcp_port_);
    const std::string session = sign_up(client, "gracz@example.pl", "Wytrwały");
    std::optional<Json> made =
        client.call({{"action", "new_game"}, {"session", session}, {"name", "Bunkier"}});
    ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : "no reply");
    Json club = (*made)["club"];
    Kept acked = Kept::of(club);

    std::atomic<bool> back{false};
    std::thread database([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PgServer::shared().stop("immediate");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        PgServer::shared().start();
        back = true;
    });
    int refused = 0, saved_after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && saved_after < 20) {
        Action action = next_action(rng, club, session);
        const bool was_back = back;
        std::optional<Json> reply = client.call(action.request);
        ASSERT_TRUE(reply) << "no reply to " << action.request.dump() << server_->output();
        if ((*reply)["ok"] == true) {
            club = (*reply)["club"];
            Kept expected = acked;
            action.effect(expected);
            acked = Kept::of(club);
            ASSERT_EQ(acked, expected) << action.request.dump();
            if (was_back) ++saved_after;
        } else {
            EXPECT_EQ((*reply)["error"], "Nie udało się zapisać gry. Spróbuj ponownie za chwilę.")
                << reply->dump();
            ++refused;
        }
    }
    database.join();
    EXPECT_GT(refused, 0) << "the outage was never seen";
    EXPECT_EQ(saved_after, 20);
    // The state is answered from memory all along.
    std::optional<Json> state = client.call({{"action", "state"}, {"session", session}});
    ASSERT_TRUE(state && (*state)["ok"] == true);
    EXPECT_EQ(Kept::of((*state)["club"]), acked);

    server_->send(SIGKILL);
    Finished killed = server_->finish(30000);
    size_t outages = 0;
    for (size_t at = killed.out.find("jest niedostępna"); at != std::string::npos;
         at = killed.out.find("jest niedostępna", at + 1))
        ++outages;
    EXPECT_EQ(outages, 1u) << killed.out;
    EXPECT_EQ(killed.out.find("Błąd serwera"), std::string::npos) << killed.out;
    EXPECT_EQ(killed.out.find(PgServer::shared().password()), std::string::npos) << killed.out;

    start_server();
    LineClient again(tcp_port_);
    state = again.call({{"action", "state"}, {"session", session}});
    ASSERT_TRUE(state && (*state)["ok"] == true) << server_->output();
    EXPECT_EQ(Kept::of((*state)["club"]), acked);
    EXPECT_EQ(stop().status, 0);
}

// Two players with clubs on a server whose limiter lets a test play but stops a flood from one
// address; most of what follows runs as player A against player B's club.
class AbuseE2E : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        write_content(dir_ / "content.json");
        start({"BW_RATE_LIMIT=0.01", "BW_RATE_BURST=1000"}, {"--content", "content.json"});
        LineClient client(tcp_port_);
        a_ = sign_up(client, "ala@example.pl", "Ala");
        b_ = sign_up(client, "bartek@example.pl", "Bartek");
        for (const std::string& s : {a_, b_}) {
            std::optional<Json> made =
                client.call({{"action", "new_game"}, {"session", s}, {"name", "Klub"}});
            ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : "no reply");
        }
        b_id_ = club_of(b_).at("player_id").get<std::string>();
    }

    Json club_of(const std::string& session) {
        LineClient client(tcp_port_);
        std::optional<Json> state = client.call({{"action", "state"}, {"session", session}});
        EXPECT_TRUE(state && (*state)["ok"] == true) << (state ? state->dump() : "no reply");
        return state ? (*state)["club"] : Json();
    }
    Kept kept(const std::string& session) { return Kept::of(club_of(session)); }
    std::string set_price_line(int price, const std::string& padding = "") {
        return Json{{"action", "set_price"}, {"session", a_}, {"product", "piwo"}, {"price", price}}
                   .dump()
                   .insert(1, padding.empty() ? "" : "\"pad\":\"" + padding + "\",") +
               "\n";
    }

    // Stops the server, which must end cleanly without a server error logged, and checks that a
    // restart on the same data shows both clubs as they were.
    void stop_and_check_nothing_lost() {
        const Kept a = kept(a_), b = kept(b_);
        Finished f = stop();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(f.out.find("Błąd serwera"), std::string::npos) << f.out;
        start({}, {"--content", "content.json"});
        EXPECT_EQ(kept(a_), a);
        EXPECT_EQ(kept(b_), b);
    }

    std::string a_, b_, b_id_;
};

TEST_F(AbuseE2E, BadLinesGetTheirErrorAndTheConnectionPlaysOn) {
    const Kept before = kept(a_);
    struct Case {
        std::string line, error;
    };
    const std::string nested = std::string(MAX_DEPTH + 1, '[') + std::string(MAX_DEPTH + 1, ']');
    const std::vector<Case> cases = {
        {"{nie json", "Niepoprawny JSON"},
        {"", "Niepoprawny JSON"},
        {"{\"action\": \"config\"", "Niepoprawny JSON"},
        {"[1, 2, 3]", "Zły format"},
        {"\"state\"", "Zły format"},
        {"null", "Zły format"},
        {std::string("{\"action\": \"config\"}\0", 21), "Niepoprawny JSON"},
        {std::string("{\"action\": \"config\"}\0{\"x\"", 25), "Niepoprawny JSON"},
        {"{\"action\": \"config\", \"x\": \"\xff\xfe\"}", "Niepoprawny JSON"},
        {"{\"action\": \"set_price\", \"product\": \"\xc3\x28\"}", "Niepoprawny JSON"},
        {"\xed\xa0\x80", "Niepoprawny JSON"},  // an encoded surrogate
        {nested, "Niepoprawny JSON"},
        {"{\"action\": \"nic\", \"session\": \"" + a_ + "\"}", "Nieznana akcja: nic"},
        {"{\"action\": \"state\", \"session\": 12}", ""},
        {"{\"action\": \"set_price\", \"session\": \"" + a_ +
             "\", \"product\": \"piwo\", \"price\": \"tanio\"}",
         "Niepoprawne parametry żądania."},
        {"{\"action\": \"set_price\", \"session\": \"" + a_ + "\", \"product\": \"piwo\", \"price\": -5}",
         "Cena musi być dodatnia."},
        {"{\"action\": \"buy_stock\", \"session\": \"" + a_ +
             "\", \"product\": \"piwo\", \"qty\": 9223372036854775807}",
         ""},
    };
    LineClient client(tcp_port_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(client.send_raw(c.line + "\n"));
        std::optional<std::string> line = client.read_line();
        ASSERT_TRUE(line);
        Json reply = Json::parse(*line, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << *line;
        EXPECT_EQ(reply["ok"], false) << *line;
        if (!c.error.empty()) {
            EXPECT_EQ(reply["error"], c.error);
        }
    }
    std::optional<Json> still = client.call({{"action", "config"}});
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["ok"], true);

    // A last line without its line feed is answered, a complete one as well as a broken one.
    for (const auto& [text, ok] : {std::pair<std::string, bool>{"{\"action\": \"config\"}", true},
                                   {set_price_line(77).substr(0, 40), false}}) {
        LineClient cut(tcp_port_);
        cut.send_raw(text);
        cut.end_requests();
        std::optional<std::string> line = cut.read_line();
        ASSERT_TRUE(line) << text;
        EXPECT_EQ(Json::parse(*line, nullptr, false).value("ok", !ok), ok) << *line;
        EXPECT_TRUE(cut.closed_by_server());
    }

    // A line over the limit gets the fixed reply, is not carried out, and ends the connection.
    for (const std::string& big :
         {std::string(MAX_LINE + 10, 'x') + "\n", set_price_line(99, std::string(MAX_LINE, 'p')),
          std::string(3 * MAX_LINE, '{')}) {
        LineClient over(tcp_port_);
        over.send_raw(big);
        std::optional<std::string> line = over.read_line();
        ASSERT_TRUE(line);
        EXPECT_EQ(*line + "\n", TOO_LONG_REPLY);
        EXPECT_TRUE(over.closed_by_server());
    }
    EXPECT_EQ(kept(a_), before);
    stop_and_check_nothing_lost();
}

TEST_F(AbuseE2E, BadBodiesAndWrongMethodsGetTheirStatusAndChangeNothing) {
    const Kept before = kept(a_);
    const std::string set_price =
        Json{{"action", "set_price"}, {"session", a_}, {"product", "piwo"}, {"price", 55}}.dump();
    auto post = [&](const std::string& headers, const std::string& body) {
        return "POST /api HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
    };
    const std::string json_type = "Content-Type: application/json\r\n";
    auto length = [](size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
    struct Case {
        std::string name, request, status, error;
        bool half_close = false;
    };
    const std::vector<Case> cases = {
        {"not JSON", post(json_type + length(9), "{nie json"), "200", "Niepoprawne żądanie."},
        {"empty body", post(json_type, ""), "200", "Niepoprawne żądanie."},
        {"a list", post(json_type + length(3), "[1]"), "200", "Niepoprawne żądanie."},
        {"not UTF-8", post(json_type + length(29), "{\"action\": \"config\", \"x\": \"\xff\"}"), "200",
         "Niepoprawne żądanie."},
        {"truncated body", post(json_type + length(set_price.size()), set_price.substr(0, 30)), "200",
         "Niepoprawne żądanie.", true},
        {"body over the limit", post(json_type + length(MAX_BODY + 1), std::string(MAX_BODY + 1, ' ')), "413",
         ""},
        {"length not a number", post(json_type + "Content-Length: dwa\r\n", set_price), "413", ""},
        {"negative length", post(json_type + "Content-Length: -1\r\n", set_price), "413", ""},
        {"no JSON type", post("Content-Type: text/plain\r\n" + length(set_price.size()), set_price), "415",
         ""},
        {"another site",
         post(json_type + "Origin: https://zly.example\r\n" + length(set_price.size()), set_price), "403",
         ""},
        {"query string",
         "POST /api?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n" + json_type + length(set_price.size()) + "\r\n" +
             set_price,
         "404", ""},
        {"GET of the API", "GET /api HTTP/1.0\r\n\r\n", "404", ""},
        {"POST elsewhere", "POST /health HTTP/1.0\r\n" + json_type + length(2) + "\r\n{}", "404", ""},
        {"PUT", "PUT /api HTTP/1.0\r\n" + json_type + length(set_price.size()) + "\r\n" + set_price, "501",
         ""},
        {"DELETE", "DELETE / HTTP/1.0\r\n\r\n", "501", ""},
        {"PATCH", "PATCH /api HTTP/1.0\r\n" + json_type + length(set_price.size()) + "\r\n" + set_price,
         "501", ""},
        {"garbage request line", "ZUPA\r\n\r\n", "400", ""},
        {"header over the limit", "GET / HTTP/1.0\r\nX-Long: " + std::string(MAX_HEAD, 'a') + "\r\n\r\n",
         "431", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = http(web_port_, c.request, "127.0.0.1", c.half_close);
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.0 " + c.status + " ") << answer;
        if (!c.error.empty()) {
            Json reply = http_json(answer);
            EXPECT_EQ(reply.value("ok", true), false) << answer;
            EXPECT_EQ(reply.value("error", ""), c.error) << answer;
        }
    }
    EXPECT_EQ(kept(a_), before);
    // The same request, sent properly, does change the price: the cases above failed for their fault.
    Json done = http_json(api_post(web_port_, set_price));
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(kept(a_).prices["piwo"], 55);
    stop_and_check_nothing_lost();
}

// Every key only the server may set, sent by player A with player B's values, acts on A's club (or
// is refused) and leaves B's club as it was. ("session" is the one such key a client must send: it
// names the player, and a request carrying B's token is B's.)
TEST_F(AbuseE2E, ForgedServerKeysNeverReachAnotherClub) {
    const Kept b_before = kept(b_);
    LineClient client(tcp_port_);
    const Json forged = {{"player_id", b_id_},
                         {"target_id", b_id_},
                         {"attacker_name", "Bartek"},
                         {"next_night_at", 0},
                         {"_owners", {{b_id_, "Ala"}}}};
    int price = 10;
    for (auto it = forged.begin(); it != forged.end(); ++it) {
        SCOPED_TRACE(it.key());
        ++price;
        Json request = {{"action", "set_price"}, {"session", a_}, {"product", "wodka"}, {"price", price}};
        request[it.key()] = it.value();
        std::optional<Json> reply = client.call(request);
        ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
        EXPECT_EQ((*reply)["club"]["prices"]["wodka"], price);
        EXPECT_NE((*reply)["club"]["player_id"], b_id_);

        for (Json other : {Json{{"action", "buy_stock"}, {"product", "piwo"}, {"qty", 3}},
                           Json{{"action", "set_open"}, {"open", !b_before.open}},
                           Json{{"action", "attack"}, {"target", "Nikt"}, {"method", "graffiti"}},
                           Json{{"action", "mark_read"}}}) {
            other["session"] = a_;
            other[it.key()] = it.value();
            std::optional<Json> r = client.call(other);
            ASSERT_TRUE(r) << other.dump();
            if ((*r)["ok"] == true) {
                EXPECT_NE((*r)["club"]["player_id"], b_id_) << other.dump();
            }
        }
        EXPECT_EQ(kept(b_), b_before);
    }
    stop_and_check_nothing_lost();
}

// A flood from one address is refused on both fronts once its bucket is empty, while hundreds of
// idle connections from several addresses wait and a normal client plays on.
TEST_F(AbuseE2E, FloodIsRateLimitedAndIdleConnectionsDoNotStopPlay) {
    // The flood: three times what the bucket holds (1000), which refills by one in a hundred seconds.
    LineClient flood(tcp_port_, "127.0.0.9");
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "{}\n";
    std::thread writer([&] { flood.send_raw(lines); });
    int limited = 0, answered = 0;
    for (int i = 0; i < 3000; ++i) {
        std::optional<std::string> line = flood.read_line();
        if (!line) break;
        ++answered;
        Json reply = Json::parse(*line, nullptr, false);
        if (reply.value("rate_limited", false)) {
            ++limited;
            EXPECT_EQ(reply["error"], RATE_LIMITED_ERROR);
        }
    }
    writer.join();
    EXPECT_EQ(answered, 3000);
    EXPECT_GE(limited, 1990);
    // The web front shares the bucket.
    EXPECT_EQ(http_json(api_post(web_port_, "{\"action\": \"config\"}", "", "127.0.0.9"))
                  .value("rate_limited", false),
              true);
    EXPECT_EQ(http(web_port_, "GET /health HTTP/1.0\r\n\r\n", "127.0.0.9").substr(0, 13), "HTTP/1.0 429 ");

    // 31 idle connections from each of seven addresses (one place each left for the check below).
    std::vector<std::unique_ptr<LineClient>> idle;
    for (int host = 2; host <= 8; ++host) {
        const std::string source = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 31; ++i) {
            idle.push_back(std::make_unique<LineClient>(tcp_port_, source));
            ASSERT_TRUE(idle.back()->connected()) << source << " #" << i;
        }
    }
    ASSERT_GE(idle.size(), 200u);
    // A connection is served by its own thread: an idle one must not be one that waits in a queue.
    // The 32nd of an address is still served; the 33rd gets the refusal and is closed.
    LineClient last(tcp_port_, "127.0.0.2");
    std::optional<Json> served = last.call({{"action", "config"}});
    ASSERT_TRUE(served);
    EXPECT_EQ((*served)["ok"], true);
    LineClient over(tcp_port_, "127.0.0.2");
    std::optional<std::string> refusal = over.read_line();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(Json::parse(*refusal, nullptr, false)["error"],
              "Za dużo połączeń z twojego adresu. Zamknij inne okna gry albo spróbuj za chwilę.");

    // The normal client plays meanwhile, over TCP and over HTTP.
    LineClient player(tcp_port_);
    for (int price = 20; price < 30; ++price) {
        std::optional<Json> r =
            player.call({{"action", "set_price"}, {"session", a_}, {"product", "piwo"}, {"price", price}});
        ASSERT_TRUE(r);
        ASSERT_EQ((*r)["ok"], true) << r->dump();
    }
    Json over_http = http_json(api_post(
        web_port_, Json{{"action", "buy_stock"}, {"session", a_}, {"product", "piwo"}, {"qty", 2}}.dump()));
    EXPECT_EQ(over_http["ok"], true) << over_http.dump();
    // Idle connections that do speak up are answered too.
    std::optional<Json> woke = idle.front()->call({{"action", "config"}});
    ASSERT_TRUE(woke);
    EXPECT_EQ((*woke)["ok"], true);

    idle.clear();
    EXPECT_EQ(kept(a_).prices["piwo"], 29);
    stop_and_check_nothing_lost();
}

// Two players log in with the codes from the server's log, find each other among the rivals and in
// the ranking, and one attacks the other by name (on content without the newcomers' protection).
using PlayersE2E = ServerFixture;

TEST_F(PlayersE2E, TwoPlayersSeeEachOtherAndOneAttacksTheOther) {
    write_content(dir_ / "content.json", {{"NEWBIE_PROTECTION_DAYS", 0}});
    start({}, {"--content", "content.json"});
    LineClient ala(tcp_port_), bartek(tcp_port_);
    const std::string a = sign_up(ala, "ala@example.pl", "Ala");
    const std::string b = sign_up(bartek, "bartek@example.pl", "Bartek");
    ASSERT_EQ(ala.call({{"action", "new_game"}, {"session", a}, {"name", "Klub Ali"}}).value_or(Json())["ok"],
              true);
    ASSERT_EQ(
        bartek.call({{"action", "new_game"}, {"session", b}, {"name", "Klub Bartka"}}).value_or(Json())["ok"],
        true);

    Json rivals = ala.call({{"action", "rivals"}, {"session", a}}).value_or(Json());
    ASSERT_EQ(rivals["rivals"].size(), 1u) << rivals.dump();
    EXPECT_EQ(rivals["rivals"][0]["username"], "Bartek");
    EXPECT_EQ(rivals["rivals"][0]["club_name"], "Klub Bartka");
    EXPECT_EQ(rivals["rivals"][0]["protected"], false);
    Json ranking = bartek.call({{"action", "ranking"}, {"session", b}}).value_or(Json());
    ASSERT_EQ(ranking["total"], 2) << ranking.dump();
    std::vector<std::string> names;
    for (const Json& row : ranking["rows"])
        names.push_back(row["username"]);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Ala", "Bartek"));
    EXPECT_EQ(ranking["me"]["username"], "Bartek");

    const int64_t money =
        Kept::of(ala.call({{"action", "state"}, {"session", a}}).value_or(Json())["club"]).money;
    Json attack =
        ala.call({{"action", "attack"}, {"session", a}, {"target", "bartek"}, {"method", "czarny_pr"}})
            .value_or(Json());
    ASSERT_EQ(attack["ok"], true) << attack.dump();
    EXPECT_EQ(attack["club"]["money"], money - 2500);
    Json again =
        ala.call({{"action", "attack"}, {"session", a}, {"target", "Bartek"}, {"method", "czarny_pr"}})
            .value_or(Json());
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["error"], "Dziś już atakowałeś. Następny atak po kolejnej nocy.");
    Json victim = bartek.call({{"action", "state"}, {"session", b}}).value_or(Json());
    EXPECT_EQ(victim["club"]["attacked_today"], 1) << victim.dump();
    EXPECT_GE(victim["club"]["unread"].get<int>(), 1);
    EXPECT_EQ(stop().status, 0);
}

}  // namespace
}  // namespace bw::test
