// The engine on a small map: placing clubs, the views, what a player does on map objects, the rent
// beside a stadium, deliveries from the chosen shop or dealer, home matches, attacks over distance, and
// the dealers' life (made at the first start, arrested and replaced after a night, saved and loaded).
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "base/json.h"
#include "engine/engine_fixture.h"
#include "store/canonical.h"
#include "world/schedule.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Kraków with a central district, a near one and Nowa Huta 7 km east; Łódź with one district; Zabrze
// closed to new clubs. The club of most tests stands at the centre of Stare Miasto, 0.4 km from
// stadium A.
Json engine_map() {
    return Json::parse(R"({
      "country": {"name": "Polska", "outline": [[54.0, 14.0], [54.0, 24.0], [49.0, 24.0], [49.0, 14.0]]},
      "cities": {
        "krakow": {"name": "Kraków", "lat": 50.0614, "lon": 19.9366, "districts": {
          "kazimierz": {"name": "Kazimierz", "lat": 50.0510, "lon": 19.9450},
          "stare_miasto": {"name": "Stare Miasto", "lat": 50.0614, "lon": 19.9372},
          "nowa_huta": {"name": "Nowa Huta", "lat": 50.0717, "lon": 20.0376}}},
        "lodz": {"name": "Łódź", "lat": 51.7706, "lon": 19.4739, "districts": {
          "srodmiescie": {"name": "Śródmieście", "lat": 51.7706, "lon": 19.4739}}},
        "zabrze": {"name": "Zabrze", "lat": 50.3249, "lon": 18.7857, "start": false, "districts": {
          "centrum": {"name": "Centrum", "lat": 50.3249, "lon": 18.7857}}}
      },
      "objects": {
        "sh_near": {"type": "shop", "city": "krakow", "district": "stare_miasto", "lat": 50.0620,
                    "lon": 19.9380, "kind": "Supermarket"},
        "sh_far": {"type": "shop", "city": "krakow", "district": "nowa_huta", "lat": 50.0720, "lon": 20.0380,
                   "kind": "Sklep monopolowy"},
        "st_a": {"type": "stadium", "city": "krakow", "district": "stare_miasto", "lat": 50.0650,
                 "lon": 19.9372, "team": "Wisła Kraków"},
        "st_b": {"type": "stadium", "city": "krakow", "district": "nowa_huta", "lat": 50.0717, "lon": 20.0376,
                 "team": "Hutnik Kraków"},
        "st_lodz": {"type": "stadium", "city": "lodz", "district": "srodmiescie", "lat": 51.7600,
                    "lon": 19.4600, "team": "ŁKS Łódź", "contact": true},
        "v_1": {"type": "venue", "city": "krakow", "district": "stare_miasto", "lat": 50.0616, "lon": 19.9375,
                "kind": "Pub", "name": "Pod Baranami"}
      }
    })");
}

const Json CENTRE = {{"city", "krakow"}, {"district", "stare_miasto"}, {"lat", 50.0614}, {"lon", 19.9372}};

class MapTest : public EngineTest {
  protected:
    void SetUp() override {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        now_ = 1'800'000'000.0;  // 2027-01-15, 09:00 in Warsaw
        world_ = std::make_shared<World>(engine_map());
        engine_ = make_engine();
        me_ = new_club("Alfa");
        club(me_).location = CENTRE;
    }

    static void use(const Json& change) {
        Json content = config::current()->content;
        content.merge_patch(change);
        config::apply(content);
    }

    Json act(const std::string& object, const std::string& op) {
        return call({{"action", "map_act"}, {"player_id", me_}, {"object", object}, {"do", op}});
    }

    // A dealer of the engine in the club's own district, so always in reach.
    std::string near_dealer() {
        for (const Json* o : engine_->world()->by_district("krakow", "stare_miasto"))
            if ((*o)["type"] == "dealer") return (*o)["id"];
        ADD_FAILURE() << "no dealer in Stare Miasto";
        return {};
    }

    std::string me_;
};

