// A connection's stream on its own: reads end with the data, the end of the stream, the deadline or
// the server's stop (which must wake a read that waits without a deadline), and the peer addresses
// as the accept loop names them.
#include "server/transports/socket_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/transports/listener.h"

namespace bw {
namespace {

using Clock = std::chrono::steady_clock;

// A connected pair: the stream takes the first end, the test keeps the second.
struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pair() {
        if (fds[1] >= 0) ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SocketStream, ReadsDataThenTheEndOfTheStream) {
    StopEvent stop;
    Pair pair;
    Stream stream(pair.fds[0], stop, 5);
    ASSERT_EQ(::write(pair.fds[1], "abc", 3), 3);
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    std::array<char, 16> buffer;
    Stream::error_code ec;
    EXPECT_EQ(stream.read_some(boost::asio::buffer(buffer), ec), 3u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(std::string(buffer.data(), 3), "abc");
    EXPECT_EQ(stream.read_some(boost::asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST(SocketStream, ReadGivesUpAtItsDeadline) {
    StopEvent stop;
    Pair pair;
    Stream stream(pair.fds[0], stop, 5);
    stream.set_read_timeout(0.2);
    std::array<char, 16> buffer;
    Stream::error_code ec;
    auto start = Clock::now();
    EXPECT_EQ(stream.read_some(boost::asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, boost::asio::error::timed_out);
    EXPECT_GE(seconds_since(start), 0.19);
    // A deadline already passed refuses at once, and a later one lets data through again.
    EXPECT_EQ(stream.read_some(boost::asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, boost::asio::error::timed_out);
    stream.set_read_timeout(5);
    ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
    EXPECT_EQ(stream.read_some(boost::asio::buffer(buffer), ec), 1u);
    EXPECT_FALSE(ec);
}

TEST(SocketStream, StopWakesAReadWithoutDeadlineAndEveryLaterStream) {
    StopEvent stop;
    Pair pair;
    Stream stream(pair.fds[0], stop, 5);
    Stream::error_code ec;
    std::thread reader([&] {
        std::array<char, 16> buffer;
        stream.read_some(boost::asio::buffer(buffer), ec);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    stop.raise();
    reader.join();
    EXPECT_EQ(ec, boost::asio::error::operation_aborted);
    // Well before the longest single wait of a read (30 s) would have looked at the stop again.
    EXPECT_LT(seconds_since(start), 10.0);

    Pair late;
    Stream after(late.fds[0], stop, 5);
    std::array<char, 16> buffer;
    EXPECT_EQ(after.read_some(boost::asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, boost::asio::error::operation_aborted);
    EXPECT_FALSE(after.write_all("late"));
}

TEST(SocketStream, PeerAddressesAsTheAcceptLoopNamesThem) {
    auto v4 = [](const char* text) {
        sockaddr_storage s{};
        auto& in = reinterpret_cast<sockaddr_in&>(s);
        in.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &in.sin_addr), 1);
        return s;
    };
    auto v6 = [](const char* text) {
        sockaddr_storage s{};
        auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
        in6.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &in6.sin6_addr), 1);
        return s;
    };
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    const struct {
        sockaddr_storage from;
        const char* text;
    } cases[] = {
        {v4("127.0.0.1"), "127.0.0.1"},
        {v4("203.0.113.9"), "203.0.113.9"},
        {v6("::1"), "::1"},
        {v6("2001:db8::7"), "2001:db8::7"},
        {v6("::ffff:10.1.2.3"), "10.1.2.3"},  // an IPv4 client of a dual-stack socket
        {local, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peer_text(c.from), c.text);
}

}  // namespace
}  // namespace bw
