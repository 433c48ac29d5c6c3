// Compatible capture on Windows: BitBlt copies of one display at a fixed rate, with the
// mouse pointer drawn in, converted with the integer BT.601 formula to I420.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "media/capture_sink.h"
#include "media/capture_worker.h"

namespace nimbrel {

// One captured picture.
struct I420Frame {
    uint32_t width = 0;  // even
    uint32_t height = 0;
    int64_t pts = 0;        // capture time, microseconds on the media clock
    bool keyFrame = false;  // a key frame was requested for this picture
    // Planar I420, rows tightly packed: width x height luma bytes, then
    // (width / 2) x (height / 2) U bytes, then as many V bytes.
    std::vector<uint8_t> data;
};

using FrameCallback = std::function<void(I420Frame)>;

struct GdiCaptureOptions {
    uint32_t displayIndex = 0;  // position of the display in EnumerateMonitors
    uint32_t frameRate = 60;    // frames per second, 1..60
    uint32_t bitRate = 8'000'000;
    FrameCallback frameCallback;  // receives every picture, on the capture thread
};

// One capture thread copies and converts. The display's geometry is read once per run;
// the picture size is its even size (the odd last column or row is dropped), without
// scaling. Frames go out at the frame rate whether or not the screen changes, paced by an
// absolute deadline that does not catch up after a slow frame. A failure to set up (the
// display gone or too small, a GDI object not created) ends the thread with a
// "capture stopped: " log line; a failed copy skips one frame; an exception from the
// frame callback is logged and the next frame comes as usual.
//
// The system-memory H.264 encoder that turns the pictures into packets for `sink` is not
// part of the Windows edition yet: until it is, a capture needs a frame callback.
class WinGdiCapture {
  public:
    // Throws std::invalid_argument "frame rate must be in [1, 60]", then "video bit rate
    // is out of range"; std::runtime_error "H.264 encoding is not available on Windows yet"
    // without a frame callback. Starts nothing.
    WinGdiCapture(CaptureSink* sink, GdiCaptureOptions options);
    ~WinGdiCapture();

    WinGdiCapture(const WinGdiCapture&) = delete;
    WinGdiCapture& operator=(const WinGdiCapture&) = delete;

    // Throws std::logic_error "capture is already running".
    void Start();
    void Stop();
    // Marks the next picture as a key frame. Never blocks; callable from any thread.
    void RequestKeyFrame() { keyFrameRequest_.store(true); }
    // False once the capture thread has ended, for whatever reason.
    bool running() const { return worker_.running(); }

  private:
    void CaptureLoop();

    const GdiCaptureOptions options_;
    std::atomic<bool> keyFrameRequest_{true};
    CaptureWorker worker_{"capture is already running"};  // last: joined first
};

}  // namespace nimbrel
