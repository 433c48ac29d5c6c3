// Test sink: keeps every configuration and packet; safe to read from the test thread
// while a capture thread delivers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "media/capture_sink.h"

namespace nimbrel::testing {

class RecordingSink final : public CaptureSink {
  public:
    struct Snapshot {
        std::vector<VideoConfig> videoConfigs;
        std::vector<AudioConfig> audioConfigs;
        std::vector<MediaPacket> packets;
        // packets.size() at the moment each audio configuration arrived
        std::vector<size_t> packetsBeforeConfig;
    };

    bool OnVideoConfig(const VideoConfig& config) override {
        std::lock_guard lock(mutex_);
        recorded_.videoConfigs.push_back(config);
        return true;
    }

    bool OnAudioConfig(const AudioConfig& config) override {
        {
            std::lock_guard lock(mutex_);
            recorded_.audioConfigs.push_back(config);
            recorded_.packetsBeforeConfig.push_back(recorded_.packets.size());
        }
        changed_.notify_all();
        return true;
    }

    bool OnPacket(MediaPacket packet) override {
        {
            std::lock_guard lock(mutex_);
            recorded_.packets.push_back(std::move(packet));
        }
        changed_.notify_all();
        return true;
    }

    Snapshot Take() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

    // Waits until `done` holds for the recording; false on time-out.
    bool WaitFor(std::chrono::milliseconds timeout,
                 const std::function<bool(const Snapshot&)>& done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(recorded_); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Snapshot recorded_;
};

}  // namespace nimbrel::testing
