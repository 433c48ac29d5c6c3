/*
 * Scales a display's size down to the encoder's limits with one common factor, after swapping the
 * sides for quarter turns.
 */
#include "media/coded_size.h"

#include <algorithm>

namespace nimbrel {
namespace {

constexpr double kMaxWidth = 1920.0;
constexpr double kMaxHeight = 1080.0;

uint32_t EvenSide(double side) {
    // Rounds down to even: an upright 1080 x 1920 scales by 0.5625 to 607.5, which becomes 606.
    const auto truncated = static_cast<uint32_t>(side) & ~uint32_t{1};
    return truncated > 2 ? truncated : 2;
}

}  // namespace

CodedSize ComputeCodedSize(uint32_t width, uint32_t height, DisplayRotation rotation) {
    if (rotation == DisplayRotation::kRotate90 || rotation == DisplayRotation::kRotate270) {
        std::swap(width, height);
    }
    // The floor of 1.0 avoids dividing by a zero side.
    const double scale = std::min({1.0, kMaxWidth / std::max<double>(width, 1.0),
                                   kMaxHeight / std::max<double>(height, 1.0)});
    return {EvenSide(scale * width), EvenSide(scale * height)};
}

}  // namespace nimbrel
