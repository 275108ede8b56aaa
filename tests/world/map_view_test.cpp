#include "world/map_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "content/config.h"
#include "world/schedule.h"
#include "world/world_fixture.h"

namespace bw {
namespace {

using testing::small_map;
using testing::WorldTest;

// Where the club stands: in the old town of Kraków.
const Json HOME = Json{{"city", "krakow"}, {"district", "stare_miasto"}, {"lat", 50.0614}, {"lon", 19.9372}};

// Degrees of latitude for `d` km due north: along a meridian the distance is the Earth's radius times
// the angle.
double degrees_north(double d) {
    return d / (EARTH_DIAMETER_KM / 2) * 180.0 / std::numbers::pi;
}

// An object `d` km due north of the club.
Json north_of_home(double d, Json fields) {
    fields["lat"] = HOME["lat"].get<double>() + degrees_north(d);
    fields["lon"] = HOME["lon"];
    return fields;
}

// An object due north of the club whose computed distance is exactly on the boundary `d` or as near
// to it as doubles allow: not above `d` when `at_most`, else not below it.
Json on_boundary(double d, bool at_most, Json fields) {
    Json o = north_of_home(d, std::move(fields));
    double lat = o["lat"];
    auto dist = [&] { return km(HOME["lat"], HOME["lon"], lat, HOME["lon"]); };
    while (at_most ? dist() > d : dist() < d)
        lat = std::nextafter(lat, at_most ? -90.0 : 90.0);
    o["lat"] = lat;
    return o;
}

// The small map with no objects of its own, plus `objects`.
Json map_with(const Json& objects) {
    Json m = small_map();
    m["objects"] = objects;
    return m;
}

ClubPlace me() {
    ClubPlace c;
    c.location = HOME;
    c.name = "Pod Lampą";
    c.username = "ola";
    c.day = 7;
    return c;
}

Json own_club(double d = 0.0) {
    Json o = north_of_home(d, {{"id", "club:me"},
                               {"type", "club"},
                               {"mine", true},
                               {"name", "Pod Lampą"},
                               {"username", "ola"},
                               {"city", "krakow"},
                               {"district", "stare_miasto"}});
    return o;
}

Json shop(const std::string& id, double d, bool contact = false) {
    return north_of_home(d, {{"id", id},
                             {"type", "shop"},
                             {"city", "krakow"},
                             {"district", "stare_miasto"},
                             {"kind", "Sklep monopolowy"},
                             {"contact", contact}});
}

Json dealer(const std::string& id, double d, bool contact = false) {
    return north_of_home(d, {{"id", id},
                             {"type", "dealer"},
                             {"city", "krakow"},
                             {"district", "stare_miasto"},
                             {"name", "Kuba „Kreda”"},
                             {"contact", contact}});
}

std::vector<std::string> action_ops(const Json& item) {
    std::vector<std::string> ops;
    for (const auto& a : item["actions"])
        ops.push_back(a["do"]);
    return ops;
}

// Applies content with some balance values changed for the life of the object; defaults afterwards.
class BalanceScope {
  public:
    explicit BalanceScope(const Json& balance) { config::apply(content(balance)); }
    ~BalanceScope() { config::apply(content(Json::object())); }

