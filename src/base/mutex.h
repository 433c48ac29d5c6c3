#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace nimbrel {

// std::mutex as a capability the compiler can follow: fields marked
// GUARDED_BY(m) may only be touched with m held.
class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tells the analysis that the caller holds the mutex (for code it cannot
    // follow, such as a condition variable's predicate).
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for a scope. Waiting on a condition variable releases the
// mutex and takes it again before returning, so the lock is held again after
// every Wait*.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Takes over a mutex the caller has just locked (by try_lock).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets go of the mutex for a while within the scope, and takes it again.
    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

    void Wait(std::condition_variable& condition) { condition.wait(lock_); }
    template <typename Predicate>
    void Wait(std::condition_variable& condition, Predicate done) {
        condition.wait(lock_, done);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(std::condition_variable& condition,
                   std::chrono::time_point<Clock, Duration> deadline, Predicate done) {
        return condition.wait_until(lock_, deadline, done);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout,
                 Predicate done) {
        return condition.wait_for(lock_, timeout, done);
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace nimbrel
