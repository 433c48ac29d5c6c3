// Turning stored pixels upright for every EXIF orientation, on a 3x2 image
// whose pixels are all different, so that any swapped axis or missed mirror
// shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/windows/upright_pixels.h"

namespace nimbrel {
namespace {

// Stored image, pixel numbers:   0 1 2
//                                3 4 5
Bgr24Image Stored() {
    Bgr24Image image{3, 2, {}};
    for (std::uint8_t n = 0; n < 6; ++n) {
        image.pixels.insert(image.pixels.end(), {n, n, n});
    }
    return image;
}

std::vector<int> PixelNumbers(const Bgr24Image& image) {
    std::vector<int> numbers;
    for (std::size_t at = 0; at < image.pixels.size(); at += 3) {
        numbers.push_back(image.pixels[at]);
    }
    return numbers;
}

struct OrientationCase {
    int orientation;
    std::uint32_t width_px;
    std::uint32_t height_px;
    std::vector<int> upright;  // row by row
};

TEST(UprightPixels, EveryOrientationComesOutUpright) {
    const OrientationCase cases[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}},  // mirrored
        {3, 3, 2, {5, 4, 3, 2, 1, 0}},                                 // upside down
        {4, 3, 2, {3, 4, 5, 0, 1, 2}},                                 // upside-down mirror
        {5, 2, 3, {0, 3, 1, 4, 2, 5}},                                 // transposed
        {6, 2, 3, {3, 0, 4, 1, 5, 2}},                                 // a quarter clockwise
        {7, 2, 3, {5, 2, 4, 1, 3, 0}},                                 // transversed
        {8, 2, 3, {2, 5, 1, 4, 0, 3}},  // a quarter counter-clockwise
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Bgr24Image upright = ApplyOrientation(Stored(), TransformFor(c.orientation));
        EXPECT_EQ(upright.width_px, c.width_px);
        EXPECT_EQ(upright.height_px, c.height_px);
        EXPECT_EQ(PixelNumbers(upright), c.upright);
    }
}

}  // namespace
}  // namespace nimbrel
