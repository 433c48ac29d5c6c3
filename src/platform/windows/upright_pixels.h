#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/photo_geometry.h"

namespace nimbrel {

// A tightly packed image of 3-byte pixels, rows top to bottom.
struct Bgr24Image {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::vector<std::uint8_t> pixels;  // width_px * height_px * 3 bytes
};

// The image turned upright by `transform` (the clockwise rotation, then the
// mirror).
Bgr24Image ApplyOrientation(const Bgr24Image& stored, const OrientationTransform& transform);

}  // namespace nimbrel
