// A CaptureSink for tests: records what arrives, answers as told, lets a test wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "media/capture_sink.h"

namespace nimbrel::testing {

// isConfig tells which member is filled; the other keeps its default value.
struct SinkEvent {
    bool isConfig = false;
    VideoConfig config;
    MediaPacket packet;
};

class RecordingSink final : public CaptureSink {
  public:
    // The event is stored before the answer is given, so a refused config is recorded too and
    // tests can count the attempts.
    bool OnVideoConfig(const VideoConfig& config) override {
        std::lock_guard lock(mutex_);
        SinkEvent event;
        event.isConfig = true;
        event.config = config;
        events_.push_back(std::move(event));
        changed_.notify_all();
        return acceptConfig_;
    }
    // Accepted without a trace: audio configs do not show up in Events().
    bool OnAudioConfig(const AudioConfig&) override { return true; }
    bool OnPacket(MediaPacket packet) override {
        std::lock_guard lock(mutex_);
        SinkEvent event;
        event.packet = std::move(packet);
        events_.push_back(std::move(event));
        changed_.notify_all();
        return acceptPackets_;
    }

    // Counts for arrivals from now on; events already recorded stay.
    void SetAnswers(bool acceptConfig, bool acceptPackets) {
        std::lock_guard lock(mutex_);
        acceptConfig_ = acceptConfig;
        acceptPackets_ = acceptPackets;
    }

    // Returns a copy, so the caller can read it while more events arrive.
    std::vector<SinkEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t EventCount() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Waits until the recorded events satisfy done (or the time-out); returns done's answer.
    bool WaitFor(std::chrono::milliseconds timeout,
                 const std::function<bool(const std::vector<SinkEvent>&)>& done) {
        // done runs with the mutex held, first right away and then after wake-ups, so it must not
        // call this sink's own methods: they would lock the same mutex again.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }

    size_t PacketCount() {
        std::lock_guard lock(mutex_);
        size_t count = 0;
        for (const SinkEvent& event : events_) {
            count += event.isConfig ? 0 : 1;
        }
        return count;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SinkEvent> events_;
    bool acceptConfig_ = true;
    bool acceptPackets_ = true;
};

}  // namespace nimbrel::testing
