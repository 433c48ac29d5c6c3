// What the receiver shows in a screen-view session: its own X display when it
// has one (XGetImage of the root window, scaled to fit 1280x720), otherwise a
// moving test pattern. Pictures are drawn straight into the encoder's frame.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace nimbrel::receiver {

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Draws the current picture into a YUV 4:2:0 frame of width() x height().
    virtual void Draw(AVFrame* yuv) = 0;
    // "x11 :1" or "test-pattern", for the events file.
    virtual const char* label() const = 0;
};

// The X display named by DISPLAY when it can be opened, else the test pattern.
std::unique_ptr<ScreenSource> OpenScreenSource();

// A 640x360 pattern: colour bars with a bar that moves one step per frame, so
// every picture differs from the one before.
std::unique_ptr<ScreenSource> MakeTestPattern();

}  // namespace nimbrel::receiver
