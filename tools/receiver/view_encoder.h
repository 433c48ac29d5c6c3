// H.264 encoder for the receiver's own screen (screen-view sessions), on
// libavcodec's libx264: Baseline, low latency, one key frame per second and
// on request, SPS and PPS in front of every key frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/codec/av_handles.h"

namespace nimbrel::receiver {

struct EncodedPicture {
    std::vector<std::uint8_t> access_unit;  // Annex B
    bool key_frame = false;
    std::int64_t pts_us = 0;
    std::vector<std::uint8_t> sps;  // filled on key frames, start code included
    std::vector<std::uint8_t> pps;
};

class ViewEncoder {
  public:
    // Throws "<step> failed, error=..." when libx264 cannot be opened.
    ViewEncoder(int width, int height, int frames_per_second);

    int width() const { return width_; }
    int height() const { return height_; }

    // A writable YUV 4:2:0 frame of the encoder's size to draw into.
    AVFrame* picture() { return picture_.get(); }

    // Encodes picture(); nothing when the encoder holds the frame back.
    std::optional<EncodedPicture> Encode(std::int64_t pts_us, bool force_key_frame);

  private:
    int width_ = 0;
    int height_ = 0;
    std::int64_t frame_index_ = 0;
    AvCodecContextPtr context_;
    AvFramePtr picture_;
    AvPacketPtr packet_;
};

}  // namespace nimbrel::receiver
