// Saves that fail or die half-way must leave the previous save in the database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "store/store.h"
#include "store_fixture.h"

namespace bw {
namespace {

using test::Observer;
using test::StoreTest;

// Ends the writer even when an assertion leaves the test early.
struct KillOnExit {
    pid_t pid;
    int kill_now() {
        int status = 0;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = 0;
        }
        return status;
    }
    ~KillOnExit() { kill_now(); }
};

// A writer killed at moments spread over its save cycle: the database holds one whole save, never a
// mix of two.
TEST_F(StoreTest, KilledWriterLeavesTheLastCommittedSave) {
    constexpr int kClubs = 150;
    constexpr int kRounds = 8;
    constexpr int kSavesBeforeKill = 4;
    const std::string padding(600, 'x');
    int generation = 0;  // the last save found in the database

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Store::close_all();  // a connection must not cross fork()
        int pipe_fd[2];
        ASSERT_EQ(pipe(pipe_fd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipe_fd[0]);
            try {
                auto store = Store::open(db_path_);
                for (int gen = generation + 1;; ++gen) {
                    Rows clubs;
                    for (int i = 0; i < kClubs; ++i) {
                        clubs["c" + std::to_string(i)] = Json{{"gen", gen}, {"pad", padding}};
                    }
                    store->sync({{"clubs", clubs}}, {{"state", {{"market", Json{{"next_id", gen}}}}}});
                    if (write(pipe_fd[1], &gen, sizeof gen) != sizeof gen) _exit(2);
                }
            } catch (...) {
                _exit(1);
            }
        }
        close(pipe_fd[1]);
        KillOnExit writer{pid};
        int reported = 0;
        std::chrono::steady_clock::time_point first;
        for (int saves = 0; saves < kSavesBeforeKill; ++saves) {
            ASSERT_EQ(read(pipe_fd[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported))
                << "writer died";
            if (saves == 0) first = std::chrono::steady_clock::now();
        }
        // Without a pause the kill would always land just after a report, before the next save writes.
        auto cycle = (std::chrono::steady_clock::now() - first) / (kSavesBeforeKill - 1);
        std::this_thread::sleep_for(cycle * round / kRounds);
        int status = writer.kill_now();
        close(pipe_fd[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended by itself";

        auto store = Store::open(db_path_);
        EXPECT_EQ(Observer(db_path_).db().query_text("PRAGMA integrity_check"), "ok");
        Rows clubs = store->load("clubs");
        ASSERT_EQ(clubs.size(), static_cast<size_t>(kClubs));
        int gen = clubs.at("c0")["gen"].get<int>();
        EXPECT_GE(gen, reported);  // a reported save survives the crash
        size_t from_other_saves = std::count_if(clubs.begin(), clubs.end(),
                                                [&](const auto& row) { return row.second["gen"] != gen; });
        EXPECT_EQ(from_other_saves, 0u) << "rows of two saves mixed";
        EXPECT_EQ(store->get("state", "market")["next_id"], gen);
        generation = gen;
    }
}

}  // namespace
}  // namespace bw
