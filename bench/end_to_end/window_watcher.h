// Watches the middle of another X server's screen (the receiver's window) the
// way a camera pointed at the projector would: a thread reads a small patch
// every millisecond and notes the time and brightness of each change.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::bench {

struct SeenPicture {
    int64_t time_us;   // CLOCK_MONOTONIC when the patch was read
    double mean_luma;  // BT.709 limited range, 16 black to 235 white
};

class WindowWatcher {
  public:
    // On the X server `display` (":N") whose screen is width × height.
    WindowWatcher(const std::string& display, int width, int height);
    ~WindowWatcher();  // stops and joins the thread
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    bool connected() const { return connection_ != nullptr; }
    // Every change of the patch's brightness so far.
    std::vector<SeenPicture> Changes();

  private:
    void Run();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int16_t left_;
    int16_t top_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SeenPicture> changes_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace nimbrel::bench
