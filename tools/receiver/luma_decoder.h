// --decode: decodes the received H.264 as it arrives (libavcodec, low delay)
// and measures each picture's mean luma, for latency measurements. The class
// is small on purpose so that the project's picture decoder can replace it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/codec/av_handles.h"

namespace nimbrel::receiver {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    double mean_luma = 0;  // 0-255 over the whole Y plane
};

class LumaDecoder {
  public:
    LumaDecoder();
    // SPS and PPS of a VIDEO_CONFIG (Annex B); they go to the decoder with the
    // next access unit.
    void Configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps);
    // One access unit; the picture it completes, if any. Throws on a libav failure
    // other than invalid data (which yields nothing).
    std::optional<DecodedPicture> Decode(std::span<const std::uint8_t> access_unit);

  private:
    AvCodecContextPtr context_;
    AvPacketPtr packet_;
    AvFramePtr frame_;
    std::vector<std::uint8_t> pending_sets_;  // go in front of the next access unit
};

}  // namespace nimbrel::receiver
