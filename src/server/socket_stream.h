// One accepted client connection with time-outs, and the stop event that wakes every connection of a
// server at once. Reads wait until a deadline the server sets, writes until no progress was made for
// the write time-out, and every wait also ends when the stop event is raised, so a server can stop
// with clients idle or stuck in the middle of a message. `Stream` meets Beast's SyncReadStream and
// SyncWriteStream and is used by one thread at a time; `StopEvent` may be raised from any thread.
#pragma once

#include <poll.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace bw {

// How long a closing connection keeps reading what the client still sends (see close_gracefully).
inline constexpr double LINGER_SECONDS = 2.0;
// The most bytes read and dropped while closing.
inline constexpr std::size_t LINGER_BYTES = 256 * 1024;

// A level-triggered wake-up for every thread that waits on a socket of one server.
class StopEvent {
  public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Wakes every current and future wait. Idempotent.
    void raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    // Readable once raised.
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};

class Stream {
  public:
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    // Takes an open socket; switches it to non-blocking mode. `write_timeout`: seconds a write may
    // wait for the client without any byte going out.
    Stream(boost::asio::ip::tcp::socket socket, const StopEvent& stop, double write_timeout);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads give up at this moment (time-out). Clock::time_point::max() waits without limit.
    void set_read_deadline(Clock::time_point deadline) { read_deadline_ = deadline; }
    void set_read_timeout(double seconds) { read_deadline_ = after(seconds); }

    // Some bytes, or 0 with `ec`: eof at the end of the stream, timed_out after the deadline,
    // operation_aborted once the server stops, or the socket's error.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
        // Right after a reply the client has seldom answered yet: waiting first saves a read that
        // would only find nothing.
        if (replied_) {
            replied_ = false;
            if (!wait(POLLIN, read_deadline_, ec)) return 0;
        }
        for (;;) {
            if (stop_.raised()) return aborted(ec);
            std::size_t n = socket_.read_some(buffers, ec);
            if (!would_block(ec)) return n;
            if (!wait(POLLIN, read_deadline_, ec)) return 0;
        }
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Some bytes written, or 0 with `ec` (timed_out when the client took nothing for the write
    // time-out, operation_aborted once the server stops).
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
        for (;;) {
            if (stop_.raised()) return aborted(ec);
            std::size_t n = socket_.write_some(buffers, ec);
            if (!would_block(ec)) {
                replied_ = n > 0;
                return n;
            }
            if (!wait(POLLOUT, after(write_timeout_), ec)) return 0;
        }
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // The whole of `data`; false when the connection failed, timed out or the server stops.
    bool write_all(std::string_view data);

    // Sends what fits into the socket buffer at once, without waiting (short refusals written by an
    // accept loop that must not block).
    void send_now(std::string_view data);

    // Ends the connection: no more writes, then reads and drops what the client still sends, for at
    // most LINGER_SECONDS and LINGER_BYTES, before closing. Closing with unread bytes would make the
    // system reset the connection, and the client could lose the reply that was just written.
    void close_gracefully();
    // Ends the connection after a reply. When the whole request was read and nothing more has come,
    // closing at once cannot reset the connection, so it closes without lingering; otherwise as
    // close_gracefully.
    void close_after_reply(bool request_read);
    // Closes at once.
    void close();

    int native_handle() { return socket_.native_handle(); }

    static Clock::time_point after(double seconds);

  private:
    static bool would_block(const error_code& ec) {
        return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
    }
    static std::size_t aborted(error_code& ec) {
        ec = boost::asio::error::operation_aborted;
        return 0;
    }
    // Waits until the socket is ready for `events`. False with `ec` set on time-out or stop.
    bool wait(short events, Clock::time_point deadline, error_code& ec);

    boost::asio::ip::tcp::socket socket_;
    const StopEvent& stop_;
    double write_timeout_;
    Clock::time_point read_deadline_ = Clock::time_point::max();
    bool replied_ = false;  // the last thing done was a write
};

}  // namespace bw
