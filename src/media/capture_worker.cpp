#include "media/capture_worker.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace nimbrel {

CaptureWorker::CaptureWorker(std::string alreadyRunningText)
    : alreadyRunningText_(std::move(alreadyRunningText)) {}

CaptureWorker::CaptureWorker(std::string alreadyRunningText, std::function<void()> wakeOnStop)
    : alreadyRunningText_(std::move(alreadyRunningText)), wakeOnStop_(std::move(wakeOnStop)) {}

CaptureWorker::~CaptureWorker() {
    Stop();
}

void CaptureWorker::Start(std::function<void()> body) {
    std::lock_guard lock(lifecycleMutex_);
    if (running_.load()) {
        throw std::logic_error(alreadyRunningText_);
    }
    if (thread_.joinable()) {
        thread_.join();  // the previous run has ended (or is just returning)
    }
    {
        std::lock_guard waitLock(waitMutex_);
        stopRequested_.store(false);
    }
    running_.store(true);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "capture thread ended: %s\n", error.what());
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
    std::unique_lock lock(lifecycleMutex_);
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
        std::lock_guard waitLock(waitMutex_);
        stopRequested_.store(true);
    }
    stopSignal_.notify_all();
    if (wakeOnStop_) {
        wakeOnStop_();
    }
}

bool CaptureWorker::WaitForStopUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock waitLock(waitMutex_);
    return stopSignal_.wait_until(waitLock, deadline, [this] { return stopRequested_.load(); });
}

bool CaptureWorker::WaitForStopFor(std::chrono::microseconds duration) {
    return WaitForStopUntil(std::chrono::steady_clock::now() + duration);
}

}  // namespace nimbrel
