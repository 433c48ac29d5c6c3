/*
 * Encodes small H.264 test streams, feeds them to the decoder packet by packet and records the
 * pictures its callback delivers. The configuration supplies the picture size and the parameter
 * sets, and decoding begins at a key frame that comes after it. The tests count pictures directly
 * after feeding, so they rely on the callback having run by the time Decode returns.
 */
#include "media/codec/av_picture_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/h264_stream.h"

namespace nimbrel {
namespace {

using testing::H264Stream;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> pixels;
};

// The callback holds a pointer to this object, so the recorder must stay in place and outlive the
// decoder. The tests declare it first, which means it is destroyed last.
class PictureRecorder {
  public:
    PictureCallback callback() {
        return [this](uint32_t width, uint32_t height, uint32_t stride, const uint8_t* pixels) {
            // Copies the pixels, so the recorded picture does not depend on the decoder's buffer
            // after the call. Widening stride to size_t keeps the product from overflowing 32
            // bits.
            pictures.push_back({width, height, stride, {pixels, pixels + size_t{stride} * height}});
        };
    }
    std::vector<Picture> pictures;
};

protocol::ScreenViewConfig ConfigOf(const H264Stream& stream) {
    protocol::ScreenViewConfig config;
    config.width = stream.config.width;
    config.height = stream.config.height;
    config.sps = stream.config.sps;
    config.pps = stream.config.pps;
    return config;
}

void Feed(AvPictureDecoder& decoder, const MediaPacket& packet) {
    decoder.Decode(packet.data.data(), packet.data.size(), static_cast<uint64_t>(packet.pts),
                   packet.key_frame);
}

// H.264 codes blocks of 16 rows, so 1080 rows are stored as 1088 and the extra eight must not show
// in the picture. Luma 235 is white in video range and should come out close to 255 in each
// colour.
TEST(AvPictureDecoder, FullHdWhiteArrivesCroppedTo1080RowsAsBgra) {
    const H264Stream stream = testing::EncodeFlatStream(1920, 1080, 3, 3, 235);
    PictureRecorder recorder;
    AvPictureDecoder decoder(recorder.callback());
    decoder.Configure(ConfigOf(stream));
    for (const auto& packet : stream.packets) {
        Feed(decoder, packet);
    }
    ASSERT_EQ(recorder.pictures.size(), 3u);
    for (const auto& picture : recorder.pictures) {
        EXPECT_EQ(picture.width, 1920u);
        EXPECT_EQ(picture.height, 1080u);
        // 1920 pixels of four bytes each, with no padding at the end of a row.
        EXPECT_EQ(picture.stride, 7680u);
        // A multiple of four keeps i on a blue byte. As 997 is prime and does not divide the row
        // length, the checked pixels fall in changing columns.
        for (size_t i = 0; i < picture.pixels.size(); i += 4 * 997) {  // a spread of pixels
            // Lossy coding and colour conversion may cost a few levels; alpha is not coded and
            // must be exact.
            ASSERT_GE(picture.pixels[i], 250) << "blue at byte " << i;
            ASSERT_GE(picture.pixels[i + 1], 250) << "green at byte " << i;
            ASSERT_GE(picture.pixels[i + 2], 250) << "red at byte " << i;
            ASSERT_EQ(picture.pixels[i + 3], 255) << "alpha at byte " << i;
        }
    }
}

TEST(AvPictureDecoder, WaitsForConfigurationThenForAKeyFrameWithTheParameterSetsInFront) {
    // Key frames at 0 and 4; the packets carry no parameter sets of their own.
    const H264Stream stream = testing::EncodeFlatStream(320, 240, 8, 4, 128);
    ASSERT_TRUE(stream.packets[4].key_frame);
    PictureRecorder recorder;
    AvPictureDecoder decoder(recorder.callback());
    Feed(decoder, stream.packets[0]);  // no configuration yet
    EXPECT_TRUE(recorder.pictures.empty());

    decoder.Configure(ConfigOf(stream));
    // These packets build on packet 0, which was fed before the configuration and gave no picture,
    // so there is nothing to decode them against.
    for (size_t i = 1; i < 4; ++i) {
        Feed(decoder, stream.packets[i]);  // not key frames
    }
    EXPECT_TRUE(recorder.pictures.empty());
    for (size_t i = 4; i < stream.packets.size(); ++i) {
        Feed(decoder, stream.packets[i]);
    }
    // Packets 4 to 7 give one picture each, beginning with the key frame itself.
    EXPECT_EQ(recorder.pictures.size(), 4u);
}

TEST(AvPictureDecoder, ConfiguredSizeCropsThePicture) {
    const H264Stream stream = testing::EncodeFlatStream(320, 240, 1, 1, 128);
    PictureRecorder recorder;
    AvPictureDecoder decoder(recorder.callback());
    auto config = ConfigOf(stream);
    // Smaller than the coded 320x240. The stride follows the configured width, 300 * 4 = 1200, and
    // not the 1280 bytes of a coded row.
    config.width = 300;
    config.height = 200;
    decoder.Configure(config);
    Feed(decoder, stream.packets[0]);
    ASSERT_EQ(recorder.pictures.size(), 1u);
    EXPECT_EQ(recorder.pictures[0].width, 300u);
    EXPECT_EQ(recorder.pictures[0].height, 200u);
    EXPECT_EQ(recorder.pictures[0].stride, 1200u);
}

TEST(AvPictureDecoder, DamagedUnitMakesItWaitForTheNextKeyFrame) {
    const H264Stream stream = testing::EncodeFlatStream(320, 240, 8, 4, 128, /*moving=*/true);
    PictureRecorder recorder;
    AvPictureDecoder decoder(recorder.callback());
    decoder.Configure(ConfigOf(stream));
    Feed(decoder, stream.packets[0]);
    Feed(decoder, stream.packets[1]);
    ASSERT_EQ(recorder.pictures.size(), 2u);

    MediaPacket damaged = stream.packets[2];
    // The first eight bytes stay intact and every later byte changes: x * 31 + 7 never equals x
    // modulo 256, because 30 * x is even and 7 is odd.
    for (size_t i = 8; i < damaged.data.size(); ++i) {
        damaged.data[i] = static_cast<uint8_t>(damaged.data[i] * 31 + 7);
    }
    Feed(decoder, damaged);
    Feed(decoder, stream.packets[3]);  // would decode, but the decoder waits for a key frame
    EXPECT_EQ(recorder.pictures.size(), 2u);
    for (size_t i = 4; i < stream.packets.size(); ++i) {
        Feed(decoder, stream.packets[i]);
    }
    // Two pictures from before the damage and four from the key frame at 4 onwards; packets 2 and
    // 3 add none.
    EXPECT_EQ(recorder.pictures.size(), 6u);
}

TEST(AvPictureDecoder, ZeroSizedConfigurationDecodesNothing) {
    const H264Stream stream = testing::EncodeFlatStream(320, 240, 1, 1, 128);
    PictureRecorder recorder;
    AvPictureDecoder decoder(recorder.callback());
    auto config = ConfigOf(stream);
    // The packet is a valid key frame, so the zero height alone keeps the picture back, and it
    // does so without an exception.
    config.height = 0;
    decoder.Configure(config);
    Feed(decoder, stream.packets[0]);
    EXPECT_TRUE(recorder.pictures.empty());
}

}  // namespace
}  // namespace nimbrel
