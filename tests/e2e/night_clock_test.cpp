// A night of the online server driven by a test clock (development runs read the time from
// BW_TEST_CLOCK_FILE): it begins at the Polish hour, its slices fill the clubs' live logs, the police
// controls run, a SIGKILL in the middle loses nothing and repeats nothing, and the night ends once.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "e2e/server_process.h"
#include "server/live/night_cycle.h"

namespace bw::test {
namespace {

class NightClockE2E : public ServerFixture {
  protected:
    void set_clock(double t) {
        std::ofstream out(clock_file());
        out.precision(17);
        out << t << "\n";
    }
    std::filesystem::path clock_file() const { return dir_ / "clock.txt"; }
    void start_server() { start(env()); }
    std::vector<std::string> env() const {
        return {"BW_TEST_CLOCK_FILE=" + clock_file().string(), "BW_TEST_NIGHT_PASS=0.05"};
    }
    // Waits until `done` holds for the club's state (polled over TCP), or gives up after ~15 s.
    Json wait_state(LineClient& client, const std::string& session,
                    const std::function<bool(const Json&)>& done) {
        Json club;
        for (int i = 0; i < 300; ++i) {
            std::optional<Json> r = client.call({{"action", "state"}, {"session", session}});
            if (r && r->contains("club")) {
                club = (*r)["club"];
                if (done(club)) return club;
            }
            ::usleep(50000);
        }
        return club;
    }
};

TEST_F(NightClockE2E, NightBeginsTicksAndEndsOnceAcrossAKill) {
    // Today 12:00 and 22:00 in Warsaw, whatever the machine's zone.
    const double wall_now = Zone::warsaw().to_wall(static_cast<double>(std::time(nullptr)));
    const double day = std::floor(wall_now / 86400.0) * 86400.0;
    const double noon = Zone::warsaw().from_wall(day + 12 * 3600.0);
    const double start = Zone::warsaw().from_wall(day + 22 * 3600.0);
    const double end = Zone::warsaw().from_wall(day + 30 * 3600.0);
    set_clock(noon);
    start_server();

    LineClient client(tcp_port_);
    std::string session = sign_up(client, "nocny@example.pl", "Nocny");
    std::optional<Json> r =
        client.call({{"action", "new_game"}, {"session", session}, {"name", "Nocny Klub"}});
    ASSERT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump() : "no reply");
    EXPECT_EQ((*r)["cycle"]["phase"], "day");
    EXPECT_EQ((*r)["cycle"]["start_label"], "22:00");
    EXPECT_DOUBLE_EQ((*r)["cycle"]["next_night_start"].get<double>(), start);
    std::optional<Json> refused = client.call({{"action", "open_night"}, {"session", session}});
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["ok"], false);

    // 22:00: the night begins for every open club.
    set_clock(start + 1);
    ASSERT_TRUE(server_->wait_for("Noc się zaczęła (22:00)")) << server_->output();
    // An hour and a half later the missed slices are caught up, each with a live log line.
    set_clock(start + 5400);
    Json club = wait_state(client, session, [](const Json& c) {
        return c["night"].is_object() && c["night"]["log"].size() >= 18;
    });
    ASSERT_TRUE(club["night"].is_object()) << club.dump();
    // The catching up may still be going on (a slow machine, a sanitizer build): count the lines
    // once they stop growing, so the check below sees a replay and not the rest of the catching up.
    size_t lines = club["night"]["log"].size();
    for (int i = 0; i < 100; ++i) {
        ::usleep(300000);
        club = wait_state(client, session, [](const Json& c) { return c["night"].is_object(); });
        if (club["night"]["log"].size() == lines) break;
        lines = club["night"]["log"].size();
    }
    EXPECT_GE(lines, 18u);
    EXPECT_EQ(club["day"], 1);

    // Killed mid-night and restarted: the night goes on from where it was, nothing played twice.
    server_->send(SIGKILL);
    server_->finish(10000);
    start_server();
    LineClient again(tcp_port_);
    club = wait_state(again, session, [](const Json& c) { return c["night"].is_object(); });
    ASSERT_TRUE(club["night"].is_object()) << club.dump();
    EXPECT_GE(club["night"]["log"].size(), lines);
    EXPECT_LE(club["night"]["log"].size(), lines + 1) << "no slice is played again after the restart";

    // 06:00: the night ends once; the club has lived exactly one night.
    set_clock(end + 60);
    ASSERT_TRUE(server_->wait_for("Noc się skończyła")) << server_->output();
    club = wait_state(again, session, [](const Json& c) { return c["night"].is_null() && c["day"] == 2; });
    EXPECT_EQ(club["day"], 2) << club.dump();
    EXPECT_TRUE(club["last_report"].is_object());
    EXPECT_EQ(server_->output().find("Błąd"), std::string::npos) << server_->output();
    EXPECT_EQ(stop().status, 0);
}

}  // namespace
}  // namespace bw::test
