// Streams the receiver's screen to a screen-view sender on its own thread:
// VIDEO_CONFIG first, then H.264 pictures at --view-fps pictures per second (15 by default), a key
// frame at the start, once a second and whenever RequestKeyFrame is called. Owned by the
// screen-view handler, which stops and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/mutex.h"
#include "session_context.h"

namespace nimbrel::receiver {

class ViewStreamer {
  public:
    explicit ViewStreamer(SessionIo& io);
    ~ViewStreamer();  // Stop()
    ViewStreamer(const ViewStreamer&) = delete;
    ViewStreamer& operator=(const ViewStreamer&) = delete;

    void RequestKeyFrame() { key_frame_requested_ = true; }
    // Stops and joins the thread; idempotent.
    void Stop();

  private:
    void Run();

    SessionIo& io_;
    std::atomic<bool> key_frame_requested_{true};
    Mutex mutex_;
    std::condition_variable wake_;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace nimbrel::receiver
