// Test helper: a short H.264 stream made with the project's H264Encoder on libx264.
#pragma once

#include <cstdint>
#include <vector>

#include "media/media_types.h"

namespace nimbrel::testing {

struct H264Stream {
    VideoConfig config;
    std::vector<MediaPacket> packets;  // without SPS and PPS units of their own
};

// `frames` pictures of luma `luma` and neutral chroma, a key frame every `gopLength`
// frames; `moving` adds a diagonal ramp that moves, so that every picture carries detail.
H264Stream EncodeFlatStream(uint32_t width, uint32_t height, int frames, uint32_t gopLength,
                            uint8_t luma, bool moving = false);

}  // namespace nimbrel::testing
