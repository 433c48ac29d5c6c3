// A full-screen window the benchmark paints all black or all white, reporting when the
// X server has done it.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace nimbrel::bench {

class ScreenFlipper {
  public:
    // On the display named by DISPLAY; starts black.
    ScreenFlipper(int width, int height);
    ~ScreenFlipper();
    ScreenFlipper(const ScreenFlipper&) = delete;
    ScreenFlipper& operator=(const ScreenFlipper&) = delete;

    // Paints the window and waits for the server's reply to a request sent after it;
    // returns CLOCK_MONOTONIC microseconds at that reply.
    int64_t Paint(bool white);
    // The same for one rectangle of the window.
    int64_t Paint(bool white, xcb_rectangle_t area);

  private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    int width_;
    int height_;
};

}  // namespace nimbrel::bench
