#include "server/transports/socket_stream.h"

#include <fcntl.h>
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
    MutexLock lock(mutex_);
    raised_.store(true, std::memory_order_release);
    // Never read back, so the descriptor stays readable and wakes every later poll as well.
    uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    for (int fd : watched_)
        ::shutdown(fd, SHUT_RDWR);
}

void StopEvent::watch(int fd) {
    MutexLock lock(mutex_);
    if (raised()) ::shutdown(fd, SHUT_RDWR);
    watched_.insert(fd);
}

void StopEvent::unwatch(int fd) {
    MutexLock lock(mutex_);
    watched_.erase(fd);
}

namespace {

// Sets the socket's receive or send time-out (SO_RCVTIMEO, SO_SNDTIMEO); false with errno on failure.
bool set_timeout(int fd, int option, std::chrono::microseconds span) {
    const auto usec = span.count();
    timeval tv{static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

Stream::Stream(int socket, StopEvent& stop, double write_timeout)
    : fd_(socket), stop_(stop), write_timeout_(write_timeout) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0)) {
        error_code ec(errno, boost::system::system_category());
        ::close(fd_);
        throw boost::system::system_error(ec);
    }
    // A write gives up when nothing went out for the write time-out (a partial write is progress).
    if (write_timeout_ > 0 && write_timeout_ < 1e9)
        set_timeout(fd_, SO_SNDTIMEO,
                    std::chrono::microseconds(static_cast<long long>(std::ceil(write_timeout_ * 1e6))));
    stop_.watch(fd_);
}

Stream::~Stream() {
    close();
}

Stream::Clock::time_point Stream::after(double seconds) {
    if (!(seconds < 1e9)) return Clock::time_point::max();
    auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    return Clock::now() + span;
}

bool Stream::arm_receive(error_code& ec) {
    using std::chrono::milliseconds;
    // The longest single wait; the deadline is checked again after it.
    constexpr Clock::duration MAX_WAIT = std::chrono::seconds(30);
    Clock::duration want = MAX_WAIT;
    if (read_deadline_ != Clock::time_point::max()) {
        Clock::duration left = read_deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) {
            ec = boost::asio::error::timed_out;
            return false;
        }
        // Whole milliseconds, at least one: a zero time-out would mean none at all.
        want = std::min<Clock::duration>(MAX_WAIT, std::chrono::ceil<milliseconds>(left));
    }
    // The time-out set before still fits when it ends by the deadline and is not far too short.
    if (armed_ != Clock::duration::zero() && armed_ <= want && armed_ * 2 >= want) return true;
    if (!set_timeout(fd_, SO_RCVTIMEO, std::chrono::duration_cast<std::chrono::microseconds>(want))) {
        ec = error_code(errno, boost::system::system_category());
        return false;
    }
    armed_ = want;
    return true;
}

bool Stream::open_and_running(error_code& ec) const {
    if (stop_.raised()) {
        aborted(ec);
        return false;
    }
    if (fd_ < 0) {
        ec = boost::asio::error::bad_descriptor;
        return false;
    }
    return true;
}

std::size_t Stream::receive(void* data, std::size_t size, error_code& ec) {
    for (;;) {
        if (!open_and_running(ec) || !arm_receive(ec)) return 0;
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (stop_.raised()) return aborted(ec);  // the stop shut the socket down
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        // The receive time-out ended a wait: look at the deadline again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        ec = error_code(errno, boost::system::system_category());
        return 0;
    }
}

std::size_t Stream::send_pieces(iovec* pieces, std::size_t count, error_code& ec) {
    for (;;) {
        if (!open_and_running(ec)) return 0;
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL: a client that is already gone must not kill the process with SIGPIPE.
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (stop_.raised()) return aborted(ec);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ec = boost::asio::error::timed_out;  // nothing went out for the write time-out
            return 0;
        }
        ec = error_code(errno, boost::system::system_category());
        return 0;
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

void Stream::send_now(std::string_view data) {
    // MSG_NOSIGNAL: a client that is already gone must not kill the process with SIGPIPE.
    ssize_t rc;
    do {
        rc = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (rc < 0 && errno == EINTR);
}

void Stream::close_gracefully() {
    if (fd_ < 0) return;
    error_code ec;
    if (::shutdown(fd_, SHUT_WR) == 0) {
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
    if (request_read && fd_ >= 0 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0) {
        close();
        return;
    }
    close_gracefully();
}

void Stream::close() {
    if (fd_ < 0) return;
    stop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace bw
