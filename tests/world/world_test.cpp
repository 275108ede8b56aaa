#include "world/world.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "world/world_fixture.h"

namespace bw {
namespace {

using testing::small_map;
using testing::WorldTest;
namespace fs = std::filesystem;

struct FaultCase {
    const char* label;
    std::function<void(Json&)> spoil;
    std::vector<std::string> want;
};

TEST_F(WorldTest, EachKindOfFaultGivesItsMessages) {
    // clang-format off
    const FaultCase cases[] = {
        {"no cities", [](Json& m) { m.erase("cities"); }, {"Mapa: brak miast."}},
        {"empty cities, bad objects too", [](Json& m) { m["cities"] = Json::object(); m["objects"]["x"] = 1; },
         {"Mapa: brak miast."}},
        {"cities not a map", [](Json& m) { m["cities"] = Json::array({1}); }, {"Mapa: brak miast."}},
        {"city without name and lat", [](Json& m) { m["cities"]["lodz"].erase("name"); m["cities"]["lodz"].erase("lat"); },
         {"Mapa / lodz: brak pola „name”.", "Mapa / lodz: brak pola „lat”."}},
        {"lon of the wrong kind", [](Json& m) { m["cities"]["lodz"]["lon"] = "19.4"; },
         {"Mapa / lodz: brak pola „lon”."}},
        {"city not a record", [](Json& m) { m["cities"]["lodz"] = 7; },
         {"Mapa / lodz: brak pola „name”.", "Mapa / lodz: brak pola „lat”.", "Mapa / lodz: brak pola „lon”.",
          "Mapa / lodz: brak pola „districts”.", "Mapa / lodz: miasto musi mieć co najmniej jedną dzielnicę.",
          "Mapa / obiekt d_old: nieznana dzielnica „srodmiescie”.",
          "Mapa / obiekt v_1: nieznana dzielnica „srodmiescie”."}},
        {"no districts", [](Json& m) { m["cities"]["zabrze"].erase("districts"); },
         {"Mapa / zabrze: brak pola „districts”.", "Mapa / zabrze: miasto musi mieć co najmniej jedną dzielnicę."}},
        {"empty districts", [](Json& m) { m["cities"]["zabrze"]["districts"] = Json::object(); },
         {"Mapa / zabrze: miasto musi mieć co najmniej jedną dzielnicę."}},
        {"district faults", [](Json& m) {
             auto& ds = m["cities"]["krakow"]["districts"];
             ds["stare_miasto"]["name"] = "";
             ds["nowa_huta"].erase("lat");
             ds["podgorze"]["lon"] = "20";
             m["cities"]["lodz"]["districts"]["srodmiescie"] = "x"; },
         {"Mapa / krakow / stare_miasto: dzielnica potrzebuje nazwy i współrzędnych.",
          "Mapa / krakow / nowa_huta: dzielnica potrzebuje nazwy i współrzędnych.",
          "Mapa / krakow / podgorze: dzielnica potrzebuje nazwy i współrzędnych.",
          "Mapa / lodz / srodmiescie: dzielnica potrzebuje nazwy i współrzędnych."}},
        {"object of an unknown type", [](Json& m) { m["objects"]["sh_1"]["type"] = "bank"; },
         {"Mapa / obiekt sh_1: nieznany rodzaj „bank” (stadium, shop, dealer albo venue)."}},
        {"object without a type", [](Json& m) { m["objects"]["sh_1"].erase("type"); },
         {"Mapa / obiekt sh_1: nieznany rodzaj „” (stadium, shop, dealer albo venue)."}},
        {"object in an unknown city", [](Json& m) { m["objects"]["sh_1"]["city"] = "gdansk"; },
         {"Mapa / obiekt sh_1: nieznane miasto „gdansk”."}},
        {"district of another city", [](Json& m) { m["objects"]["sh_1"]["district"] = "srodmiescie"; },
         {"Mapa / obiekt sh_1: nieznana dzielnica „srodmiescie”."}},
        {"object without coordinates", [](Json& m) { m["objects"]["v_1"].erase("lat"); m["objects"]["v_1"]["lon"] = "x"; },
         {"Mapa / obiekt v_1: brak współrzędnych."}},
        {"object that is no record", [](Json& m) { m["objects"]["zle"] = 5; },
         {"Mapa / obiekt zle: nieznany rodzaj „” (stadium, shop, dealer albo venue).",
          "Mapa / obiekt zle: nieznane miasto „”.", "Mapa / obiekt zle: brak współrzędnych."}},
        {"dealers in the file are checked too", [](Json& m) { m["objects"]["d_old"]["district"] = "nowa_huta"; },
         {"Mapa / obiekt d_old: nieznana dzielnica „nowa_huta”."}},
        {"objects not a map", [](Json& m) { m["objects"] = Json::array(); },
         {"Mapa: pole „objects” musi być mapą identyfikator -> obiekt."}},
        {"broken outline", [](Json& m) { m["country"]["outline"] = Json::array({Json::array({54.0})}); },
         {"Mapa: kraj potrzebuje nazwy i zarysu jako listy par [szerokość, długość]."}},
        {"country not a record", [](Json& m) { m["country"] = "Polska"; },
         {"Mapa: kraj potrzebuje nazwy i zarysu jako listy par [szerokość, długość]."}},
    };
    // clang-format on
    EXPECT_TRUE(World::validate(small_map()).empty());
    for (const auto& c : cases) {
        Json m = small_map();
        c.spoil(m);
        EXPECT_EQ(World::validate(m), c.want) << c.label;
        try {
            World w(m);
            ADD_FAILURE() << c.label << ": a broken map was accepted";
        } catch (const MapError& e) {
            std::string text = "Błędy w mapie:";
            for (const auto& line : c.want)
                text += "\n" + line;
            EXPECT_EQ(e.what(), text) << c.label;
        }
    }
}

TEST_F(WorldTest, ProblemsAreTranslated) {
    set_catalog("en", Json{{"Mapa: brak miast.", "Map: no cities."}, {"Błędy w mapie:", "Map errors:"}});
    Using english("en");
    EXPECT_EQ(World::validate(Json::object()), std::vector<std::string>{"Map: no cities."});
    EXPECT_THROW(
        {
            try {
                World w(Json::object());
            } catch (const MapError& e) {
                EXPECT_STREQ(e.what(), "Map errors:\nMap: no cities.");
                throw;
            }
        },
        MapError);
    reset_catalogs();
}

TEST_F(WorldTest, LoadingCopiesFileObjectsIndexesThemAndLabelsStadiums) {
    World w(small_map());
    EXPECT_EQ(w.country()["name"], "Polska");
    EXPECT_EQ(w.country()["outline"].size(), 4u);
    // The dealer of the file is left out; the engine keeps its own.
    EXPECT_EQ(w.object("d_old"), nullptr);
    EXPECT_TRUE(w.dealer_ids().empty());
    std::vector<std::string> ids;
    for (const Json* o : w.objects())
        ids.push_back((*o)["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"st_wisla", "sh_1", "st_cracovia", "v_1"}));
    // contact: true only for a real true.
    EXPECT_EQ((*w.object("sh_1"))["contact"], true);
    EXPECT_EQ((*w.object("v_1"))["contact"], false);
    EXPECT_EQ((*w.object("st_wisla"))["contact"], false);
    // Labels by sorted id within the city: st_cracovia < st_wisla.
    EXPECT_EQ((*w.object("st_cracovia"))["label"], "A");
    EXPECT_EQ((*w.object("st_wisla"))["label"], "B");
    EXPECT_FALSE(w.object("sh_1")->contains("label"));

    EXPECT_EQ(w.by_city("krakow").size(), 3u);
    EXPECT_EQ(w.by_district("krakow", "stare_miasto").size(), 2u);
    EXPECT_EQ(w.by_district("krakow", "nowa_huta").front(), w.object("sh_1"));
    EXPECT_TRUE(w.by_city("gdansk").empty());
    EXPECT_TRUE(w.by_district("krakow", "podgorze").empty());
    EXPECT_EQ(w.district_keys("krakow"), (std::vector<std::string>{"nowa_huta", "podgorze", "stare_miasto"}));
    EXPECT_EQ(w.schedule, nullptr);
    EXPECT_GE(w.today().year, 2024);
}

TEST_F(WorldTest, CountryDefaultsToPolskaWithoutAnOutline) {
    Json m = small_map();
    m.erase("country");
    EXPECT_EQ(World(m).country(), (Json{{"name", "Polska"}, {"outline", Json::array()}}));
    m["country"] = Json::object();
    EXPECT_EQ(World(m).country(), (Json{{"name", "Polska"}, {"outline", Json::array()}}));
    m["country"] = Json{{"name", "Rzeczpospolita"}};
    EXPECT_EQ(World(m).country()["name"], "Rzeczpospolita");
}

TEST_F(WorldTest, TheTwentySeventhStadiumOfACityIsLabelledByNumber) {
    Json m = small_map();
    m["objects"] = Json::object();
    for (int i = 27; i >= 1; --i) {
        char id[8];
        std::snprintf(id, sizeof id, "s%02d", i);
        m["objects"][id] = Json{{"type", "stadium"},
                                {"city", "lodz"},
                                {"district", "srodmiescie"},
                                {"lat", 51.77},
                                {"lon", 19.47}};
    }
    World w(m);
    EXPECT_EQ((*w.object("s01"))["label"], "A");
    EXPECT_EQ((*w.object("s26"))["label"], "Z");
    EXPECT_EQ((*w.object("s27"))["label"], "27");
}

TEST_F(WorldTest, AddingAndRemovingObjectsKeepsEveryIndexInStep) {
    World w(small_map());
    Json shop{{"id", "sh_2"}, {"type", "shop"}, {"city", "krakow"}, {"district", "stare_miasto"},
              {"lat", 50.06}, {"lon", 19.94}};
    ASSERT_TRUE(w.add_object(shop));
    EXPECT_EQ(w.by_district("krakow", "stare_miasto").back(), w.object("sh_2"));
    EXPECT_EQ(w.by_city("krakow").size(), 4u);
    EXPECT_EQ(w.objects().back(), w.object("sh_2"));

    // The same id again replaces the record, moving it to its new district.
    shop["district"] = "podgorze";
    ASSERT_TRUE(w.add_object(shop));
    EXPECT_EQ(w.object_count(), 5u);
    EXPECT_EQ(w.by_district("krakow", "stare_miasto").size(), 2u);
    EXPECT_EQ(w.by_district("krakow", "podgorze").size(), 1u);

    Json removed = w.remove_object("st_wisla");
    EXPECT_EQ(removed["team"], "Wisła Kraków");
    EXPECT_EQ(w.object("st_wisla"), nullptr);
    EXPECT_EQ(w.by_district("krakow", "stare_miasto").size(), 1u);
    EXPECT_EQ(w.by_city("krakow").size(), 3u);
    EXPECT_TRUE(w.remove_object("st_wisla").is_null());

    // Records that do not fit the map are refused and change nothing.
    // clang-format off
    const Json bad[] = {
        Json{{"type", "shop"}, {"city", "krakow"}, {"district", "podgorze"}, {"lat", 1}, {"lon", 1}},
        Json{{"id", "x"}, {"type", "shop"}, {"city", "krakow"}, {"district", "srodmiescie"}, {"lat", 1}, {"lon", 1}},
        Json{{"id", "x"}, {"type", "shop"}, {"city", "gdansk"}, {"district", "podgorze"}, {"lat", 1}, {"lon", 1}},
        Json{{"id", "x"}, {"type", "shop"}, {"city", "krakow"}, {"district", "podgorze"}, {"lat", "1"}, {"lon", 1}},
        Json{{"id", "x"}, {"city", "krakow"}, {"district", "podgorze"}, {"lat", 1}, {"lon", 1}},
        Json{{"id", 5}, {"type", "shop"}, {"city", "krakow"}, {"district", "podgorze"}, {"lat", 1}, {"lon", 1}},
        Json::array(),
    };
    // clang-format on
    for (const auto& b : bad)
        EXPECT_FALSE(w.add_object(b)) << b.dump();
    EXPECT_EQ(w.object_count(), 4u);
}

TEST_F(WorldTest, StartCitiesAreTheOpenOnesSortedByName) {
    World w(small_map());
    // Zabrze is closed for new clubs.
    EXPECT_EQ(w.start_cities(),
              Json::parse(R"([{"key": "krakow", "name": "Kraków"}, {"key": "lodz", "name": "Łódź"}])"));
}

TEST_F(WorldTest, ANewClubStandsCloseToTheCentreOfARandomDistrictOfItsCity) {
    World w(small_map());
    Random rng("place");
    std::set<std::string> districts;
    for (int i = 0; i < 200; ++i) {
        Json p = w.place("krakow", rng);
        ASSERT_EQ(p["city"], "krakow");
        const Json* d = w.district("krakow", p["district"]);
        ASSERT_NE(d, nullptr);
        districts.insert(p["district"]);
        double dist = km((*d)["lat"], (*d)["lon"], p["lat"], p["lon"]);
        EXPECT_GE(dist, 0.1 - 0.002);
        EXPECT_LE(dist, 0.5 + 0.002);
        EXPECT_EQ(p["lat"].get<double>(), round5(p["lat"].get<double>()));
    }
    EXPECT_EQ(districts.size(), 3u);
    // The same generator state gives the same place.
    Random a("x"), b("x");
    EXPECT_EQ(w.place("krakow", a), w.place("krakow", b));
    EXPECT_TRUE(w.place("gdansk", rng).is_null());
}

TEST_F(WorldTest, WhereNamesTheCityAndTheDistrictLeavingOutWhatIsMissing) {
    World w(small_map());
    EXPECT_EQ(w.where(Json{{"city", "krakow"}, {"district", "nowa_huta"}}), "Kraków, Nowa Huta");
    EXPECT_EQ(w.where(Json{{"city", "krakow"}, {"district", "srodmiescie"}}), "Kraków");
    EXPECT_EQ(w.where(Json{{"city", "krakow"}}), "Kraków");
    EXPECT_EQ(w.where(Json{{"city", "gdansk"}, {"district", "nowa_huta"}}), "");
    EXPECT_EQ(w.where(nullptr), "");
}

class MapFileTest : public WorldTest {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("bw_world_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("BW_MAP");
        fs::remove_all(dir_);
    }
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }
    fs::path dir_;
};

TEST_F(MapFileTest, LoadReadsAFileAndRefusesBrokenOnes) {
    EXPECT_EQ(World::load(dir_ / "none.json"), nullptr);
    auto w = World::load(write("map.json", small_map().dump()));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->object_count(), 4u);
    try {
        World::load(write("bad.json", "{\"cities\": "));
        ADD_FAILURE() << "broken JSON accepted";
    } catch (const MapError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Błędy w mapie:\nMapa: plik ", 0), 0u) << e.what();
    }
    EXPECT_THROW(World::load(write("empty.json", "{}")), MapError);
}

TEST_F(MapFileTest, TheMapPathComesFromBwMapOnlyWhenThatFileExists) {
    fs::path mine = write("mine.json", "{}");
    setenv("BW_MAP", mine.c_str(), 1);
    EXPECT_EQ(map_file_path(), mine);
    setenv("BW_MAP", (dir_ / "missing.json").c_str(), 1);
    EXPECT_EQ(map_file_path().filename(), "map.json");
    EXPECT_EQ(map_file_path().parent_path().filename(), "velmora");
}

}  // namespace
}  // namespace bw
