/*
 * Runs PulseAudioCapture against a private PulseAudio daemon and looks at what reaches a
 * RecordingSink. Each time the capture opens a source, the sink gets a new audio configuration, so
 * the tests wait for a configuration count to learn that a switch or reconnect has happened. Tones
 * of known pitch then show which sink was recorded. The daemon tests are skipped where its
 * programs are not installed; the last test needs no daemon.
 */
#include "platform/linux/pulse_audio_capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/aac_tone.h"
#include "../support/recorded_audio.h"
#include "../support/recording_sink.h"
#include "pulse_server.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using testing::DecodeConfiguration;
using testing::PulseServer;
using testing::RecordingSink;

constexpr auto kPatience = 10s;  // generous: the suite also runs under sanitizers

// Adds user and system time over all threads of the process, so the capture's own thread is
// counted too.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool HasConfigs(const RecordingSink& sink, size_t configs, size_t packetsAfterLast = 0) {
    return testing::HasConfigs(sink, configs, packetsAfterLast, kPatience);
}

class PulseAudioCaptureTest : public ::testing::Test {
  protected:
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can count
    // on a live daemon.
    void SetUp() override {
        if (!PulseServer::Available()) {
            GTEST_SKIP() << "pulseaudio, pactl or paplay is not installed";
        }
        ASSERT_TRUE(server_.Start())
            << "the test PulseAudio daemon did not start; see " << server_.folder();
    }

    // Plays a tone into one sink and returns when it has been played.
    void Play(const std::string& sinkName, double frequencyHz, double seconds) {
        const std::string wav = server_.folder() + "/tone.wav";
        testing::WriteSineWav(wav, frequencyHz, 0.5, 48000, seconds);
        // The client is waited for, so the tone is over when this returns. A failure ends only
        // this helper, not the test that called it.
        ASSERT_EQ(server_.RunClient("paplay", {"--device=" + sinkName, wav}), 0);
    }

    PulseServer server_;
    // The tests hand a pointer to this sink to a local capture, which is destroyed before the
    // fixture's members.
    RecordingSink sink_;
};

TEST_F(PulseAudioCaptureTest, RecordsTheDefaultSinkAndFollowsItWhenItChanges) {
    PulseAudioCapture capture(&sink_, server_.address());
    capture.Start();
    try {
        // The refused second Start must leave the first one running, which the wait for packets
        // below confirms.
        capture.Start();
        ADD_FAILURE() << "second Start accepted";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "audio capture is already running");
    }
    // Five packets after the configuration show that recording is under way; a tone played sooner
    // could lose its beginning.
    ASSERT_TRUE(HasConfigs(sink_, 1, 5));
    Play("sinkA", 1000, 0.8);
    Play("sinkB", 3000, 0.4);  // not the default: must not be heard
    ASSERT_EQ(server_.RunClient("pactl", {"set-default-sink", "sinkB"}), 0);
    // The second configuration marks the switch to sinkB. Only then is the 2000 Hz tone played, so
    // it belongs to configuration 1.
    ASSERT_TRUE(HasConfigs(sink_, 2, 5));
    Play("sinkB", 2000, 0.8);
    capture.Stop();

    const auto recorded = sink_.Take();
    ASSERT_EQ(recorded.audioConfigs.size(), 2u);
    for (const auto& config : recorded.audioConfigs) {
        EXPECT_EQ(config.config, (std::vector<uint8_t>{0x11, 0x90}));
    }
    // Time stamps have to rise strictly through the whole recording, also across the change of
    // configuration.
    for (size_t i = 1; i < recorded.packets.size(); ++i) {
        ASSERT_GT(recorded.packets[i].pts, recorded.packets[i - 1].pts) << "packet " << i;
    }

    struct Expected {
        double frequencyHz;
    };
    const Expected expected[] = {{1000}, {2000}};
    for (size_t index = 0; index < 2; ++index) {
        const auto tone = testing::LongestLoudRun(DecodeConfiguration(recorded, index), 0.1);
        // Checked before measuring, so that pitch and level are not taken from a missing or very
        // short tone.
        ASSERT_GT(tone.size(), 48000u / 2) << "configuration " << index << " carries no tone";
        const auto measure = testing::MeasureTone(tone, 48000, 0);
        EXPECT_NEAR(measure.frequencyHz, expected[index].frequencyHz, 10)
            << "configuration " << index;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so values from about
        // 0.304 to 0.404 pass.
        EXPECT_NEAR(measure.rms, 0.5 / std::sqrt(2.0), 0.05) << "configuration " << index;
    }
}

TEST_F(PulseAudioCaptureTest, VanishedSinkReopensOnTheNewDefault) {
    // On success pactl prints the index of the loaded module, which is needed below to unload this
    // sink.
    const std::string module =
        server_.ClientOutput("pactl", {"load-module", "module-null-sink", "sink_name=sinkC"});
    ASSERT_FALSE(module.empty());
    // The default has to change before the capture starts, so that the first configuration already
    // belongs to sinkC.
    ASSERT_EQ(server_.RunClient("pactl", {"set-default-sink", "sinkC"}), 0);
    PulseAudioCapture capture(&sink_, server_.address());
    capture.Start();
    ASSERT_TRUE(HasConfigs(sink_, 1, 5));
    // The output ends in a newline, which must not become part of the index. Unloading the module
    // removes the sink while it is being recorded.
    ASSERT_EQ(server_.RunClient("pactl", {"unload-module", module.substr(0, module.find('\n'))}),
              0);
    ASSERT_TRUE(HasConfigs(sink_, 2, 5));
    capture.Stop();
    const auto recorded = sink_.Take();
    for (size_t i = 1; i < recorded.packets.size(); ++i) {
        ASSERT_GT(recorded.packets[i].pts, recorded.packets[i - 1].pts) << "packet " << i;
    }
}

TEST_F(PulseAudioCaptureTest, RetriesWhileTheServerIsGoneWithoutSpinning) {
    PulseAudioCapture capture(&sink_, server_.address());
    capture.Start();
    ASSERT_TRUE(HasConfigs(sink_, 1, 5));

    server_.Stop();
    std::this_thread::sleep_for(200ms);  // let the capture notice
    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(1500ms);  // three retries
    const double idleCpu = ProcessCpuSeconds() - cpuBefore;
    // A thread that spins would use close to 1.5 s of CPU time in this interval; the limit of 0.3
    // s is a fifth of that.
    EXPECT_LT(idleCpu, 0.3) << "the audio thread busy-waits while the server is gone";

    // The restarted daemon listens on the same socket path, so the running capture can find it at
    // the address it was given.
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(HasConfigs(sink_, 2, 5));
    capture.Stop();
}

TEST(PulseAudioCapture, StartsAndStopsWithoutAnyServer) {
    RecordingSink sink;
    // Nothing listens at this path. Start must still return normally, and Stop must end the
    // capture although it never connected.
    PulseAudioCapture capture(&sink, "unix:/nonexistent/quillora-test-socket");
    capture.Start();
    std::this_thread::sleep_for(50ms);
    capture.Stop();
    EXPECT_TRUE(sink.Take().audioConfigs.empty());
    capture.Start();  // and it starts again
    capture.Stop();
}

}  // namespace
}  // namespace nimbrel
