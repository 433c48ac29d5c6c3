// The live one-line status on stderr, redrawn once a second while a sender is
// connected: sender, resolution, frames per second, kbit/s, audio, latency.
// On a terminal the line is redrawn in place; otherwise one line per second.
#pragma once

#include <condition_variable>
#include <thread>

#include "base/mutex.h"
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
    Mutex mutex_;
    std::condition_variable wake_;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace nimbrel::receiver
