// The map page's texts and navigation built from `map` views: rows and columns of every kind of view,
// the labels, the details of a row, the requests of Enter and Backspace, and the reasons an object
// offers nothing. Views here are small hand-made replies, some with keys missing or of the wrong type.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/map_texts.h"

namespace bw::desktop {
namespace {

Json country() {
    return Json::parse(R"j({"view": "country", "name": "Polska", "me": {"where": "Kraków, Stare Miasto"},
        "reach_km": 2.5, "rival_reach_km": 1.2,
        "cities": [{"key": "krakow", "name": "Kraków", "distance": "0 m", "mine": true, "summary": "18 dzielnic"},
                   {"key": "warszawa", "name": "Warszawa", "distance": "252 km", "summary": "18 dzielnic"}]})j");
}

Json district() {
    return Json::parse(R"j({"view": "district", "city": "krakow", "name": "Kraków", "district": "stare",
        "district_name": "Stare Miasto", "mine_district": true, "total": 40, "me": {"where": "Kraków"},
        "items": [
          {"id": "club:me", "type": "club", "type_name": "Klub", "name": "Mój Klub", "district_name": "Stare Miasto",
           "distance": "0 m", "reach": "w zasięgu", "reachable": true, "details": "Twój lokal.", "actions": [],
           "mine": true},
          {"id": 7, "type": "dealer", "type_name": "Diler", "name": "Tomek", "district_name": "Stare Miasto",
           "distance": "550 m", "reach": "w zasięgu", "reachable": true, "details": "Ma telefon.",
           "actions": [{"do": "set_dealer", "label": "Ustaw jako domyślnego dilera"},
                       {"do": "deal", "label": "Dogadaj się (szansa 50%)"}]},
          {"id": "shop:9", "type": "shop", "type_name": "Sklep", "name": "Żabka", "district_name": "Kazimierz",
           "distance": "3,1 km", "reach": "poza zasięgiem (2,5 km)", "reachable": false, "details": "",
           "actions": []},
          {"id": "venue:1", "type": "venue", "type_name": "Lokal", "name": "Bar", "distance": "1 km",
           "reach": "w zasięgu", "reachable": true, "details": "Nic tu nie ma."}]})j");
}

TEST(MapTexts, RowsAndColumnsOfEveryKindOfView) {
    EXPECT_EQ(map_rows(country()),
              (Rows{{"Kraków (twoje miasto)", "0 m", "18 dzielnic"}, {"Warszawa", "252 km", "18 dzielnic"}}));
    EXPECT_EQ(map_rows(district())[1], (Row{"Diler", "Tomek", "550 m", "w zasięgu",
                                            "Ustaw jako domyślnego dilera, Dogadaj się (szansa 50%)"}));
    EXPECT_EQ(map_rows(district())[3][4], "brak");  // no `actions` at all
    Json city = Json::parse(R"j({"view": "city", "city": "krakow", "name": "Kraków",
        "districts": [{"key": "stare", "name": "Stare Miasto", "distance": "0 m", "mine": true, "summary": "12"},
                      "not a record", {"key": "nowa", "name": "Nowa Huta", "distance": "9 km", "summary": "3"}]})j");
    EXPECT_EQ(map_rows(city),
              (Rows{{"Stare Miasto (twój klub)", "0 m", "12"}, {"", "", ""}, {"Nowa Huta", "9 km", "3"}}));
    Json none = Json::parse(R"j({"view": "no_location", "cities": [{"key": "lodz", "name": "Łódź"}]})j");
    EXPECT_EQ(map_rows(none), (Rows{{"Łódź"}}));
    EXPECT_TRUE(map_rows(Json::parse(R"j({"view": "district", "items": "broken"})j")).empty());
    EXPECT_TRUE(map_rows(Json()).empty());

    struct Case {
        std::string kind;
        size_t columns;
        std::string first;
    };
    for (const Case& c :
         {Case{"country", 3, "Miasto"}, Case{"city", 3, "Dzielnica"}, Case{"district", 5, "Rodzaj"},
          Case{"no_location", 1, "Miasto"}, Case{"", 1, "Nazwa"}, Case{"unknown", 1, "Nazwa"}}) {
        EXPECT_EQ(map_columns(c.kind).size(), c.columns) << c.kind;
        EXPECT_EQ(map_columns(c.kind)[0].title, c.first) << c.kind;
    }
    EXPECT_TRUE(map_columns("district")[2].right);  // distances align right
}