TEST(MapWithoutWorld, EveryMapActionExplainsThereIsNoMap) {
    config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
    RuleEngine engine(EngineOptions{std::nullopt, "s", [] { return 1'800'000'000.0; }, nullptr});
    std::string id = engine.handle({{"action", "new_game"}, {"name", "X"}})["club"]["player_id"];
    EXPECT_EQ(engine.handle({{"action", "map_cities"}})["cities"], Json::array());
    struct Case {
        Json request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"action", "set_city"}, {"player_id", id}, {"city", "krakow"}},
         "Nie ma takiego miasta startowego."},
        {{{"action", "map"}, {"player_id", id}}, "Mapa jest dostępna tylko w grze na serwerze."},
        {{{"action", "map_act"}, {"player_id", id}, {"object", "x"}, {"do", "deal"}},
         "Najpierw wybierz miasto klubu na mapie."},
        {{{"action", "new_game"}, {"name", "Y"}, {"city", "krakow"}}, "Nie ma takiego miasta startowego."},
    };
    for (const Case& c : cases) {
        Json r = engine.handle(c.request);
        EXPECT_EQ(r.value("error", std::string()), c.error) << c.request.dump();
    }
    EXPECT_EQ(engine.clubs().size(), 1u);
}

TEST_F(MapTest, PlacingAClubInAStartCity) {
    Json cities = call({{"action", "map_cities"}})["cities"];
    ASSERT_EQ(cities.size(), 2u);  // Zabrze is closed to new clubs
    EXPECT_EQ(cities[0]["key"], "krakow");

    Json r = call({{"action", "new_game"}, {"name", "Beta"}, {"city", "lodz"}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["club"]["location"]["city"], "lodz");
    EXPECT_EQ(r["club"]["location_text"], "Łódź, Śródmieście");

    std::string fresh = new_club("Gamma");
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"action", "set_city"}, {"player_id", me_}, {"city", "lodz"}},
         "Twój klub ma już swoje miejsce na mapie."},
        {{{"action", "set_city"}, {"player_id", fresh}, {"city", "atlantyda"}},
         "Nie ma takiego miasta startowego."},
        {{{"action", "set_city"}, {"player_id", fresh}, {"city", "zabrze"}},
         "Nie ma takiego miasta startowego."},
        {{{"action", "set_city"}, {"player_id", fresh}, {"city", Json::array()}},
         "Niepoprawne parametry żądania."},
    };
    for (const auto& [request, error] : refusals) {
        Json before = club(fresh).to_dict();
        EXPECT_EQ(call(request).value("error", std::string()), error) << request.dump();
        EXPECT_EQ(club(fresh).to_dict(), before);
    }
    EXPECT_EQ(call({{"action", "map"}, {"player_id", fresh}})["map"]["view"], "no_location");

    r = call({{"action", "set_city"}, {"player_id", fresh}, {"city", "lodz"}});
    EXPECT_EQ(r["message"], "Twój klub jest teraz w: Łódź, Śródmieście.");
    EXPECT_EQ(club(fresh).location["district"], "srodmiescie");
}

TEST_F(MapTest, RentFollowsTheStadiumAndTheArea) {
    // 0.4 km from stadium A: 600 + 30%.
    EXPECT_EQ(engine_->_rent(club(me_)), 780);
    club(me_).location =
        Json{{"city", "krakow"}, {"district", "kazimierz"}, {"lat", 50.0510}, {"lon", 19.9450}};
    EXPECT_EQ(engine_->_rent(club(me_)), 600);
    club(me_).area = 640;
    EXPECT_EQ(engine_->_rent(club(me_)), 1200);
    club(me_).area = 330;
    EXPECT_EQ(engine_->_rent(club(me_)), 619);  // 618.75
}

