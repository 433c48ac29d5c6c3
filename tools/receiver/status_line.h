// The live one-line status on stderr, redrawn once a second while a sender is
// connected: sender, resolution, frames per second, kbit/s, audio, latency.
// On a terminal the line is redrawn in place; otherwise one line per second.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "receiver_status.h"

namespace nimbrel::receiver {

class StatusLine {
  public:
    explicit StatusLine(const ReceiverStatus& status);
    ~StatusLine();  // stops and joins
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

  private:
    void Run();

    const ReceiverStatus& status_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace nimbrel::receiver