TEST(MapTexts, LabelsOfEachView) {
    Json d = district();
    EXPECT_EQ(map_place_text(d), "Widok: Polska, Kraków, Stare Miasto");
    EXPECT_EQ(map_list_label(d),
              "Obiekty w twojej okolicy: Stare Miasto (4 najbliższych z 40), od najbliższego:");
    d["total"] = 4;
    d["mine_district"] = false;
    EXPECT_EQ(map_list_label(d), "Obiekty: Stare Miasto (4), od najbliższego:");
    EXPECT_EQ(map_place_text(country()), "Widok: Polska");
    EXPECT_EQ(map_list_label(country()), "Miasta (2), od najbliższego:");
    EXPECT_EQ(map_list_label(Json::parse(R"j({"view": "no_location", "cities": []})j")), "Miasta:");
    EXPECT_EQ(map_list_label(Json()), "Lista:");
    EXPECT_EQ(map_info_text(country()).rfind(
                  "Twój klub: Kraków, Stare Miasto. Sklep albo dilera bez telefonu "
                  "osiągniesz do 2.5 km, a klub rywala bez strony kontaktowej do 1.2 km.",
                  0),
              0u);
    Using en("en");
    EXPECT_EQ(map_place_text(d), "View: Poland, Kraków, Stare Miasto");
    EXPECT_EQ(map_details(country(), 1),
              "Warszawa: 252 km from the club. 18 dzielnic. Enter: the city's districts.");
}

TEST(MapTexts, DetailsOfARow) {
    Json d = district();
    EXPECT_EQ(map_details(d, 0), "Klub: Mój Klub (dzielnica Stare Miasto). Tu jest twój klub.\nTwój lokal.");
    EXPECT_EQ(map_details(d, 1),
              "Diler: Tomek (dzielnica Stare Miasto). 550 m od klubu, w zasięgu.\nMa telefon.\n"
              "Akcje (Enter): Ustaw jako domyślnego dilera, Dogadaj się (szansa 50%).");
    EXPECT_EQ(map_details(country(), 0), "Kraków: 0 m od klubu. 18 dzielnic. Enter: dzielnice miasta.");
    EXPECT_EQ(map_details(d, -1), "");
    EXPECT_EQ(map_details(d, 4), "");
    EXPECT_EQ(map_details(Json(), 0), "");
}

TEST(MapTexts, EnterAndBackspaceRequests) {
    EXPECT_EQ(map_enter_request(country(), 1), (Json{{"view", "city"}, {"city", "warszawa"}}));
    Json city = Json::parse(R"j({"view": "city", "city": "krakow", "districts": [{"key": "nowa"}]})j");
    EXPECT_EQ(map_enter_request(city, 0),
              (Json{{"view", "district"}, {"city", "krakow"}, {"district", "nowa"}}));
    EXPECT_EQ(map_enter_request(district(), 1), std::nullopt);  // an object: its actions instead
    EXPECT_EQ(map_enter_request(country(), 2), std::nullopt);

    EXPECT_EQ(map_up_request(district()), (Json{{"view", "city"}, {"city", "krakow"}}));
    EXPECT_EQ(map_up_request(city), (Json{{"view", "country"}}));
    EXPECT_EQ(map_up_request(country()), std::nullopt);
    EXPECT_EQ(map_up_request(Json()), std::nullopt);

    EXPECT_EQ(map_city_request(district()), (Json{{"view", "city"}, {"city", "krakow"}}));
    EXPECT_EQ(map_city_request(country()), (Json{{"view", "city"}}));  // the server answers with the player's
}

TEST(MapTexts, ObjectsWithoutActionsSayWhy) {
    Json d = district();
    const Json& items = d["items"];
    EXPECT_EQ(item_refusal(items[0]), "Mój Klub: To twój klub.");
    EXPECT_EQ(item_refusal(items[2]), "Żabka: Poza zasięgiem: poza zasięgiem (2,5 km).");
    EXPECT_EQ(item_refusal(items[3]), "Bar: Nic więcej nie da się tu zrobić.");
    EXPECT_EQ(item_actions_question(items[1]), "Diler: Tomek\nMa telefon.\n\nCo zrobić?");
    EXPECT_EQ(item_row(d, "7"), 1);  // numeric ids match their text
    EXPECT_EQ(item_row(d, "shop:9"), 2);
    EXPECT_EQ(item_row(d, "nothing"), -1);
    EXPECT_EQ(item_row(d, ""), -1);
}

