/*
 * Feeds generated PCM to the AAC encoder, records what reaches its sink and, for the sound itself,
 * decodes the packets again and measures the tone. The order in each stream is Configure, PushPcm,
 * Drain and only then Take, because Drain brings out the samples still held back in the encoder.
 * Timestamps are in microseconds and follow the input's clock. Exact bytes are not compared for
 * the packets: the codec is lossy, so level and frequency are checked within tolerances.
 */
#include "media/codec/aac_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../support/aac_tone.h"
#include "../support/recording_sink.h"

namespace nimbrel {
namespace {

using testing::RecordingSink;

// The input rate differs from the encoder's 48 kHz output, so tests using this format also cover
// resampling.
constexpr PcmFormat kS16Stereo44k{44100, 2, PcmSampleFormat::kS16};
// Far from zero, so timestamps counted from the start of the stream and not from the input clock
// would stand out. It also leaves room for the packets that lie before the first input stamp.
constexpr int64_t kStartUs = 5'000'000'000;

std::vector<std::vector<uint8_t>> FramesOf(const RecordingSink::Snapshot& recorded) {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& packet : recorded.packets) {
        frames.push_back(packet.data);
    }
    return frames;
}

// Feeds `seconds` of a 1 kHz tone in 10 ms chunks stamped on an exact timeline.
void PushTone(AacEncoder& encoder, double seconds, double amplitude) {
    // 441 frames at 44.1 kHz are exactly 10 ms, which matches the 10'000 microsecond step of the
    // stamps, so no gap or overlap builds up.
    const size_t chunkFrames = 441;
    const auto chunks = static_cast<size_t>(seconds * 100);
    for (size_t i = 0; i < chunks; ++i) {
        // The offset ties the sine's phase to its place in the stream, so the chunks join into one
        // continuous tone.
        const auto pcm =
            testing::SineS16Stereo(1000, amplitude, 44100, chunkFrames, i * chunkFrames);
        encoder.PushPcm({reinterpret_cast<const uint8_t*>(pcm.data()), chunkFrames,
                         kStartUs + static_cast<int64_t>(i) * 10'000});
    }
}

TEST(AacEncoder, RefusesSettingsOtherThan48kStereo128k) {
    struct Case {
        const char* name;
        PcmFormat input;
        // {} stands for the default settings, which Configure accepts in the other tests. In the
        // last three rows only the input format can therefore be the cause of the refusal.
        AudioEncoderSettings settings;
    };
    const Case cases[] = {
        {"44.1 kHz output", kS16Stereo44k, {44100, 2, 128000}},
        {"mono output", kS16Stereo44k, {48000, 1, 128000}},
        {"96 kbit/s", kS16Stereo44k, {48000, 2, 96000}},
        {"input without rate", {0, 2, PcmSampleFormat::kS16}, {}},
        {"input without channels", {48000, 0, PcmSampleFormat::kF32}, {}},
        {"unknown sample format", {48000, 2, static_cast<PcmSampleFormat>(9)}, {}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        AacEncoder encoder(&sink);
        try {
            encoder.Configure(c.input, c.settings);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "unsupported audio encoder settings") << c.name;
        }
        // A refused Configure must not have announced a stream to the sink.
        EXPECT_TRUE(sink.Take().audioConfigs.empty()) << c.name;
    }
}

// A call in the wrong order gives logic_error, bad data gives invalid_argument. The first push
// holds no frames and still throws, so the missing configuration is noticed before the empty
// packet is. Once configured, null data is accepted with zero frames but refused with ten.
TEST(AacEncoder, PushBeforeConfigureAndNullDataAreRefused) {
    RecordingSink sink;
    AacEncoder encoder(&sink);
    try {
        encoder.PushPcm({nullptr, 0, kStartUs});
        FAIL() << "push before Configure accepted";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "audio encoder is not configured");
    }
    encoder.Configure(kS16Stereo44k, {});
    encoder.PushPcm({nullptr, 0, kStartUs});  // nothing to do
    try {
        encoder.PushPcm({nullptr, 10, kStartUs});
        FAIL() << "null data accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "audio packet data is null");
    }
    EXPECT_TRUE(sink.Take().packets.empty());
}

TEST(AacEncoder, ToneSurvivesTheRoundTripAndPtsFollowTheInputClock) {
    RecordingSink sink;
    AacEncoder encoder(&sink);
    encoder.Configure(kS16Stereo44k, {});
    PushTone(encoder, 1.0, 0.5);
    encoder.Drain();

    const auto recorded = sink.Take();
    ASSERT_EQ(recorded.audioConfigs.size(), 1u);
    EXPECT_EQ(recorded.audioConfigs[0].sample_rate, 48000u);
    EXPECT_EQ(recorded.audioConfigs[0].channels, 2u);
    EXPECT_EQ(recorded.audioConfigs[0].config, (std::vector<uint8_t>{0x11, 0x90}));
    // Decoders need the configuration first, so no packet may have reached the sink before it.
    EXPECT_EQ(recorded.packetsBeforeConfig[0], 0u);

    // One second at 48 kHz is 46.9 frames; with the encoder's priming frame and the
    // drained rest that is 48 or 49 packets.
    ASSERT_GE(recorded.packets.size(), 48u);
    EXPECT_LE(recorded.packets.size(), 49u);
    // The encoder's one frame of priming puts the first packet one frame before the input.
    EXPECT_NEAR(recorded.packets[0].pts, kStartUs - AacEncoder::kFrameDurationUs, 2);
    for (size_t i = 1; i < recorded.packets.size(); ++i) {
        const auto& packet = recorded.packets[i];
        EXPECT_EQ(packet.kind, MediaKind::kAudio);
        EXPECT_FALSE(packet.key_frame);
        // A frame of 1024 samples at 48 kHz lasts 21333.33 microseconds. Stamps are whole numbers,
        // so the distance between two packets may be off by one.
        EXPECT_NEAR(packet.pts - recorded.packets[i - 1].pts, AacEncoder::kFrameDurationUs, 1) << i;
    }

    const auto left = testing::DecodeAacLeft(recorded.audioConfigs[0].config, FramesOf(recorded));
    const auto tone = testing::MeasureTone(left, 48000, 4096);
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 2.0);
    // The RMS of a sine is its amplitude divided by the square root of two: 0.5 gives about 0.354,
    // so 0.324 to 0.384 passes.
    EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.03);
}

