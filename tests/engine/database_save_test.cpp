// An engine whose save path names a database keeps its clubs and market in the store, writing only
// the clubs an action touched.
#include <filesystem>

#include "engine/engine_fixture.h"
#include "store/store.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

class DatabaseSaveTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("bw_engine_db_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "game.DB").string();  // the extension is matched without regard to case
        engine_ = make_engine(path_);
    }
    void TearDown() override {
        engine_.reset();
        Store::close_all();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(DatabaseSaveTest, ClubsAndMarketSurviveARestart) {
    ASSERT_NE(engine_->store(), nullptr);
    std::string a = new_club("Pierwszy");
    std::string b = new_club("Drugi");
    ASSERT_TRUE(call({{"action", "open_night"}, {"player_id", a}})["ok"].get<bool>());
    Json a_saved = club(a).to_dict();

    engine_.reset();
    Store::close_all();
    engine_ = make_engine(path_);
    ASSERT_EQ(engine_->clubs().size(), 2u);
    // Rows are stored as canonical text with sorted keys, so compare without regard to key order.
    EXPECT_EQ(nlohmann::json::parse(club(a).to_dict().dump()), nlohmann::json::parse(a_saved.dump()));
    EXPECT_EQ(club(b).name, "Drugi");
    auto store = Store::open(path_);
    EXPECT_TRUE(store->get("state", "market").is_object());
    EXPECT_EQ(store->get("state", "market")["next_id"], 1);
}

TEST_F(DatabaseSaveTest, OnlyTouchedClubsAreHandedToTheStore) {
    std::string a = new_club("A");
    std::string b = new_club("B");
    EXPECT_TRUE(engine_->dirty().empty()) << "a save clears the set";
    call({{"action", "state"}, {"player_id", a}});  // not saved: its upkeep waits for the next save
    EXPECT_EQ(engine_->dirty().size(), 1u);
    EXPECT_TRUE(engine_->dirty().count(a));
    EXPECT_FALSE(engine_->dirty().count(b));
    call({{"action", "mark_read"}, {"player_id", b}});
    EXPECT_TRUE(engine_->dirty().empty());
}

TEST_F(DatabaseSaveTest, RemovedClubLeavesTheDatabase) {
    std::string a = new_club("Zostaje");
    std::string b = new_club("Odchodzi");
    {
        std::lock_guard lock(engine_->lock());
        ASSERT_TRUE(engine_->remove_club(b));
        engine_->persist();
    }
    auto rows = Store::open(path_)->load("clubs");
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.count(a));
}

}  // namespace
}  // namespace bw::test
