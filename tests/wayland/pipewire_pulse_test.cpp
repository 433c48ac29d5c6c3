// The system-sound capture, unchanged, against PipeWire's PulseAudio server (the sound
// server of Wayland desktops), inside the desktop that wayland_stack.sh starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../audio/pulse_server.h"
#include "../support/aac_tone.h"
#include "../support/recorded_audio.h"
#include "../support/recording_sink.h"
#include "platform/linux/pulse_audio_capture.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using testing::DecodeConfiguration;
using testing::HasConfigs;
using testing::RecordingSink;

constexpr auto kPatience = 10s;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

TEST(PipeWirePulseTest, CapturesTheDefaultSinkAndFollowsItWhenItChanges) {
    const char* server = std::getenv("PULSE_SERVER");
    ASSERT_NE(server, nullptr) << "run inside wayland_stack.sh";
    const char* folder = std::getenv("QUILLORA_STACK_DIR");
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(Shell("pactl load-module module-null-sink sink_name=toneA >/dev/null && "
                    "pactl load-module module-null-sink sink_name=toneB >/dev/null && "
                    "pactl set-default-sink toneA"),
              0);
    const auto play = [&](const std::string& sink, double frequencyHz, double seconds) {
        const std::string wav = std::string(folder) + "/tone.wav";
        testing::WriteSineWav(wav, frequencyHz, 0.5, 48000, seconds);
        // A deep playback buffer: a starved player would chop the tone by itself.
        ASSERT_EQ(Shell("paplay --latency-msec=1000 --device=" + sink + " '" + wav + "'"), 0);
    };

    RecordingSink sink;
    PulseAudioCapture capture(&sink, server);
    capture.Start();
    ASSERT_TRUE(HasConfigs(sink, 1, 5, kPatience));
    // Long tones: a cycle the starved graph still misses splits a tone, and the longer
    // piece is measured.
    play("toneA", 1000, 1.6);
    play("toneB", 3000, 0.4);  // not the default: must not be heard
    ASSERT_EQ(Shell("pactl set-default-sink toneB"), 0);
    ASSERT_TRUE(HasConfigs(sink, 2, 5, kPatience));
    play("toneB", 2000, 1.6);
    capture.Stop();

    const auto recorded = sink.Take();
    ASSERT_EQ(recorded.audioConfigs.size(), 2u);
    for (size_t i = 1; i < recorded.packets.size(); ++i) {
        ASSERT_GT(recorded.packets[i].pts, recorded.packets[i - 1].pts) << "packet " << i;
    }
    const double expectedHz[] = {1000, 2000};
    for (size_t index = 0; index < 2; ++index) {
        const auto tone = testing::LongestLoudRun(DecodeConfiguration(recorded, index), 0.1);
        ASSERT_GT(tone.size(), 48000u / 2) << "configuration " << index << " carries no tone";
        const auto measure = testing::MeasureTone(tone, 48000, 0);
        EXPECT_NEAR(measure.frequencyHz, expectedHz[index], 10) << "configuration " << index;
        EXPECT_NEAR(measure.rms, 0.5 / std::sqrt(2.0), 0.05) << "configuration " << index;
    }
}

}  // namespace
}  // namespace nimbrel
