// Clang's thread-safety annotations: which lock guards a member, which locks a function needs or must
// not hold, checked at compile time by a clang build (-Wthread-safety; `make fuzz` makes one). Other
// compilers see nothing. `Mutex` and `MutexLock` are std::mutex and std::lock_guard as the analysis
// understands them (the standard library's own are not annotated); a Mutex is still a std::mutex, so
// std::unique_lock and the condition variables take it as before, and `assert_held()` then tells the
// analysis what it cannot see. Thread-safe as a std::mutex is. Its own lock() (MutexLock's) looks
// again for a moment before it sleeps on a lock another thread holds (std::unique_lock's does not).
#pragma once

#include <mutex>

#if defined(__clang__)
#define BW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BW_THREAD_ANNOTATION(x)
#endif

#define BW_CAPABILITY(name) BW_THREAD_ANNOTATION(capability(name))
#define BW_SCOPED_CAPABILITY BW_THREAD_ANNOTATION(scoped_lockable)
#define BW_GUARDED_BY(lock) BW_THREAD_ANNOTATION(guarded_by(lock))
#define BW_PT_GUARDED_BY(lock) BW_THREAD_ANNOTATION(pt_guarded_by(lock))
#define BW_ACQUIRED_AFTER(...) BW_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define BW_ACQUIRED_BEFORE(...) BW_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define BW_REQUIRES(...) BW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define BW_ACQUIRE(...) BW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define BW_RELEASE(...) BW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define BW_TRY_ACQUIRE(...) BW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define BW_EXCLUDES(...) BW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define BW_ASSERT_CAPABILITY(x) BW_THREAD_ANNOTATION(assert_capability(x))
#define BW_RETURN_CAPABILITY(x) BW_THREAD_ANNOTATION(lock_returned(x))
#define BW_NO_THREAD_SAFETY_ANALYSIS BW_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace bw {

class BW_CAPABILITY("mutex") Mutex : public std::mutex {
  public:
    // Held for moments only: a thread that finds it taken tries again for a while before sleeping,
    // since a sleep and the wake-up that ends it cost more than the wait.
    void lock() BW_ACQUIRE() {
        for (int i = 0; i < SPINS; ++i) {
            if (std::mutex::try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::mutex::lock();
    }
    void unlock() BW_RELEASE() {
        std::mutex::unlock();
    }
    bool try_lock() BW_TRY_ACQUIRE(true) {
        return std::mutex::try_lock();
    }
    // REQUIRES: the calling thread holds the lock (taken through a std::unique_lock, say).
    void assert_held() const BW_ASSERT_CAPABILITY(this) {}

  private:
    static constexpr int SPINS = 100;
};

// Holds a Mutex for its scope.
class BW_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) BW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() BW_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace bw
