// A sender's BT.601 picture read through the shared BT.709 decoder comes out
// in the sender's colours once recoloured (colours BT.709 cannot hold, such as
// a yellow without any blue, are clipped by the decoder first and stay a few
// steps off).
#include "cast_colours.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/codec/av_picture_decoder.h"

namespace nimbrel::receiver {
namespace {

TEST(RecolourBt709AsBt601, GivesBackTheSendersColours) {
    struct Case {
        int r, g, b;
    };
    const Case cases[] = {
        {0, 0, 0},      {255, 255, 255}, {128, 128, 128}, {40, 249, 6},    {40, 64, 230},
        {210, 220, 40}, {230, 40, 40},   {40, 192, 63},   {210, 220, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
        // The sender's conversion, as its capture does it.
        const int y = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
        const int u = ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
        const int v = ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
        const Bgr decoded = Bt709ToBgr(y, u, v);
        std::uint8_t pixel[4] = {decoded.b, decoded.g, decoded.r, 0};
        RecolourBt709AsBt601(pixel, pixel, 1);
        EXPECT_NEAR(pixel[2], c.r, 3);
        EXPECT_NEAR(pixel[1], c.g, 3);
        EXPECT_NEAR(pixel[0], c.b, 3);
    }
}

}  // namespace
}  // namespace nimbrel::receiver
