// Makes audio timestamps strictly rising before they reach the inner sink.
#pragma once

#include <cstdint>

#include "media/capture_sink.h"

namespace nimbrel {

// Called only from the audio thread, so last_audio_pts_ needs no lock. A last value of 0
// means "no previous packet".
class MonotonicAudioSink final : public CaptureSink {
  public:
    explicit MonotonicAudioSink(CaptureSink* inner) : inner_(inner) {}

    bool OnVideoConfig(const VideoConfig& config) override { return inner_->OnVideoConfig(config); }
    bool OnAudioConfig(const AudioConfig& config) override { return inner_->OnAudioConfig(config); }
    bool OnPacket(MediaPacket packet) override;

  private:
    CaptureSink* inner_;  // not owned; outlives this sink
    int64_t last_audio_pts_ = 0;
};

}  // namespace nimbrel
