/*
 * Checks the brightness measurement in two stages. MeanLuma is tested alone on hand-made BGRA
 * pixels, then LumaDecoder on short H.264 streams encoded in memory, whose flat brightness is
 * known beforehand. The decoder needs Configure before Decode, and a key frame before it delivers
 * pictures.
 */
#include "luma_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../support/h264_stream.h"

namespace nimbrel::receiver {
namespace {

// The luma is measured on the decoder's BGRA output; converting back must give the Y
// that was sent, colours included.
TEST(MeanLuma, RecoversTheLumaTheDecoderConvertedFrom) {
    struct Case {
        int y, u, v;
    };
    const Case cases[] = {
        {16, 128, 128}, {235, 128, 128}, {126, 128, 128},  // black, white, grey
        {63, 102, 240}, {173, 42, 26},   {32, 240, 118},   // red, green, blue
        {173, 42, 146},
    };
    for (const auto& c : cases) {
        const Bgr pixel = Bt709ToBgr(c.y, c.u, c.v);
        const std::uint8_t bgra[4] = {pixel.b, pixel.g, pixel.r, 255};
        // Rounding to 8-bit colour and back costs a little, hence the tolerance of one step.
        EXPECT_NEAR(MeanLuma(1, 1, 4, bgra), c.y, 1.0)
            << "Y " << c.y << " U " << c.u << " V " << c.v;
    }
}

TEST(MeanLuma, AveragesOverTheVisiblePixelsOnly) {
    // Two rows of two pixels, black and white, with padding bytes that must not count.
    const std::vector<std::uint8_t> bgra = {
        0, 0, 0, 255, 255, 255, 255, 255, 77, 77, 77, 77,  //
        0, 0, 0, 255, 255, 255, 255, 255, 77, 77, 77, 77,
    };
    // The stride of 12 is two pixels of 4 bytes plus 4 bytes of padding. Black counts as 16 and
    // white as 235, so the mean is 125.5; counting the padding would shift it.
    EXPECT_DOUBLE_EQ(MeanLuma(2, 2, 12, bgra.data()), (16.0 + 235.0) / 2);
    // An empty picture gives 0 without a division by zero pixels or a read through the null
    // pointer.
    EXPECT_EQ(MeanLuma(0, 0, 0, nullptr), 0.0);
}

protocol::ScreenViewConfig ConfigOf(const testing::H264Stream& stream) {
    protocol::ScreenViewConfig config;
    config.width = static_cast<std::uint16_t>(stream.config.width);
    config.height = static_cast<std::uint16_t>(stream.config.height);
    config.sps = stream.config.sps;
    config.pps = stream.config.pps;
    return config;
}

TEST(LumaDecoder, FlatPicturesReportTheirSizeAndLuma) {
    for (const std::uint8_t luma : {16, 128, 235}) {
        SCOPED_TRACE(int{luma});
        // Four pictures with a key frame at every second one, so the loop covers both kinds of
        // packet.
        const testing::H264Stream stream = testing::EncodeFlatStream(640, 360, 4, 2, luma);
        LumaDecoder decoder;
        decoder.Configure(ConfigOf(stream));
        int pictures = 0;
        for (const auto& packet : stream.packets) {
            const auto picture = decoder.Decode(packet.data, packet.pts, packet.key_frame);
            // Each packet must yield its picture at once: a decoder that held pictures back for
            // reordering would fail on the first one.
            ASSERT_TRUE(picture) << "packet " << pictures;
            EXPECT_EQ(picture->width, 640);
            EXPECT_EQ(picture->height, 360);
            // Encoding is lossy, so this allows slightly more than the pure conversion test.
            EXPECT_NEAR(picture->mean_luma, luma, 1.5);
            ++pictures;
        }
        EXPECT_EQ(pictures, 4);
    }
}

TEST(LumaDecoder, StartsAtTheFirstKeyFrameAfterAConfiguration) {
    const testing::H264Stream stream = testing::EncodeFlatStream(320, 240, 4, 2, 128);
    ASSERT_TRUE(stream.packets[0].key_frame);
    ASSERT_FALSE(stream.packets[1].key_frame);
    LumaDecoder decoder;
    const auto& first = stream.packets[0];
    // This is a key frame, so the absent configuration is what makes Decode refuse it.
    EXPECT_FALSE(decoder.Decode(first.data, first.pts, true)) << "decoded before any config";
    decoder.Configure(ConfigOf(stream));
    const auto& second = stream.packets[1];
    // Packet 1 builds on packet 0, which was refused earlier, so there is no picture to apply it
    // to.
    EXPECT_FALSE(decoder.Decode(second.data, second.pts, false)) << "decoded without a key frame";
    EXPECT_TRUE(decoder.Decode(stream.packets[2].data, stream.packets[2].pts, true));
    // Not a key frame either, but packet 2 has just been decoded and gives it a reference.
    EXPECT_TRUE(decoder.Decode(stream.packets[3].data, stream.packets[3].pts, false));
}

}  // namespace
}  // namespace nimbrel::receiver
