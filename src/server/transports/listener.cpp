/*
 * Accepts TCP connections on one thread and hands each to a pool thread, under a cap per client
 * address and a cap on the whole server. The constructor binds and listens, start() launches the
 * accept loop, and stop() raises the shared stop event, joins that loop and then drains the pool.
 * For an accepted socket the loop builds a Stream, takes a place in the address counter where the
 * cap applies at accept, and queues a job that owns both. When either cap refuses, the client is
 * told through the refusal callback on the accept thread and the stream is closed.
 */
#include "server/transports/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "base/log.h"
#include "server/transports/rate_limiter.h"

namespace bw {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::size_t count_from_env(const char* name, std::size_t fallback) {
    // The fallback 0 marks a missing or unusable value, which the range test below then rejects.
    // Fractions and values above a million also give the caller's default: 2.5 is refused, 40 is
    // taken. The range test also keeps the cast to an integer well defined.
    double value = positive_from_env(name, 0);
    if (value < 1 || value > 1e6 || std::floor(value) != value) return fallback;
    return static_cast<std::size_t>(value);
}

}  // namespace

ConnectionLimits ConnectionLimits::from_env(double idle_timeout) {
    ConnectionLimits limits;
    limits.idle_timeout = idle_timeout;
    limits.max_per_address = count_from_env("BW_MAX_CONNECTIONS_PER_IP", MAX_CONNECTIONS_PER_ADDRESS);
    limits.max_connections = count_from_env("BW_MAX_CONNECTIONS", MAX_CONNECTIONS);
    return limits;
}

std::string peer_text(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
        return address_text(asio::ip::address_v4(bytes));
    }
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
        // The scope id stays in the text, so equal link-local addresses on different interfaces
        // are counted as different peers.
        return address_text(asio::ip::address_v6(bytes, in6.sin6_scope_id));
    }
    return "?";
}

std::string address_text(const asio::ip::address& address) {
    // A dual-stack socket reports IPv4 clients in mapped form; unmapping gives such a client the
    // same counting key as on a plain IPv4 socket.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// ---- AddressCounter ----

AddressCounter::Slot::~Slot() {
    // A moved-from slot has no owner, so a place is given back exactly once however often the slot
    // was moved. The counter must outlive its slots.
    if (owner_) owner_->release(address_);
}

std::optional<AddressCounter::Slot> AddressCounter::acquire(const std::string& address) {
    MutexLock lock(mutex_);
    // The entry is created at 0 for a new address, and the test and the increment share one lock.
    // With a cap of 32, the 32nd connection finds 31 and gets in; the next finds 32 and is
    // refused.
    std::size_t& n = open_[address];
    if (n >= max_) return std::nullopt;
    ++n;
    return Slot(this, address);
}

std::size_t AddressCounter::count(const std::string& address) const {
    MutexLock lock(mutex_);
    auto it = open_.find(address);
    return it == open_.end() ? 0 : it->second;
}

void AddressCounter::release(const std::string& address) {
    MutexLock lock(mutex_);
    auto it = open_.find(address);
    if (it == open_.end()) return;
    // Dropping the entry at zero keeps the map from growing with every address that ever
    // connected.
    if (--it->second == 0) open_.erase(it);
}

// ---- WorkerPool ----

WorkerPool::WorkerPool(std::size_t max_threads, std::string name, std::size_t stack_size, double linger)
    : max_threads_(max_threads), name_(std::move(name)), stack_size_(stack_size), linger_(linger) {
    if (name_.size() > 15) name_.resize(15);  // the system's limit for thread names
}

WorkerPool::~WorkerPool() {
    join_all();
}

std::size_t WorkerPool::busy() const {
    MutexLock lock(mutex_);
    return busy_;
}

bool WorkerPool::run(std::function<void()> job) {
    // Done before the lock is taken, because reap() locks the same mutex. The atomic flag spares
    // that work when no thread has ended.
    if (have_finished_.load(std::memory_order_acquire)) reap();
    std::unique_lock<std::mutex> lock(mutex_);
    mutex_.assert_held();
    // busy_ includes jobs still queued, so a burst cannot pass the cap before its threads have
    // picked the jobs up.
    if (ending_ || busy_ >= max_threads_) return false;
    // Every queued job needs a waiting thread of its own; start one when there are not enough.
    if (jobs_.size() + 1 > waiting_) {
        // Raw pthreads are used because std::thread offers no way to set the stack size. On
        // failure nothing has been queued or counted yet, so returning false leaves the pool
        // unchanged.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_size_);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, &WorkerPool::thread_main, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            log::warning("Nie można uruchomić wątku połączenia: %s", std::strerror(rc));
            return false;
        }
        pthread_setname_np(thread, name_.c_str());
        threads_.push_back(thread);
    }
    jobs_.push_back(std::move(job));
    ++busy_;
    // Woken after the lock is let go, so the thread does not wake only to wait for it.
    lock.unlock();
    wake_.notify_one();
    return true;
}

