/*
 * Gives a non-blocking socket the behaviour of a blocking one that can still be interrupted. Reads
 * and writes try the socket first as a rule and call wait when it has nothing to offer; wait polls
 * the socket together with the StopEvent's descriptor. The event is held by reference, so it must
 * outlive the streams built on it. Closing goes through the same read path, so a raised stop cuts
 * lingering short too.
 */
#include "server/socket_stream.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace bw {

StopEvent::StopEvent() {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

StopEvent::~StopEvent() {
    ::close(fd_);
}

void StopEvent::raise() {
    // Set before the write, so a thread woken by the descriptor already sees the flag.
    raised_.store(true, std::memory_order_release);
    // Never read back, so the descriptor stays readable and wakes every later poll as well.
    uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

Stream::Stream(boost::asio::ip::tcp::socket socket, const StopEvent& stop, double write_timeout)
    : socket_(std::move(socket)), stop_(stop), write_timeout_(write_timeout) {
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) throw boost::system::system_error(ec);
}

Stream::Clock::time_point Stream::after(double seconds) {
    // Written as a negation so that NaN also means no limit. Below 1e9 seconds the span is under
    // 1e18 nanoseconds, which fits a 64-bit count; a negative value gives a deadline of now.
    if (!(seconds < 1e9)) return Clock::time_point::max();
    auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    return Clock::now() + span;
}

// Loops because poll can return early, on a signal or at the cap on its time-out; the time left is
// worked out again each round, so interruptions don't extend the deadline.
bool Stream::wait(short events, Clock::time_point deadline, error_code& ec) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline != Clock::time_point::max()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ec = boost::asio::error::timed_out;
                return false;
            }
            // Rounded up, so a wait never ends just before its deadline and spins.
            timeout_ms = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        std::array<pollfd, 2> fds{{{socket_.native_handle(), events, 0}, {stop_.fd(), POLLIN, 0}}};
        int rc = ::poll(fds.data(), fds.size(), timeout_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            ec = error_code(errno, boost::system::system_category());
            return false;
        }
        // Checked before the socket, so a stop wins even when data is ready.
        if (fds[1].revents != 0 || stop_.raised()) {
            aborted(ec);
            return false;
        }
        // Errors and hang-ups count as ready: the next read or write reports them.
        if (fds[0].revents != 0) return true;
    }
}

bool Stream::write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        error_code ec;
        std::size_t n = write_some(boost::asio::buffer(data.data() + done, data.size() - done), ec);
        if (ec) return false;
        done += n;
    }
    return true;
}

// Whatever does not fit is dropped and errors are ignored, so this only suits a short last
// message.
void Stream::send_now(std::string_view data) {
    // MSG_NOSIGNAL: a client that is already gone must not kill the process with SIGPIPE.
    ssize_t rc;
    do {
        rc = ::send(socket_.native_handle(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (rc < 0 && errno == EINTR);
}

void Stream::close_gracefully() {
    if (!socket_.is_open()) return;
    error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    if (!ec) {
        // One deadline for the whole loop: a client that keeps sending small pieces cannot renew
        // it.
        set_read_timeout(LINGER_SECONDS);
        std::array<char, 4096> sink;
        std::size_t dropped = 0;
        while (dropped < LINGER_BYTES) {
            std::size_t n = read_some(boost::asio::buffer(sink), ec);
            if (ec) break;
            dropped += n;
        }
    }
    close();
}

void Stream::close_after_reply(bool request_read) {
    int waiting = 0;
    if (request_read && socket_.is_open() && ::ioctl(socket_.native_handle(), FIONREAD, &waiting) == 0 &&
        waiting == 0) {
        close();
        return;
    }
    close_gracefully();
}

void Stream::close() {
    error_code ec;
    socket_.close(ec);
}

}  // namespace bw
