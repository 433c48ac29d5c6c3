#pragma once

#include <cstdint>

namespace nimbrel {

struct EdgeSize {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    bool operator==(const EdgeSize&) const = default;
};

// The size an upright image is shown at: unchanged when its longer edge is at most
// `max_edge_px`, otherwise both edges multiplied by max_edge_px / longer edge, rounded
// half away from zero and never below 1.
EdgeSize FitLongerEdge(EdgeSize upright, std::uint32_t max_edge_px);

// What turns a stored image with an EXIF orientation upright: first a clockwise
// rotation, then (when set) a left-right mirror.
struct OrientationTransform {
    int clockwise_deg = 0;
    bool then_mirror = false;
    bool swaps_edges = false;
};

// EXIF orientations outside 1..8 mean "as stored".
int NormalizedOrientation(int exif_orientation);
OrientationTransform TransformFor(int orientation);

}  // namespace nimbrel
