// Plays a cast's AAC track on the default PulseAudio (or PipeWire) sink with a
// short buffer, so the sound stays with the picture: the sound server holds
// about 30 ms, this player at most about 30 ms more, and when the sender's
// frames come faster than the sink plays them the oldest waiting ones are
// dropped rather than the sound drifting behind.
//
// Threads: Feed from one thread (the cast's session); the player thread,
// owned here, talks to the sound server; the destructor stops and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "media/codec/av_handles.h"
#include "protocol/media_config_messages.h"

namespace nimbrel::receiver {

// Sound the player lets wait for the sound server, and what it asks the
// server to hold.
inline constexpr std::int64_t kPlayerQueueLimitUs = 30'000;
inline constexpr std::int64_t kServerBufferUs = 30'000;

class AacPlayer {
  public:
    // Throws "<step> failed, error=..." when the track cannot be decoded.
    explicit AacPlayer(const protocol::AudioConfigMessage& config);
    ~AacPlayer();
    AacPlayer(const AacPlayer&) = delete;
    AacPlayer& operator=(const AacPlayer&) = delete;

    // One raw AAC frame. A frame that does not decode is skipped.
    void Feed(std::span<const std::uint8_t> frame, std::int64_t pts_us);

    // The sender's time of the sound being heard now; nothing before the
    // first sound reached the server.
    std::optional<std::int64_t> HeardPtsUs() const;

  private:
    struct Chunk {
        std::int64_t pts_us = 0;
        std::int64_t duration_us = 0;
        std::vector<std::int16_t> samples;  // interleaved
    };

    void Run();
    void Queue(Chunk chunk);

    std::uint32_t rate_hz_;
    std::uint16_t channels_;
    AvCodecContextPtr decoder_;  // Feed's thread only
    AvPacketPtr packet_;
    AvFramePtr frame_;
    std::vector<std::uint8_t> padded_;  // the frame being decoded, padded

    Mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_ GUARDED_BY(mutex_);
    std::int64_t queued_us_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::atomic<std::int64_t> heard_pts_us_{-1};
    std::thread thread_;
};

}  // namespace nimbrel::receiver
