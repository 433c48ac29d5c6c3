// Compatible capture: X GetImage copies of one display at a fixed rate, converted with
// the integer BT.601 formula and encoded to H.264. Works on any X server.
#pragma once

#include <atomic>
#include <memory>

#include "media/capture_sink.h"
#include "media/capture_worker.h"
#include "media/codec/h264_encoder.h"
#include "media/video_capture_options.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {

// One capture thread copies, converts, encodes and calls the sink. The display's
// geometry is read once per run; the coded size is its even size, without scaling.
// Frames go out at the frame rate whether or not the screen changes, paced by an
// absolute deadline that does not catch up after a slow frame.
class X11Capture {
  public:
    // Throws std::invalid_argument for a bad frame rate or bit rate; starts nothing. The
    // capture thread runs on `connection` when one is given, on its own one otherwise.
    X11Capture(CaptureSink* sink, X11CaptureOptions options,
               std::unique_ptr<XcbConnection> connection = nullptr);
    ~X11Capture();

    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    // Throws std::logic_error "capture is already running".
    void Start();
    void Stop();
    void RequestKeyFrame() {
        key_frame_request_.store(true);
        encoder_.RequestKeyFrame();
    }

  private:
    void CaptureLoop();

    const X11CaptureOptions options_;
    std::unique_ptr<XcbConnection> connection_;  // taken by the capture thread
    H264Encoder encoder_;  // used by the capture thread only, apart from RequestKeyFrame
    std::atomic<bool> key_frame_request_{true};
    CaptureWorker worker_{"capture is already running"};  // last: joined first
};

}  // namespace nimbrel
