// A window that changes colour 30 times a second on a thread of its own, so
// that the display is never static (a static desktop sends no frames).
#pragma once

#include <atomic>
#include <thread>

#include "platform/linux/cursor_overlay.h"

namespace nimbrel::e2e {

class Blinker {
  public:
    explicit Blinker(ScreenRect area);
    ~Blinker();  // stops and joins the thread; the window goes with its connection
    Blinker(const Blinker&) = delete;
    Blinker& operator=(const Blinker&) = delete;

  private:
    void Run(ScreenRect area);

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace nimbrel::e2e
