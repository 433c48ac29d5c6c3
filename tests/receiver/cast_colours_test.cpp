// A sender's BT.601 picture comes out of the window's conversion in the
// sender's colours, at the size it is shown at; and that size fits the screen.
#include "cast_colours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nimbrel::receiver {
namespace {

TEST(CastPictureConverter, GivesBackTheSendersColoursAtAnySize) {
    struct Case {
        int r, g, b;
    };
    const Case cases[] = {
        {0, 0, 0},      {255, 255, 255}, {128, 128, 128}, {40, 249, 6},    {40, 64, 230},
        {210, 220, 40}, {230, 40, 40},   {40, 192, 63},   {210, 220, 230},
    };
    // The picture's own size, smaller, larger and odd.
    const PictureSize sizes[] = {{4, 4}, {2, 2}, {7, 5}};
    CastPictureConverter converter;
    for (const Case& c : cases) {
        // The sender's conversion, as its capture does it.
        const auto y =
            static_cast<std::uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
        const auto u =
            static_cast<std::uint8_t>(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128);
        const auto v =
            static_cast<std::uint8_t>(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128);
        const std::vector<std::uint8_t> luma(16, y);
        const std::vector<std::uint8_t> blue(4, u);
        const std::vector<std::uint8_t> red(4, v);
        const I420View planes{luma.data(), blue.data(), red.data(), 4, 2, 2};
        for (const PictureSize size : sizes) {
            SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b << " at "
                                              << size.width << "x" << size.height);
            std::vector<std::uint8_t> bgrx(std::size_t{size.width} * size.height * 4);
            converter.Convert(planes, {4, 4}, size, bgrx.data());
            for (std::size_t i = 0; i < bgrx.size(); i += 4) {
                EXPECT_NEAR(bgrx[i + 2], c.r, 3);
                EXPECT_NEAR(bgrx[i + 1], c.g, 3);
                EXPECT_NEAR(bgrx[i], c.b, 3);
            }
        }
    }
}

TEST(ShownPictureSize, FitsTheScreenWithTheAspectRatioKept) {
    struct Case {
        PictureSize picture;
        std::uint16_t rotation_deg;
        PictureSize screen;
        PictureSize shown;  // before the rotation
    };
    const Case cases[] = {
        {{1920, 1080}, 0, {1920, 1080}, {1920, 1080}},
        {{1280, 720}, 0, {1920, 1080}, {1920, 1080}},  // larger
        {{1920, 1080}, 0, {1280, 1024}, {1280, 720}},  // bars above and below
        {{1920, 1080}, 0, {1920, 1200}, {1920, 1080}},
        {{1440, 1080}, 0, {1920, 1080}, {1440, 1080}},  // bars left and right
        {{1920, 1080}, 90, {1920, 1080}, {1080, 608}},  // shown 608 x 1080 once turned
        {{1920, 1080}, 270, {1080, 1920}, {1920, 1080}},
        {{1920, 1080}, 0, {0, 0}, {1920, 1080}},  // screen not known yet
        {{4000, 2}, 0, {400, 300}, {400, 1}},     // never thinner than a pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.picture.width << "x" << c.picture.height << " turned " << c.rotation_deg
                     << " on " << c.screen.width << "x" << c.screen.height);
        const PictureSize shown = ShownPictureSize(c.picture, c.rotation_deg, c.screen);
        EXPECT_EQ(shown.width, c.shown.width);
        EXPECT_EQ(shown.height, c.shown.height);
    }
}

}  // namespace
}  // namespace nimbrel::receiver
