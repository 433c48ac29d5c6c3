// Where encoded media goes: the cast link, or one of the small sinks below.
#pragma once

#include "media/media_types.h"

namespace nimbrel {

// Calls arrive from at most one video thread and one audio thread at a time, each
// calling sequentially, the two concurrently; implementations must be safe for that.
//
// Producers rely on:
// - OnVideoConfig comes before the first video packet of every configuration. While it
//   returns false, the encoder drops its output, requests a key frame and tries again.
// - A refused video key frame makes the encoder request another key frame.
// - The audio encoder calls OnAudioConfig each time the device is (re)opened and ignores
//   both results.
class CaptureSink {
  public:
    virtual ~CaptureSink() = default;
    virtual bool OnVideoConfig(const VideoConfig& config) = 0;
    virtual bool OnAudioConfig(const AudioConfig& config) = 0;
    // True when the packet was queued or discarded under the sink's own rules.
    virtual bool OnPacket(MediaPacket packet) = 0;
};

// Accepts everything and keeps nothing; used when a pipeline is only being tried out.
class NullSink final : public CaptureSink {
  public:
    bool OnVideoConfig(const VideoConfig&) override { return true; }
    bool OnAudioConfig(const AudioConfig&) override { return true; }
    bool OnPacket(MediaPacket) override { return true; }
};

}  // namespace nimbrel
