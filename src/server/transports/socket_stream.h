// One accepted client connection with time-outs, and the stop event that wakes every connection of a
// server at once. Reads wait until a deadline the server sets, writes until no progress was made for
// the write time-out, and every wait also ends when the stop event is raised, so a server can stop
// with clients idle or stuck in the middle of a message. The socket blocks in the system's own calls
// (one call waits and reads, as in the simplest server) with the system's time-outs bounding each
// wait; raising the stop event shuts every watched socket down, which ends the waits at once.
// `Stream` meets Beast's SyncReadStream and SyncWriteStream and is used by one thread at a time;
// `StopEvent` may be raised from any thread.
#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/thread_annotations.h"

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

    // Wakes every current and future wait: shuts down every watched socket. Idempotent.
    void raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    // Readable once raised (for waits in poll).
    int fd() const { return fd_; }

    // The socket `fd` is shut down when the event is raised (at once when it already is), until it is
    // no longer watched. A descriptor must leave before it is closed, so a number taken again by
    // another file is never touched.
    void watch(int fd);
    void unwatch(int fd);

  private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
    Mutex mutex_;
    std::unordered_set<int> watched_ BW_GUARDED_BY(mutex_);
};

class Stream {
  public:
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    // Takes an open, accepted socket (its descriptor now belongs to the stream), in blocking mode,
    // watched by `stop`. `write_timeout`: seconds a write may wait for the client without any byte
    // going out.
    Stream(int socket, StopEvent& stop, double write_timeout);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads give up at this moment (time-out). Clock::time_point::max() waits without limit.
    void set_read_deadline(Clock::time_point deadline) { read_deadline_ = deadline; }
    void set_read_timeout(double seconds) { read_deadline_ = after(seconds); }

    // Some bytes, or 0 with `ec`: eof at the end of the stream, timed_out after the deadline,
    // operation_aborted once the server stops, or the socket's error.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b(*it);
            if (b.size() > 0) return receive(b.data(), b.size(), ec);
        }
        return 0;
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
        ec = {};
        std::array<iovec, MAX_PIECES> pieces;
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() == 0) continue;
            pieces[count++] = iovec{const_cast<void*>(b.data()), b.size()};
        }
        if (count == 0) return 0;
        return send_pieces(pieces.data(), count, ec);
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

    int native_handle() const { return fd_; }

    static Clock::time_point after(double seconds);

  private:
    // The most buffers one write hands the system.
    static constexpr std::size_t MAX_PIECES = 16;

    static std::size_t aborted(error_code& ec) {
        ec = boost::asio::error::operation_aborted;
        return 0;
    }
    // False with operation_aborted once the server stops, or bad_descriptor once closed.
    bool open_and_running(error_code& ec) const;
    std::size_t receive(void* data, std::size_t size, error_code& ec);
    std::size_t send_pieces(iovec* pieces, std::size_t count, error_code& ec);
    // Makes the system's receive time-out end no later than the read deadline (but not much sooner,
    // and without a call when the time-out set before still fits). False with timed_out once the
    // deadline has passed.
    bool arm_receive(error_code& ec);

    int fd_;  // -1 once closed
    StopEvent& stop_;
    double write_timeout_;
    Clock::time_point read_deadline_ = Clock::time_point::max();
    Clock::duration armed_{};  // the receive time-out set on the socket; zero: none yet
};

}  // namespace bw
