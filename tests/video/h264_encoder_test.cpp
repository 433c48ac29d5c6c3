/*
 * Drives H264Encoder with a synthetic picture and judges it by what reaches a RecordingSink.
 * Encode copies a picture into the encoder's own planes and submits it; the encoder then hands the
 * sink a config and packets, and Packets or SliceCount pick out what a test compares. The sink's
 * answers are part of the input: a refusal must lead to another config or key frame. The
 * parameterised tests run once per software encoder, and the still picture is also decoded again
 * to measure its quality.
 */
#include "media/codec/h264_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "h264_test_decoder.h"
#include "media/codec/annexb.h"
#include "recording_sink.h"

namespace nimbrel {
namespace {

using testing::DecodeLastPicture;
using testing::I420Picture;
using testing::RecordingSink;
using testing::SinkEvent;

// The last value is the key frame interval. At 60 it is longer than the runs that use this config,
// so a later key frame there comes from a request, a refusal or a reconfiguration.
H264EncoderConfig SmallConfig(uint32_t width = 320, uint32_t height = 240) {
    return {width, height, 60, 8'000'000, 60};
}

// Colour bars over a luma ramp: edges and gradients, as on a desktop.
I420Picture TestPattern(int width, int height) {
    I420Picture picture{width, height, {}, {}, {}};
    picture.y.resize(static_cast<size_t>(width) * height);
    picture.u.resize(picture.y.size() / 4);
    picture.v.resize(picture.y.size() / 4);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // At width 320 a bar is 40 columns wide. The remainder by 220 keeps luma within 16 to
            // 235: bar 7 in row 239 of 240 gives 189 + 39 = 228, which wraps to 8 and is stored as
            // 24.
            const int bar = column * 8 / width;
            picture.y[row * width + column] =
                static_cast<uint8_t>(16 + (bar * 27 + row * 40 / height) % 220);
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int column = 0; column < width / 2; ++column) {
            // Chroma has half the columns, hence 16 instead of 8: at width 320, chroma column 20
            // and luma column 40 both start bar 1, so the edges line up.
            const int bar = column * 16 / width;
            picture.u[row * width / 2 + column] = static_cast<uint8_t>(64 + bar * 16);
            picture.v[row * width / 2 + column] = static_cast<uint8_t>(200 - bar * 12);
        }
    }
    return picture;
}

// The picture must have the configured size, which is not checked here. Rows are copied one at a
// time because the encoder's strides may exceed the width, while the source rows are packed.
void Encode(H264Encoder& encoder, const I420Picture& picture, int64_t pts) {
    const I420Planes planes = encoder.BeginPicture();
    for (int row = 0; row < picture.height; ++row) {
        std::copy_n(&picture.y[row * picture.width], picture.width,
                    planes.y + row * planes.stride_y);
    }
    for (int row = 0; row < picture.height / 2; ++row) {
        std::copy_n(&picture.u[row * picture.width / 2], picture.width / 2,
                    planes.u + row * planes.stride_u);
        std::copy_n(&picture.v[row * picture.width / 2], picture.width / 2,
                    planes.v + row * planes.stride_v);
    }
    encoder.EncodePicture(pts);
}

std::vector<MediaPacket> Packets(const std::vector<SinkEvent>& events) {
    std::vector<MediaPacket> packets;
    for (const SinkEvent& event : events) {
        if (!event.isConfig) {
            packets.push_back(event.packet);
        }
    }
    return packets;
}

// The software encoders, each on its own: the packaging rules hold for every one.
class SoftwareEncoder : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(H264Encoder, SoftwareEncoder,
                         ::testing::Values("libx264", kOpenH264Candidate));

// Slice NAL units (types 1 to 5) in an Annex B access unit.
int SliceCount(const std::vector<uint8_t>& unit) {
    int slices = 0;
    // Written as i + 3 < size so that a unit shorter than four bytes ends the loop at once; size()
    // - 3 would wrap around.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        // Matches the three-byte start code and also the tail of the four-byte one, so either form
        // counts once.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const int type = unit[i + 3] & 0x1F;
            slices += type >= 1 && type <= 5 ? 1 : 0;
            i += 2;
        }
    }
    return slices;
}