TEST(AacEncoder, EightChannelFloatAt44kIsMixedDownAndResampled) {
    RecordingSink sink;
    AacEncoder encoder(&sink);
    const PcmFormat surround{44100, 8, PcmSampleFormat::kF32};
    encoder.Configure(surround, {});
    // A tenth of a second at 44.1 kHz, or 4800 samples after resampling.
    const size_t frames = 4410;
    const auto stereo = testing::SineS16Stereo(1000, 0.5, 44100, frames, 0);
    // Seven of the eight channels stay at zero.
    std::vector<float> pcm(frames * 8, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        // Takes the left sample of each stereo pair, scales it from 16-bit to the float range and
        // puts it in the first of the frame's eight slots.
        pcm[i * 8] = stereo[i * 2] / 32767.0f;  // front left only
    }
    // The count is in frames, not samples: 4410 here, although the buffer holds 35280 floats.
    encoder.PushPcm({reinterpret_cast<const uint8_t*>(pcm.data()), frames, kStartUs});
    encoder.Drain();
    const auto recorded = sink.Take();
    const auto left = testing::DecodeAacLeft(recorded.audioConfigs[0].config, FramesOf(recorded));
    const auto tone = testing::MeasureTone(left, 48000, 2048);
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 5.0);
    // Only a lower bound, since the level depends on the weights of the mixdown. It shows that the
    // front left channel was not lost.
    EXPECT_GT(tone.rms, 0.1);
}

