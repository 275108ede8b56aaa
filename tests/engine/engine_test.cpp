// The engine's frame: the single entry, errors, languages, the club lookup, saving and the snapshot.
#include <filesystem>
#include <fstream>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// None of these requests names a language, so the expected texts are the Polish ones. The two
// broken new_game rows differ in kind: an array as the name is a malformed parameter, while an
// unknown city is a well-formed value that the game refuses.
TEST_F(EngineTest, RefusalsOfTheFrame) {
    std::string id = new_club();
    struct Case {
        const char* label;
        Json request;
        std::string error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"no action",        Json::object(),                                          "Nieznana akcja: "},
        {"action not text",  {{"action", 5}},                                         "Nieznana akcja: "},
        {"unknown action",   {{"action", "dance"}, {"player_id", id}},                "Nieznana akcja: dance"},
        {"no such club",     {{"action", "state"}, {"player_id", "nope"}},            "Nie znaleziono klubu. Załóż nową grę."},
        {"club id missing",  {{"action", "open_night"}},                              "Nie znaleziono klubu. Załóż nową grę."},
        {"name of a kind",   {{"action", "new_game"}, {"name", Json::array({1})}},    "Niepoprawne parametry żądania."},
        {"no start city",    {{"action", "new_game"}, {"name", "X"}, {"city", "Nibylandia"}}, "Nie ma takiego miasta startowego."},
    };
    // clang-format on
    size_t clubs = engine_->clubs().size();
    for (const auto& c : cases) {
        Json r = call(c.request);
        EXPECT_FALSE(r["ok"].get<bool>()) << c.label;
        EXPECT_EQ(r["error"], c.error) << c.label;
    }
    // The count was taken after new_club, so it is 1 here; the two new_game rows must be turned
    // down before a club is added.
    EXPECT_EQ(engine_->clubs().size(), clubs) << "a refused new game adds no club";
    // A request that is not even an object is an unknown action, not a crash.
    EXPECT_EQ(call(Json::array({1, 2}))["error"], "Nieznana akcja: ");
}