TEST_F(MapTest, RefusedMapActionsChangeNothing) {
    std::string dealer = near_dealer();
    club(me_).protection = "st_a";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"nic", "set_shop", "Nie ma takiego obiektu na mapie."},
        {"club:me", "set_shop", "Nie ma takiego obiektu na mapie."},
        // Out of reach is told before anything about protection.
        {"st_b", "protection", "Stadion klubu B jest poza zasięgiem ("},
        {"sh_far", "set_shop", "Sklep monopolowy jest poza zasięgiem ("},
        {"st_lodz", "protection", "Kibice z innego miasta nie zapewnią ci protekcji."},
        {"st_a", "protection", "Ci kibice już pilnują twojego klubu."},
        {"st_lodz", "protection_cancel", "Nie masz umowy z tymi kibicami."},
        {"v_1", "set_shop", "Tej akcji nie da się wykonać na tym obiekcie."},
        {"sh_near", "deal", "Tej akcji nie da się wykonać na tym obiekcie."},
        {dealer, "set_shop", "Tej akcji nie da się wykonać na tym obiekcie."},
        {"st_a", "", "Tej akcji nie da się wykonać na tym obiekcie."},
    };
    for (const auto& [object, op, error] : cases) {
        Json before = club(me_).to_dict();
        Json r = act(object, op);
        EXPECT_FALSE(r.value("ok", true)) << object << " " << op;
        EXPECT_THAT(r.value("error", std::string()), StartsWith(error)) << object << " " << op;
        EXPECT_EQ(club(me_).to_dict(), before) << object << " " << op;
    }
    EXPECT_THAT(act("sh_far", "set_shop")["error"].get<std::string>(),
                HasSubstr("od klubu): za daleko: bez kontaktu osiągalny do 3,0 km."));
}

TEST_F(MapTest, ShopsAndProtection) {
    Json r = act("sh_near", "set_shop");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["message"],
              "Domyślny sklep dla alkoholu: Supermarket. Legalny towar dotrze stąd w ok. 6 min.");
    EXPECT_EQ(r["club"]["suppliers"]["shop"]["id"], "sh_near");
    EXPECT_EQ(r["club"]["suppliers"]["shop"]["default"], true);

    r = act("st_a", "protection");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["message"],
              "Umowa z kibicami klubu A: pilnują klubu (obrona +20, przy awanturach gPP ochrony +60). "
              "Kosztuje 700 NC "
              "za każdą noc. Uwaga: kibice klubu B mogą teraz przyjść zrobić rozwałkę (szansa 10% na otwartą "
              "noc).");
    EXPECT_EQ(club(me_).protection, "st_a");
    EXPECT_EQ(engine_->_protection_cost(club(me_)), 700);
    Json notes = r["club"]["map_notes"];
    EXPECT_THAT(notes.dump(), HasSubstr("Protekcja: kibice klubu A, 700 NC za noc, obrona +20."));

    r = act("st_a", "protection_cancel");
    EXPECT_EQ(r["message"], "Umowa o protekcję zerwana. Kibice już nie pilnują klubu.");
    EXPECT_TRUE(club(me_).protection.empty());

    // A protection whose stadium left the map is dropped on the way.
    club(me_).protection = "st_gone";
    EXPECT_EQ(engine_->_protection_cost(club(me_)), 0);
    EXPECT_TRUE(club(me_).protection.empty());
}

TEST_F(MapTest, MapNotesTellThePlaceTheStadiumAndTheMissingFixtures) {
    Json notes = call({{"action", "state"}, {"player_id", me_}})["club"]["map_notes"];
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0], "Twój klub: Kraków, Stare Miasto.");
    EXPECT_EQ(notes[1],
              "Klub stoi przy stadionie (Stadion klubu A): czynsz 780 NC zamiast 600 NC, po meczu u siebie "
              "+20% gości.");
    EXPECT_EQ(notes[2], "Terminarz prawdziwych meczów jest niedostępny.");
}

TEST_F(MapTest, AHomeMatchTonightBringsGuests) {
    auto schedule = std::make_shared<Schedule>();
    schedule->set_home(
        Json{{"2027-01-15", {{"Wisła Kraków", "20:30"}}}, {"2027-01-17", {{"Hutnik Kraków", "18:00"}}}});
    engine_->world()->schedule = schedule;
    Json notes = call({{"action", "state"}, {"player_id", me_}})["club"]["map_notes"];
    EXPECT_EQ(notes[2], "Mecz: klub A gra u siebie dziś o 20:30. Tej nocy więcej gości: +20%.");

    Json events = Json::array();
    EXPECT_EQ(engine_->_match_pct(club(me_), events), 20.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0].get<std::string>(),
                StartsWith("Mecz: klub A grał dziś u siebie (400 m od klubu)."));

    // The next day there is no match at this stadium.
    now_ += 86400;
    events = Json::array();
    EXPECT_EQ(engine_->_match_pct(club(me_), events), 0.0);
}

TEST_F(MapTest, DealsWithADealerAndADeliveryFromHim) {
    std::string dealer = near_dealer();
    use({{"balance", {{"DEALER_DEAL_CHANCE", 0}}}});
    Json r = act(dealer, "deal");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["success"], false);
    EXPECT_THAT(r["message"].get<std::string>(), HasSubstr("ci nie ufa i nie chce gadać."));
    EXPECT_EQ(club(me_).dealer_deals[dealer], club(me_).day);
    EXPECT_EQ(act(dealer, "deal")["error"],
              "Dziś już próbowałeś się z nim dogadać. Spróbuj po następnej nocy.");

    club(me_).day += 1;
    use({{"balance", {{"DEALER_DEAL_CHANCE", 1}}}});
    r = act(dealer, "deal");
    EXPECT_EQ(r["success"], true);
    EXPECT_THAT(r["message"].get<std::string>(), StartsWith("Dogadane! "));
    EXPECT_THAT(act(dealer, "deal")["error"].get<std::string>(), HasSubstr("już jesteście dogadani."));

    r = act(dealer, "set_dealer");
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["club"]["suppliers"]["dealer"]["discount"], 20.0);

    // An illegal product comes from him with the discount, no heat, and arrives on time.
    const auto cfg = config::current();
    std::string product;
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it)
        if (!it->value("legal", true)) product = it.key();
    ASSERT_FALSE(product.empty());
    club(me_).money = 1'000'000;
    double heat = club(me_).heat;
    int64_t held = club(me_).inventory.value(product, int64_t{0});
    r = call({{"action", "buy_stock"}, {"player_id", me_}, {"product", product}, {"qty", 10}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(club(me_).heat, heat);
    EXPECT_THAT(r["message"].get<std::string>(), HasSubstr("(z rabatem)"));
    Json delivery = r["club"]["deliveries"][0];
    int64_t minutes = delivery["minutes_left"];
    EXPECT_GE(minutes, 5);
    EXPECT_EQ(club(me_).inventory.value(product, int64_t{0}), held);
    now_ += static_cast<double>(minutes) * 60.0;
    call({{"action", "state"}, {"player_id", me_}});
    EXPECT_EQ(club(me_).inventory.value(product, int64_t{0}), held + 10);
    EXPECT_TRUE(club(me_).deliveries.empty());
}

TEST_F(MapTest, ViewsShowRivalsOnlyWithTheirOwners) {
    std::string rival = new_club("Beta");
    club(rival).location =
        Json{{"city", "krakow"}, {"district", "kazimierz"}, {"lat", 50.0510}, {"lon", 19.9450}};
    Json owners = {{me_, "ala"}, {rival, "bartek"}};
    Json view = call_as({{"action", "map"}, {"player_id", me_}}, with_owners(owners))["map"];
    ASSERT_EQ(view["view"], "district");
    EXPECT_EQ(view["items"][0]["id"], "club:me");
    EXPECT_EQ(view["items"][0]["name"], "Twój klub „Alfa”");

    Json city =
        call_as({{"action", "map"}, {"player_id", me_}, {"view", "city"}}, with_owners(owners))["map"];
    bool seen = false;
    for (const Json& p : city["points"])
        seen = seen || p["id"] == "club:bartek";
    EXPECT_TRUE(seen);
    // Without owners (local play) no rival appears.
    city = call({{"action", "map"}, {"player_id", me_}, {"view", "city"}})["map"];
    for (const Json& p : city["points"])
        EXPECT_NE(p["id"], "club:bartek");

    EXPECT_EQ(call({{"action", "map"}, {"player_id", me_}, {"view", "city"}, {"city", "x"}})["error"],
              "Nie ma takiego miasta na mapie.");
    // The map stays open after the game is over.
    club(me_).game_over = true;
    EXPECT_TRUE(call({{"action", "map"}, {"player_id", me_}, {"view", "country"}})["ok"]);
}

TEST_F(MapTest, AttacksReachOnly25KmWithoutAContactPage) {
    std::string far = new_club("Daleki");
    club(far).day = 9;
    club(far).location =
        Json{{"city", "lodz"}, {"district", "srodmiescie"}, {"lat", 51.7706}, {"lon", 19.4739}};
    club(me_).money = 100000;
    Json r = call_as({{"action", "attack"}, {"player_id", me_}, {"method", "czarny_pr"}}, aiming_at(far));
    EXPECT_THAT(r.value("error", std::string()), StartsWith("Klub „Daleki” jest za daleko (1"));
    EXPECT_THAT(r.value("error", std::string()),
                HasSubstr("Bez strony kontaktowej możesz atakować tylko kluby do 25 km od twojego."));
}

TEST_F(MapTest, DealersAreMadeAtTheFirstStartOneMoreInTheCentralDistrict) {
    const World& w = *engine_->world();
    auto count = [&](const char* city, const char* district) {
        int n = 0;
        for (const Json* o : w.by_district(city, district))
            n += (*o)["type"] == "dealer";
        return n;
    };
    EXPECT_GE(count("krakow", "stare_miasto"), 2);
    EXPECT_LE(count("krakow", "stare_miasto"), 3);
    for (auto [c, d] : {std::pair{"krakow", "kazimierz"}, {"krakow", "nowa_huta"}}) {
        EXPECT_GE(count(c, d), 1);
        EXPECT_LE(count(c, d), 2);
    }
    // The single district of a city is its central one.
    EXPECT_GE(count("lodz", "srodmiescie"), 2);
    std::vector<std::string> ids = w.dealer_ids();
    EXPECT_EQ(ids.front(), "diler_1");
    EXPECT_EQ(ids.back(), "diler_" + std::to_string(ids.size()));
}

class DealerSaveTest : public MapTest {
  protected:
    void SetUp() override {
        MapTest::SetUp();
        dir_ = fs::temp_directory_path() / ("bw_dealers_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Three saved dealers, one of them in a district the map no longer has.
    void write_three() {
        Json dealers = {{"next_id", 4},
                        {"dealers",
                         {{"diler_1",
                           {{"type", "dealer"},
                            {"name", "Adam „Bas”"},
                            {"city", "krakow"},
                            {"district", "stare_miasto"},
                            {"lat", 50.0614},
                            {"lon", 19.9372}}},
                          {"diler_2",
                           {{"type", "dealer"},
                            {"name", "Bolek"},
                            {"city", "krakow"},
                            {"district", "kazimierz"},
                            {"lat", 50.0510},
                            {"lon", 19.9450}}},
                          {"diler_3",
                           {{"type", "dealer"},
                            {"name", "Czarek"},
                            {"city", "lodz"},
                            {"district", "srodmiescie"},
                            {"lat", 51.7706},
                            {"lon", 19.4739}}},
                          {"diler_9",
                           {{"type", "dealer"},
                            {"name", "Zbyszek"},
                            {"city", "krakow"},
                            {"district", "podgorze"},
                            {"lat", 50.04},
                            {"lon", 19.95}}}}}};
        std::ofstream(dir_ / "dealers.json") << dealers.dump();
    }

    fs::path dir_;
};

TEST_F(DealerSaveTest, SavedDealersComeBackAndAllThreeAreArrestedAfterANight) {
    write_three();
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "save.json").string());
    EXPECT_EQ(engine_->world()->dealer_ids(), (std::vector<std::string>{"diler_1", "diler_2", "diler_3"}));

    me_ = new_club("Alfa");
    club(me_).location = CENTRE;
    club(me_).default_dealer = "diler_1";
    club(me_).dealer_deals = {{"diler_1", "ok"}, {"diler_2", 3}};
    // The club's next action makes the engine see its dealer and deal.
    ASSERT_EQ(call({{"action", "state"}, {"player_id", me_}})["ok"], true);
    {
        std::lock_guard lock(engine_->lock());
        engine_->_dealers_night();
        engine_->persist();
    }
    std::vector<std::string> ids = engine_->world()->dealer_ids();
    EXPECT_EQ(ids,
              (std::vector<std::string>{"diler_4", "diler_5", "diler_6", "diler_7", "diler_8", "diler_9"}));
    EXPECT_TRUE(club(me_).default_dealer.empty());
    EXPECT_EQ(club(me_).dealer_deals, Json::object());
    ASSERT_EQ(club(me_).notifications.size(), 1u);
    EXPECT_EQ(club(me_).notifications[0]["text"],
              "Policja zatrzymała twojego dilera: Adam „Bas” (Kraków, Stare Miasto). Towar kupisz teraz u "
              "najbliższego osiągalnego dilera, a nowego ustawisz na mapie.");

    // Saved beside the save file and back in the next run with the counter.
    Json saved = parse_json(read_text(dir_ / "dealers.json"));
    EXPECT_EQ(saved["next_id"], 10);
    EXPECT_EQ(saved["dealers"].size(), 6u);
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "save.json").string());
    EXPECT_EQ(engine_->world()->dealer_ids().size(), 6u);
}

