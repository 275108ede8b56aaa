// PeriodicThread: an owned background thread that runs a pass at once and then every `interval`
// seconds until stop(), which wakes it from its wait and joins it. The services with a thread of
// their own (night cycle, bots, fixtures feed, download mirror) run on one, so each of them stops the
// same way and never outlives what it uses. start() and stop() are for the owner's thread;
// stopping(), stop_flag() and sleep() may be called from any thread, the pass included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bw {

class PeriodicThread {
  public:
    PeriodicThread() = default;
    // Stops first.
    ~PeriodicThread();
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    // Starts the thread, named `name` (at most 15 characters show), running `pass` until stopped.
    // Throws std::logic_error when it already runs. `pass` handles its own errors.
    void start(const std::string& name, double interval, std::function<void()> pass);
    // Raises the stop flag, wakes the thread and joins it (not when called by the thread itself).
    // Idempotent.
    void stop();

    bool stopping() const { return stopping_.load(); }
    // The stop flag itself, for code that polls it where no lock can be taken (a transfer callback).
    const std::atomic<bool>& stop_flag() const { return stopping_; }
    // Waits `seconds` or until stop(); true when stopped.
    bool sleep(double seconds);

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace bw
