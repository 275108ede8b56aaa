// SerialWorker: runs the jobs handed to it one after another on a thread of its own, each caller
// waiting for its own. For work that is serial anyway (everything that takes one lock): run on one
// thread, the data it walks stays in that core's caches, where callers on many cores taking the lock
// in turn would carry all of it from core to core with every request. The thread starts with the
// first job and is joined by the destructor, after the jobs already handed over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace bw {

class SerialWorker {
  public:
    // `name`: the thread's name (at most 15 characters show).
    explicit SerialWorker(std::string name) : name_(std::move(name)) {}
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Runs `job` on the worker's thread after the jobs handed over before it and returns its result;
    // what it throws is thrown here. Called from the worker's own thread (a job handing over another),
    // it runs at once, in place. Not after the destructor began.
    template <class F>
    auto run(F&& job) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (std::this_thread::get_id() == worker_id()) return job();
        Task task;
        if constexpr (std::is_void_v<R>) {
            task.body = [&job] { job(); };
            hand_over(task);
        } else {
            std::optional<R> result;
            task.body = [&job, &result] { result.emplace(job()); };
            hand_over(task);
            return std::move(*result);
        }
    }

  private:
    struct Task {
        std::function<void()> body;
        std::exception_ptr error;
        std::binary_semaphore done{0};
    };
    // Queues the task, waits for it, rethrows what it threw.
    void hand_over(Task& task);
    void loop();
    std::thread::id worker_id();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task*> queue_;        // guarded by mutex_
    std::atomic<size_t> queued_{0};  // its size, written under mutex_, for a look without it
    bool idle_ = false;              // the worker waits for wake_; guarded by mutex_
    bool stopping_ = false;          // guarded by mutex_
    std::thread thread_;             // started under mutex_ by the first hand_over
    std::thread::id id_;             // guarded by mutex_
};

}  // namespace bw
