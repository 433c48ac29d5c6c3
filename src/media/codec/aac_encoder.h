// Turns captured PCM into raw AAC-LC frames (48 kHz, stereo, 128 kbit/s) for a CaptureSink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/capture_sink.h"
#include "media/codec/av_handles.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace nimbrel {

// Interleaved little-endian sample layouts an audio server can deliver.
enum class PcmSampleFormat : uint8_t {
    kS16 = 0,
    kS32 = 1,
    kF32 = 2,
};

// What the device records: any rate and channel count; the encoder resamples and mixes.
struct PcmFormat {
    uint32_t sample_rate_hz = 0;
    uint16_t channels = 0;
    PcmSampleFormat sample_format = PcmSampleFormat::kF32;
};

uint32_t BytesPerPcmFrame(const PcmFormat& format);

// The only settings this system encodes with; anything else is refused.
struct AudioEncoderSettings {
    uint32_t sample_rate_hz = 48000;
    uint16_t channels = 2;
    uint32_t bit_rate = 128000;  // bits per second
};

// One chunk as the capture read it.
enum class PcmSilence : uint8_t { kData = 0, kSilent = 1 };           // Silent: data may be null
enum class PcmContinuity : uint8_t { kContinuous = 0, kBroken = 1 };  // Broken: samples were lost

struct PcmChunk {
    const uint8_t* data = nullptr;
    size_t frames = 0;
    int64_t timestamp_us = 0;  // media-clock time of the chunk's first sample
    PcmSilence silence = PcmSilence::kData;
    PcmContinuity continuity = PcmContinuity::kContinuous;
};

// Audio thread only. Configure sends one AudioConfig (48000, 2, bytes 11 90); every AAC
// frame of 1024 samples becomes one audio MediaPacket with a strictly rising pts. The sink's
// answers are ignored.
class AacEncoder {
  public:
    static constexpr int64_t kFrameSamples = 1024;
    static constexpr int64_t kFrameDurationUs = 1'024'000'000 / 48'000;  // 21333

    explicit AacEncoder(CaptureSink* sink);  // sink not owned; outlives the encoder
    ~AacEncoder();

    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // Throws std::invalid_argument "unsupported audio encoder settings" for a format
    // without rate or channels, or settings other than 48000 Hz, 2 channels, 128000 bit/s.
    void Configure(const PcmFormat& input, const AudioEncoderSettings& settings);

    // Throws std::logic_error "audio encoder is not configured" before Configure, and
    // std::invalid_argument "audio packet data is null" for a non-silent chunk without data.
    void PushPcm(const PcmChunk& chunk);

    // Encodes what is still buffered, the last partial frame included.
    void Drain();

  private:
    struct AvAudioFifoDeleter {
        void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
    };
    using AvAudioFifoPtr = std::unique_ptr<AVAudioFifo, AvAudioFifoDeleter>;

    void Reset();
    void ResetResampler();
    void Resample(const uint8_t* data, size_t frames);  // null data: flush the resampler
    void EncodeWholeFrames();
    void SendFrame(int samples);
    void ReceivePackets();
    int64_t TimelinePts(int64_t samples) const;

    CaptureSink* sink_;
    PcmFormat input_{};
    uint32_t input_block_bytes_ = 0;
    SwrContextPtr resampler_;
    AvCodecContextPtr encoder_;
    AvAudioFifoPtr fifo_;  // resampled FLTP samples waiting for a whole frame
    AvFramePtr frame_;
    AvPacketPtr packet_;
    std::array<std::vector<float>, 2> planes_;  // resampler output, reused
    std::vector<uint8_t> silence_;              // zeros for silent chunks
    // The timeline of resampled samples: sample n (counted from the last anchor) has the
    // media-clock time timeline_base_pts_ + n / 48 kHz. Counting samples keeps it free of
    // rounding drift; a chunk far off the count re-anchors it.
    bool timeline_started_ = false;
    int64_t timeline_base_pts_ = 0;
    int64_t produced_samples_ = 0;
    int64_t sent_end_pts_ = 0;  // end of the last frame given to the encoder
    int64_t next_pts_ = 0;      // expected pts of the next AAC frame
    int64_t last_pts_ = 0;      // pts of the last delivered frame; 0 = none
    bool configured_ = false;
};

}  // namespace nimbrel