// The arrests look only at clubs known to have a dealer: one loaded from the save with its chosen
// dealer hears of the arrest though it has not acted since the start.
TEST_F(DealerSaveTest, AClubLoadedWithItsDealerHearsOfTheArrestWithoutActingFirst) {
    write_three();
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "save.json").string());
    me_ = new_club("Alfa");
    club(me_).location = CENTRE;
    club(me_).default_dealer = "diler_1";
    {
        std::lock_guard lock(engine_->lock());
        engine_->_touch(club(me_));
        engine_->persist();
    }
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "save.json").string());
    ASSERT_EQ(club(me_).default_dealer, "diler_1");
    {
        std::lock_guard lock(engine_->lock());
        engine_->_dealers_night();
    }
    EXPECT_TRUE(club(me_).default_dealer.empty());
    ASSERT_EQ(club(me_).notifications.size(), 1u);
    EXPECT_THAT(club(me_).notifications[0]["text"].get<std::string>(), HasSubstr("Adam „Bas”"));
}

TEST_F(DealerSaveTest, DamagedDealersFileStartsTheDealersAfresh) {
    std::ofstream(dir_ / "dealers.json") << "{nie json";
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "save.json").string());
    EXPECT_FALSE(engine_->world()->dealer_ids().empty());
}

TEST_F(DealerSaveTest, DealersLiveInTheDatabaseToo) {
    world_ = std::make_shared<World>(engine_map());
    engine_ = make_engine((dir_ / "game.db").string());
    std::vector<std::string> first = engine_->world()->dealer_ids();
    new_club("Alfa");  // any action saves
    world_ = std::make_shared<World>(engine_map());
    engine_.reset();
    engine_ = make_engine((dir_ / "game.db").string());
    EXPECT_EQ(engine_->world()->dealer_ids(), first);
    EXPECT_FALSE(fs::exists(dir_ / "dealers.json"));
}

