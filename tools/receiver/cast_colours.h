// The cast's pictures as the window shows them. The sender turns its screen
// into H.264 with libyuv's BT.601 limited-range matrix; the window turns the
// decoded planes back with the same matrix, after scaling them to the size the
// picture takes on the screen, so that drawing it is a plain copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/codec/i420_to_bgra.h"

namespace nimbrel::receiver {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size to scale a width × height picture to, before it is turned by
// rotation_deg clockwise, so that it fits `screen` as large as it can with
// its aspect ratio kept. The picture's own size when the screen is not known.
PictureSize ShownPictureSize(PictureSize picture, std::uint16_t rotation_deg, PictureSize screen);

class CastPictureConverter {
  public:
    // Writes the planes' `from` picture as `to_size` rows of B, G, R, X
    // (to_size.width × 4 bytes each) at `to`.
    void Convert(const I420View& planes, PictureSize from, PictureSize to_size, std::uint8_t* to);

  private:
    std::vector<std::uint8_t> scaled_;  // the planes at the shown size, reused
};

}  // namespace nimbrel::receiver
