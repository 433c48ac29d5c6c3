#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "net/control_channel.h"
#include "net/stream_transport.h"
#include "protocol/media_config_messages.h"
#include "protocol/view_messages.h"

namespace nimbrel {

// All three run on the session's receiving thread.
struct ScreenViewCallbacks {
    std::function<void(const protocol::ScreenViewConfig& config)> on_video_config;
    // The bytes are valid only during the call.
    std::function<void(const std::uint8_t* data, std::size_t size, std::int64_t pts_us,
                       bool key_frame)>
        on_video_frame;
    // Called exactly once, with the reason the session ended.
    std::function<void(const std::string& reason)> on_closed;
};

struct ScreenViewOptions {
    std::string device_id;
    std::string device_name;
    std::int32_t handshake_timeout_ms = 5000;
    std::int32_t ping_interval_ms = 3000;  // must be positive
    // A write that gets no byte out for this long (a receiver that stopped
    // reading) ends the session.
    std::int32_t write_timeout_ms = 10000;
};

// Shows a receiver's own screen on the PC and operates it remotely, over the
// receiver's TLS control channel: the receiver streams H.264 (handed on to the
// owner undecoded), the PC sends VIEW_KEY, VIEW_POINTER and VIEW_TEXT.
//
// Threads: the owner (Start, Stop, Send*, destruction), a receiving thread (all
// callbacks) and a heartbeat thread (PING every interval). Stop may be called
// from a callback; the object itself must be destroyed on another thread.
class ScreenViewSession {
  public:
    // Throws std::invalid_argument "screen view transport is null" or
    // "ping interval must be positive".
    ScreenViewSession(std::unique_ptr<StreamTransport> transport, ScreenViewOptions options,
                      ScreenViewCallbacks callbacks);
    ~ScreenViewSession();
    ScreenViewSession(const ScreenViewSession&) = delete;
    ScreenViewSession& operator=(const ScreenViewSession&) = delete;

    // Handshake within the handshake time-out, counted from this call, then the
    // threads and one KEYFRAME_REQUEST. Throws the handshake's error texts.
    void Start() EXCLUDES(threads_mutex_);
    // Idempotent, never throws. Reported through on_closed as "closed" unless
    // the receiver's own reason came first.
    void Stop() EXCLUDES(threads_mutex_);
    bool IsStarted() const { return started_.load(); }

    // Each does nothing unless started; transport failures propagate.
    void SendKey(protocol::ViewKey key, protocol::KeyAction action);
    void SendPointer(protocol::PointerAction action, std::uint16_t x, std::uint16_t y);
    // Sends nothing unless the text has 1 to 4,096 bytes.
    void SendText(std::string_view text);

  private:
    void ReceiveLoop(std::deque<protocol::Frame> handed_over);
    void HeartbeatLoop();
    // Dispatches one frame; STOP and ERROR set `reason` and request stop.
    void HandleFrame(const protocol::Frame& frame, std::string& reason);

    ControlChannel channel_;
    const ScreenViewOptions options_;
    const ScreenViewCallbacks callbacks_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> closed_reported_{false};
    std::atomic<std::uint64_t> receiver_capabilities_{0};

    Mutex heartbeat_mutex_;
    std::condition_variable heartbeat_signal_;

    Mutex threads_mutex_;  // never held in a join
    std::thread receive_thread_ GUARDED_BY(threads_mutex_);
    std::thread heartbeat_thread_ GUARDED_BY(threads_mutex_);
};

}  // namespace nimbrel
