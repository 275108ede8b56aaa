// A seeded replay of a few thousand mixed actions from several players on the shipped map, through
// the account layer as the network servers call it, nights included. Every reply is compared with the
// one recorded in tests/server/fixtures/replay.txt, so a change meant to keep the game as it is (a
// refactoring, a cache, a faster rule) shows the first reply it changed. BW_RECORD_REPLAY=1 writes
// the file anew from the code as it stands; BW_REPLAY_TEXTS=file keeps the replies themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "server/account_fixture.h"
#include "world/world.h"

namespace bw::test {
namespace {

const std::string RECORD = std::string(BW_SOURCE_DIR) + "/tests/server/fixtures/replay.txt";
constexpr int STEPS = 3000;

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Every string under an "id" key anywhere in `value` (map objects, staff, offers).
void collect_ids(const Json& value, std::vector<std::string>& out) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "id" && it->is_string()) out.push_back(it->get<std::string>());
            collect_ids(*it, out);
        }
    } else if (value.is_array()) {
        for (const Json& v : value)
            collect_ids(v, out);
    }
}

class Replay : public AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        start_on_map(std::shared_ptr<World>(default_world()), "replay");
        now_ = 1'800'000'000.0;
    }

    // Draws from the test's own generator: the same sequence on every machine.
    uint64_t draw(uint64_t n) { return gen_() % n; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[draw(items.size())];
    }

    std::mt19937_64 gen_{2026};
};

