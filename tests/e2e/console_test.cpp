// The console client as a person plays it: the real binary in a fresh folder, answers on its
// standard input, the screens read from its output. The demo engine is unseeded, so the checks look
// only at texts that do not depend on chance.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "e2e/console_process.h"
#include "world/world.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string lines(const std::vector<std::string>& answers, size_t n = std::string::npos) {
    std::string out;
    for (size_t i = 0; i < answers.size() && i < n; ++i)
        out += answers[i] + "\n";
    return out;
}

// A new club in the first start city, two hires, beer and vodka ordered from the nearest shop and
// dealer, a price set, three nights with a report read in between, an upgrade bought and the messages
// read.
const std::vector<std::string> GAME = {
    "Nocny Kot",                               // club name
    "1",                                       // start city
    "4",         "1", "1",   "1", "2",   "0",  // staff: hire the first candidate, then the next one, back
    "2",         "1", "200", "2", "100", "0",  // storeroom: 200 beers, 100 vodkas
    "3",         "1", "14",  "0",              // beer at 14 NC
    "1",         "",                           // night 1
    "7",         "",                           // its report again
    "1",         "",  "1",   "",               // nights 2 and 3
    "5",         "1", "0",                     // the website upgrade
    "w",         "",                           // messages
    "0",                                       // quit
};

class ConsoleE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        static int n = 0;
        dir_ = fs::temp_directory_path() /
               ("bw_console_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A folder of its own for one run.
    fs::path folder(const std::string& name) {
        fs::path p = dir_ / name;
        fs::create_directories(p);
        return p;
    }
    fs::path dir_;
};

TEST_F(ConsoleE2E, DemoGameOfSeveralNightsInPolish) {
    Finished f = play({"--console", "--demo"}, lines(GAME), dir_);
    ASSERT_EQ(f.status, 0) << f.out;
    const std::string& out = f.out;
    EXPECT_TRUE(
        has(out, "★  BRIGHTWICK  ★\n  Symulator klubu nocnego - tryb demo: gra lokalna, bez konta\n"));
    EXPECT_TRUE(has(out, "Otwierasz 'Nocny Kot' (Białystok, ")) << out;
    EXPECT_TRUE(has(out, ") z 15000 NC na koncie. Powodzenia."));
    EXPECT_TRUE(has(out, "Nocny Kot   Dzień 1 (Pon)   Kasa: 15 000 NC"));
    EXPECT_EQ(count(out, "✓ Zatrudniono: "), 2u) << out;
    // Goods come from the map's shops and dealers and arrive before the night opens.
    EXPECT_TRUE(has(out, "✓ Zamówiono 200 x Piwo za 800 NC: "));
    EXPECT_TRUE(has(out, "✓ Zamówiono 100 x Wódka za 500 NC: "));
    EXPECT_EQ(count(out, " od klubu. Dostawa za ok. "), 2u);
    EXPECT_TRUE(has(out, "✓ Cena zmieniona."));
    EXPECT_TRUE(has(out, " 1. Piwo                    14 NC  (rynkowa 12 NC)"));
    EXPECT_EQ(count(out, "── Raport z nocy 1 ──"), 2u);
    EXPECT_EQ(count(out, "── Raport z nocy 2 ──"), 1u);
    EXPECT_EQ(count(out, "── Raport z nocy 3 ──"), 1u);
    EXPECT_TRUE(has(out, "Produkt                 Popyt  Sprzedano     Utarg\n"));
    EXPECT_TRUE(has(out, "Przychód:     +"));
    EXPECT_TRUE(has(out, "Czynsz:       -"));
    EXPECT_TRUE(has(out, "Dzień 4 (Czw)"));
    EXPECT_TRUE(has(out, "✓ Zainstalowano: Strona WWW"));
    EXPECT_TRUE(has(out, "Wiadomości (nowe: "));
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour sequences into a pipe";

    // The game is saved where the demo keeps it, and the profile remembers the club.
    Json save = parse_json(read_text(dir_ / "data" / "local_save.json"));
    Json profile = parse_json(read_text(dir_ / "profile.json"));
    ASSERT_TRUE(profile["local"].is_string());
    std::string id = profile["local"];
    EXPECT_EQ(save[id]["name"], "Nocny Kot");
    EXPECT_EQ(save[id]["day"], 4);

    // The next start offers the club back.
    Finished again = play({"--console", "--demo"}, lines({"", "0"}), dir_);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(has(again.out, "Kontynuować grę klubem 'Nocny Kot' (dzień 4)? [T/n] \n")) << again.out;
    EXPECT_TRUE(has(again.out, "Nocny Kot   Dzień 4 (Czw)"));
}