void* WorkerPool::thread_main(void* self) {
    static_cast<WorkerPool*>(self)->work();
    return nullptr;
}

void WorkerPool::work() {
    // Taken and let go around each job through the unique_lock, which the analysis cannot follow.
    std::unique_lock<std::mutex> lock(mutex_);
    mutex_.assert_held();
    const auto linger = std::chrono::duration<double>(linger_);
    for (;;) {
        // Jobs are looked at before ending_, so a job that run() accepted is still carried out
        // when the pool ends meanwhile.
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                log::error("Błąd w wątku połączenia: %s", e.what());
            } catch (...) {
                log::error("Błąd w wątku połączenia: %s", "nieznany wyjątek");
            }
            job = nullptr;  // the connection's resources go before the count drops
            lock.lock();
            --busy_;
            continue;
        }
        if (ending_) break;
        // A woken thread counts as waiting until it holds the lock again, while its job is still
        // in the queue. So with one waiting thread and one queued job, run() computes 1 + 1 > 1
        // and starts another thread.
        ++waiting_;
        bool woken = wake_.wait_for(lock, linger, [this] {
            mutex_.assert_held();
            return ending_ || !jobs_.empty();
        });
        --waiting_;
        if (!woken) break;
    }
    // The lock is held from the timed-out wait to this point, so run() cannot count on a thread
    // that is leaving. When the pool is ending, join_all() has the handle already and no note is
    // needed.
    if (!ending_) {
        finished_.push_back(pthread_self());
        have_finished_.store(true, std::memory_order_release);
    }
}

void WorkerPool::reap() {
    std::vector<pthread_t> done;
    {
        MutexLock lock(mutex_);
        done.swap(finished_);
        // Cleared under the mutex that work() holds when it sets the flag, so a thread ending at
        // the same moment is not missed. The handles also leave threads_, since join_all() would
        // otherwise join them a second time.
        have_finished_.store(false, std::memory_order_release);
        for (pthread_t t : done)
            std::erase_if(threads_, [t](pthread_t other) { return pthread_equal(t, other); });
    }
    for (pthread_t t : done)
        pthread_join(t, nullptr);
}

void WorkerPool::join_all() {
    // The handles are moved out so that the joins run without the lock, which the workers need in
    // order to finish. A second call finds an empty list and returns.
    std::vector<pthread_t> all;
    {
        MutexLock lock(mutex_);
        ending_ = true;
        all.swap(threads_);
        finished_.clear();  // every thread is in `all`
    }
    wake_.notify_all();
    for (pthread_t t : all)
        pthread_join(t, nullptr);
}

// ---- Listener ----

Listener::Listener(const std::string& host, int port, ConnectionLimits limits, const std::string& name,
                   Serve serve, Refuse refuse, CountAtAccept count_at_accept)
    : limits_(limits),
      serve_(std::move(serve)),
      refuse_(std::move(refuse)),
      count_at_accept_(std::move(count_at_accept)),
      acceptor_(io_),
      addresses_(limits.max_per_address),
      pool_(limits.max_connections, name + "-conn"),
      name_(name) {
    tcp::resolver resolver(io_);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
    // Only the first address the name resolves to is used.
    tcp::endpoint endpoint = found.begin()->endpoint();
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // The accept loop calls accept until nothing is left, so the call must return EAGAIN rather
    // than block where the stop event could not reach it.
    acceptor_.non_blocking(true);
    // Read back from the socket, because with port 0 the system picks the number.
    port_ = acceptor_.local_endpoint().port();
}

Listener::~Listener() {
    stop();
}

void Listener::start() {
    MutexLock lock(stop_mutex_);
    if (stopped_ || accept_thread_.joinable()) return;
    accept_thread_ = std::thread([this] { accept_loop(); });
    // Cut to 15 characters, since the system rejects a longer thread name instead of shortening
    // it.
    pthread_setname_np(accept_thread_.native_handle(), (name_ + "-accept").substr(0, 15).c_str());
}

