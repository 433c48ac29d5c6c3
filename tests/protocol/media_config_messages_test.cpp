/*
 * Covers the payloads that describe a video or audio stream: fixed-width fields, byte lengths,
 * then the decoder data itself. Building is checked against fixed bytes, field ranges and the
 * total size. VIDEO_CONFIG has two readers with different manners: ReadScreenViewConfig returns an
 * empty result for a payload it cannot use, while ParseVideoConfig raises a ProtocolError and also
 * checks the rotation. Lengths taken from the wire get most of the attention, because a wrong one
 * would send a reader past the end of the payload.
 */
#include "protocol/media_config_messages.h"

#include <gtest/gtest.h>

#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::ProtocolErrorText;

const Bytes kSps = Hex("00000001 6742C01F");
const Bytes kPps = Hex("00000001 68CE3C80");

TEST(VideoConfig, EncodesSizesRotationAndParameterSets) {
    // The head is 16 bytes: width, height and rotation as 16-bit values (0F00 is 3840, 0870 is
    // 2160, 010E is 270), a zero 16-bit word, then the SPS and PPS lengths as 32-bit values, here
    // 8 each.
    EXPECT_EQ(BuildVideoConfig(3840, 2160, 270, kSps, kPps),
              Concat({Hex("0F00 0870 010E 0000 00000008 00000008"), kSps, kPps}));
}

struct VideoBuildCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t rotation_deg;
    std::size_t sps_size;
    std::size_t pps_size;
    const char* error;
};

class VideoConfigBuild : public ::testing::TestWithParam<VideoBuildCase> {};

TEST_P(VideoConfigBuild, ChecksFieldsInOrder) {
    const auto& c = GetParam();
    // Filler bytes suffice, since the rows vary the sizes of the parameter sets and not their
    // content.
    const Bytes sps(c.sps_size, 0x67);
    const Bytes pps(c.pps_size, 0x68);
    EXPECT_EQ(
        ProtocolErrorText([&] { BuildVideoConfig(c.width, c.height, c.rotation_deg, sps, pps); }),
        c.error);
}

constexpr const char* kOk = "<no error>";
constexpr const char* kSize = "invalid coded size";
constexpr const char* kRotation = "invalid display rotation";
constexpr const char* kTooLarge = "video configuration is too large";

// The limit covers the whole payload: 16 + 4'194'284 + 4 is 4'194'304, the most the frame header
// allows for video, and one more byte fails. Width 65'536 + 1280 would turn into a valid 1280 if
// cut to 16 bits, so the range has to be checked before narrowing. Rows with two faults fix the
// order: size, then rotation, then total length.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoConfigBuild,
    ::testing::Values(VideoBuildCase{"smallest", 1, 1, 0, 1, 1, kOk},
                      VideoBuildCase{"rotation90", 1280, 720, 90, 1, 1, kOk},
                      VideoBuildCase{"rotation180", 1280, 720, 180, 1, 1, kOk},
                      VideoBuildCase{"width0", 0, 720, 0, 1, 1, kSize},
                      VideoBuildCase{"width3841", 3841, 2160, 0, 1, 1, kSize},
                      VideoBuildCase{"height0", 1280, 0, 0, 1, 1, kSize},
                      VideoBuildCase{"height2161", 3840, 2161, 0, 1, 1, kSize},
                      VideoBuildCase{"widthAbove16Bits", 65'536 + 1280, 720, 0, 1, 1, kSize},
                      VideoBuildCase{"sizeBeforeRotation", 3841, 2160, 45, 1, 1, kSize},
                      VideoBuildCase{"rotation45", 1280, 720, 45, 1, 1, kRotation},
                      VideoBuildCase{"rotation360", 1280, 720, 360, 1, 1, kRotation},
                      VideoBuildCase{"rotationBeforeLength", 1280, 720, 45, 4'194'304, 1,
                                     kRotation},
                      VideoBuildCase{"fillsLimit", 1280, 720, 0, 4'194'284, 4, kOk},
                      VideoBuildCase{"oneAboveLimit", 1280, 720, 0, 4'194'285, 4, kTooLarge}),
    testing::CaseName{});

