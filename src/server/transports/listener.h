// The accepting side both network servers share: a listening socket, an accept loop on a thread of its
// own, one thread per connection (reused from connection to connection), the caps on connections per
// client address and in all, and a stop that closes the listener, wakes every connection and joins
// every thread before it returns. Idle or slow clients cannot exhaust the threads: each connection
// reads and writes under time-outs, an address holds at most a few connections, and the whole server
// at most `max_connections`. start() and stop() are for the owning thread; the counters may be read
// from any thread.
#pragma once

#include <sys/socket.h>

#include <pthread.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "server/transports/socket_stream.h"

namespace bw {

// Seconds a started request may take to arrive whole (TCP: the rest of a line whose first bytes came),
// and seconds a write may wait for a client that takes nothing.
inline constexpr double IO_TIMEOUT = 30;
// Simultaneous connections of one client address. Each desktop client holds one TCP connection and a
// browser a few short HTTP ones, so this leaves room for a household or a classroom behind one router.
inline constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 32;
// Simultaneous connections of one server (and so its connection threads).
inline constexpr std::size_t MAX_CONNECTIONS = 1024;
// Stack of a connection thread: requests are small and flat (MAX_DEPTH), so the default 8 MiB would
// only make starting a thread dear.
inline constexpr std::size_t CONNECTION_STACK = 1024 * 1024;
// Seconds an idle connection thread waits for the next connection before it ends.
inline constexpr double THREAD_LINGER = 60;

struct ConnectionLimits {
    // Seconds to wait for a request (TCP: for the next line to begin; web: for the whole request).
    double idle_timeout = IO_TIMEOUT;
    double io_timeout = IO_TIMEOUT;
    std::size_t max_per_address = MAX_CONNECTIONS_PER_ADDRESS;
    std::size_t max_connections = MAX_CONNECTIONS;

    // The limits with `idle_timeout`, the caps from BW_MAX_CONNECTIONS_PER_IP and BW_MAX_CONNECTIONS
    // when they hold positive whole numbers.
    static ConnectionLimits from_env(double idle_timeout);
};

// Open connections per client address, with a cap. Any thread.
class AddressCounter {
  public:
    explicit AddressCounter(std::size_t max_per_address) : max_(max_per_address) {}

    // Held while a connection of `address` is open; releases its place when destroyed.
    class Slot {
      public:
        Slot(Slot&& other) noexcept : owner_(other.owner_), address_(std::move(other.address_)) {
            other.owner_ = nullptr;
        }
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                if (owner_) owner_->release(address_);
                owner_ = other.owner_;
                address_ = std::move(other.address_);
                other.owner_ = nullptr;
            }
            return *this;
        }
        ~Slot();

      private:
        friend class AddressCounter;
        Slot(AddressCounter* owner, std::string address) : owner_(owner), address_(std::move(address)) {}
        AddressCounter* owner_;
        std::string address_;
    };

    // A place for one more connection of `address`, or nullopt when it already holds the maximum.
    std::optional<Slot> acquire(const std::string& address);
    std::size_t count(const std::string& address) const;

  private:
    void release(const std::string& address);

    std::size_t max_;
    mutable Mutex mutex_;
    std::map<std::string, std::size_t> open_ BW_GUARDED_BY(mutex_);
};

// Threads that each run one connection at a time: a job goes to a waiting thread or to a new one,
// and a thread that waited THREAD_LINGER seconds for work ends. At most `max_threads` jobs run at
// once. run() is for one thread (the accept loop); join_all() ends the pool.
class WorkerPool {
  public:
    WorkerPool(std::size_t max_threads, std::string name, std::size_t stack_size = CONNECTION_STACK,
               double linger = THREAD_LINGER);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts `job`; false (and `job` never runs) when `max_threads` jobs run already, a thread cannot
    // be started or the pool is ending.
    bool run(std::function<void()> job);
    // Refuses new jobs, waits for the running ones and joins every thread.
    void join_all();

    std::size_t busy() const;

  private:
    static void* thread_main(void* self);
    void work();
    // Joins threads that ended by themselves.
    void reap();

    std::size_t max_threads_;
    std::string name_;
    std::size_t stack_size_;
    double linger_;
    mutable Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_ BW_GUARDED_BY(mutex_);
    std::size_t busy_ BW_GUARDED_BY(mutex_) = 0;     // jobs queued or running
    std::size_t waiting_ BW_GUARDED_BY(mutex_) = 0;  // threads waiting for a job
    bool ending_ BW_GUARDED_BY(mutex_) = false;
    std::vector<pthread_t> threads_ BW_GUARDED_BY(mutex_);   // started and not joined
    std::vector<pthread_t> finished_ BW_GUARDED_BY(mutex_);  // ended by themselves, to be joined
    std::atomic<bool> have_finished_{false};                 // finished_ is not empty
};

class Listener {
  public:
    // Runs on a connection thread: the connection and the peer's IP address.
    using Serve = std::function<void(Stream& stream, const std::string& peer)>;
    enum class Refusal { PER_ADDRESS, SERVER_FULL };
    // Runs on the accept loop and must not wait: tells the client why it is turned away (the stream
    // is closed afterwards).
    using Refuse = std::function<void(Stream& stream, Refusal why)>;
    // Whether the cap per address is applied to `peer` as it connects; a server that learns the real
    // client later (behind a local proxy) applies it itself through addresses().
    using CountAtAccept = std::function<bool(const std::string& peer)>;

    // Binds and listens on `host` (an address or a name) and `port` (0: a free one), reusing the
    // address after a restart. `name` names the threads ("<name>-accept", "<name>-conn"). Throws
    // boost::system::system_error when the port is busy.
    Listener(const std::string& host, int port, ConnectionLimits limits, const std::string& name, Serve serve,
             Refuse refuse, CountAtAccept count_at_accept = nullptr);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Starts the accept loop. REQUIRES: not started, not stopped.
    void start();
    // Closes the listening socket, wakes every connection and joins every thread. Idempotent.
    void stop();

    int port() const { return port_; }
    const ConnectionLimits& limits() const { return limits_; }
    AddressCounter& addresses() { return addresses_; }
    const StopEvent& stop_event() const { return stop_event_; }
    std::size_t open_connections() const { return pool_.busy(); }

  private:
    void accept_loop();
    // Logs refused connections at most once a minute, with their number.
    void note_refusal(const std::string& peer, Refusal why);

    ConnectionLimits limits_;
    Serve serve_;
    Refuse refuse_;
    CountAtAccept count_at_accept_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    StopEvent stop_event_;
    AddressCounter addresses_;
    WorkerPool pool_;
    std::string name_;
    Mutex stop_mutex_;
    std::thread accept_thread_ BW_GUARDED_BY(stop_mutex_);
    bool stopped_ BW_GUARDED_BY(stop_mutex_) = false;
    std::size_t refused_since_note_ = 0;
    std::chrono::steady_clock::time_point last_note_{};
};

// The text form of a peer's IP address; an IPv4 address mapped into IPv6 becomes plain IPv4.
std::string address_text(const boost::asio::ip::address& address);
// The same for an address as the system gives it ("?" for a family that is not IP).
std::string peer_text(const sockaddr_storage& from);

}  // namespace bw
