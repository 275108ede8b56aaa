// The bots: their number and cities, saving, a bot's turn (opening, hiring within the reserve, stock
// with deliveries on the way, starting over after bankruptcy) and whom a bot may attack.
#include "server/live/bots.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <regex>

#include "server/account_fixture.h"
#include "world/world.h"

namespace bw::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Warsaw and Kraków from the city order, Zabrze closed to new clubs, and two cities outside the order
// (they come after it, by key). Kraków's districts lie within 8 km of each other; Łódź is 130 km away.
Json bots_map() {
    // Three forms of "start" are covered: false in Zabrze, true in Łódź, and absent in the rest,
    // which the tests expect to mean open. The cities stand in neither the expected order nor the
    // order of their keys, so a result that merely followed the text would fail. The stadium st_a
    // is there for the case that sets a club's protection to it.
    return Json::parse(R"({
      "country": {"name": "Polska", "outline": [[55.0, 14.0], [55.0, 24.0], [49.0, 24.0], [49.0, 14.0]]},
      "cities": {
        "krakow": {"name": "Kraków", "lat": 50.0614, "lon": 19.9366, "districts": {
          "stare_miasto": {"name": "Stare Miasto", "lat": 50.0614, "lon": 19.9372},
          "nowa_huta": {"name": "Nowa Huta", "lat": 50.0717, "lon": 20.0376}}},
        "zabrze": {"name": "Zabrze", "lat": 50.3249, "lon": 18.7857, "start": false, "districts": {
          "centrum": {"name": "Centrum", "lat": 50.3249, "lon": 18.7857}}},
        "warszawa": {"name": "Warszawa", "lat": 52.2297, "lon": 21.0122, "districts": {
          "srodmiescie": {"name": "Śródmieście", "lat": 52.2297, "lon": 21.0122}}},
        "elk": {"name": "Ełk", "lat": 53.8281, "lon": 22.3647, "districts": {
          "centrum": {"name": "Centrum", "lat": 53.8281, "lon": 22.3647}}},
        "biala": {"name": "Biała Podlaska", "lat": 52.0324, "lon": 23.1165, "districts": {
          "centrum": {"name": "Centrum", "lat": 52.0324, "lon": 23.1165}}},
        "lodz": {"name": "Łódź", "lat": 51.7706, "lon": 19.4739, "start": true, "districts": {
          "srodmiescie": {"name": "Śródmieście", "lat": 51.7706, "lon": 19.4739}}}
      },
      "objects": {
        "st_a": {"type": "stadium", "city": "krakow", "district": "stare_miasto", "lat": 50.0650,
                 "lon": 19.9372, "team": "Wisła Kraków"}
      }
    })");
}

// The database file in dir_ is the link between one open() and the next. A test can change
// something, call open() again and see what a restarted server would load, because the engine,
// service and bots are all rebuilt on the same path.
class BotsTest : public AccountTest {
  protected:
    // The bots were built on a reference to *service_, so they have to go before the base class
    // takes its own objects down.
    void TearDown() override {
        bots_.reset();
        AccountTest::TearDown();
    }

    // An engine on `world` (null: no map) and a service, both saving to one database, and the bots.
    void open(std::shared_ptr<World> world) {
        // Users go before what they use: bots_ was built on *service_, and service_ on *engine_.
        // The stores are closed after that, so the new objects start from what is in the database
        // and not from a store still open from the previous round.
        bots_.reset();
        service_.reset();
        engine_.reset();
        Store::close_all();
        db_ = (dir_ / "brightwick.db").string();
        EngineOptions o;
        o.save_path = db_;
        o.seed = "bots";
        // The engine and the service get clocks that read the same now_, so both see one time, and
        // a change of now_ reaches both at once.
        o.clock = [this] { return now_; };
        o.world = std::move(world);
        engine_ = std::make_unique<GameEngine>(o);
        service_ = std::make_unique<GameService>(
            *engine_, db_, TEST_SCRYPT_N, [this] { return now_; }, mail_.mailer());
        bots_ = std::make_unique<BotManager>(*service_, "seed");
    }
    void SetUp() override {
        AccountTest::SetUp();
        // step() also brings the number of bots to BOTS, as the tests that lower it to 3 and 0
        // show. With BOTS at 1, a test that calls ensure(1) and then step() keeps its single bot.
        use({{"balance", {{"BOTS", 1}}}});
    }
    void open_map() { open(std::make_shared<World>(bots_map())); }