TEST_P(SoftwareEncoder, SendsConfigFirstThenAKeyFrameAndAStillPictureDecodesFaithfully) {
    RecordingSink sink;
    H264Encoder encoder(&sink, {GetParam()});
    encoder.Configure(SmallConfig());
    EXPECT_EQ(encoder.EncoderName(), GetParam());
    const I420Picture pattern = TestPattern(320, 240);
    for (int frame = 0; frame < 10; ++frame) {
        Encode(encoder, pattern, 1'000'000 + frame * 16'667);
    }
    encoder.Drain();

    const std::vector<SinkEvent> events = sink.Events();
    ASSERT_GE(events.size(), 2u);
    ASSERT_TRUE(events[0].isConfig);
    EXPECT_EQ(events[0].config.width, 320);
    EXPECT_EQ(events[0].config.height, 240);
    EXPECT_EQ(events[0].config.rotation, 0);
    ASSERT_GE(events[0].config.sps.size(), 5u);
    // Index 4 is the NAL header behind a four-byte start code. Its low five bits are the type: 7
    // for the SPS here, 8 for the PPS below.
    EXPECT_EQ(events[0].config.sps[4] & 0x1F, 7);
    EXPECT_EQ(events[0].config.sps[5], 66) << "Baseline profile";
    EXPECT_NE(events[0].config.sps[6] & 0x40, 0) << "constrained (constraint_set1)";
    EXPECT_EQ(events[0].config.pps[4] & 0x1F, 8);

    const std::vector<MediaPacket> packets = Packets(events);
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_TRUE(packets[0].key_frame);
    int64_t previousPts = -1;
    for (const MediaPacket& packet : packets) {
        EXPECT_EQ(packet.kind, MediaKind::kVideo);
        EXPECT_TRUE(HasSliceNal(packet.data));
        EXPECT_TRUE(StartsWithStartCode(packet.data));
        EXPECT_GT(packet.pts, previousPts);
        previousPts = packet.pts;
    }
    EXPECT_EQ(packets[0].pts, 1'000'000);
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_FALSE(packets[i].key_frame) << i;
    }
    // Several slices, so that a receiver can decode one picture on several threads.
    EXPECT_GE(SliceCount(packets[0].data), 2);
    // The last of ten identical pictures is compared. 35 dB allows a mean squared error of about
    // 20.6, or roughly 4.5 levels per sample.
    EXPECT_GE(testing::Psnr(DecodeLastPicture(events), pattern), 35.0);
}

TEST_P(SoftwareEncoder, KeyFrameEveryGopLengthPictures) {
    RecordingSink sink;
    H264Encoder encoder(&sink, {GetParam()});
    encoder.Configure({320, 240, 60, 8'000'000, 4});
    const I420Picture pattern = TestPattern(320, 240);
    for (int frame = 0; frame < 9; ++frame) {
        Encode(encoder, pattern, 1'000 + frame * 16'667);
    }
    // No Drain here: nine packets must have arrived by the time the ninth Encode returns, so the
    // encoder may not hold pictures back.
    const std::vector<MediaPacket> packets = Packets(sink.Events());
    ASSERT_EQ(packets.size(), 9u);
    for (size_t i = 0; i < packets.size(); ++i) {
        // With an interval of 4, pictures 0, 4 and 8 are key frames. The flag and the IDR unit in
        // the data are checked separately, as they could disagree.
        EXPECT_EQ(packets[i].key_frame, i % 4 == 0) << i;
        EXPECT_EQ(HasIdrNal(packets[i].data), i % 4 == 0) << i;
    }
}

TEST(H264Encoder, InvalidConfigurationThrowsAndKeepsTheStreamGoing) {
    RecordingSink sink;
    H264Encoder encoder(&sink);
    encoder.Configure(SmallConfig());
    // One bad value per row: an odd width, then a zero in each place but the height.
    const H264EncoderConfig invalid[] = {
        {321, 240, 60, 8'000'000, 60}, {0, 240, 60, 8'000'000, 60},  {320, 240, 0, 8'000'000, 60},
        {320, 240, 60, 0, 60},         {320, 240, 60, 8'000'000, 0},
    };
    for (const H264EncoderConfig& config : invalid) {
        EXPECT_THROW(encoder.Configure(config), std::invalid_argument);
    }
    Encode(encoder, TestPattern(320, 240), 10);
    EXPECT_EQ(Packets(sink.Events()).size(), 1u);
    EXPECT_EQ(sink.Events()[0].config.width, 320);
}

