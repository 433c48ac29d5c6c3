/*
 * Rebuilds a decoded picture in its upright position by walking the upright image and fetching,
 * for each of its pixels, the stored pixel that belongs there. Working backwards from destination
 * to source writes each output pixel exactly once and leaves no gaps. No state is kept: the stored
 * image is only read and a new one is returned.
 */
#include "platform/windows/upright_pixels.h"

#include <cstring>

namespace nimbrel {

Bgr24Image ApplyOrientation(const Bgr24Image& stored, const OrientationTransform& transform) {
    const std::uint32_t width = stored.width_px;
    const std::uint32_t height = stored.height_px;
    Bgr24Image upright;
    upright.width_px = transform.swaps_edges ? height : width;
    upright.height_px = transform.swaps_edges ? width : height;
    upright.pixels.resize(stored.pixels.size());
    for (std::uint32_t y = 0; y < upright.height_px; ++y) {
        for (std::uint32_t x = 0; x < upright.width_px; ++x) {
            // Undo the mirror, then the rotation, to find the stored pixel.
            const std::uint32_t rotated_x = transform.then_mirror ? upright.width_px - 1 - x : x;
            const std::uint32_t rotated_y = y;
            std::uint32_t source_x = rotated_x;
            std::uint32_t source_y = rotated_y;
            switch (transform.clockwise_deg) {
                case 90:
                    // With a stored picture 4 wide and 3 high, the upright one is 3 by 4. Its
                    // pixel (0, 0) then reads stored (0, 2), the bottom left corner, which a
                    // clockwise quarter turn brings to the top left.
                    source_x = rotated_y;
                    source_y = height - 1 - rotated_x;
                    break;
                case 180:
                    source_x = width - 1 - rotated_x;
                    source_y = height - 1 - rotated_y;
                    break;
                case 270:
                    source_x = width - 1 - rotated_y;
                    source_y = rotated_x;
                    break;
                default:
                    break;
            }
            std::memcpy(&upright.pixels[(std::size_t{y} * upright.width_px + x) * 3],
                        &stored.pixels[(std::size_t{source_y} * width + source_x) * 3], 3);
        }
    }
    return upright;
}

}  // namespace nimbrel
