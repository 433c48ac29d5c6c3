// Records what the PC plays (the monitor of the default sink) and encodes it to AAC.
#pragma once

#include <memory>
#include <string>

#include "media/capture_sink.h"

namespace nimbrel {

// Talks to PulseAudio or PipeWire's PulseAudio service. One audio thread, owned here,
// drives a pa_mainloop: it looks up the server's default sink, records "<sink>.monitor"
// (never a microphone) in fragments of about 10 ms and feeds an AacEncoder, which delivers
// to the sink through a MonotonicAudioSink.
//
// It follows the default sink: a change of default closes the stream, drains the encoder
// and reopens on the new default with a fresh encoder (so a new AudioConfig); a vanished
// sink or a failed stream reopens at once; without a server or a sink it retries every
// 500 ms, sleeping in between. Errors are never reported: the cast just has no audio
// while they last.
class PulseAudioCapture {
  public:
    // `sink` is not owned and must outlive the capture. `server` names the server as
    // libpulse does ("unix:/path"); empty means the user's default server.
    explicit PulseAudioCapture(CaptureSink* sink, std::string server = {});
    ~PulseAudioCapture();  // stops

    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // Throws std::logic_error "audio capture is already running" while running.
    void Start();
    // Wakes the audio thread and joins it; from the audio thread itself it only asks.
    void Stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbrel
