// The real program as a user starts it: help, usage errors, content loading and mode precedence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/run_binary.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder named after the process id, so test programs running side by side do
// not share files; it is deleted after every test.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("bw_cli_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is closed within its own statement, so the text is completely on disk before the
    // path is handed to the program.
    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p.string();
    }

    fs::path dir_;
};

TEST_F(CliTest, HelpAndOptionErrorsSpeakTheLanguageOfTheRun) {
    RunResult r = run_brightwick({"--lang", "pl", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Brightwick"), std::string::npos);
    EXPECT_NE(r.out.find("uruchom serwer gry"), std::string::npos);
    EXPECT_NE(r.out.find("język gry: pl albo en (domyślnie jak w systemie)"), std::string::npos);
    RunResult en = run_brightwick({"--lang", "en", "--help"});
    EXPECT_NE(en.out.find("run the game server"), std::string::npos) << en.out;
    EXPECT_NE(en.out.find("the game's language: pl or en"), std::string::npos) << en.out;
    // A Polish word here would mean a text missing from the English catalog.
    EXPECT_EQ(en.out.find("uruchom"), std::string::npos) << en.out;
    // The language has to be known before the wrong port is reported, since that message is
    // translated as well.
    RunResult wrong = run_brightwick({"--lang", "en", "--port", "x"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("brightwick: error: argument --port: invalid int value: 'x'"), std::string::npos)
        << wrong.err;
    RunResult zle = run_brightwick({"--lang", "pl", "--nope"});
    EXPECT_NE(zle.err.find("brightwick: błąd: nieznane argumenty: --nope"), std::string::npos) << zle.err;
}

TEST_F(CliTest, UsageErrorsExitTwo) {
    // In turn: an unknown option, a port that is no number, one that is not whole, an unsupported
    // language and an option without its value.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--nope"}, {"--port", "x"}, {"--web-port", "7.5"}, {"--lang", "de"}, {"--port"}}) {
        RunResult r = run_brightwick(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("usage: brightwick"), std::string::npos) << args[0];
        // The usage text belongs on standard error, so output passed on to another program stays
        // empty.
        EXPECT_TRUE(r.out.empty()) << args[0];
    }
}

TEST_F(CliTest, BrokenContentFileExitsOneWithEveryProblem) {
    std::string not_json = write("broken.json", "{ to nie jest JSON");
    RunResult r = run_brightwick({"--content", not_json});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Nie można wczytać zawartości gry: ", 0), 0u) << r.err;

    // Correct JSON, but not an object, so it gets past the parser and has to be refused by the
    // next check.
    std::string not_object = write("list.json", "[1, 2]");
    r = run_brightwick({"--content", not_object});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nie można wczytać zawartości gry: "), std::string::npos);

    // This file is not created; the message must name it so that the user sees which path was
    // tried.
    std::string missing = (dir_ / "missing.json").string();
    r = run_brightwick({"--content", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.json"), std::string::npos) << r.err;

    // Several rules broken at once: every problem is listed, one per line.
    std::string bad = write("bad.json", R"({"balance": {"NIGHT_START_HOUR": 24}, "products": {},
        "upgrades": {"u1": {"name": "U"}}, "attacks": {"a1": {"name": "A"}},
        "staff_roles": {"ochrona": {"name": "O", "wage": 1}}})");
    r = run_brightwick({"--content", bad});
    EXPECT_EQ(r.status, 1);
    // The line break at the start of an expected text is part of the check: it proves that the
    // problem begins a line of its own.
    for (const char* line : {"Nie można wczytać zawartości gry: Błędy w zawartości gry:",
                             "\nBalans: „Online: godzina rozpoczęcia nocy” musi być od 0 do 23.",
                             "\nTowary: potrzebny jest co najmniej jeden element.",
                             "\nPersonel: brakuje stanowiska „barman” (silnik go potrzebuje).",
                             "\nPersonel: brakuje stanowiska „prawnik” (silnik go potrzebuje)."}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n--- got:\n" << r.err;
    }
}

TEST_F(CliTest, FailureMessagesFollowTheClientLanguage) {
    std::string not_json = write("broken.json", "{");
    RunResult r = run_brightwick({"--lang", "en", "--content", not_json});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Could not load the game content: ", 0), 0u) << r.err;
    // The second argument sets the environment, so here the language comes from BW_LANG without
    // any option.
    r = run_brightwick({"--content", not_json}, {"BW_LANG=en"});
    EXPECT_EQ(r.err.rfind("Could not load the game content: ", 0), 0u) << r.err;
    // The server stays Polish whatever the client language would be.
    r = run_brightwick({"--server", "--lang", "en", "--content", not_json});
    EXPECT_EQ(r.err.rfind("Nie można wczytać zawartości gry: ", 0), 0u) << r.err;
}

TEST_F(CliTest, EditorWinsOverServerAndServerOverConsole) {
    // Without a display the editor says so itself, which shows that the editor was chosen.
    RunResult r = run_brightwick({"--server", "--editor"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    // Both display variables are emptied, so the result is the same on a desktop and on a machine
    // without a screen.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Edytor zasobów gry potrzebuje ekranu graficznego, a go nie ma."), std::string::npos)
        << r.err;
    // Without ports the server refuses at once, which shows that the server mode was chosen.
    r = run_brightwick({"--server", "--console", "--port", "0"});
    EXPECT_NE(r.err.find("Serwer nie ma czego nasłuchiwać"), std::string::npos) << r.err;
}

TEST_F(CliTest, InstalledBuildWorksInItsDataFolder) {
    // A copy outside the build tree is an installed build: relative paths are taken in its data
    // folder (the executable's own folder when writable), not in the folder it was started from.
    fs::path prefix = dir_ / "inst";
    fs::create_directories(prefix / "bin");
    fs::copy_file(BW_BINARY, prefix / "bin" / "brightwick");
    // The content folder lies beside bin, so the copy finds its game data without the source tree.
    fs::copy(fs::path(BW_SOURCE_DIR) / "velmora", prefix / "velmora", fs::copy_options::recursive);
    // Broken on purpose and placed only beside the executable. The complaint about bad JSON can
    // then appear only if the file was found there; the start folder has none.
    std::ofstream(prefix / "bin" / "mine.json") << "{ zepsuty";
    fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    // A shell is needed to change the folder and to clear BW_DEVELOPMENT, which the calling
    // environment may have set. Paths are quoted because they become part of a command line.
    std::string cmd = "cd " + shell_quote(elsewhere.string()) +
                      " && env -u BW_DEVELOPMENT LANG=pl_PL.UTF-8 " +
                      shell_quote((prefix / "bin" / "brightwick").string()) + " --content mine.json 2>" +
                      shell_quote((dir_ / "err.txt").string());
    // std::system() returns a wait status, from which WEXITSTATUS takes the program's exit code.
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::string err = slurp(dir_ / "err.txt");
    EXPECT_NE(err.find("nie jest poprawnym JSON"), std::string::npos) << err;
    // The same copy forced into a development run looks in the folder it was started from.
    cmd = "cd " + shell_quote(elsewhere.string()) + " && env BW_DEVELOPMENT=1 LANG=pl_PL.UTF-8 " +
          shell_quote((prefix / "bin" / "brightwick").string()) + " --content mine.json 2>" +
          shell_quote((dir_ / "err.txt").string());
    raw = std::system(cmd.c_str());
    // Still 1, but for another reason: the start folder has no mine.json, so there is nothing to
    // parse.
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    // The redirection emptied err.txt before the second run, so it holds only that run's messages.
    err = slurp(dir_ / "err.txt");
    EXPECT_EQ(err.find("nie jest poprawnym JSON"), std::string::npos) << err;
}

}  // namespace
}  // namespace bw::test
