// Records that cross from the capture side to a CaptureSink.
#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

enum class MediaKind : uint32_t {
    kVideo = 0,
    kAudio = 1,
};

// One encoded unit. The receiver of the value owns the bytes.
//   video: one H.264 access unit in Annex B form, holding at least one slice NAL unit;
//   audio: one raw AAC frame exactly as the encoder emitted it (no ADTS header).
struct MediaPacket {
    MediaKind kind = MediaKind::kVideo;
    int64_t pts = 0;         // microseconds on the media clock (MonotonicMicros); never negative
    bool key_frame = false;  // video only: decoding can start here
    std::vector<uint8_t> data;
};

struct VideoConfig {
    uint16_t width = 0;  // coded picture size in pixels, both even
    uint16_t height = 0;
    uint16_t rotation = 0;     // degrees; always 0: pictures are turned upright before encoding
    std::vector<uint8_t> sps;  // 00 00 00 01 + the stream's first sequence parameter set
    std::vector<uint8_t> pps;  // 00 00 00 01 + the stream's first picture parameter set
};

struct AudioConfig {
    uint32_t sample_rate = 48000;
    uint16_t channels = 2;
    std::vector<uint8_t> config;  // AudioSpecificConfig: 11 90 (AAC LC, 48 kHz, stereo)
};

}  // namespace nimbrel
