// Decodes the receiver's screen (screen view) into pictures ready to draw.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/media_config_messages.h"

namespace nimbrel {

// One decoded picture: 8-bit B, G, R, A per pixel (A = 255), rows top-down, stride =
// width x 4. The pixels are valid only during the call.
using PictureCallback = std::function<void(uint32_t width, uint32_t height, uint32_t stride_bytes,
                                           const uint8_t* pixels)>;

// Configure and Decode come from the screen-view session's receiving thread; destruction
// may happen on another thread. No operation throws: a failure only means no picture.
class PictureDecoder {
  public:
    virtual ~PictureDecoder() = default;
    virtual void Configure(const protocol::ScreenViewConfig& config) = 0;
    virtual void Decode(const uint8_t* data, uint64_t size_bytes, uint64_t pts_us,
                        bool key_frame) = 0;
};

}  // namespace nimbrel
