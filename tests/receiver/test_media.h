// Real H.264 and AAC made with libavcodec, as a sender would send them.
#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel::receiver::testing {

struct EncodedUnit {
    std::vector<std::uint8_t> bytes;
    bool key_frame = false;
};

struct H264Clip {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> sps;  // Annex B, start code included
    std::vector<std::uint8_t> pps;
    std::vector<EncodedUnit> frames;
};

// frame_count pictures of a moving pattern; the first is a key frame.
H264Clip MakeH264Clip(int frame_count);

struct AacClip {
    std::vector<std::uint8_t> decoder_config;       // 11 90 for 48 kHz stereo
    std::vector<std::vector<std::uint8_t>> frames;  // raw, 1024 samples each
};

// About frame_count frames of a 440 Hz tone, 48 kHz stereo, AAC-LC 128 kbit/s.
AacClip MakeAacClip(int frame_count);

}  // namespace nimbrel::receiver::testing
