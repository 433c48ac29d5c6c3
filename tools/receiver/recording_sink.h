// The one recording of a receiver, shared by its cast sessions. One connection
// at a time feeds it: the first to send a VIDEO_CONFIG, until it ends; a sender
// that reconnects with the same configuration continues the same tracks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/mutex.h"
#include "mkv_recorder.h"

namespace nimbrel::receiver {

class RecordingSink {
  public:
    explicit RecordingSink(const std::string& path) : recorder_(path) {}

    // Each returns false when the connection does not feed the recording.
    bool VideoConfig(std::uint64_t connection, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
    bool AudioConfig(std::uint64_t connection, std::uint32_t sample_rate_hz, std::uint16_t channels,
                     std::span<const std::uint8_t> decoder_config);
    void VideoFrame(std::uint64_t connection, std::int64_t pts_us, bool key_frame,
                    std::span<const std::uint8_t> bytes);
    void AudioFrame(std::uint64_t connection, std::int64_t pts_us,
                    std::span<const std::uint8_t> bytes);
    // The connection ended; another may take over.
    void Release(std::uint64_t connection);
    // Writes the trailer; later calls are ignored. Throws libav errors.
    void Finish();

  private:
    bool Owns(std::uint64_t connection) REQUIRES(mutex_);  // claims a free recording

    Mutex mutex_;
    std::optional<std::uint64_t> owner_ GUARDED_BY(mutex_);
    MkvRecorder recorder_ GUARDED_BY(mutex_);
};

}  // namespace nimbrel::receiver