TEST_F(Replay, EveryReplyIsTheRecordedOne) {
    const Json content = Json::parse(read_text(std::string(BW_SOURCE_DIR) + "/velmora/content.json"));
    auto keys = [&](const char* section) {
        std::vector<std::string> out;
        for (auto it = content[section].begin(); it != content[section].end(); ++it)
            out.push_back(it.key());
        out.push_back("nieznane");
        return out;
    };
    const std::vector<std::string> products = keys("products"), upgrades = keys("upgrades"),
                                   services = keys("services"), zones = keys("zones"),
                                   styles = keys("styles"), methods = keys("attacks");
    const std::vector<std::string> cities = {"krakow", "krakow", "warszawa", "gdansk", "nigdzie"};

    struct Player {
        std::string session, name;
        Json club = Json::object();  // as its last reply showed it
    };
    std::vector<Player> players;
    for (int i = 0; i < 6; ++i) {
        std::string name = "Gracz" + std::to_string(i);
        players.push_back({sign_up("g" + std::to_string(i) + "@example.com", name,
                                   "10.0.1." + std::to_string(i))["session"],
                           name});
    }
    std::vector<std::string> ids = {"x", "1"};

    std::vector<int64_t> offers = {1};
    // An id from the player's club list `list` (staff, candidates), now and then one that is not there.
    auto id_in = [&](const Player& p, const char* list) -> int64_t {
        std::vector<int64_t> found;
        if (p.club.contains(list) && p.club[list].is_array())
            for (const Json& m : p.club[list])
                if (m.is_object() && m.contains("id") && m["id"].is_number_integer())
                    found.push_back(m["id"]);
        return found.empty() || draw(6) == 0 ? static_cast<int64_t>(draw(40)) : pick(found);
    };
    auto request_for = [&](const Player& p) -> Json {
        Json r = {{"session", p.session}};
        if (draw(4) == 0) r["lang"] = "en";
        const uint64_t kind = draw(100);
        if (kind < 40) {
            r["action"] = "state";
        } else if (kind < 47) {
            r["action"] = "set_price";
            r["product"] = pick(products);
            r["price"] = static_cast<int64_t>(draw(40)) + (draw(10) == 0 ? -5 : 5);
        } else if (kind < 55) {
            r["action"] = "buy_stock";
            r["product"] = pick(products);
            r["qty"] = static_cast<int64_t>(draw(30)) + (draw(10) == 0 ? -2 : 1);
        } else if (kind < 59) {
            r["action"] = "hire";
            r["candidate_id"] = id_in(p, "candidates");
        } else if (kind < 61) {
            r["action"] = "fire";
            r["staff_id"] = id_in(p, "staff");
        } else if (kind < 63) {
            r["action"] = "raise_wage";
            r["staff_id"] = id_in(p, "staff");
        } else if (kind < 66) {
            r["action"] = "map";
            if (draw(2)) r["view"] = "city";
        } else if (kind < 68) {
            r["action"] = "map_act";
            r["object"] = pick(ids);
            r["do"] = pick(std::vector<std::string>{"set_shop", "set_dealer", "deal", "nic"});
        } else if (kind < 71) {
            r["action"] = "market";
        } else if (kind < 74) {
            r["action"] = "market_sell";
            r["product"] = pick(products);
            r["qty"] = static_cast<int64_t>(draw(5));
            r["price"] = static_cast<int64_t>(draw(40));
        } else if (kind < 77) {
            r["action"] = "market_buy";
            r["offer"] = pick(offers);
            r["qty"] = static_cast<int64_t>(draw(3)) + 1;
        } else if (kind < 78) {
            r["action"] = "market_cancel";
            r["offer"] = pick(offers);
        } else if (kind < 80) {
            r["action"] = "buy_upgrade";
            r["upgrade"] = pick(upgrades);
        } else if (kind < 81) {
            r["action"] = "upgrade_level";
            r["upgrade"] = pick(upgrades);
        } else if (kind < 83) {
            r["action"] = "service";
            r["service"] = pick(services);
            if (draw(3) == 0) r["do"] = "cancel";
        } else if (kind < 85) {
            r["action"] = "space";
            if (draw(4) == 0) {
                r["do"] = "expand";
            } else {
                r["zone"] = pick(zones);
                r["m2"] = static_cast<int64_t>(draw(40)) - 10;
            }
        } else if (kind < 86) {
            r["action"] = "style";
            r["style"] = pick(styles);
        } else if (kind < 89) {
            r["action"] = "attack";
            r["target"] = pick(players).name;
            r["method"] = pick(methods);
        } else if (kind < 90) {
            r["action"] = "bribe";
            r["amount"] = static_cast<int64_t>(draw(300));
        } else if (kind < 92) {
            r["action"] = "set_open";
            r["open"] = draw(4) != 0;
        } else if (kind < 93) {
            r["action"] = "set_option";
            r["option"] = pick(std::vector<std::string>{"drugs", "escort", "nic"});
            r["on"] = draw(2) == 1;
        } else if (kind < 94) {
            r["action"] = "mark_read";
        } else if (kind < 95) {
            r["action"] = "ranking";
        } else if (kind < 96) {
            r["action"] = "rivals";
        } else if (kind < 97) {
            r["action"] = "strike_accept";
        } else if (kind < 98) {
            r["action"] = "set_city";
            r["city"] = pick(cities);
        } else {
            r["action"] = pick(std::vector<std::string>{"open_night", "test_escorts", "strike_negotiate",
                                                        "map_cities", "nie_ma_takiej"});
        }
        return r;
    };

    std::vector<std::string> lines, replies;
    // Club ids are drawn from the system's random source, not the game's seed: the replies are
    // compared with each id in place of its club's number.
    std::vector<std::pair<std::string, std::string>> aliases;
    auto stable = [&](std::string text) {
        for (const auto& [id, alias] : aliases)
            for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + alias.size()))
                text.replace(at, id.size(), alias);
        return text;
    };
    // The first clubs: most on the map in Kraków, one off the map.
    for (size_t i = 0; i < players.size(); ++i) {
        Json r = {
            {"action", "new_game"}, {"session", players[i].session}, {"name", players[i].name + " Klub"}};
        if (i + 1 < players.size()) r["city"] = i % 2 ? "krakow" : "warszawa";
        replies.push_back(service_->answer(r, "10.0.0.1").dump());
        const std::string id = Json::parse(replies.back())["club"]["player_id"].get<std::string>();
        aliases.emplace_back(id, "klub-" + std::to_string(i));
        lines.push_back("new_game " + std::to_string(fnv1a(stable(replies.back()))));
    }
    for (int step = 0; step < STEPS; ++step) {
        now_ += static_cast<double>(draw(900)) + 0.25;
        if (step % 250 == 249) {
            // A whole night of the server's cycle, as the night clock plays it.
            engine_->cycle_begin("22:00");
            for (int slice = 1; slice <= 4; ++slice) {
                now_ += 3600;
                engine_->cycle_tick(0.25, "0" + std::to_string(slice) + ":00");
            }
            engine_->cycle_end("06:00");
        }
        Player& player = players[draw(players.size())];
        Json request = request_for(player);
        // A bankrupt player starts over, as players do.
        if (player.club.value("game_over", false) && draw(3) != 0)
            request = {{"action", "new_game"}, {"session", player.session}, {"name", player.name + " Klub"}};
        const std::string& reply = replies.emplace_back(service_->answer(request, "10.0.0.1").dump());
        Json parsed = Json::parse(reply);
        if (parsed.contains("club") && parsed["club"].is_object()) player.club = parsed["club"];
        if (request["action"] == "new_game" && player.club.contains("player_id")) {
            const std::string id = player.club["player_id"].get<std::string>();
            if (std::none_of(aliases.begin(), aliases.end(), [&](const auto& a) { return a.first == id; }))
                aliases.emplace_back(id, "klub-" + std::to_string(aliases.size()));
        }
        if (request["action"] == "map" && ids.size() < 400) collect_ids(parsed, ids);
        if (parsed.contains("offers") && parsed["offers"].is_array())
            for (const Json& offer : parsed["offers"])
                if (offer.is_object() && offer.contains("id") && offer["id"].is_number_integer())
                    offers.push_back(offer["id"]);
        lines.push_back(request["action"].get<std::string>() + " " + std::to_string(fnv1a(stable(reply))));
    }

    // BW_REPLAY_TEXTS=file keeps the whole replies too, to compare two runs line by line.
    if (const char* texts = std::getenv("BW_REPLAY_TEXTS")) {
        std::ofstream out(texts);
        for (const std::string& reply : replies)
            out << stable(reply) << "\n";
    }
    if (const char* record = std::getenv("BW_RECORD_REPLAY"); record && std::string(record) == "1") {
        std::ofstream out(RECORD);
        for (const std::string& line : lines)
            out << line << "\n";
        GTEST_SKIP() << "recorded " << lines.size() << " replies to " << RECORD;
    }
    std::ifstream in(RECORD);
    ASSERT_TRUE(in) << "no recording at " << RECORD << " (BW_RECORD_REPLAY=1 makes one)";
    std::vector<std::string> recorded;
    for (std::string line; std::getline(in, line);)
        recorded.push_back(line);
    ASSERT_EQ(recorded.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], recorded[i]) << "reply " << i << " differs from the recorded one: " << replies[i];
}

}  // namespace
}  // namespace bw::test
