#include "media/capture_worker.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"

namespace nimbrel {

CaptureWorker::CaptureWorker(std::string alreadyRunningText)
    : alreadyRunningText_(std::move(alreadyRunningText)) {}

CaptureWorker::CaptureWorker(std::string alreadyRunningText, std::function<void()> wakeOnStop)
    : alreadyRunningText_(std::move(alreadyRunningText)), wakeOnStop_(std::move(wakeOnStop)) {}

CaptureWorker::~CaptureWorker() {
    Stop();
}

void CaptureWorker::Start(std::function<void()> body) {
    MutexLock lock(lifecycleMutex_);
    if (running_.load()) {
        throw std::logic_error(alreadyRunningText_);
    }
    if (thread_.joinable()) {
        thread_.join();  // the previous run has ended (or is just returning)
    }
    {
        MutexLock waitLock(waitMutex_);
        stopRequested_.store(false);
    }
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
        running_.store(false);
        RequestStop();
        throw;
    }
}

void CaptureWorker::Stop() {
    RequestStop();
    MutexLock lock(lifecycleMutex_);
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
        MutexLock waitLock(waitMutex_);
        stopRequested_.store(true);
    }
    stopSignal_.notify_all();
    if (wakeOnStop_) {
        wakeOnStop_();
    }
}

bool CaptureWorker::WaitForStopUntil(std::chrono::steady_clock::time_point deadline) {
    MutexLock waitLock(waitMutex_);
    return waitLock.WaitUntil(stopSignal_, deadline, [this] { return stopRequested_.load(); });
}

bool CaptureWorker::WaitForStopFor(std::chrono::microseconds duration) {
    return WaitForStopUntil(std::chrono::steady_clock::now() + duration);
}

}  // namespace nimbrel
