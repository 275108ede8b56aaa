#include "base/serial_worker.h"

#include <pthread.h>

#include <chrono>

namespace bw {

namespace {

// How long a thread that would otherwise sleep keeps looking (the worker for the next job, a caller
// for the end of its own): a sleep and a wake-up cost more than that here.
constexpr auto SPIN = std::chrono::microseconds(50);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Calls `ready` until it says true or SPIN has passed; what it said last.
template <class F>
bool spin_until(F&& ready) {
    const auto until = std::chrono::steady_clock::now() + SPIN;
    for (int i = 0;; ++i) {
        if (ready()) return true;
        cpu_relax();
        if (i % 64 == 63 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::thread::id SerialWorker::worker_id() {
    std::lock_guard lock(mutex_);
    return id_;
}

void SerialWorker::hand_over(Task& task) {
    bool wake = false, next = false;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { loop(); });
            id_ = thread_.get_id();
        }
        next = queue_.empty();
        queue_.push_back(&task);
        queued_.store(queue_.size(), std::memory_order_release);
        wake = idle_;
        idle_ = false;
    }
    if (wake) wake_.notify_one();
    // The first in line is soon done: looked for a while before sleeping on it.
    if (!next || !spin_until([&] { return task.done.try_acquire(); })) task.done.acquire();
    if (task.error) std::rethrow_exception(task.error);
}

void SerialWorker::loop() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::deque<Task*> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) return;
            // The next job often comes at once: looked for a while before sleeping.
            lock.unlock();
            spin_until([&] { return queued_.load(std::memory_order_acquire) > 0; });
            lock.lock();
            if (!queue_.empty()) continue;
            idle_ = true;
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            idle_ = false;
            continue;
        }
        batch.swap(queue_);
        queued_.store(0, std::memory_order_release);
        lock.unlock();
        for (Task* task : batch) {
            try {
                task->body();
            } catch (...) {
                task->error = std::current_exception();
            }
            task->done.release();  // the task lives on the caller's stack: not touched after this
        }
        batch.clear();
        lock.lock();
    }
}

}  // namespace bw
