// Bad requests to the frame's actions: each gets a clear error and leaves the save file as it was.
#include <filesystem>
#include <fstream>

#include "engine/engine_fixture.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// Runs the engine on a real save file, so that a refused request can be checked both in memory and
// on disk.
class BadInputTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's save
        // files.
        dir_ = fs::temp_directory_path() / ("bw_bad_input_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "save.json").string();
        // Replaces the engine of the base fixture with one that uses this path. The club is made
        // only afterwards, so that it belongs to this engine.
        engine_ = make_engine(path_);
        id_ = new_club("Stały");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode gives the exact bytes, so even a rewrite with other spacing would be noticed. A
    // file that cannot be opened gives an empty text and no error.
    std::string saved() {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string path_;
    std::string id_;
};

TEST_F(BadInputTest, FrameActionsRefuseAndSaveNothing) {
    // An id of 100000 digits must end in the usual "not found" reply, like any other unknown id.
    const std::string huge(100000, '7');
    const char* const BAD_NAME = "Nazwa klubu nie może zawierać znaków sterujących ani niewidocznych.";
    // Two spellings in the table matter. The name with NUL gives its length of 5, because a plain
    // literal would end at the zero byte. In the reversed name "abc" is a literal of its own,
    // because those letters would otherwise be read as more digits of the \xae escape.
    struct Case {
        const char* label;
        Json request;
        const char* error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"state without club",        {{"action", "state"}},                                        "Nie znaleziono klubu. Załóż nową grę."},
        {"state club id number",      {{"action", "state"}, {"player_id", 12345}},                  "Nie znaleziono klubu. Załóż nową grę."},
        {"state club id object",      {{"action", "state"}, {"player_id", {{"a", 1}}}},             "Nie znaleziono klubu. Załóż nową grę."},
        {"state huge club id",        {{"action", "state"}, {"player_id", huge}},                   "Nie znaleziono klubu. Załóż nową grę."},
        {"mark_read unknown club",    {{"action", "mark_read"}, {"player_id", "0000"}},             "Nie znaleziono klubu. Załóż nową grę."},
        {"open_night id list",        {{"action", "open_night"}, {"player_id", Json::array()}},     "Nie znaleziono klubu. Załóż nową grę."},
        {"open_night negative id",    {{"action", "open_night"}, {"player_id", -1}},                "Nie znaleziono klubu. Załóż nową grę."},
        {"new_game name object",      {{"action", "new_game"}, {"name", {{"x", 1}}}},               "Niepoprawne parametry żądania."},
        {"new_game name list",        {{"action", "new_game"}, {"name", Json::array({"a"})}},       "Niepoprawne parametry żądania."},
        {"new_game name bool",        {{"action", "new_game"}, {"name", true}},                     "Niepoprawne parametry żądania."},
        {"new_game unknown city",     {{"action", "new_game"}, {"name", "A"}, {"city", "Gdańsk"}},  "Nie ma takiego miasta startowego."},
        {"new_game city number",      {{"action", "new_game"}, {"name", "A"}, {"city", 7}},         "Nie ma takiego miasta startowego."},
        {"club name with escape",     {{"action", "new_game"}, {"name", "Klub\x1b[2J"}},           BAD_NAME},
        {"club name with bell",       {{"action", "new_game"}, {"name", "Klub\x07"}},              BAD_NAME},
        {"club name with NUL",        {{"action", "new_game"}, {"name", std::string("Kl\0ub", 5)}}, BAD_NAME},
        {"club name on two lines",    {{"action", "new_game"}, {"name", "Klub\nDrugi"}},           BAD_NAME},
        {"club name with C1",         {{"action", "new_game"}, {"name", "Klub\xc2\x9b"}},          BAD_NAME},
        {"club name reversed",        {{"action", "new_game"}, {"name", "Klub \xe2\x80\xae" "abc"}}, BAD_NAME},
        {"club name zero width",      {{"action", "new_game"}, {"name", "Kl\xe2\x80\x8b" "ub"}},  BAD_NAME},
        {"club name not UTF-8",       {{"action", "new_game"}, {"name", "Klub\xff"}},              "Nazwa klubu nie jest poprawnym tekstem UTF-8."},
        {"action of a wrong kind",    {{"action", Json::array({"state"})}, {"player_id", id_}},     "Nieznana akcja: "},
        {"action with blank",         {{"action", "state "}, {"player_id", id_}},                   "Nieznana akcja: state "},
        {"action in capitals",        {{"action", "STATE"}, {"player_id", id_}},                    "Nieznana akcja: STATE"},
    };
    // clang-format on
    const std::string before = saved();
    // The club is also compared in memory, since a change that was never saved would not show in
    // the file.
    const Json club_before = club(id_).to_dict();
    // Many of the cases are new_game requests, and a refused one must not leave a club behind.
    const size_t clubs = engine_->clubs().size();
    for (const auto& c : cases) {
        Json r = call(c.request);
        // A reply without "ok" counts as accepted here and fails the check.
        EXPECT_FALSE(r.value("ok", true)) << c.label;
        EXPECT_EQ(r.value("error", std::string()), c.error) << c.label;
        // Checked after each request and not just at the end, so that the label names the request
        // that wrote to the file.
        EXPECT_EQ(saved(), before) << c.label;
    }
    // Requests that are not objects have no "action" to quote, so the message ends after the
    // colon, as it does for an action that is not text.
    for (const Json& not_object : {Json(nullptr), Json(5), Json("state"), Json::array({1})}) {
        Json r = call(not_object);
        EXPECT_EQ(r["error"], "Nieznana akcja: ") << not_object.dump();
    }
    // The check inside the table's loop did not cover the four requests that are not objects.
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(engine_->clubs().size(), clubs);
    EXPECT_EQ(club(id_).to_dict(), club_before);
}

TEST_F(BadInputTest, UnknownKeysAreIgnored) {
    Json r =
        call({{"action", "state"}, {"player_id", id_}, {"money", 999999999}, {"day", -5}, {"extra", {1, 2}}});
    ASSERT_TRUE(r["ok"].get<bool>());
    // The request's "money" and "day" share their names with fields of the club, but they must not
    // reach it: the reply shows the starting money and day 1.
    EXPECT_EQ(r["club"]["money"], config::current()->balance.START_MONEY);
    EXPECT_EQ(r["club"]["day"], 1);
    // A language of the wrong kind is no language: the reply stays Polish and nothing is recorded.
    r = call({{"action", "state"}, {"player_id", id_}, {"lang", 5}});
    EXPECT_EQ(r["club"]["lang"], "pl");
}

}  // namespace
}  // namespace bw::test