    static void use(const Json& change) {
        // The change is merged into a copy of the current content, so {"balance": {"BOTS", 3}}
        // alters that one number and leaves the rest of the balance alone. Under merge-patch rules
        // a null value would delete its key. The later of two calls wins where they name the same
        // key.
        Json content = config::current()->content;
        content.merge_patch(change);
        config::apply(content);
    }

    // (key, record) of every bot account.
    std::vector<std::pair<std::string, Json>> bots() {
        // The result keeps the order of the accounts table, which the tests on removal rely on. A
        // record without a "bot" field counts as a player's.
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& [key, account] : accounts())
            if (account.value("bot", false)) out.emplace_back(key, account);
        return out;
    }
    Rows accounts() {
        // Rows come through the store and not from the service's memory, so what the tests find
        // here has reached the database.
        Rows rows = Store::open(db_)->load("accounts");
        return rows;
    }
    Club& club_of(const Json& account) {
        // The account must carry a string player_id that belongs to a club in the engine, since
        // the result is a reference. After a bot starts over its player_id is different, so the
        // account has to be read again before this call.
        Club* club = engine_->clubs().find(account["player_id"].get<std::string>());
        EXPECT_NE(club, nullptr);
        return *club;
    }
    // A player's account with a club founded in `city` (null: without a city).
    std::string player(const std::string& email, const std::string& name, const Json& city) {
        // The session from signing up is what lets the same player found a club. The returned
        // player_id is the key for engine_->clubs().find().
        std::string session = sign_up(email, name)["session"];
        Json request = {{"action", "new_game"}, {"session", session}, {"name", name + " club"}};
        // For a null city the field is left out of the request altogether, which is how a club is
        // founded when there is no map.
        if (!city.is_null()) request["city"] = city;
        Json r = call(request);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r["club"]["player_id"];
    }
    size_t count_lines(const LogLines& log, const std::string& part) {
        // The lines are copied once so that begin and end belong to the same container. A line
        // counts once however often it holds the part, and the match is case-sensitive.
        auto all = log.all();
        return std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.find(part) != l.npos; });
    }

    std::string db_;
    std::unique_ptr<BotManager> bots_;
};

TEST_F(BotsTest, StartCitiesFollowTheOrderThenTheRestByKey) {
    open_map();
    // Warsaw, Kraków and Łódź come from the city order, then biala before elk by key. Zabrze is
    // absent because its "start" is false.
    EXPECT_EQ(bots_->start_cities(),
              (std::vector<std::string>{"warszawa", "krakow", "lodz", "biala", "elk"}));
    open(nullptr);
    // Having no map gives an empty list and not an error, and bots can still be made then, just
    // without a city.
    EXPECT_TRUE(bots_->start_cities().empty());
}

TEST_F(BotsTest, NamesAreValidPlayerNamesFromTheWordLists) {
    open(nullptr);
    // The words may not contain an underscore, or the name could not be split back into its three
    // parts. The number runs from 100 to 9999 with no leading zero.
    const std::regex shape(R"(([^_]+)_([^_]+)_([1-9][0-9]{2,3}))");
    for (int i = 0; i < 300; ++i) {
        std::string name = bots_->draw_name();
        std::smatch m;
        // A mismatch has to end the test here, because the checks below read the parts that the
        // match captured.
        ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
        EXPECT_THAT(BotManager::words().adjectives, Contains(m[1].str()));
        EXPECT_THAT(BotManager::words().nouns, Contains(m[2].str()));
        EXPECT_EQ(clean_username(Json(name)), name);  // a name any player could have
    }
}