// width, height, rotation, A, B as a received VIDEO_CONFIG head.
Bytes ViewHead(const char* fields) {
    return Hex(fields);
}

struct ScreenViewCase {
    const char* name;
    Bytes payload;
    bool valid;
    Bytes sps;  // expected, when valid
    Bytes pps;
};

class ScreenViewConfigRead : public ::testing::TestWithParam<ScreenViewCase> {};

TEST_P(ScreenViewConfigRead, IgnoresUnusablePayloads) {
    const auto config = ReadScreenViewConfig(GetParam().payload);
    // ASSERT ends the test on a mismatch, so a result that should have been empty is not compared
    // with the row's empty SPS and PPS.
    ASSERT_EQ(config.has_value(), GetParam().valid);
    if (config) {
        EXPECT_EQ(config->sps, GetParam().sps);
        EXPECT_EQ(config->pps, GetParam().pps);
    }
}

// Start codes of three or four bytes are kept as sent, and a bare NAL unit such as 6742 gains
// 00000001 in front. Both sets must be non-empty, and head plus lengths must equal the payload
// size exactly, so one byte more or less refuses it. Width and height must not be zero, but are
// otherwise unchecked, as is the rotation: 002D, or 45 degrees, passes here. In bothLengthsWrap
// the lengths add up to 1 modulo 2^32, which with the head would match the 17 bytes present.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenViewConfigRead,
    ::testing::Values(
        ScreenViewCase{"longStartCodes", BuildVideoConfig(1920, 1080, 0, kSps, kPps), true, kSps,
                       kPps},
        ScreenViewCase{"shortStartCodeKept",
                       Concat({ViewHead("0780 0438 0000 0000 00000004 00000004"),
                               Hex("000001 67  000001 68")}),
                       true, Hex("00000167"), Hex("00000168")},
        ScreenViewCase{"bareNalUnitsGetStartCode",
                       Concat({ViewHead("0780 0438 0000 0000 00000002 00000001"), Hex("6742 68")}),
                       true, Hex("00000001 6742"), Hex("00000001 68")},
        ScreenViewCase{"fieldsNotRangeChecked",
                       Concat({ViewHead("FFFF FFFF 002D 0000 00000001 00000001"), Hex("67 68")}),
                       true, Hex("00000001 67"), Hex("00000001 68")},
        ScreenViewCase{"ppsEmpty",
                       Concat({ViewHead("0780 0438 0000 0000 00000002 00000000"), Hex("6742")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"spsEmpty",
                       Concat({ViewHead("0780 0438 0000 0000 00000000 00000002"), Hex("68CE")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"trailingByte",
                       Concat({BuildVideoConfig(1920, 1080, 0, kSps, kPps), Hex("00")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"missingByte",
                       Concat({ViewHead("0780 0438 0000 0000 00000002 00000002"), Hex("6742 68")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"widthZero",
                       Concat({ViewHead("0000 0438 0000 0000 00000001 00000001"), Hex("67 68")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"heightZero",
                       Concat({ViewHead("0780 0000 0000 0000 00000001 00000001"), Hex("67 68")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{
            "shorterThanHead", Hex("0780 0438 0000 0000 00000001 000000"), false, {}, {}},
        // 16 + 0xFFFFFFFF + 2 is 17 modulo 2^32: a 32-bit sum would accept this
        // 17-byte payload and read four gigabytes past its end.
        ScreenViewCase{"lengthSumWrapsAround32Bits",
                       Concat({ViewHead("0780 0438 0000 0000 FFFFFFFF 00000002"), Hex("67")}),
                       false,
                       {},
                       {}},
        ScreenViewCase{"bothLengthsWrap",
                       Concat({ViewHead("0780 0438 0000 0000 80000000 80000001"), Hex("67")}),
                       false,
                       {},
                       {}}),
    testing::CaseName{});

TEST(VideoConfig, ReceiverParsesWhatTheSenderBuilds) {
    const auto config = ParseVideoConfig(BuildVideoConfig(1366, 768, 180, kSps, kPps));
    EXPECT_EQ(config.width, 1366);
    EXPECT_EQ(config.height, 768);
    EXPECT_EQ(config.rotation_deg, 180);
    // The start codes survive the round trip: the parsed sets equal the input, including the
    // leading 00000001.
    EXPECT_EQ(config.sps, kSps);
    EXPECT_EQ(config.pps, kPps);
}

TEST(VideoConfig, ReceiverRefusesBadConfigs) {
    // The same wrapping lengths that ReadScreenViewConfig ignores raise an error here. The second
    // payload is laid out correctly, so its rotation of 45 (002D) is what gets reported.
    const Bytes wrapped = Concat({ViewHead("0780 0438 0000 0000 FFFFFFFF 00000002"), Hex("67")});
    EXPECT_EQ(ProtocolErrorText([&] { ParseVideoConfig(wrapped); }), "malformed VIDEO_CONFIG");
    const Bytes rotated = Concat({ViewHead("0780 0438 002D 0000 00000001 00000001"), Hex("6768")});
    EXPECT_EQ(ProtocolErrorText([&] { ParseVideoConfig(rotated); }), kRotation);
}

TEST(AudioConfig, EncodesRateChannelsAndDecoderConfig) {
    // The head is 12 bytes: a 32-bit rate (BB80 is 48'000), a 16-bit channel count, a zero 16-bit
    // word and a 32-bit length.
    EXPECT_EQ(BuildAudioConfig(48'000, 2, Hex("1190")), Hex("0000BB80 0002 0000 00000002 1190"));
}

TEST(AudioConfig, RefusesZeroesAndOversizedConfig) {
    constexpr const char* kInvalid = "invalid audio configuration";
    // 12 + 262'132 is 262'144, the payload limit that the frame header sets for audio, so one more
    // byte must be refused at build time.
    EXPECT_EQ(BuildAudioConfig(48'000, 2, Bytes(262'132)).size(), 262'144u);
    EXPECT_EQ(ProtocolErrorText([] { BuildAudioConfig(48'000, 2, Bytes(262'133)); }), kInvalid);
    EXPECT_EQ(ProtocolErrorText([] { BuildAudioConfig(0, 2, Hex("1190")); }), kInvalid);
    EXPECT_EQ(ProtocolErrorText([] { BuildAudioConfig(48'000, 0, Hex("1190")); }), kInvalid);
}

TEST(AudioConfig, ReceiverParsesWhatTheSenderBuilds) {
    const auto config = ParseAudioConfig(BuildAudioConfig(44'100, 1, Hex("1208")));
    EXPECT_EQ(config.sample_rate_hz, 44'100u);
    EXPECT_EQ(config.channel_count, 1);
    EXPECT_EQ(config.decoder_config, Hex("1208"));
    // The length claims 0xFFFFFFFF bytes where one follows, which is a layout fault and reported
    // as malformed.
    EXPECT_EQ(ProtocolErrorText([] { ParseAudioConfig(Hex("0000BB80 0002 0000 FFFFFFFF 11")); }),
              "malformed AUDIO_CONFIG");
    // Here the length of zero agrees with the 12 bytes present, so the layout holds and the zero
    // rate is refused as an invalid value, with the builder's own error text.
    EXPECT_EQ(ProtocolErrorText([] { ParseAudioConfig(Hex("00000000 0002 0000 00000000")); }),
              "invalid audio configuration");
}

}  // namespace
}  // namespace nimbrel::protocol
