// --decode: decodes the received H.264 as it arrives with the sender's own picture
// decoder (the one behind the screen-view window) and measures each picture's mean
// luma, for latency measurements.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/codec/av_picture_decoder.h"
#include "protocol/media_config_messages.h"

namespace nimbrel::receiver {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    double mean_luma = 0;  // 16-235: the mean of the pictures' BT.709 Y over all pixels
};

class LumaDecoder {
  public:
    LumaDecoder();
    LumaDecoder(const LumaDecoder&) = delete;
    LumaDecoder& operator=(const LumaDecoder&) = delete;

    // A VIDEO_CONFIG: size and parameter sets. Pictures start at the next key frame.
    void Configure(const protocol::ScreenViewConfig& config);
    // One access unit; the picture it completes, if any. Never throws: a unit that does
    // not decode yields nothing, and decoding resumes at the next key frame.
    std::optional<DecodedPicture> Decode(std::span<const std::uint8_t> access_unit,
                                         std::int64_t pts_us, bool key_frame);

  private:
    std::optional<DecodedPicture> picture_;  // written by the callback inside Decode
    AvPictureDecoder decoder_;
};

// Mean BT.709 limited-range luma, Y = 16 + (47 R + 157 G + 16 B + 128) / 256, of a BGRA
// picture: the inverse of the decoder's conversion, so it matches the Y plane that was
// sent up to rounding.
double MeanLuma(std::uint32_t width, std::uint32_t height, std::uint32_t stride_bytes,
                const std::uint8_t* bgra);

}  // namespace nimbrel::receiver
