// Wayland capture: the portal's PipeWire stream of one monitor, in shared memory,
// scaled to the coded size and encoded to H.264.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/capture_sink.h"
#include "media/capture_worker.h"
#include "media/video_capture_options.h"

struct pw_loop;
struct spa_source;

namespace nimbrel {

class PortalSession;

// One capture thread owns the PipeWire connection, the stream and the encoder; sink calls
// happen only there.
//
// The compositor sends a picture when the screen changes, so a still desktop costs nothing.
// A picture closer than one frame interval to the last encoded one waits for its turn (the
// newest is sent then), except for a requested key frame, which re-encodes the newest
// picture at once. A pointer delivered as metadata is drawn into the picture here.
// Sharing ends for good when the portal closes its session or the stream, once connected,
// ends (goes to the error or unconnected state): the person stopped sharing, or the
// desktop did. The
// capture then calls `on_sharing_ended` once, on its own thread, and its thread ends; the
// handler must not wait for that thread. Any other error (the PipeWire connection fails,
// the stream cannot be made or never connects) tears the stream down and opens a new one on the
// same portal session after one frame interval.
class PipeWireCapture {
  public:
    // Throws std::invalid_argument for a bad frame rate or bit rate; starts nothing.
    // options.output_index is unused: the portal session names the monitor.
    PipeWireCapture(CaptureSink* sink, std::shared_ptr<PortalSession> portal,
                    VideoCaptureOptions options, std::function<void()> on_sharing_ended);
    ~PipeWireCapture();

    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // Throws std::logic_error "capture is already running".
    void Start();
    void Stop();
    void RequestKeyFrame();

  private:
    struct Pipeline;
    struct LoopDeleter {
        void operator()(pw_loop* loop) const;
    };
    void Run();
    void Wake();

    CaptureSink* sink_;  // not owned; outlives the capture
    const std::shared_ptr<PortalSession> portal_;
    const VideoCaptureOptions options_;
    const std::function<void()> on_sharing_ended_;  // may be empty
    std::atomic<bool> key_frame_request_{true};
    bool first_frame_logged_ = false;
    // Iterated by the capture thread only; outlives the worker, whose stop wakes it.
    std::unique_ptr<pw_loop, LoopDeleter> loop_;
    spa_source* wake_event_ = nullptr;  // on loop_; signalled from any thread
    CaptureWorker worker_;              // last: joined first
};

}  // namespace nimbrel