// Covers the whole life of the number of bots: filling up from none to 7, no change at 7, down to
// 3, and up again to 4.
TEST_F(BotsTest, EnsureFillsTheStartCitiesInOrderAndRepeatsThem) {
    open_map();
    LogLines log;
    use({{"balance", {{"BOTS", 7}}}});
    // Without an argument the number comes from BOTS; ensure(7) further down gives it directly.
    // Both are expected to mean the same target.
    bots_->ensure();
    auto list = bots();
    ASSERT_EQ(list.size(), 7u);
    std::map<std::string, int> per_city;
    for (const auto& [key, account] : list) {
        EXPECT_TRUE(account["email"].is_null());
        EXPECT_EQ(account["bot"], true);
        EXPECT_EQ(account["created"], static_cast<int64_t>(now_));
        // The key is derived from the username, so a bot takes up its name in the same table as
        // the players, which is what stops someone from registering it.
        EXPECT_EQ(key, account_key(account["username"]));
        Club& club = club_of(account);
        EXPECT_EQ(club.name, account["username"]);
        EXPECT_EQ(club.location["city"], account["city"]);
        // With 7 bots and 5 cities, the first five take one city each. The sixth and the seventh
        // both land in Warsaw, which gives 3 there, and not one in Warsaw and one in Kraków.
        ++per_city[account["city"].get<std::string>()];
    }
    // Five start cities, one bot each; once every one is taken the rest go to the first; Zabrze none.
    EXPECT_EQ(per_city, (std::map<std::string, int>{
                            {"warszawa", 3}, {"krakow", 1}, {"lodz", 1}, {"biala", 1}, {"elk", 1}}));
    EXPECT_EQ(count_lines(log, "Dodano botów: 7 (razem 7)"), 1u);

    // At the right number nothing changes; fewer removes the last bots in the accounts' order, and
    // a new bot takes the first city no remaining bot stands in.
    bots_->ensure(7);
    // Still one line, the one from the first call: reaching a number that is already right logs
    // nothing.
    EXPECT_EQ(count_lines(log, "Dodano botów"), 1u);
    use({{"balance", {{"BOTS", 3}}}});
    bots_->step();
    auto kept = bots();
    ASSERT_EQ(kept.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(kept[i].first, list[i].first);
    // The list taken before the removal is used here, since these accounts are gone from the table
    // by now. The club has to go with the account, and each removal has its own log line.
    for (size_t i = 3; i < 7; ++i) {
        EXPECT_EQ(engine_->clubs().find(list[i].second["player_id"]), nullptr);
        EXPECT_EQ(count_lines(log, "Usunięto bota " + list[i].second["username"].get<std::string>()), 1u);
    }
    // Which three bots remain depends on the order of their drawn names and not on the order in
    // which they were made, so their cities are not known in advance. If they stood in Warsaw,
    // Kraków and Elk, the next city would be Łódź; if all three stood in Warsaw, it would be
    // Kraków.
    std::set<std::string> taken;
    for (const auto& [key, account] : kept)
        taken.insert(account["city"].get<std::string>());
    // Three bots can fill at most three of the five start cities, so a free one is always found
    // and this does not stay empty.
    std::string expected;
    for (const auto& c : bots_->start_cities())
        if (!taken.count(c)) {
            expected = c;
            break;
        }
    use({{"balance", {{"BOTS", 4}}}});
    bots_->ensure();
    auto now = bots();
    ASSERT_EQ(now.size(), 4u);
    int in_expected = 0;
    for (const auto& [key, account] : now)
        in_expected += account["city"] == expected;
    // The expected city was chosen because it is not in the taken set, so the count added here is
    // 0 and the new bot must be the one bot standing there.
    EXPECT_EQ(in_expected, 1 + static_cast<int>(taken.count(expected)));
    EXPECT_EQ(count_lines(log, "Dodano botów: 1 (razem 4)"), 1u);
}

TEST_F(BotsTest, ZeroBotsRemovesEveryBotWithItsClubAndSavesBoth) {
    open_map();
    std::string mine = player("ala@example.com", "Ala", "krakow");
    use({{"balance", {{"BOTS", 3}}}});
    bots_->ensure();
    ASSERT_EQ(bots().size(), 3u);
    // Three bots' clubs and Ala's. Her club is the control: removing the bots must tell her
    // account from theirs, even in a city where a bot may stand as well.
    ASSERT_EQ(engine_->clubs().size(), 4u);
    use({{"balance", {{"BOTS", 0}}}});
    bots_->step();
    // As after a restart: only the player and her club are left.
    open_map();
    // These checks read a new engine and a new service loaded from the database, so a removal made
    // in memory alone would show up here as bots or clubs that came back.
    EXPECT_TRUE(bots().empty());
    EXPECT_EQ(service_->account_count(), 1u);
    ASSERT_EQ(engine_->clubs().size(), 1u);
    EXPECT_NE(engine_->clubs().find(mine), nullptr);
}

TEST_F(BotsTest, BotAccountsCannotBeLoggedIntoOrTakenAndShowInTheRanking) {
    open_map();
    use({{"balance", {{"BOTS", 2}}}});
    bots_->ensure();
    auto list = bots();
    const std::string name = list[0].second["username"];
    std::string session = sign_up("ola@example.com", "Ola")["session"];
    Json ranking = call({{"action", "ranking"}, {"session", session}});
    ASSERT_EQ(ranking["ok"], true) << ranking.dump();
    // The total is 2 while there are 3 accounts: the ranking counts clubs, and both of these
    // belong to bots. So bots are ranked like players.
    EXPECT_EQ(ranking["total"], 2);  // Ola has no club yet
    EXPECT_EQ(service_->account_count(), 3u);

    // Neither a new account nor moving an old one gets the bot's name.
    std::string code = code_for("eve@example.com");
    // Eve proves her address first, so that the name is the reason for the refusal and not a
    // missing signup.
    Json v = call({{"action", "verify_code"}, {"email", "eve@example.com"}, {"code", code}});
    Json taken = call({{"action", "register"}, {"signup", v["signup"]}, {"username", name}});
    EXPECT_EQ(taken["error"], "Ta nazwa gracza jest zajęta.");
    Json moved =
        call({{"action", "register"}, {"signup", v["signup"]}, {"username", name}, {"legacy_password", "x"}});
    EXPECT_EQ(moved["ok"], false);
    // The bot's account still has no address, so the attempt to move an old account did not attach
    // Eve's to it.
    EXPECT_TRUE(service_->account_record(list[0].first)["email"].is_null());
}

TEST_F(BotsTest, WithoutAMapBotsHaveNoCityNoLocationAndNeverAttack) {
    open(nullptr);
    // The attack chance is certain and the protection of new clubs is off, which leaves the
    // missing location as the thing that has to hold the bots back.
    use({{"balance", {{"BOT_ATTACK_CHANCE", 1.0}, {"NEWBIE_PROTECTION_DAYS", 0}, {"BOTS", 3}}}});
    std::string mine = player("ala@example.com", "Ala", nullptr);
    LogLines log;
    bots_->ensure();
    for (const auto& [key, account] : bots()) {
        EXPECT_TRUE(account["city"].is_null());
        // Money and days are set so that neither a lack of cash nor a young club could explain why
        // no attack happens.
        club_of(account).money = 100000;
        club_of(account).day = 10;
        EXPECT_TRUE(club_of(account).location.is_null());
    }
    engine_->clubs().find(mine)->day = 10;
    bots_->step();
    EXPECT_EQ(count_lines(log, "atakuje"), 0u);
    for (const auto& c : engine_->clubs())
        EXPECT_EQ(c->attacked_today, 0) << c->name;
    // A turn that broke off with an error would also leave no attacks behind, so the log is
    // checked for errors too.
    EXPECT_EQ(count_lines(log, "Błąd"), 0u);
}

// One bot without a map, alone, with nothing to do but what a test sets up.
class BotTurnTest : public BotsTest {
  protected:
    void SetUp() override {
        BotsTest::SetUp();
        // Each possible action is switched off in turn: no candidates to hire, 2000 in cash, which
        // is below the reserve of 2500, and stock at its target for each product. A test then
        // turns on the one thing it is about.
        open(nullptr);
        bots_->ensure(1);
        account_ = bots()[0].second;
        Club& c = club();
        c.candidates.clear();
        c.money = 2000;
        for (auto& [key, product] : config::current()->products.items())
            c.inventory[key] = BotManager::STOCK_TARGET;
    }
    Club& club() { return club_of(account_); }
    void add_candidate(const std::string& role, int64_t wage) {
        StaffMember m;
        // Ids come from the club's own counter, as for real staff, so a candidate can be
        // recognised after being hired even when the role and the wage are the same.
        m.id = club().next_staff_id++;
        m.role = role;
        m.name = "Kandydat " + std::to_string(m.id);
        m.wage = wage;
        club().candidates.push_back(m);
    }
    size_t staff(const std::string& role) { return club().staff_of(role).size(); }
    Json account_;
};

TEST_F(BotTurnTest, HiresTheCheapestCandidateOnlyAboveTheReserve) {
    // The reserve is 2500 and the cheaper wage is 150. 2600 would leave 2450 and 2650 would leave
    // exactly 2500, and both are refused; 2651 leaves 2501 and is enough. So the money left must
    // be above the reserve, not equal to it.
    struct Case {
        int64_t money;
        bool hired;
    } cases[] = {{2600, false}, {2650, false}, {2651, true}, {9000, true}};
    for (const auto& c : cases) {
        // A barman hired in the previous case would count as staff in this one, so that role is
        // emptied. Other roles are left as they are.
        club().staff.erase(std::remove_if(club().staff.begin(), club().staff.end(),
                                          [](const StaffMember& m) { return m.role == "barman"; }),
                           club().staff.end());
        club().candidates.clear();
        add_candidate("barman", 400);
        add_candidate("barman", 150);
        add_candidate("barman", 150);
        // Two candidates ask for 150, and the earlier of them is expected to win the tie. The id
        // is noted before the turn, while its position in the list is still known.
        const int64_t cheap = club().candidates[1].id;
        club().money = c.money;
        bots_->step();
        ASSERT_EQ(staff("barman"), c.hired ? 1u : 0u) << c.money;  // one hire per role and turn
        if (c.hired) {
            EXPECT_EQ(club().staff_of("barman")[0]->id, cheap);
        }
    }
}

// Two guards on strike and a third waiting, with plenty of money. If strikers were left out of the
// count, the bot would see no guards and hire the third.
TEST_F(BotTurnTest, StrikersCountAsStaff) {
    club().money = 50000;
    club().staff.clear();
    for (int i = 0; i < 2; ++i) {
        add_candidate("ochrona", 100);
        // The candidate serves as a ready-made staff member with a valid id and wage. The list is
        // emptied afterwards so that one real candidate remains.
        club().staff.push_back(club().candidates.back());
        club().staff.back().on_strike = true;
    }
    club().candidates.clear();
    add_candidate("ochrona", 100);
    bots_->step();
    EXPECT_EQ(staff("ochrona"), 2u);
}

TEST_F(BotTurnTest, OpensAClosedClub) {
    club().open_tonight = false;
    bots_->step();
    EXPECT_TRUE(club().open_tonight);
}

TEST_F(BotTurnTest, RestocksCountingDeliveriesOnTheWay) {
    const std::string beer = "piwo";
    const int64_t cost = config::current()->products[beer]["cost"];
    // The target is 60, and what is on the way counts towards it. With 50 in stock and 4 coming
    // the bot buys 6, so the storeroom shows 56 while the 4 are still travelling. The last two
    // cases differ by 1 in money: exactly 2500 left is refused, 2501 is accepted, the same limit
    // as for hiring.
    struct Case {
        int64_t stock, on_way, money, after;
    } cases[] = {
        {50, 0, 50000, 60},             // 10 bought, straight to the storeroom without a map
        {50, 10, 50000, 50},            // already on the way
        {50, 4, 50000, 56},             // the rest of the 60
        {50, 0, 2500 + 10 * cost, 50},  // would leave exactly the reserve
        {50, 0, 2500 + 10 * cost + 1, 60},
    };
    for (const auto& c : cases) {
        club().inventory[beer] = c.stock;
        club().deliveries = Json::array();
        // The arrival time lies far ahead of now_, so the delivery cannot come in during the turn
        // and change the stock being checked.
        if (c.on_way)
            club().deliveries.push_back(
                {{"product", beer}, {"qty", c.on_way}, {"at", now_ + 1e6}, {"source", "x"}});
        club().money = c.money;
        bots_->step();
        EXPECT_EQ(club().inventory[beer], c.after) << c.stock << " " << c.on_way << " " << c.money;
    }
}

TEST_F(BotsTest, BankruptOrMissingClubStartsOverUnderTheSameName) {
    open_map();
    bots_->ensure(1);
    auto [key, first] = bots()[0];
    const std::string city = first["city"];
    LogLines log;
    for (bool delete_club : {false, true}) {
        // The record is read again in each round, because the first round gives the account a new
        // player_id and the second must remove that newer club.
        Json account = service_->account_record(key);
        const std::string old = account["player_id"];
        if (delete_club) {
            // The club is removed with the engine's lock held, and the block ends before step()
            // runs, so the bot's turn does not start under this lock.
            std::lock_guard lock(engine_->lock());
            engine_->remove_club(old);
        } else {
            club_of(account).game_over = true;
        }
        bots_->step();
        Json now = accounts()[key];  // saved
        ASSERT_NE(now["player_id"], old);
        Club& fresh = club_of(now);
        EXPECT_EQ(fresh.name, first["username"]);
        EXPECT_FALSE(fresh.game_over);
        EXPECT_EQ(fresh.location["city"], city);
        EXPECT_EQ(now["city"], city);
        if (!delete_club) {
            EXPECT_NE(engine_->clubs().find(old), nullptr);  // left unowned
        }
    }
    EXPECT_EQ(count_lines(log, "Bot " + first["username"].get<std::string>() + " zaczyna od nowa"), 2u);
    // Starting over changes the club behind the account and adds no second account, so there is
    // still one bot after two restarts.
    EXPECT_EQ(bots().size(), 1u);
}

TEST_F(BotsTest, ABotWhoseCityIsClosedStartsOverInTheFirstStartCity) {
    open_map();
    bots_->ensure(1);
    auto [key, account] = bots()[0];
    ASSERT_EQ(account["city"], "warszawa");
    club_of(account).game_over = true;
    {
        // The flag was set straight on the club, so the club is marked as changed and written out
        // here. open() below builds a new engine from the database, and the bot has to be bankrupt
        // there too.
        std::lock_guard lock(engine_->lock());
        engine_->_touch(club_of(account));
        engine_->persist();
    }
    Json closed = bots_map();
    closed["cities"]["warszawa"]["start"] = false;
    open(std::make_shared<World>(closed));
    LogLines log;
    bots_->step();
    Json now = accounts()[key];
    EXPECT_NE(now["player_id"], account["player_id"]);
    // With Warsaw closed, Kraków is the first start city. The restart does not insist on the city
    // in the account when that city no longer takes new clubs; in the test above, where it is
    // still open, the bot stays.
    EXPECT_EQ(now["city"], "krakow");
    EXPECT_EQ(club_of(now).location["city"], "krakow");
    EXPECT_EQ(count_lines(log, "zaczyna od nowa"), 1u);
}

// One bot in Kraków with money and days behind it, attacking whenever it plans its day, and a player.
class BotAttackTest : public BotsTest {
  protected:
    void SetUp() override {
        BotsTest::SetUp();
        open_map();
        // An attack is certain whenever the bot plans one, so the results depend on the rules for
        // choosing a target and not on luck.
        use({{"balance", {{"BOT_ATTACK_CHANCE", 1.0}}}});
        newbie_ = config::current()->balance.NEWBIE_PROTECTION_DAYS;
        bots_->ensure(1);
        auto [key, account] = bots()[0];
        key_ = key;
        bot_ = account["player_id"];
        ASSERT_EQ(account["city"], "warszawa");
        // Move the bot to Kraków, Stare Miasto.
        Club& b = *engine_->clubs().find(bot_);
        // Just the club's location changes; the account still says Warsaw. Targets in Kraków are
        // then attacked without a contact page, so reach is measured from where the club stands.
        b.location = {{"city", "krakow"}, {"district", "stare_miasto"}, {"lat", 50.0614}, {"lon", 19.9372}};
    }
    // One daily plan of the bot on day `day`; true when it attacked `target`.
    bool attacks(const std::string& target, int64_t day) {
        Club& b = *engine_->clubs().find(bot_);
        // Money and the bot's own count of attacks are reset so that neither stops it. The day
        // must differ from the last planned one, or no plan is made.
        b.money = 100000;
        b.day = day;
        b.attacks_today = 0;
        Club& t = *engine_->clubs().find(target);
        // The counter is compared with its value before the turn, because one case sets it to the
        // daily limit in advance.
        int64_t before = t.attacked_today;
        bots_->step();
        return engine_->clubs().find(target)->attacked_today > before;
    }
    int64_t newbie_ = 0;
    std::string key_, bot_;
};

TEST_F(BotAttackTest, NeverTargetsANewClubAndRespectsReachAndLimits) {
    std::string near = player("ala@example.com", "Ala", "krakow");
    LogLines log;
    int64_t day = 20;
    // Protection covers the day equal to NEWBIE_PROTECTION_DAYS and ends on the next, hence
    // newbie_ against newbie_ + 1. The later cases use newbie_ + 5 so that protection plays no
    // part in them. The last two share a location in Łódź and differ by the strona_www upgrade,
    // which lifts the limit on distance.
    struct Case {
        const char* what;
        int64_t target_day;
        std::function<void(Club&)> set;
        bool attacked;
    } cases[] = {
        {"newbie, last protected day", newbie_, [](Club&) {}, false},
        {"first day without protection", newbie_ + 1, [](Club&) {}, true},
        {"fans' protection does not shield", newbie_ + 1, [](Club& c) { c.protection = "st_a"; }, true},
        {"enough attacks today", newbie_ + 5,
         [](Club& c) { c.attacked_today = config::current()->balance.MAX_ATTACKS_RECEIVED_PER_DAY; }, false},
        {"bankrupt", newbie_ + 5, [](Club& c) { c.game_over = true; }, false},
        {"far away", newbie_ + 5,
         [](Club& c) {
             c.location = {{"city", "lodz"}, {"district", "srodmiescie"}, {"lat", 51.7706}, {"lon", 19.4739}};
         },
         false},
        {"far away with a contact page", newbie_ + 5,
         [](Club& c) {
             c.location = {{"city", "lodz"}, {"district", "srodmiescie"}, {"lat", 51.7706}, {"lon", 19.4739}};
             c.upgrades.push_back("strona_www");
         },
         true},
    };
    for (const auto& c : cases) {
        Club& t = *engine_->clubs().find(near);
        // The same club serves all the cases, so whatever an earlier one changed is put back
        // before set() applies the single difference. Without this, the bankrupt case would decide
        // the ones after it.
        t.day = c.target_day;
        t.attacked_today = 0;
        t.game_over = false;
        t.protection.clear();
        t.upgrades.clear();
        t.location = {{"city", "krakow"}, {"district", "nowa_huta"}, {"lat", 50.0717}, {"lon", 20.0376}};
        c.set(t);
        size_t lines = count_lines(log, "Bot ");
        // The day moves on for each case, from 21 upwards, since a second plan on the same day
        // would not happen and would look like a refusal.
        EXPECT_EQ(attacks(near, ++day), c.attacked) << c.what;
        if (c.attacked) {
            EXPECT_EQ(count_lines(log, "Bot "), lines + 1) << c.what;
        }
    }
    auto all = log.all();
    // The line names the player and not the club: for "Ala club" the bracket would not follow
    // directly after "Ala".
    EXPECT_THAT(all, Contains(HasSubstr(" atakuje Ala (")));
}

TEST_F(BotAttackTest, PlansOncePerGameDay) {
    std::string near = player("ala@example.com", "Ala", "krakow");
    Club& t = *engine_->clubs().find(near);
    t.day = newbie_ + 1;
    t.location = {{"city", "krakow"}, {"district", "nowa_huta"}, {"lat", 50.0717}, {"lon", 20.0376}};
    ASSERT_TRUE(attacks(near, 30));
    // This clears the attacks received, and attacks() clears the bot's own count, so the day
    // already planned is what is left to stop a second attack.
    t.attacked_today = 0;
    EXPECT_FALSE(attacks(near, 30));  // same day: no second plan
    // The planned day is kept in the account's record and not in the club.
    EXPECT_EQ(service_->account_record(key_)["plan_day"], 30);
    EXPECT_TRUE(attacks(near, 31));
}

TEST_F(BotsTest, TheThreadRunsAPassAtOnceAndStopsWithoutWaitingForTheNext) {
    open_map();
    use({{"balance", {{"BOTS", 2}}}});
    bots_->start();
    // Waits at most about 5 seconds, in steps of 10 ms, and goes on as soon as both bots are in
    // the database.
    for (int i = 0; i < 500 && bots().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bots_->stop();  // a wait of the full interval would hang the test
    EXPECT_EQ(bots().size(), 2u);
    // Stopping a second time must do no harm.
    bots_->stop();
}

// The words of bot names live in a data file; a damaged one is refused with the file's name and what
// is wrong with it, so the server does not start with bots that cannot be named.
TEST(BotWordsFile, ADamagedFileIsRefusedNamingIt) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "bw-bots-words-test.json";
    // In turn: text that is not JSON, a missing list, an empty list, an element that is not a
    // string, and an empty word. The second text of each case is what the message must mention,
    // which is the list at fault wherever there is one.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"{not json", "bw-bots-words-test.json"},
        {R"({"adjectives": ["A"], "nouns": ["b"]})", "city_order"},
        {R"({"adjectives": [], "nouns": ["b"], "city_order": ["krakow"]})", "adjectives"},
        {R"({"adjectives": ["A"], "nouns": ["b", 7], "city_order": ["krakow"]})", "nouns"},
        {R"({"adjectives": ["A"], "nouns": [""], "city_order": ["krakow"]})", "nouns"},
    };
    for (const auto& c : cases) {
        atomic_write(path, c.text);
        try {
            BotWords::load(path);
            // The JSON library's own exceptions do not derive from std::runtime_error, so a parse
            // error has to be turned into one by load() to be caught here.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(path.string())) << c.text;
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.text;
        }
    }
    // The smallest valid file, with one word in each list, loads. This shows that the refusals
    // above come from the damage and not from the short lists.
    atomic_write(path, R"({"adjectives": ["A"], "nouns": ["b"], "city_order": ["krakow"]})");
    EXPECT_EQ(BotWords::load(path).city_order, std::vector<std::string>{"krakow"});
    std::filesystem::remove(path);
    EXPECT_THROW(BotWords::load(path), std::runtime_error);
}

}  // namespace
}  // namespace bw::test
