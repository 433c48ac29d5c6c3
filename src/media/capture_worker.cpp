/*
 * Runs a capture body on one thread and coordinates it through two locks: lifecycle_mutex_ is held
 * for the whole of Start and across the join in Stop, wait_mutex_ only around the stop flag and
 * the sleep on it. Stop sends its request before it takes lifecycle_mutex_, so the body hears of
 * it before Stop has to wait. A request sets the flag, wakes sleepers and calls the optional wake
 * function.
 */
#include "media/capture_worker.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "media/media_log.h"

namespace nimbrel {

CaptureWorker::CaptureWorker(std::string already_running_text)
    : already_running_text_(std::move(already_running_text)) {}

CaptureWorker::CaptureWorker(std::string already_running_text, std::function<void()> wake_on_stop)
    : already_running_text_(std::move(already_running_text)),
      wake_on_stop_(std::move(wake_on_stop)) {}

CaptureWorker::~CaptureWorker() {
    Stop();
}

void CaptureWorker::Start(std::function<void()> body) {
    MutexLock lock(lifecycle_mutex_);
    if (running_.load()) {
        throw std::logic_error(already_running_text_);
    }
    if (thread_.joinable()) {
        thread_.join();  // the previous run has ended (or is just returning)
    }
    {
        MutexLock wait_lock(wait_mutex_);
        stop_requested_.store(false);
    }
    // Set before the thread exists: a very short body may clear the flag at once, and setting it
    // afterwards would leave it true with nothing running.
    running_.store(true);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& error) {
                Log(LogLevel::kWarning, std::string("capture thread ended: ") + error.what());
            }
            running_.store(false);
        });
    } catch (...) {
        // No thread was created, so its closing step will not clear the flag.
        running_.store(false);
        RequestStop();
        throw;
    }
}

void CaptureWorker::Stop() {
    RequestStop();
    MutexLock lock(lifecycle_mutex_);
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        return;  // called from the capture's own thread: it ends when its body returns
    }
    std::thread finished = std::move(thread_);
    finished.join();
    running_.store(false);
}

void CaptureWorker::RequestStop() {
    {
        // Changing the flag under the waiter's mutex closes the gap between its check and its
        // sleep, where a notify would be lost.
        MutexLock wait_lock(wait_mutex_);
        stop_requested_.store(true);
    }
    stop_signal_.notify_all();
    if (wake_on_stop_) {
        wake_on_stop_();
    }
}

bool CaptureWorker::WaitForStopUntil(std::chrono::steady_clock::time_point deadline) {
    MutexLock wait_lock(wait_mutex_);
    return wait_lock.WaitUntil(stop_signal_, deadline, [this] { return stop_requested_.load(); });
}

bool CaptureWorker::WaitForStopFor(std::chrono::microseconds duration) {
    return WaitForStopUntil(std::chrono::steady_clock::now() + duration);
}

void RunCaptureLoop(const std::function<void()>& loop) {
    try {
        loop();
    } catch (const std::exception& error) {
        GdiLog(std::string("capture stopped: ") + error.what());
    } catch (...) {
        GdiLog("capture stopped: unknown exception");
    }
}

}  // namespace nimbrel