  private:
    static Json content(const Json& balance) {
        Json c = Json::parse(R"({
            "products": {"piwo": {"name": "Piwo", "category": "alkohol", "price": 12}},
            "upgrades": {"lodowki": {"name": "Lodówki"}},
            "attacks": {"nalot": {"name": "Nalot"}},
            "staff_roles": {"ochrona": {"name": "Ochroniarz"}, "barman": {"name": "Barman"},
                            "prostytutka": {"name": "Prostytutka"}, "sprzatajacy": {"name": "Sprzątający"},
                            "prawnik": {"name": "Prawnik"}}
        })");
        c["balance"] = balance;
        return c;
    }
};

TEST_F(WorldTest, ReachIsInclusiveAndContactReachesFromAnywhere) {
    struct Case {
        const char* what;
        Json object;
        bool reachable;
        std::string reason;
    };
    const Case cases[] = {
        {"shop at 3.0 km", on_boundary(3.0, true, {{"type", "shop"}}), true, "w zasięgu"},
        {"shop at 3.01 km", north_of_home(3.01, {{"type", "shop"}}), false,
         "za daleko: bez kontaktu osiągalny do 3,0 km"},
        {"shop with contact at 3.01 km", north_of_home(3.01, {{"type", "shop"}, {"contact", true}}), true,
         "ma kontakt, osiągalny z każdej odległości"},
        {"dealer with a phone far away", north_of_home(200, {{"type", "dealer"}, {"contact", true}}), true,
         "ma telefon, osiągalny z każdej odległości"},
        {"contact must be true, not just present",
         north_of_home(3.01, {{"type", "shop"}, {"contact", "yes"}}), false,
         "za daleko: bez kontaktu osiągalny do 3,0 km"},
        {"club at 25 km", on_boundary(25.0, true, {{"type", "club"}}), true, "w zasięgu"},
        {"club at 25.01 km", north_of_home(25.01, {{"type", "club"}}), false,
         "za daleko: bez strony kontaktowej klub jest osiągalny do 25 km"},
        {"club with a contact page across Poland", north_of_home(400, {{"type", "club"}, {"contact", true}}),
         true, "ma stronę kontaktową, osiągalny z całej Polski"},
    };
    for (const auto& c : cases) {
        auto [ok, reason] = reach(HOME, c.object);
        EXPECT_EQ(ok, c.reachable) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    EXPECT_NEAR(distance(HOME, cases[0].object), 3.0, 1e-9);
}

TEST_F(WorldTest, DeliveryTakesTheBaseTimeAndMinutesPerKmRoundedUp) {
    EXPECT_EQ(delivery_minutes(0.0), 5);
    EXPECT_EQ(delivery_minutes(1.2), 13);  // 5 + 7.2
    EXPECT_EQ(delivery_minutes(1.0), 11);
    EXPECT_EQ(delivery_minutes(0.01), 6);
    EXPECT_EQ(delivery_minutes(-10.0), 1);  // never under a minute
}

TEST_F(WorldTest, OnlyAClubStrictlyWithinTheRadiusStandsByAStadiumAndPaysMore) {
    EXPECT_FALSE(near_stadium(1.5));
    EXPECT_TRUE(near_stadium(1.49));

    Json stadium{
        {"type", "stadium"}, {"city", "krakow"}, {"district", "stare_miasto"}, {"team", "Wisła Kraków"}};
    Json objects{{"st_edge", on_boundary(1.5, false, stadium)}};
    World edge(map_with(objects));
    EXPECT_TRUE(stadiums_near(edge, HOME).empty());
    EXPECT_EQ(rent(&edge, HOME), 600);

    objects["st_near"] = north_of_home(1.49, stadium);
    objects["st_nearer"] = north_of_home(0.3, stadium);
    objects["st_lodz"] = Json{{"type", "stadium"},
                              {"city", "lodz"},
                              {"district", "srodmiescie"},
                              {"lat", HOME["lat"]},
                              {"lon", HOME["lon"]}};  // misplaced, but of another city
    World near(map_with(objects));
    auto list = stadiums_near(near, HOME);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ((*list[0].first)["id"], "st_nearer");
    EXPECT_EQ((*list[1].first)["id"], "st_near");
    EXPECT_NEAR(list[1].second, 1.49, 1e-9);
    EXPECT_EQ(rent(&near, HOME), 780);

    // No world, or a position off the map: the plain rent.
    EXPECT_EQ(rent(nullptr, HOME), 600);
    Json elsewhere = HOME;
    elsewhere["city"] = "gdansk";
    EXPECT_EQ(rent(&near, elsewhere), 600);
}

TEST_F(WorldTest, BalanceCanSwitchOffTheStadiumRadiusAndTheRivalFans) {
    Json objects{{"st_a", north_of_home(
                              0.2, {{"type", "stadium"}, {"city", "krakow"}, {"district", "stare_miasto"}})}};
    World w(map_with(objects));
    {
        BalanceScope scope({{"MATCH_RADIUS_KM", 0},
                            {"RIVAL_FANS_CHANCE", 0},
                            {"RENT_PER_DAY", 1001},
                            {"STADIUM_RENT_PCT", 50}});
        EXPECT_FALSE(near_stadium(0.0));
        EXPECT_EQ(rent(&w, HOME), 1001);
        Json item = object_item(w, me(), *w.object("st_a"));
        EXPECT_EQ(item["details"].get<std::string>().find("Ryzyko"), std::string::npos) << item["details"];
        EXPECT_EQ(action_ops(item), std::vector<std::string>{"protection"});
    }
    {
        BalanceScope scope({{"RENT_PER_DAY", 1001}, {"STADIUM_RENT_PCT", 50}});
        EXPECT_EQ(rent(&w, HOME), 1502);  // 1501.5, halves to even
    }
    EXPECT_EQ(rent(&w, HOME), 780);
}

TEST_F(WorldTest, SummariesUseTheThreePolishFormsInTypeOrder) {
    struct Case {
        Json counts;
        std::string want;
    };
    const Case cases[] = {
        {{{"venue", 5}, {"dealer", 22}, {"shop", 1}}, "1 sklep, 22 dilerzy, 5 lokali"},
        {{{"club", 12}}, "12 klubów"},
        {{{"club", 1}, {"stadium", 3}}, "1 klub, 3 stadiony"},
        {{{"club", 22}, {"stadium", 5}, {"shop", 14}, {"dealer", 1}, {"venue", 24}},
         "22 kluby, 5 stadionów, 14 sklepów, 1 diler, 24 lokale"},
        {{{"dealer", 112}, {"venue", 101}}, "112 dilerów, 101 lokali"},
        {{{"club", 0}, {"stadium", 0}, {"shop", 0}, {"dealer", 0}, {"venue", 0}}, "brak obiektów"},
        {Json::object(), "brak obiektów"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(c.counts), c.want) << c.counts;
}

TEST_F(WorldTest, MatchTimesReadAsTodayTomorrowOrTheWeekdayAndDate) {
    struct Case {
        Date day;
        std::string kickoff;
        Date today;
        std::string want;
    };
    const Case cases[] = {
        {{2025, 10, 2}, "20:30", {2025, 10, 2}, "dziś o 20:30"},
        {{2025, 10, 3}, "18:00", {2025, 10, 2}, "jutro o 18:00"},
        {{2025, 10, 4}, "", {2025, 10, 2}, "sobota 4.10"},
        {{2025, 10, 6}, "12:15", {2025, 10, 2}, "poniedziałek 6.10 o 12:15"},
        {{2026, 1, 1}, "", {2025, 12, 31}, "jutro"},
        {{2024, 2, 29}, "", {2024, 2, 28}, "jutro"},
        {{2024, 3, 1}, "", {2024, 2, 28}, "piątek 1.03"},
        {{2025, 10, 1}, "", {2025, 10, 2}, "środa 1.10"},  // a day gone by is named, not "yesterday"
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_when(c.day, c.kickoff, c.today), c.want) << c.want;
}

TEST_F(WorldTest, NamesOfObjectsForListsAndMessages) {
    struct Case {
        Json object;
        std::string type_name, title, short_name;
    };
    const Case cases[] = {
        {{{"type", "shop"}, {"kind", "Sklep spożywczy"}}, "Sklep", "Sklep spożywczy", "spożywczy"},
        {{{"type", "shop"}, {"kind", "Supermarket"}}, "Sklep", "Supermarket", "supermarket"},
        {{{"type", "shop"}, {"kind", "Sklep monopolowy"}}, "Sklep", "Sklep monopolowy", "monopolowy"},
        {{{"type", "shop"}, {"kind", "Kiosk"}}, "Sklep", "Sklep", "sklep"},
        {{{"type", "venue"}, {"kind", "Pub"}, {"name", "Pod Kogutem"}},
         "Pub",
         "Pub Pod Kogutem",
         "Pod Kogutem"},
        {{{"type", "venue"}, {"name", "Bez Nazwy"}}, "Lokal", "Lokal Bez Nazwy", "Bez Nazwy"},
        {{{"type", "dealer"}, {"name", "Kuba „Kreda”"}}, "Diler", "diler Kuba „Kreda”", "Kuba „Kreda”"},
        {{{"type", "stadium"}, {"label", "C"}}, "Stadion piłkarski", "Stadion klubu C", "klub C"},
        {{{"type", "stadium"}}, "Stadion piłkarski", "Stadion klubu A", "klub A"},
        {{{"type", "club"}, {"name", "Pod Lampą"}}, "Konkurencja", "Pod Lampą", "Pod Lampą"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(type_name(c.object), c.type_name) << c.object;
        EXPECT_EQ(title(c.object), c.title) << c.object;
        EXPECT_EQ(short_name(c.object), c.short_name) << c.object;
    }
    EXPECT_EQ(stadium_team(Json{{"label", "27"}}), "klub 27");
}

TEST_F(WorldTest, TheSupplierIsTheDefaultInReachElseTheNearestReachableOfTheCity) {
    Json objects{
        {"sh_far", shop("", 2.5)},
        {"sh_tie_first", shop("", 1.0)},
        {"sh_tie_second", shop("", 1.0)},
        {"sh_out", shop("", 3.5)},
        {"st_a", north_of_home(0.5, {{"type", "stadium"}, {"city", "krakow"}, {"district", "stare_miasto"}})},
        {"sh_lodz_contact",
         {{"type", "shop"},
          {"city", "lodz"},
          {"district", "srodmiescie"},
          {"lat", 51.77},
          {"lon", 19.47},
          {"contact", true}}},
    };
    for (auto& [id, o] : objects.items())
        o.erase("id");
    World w(map_with(objects));
    auto id_of = [&](const ClubPlace& c, const std::string& kind) -> std::string {
        auto s = supplier(w, c, kind);
        return s ? (*s->first)["id"].get<std::string>() : "none";
    };
    ClubPlace c = me();
    EXPECT_EQ(id_of(c, "shop"), "sh_tie_first");  // a tie keeps the earlier one
    c.default_shop = "sh_far";
    EXPECT_EQ(id_of(c, "shop"), "sh_far");  // the default wins while in reach, though farther
    EXPECT_NEAR(supplier(w, c, "shop")->second, 2.5, 1e-9);
    c.default_shop = "sh_out";
    EXPECT_EQ(id_of(c, "shop"), "sh_tie_first");
    c.default_shop = "st_a";  // not a shop
    EXPECT_EQ(id_of(c, "shop"), "sh_tie_first");
    c.default_shop = "gone";
    EXPECT_EQ(id_of(c, "shop"), "sh_tie_first");
    c.default_shop = "sh_lodz_contact";  // another city's only as the chosen default
    EXPECT_EQ(id_of(c, "shop"), "sh_lodz_contact");
    EXPECT_EQ(id_of(c, "dealer"), "none");
    EXPECT_EQ(id_of(c, "venue"), "none");

    c.default_shop.clear();
    w.add_object(dealer("d_1", 4.0));  // out of reach, no phone
    EXPECT_EQ(id_of(c, "dealer"), "none");
    w.add_object(dealer("d_2", 9.0, true));
    EXPECT_EQ(id_of(c, "dealer"), "d_2");
    w.add_object(dealer("d_3", 2.0));
    EXPECT_EQ(id_of(c, "dealer"), "d_3");

    ClubPlace nowhere = me();
    nowhere.location = nullptr;
    EXPECT_EQ(id_of(nowhere, "shop"), "none");
}

TEST_F(WorldTest, DealerDealsAndRivalObjects) {
    ClubPlace c = me();
    c.dealer_deals = Json{{"d_ok", "ok"}, {"d_failed", 7}};
    EXPECT_TRUE(dealer_deal(c, "d_ok"));
    EXPECT_FALSE(dealer_deal(c, "d_failed"));
    EXPECT_FALSE(dealer_deal(c, "d_none"));

    Json rivals = Json::array({
        {{"username", "kuba"},
         {"club_name", "Hades"},
         {"reputation", 41},
         {"day", 12},
         {"defense", 35},
         {"contact", true},
         {"protected", false},
         {"busy", true},
         {"location", {{"city", "krakow"}, {"district", "podgorze"}, {"lat", 50.04}, {"lon", 19.95}}}},
        {{"username", "nomad"}, {"club_name", "Bez Miejsca"}, {"location", nullptr}},
    });
    Json out = rival_objects(rivals);
    ASSERT_EQ(out.size(), 1u);  // a club without a place is not on the map
    EXPECT_EQ(out[0], (Json{{"id", "club:kuba"},
                            {"type", "club"},
                            {"city", "krakow"},
                            {"district", "podgorze"},
                            {"lat", 50.04},
                            {"lon", 19.95},
                            {"name", "Hades"},
                            {"username", "kuba"},
                            {"contact", true},
                            {"reputation", 41},
                            {"day", 12},
                            {"defense", 35},
                            {"protected", false},
                            {"busy", true}}));
    EXPECT_TRUE(rival_objects(Json()).empty());
}

// A map for the list items: two stadiums in the club's district (A near, B not), one in Łódź with a
// contact, a shop and a venue.
Json item_map() {
    Json st{{"type", "stadium"}, {"city", "krakow"}, {"district", "stare_miasto"}};
    Json a = north_of_home(1.2, st), b = north_of_home(2.0, st);
    a["team"] = "Wisła Kraków";
    b["team"] = "Cracovia";
    return map_with(Json{
        {"st_a", a},
        {"st_b", b},
        {"st_lodz",
         {{"type", "stadium"},
          {"city", "lodz"},
          {"district", "srodmiescie"},
          {"lat", 51.77},
          {"lon", 19.47},
          {"contact", true},
          {"team", "ŁKS"}}},
        {"v_1", north_of_home(40, {{"type", "venue"},
                                   {"city", "krakow"},
                                   {"district", "nowa_huta"},
                                   {"kind", "Pub"},
                                   {"name", "Pod Kogutem"},
                                   {"source", "osm:123"}})},
        {"v_2", north_of_home(41, {{"type", "venue"},
                                   {"city", "krakow"},
                                   {"district", "nowa_huta"},
                                   {"kind", "Bar"},
                                   {"name", "Pod Kurą"},
                                   {"source", "generated"}})},
    });
}

TEST_F(WorldTest, ListItemsCarryDetailsAndActionsByType) {
    World w(item_map());
    w.add_object(shop("sh_def", 0.8));
    w.add_object(shop("sh_other", 1.1));
    w.add_object(shop("sh_out", 3.2));
    w.add_object(dealer("d_def", 0.45, true));
    w.add_object(dealer("d_ok", 0.6));
    w.add_object(dealer("d_failed", 0.7));
    w.add_object(dealer("d_yesterday", 0.9));
    w.add_object(dealer("d_out", 3.6));
    ClubPlace c = me();
    c.default_shop = "sh_def";
    c.default_dealer = "d_def";
    c.protection = "st_a";
    c.dealer_deals = Json{{"d_ok", "ok"}, {"d_failed", 7}, {"d_yesterday", 6}};

    Json rival = north_of_home(2.0, {{"id", "club:kuba"},
                                     {"type", "club"},
                                     {"city", "krakow"},
                                     {"district", "stare_miasto"},
                                     {"name", "Hades"},
                                     {"username", "kuba"},
                                     {"contact", false},
                                     {"reputation", 41},
                                     {"day", 2},
                                     {"defense", 35},
                                     {"protected", false},
                                     {"busy", false}});
    Json protected_rival = rival, busy_rival = rival, far_rival = north_of_home(30, rival);
    protected_rival["protected"] = true;
    protected_rival["busy"] = true;
    busy_rival["busy"] = true;

    const std::string fans_elsewhere =
        "Po meczu kibice przychodzą tylko do klubów przy stadionie (do 1,5 km): +20% gości, za to czynsz tam "
        "jest wyższy o 30%.";
    struct Case {
        const char* what;
        Json object;
        std::string details;
        std::vector<std::string> actions;
        bool reachable;
        std::string reason;
        bool is_default;
    };
    // clang-format off
    const Case cases[] = {
        {"own club", own_club(), "To twój klub.", {}, true, "twój klub", false},
        {"rival", rival, "Gracz kuba, reputacja 41, dzień 2, obrona 35.", {"attack"}, true, "w zasięgu", false},
        {"protected rival", protected_rival,
         "Gracz kuba, reputacja 41, dzień 2, obrona 35. Nowy klub, chroniony przez pierwsze 3 noce.",
         {"attack"}, true, "w zasięgu", false},
        {"busy rival", busy_rival,
         "Gracz kuba, reputacja 41, dzień 2, obrona 35. Dziś już atakowany, spróbuj po jego następnej nocy.",
         {"attack"}, true, "w zasięgu", false},
        {"rival out of reach", far_rival, "Gracz kuba, reputacja 41, dzień 2, obrona 35.", {}, false,
         "za daleko: bez strony kontaktowej klub jest osiągalny do 25 km", false},
        {"protecting stadium nearby", *w.object("st_a"),
         "Gospodarz: klub A. Terminarz prawdziwych meczów jest niedostępny. Twój klub stoi przy stadionie: po "
         "każdym meczu u siebie +20% gości, ale czynsz jest wyższy o 30%. Kibice klubu A pilnują twojego klubu: "
         "obrona +20, 700 NC za noc.",
         {"protection_cancel"}, true, "w zasięgu", true},
        {"stadium of the city", *w.object("st_b"),
         "Gospodarz: klub B. Terminarz prawdziwych meczów jest niedostępny. " + fans_elsewhere +
             " Protekcja kibiców klubu B: obrona +20 i spokój na sali, 700 NC za noc. Ryzyko: kibice konkurencji "
             "mogą przyjść zrobić rozwałkę (szansa 10% na otwartą noc).",
         {"protection"}, true, "w zasięgu", false},
        {"stadium of another city", *w.object("st_lodz"),
         "Gospodarz: klub A. Terminarz prawdziwych meczów jest niedostępny. " + fans_elsewhere +
             " Kibice z innego miasta nie zapewnią ci protekcji.",
         {}, true, "ma kontakt, osiągalny z każdej odległości", false},
        {"venue far away", *w.object("v_1"),
         "Prawdziwy lokal w tym miejscu: sąsiad, nie gracz. Nic tu nie załatwisz.", {}, true, "lokal w okolicy",
         false},
        {"made-up venue", *w.object("v_2"),
         "Lokal z okolicy, wymyślony do gry: sąsiad, nie gracz. Nic tu nie załatwisz.", {}, true, "lokal w okolicy",
         false},
        {"default shop", *w.object("sh_def"),
         "Dostawa alkoholu i reszty legalnego towaru: ok. 10 min. To twój domyślny sklep.", {}, true, "w zasięgu",
         true},
        {"other shop", *w.object("sh_other"), "Dostawa alkoholu i reszty legalnego towaru: ok. 12 min.",
         {"set_shop"}, true, "w zasięgu", false},
        {"shop out of reach", *w.object("sh_out"), "Dostawa alkoholu i reszty legalnego towaru: ok. 25 min.", {},
         false, "za daleko: bez kontaktu osiągalny do 3,0 km", false},
        {"default dealer with a phone", *w.object("d_def"),
         "Dostawa narkotyków: ok. 8 min. Ma telefon. To twój domyślny diler.", {"deal"}, true,
         "ma telefon, osiągalny z każdej odległości", true},
        {"dealer with a deal", *w.object("d_ok"),
         "Dostawa narkotyków: ok. 9 min. Nie ma telefonu, załatwiasz osobiście. Dogadany: 20% taniej i bez "
         "nerwowych kontaktów (zakupy nie zwiększają zainteresowania policji).",
         {"set_dealer"}, true, "w zasięgu", false},
        {"dealer tried today", *w.object("d_failed"),
         "Dostawa narkotyków: ok. 10 min. Nie ma telefonu, załatwiasz osobiście. Dziś już próbowałeś się dogadać. "
         "Spróbuj po następnej nocy.",
         {"set_dealer"}, true, "w zasięgu", false},
        {"dealer tried yesterday", *w.object("d_yesterday"),
         "Dostawa narkotyków: ok. 11 min. Nie ma telefonu, załatwiasz osobiście.", {"set_dealer", "deal"}, true,
         "w zasięgu", false},
        {"dealer out of reach", *w.object("d_out"),
         "Dostawa narkotyków: ok. 27 min. Nie ma telefonu, załatwiasz osobiście.", {}, false,
         "za daleko: bez kontaktu osiągalny do 3,0 km", false},
    };
    // clang-format on
    for (const auto& k : cases) {
        Json item = object_item(w, c, k.object);
        EXPECT_EQ(item["details"], k.details) << k.what;
        EXPECT_EQ(action_ops(item), k.actions) << k.what;
        EXPECT_EQ(item["reachable"], k.reachable) << k.what;
        EXPECT_EQ(item["reach"], k.reason) << k.what;
        EXPECT_EQ(item["default"], k.is_default) << k.what;
        EXPECT_EQ(item["id"], k.object["id"]) << k.what;
        EXPECT_EQ(item["distance"], km_text(distance(HOME, k.object))) << k.what;
    }

    // Labels of the buttons and the rest of an item.
    Json item = object_item(w, c, *w.object("d_yesterday"));
    Json labels = Json::array({{{"do", "set_dealer"}, {"label", "Ustaw jako domyślnego dilera"}},
                               {{"do", "deal"}, {"label", "Dogadaj się (szansa 50%)"}}});
    EXPECT_EQ(item["actions"], labels);
    EXPECT_EQ(item["type_name"], "Diler");
    EXPECT_EQ(item["name"], "Kuba „Kreda”");
    EXPECT_EQ(item["district_name"], "Stare Miasto");
    EXPECT_EQ(item["distance_km"], 0.9);
    EXPECT_FALSE(item.contains("username"));
    EXPECT_EQ(object_item(w, c, *w.object("st_b"))["actions"][0]["label"],
              "Dogadaj się o protekcję (700 NC za noc)");
    EXPECT_EQ(object_item(w, c, *w.object("st_a"))["actions"][0]["label"], "Zerwij umowę o protekcję");
    EXPECT_EQ(object_item(w, c, *w.object("sh_other"))["actions"][0]["label"],
              "Ustaw jako domyślny sklep dla alkoholu");
    Json r = object_item(w, c, busy_rival);
    EXPECT_EQ(r["actions"][0], (Json{{"do", "attack"}, {"label", "Atakuj"}}));
    EXPECT_EQ(r["name"], "Hades");
    EXPECT_EQ(r["type_name"], "Konkurencja");
    for (const char* key : {"username", "protected", "busy", "defense", "reputation"})
        EXPECT_EQ(r[key], busy_rival[key]) << key;
    Json own = object_item(w, c, own_club());
    EXPECT_EQ(own["name"], "Twój klub „Pod Lampą”");
    EXPECT_EQ(own["type_name"], "Siedziba") << "the own club is no rival";
    EXPECT_EQ(own["mine"], true);
    EXPECT_EQ(object_item(w, c, *w.object("v_1"))["name"], "Pod Kogutem");
    EXPECT_EQ(object_item(w, c, *w.object("v_1"))["type_name"], "Pub");
}

TEST_F(WorldTest, StadiumsTellTheNextHomeMatchAndTodaysMatchesFromTheSchedule) {
    World w(item_map());
    w.today = [] { return Date{2025, 10, 2}; };
    EXPECT_TRUE(matches_today(w, HOME).empty());  // no schedule

    auto schedule = std::make_shared<Schedule>();
    schedule->set_home(Json{{"2025-10-04", {{"Wisła Kraków", "18:00"}, {"Cracovia", "20:30"}}},
                            {"2025-10-01", {{"Cracovia", "17:00"}}}});
    w.schedule = schedule;
    ClubPlace c = me();
    std::string a = object_item(w, c, *w.object("st_a"))["details"];
    EXPECT_EQ(a.substr(0, a.find(" Twój klub")),
              "Gospodarz: klub A. Najbliższy mecz u siebie: sobota 4.10 o 18:00.");
    std::string lodz = object_item(w, c, *w.object("st_lodz"))["details"];
    EXPECT_EQ(lodz.substr(0, lodz.find(" Po meczu")),
              "Gospodarz: klub A. W najbliższym tygodniu nie gra u siebie.");
    EXPECT_TRUE(matches_today(w, HOME).empty());

    // On the match day only the stadium beside the club counts, though both teams play.
    w.today = [] { return Date{2025, 10, 4}; };
    auto today = matches_today(w, HOME);
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ((*today[0].stadium)["id"], "st_a");
    EXPECT_EQ(today[0].kickoff, "18:00");
    EXPECT_NEAR(today[0].distance, 1.2, 1e-9);
    a = object_item(w, c, *w.object("st_a"))["details"];
    EXPECT_EQ(a.substr(0, a.find(" Twój klub")),
              "Gospodarz: klub A. Najbliższy mecz u siebie: dziś o 18:00.");
}

TEST_F(WorldTest, TheDistrictViewListsTheOwnClubFirstAndAtMost120Items) {
    World w(map_with(Json::object()));
    // 299 venues, the nearest 10 m from the club, plus the club itself 2 km away from its position.
    for (int i = 299; i >= 1; --i)
        ASSERT_TRUE(w.add_object(north_of_home(0.01 * i, {{"id", "v_" + std::to_string(i)},
                                                          {"type", "venue"},
                                                          {"city", "krakow"},
                                                          {"district", "stare_miasto"},
                                                          {"kind", "Bar"},
                                                          {"name", "Bar " + std::to_string(i)}})));
    Json rival = north_of_home(1.0, {{"id", "club:kuba"},
                                     {"type", "club"},
                                     {"city", "krakow"},
                                     {"district", "podgorze"},
                                     {"name", "Hades"},
                                     {"username", "kuba"}});
    Json clubs = Json::array({rival, own_club(2.0)});

    Json v = view(w, me(), "here", "", "", clubs);
    EXPECT_EQ(v["view"], "district");
    EXPECT_EQ(v["district"], "stare_miasto");
    EXPECT_EQ(v["district_name"], "Stare Miasto");
    EXPECT_EQ(v["mine_district"], true);
    EXPECT_EQ(v["total"], 300);
    ASSERT_EQ(v["items"].size(), MAX_LIST_ITEMS);
    EXPECT_EQ(v["items"][0]["id"], "club:me");
    for (size_t i = 1; i < MAX_LIST_ITEMS; ++i)
        EXPECT_EQ(v["items"][i]["id"], "v_" + std::to_string(i));

    // The city view's keys come along.
    for (const char* key :
         {"me", "reach_km", "rival_reach_km", "city", "name", "center", "boundary", "districts", "points"})
        EXPECT_TRUE(v.contains(key)) << key;
    EXPECT_EQ(v["points"].size(), 301u);
    EXPECT_EQ(v["points"][299]["id"], "club:kuba");
    EXPECT_EQ(v["points"][300], (Json{{"id", "club:me"},
                                      {"type", "club"},
                                      {"name", "Pod Lampą"},
                                      {"district", "stare_miasto"},
                                      {"lat", own_club(2.0)["lat"]},
                                      {"lon", HOME["lon"]},
                                      {"mine", true}}));
    EXPECT_EQ(v["points"][0]["name"], "Bar Bar 299");
    EXPECT_EQ(v["points"][0]["mine"], false);
}

TEST_F(WorldTest, ViewNamesAndTheirErrors) {
    World w(small_map());
    Json clubs = Json::array({own_club()});
    auto district_of = [&](const std::string& name, const std::string& city, const std::string& district) {
        Json v = view(w, me(), name, city, district, clubs);
        return v["view"].get<std::string>() + " " + v["city"].get<std::string>() + "/" +
               v.value("district", std::string("-"));
    };
    EXPECT_EQ(district_of("here", "lodz", "srodmiescie"), "district krakow/stare_miasto");
    EXPECT_EQ(district_of("district", "", ""), "district krakow/stare_miasto");
    EXPECT_EQ(district_of("district", "krakow", "podgorze"), "district krakow/podgorze");
    EXPECT_EQ(district_of("district", "lodz", "srodmiescie"), "district lodz/srodmiescie");
    EXPECT_EQ(district_of("satellite", "krakow", "nowa_huta"), "district krakow/nowa_huta");
    EXPECT_EQ(district_of("city", "", "nowa_huta"), "city krakow/-");
    EXPECT_EQ(district_of("city", "lodz", ""), "city lodz/-");

    struct Bad {
        std::string name, city, district, error;
    };
    const Bad bad[] = {
        {"city", "gdansk", "", "Nie ma takiego miasta na mapie."},
        {"district", "gdansk", "centrum", "Nie ma takiego miasta na mapie."},
        {"district", "krakow", "srodmiescie", "Nie ma takiej dzielnicy na mapie."},
        {"district", "krakow", "", "Nie ma takiej dzielnicy na mapie."},
    };
    for (const auto& b : bad) {
        try {
            view(w, me(), b.name, b.city, b.district, clubs);
            ADD_FAILURE() << b.name << " " << b.city << " " << b.district;
        } catch (const MapViewError& e) {
            EXPECT_EQ(e.what(), b.error);
        }
    }
    // A club whose city has left the map still gets the country.
    ClubPlace lost = me();
    lost.location["city"] = "gdansk";
    EXPECT_THROW(view(w, lost, "here", "", "", clubs), MapViewError);
    EXPECT_EQ(view(w, lost, "country", "", "", clubs)["view"], "country");
}

TEST_F(WorldTest, TheCityViewCountsObjectsAndClubsPerDistrictWithTheirShapes) {
    Json m = small_map();
    World w(m);
    Json rival = north_of_home(1.0, {{"id", "club:kuba"},
                                     {"type", "club"},
                                     {"city", "krakow"},
                                     {"district", "nowa_huta"},
                                     {"name", "Hades"},
                                     {"username", "kuba"}});
    Json elsewhere = rival;
    elsewhere["id"] = "club:lodzianin";
    elsewhere["city"] = "lodz";
    elsewhere["district"] = "srodmiescie";
    Json clubs = Json::array({rival, elsewhere, own_club()});
    Json v = view(w, me(), "city", "krakow", "", clubs);
    EXPECT_EQ(v["view"], "city");
    EXPECT_EQ(v["name"], "Kraków");
    EXPECT_EQ(v["center"], Json::array({50.06143, 19.93658}));
    EXPECT_EQ(v["reach_km"], 3.0);
    EXPECT_EQ(v["rival_reach_km"], 25.0);
    Json me_record = HOME;
    me_record["where"] = "Kraków, Stare Miasto";
    EXPECT_EQ(v["me"], me_record);
    Json shapes = w.shapes("krakow").to_json();
    EXPECT_EQ(v["boundary"], shapes["boundary"]);

    std::vector<std::string> order;
    for (const auto& d : v["districts"]) {
        order.push_back(d["key"]);
        EXPECT_EQ(d["polygon"], shapes["districts"][d["key"].get<std::string>()]) << d["key"];
    }
    EXPECT_EQ(order, (std::vector<std::string>{"stare_miasto", "podgorze", "nowa_huta"}));
    const Json& old_town = v["districts"][0];
    EXPECT_EQ(old_town["name"], "Stare Miasto");
    EXPECT_EQ(old_town["mine"], true);
    EXPECT_EQ(old_town["distance_km"], 0.0);
    EXPECT_EQ(old_town["counts"],
              (Json{{"club", 1}, {"stadium", 2}, {"shop", 0}, {"dealer", 0}, {"venue", 0}}));
    EXPECT_EQ(old_town["summary"], "1 klub, 2 stadiony");
    const Json& huta = v["districts"][2];
    EXPECT_EQ(huta["mine"], false);
    EXPECT_EQ(huta["summary"], "1 klub, 1 sklep");
    EXPECT_EQ(huta["distance"], km_text(distance(HOME, (*w.city("krakow"))["districts"]["nowa_huta"])));
    EXPECT_EQ(v["districts"][1]["summary"], "brak obiektów");

    std::vector<std::string> points;
    for (const auto& p : v["points"])
        points.push_back(p["id"]);
    EXPECT_EQ(points, (std::vector<std::string>{"st_wisla", "sh_1", "st_cracovia", "club:kuba", "club:me"}));
    EXPECT_EQ(v["points"][0]["name"], "Stadion klubu B");
    EXPECT_EQ(v["points"][1]["name"], "Supermarket");
}

TEST_F(WorldTest, TheCountryViewListsCitiesByDistanceWithTheirSummaries) {
    World w(small_map());
    Json clubs = Json::array({own_club()});
    Json v = view(w, me(), "country", "anything", "ignored", clubs);
    EXPECT_EQ(v["view"], "country");
    EXPECT_EQ(v["name"], "Polska");
    EXPECT_EQ(v["outline"].size(), 4u);
    EXPECT_EQ(v["me"]["where"], "Kraków, Stare Miasto");
    ASSERT_EQ(v["cities"].size(), 3u);
    const Json& krakow = v["cities"][0];
    EXPECT_EQ(krakow["key"], "krakow");
    EXPECT_EQ(krakow["mine"], true);
    EXPECT_EQ(krakow["districts"], 3);
    EXPECT_EQ(krakow["summary"], "3 dzielnice; 1 klub, 2 stadiony, 1 sklep");
    EXPECT_EQ(v["cities"][1]["key"], "zabrze");
    EXPECT_EQ(v["cities"][2]["key"], "lodz");
    const Json& lodz = v["cities"][2];
    EXPECT_EQ(lodz["mine"], false);
    EXPECT_EQ(lodz["summary"], "1 dzielnica; 1 lokal");  // the map file's dealer is not loaded
    double d = km(HOME["lat"], HOME["lon"], 51.77058, 19.47395);
    EXPECT_DOUBLE_EQ(lodz["distance_km"].get<double>(), std::nearbyint(d * 10) / 10);
    EXPECT_EQ(lodz["distance"], km_text(d));
    EXPECT_EQ(v["cities"][1]["summary"], "1 dzielnica; brak obiektów");
}

TEST_F(WorldTest, MapTextsReadInEnglish) {
    World w(item_map());
    w.add_object(shop("sh_1", 0.5));
    Using english("en");
    EXPECT_EQ(summary(Json{{"shop", 1}, {"dealer", 22}, {"venue", 5}}), "1 shop, 22 dealers, 5 venues");
    EXPECT_EQ(summary(Json::object()), "no objects");
    EXPECT_EQ(match_when({2025, 10, 4}, "", {2025, 10, 2}), "Saturday 4.10");
    EXPECT_EQ(match_when({2025, 10, 3}, "18:00", {2025, 10, 2}), "tomorrow at 18:00");
    EXPECT_EQ(title(*w.object("sh_1")), "Liquor store");
    EXPECT_EQ(type_name(Json{{"type", "venue"}, {"kind", "Klub nocny"}}), "Night club");
    EXPECT_EQ(reach(HOME, north_of_home(3.01, {{"type", "shop"}})).second,
              "too far: without contact details reachable within 3,0 km");
    Json item = object_item(w, me(), *w.object("st_lodz"));
    EXPECT_EQ(item["type_name"], "Football stadium");
    EXPECT_NE(item["details"].get<std::string>().find("Fans from another city will not protect you."),
              std::string::npos)
        << item["details"];
    try {
        view(w, me(), "city", "gdansk", "", Json::array());
        ADD_FAILURE();
    } catch (const MapViewError& e) {
        EXPECT_STREQ(e.what(), "There is no such city on the map.");
    }
    EXPECT_EQ(view(w, me(), "country", "", "", Json::array())["cities"][2]["summary"],
              "1 district; 1 stadium");
}

TEST(ScheduleTest, HomeMatchesByTeamAndDate) {
    Schedule s;
    EXPECT_FALSE(s.home_match("Cracovia", {2025, 10, 4}));
    EXPECT_FALSE(s.next_home("Cracovia", {2025, 10, 4}));
    s.set_home(Json{{"2025-10-09", {{"Cracovia", "20:30"}}},
                    {"2025-10-04", {{"Wisła Kraków", "18:00"}, {"Cracovia", ""}}},
                    {"2025-10-05", {{"Wisła Kraków", "15:00"}}}});
    EXPECT_EQ(s.home_match("Wisła Kraków", {2025, 10, 4}), "18:00");
    EXPECT_EQ(s.home_match("Cracovia", {2025, 10, 4}), "");  // a match without a known time
    EXPECT_FALSE(s.home_match("Wisła Kraków", {2025, 10, 9}));
    EXPECT_FALSE(s.home_match("Legia", {2025, 10, 4}));

    auto next = s.next_home("Wisła Kraków", {2025, 10, 4});  // on or after
    ASSERT_TRUE(next);
    EXPECT_EQ(iso_date(next->first), "2025-10-04");
    EXPECT_EQ(next->second, "18:00");
    next = s.next_home("Wisła Kraków", {2025, 10, 1});
    EXPECT_EQ(iso_date(next->first), "2025-10-04");
    next = s.next_home("Cracovia", {2025, 10, 5});
    ASSERT_TRUE(next);
    EXPECT_EQ(iso_date(next->first), "2025-10-09");
    EXPECT_EQ(next->second, "20:30");
    EXPECT_FALSE(s.next_home("Wisła Kraków", {2025, 10, 6}));
    EXPECT_FALSE(s.next_home("Cracovia", {2025, 10, 10}));  // after every recorded date

    // A new table replaces the old one whole.
    s.set_home(Json{{"2025-10-11", {{"Legia", "19:00"}}}});
    EXPECT_FALSE(s.home_match("Wisła Kraków", {2025, 10, 4}));
    EXPECT_FALSE(s.next_home("Cracovia", {2025, 10, 1}));
    EXPECT_EQ(s.home_match("Legia", {2025, 10, 11}), "19:00");
}

TEST(ScheduleTest, EntriesThatDoNotFitAreLeftOutAndANonRecordChangesNothing) {
    Schedule s;
    s.set_home(Json{{"2025-10-04", {{"Legia", "19:00"}, {"Cracovia", 1930}}},
                    {"2025-02-30", {{"Legia", "12:00"}}},
                    {"4.10.2025", {{"Legia", "12:00"}}},
                    {"2025-10-05", "Legia"},
                    {"2024-02-29", {{"Legia", "16:00"}}}});
    EXPECT_EQ(s.home_match("Legia", {2025, 10, 4}), "19:00");
    EXPECT_FALSE(s.home_match("Cracovia", {2025, 10, 4}));
    EXPECT_FALSE(s.home_match("Legia", {2025, 10, 5}));
    EXPECT_EQ(s.home_match("Legia", {2024, 2, 29}), "16:00");
    EXPECT_EQ(iso_date(s.next_home("Legia", {2024, 3, 1})->first), "2025-10-04");

    EXPECT_THROW(s.set_home(Json::array({1})), std::invalid_argument);
    EXPECT_THROW(s.set_home(Json()), std::invalid_argument);
    EXPECT_EQ(s.home_match("Legia", {2025, 10, 4}), "19:00");

    EXPECT_FALSE(parse_iso_date("2025-13-01"));
    EXPECT_FALSE(parse_iso_date("2025-1-01"));
    EXPECT_FALSE(parse_iso_date("2025-01-0x"));
    EXPECT_EQ(iso_date(*parse_iso_date("2000-02-29")), "2000-02-29");
    EXPECT_FALSE(parse_iso_date("1900-02-29"));
}

}  // namespace
}  // namespace bw