TEST(AacEncoder, SilentChunkIsEncodedAsSilenceOfItsLength) {
    RecordingSink sink;
    AacEncoder encoder(&sink);
    encoder.Configure(kS16Stereo44k, {});
    // Null data with a frame count is allowed here because the packet is marked silent; the same
    // without the mark is refused. 44100 input frames are one second, hence 48000 samples at the
    // output.
    encoder.PushPcm({nullptr, 44100, kStartUs, PcmSilence::kSilent});
    encoder.Drain();
    const auto recorded = sink.Take();
    const auto left = testing::DecodeAacLeft(recorded.audioConfigs[0].config, FramesOf(recorded));
    // 48000 samples plus the priming frame, rounded up to whole frames.
    EXPECT_GE(left.size(), 48000u + 1024u);
    // The upper limit catches silence that comes out longer than the input asked for.
    EXPECT_LT(left.size(), 48000u + 3 * 1024u);
    EXPECT_LT(testing::MeasureTone(left, 48000, 0).rms, 1e-4);
}

// Each step pushes 8820 frames, which is 200 ms. A second stamp 400 ms in the past therefore lies
// before audio that was already taken in, yet the packet stamps may neither repeat nor go back.
TEST(AacEncoder, PtsStayStrictlyRisingAcrossClockJumpsAndBreaks) {
    struct Step {
        int64_t timestampUs;
        PcmContinuity continuity;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"stamp jumps back", {{kStartUs, {}}, {kStartUs - 400'000, {}}, {kStartUs - 300'000, {}}}},
        {"break stamped in the past",
         {{kStartUs, {}},
          {kStartUs - 400'000, PcmContinuity::kBroken},
          {kStartUs, PcmContinuity::kBroken}}},
        {"break stamped ahead", {{kStartUs, {}}, {kStartUs + 900'000, PcmContinuity::kBroken}}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        AacEncoder encoder(&sink);
        encoder.Configure(kS16Stereo44k, {});
        for (const auto& step : c.steps) {
            const auto pcm = testing::SineS16Stereo(1000, 0.3, 44100, 8820, 0);
            encoder.PushPcm({reinterpret_cast<const uint8_t*>(pcm.data()), 8820, step.timestampUs,
                             PcmSilence::kData, step.continuity});
        }
        encoder.Drain();
        const auto recorded = sink.Take();
        ASSERT_FALSE(recorded.packets.empty()) << c.name;
        for (size_t i = 1; i < recorded.packets.size(); ++i) {
            EXPECT_GT(recorded.packets[i].pts, recorded.packets[i - 1].pts)
                << c.name << " packet " << i;
        }
        // Only the "break stamped ahead" row passes this test, with its last stamp at 900 ms; the
        // other rows end at -300 ms and 0. Its first chunk covers just 200 ms, so the last packet
        // can reach 900 ms only if the break moved the timeline.
        if (c.steps.back().timestampUs > kStartUs + 500'000) {
            // A break stamped ahead moves the timeline forward with it.
            EXPECT_GE(recorded.packets.back().pts, c.steps.back().timestampUs) << c.name;
        }
    }
}

TEST(AacEncoder, ConfigureAgainStartsAFreshStream) {
    RecordingSink sink;
    AacEncoder encoder(&sink);
    encoder.Configure(kS16Stereo44k, {});
    PushTone(encoder, 0.2, 0.5);
    encoder.Drain();
    // The second stream also changes rate and sample format, so nothing set up for the first input
    // can be carried over unnoticed.
    encoder.Configure({48000, 2, PcmSampleFormat::kF32}, {});
    std::vector<float> pcm(4800 * 2, 0.25f);
    encoder.PushPcm({reinterpret_cast<const uint8_t*>(pcm.data()), 4800, kStartUs + 1'000'000});
    encoder.Drain();
    const auto recorded = sink.Take();
    ASSERT_EQ(recorded.audioConfigs.size(), 2u);
    // The count on the right was taken when the second configuration arrived, so a larger total
    // proves that packets followed it.
    EXPECT_GT(recorded.packets.size(), recorded.packetsBeforeConfig[1]);
}

}  // namespace
}  // namespace nimbrel
