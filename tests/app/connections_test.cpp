// Where the console client plays: the choice of server, the demo's folder and the address forms.
#include "app/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/version.h"
#include "content/config.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleAddress, ConnectOnlyInADevelopmentRunDemoOtherwiseTheDefaultServer) {
    Options demo;
    demo.demo = true;
    Options connect;
    connect.connect = "127.0.0.1";
    Options both = connect;
    both.demo = true;
    Options plain;
    struct Case {
        const char* name;
        const Options& options;
        bool installed;
        std::optional<std::string> address;
    };
    // clang-format off
    const Case cases[] = {
        {"demo",                    demo,    false, std::nullopt},
        {"demo installed",          demo,    true,  std::nullopt},
        {"connect",                 connect, false, "127.0.0.1"},
        {"connect installed",       connect, true,  SERVER},
        {"connect wins over demo",  both,    false, "127.0.0.1"},
        {"installed demo, connect", both,    true,  std::nullopt},
        {"nothing",                 plain,   false, SERVER},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(console_address(c.options, c.installed), c.address) << c.name;
}

TEST(OpenOnline, AddressesWithoutHostFailAndTcpKeysNameHostAndPort) {
    try {
        open_online(" :7000 ");
        FAIL() << "no host";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "Podaj adres serwera.");
    }
    EXPECT_THROW(open_online("127.0.0.1:siedem"), ConnectionError);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));
    auto [connection, key] = open_online("  127.0.0.1:" + port + "\t");
    EXPECT_NE(connection, nullptr);
    EXPECT_EQ(key, "127.0.0.1:" + port);
    connection->close();
    ::close(listener);
}

TEST(OpenDemo, CreatesTheDataFolderAndUsesTheLocalKey) {
    config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
    fs::path old = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("bw_open_demo_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    {
        auto [connection, key] = open_demo();
        EXPECT_EQ(key, "local");
        EXPECT_TRUE(fs::is_directory(dir / "data"));
        Json r = connection->request("new_game", {{"name", "Demo"}});
        EXPECT_TRUE(r.value("ok", false));
        EXPECT_TRUE(fs::exists(dir / "data" / "local_save.json"));
    }
    // A broken save is refused and left as it is.
    {
        std::ofstream(dir / "data" / "local_save.json") << "{ zepsuty";
        EXPECT_ANY_THROW(open_demo());
        EXPECT_EQ(read_text(dir / "data" / "local_save.json"), "{ zepsuty");
    }
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace bw
