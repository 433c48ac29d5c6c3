// Fast capture: MIT-SHM copies of one display, taken only when the DAMAGE extension
// reports a change there, scaled to the coded size and encoded to H.264.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/capture_sink.h"
#include "media/capture_worker.h"
#include "media/video_capture_options.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {

// One capture thread owns every X object and the encoder; sink calls happen only there.
//
// Loop: wait up to one frame interval (at least 5 ms) for damage on the display, a pointer
// change over it, a key-frame request or a stop. A static desktop sends nothing. Frames
// closer than one interval to the last encoded one wait for their turn (the newest
// picture is sent then), except a requested key frame, which goes at once.
// Any error (the display vanishes, the screen is resized, the X connection breaks) tears
// the pipeline down and builds it again; the display is followed by its RandR name.
class X11ShmCapture {
  public:
    // Throws std::invalid_argument for a bad frame rate or bit rate; starts nothing. The
    // first pipeline is built on `connection` when one is given (the capture thread takes
    // it over); every later build, and a first one without it, opens its own.
    X11ShmCapture(CaptureSink* sink, VideoCaptureOptions options,
                  std::unique_ptr<XcbConnection> connection = nullptr);
    ~X11ShmCapture();

    X11ShmCapture(const X11ShmCapture&) = delete;
    X11ShmCapture& operator=(const X11ShmCapture&) = delete;

    // Throws std::logic_error "capture is already running".
    void Start();
    void Stop();
    void RequestKeyFrame() { key_frame_request_.store(true); }

  private:
    struct Pipeline;
    void Run();
    void BuildPipeline(std::unique_ptr<Pipeline>& pipeline);

    CaptureSink* sink_;                                // not owned; outlives the capture
    std::unique_ptr<XcbConnection> first_connection_;  // taken by the first build
    const VideoCaptureOptions options_;
    std::atomic<bool> key_frame_request_{true};
    std::string device_name_;     // chosen by the first build (capture thread only)
    uint64_t timeout_count_ = 0;  // waits without a change, over the object's life
    bool first_frame_logged_ = false;
    CaptureWorker worker_{"capture is already running"};  // last: joined first
};

// Whether the X server offers what fast capture needs (MIT-SHM and DAMAGE); the first
// form opens a connection of its own and answers false when none can be made.
bool SupportsFastCapture();
bool SupportsFastCapture(const XcbConnection& connection);

// Tries the whole fast path once for the display of this RandR name: one shared-memory
// copy and an encoder configured for it (60 fps, 8 Mbit/s). Never throws; on failure
// returns false with the reason in `error` ("display not found by RandR", ...). The first
// form opens a connection of its own.
bool ProbeShmCapture(const std::string& device_name, std::string& error);
bool ProbeShmCapture(const XcbConnection& connection, const std::string& device_name,
                     std::string& error);

}  // namespace nimbrel
