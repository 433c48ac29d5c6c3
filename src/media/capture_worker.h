// The start/stop discipline every capture shares: one worker thread, started and
// stopped under a private lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace nimbrel {

// The owner of one capture thread.
// - Start throws std::logic_error(already_running_text) while the thread runs; otherwise it
//   joins the previous (ended) thread, clears the stop request and starts `body`.
// - Stop requests the stop and joins, except when called on the worker thread itself
//   (for example from a sink callback): then it returns at once and the thread ends on
//   its own once `body` returns.
// - `body` polls StopRequested() or sleeps in WaitForStop*, which wake at once on Stop.
// The running flag is cleared when the thread ends, for whatever reason.
class CaptureWorker {
  public:
    explicit CaptureWorker(std::string already_running_text);
    // `wake_on_stop` runs on the stopping thread right after a stop is requested, for a body
    // that blocks somewhere other than WaitForStop* (a poll loop): it must make that wait
    // return soon, and be callable before the thread runs and after it has ended.
    CaptureWorker(std::string already_running_text, std::function<void()> wake_on_stop);
    ~CaptureWorker();

    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    void Start(std::function<void()> body) EXCLUDES(lifecycle_mutex_);
    void Stop() EXCLUDES(lifecycle_mutex_);

    bool running() const { return running_.load(); }
    bool StopRequested() const { return stop_requested_.load(); }

    // Sleep until the deadline or a stop request; true when a stop was requested.
    bool WaitForStopUntil(std::chrono::steady_clock::time_point deadline);
    bool WaitForStopFor(std::chrono::microseconds duration);

  private:
    void RequestStop();

    const std::string already_running_text_;
    const std::function<void()> wake_on_stop_;
    Mutex lifecycle_mutex_;  // orders Start and Stop
    std::thread thread_ GUARDED_BY(lifecycle_mutex_);
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
    Mutex wait_mutex_;  // pairs with stop_signal_ only
    std::condition_variable stop_signal_;
};

// Runs a capture thread's loop to its end. An exception that ends the loop (the
// display gone, a set-up that failed) ends only the thread: it is logged as
// "capture stopped: <reason>" and does not reach the thread's entry.
void RunCaptureLoop(const std::function<void()>& loop);

}  // namespace nimbrel
