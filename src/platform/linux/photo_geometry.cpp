/*
 * Pure arithmetic for showing photos: one part shrinks a size to a longest-edge limit, the other
 * maps EXIF orientations to a rotation and a mirror. FitLongerEdge expects the upright size, so
 * callers exchange the stored edges first where swaps_edges is set.
 */
#include "platform/linux/photo_geometry.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

std::uint32_t ScaledEdge(std::uint32_t edge_px, double factor) {
    const double scaled = std::round(static_cast<double>(edge_px) * factor);  // halves away
    // A 10000x2 strip limited to 1000 would round to height 0; the floor keeps it at 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
}

}  // namespace

EdgeSize FitLongerEdge(EdgeSize upright, std::uint32_t max_edge_px) {
    const std::uint32_t longer_px = std::max(upright.width_px, upright.height_px);
    if (longer_px <= max_edge_px) {
        return upright;
    }
    // 4000x3000 with a limit of 1920 gives 0.48 and so 1920x1440. An empty size has already
    // returned above, so the divisor is never zero.
    const double factor = static_cast<double>(max_edge_px) / static_cast<double>(longer_px);
    return {ScaledEdge(upright.width_px, factor), ScaledEdge(upright.height_px, factor)};
}

int NormalizedOrientation(int exif_orientation) {
    return exif_orientation >= 1 && exif_orientation <= 8 ? exif_orientation : 1;
}

OrientationTransform TransformFor(int orientation) {
    switch (NormalizedOrientation(orientation)) {
        case 2:
            return {0, true, false};  // mirrored
        case 3:
            return {180, false, false};
        case 4:
            return {180, true, false};  // upside-down mirror
        case 5:
            return {90, true, true};  // transposed
        case 6:
            return {90, false, true};
        case 7:
            return {270, true, true};  // transversed
        case 8:
            return {270, false, true};
        default:
            return {0, false, false};
    }
}

}  // namespace nimbrel