TEST_F(EngineTest, NewGameNamesAndDefaults) {
    Json r = call({{"action", "new_game"}, {"name", std::string(50, 'x')}});
    ASSERT_TRUE(r["ok"].get<bool>());
    const Json& c = r["club"];
    EXPECT_EQ(c["name"], std::string(40, 'x'));
    EXPECT_EQ(c["player_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(c["player_id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    auto cfg = config::current();
    EXPECT_EQ(c["money"], cfg->balance.START_MONEY);
    EXPECT_EQ(c["day"], 1);
    EXPECT_FALSE(c["candidates"].empty()) << "today's candidates are drawn";
    for (auto it = cfg->products.begin(); it != cfg->products.end(); ++it) {
        EXPECT_EQ(c["inventory"][it.key()], 0);
        EXPECT_EQ(c["prices"][it.key()], it.value()["price"]);
    }

    // Characters, not bytes: 45 "ż" keep 40 of them.
    std::string polish;
    // In UTF-8 this letter takes two bytes, so the name is 90 bytes long; a cut at 40 bytes would
    // keep just 20 letters.
    for (int i = 0; i < 45; ++i)
        polish += "ż";
    // Spaces are trimmed before the cut to 40. In the other order the two leading spaces would use
    // up two places and 38 letters would remain.
    r = call({{"action", "new_game"}, {"name", "  " + polish + " "}});
    std::string kept;
    for (int i = 0; i < 40; ++i)
        kept += "ż";
    EXPECT_EQ(r["club"]["name"], kept);

    // A name of nothing but spaces ends up like a missing one: both get the default name, which
    // follows the request's language.
    EXPECT_EQ(call({{"action", "new_game"}, {"name", "   "}})["club"]["name"], "Klub bez nazwy");
    EXPECT_EQ(call({{"action", "new_game"}})["club"]["name"], "Klub bez nazwy");
    EXPECT_EQ(call({{"action", "new_game"}, {"lang", "en"}})["club"]["name"], "Unnamed club");
}

TEST_F(EngineTest, RequestLanguageIsUsedAndRecorded) {
    std::string id = new_club("Klub", "pl");
    Json r = call({{"action", "dance"}, {"player_id", id}, {"lang", "en"}});
    EXPECT_EQ(r["error"], "Unknown action: dance");
    // A refusal is worded in the request's language even when there is no club whose language
    // could be used.
    r = call({{"action", "state"}, {"player_id", "nope"}, {"lang", "en"}});
    EXPECT_EQ(r["error"], "Club not found. Start a new game.");
    r = call({{"action", "state"}, {"player_id", id}, {"lang", "en"}});
    EXPECT_EQ(r["club"]["lang"], "en");
    // An unknown code is not recorded, and means Polish for the reply.
    r = call({{"action", "state"}, {"player_id", id}, {"lang", "de"}});
    // Still the "en" recorded by the request before: a code the game does not know leaves the
    // club's language as it was.
    EXPECT_EQ(r["club"]["lang"], "en");
    EXPECT_EQ(current(), "pl") << "the request's language does not leak into the thread";
}

TEST_F(EngineTest, GameOverAllowsOnlyReading) {
    std::string id = new_club();
    club(id).game_over = true;
    club(id).game_over_reason = "Bankructwo. Komornik zabrał klucze do klubu.";
    Json r = call({{"action", "state"}, {"player_id", id}});
    ASSERT_TRUE(r["ok"].get<bool>());
    EXPECT_TRUE(r["club"]["game_over"].get<bool>());
    EXPECT_TRUE(call({{"action", "mark_read"}, {"player_id", id}})["ok"].get<bool>());
    r = call({{"action", "open_night"}, {"player_id", id}});
    EXPECT_EQ(r["error"], "Gra zakończona: Bankructwo. Komornik zabrał klucze do klubu.");
}

TEST_F(EngineTest, NewsKeepTheLastThirtyAndCountUnread) {
    std::string id = new_club();
    for (int i = 1; i <= 31; ++i)
        engine_->_notify(club(id), "wiadomość " + std::to_string(i));
    Json c = call({{"action", "state"}, {"player_id", id}})["club"];
    ASSERT_EQ(c["notifications"].size(), 30u);
    EXPECT_EQ(c["notifications"][0]["text"], "wiadomość 2");
    EXPECT_EQ(c["notifications"][29]["text"], "wiadomość 31");
    EXPECT_EQ(c["notifications"][0]["day"], 1);
    // The unread counter is separate from the list: 31 messages arrived and the oldest was dropped
    // at the limit of 30, yet the counter still says 31.
    EXPECT_EQ(c["unread"], 31);
    EXPECT_EQ(call({{"action", "mark_read"}, {"player_id", id}})["club"]["unread"], 0);
}

TEST_F(EngineTest, ContentAddedLaterReachesOldClubs) {
    std::string id = new_club();
    // A copy of the content is edited and applied while the club already exists. The club was made
    // without the new product, yet its next snapshot shows a stock of 0 and the content's price,
    // 33.
    Json content = config::current()->content;
    content["products"]["nowosc"] = Json{{"name", "Nowość"}, {"price", 33}};
    config::apply(content);
    Json c = call({{"action", "state"}, {"player_id", id}})["club"];
    EXPECT_EQ(c["inventory"]["nowosc"], 0);
    EXPECT_EQ(c["prices"]["nowosc"], 33);
}

TEST_F(EngineTest, SnapshotHidesInfectionAndAddsComputedKeys) {
    std::string id = new_club();
    Club& c = club(id);
    ASSERT_FALSE(c.candidates.empty());
    // Puts a copy of a candidate straight on the staff, past the hiring action, so that both
    // fields can be set: the infection itself must stay out of the snapshot while the test result
    // is shown.
    c.staff.push_back(c.candidates.front());
    c.staff.back().hiv = true;
    c.staff.back().hiv_result = false;
    Json s = call({{"action", "state"}, {"player_id", id}})["club"];
    EXPECT_FALSE(s["staff"][0].contains("hiv"));
    EXPECT_TRUE(s["staff"][0].contains("hiv_result"));
    for (const auto& m : s["candidates"]) {
        EXPECT_FALSE(m.contains("hiv") || m.contains("hiv_result") || m.contains("hiv_result_day"));
    }
    for (const char* key :
         {"upgrade_status", "has_map", "rent", "deliveries", "power", "power_notes", "service_effects",
          "space", "space_notes", "service_price", "service_notes", "service_rescue_in"}) {
        EXPECT_TRUE(s.contains(key)) << key;
    }
    EXPECT_FALSE(s.contains("location_text")) << "only clubs on the map";
    EXPECT_FALSE(s["has_map"].get<bool>());
    // The club's own keys come first, in the record's order.
    EXPECT_EQ(s.begin().key(), "player_id");
}

class SavingTest : public EngineTest {
  protected:
    // The base class makes an engine with no save path first; it is then replaced by one that
    // saves to path_. The process id in the folder's name keeps test processes running at once
    // apart.
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("bw_engine_save_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "local_save.json").string();
        engine_ = make_engine(path_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string slurp() {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(SavingTest, EveryActionButStateSavesAndReloads) {
    std::string id = new_club("Zapisany");
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    std::string saved = slurp();
    Json data = Json::parse(saved);
    ASSERT_TRUE(data.contains(id));
    EXPECT_EQ(data[id]["name"], "Zapisany");
    // JSON writes a line break inside a text as an escape, so a raw one in the file could come
    // only from indentation.
    EXPECT_EQ(saved.find('\n'), std::string::npos) << "saved without indentation";

    // "state" does not save, even when upkeep touched the club.
    club(id).money = 4242;
    call({{"action", "state"}, {"player_id", id}});
    EXPECT_EQ(slurp(), saved);
    // A refused action does not save either.
    call({{"action", "open_night"}, {"player_id", "nope"}});
    EXPECT_EQ(slurp(), saved);
    // This is the first save since money was set to 4242 in memory, so the file must now differ
    // from the earlier text.
    call({{"action", "mark_read"}, {"player_id", id}});
    EXPECT_NE(slurp(), saved);

    auto reloaded = make_engine(path_);
    ASSERT_NE(reloaded->clubs().find(id), nullptr);
    EXPECT_EQ(reloaded->clubs().find(id)->money, 4242);
    EXPECT_EQ(reloaded->clubs().find(id)->to_dict(), club(id).to_dict());
}

TEST_F(SavingTest, DamagedSaveStopsTheEngineAndIsLeftAlone) {
    // Valid JSON, but with a key the club record does not know. The stream is a temporary that
    // closes at the end of its statement, so the text is on disk before the engine reads it.
    std::ofstream(path_) << R"({"abc": {"player_id": "abc", "name": "X", "nieznany_klucz": 1}})";
    EXPECT_THROW(make_engine(path_), std::exception);
    std::ofstream(path_) << "{ to nie JSON";
    EXPECT_THROW(make_engine(path_), std::exception);
    EXPECT_EQ(slurp(), "{ to nie JSON");
}

}  // namespace
}  // namespace bw::test
