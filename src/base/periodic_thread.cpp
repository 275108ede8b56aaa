#include "base/periodic_thread.h"

#include <pthread.h>

#include <chrono>
#include <stdexcept>

namespace bw {

PeriodicThread::~PeriodicThread() {
    stop();
}

void PeriodicThread::start(const std::string& name, double interval, std::function<void()> pass) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) throw std::logic_error(name + " already running");
    stopping_ = false;
    thread_ = std::thread([this, name = name.substr(0, 15), interval, pass = std::move(pass)] {
        pthread_setname_np(pthread_self(), name.c_str());
        // The first pass runs even when stop() came at once: an owner that starts and stops a
        // service still gets the pass that catches up what is due.
        do {
            pass();
        } while (!sleep(interval));
    });
}

void PeriodicThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool PeriodicThread::sleep(double seconds) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

}  // namespace bw