// The parts of the snapshot kept per club are the same as made afresh after every kind of change:
// actions of the club's own (staff, upgrades, premises, services, the map), changes made directly to
// its fields, a night, the next walk of the dealers, new content and the other language. The same
// for the snapshot written out as text, with the club's record text kept and made afresh, and for the
// club's row text kept for the save.
TEST_F(MapTest, KeptSnapshotPartsEqualAFreshSnapshotAfterEveryKindOfChange) {
    club(me_).money = 1'000'000;
    auto state = [&](const char* lang) {
        return call({{"action", "state"}, {"player_id", me_}, {"lang", lang}});
    };
    auto first_candidate = [&] { return state("pl")["club"]["candidates"][0]["id"]; };
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"nothing", [] {}},
        {"hired",
         [&] {
             call({{"action", "hire"}, {"player_id", me_}, {"candidate_id", first_candidate()}});
         }},
        // Saved, never shown: the save's text must follow, the snapshot's stays.
        {"a hidden health flag",
         [&] {
             ASSERT_FALSE(club(me_).staff.empty());
             club(me_).staff[0].hiv = !club(me_).staff[0].hiv;
         }},
        {"fired",
         [&] {
             call({{"action", "fire"},
                   {"player_id", me_},
                   {"staff_id", state("pl")["club"]["staff"][0]["id"]}});
         }},
        {"hired again",
         [&] {
             call({{"action", "hire"}, {"player_id", me_}, {"candidate_id", first_candidate()}});
         }},
        {"an upgrade",
         [&] {
             call({{"action", "buy_upgrade"}, {"player_id", me_}, {"upgrade", "naglosnienie"}});
         }},
        {"its next level",
         [&] {
             call({{"action", "upgrade_level"}, {"player_id", me_}, {"upgrade", "naglosnienie"}});
         }},
        {"a larger club",
         [&] {
             call({{"action", "space"}, {"player_id", me_}, {"do", "expand"}});
         }},
        {"a style",
         [&] {
             call({{"action", "style"}, {"player_id", me_}, {"do", "set"}, {"style", "disco_polo"}});
         }},
        {"worn decor", [&] { club(me_).decor = 10; }},
        {"an escort",
         [&] {
             StaffMember m;
             m.id = 9001;
             m.role = "prostytutka";
             m.name = "Ola";
             m.skill = 3;
             m.wage = 120;
             club(me_).staff.push_back(m);
         }},
        // The escorts who stop working leave the kept power figures and the premises' staff counts.
        {"no escort services",
         [&] {
             call({{"action", "set_option"}, {"player_id", me_}, {"option", "escort"}, {"on", false}});
         }},
        {"no drugs sold",
         [&] {
             call({{"action", "set_option"}, {"player_id", me_}, {"option", "drugs"}, {"on", false}});
         }},
        {"a better name", [&] { club(me_).reputation = 71.5; }},
        // Read by the power notes alone (the chance of a search at a fight).
        {"police interest", [&] { club(me_).heat = 60; }},
        // Equal values written differently: the record's text must follow.
        {"a whole number as a float", [&] { club(me_).inventory["piwo"] = 3.0; }},
        {"heat of negative zero", [&] { club(me_).heat = -0.0; }},
        {"a service",
         [&] {
             call(
                 {{"action", "service"}, {"player_id", me_}, {"service", "polisa_zniszczen"}, {"do", "buy"}});
         }},
        {"a price",
         [&] {
             call({{"action", "set_price"}, {"player_id", me_}, {"product", "piwo"}, {"price", 17}});
         }},
        {"stock",
         [&] {
             call({{"action", "buy_stock"}, {"player_id", me_}, {"product", "piwo"}, {"qty", 3}});
         }},
        {"the default shop", [&] { act("sh_far", "set_shop"); }},
        {"the fans' protection", [&] { act("st_a", "protection"); }},
        {"moved to Nowa Huta",
         [&] {
             club(me_).location = {
                 {"city", "krakow"}, {"district", "nowa_huta"}, {"lat", 50.0717}, {"lon", 20.0376}};
         }},
        {"a strike",
         [&] {
             club(me_).strike = {{"nights", 1}, {"demand_pct", 20.0}};
             club(me_).staff[0].on_strike = true;
         }},
        {"a night",
         [&] {
             call({{"action", "open_night"}, {"player_id", me_}});
         }},
        {"the dealers walked on", [&] { now_ += 3600; }},
        // The power notes tell the hours left of a cleaning before opening.
        {"a cleaning before opening",
         [&] {
             club(me_).dirt = 80;
             club(me_).cleaning = {{"end", now_ + 2.5 * 3600}, {"last", now_}};
         }},
        {"half an hour of it", [&] { now_ += 1800; }},
        {"the end of it", [&] { now_ += 3 * 3600; }},
        {"new content",
         [&] {
             use({{"balance", {{"RENT_PER_DAY", 777}}}});
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        // The row text kept for the save is the canonical text of the club's record as it is now.
        EXPECT_EQ(engine_->_save_text(club(me_)), canonical_text(club(me_).to_dict()));
        Caller caller;
        caller.player_id = me_;
        auto text = [&](const char* lang) {
            engine_->forget_kept_states();  // the kept reply, not the parts
            return engine_->state_text({{"action", "state"}, {"lang", lang}}, caller);
        };
        for (const char* lang : {"pl", "en", "pl"}) {
            const std::string kept_text = text(lang);
            Json kept = state(lang);
            ASSERT_EQ(kept["ok"], true) << kept.dump();
            EXPECT_EQ(kept_text, dump_compact(kept)) << lang;
            engine_->_forget_kept_parts();
            EXPECT_EQ(kept, state(lang)) << lang;
            engine_->_forget_kept_parts();
            EXPECT_EQ(text(lang), kept_text) << lang;
        }
    }
}

}  // namespace
}  // namespace bw::test