TEST_F(ConsoleE2E, TheSameGameInEnglishLeavesNoPolishOnScreen) {
    Finished f = play({"--lang", "en", "--console", "--demo"}, lines(GAME), dir_);
    ASSERT_EQ(f.status, 0) << f.out;
    const std::string& out = f.out;
    for (const char* english :
         {"Night club simulator - demo mode: local game, no account", ") with 15000 NC in the bank.",
          "Nocny Kot   Day 1 (Mon)   Cash: 15 000 NC", "✓ Ordered 200 x Beer for 800 NC: ",
          "✓ Ordered 100 x Vodka for 500 NC: ", "── Report of night 1 ──", "── Report of night 3 ──",
          "Product                Wanted       Sold   Takings", "Day 4 (Thu)",
          "Messages (new: ", "  0. Quit (the game saves itself)"})
        EXPECT_TRUE(has(out, english)) << english << "\n" << out;
    EXPECT_EQ(count(out, "✓ Hired: "), 2u) << out;
    EXPECT_TRUE(has(out, "✓ Price changed."));
    EXPECT_TRUE(has(out, "✓ Installed: Website."));

    // Polish letters may only come from names: the players' club, the employees' nicknames and the
    // names of the map (cities, districts, venues, dealers), which are never translated.
    std::vector<std::string> names;
    Json map = parse_json(read_text(fs::path(BW_SOURCE_DIR) / "velmora" / "map.json"));
    for (auto c = map["cities"].begin(); c != map["cities"].end(); ++c) {
        names.push_back(c.value()["name"]);
        for (const Json& d : c.value()["districts"])
            names.push_back(d["name"]);
    }
    for (const Json& o : map["objects"])
        if (o.contains("name")) names.push_back(o["name"]);
    for (const char* n : DEALER_FIRST_NAMES)
        names.push_back(n);
    for (const char* n : DEALER_NICKNAMES)
        names.push_back(n);
    std::istringstream text(out);
    std::string line;
    while (std::getline(text, line)) {
        for (const std::string& n : names)
            for (size_t p = line.find(n); !n.empty() && p != std::string::npos; p = line.find(n))
                line.erase(p, n.size());
        bool polish = false;
        for (const char* letter :
             {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż", "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ź", "Ż"})
            polish = polish || has(line, letter);
        if (polish) {
            EXPECT_TRUE(has(line, "\"")) << "Polish left on an English screen: " << line;
        }
    }
    for (const char* polish :
         {"Dzień", "Kasa", "Magazyn", "Personel", "Raport", "Wyjście", "Kupiono", "Piwo"})
        EXPECT_FALSE(has(out, polish)) << polish;
}

TEST_F(ConsoleE2E, EndOfInputAtEveryPromptEndsTheClientCleanly) {
    for (size_t n = 0; n <= GAME.size(); ++n) {
        fs::path here = folder("eof" + std::to_string(n));
        Finished f = play({"--console", "--demo"}, lines(GAME, n), here);
        EXPECT_EQ(f.status, 0) << "input cut after " << n << " answers:\n" << f.out;
        if (n > 0) {
            EXPECT_TRUE(fs::exists(here / "data" / "local_save.json")) << n;
        }
    }
    // And at the question whether to continue the saved club.
    fs::path here = folder("eof_continue");
    ASSERT_EQ(play({"--console", "--demo"}, lines({"Klub", "1", "0"}), here).status, 0);
    Finished f = play({"--console", "--demo"}, "", here);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(has(f.out, "Kontynuować grę klubem 'Klub' (dzień 1)? [T/n]"));
}

TEST_F(ConsoleE2E, GarbageNeverCrashesNorLosesTheGame) {
    std::string input =
        "Klub \xff\xfe\x1b[2J\x07 zły\n";  // club name with broken bytes and control characters
    for (const char* junk : {"",
                             "   ",
                             "xyz",
                             "\xc3\x28",
                             "99999999999999999999999",
                             "-1",
                             "+",
                             "\x1b[A",
                             "ąę",
                             "2",
                             "\xff",
                             "2",
                             "1",
                             "1e9",  // not a number: asked again
                             "9223372036854775807",
                             "1",
                             "-9223372036854775808",
                             "0",
                             "3",
                             "1",
                             "NaN",
                             "0",
                             "0",
                             "4",
                             "2",
                             "9999",
                             "3",
                             "abc",
                             "0",
                             "6",
                             "0",
                             "l",
                             "1",
                             "-50",
                             "0",
                             "7",
                             "\t",
                             "1",
                             "\n"})
        input += std::string(junk) + "\n";
    input += std::string(200000, 'x') + "\n";  // one very long line
    input += std::string("\0\0\0", 3) + "\n";
    input += "0\n";
    Finished f = play({"--console", "--demo"}, input, dir_);
    ASSERT_EQ(f.status, 0) << f.out.substr(0, 4000);
    EXPECT_EQ(f.out.find('\x1b'), std::string::npos) << "typed escape sequences are not echoed back";
    EXPECT_LT(f.out.size(), 400000u) << "a long answer is cut, not repeated";
    Json save = parse_json(read_text(dir_ / "data" / "local_save.json"));
    ASSERT_EQ(save.size(), 1u);
    const Json& club = save.begin().value();
    EXPECT_EQ(club["name"], "Klub \xEF\xBF\xBD\xEF\xBF\xBD[2J zły");
    EXPECT_EQ(club["day"], 2);
    EXPECT_TRUE(has(f.out, "✗ Brak pieniędzy. Potrzeba 36893488147419103228 NC."));
}

TEST_F(ConsoleE2E, CtrlCSaysGoodbyeAtAnyPrompt) {
    {
        ConsoleProcess p({"--console", "--demo"}, dir_);
        ASSERT_TRUE(p.wait_for("Nazwa twojego klubu:"));
        p.interrupt();
        Finished f = p.finish();
        EXPECT_EQ(f.status, 130);
        EXPECT_TRUE(f.out.ends_with("Nazwa twojego klubu: \nDo zobaczenia!\n")) << f.out;
    }
    {
        ConsoleProcess p({"--lang", "en", "--console", "--demo"}, folder("en"));
        p.type("Kot\n1\n2\n");  // a club in the first start city, then the storeroom
        ASSERT_TRUE(p.wait_for("Which product to buy? (0 = back)"));
        p.interrupt();
        Finished f = p.finish();
        EXPECT_EQ(f.status, 130);
        EXPECT_TRUE(f.out.ends_with("\nSee you!\n")) << f.out;
    }
}

TEST_F(ConsoleE2E, OnATerminalColoursFollowNoColorAndCtrlCWorks) {
    {
        ConsoleProcess p({"--console", "--demo"}, folder("colour"), {}, true);
        ASSERT_TRUE(p.wait_for("Nazwa twojego klubu:"));
        EXPECT_TRUE(has(p.output(), "\x1b[35m\x1b[1m  ★  BRIGHTWICK  ★\x1b[0m")) << p.output();
        EXPECT_TRUE(has(p.output(), "\x1b[36mNazwa twojego klubu:\x1b[0m "));
        p.type("\x03");  // Ctrl+C typed on the terminal
        Finished f = p.finish();
        EXPECT_EQ(f.status, 130);
        EXPECT_TRUE(has(f.out, "Do zobaczenia!")) << f.out;
    }
    for (const char* plain : {"NO_COLOR=1", "TERM=dumb"}) {
        ConsoleProcess p({"--console", "--demo"}, folder(std::string("plain") + plain[0]), {plain}, true);
        ASSERT_TRUE(p.wait_for("Nazwa twojego klubu:"));
        p.type("Kot\n1\n0\n");
        Finished f = p.finish();
        EXPECT_EQ(f.status, 0) << plain;
        EXPECT_EQ(f.out.find("\x1b["), std::string::npos) << plain << "\n" << f.out;
        EXPECT_TRUE(has(f.out, "Kasa: 15 000 NC")) << plain;
    }
}

// A loopback port that nothing listens on.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(ConsoleE2E, OnlineFailuresEndWithTheirMessages) {
    Finished f = play({"--console", "--connect", "127.0.0.1:" + std::to_string(closed_port())}, "", dir_);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(has(f.out, "Nie można połączyć z serwerem: ")) << f.out;

    f = play({"--console", "--connect", " :7000 "}, "", dir_);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(has(f.out, "Nie można połączyć z serwerem: Podaj adres serwera.")) << f.out;

    // A server that answers the first request and then goes away for good.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by the client
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread server([listener] {
        int c = ::accept(listener, nullptr, nullptr);
        std::string line;
        char ch;
        while (::read(c, &ch, 1) == 1 && ch != '\n')
            line += ch;
        std::string reply = "{\"ok\": true, \"config\": {}}\n";
        ::write(c, reply.data(), reply.size());
        ::close(listener);  // gone: the client's reconnection is refused
        ::close(c);
    });
    f = play({"--console", "--connect", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}, "ola@example.pl\n",
             dir_);
    server.join();
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(has(f.out, "gra online (127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ")")) << f.out;
    EXPECT_TRUE(has(f.out, "\nUtracono połączenie z serwerem: ")) << f.out;
    EXPECT_FALSE(fs::exists(dir_ / "profile.json"));
}

}  // namespace
}  // namespace bw::test