TEST_P(SoftwareEncoder, RefusedConfigDeliversNothingAndForcesKeyFramesUntilAccepted) {
    RecordingSink sink;
    sink.SetAnswers(false, true);
    H264Encoder encoder(&sink, {GetParam()});
    encoder.Configure(SmallConfig());
    const I420Picture pattern = TestPattern(320, 240);
    for (int frame = 0; frame < 3; ++frame) {
        Encode(encoder, pattern, 100 + frame);
    }
    std::vector<SinkEvent> events = sink.Events();
    // Three events and no packets: each output offers the config again, and its packet is dropped
    // while the config is refused.
    EXPECT_EQ(events.size(), 3u) << "one config attempt per output";
    EXPECT_TRUE(Packets(events).empty());

    sink.SetAnswers(true, true);
    sink.Clear();
    Encode(encoder, pattern, 200);
    Encode(encoder, pattern, 201);
    events = sink.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].isConfig);
    EXPECT_TRUE(events[1].packet.key_frame) << "the output after refusals is a key frame";
    EXPECT_FALSE(events[2].packet.key_frame);
}

TEST_P(SoftwareEncoder, KeyFrameOnRequestAndAgainAfterARefusedKeyFrame) {
    RecordingSink sink;
    H264Encoder encoder(&sink, {GetParam()});
    encoder.Configure(SmallConfig());
    const I420Picture pattern = TestPattern(320, 240);
    for (int frame = 0; frame < 3; ++frame) {
        Encode(encoder, pattern, 100 + frame);
    }
    encoder.RequestKeyFrame();
    Encode(encoder, pattern, 110);
    std::vector<MediaPacket> packets = Packets(sink.Events());
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_FALSE(packets[2].key_frame);
    EXPECT_TRUE(packets[3].key_frame);
    EXPECT_TRUE(HasIdrNal(packets[3].data));

    // The sink refuses everything: a refused key frame asks for the next one.
    sink.SetAnswers(true, false);
    // RecordingSink also stores what it refuses, so the refused packets are counted below: 120 is
    // the requested key frame, 121 follows its refusal, and 122 follows the refusal of 121.
    sink.Clear();
    encoder.RequestKeyFrame();
    Encode(encoder, pattern, 120);
    Encode(encoder, pattern, 121);
    sink.SetAnswers(true, true);
    Encode(encoder, pattern, 122);
    packets = Packets(sink.Events());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_TRUE(packets[0].key_frame);
    EXPECT_TRUE(packets[1].key_frame);
    EXPECT_TRUE(packets[2].key_frame) << "the second refused key frame asked for this one";
}

TEST_P(SoftwareEncoder, ReconfigurationSendsANewConfigAndAKeyFrame) {
    RecordingSink sink;
    H264Encoder encoder(&sink, {GetParam()});
    encoder.Configure(SmallConfig());
    Encode(encoder, TestPattern(320, 240), 100);
    Encode(encoder, TestPattern(320, 240), 101);
    sink.Clear();
    encoder.Configure(SmallConfig(160, 120));
    Encode(encoder, TestPattern(160, 120), 102);
    const std::vector<SinkEvent> events = sink.Events();
    // Exactly two events: nothing of the 320x240 stream turns up after the new Configure.
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].isConfig);
    EXPECT_EQ(events[0].config.width, 160);
    EXPECT_EQ(events[0].config.height, 120);
    EXPECT_TRUE(events[1].packet.key_frame);
}

TEST(H264Encoder, SkipsCandidatesThatCannotOpen) {
    RecordingSink sink;
    H264Encoder fallback(&sink, {"h264_vaapi", "no_such_encoder", "libx264"});
    fallback.Configure(SmallConfig());
    EXPECT_EQ(fallback.EncoderName(), "libx264");

    H264Encoder none(&sink, {"no_such_encoder"});
    try {
        none.Configure(SmallConfig());
        // FAIL returns from the test instead of throwing, so the handler below does not see it.
        FAIL() << "configured without an encoder";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no usable H.264 encoder is installed");
    }
    const std::vector<std::string> defaults = DefaultH264EncoderCandidates();
    // The order is the order of preference, and the last check relies on libx264 being at index 3.
    EXPECT_EQ(defaults, (std::vector<std::string>{"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264",
                                                  kOpenH264Candidate, "libopenh264"}));
    H264Encoder byDefault(&sink);  // no GPU encoders on the test machines
    byDefault.Configure(SmallConfig());
    EXPECT_EQ(byDefault.EncoderName(), defaults[3]);
}

}  // namespace
}  // namespace nimbrel
