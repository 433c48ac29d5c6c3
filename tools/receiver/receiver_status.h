// Counters of the current cast, written by the cast session and read by the live
// status line. All fields are guarded by the object's own mutex.
#pragma once

#include <cstdint>
#include <string>

#include "base/mutex.h"

namespace nimbrel::receiver {

struct StatusSnapshot {
    bool connected = false;
    std::string sender;  // device name from HELLO, and the peer address
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t video_frames = 0;
    std::uint64_t video_bytes = 0;
    std::uint64_t audio_frames = 0;
    bool audio_configured = false;
    std::int64_t latency_us = -1;  // now minus pts of the last video frame; -1 unknown
};

class ReceiverStatus {
  public:
    void Connected(const std::string& sender);
    void Disconnected();
    void VideoConfigured(std::uint32_t width, std::uint32_t height);
    void AudioConfigured();
    void VideoFrame(std::uint64_t bytes, std::int64_t latency_us);
    void AudioFrame();
    StatusSnapshot Snapshot() const;

  private:
    mutable Mutex mutex_;
    StatusSnapshot state_ GUARDED_BY(mutex_);
};

}  // namespace nimbrel::receiver