void Listener::stop() {
    MutexLock lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    // The order matters: the accept thread is joined before its socket is closed and before the
    // pool ends, so it neither polls a closed descriptor nor calls run() during join_all(). The
    // raised event is what ends its unlimited poll.
    stop_event_.raise();
    if (accept_thread_.joinable()) accept_thread_.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
    pool_.join_all();
}

void Listener::accept_loop() {
    // After a connection is taken the next is tried at once: under load several wait together, and
    // each wait for the listening socket costs a call of its own.
    bool wait_first = true;
    while (!stop_event_.raised()) {
        if (wait_first) {
            std::array<pollfd, 2> fds{
                {{acceptor_.native_handle(), POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}}};
            int rc = ::poll(fds.data(), fds.size(), -1);
            if (rc < 0 && errno != EINTR) {
                log::error("Błąd nasłuchu na porcie %d: %s", port_, std::strerror(errno));
                return;
            }
            if (stop_event_.raised()) return;
            if (rc <= 0 || fds[0].revents == 0) continue;
        }

        // Taken as a plain descriptor: the connection threads use the system's calls themselves, and a
        // socket object of the I/O library would register every connection with its event loop.
        sockaddr_storage from{};
        socklen_t from_size = sizeof from;
        int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&from), &from_size,
                           SOCK_CLOEXEC);
        // Success skips the next poll; any failure, including an emptied queue, goes back to
        // waiting.
        wait_first = fd < 0;
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR ||
                errno == EPROTO)
                continue;
            // Out of descriptors or memory: wait a little for connections to end instead of spinning.
            log::warning("Nie można przyjąć połączenia na porcie %d: %s", port_, std::strerror(errno));
            // The pause of up to 100 ms polls the stop event, so stop() cuts it short. The pending
            // connection keeps the listening socket readable, so polling that would return at
            // once.
            pollfd stop{stop_event_.fd(), POLLIN, 0};
            ::poll(&stop, 1, 100);
            continue;
        }
        // Sends small replies at once instead of letting them wait for the acknowledgement of
        // earlier data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string peer = peer_text(from);
        std::shared_ptr<Stream> stream;
        try {
            stream = std::make_shared<Stream>(fd, stop_event_, limits_.io_timeout);
        } catch (const std::exception& e) {  // the stream closed the descriptor
            log::warning("Nie można przyjąć połączenia na porcie %d: %s", port_, e.what());
            continue;
        }

        // Shared because std::function needs a copyable callable and a Slot can only be moved. It
        // stays null when the cap is not applied at accept.
        std::shared_ptr<AddressCounter::Slot> slot;
        if (!count_at_accept_ || count_at_accept_(peer)) {
            auto got = addresses_.acquire(peer);
            if (!got) {
                note_refusal(peer, Refusal::PER_ADDRESS);
                refuse_(*stream, Refusal::PER_ADDRESS);
                stream->close();
                continue;
            }
            slot = std::make_shared<AddressCounter::Slot>(std::move(*got));
        }
        // The job's copies keep the stream and the slot alive while it runs; the loop keeps its
        // own stream pointer to answer the client if run() returns false.
        bool started = pool_.run([this, stream, slot, peer] {
            try {
                serve_(*stream, peer);
            } catch (const std::exception& e) {
                log::error("Błąd połączenia z %s: %s", peer, e.what());
            }
            stream->close();
        });
        if (!started) {
            note_refusal(peer, Refusal::SERVER_FULL);
            refuse_(*stream, Refusal::SERVER_FULL);
            stream->close();
        }
    }
}

void Listener::note_refusal(const std::string& peer, Refusal why) {
    // These counters need no lock, as only the accept loop comes here. The first refusal is logged
    // at once; if five more follow within the minute, they stay silent and the next one after it
    // reports 6.
    ++refused_since_note_;
    auto now = std::chrono::steady_clock::now();
    if (last_note_ != std::chrono::steady_clock::time_point{} && now - last_note_ < std::chrono::seconds(60))
        return;
    log::warning("Odrzucono połączenia na porcie %d: %d (ostatnie od %s, %s)", port_,
                 static_cast<int>(refused_since_note_), peer,
                 why == Refusal::PER_ADDRESS ? "limit połączeń adresu" : "limit połączeń serwera");
    refused_since_note_ = 0;
    last_note_ = now;
}

}  // namespace bw