class AttackTexts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json"); }
    static const Json& attack(const char* key) { return config::current()->attacks[key]; }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        out.push_back(text.substr(start));
        return out;
    }
};

TEST_F(AttackTexts, MethodLinesTellChanceOrSpAndMissingTools) {
    Json club = Json::parse(R"j({"upgrades": ["wytrychy"], "upgrade_status": {"wytrychy": {"sp": 3}}})j");
    EXPECT_EQ(attack_line(attack("czarny_pr"), club), "Czarny PR (2 500 NC, 60%)");
    EXPECT_EQ(attack_chance_text(attack("falszywe_recenzje"), club), "65%");
    EXPECT_EQ(attack_chance_text(attack("wlamanie"), club), "SP");
    EXPECT_EQ(attack_chance_text(attack("ddos"), club), "SP, brak wymagań");
    EXPECT_EQ(attack_chance_text(attack("wlamanie"), Json::object()), "SP, brak wymagań");
    EXPECT_EQ(attack_chance_text(attack("wlamanie"), Json::parse(R"j({"upgrades": "broken"})j")),
              "SP, brak wymagań");
}

TEST_F(AttackTexts, DescriptionWeighsTheTargetsDefence) {
    struct Case {
        const char* target;
        const char* chance;
        const char* last;
    };
    // clang-format off
    const Case cases[] = {
        {R"j({"name": "Rival", "username": "ola"})j", "Szansa powodzenia: 60%.", "Ataki na dobę: 2 z 1."},
        {R"j({"defense": 30, "busy": true})j", "Szansa powodzenia: 42%.", "Uwaga: ten klub był już dziś atakowany."},
        {R"j({"defense": 500, "protected": true, "busy": true})j", "Szansa powodzenia: 24%.",
         "Uwaga: to nowy klub, jeszcze chroniony."},  // the defence weakens an attack by 60 % at most
    };
    // clang-format on
    Json club = Json::parse(R"j({"attacks_today": 2})j");
    for (const Case& c : cases) {
        std::vector<std::string> got =
            lines(attack_description(attack("czarny_pr"), club, Json::parse(c.target)));
        ASSERT_GE(got.size(), 5u) << c.target;
        EXPECT_EQ(got[0],
                  "Czarny PR: Plotki, zmyślone historie i złe opinie w internecie. Cel traci reputację.");
        EXPECT_EQ(got[1].rfind("Koszt: 2 500 NC. Skutki: ", 0), 0u) << got[1];
        EXPECT_NE(std::find(got.begin(), got.end(), c.chance), got.end()) << c.target;
        EXPECT_EQ(got.back(), c.last) << c.target;
    }
}

TEST_F(AttackTexts, DuelsNameTheToolsOnBothSides) {
    Json club = Json::parse(R"j({"upgrades": ["wytrychy"], "upgrade_status": {"wytrychy": {"sp": 3}}})j");
    std::string text = attack_description(attack("wlamanie"), club, Json::object());
    EXPECT_NE(text.find("Twoje narzędzie: "), std::string::npos) << text;
    EXPECT_NE(text.find(", SP 3."), std::string::npos) << text;
    EXPECT_NE(text.find("(masz)."), std::string::npos) << text;
    EXPECT_NE(text.find("Przy remisie wygrywa obrona."), std::string::npos) << text;
    EXPECT_EQ(text.find("Szansa powodzenia"), std::string::npos) << text;
    std::string ddos = attack_description(attack("ddos"), Json::object(), Json::object());
    EXPECT_EQ(ddos.find("Twoje narzędzie"), std::string::npos) << ddos;
    EXPECT_NE(ddos.find("(brak)."), std::string::npos) << ddos;
    EXPECT_NE(ddos.find("Cel musi mieć: "), std::string::npos) << ddos;
}

}  // namespace
}  // namespace bw::desktop
