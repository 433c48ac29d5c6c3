// A five-second cast of a real display and a tone to a recording receiver: the
// recording holds what was on the screen and what played in the speakers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "../platform/x_test_screen.h"
#include "../support/aac_tone.h"
#include "blinker.h"
#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

using namespace std::chrono_literals;

// Top part: a still colour pattern, compared with the recording. Bottom strip:
// a blinking window that keeps frames coming, with the pointer parked on it.
constexpr ScreenRect kStill{0, 0, 640, 400};
constexpr ScreenRect kStrip{0, 400, 640, 80};

std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
    return ShellOutput("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                       " -of default=nw=1 '" + path + "'");
}

std::vector<double> VideoPacketTimes(const std::string& path) {
    std::istringstream lines(
        ShellOutput("ffprobe -v error -select_streams v:0 -show_entries "
                    "packet=pts_time -of csv=p=0 '" +
                    path + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// PSNR in dB of the RGB bytes `decoded` (rows of 640) against BGRX `grabbed`,
// over the still area only.
double StillAreaPsnr(const std::string& decoded_rgb,
                     const std::vector<std::uint8_t>& grabbed_bgrx) {
    double squared_error = 0;
    std::size_t samples = 0;
    for (int row = 0; row < kStill.height; ++row) {
        for (int column = 0; column < kStill.width; ++column) {
            const std::size_t at = static_cast<std::size_t>(row) * kStill.width + column;
            for (int channel = 0; channel < 3; ++channel) {
                const int expected = grabbed_bgrx[at * 4 + (2 - channel)];
                const int actual = static_cast<std::uint8_t>(decoded_rgb[at * 3 + channel]);
                squared_error += (expected - actual) * (expected - actual);
                ++samples;
            }
        }
    }
    const double mse = squared_error / static_cast<double>(samples);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(EndToEndTest, FiveSecondCastRecordsTheScreenAndTheTone) {
    testing::XTestScreen screen;
    screen.ShowPattern(kStill);
    const Blinker blinker(kStrip);
    screen.WarpPointer(600, 440);
    const std::vector<std::uint8_t> still = screen.Grab(kStill);
    ASSERT_EQ(still.size(), static_cast<std::size_t>(kStill.width * kStill.height * 4));

    const std::string recording = work_dir() + "/cast.mkv";
    auto receiver = StartReceiver("127.0.11.1", {"--record", recording});
    const std::string tone = work_dir() + "/tone.wav";
    testing::WriteSineWav(tone, 1000.0, 0.5, 48000, 2.0);

    CastProcess cast({"cast", "127.0.11.1", "--duration", "5"});
    ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
    // A deep playback buffer: a player starved of the processor (sanitizer builds running
    // side by side) would otherwise underrun and chop the tone before anything records it.
    EXPECT_EQ(pulse().RunClient("paplay", {"--latency-msec=1000", tone}), 0);
    ASSERT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
    EXPECT_TRUE(cast.WaitForLine("status Ready: Casting stopped", 0ms)) << cast.Output();
    ASSERT_EQ(receiver->Stop(), 0);  // finishes the recording

    EXPECT_EQ(Probe(recording, "v:0", "stream=codec_name,profile,width,height"),
              "codec_name=h264\nprofile=Constrained Baseline\nwidth=640\nheight=480\n");
    EXPECT_EQ(Probe(recording, "a:0", "stream=codec_name,sample_rate,channels"),
              "codec_name=aac\nsample_rate=48000\nchannels=2\n");

    // Frames all through the five seconds, never a second without one.
    const std::vector<double> times = VideoPacketTimes(recording);
    ASSERT_GE(times.size(), 50u);
    EXPECT_GE(times.back() - times.front(), 4.0);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_LT(times[i] - times[i - 1], 1.0) << "gap before packet " << i;
    }

    // A picture from the middle matches the screen.
    const std::string middle = ShellOutput(
        "ffmpeg -v error -i '" + recording + "' -vf 'select=gte(n\\," +
        std::to_string(times.size() / 2) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(middle.size(), static_cast<std::size_t>(640 * 480 * 3));
    EXPECT_GE(StillAreaPsnr(middle, still), 35.0);

    // The tone is in the sound, at its frequency.
    const std::string pcm =
        ShellOutput("ffmpeg -v error -i '" + recording + "' -map 0:a:0 -ac 1 -ar 48000 -f f32le -");
    std::vector<float> samples(pcm.size() / sizeof(float));
    std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(float));
    const std::vector<float> loud = testing::LongestLoudRun(samples, 0.1);
    ASSERT_GE(loud.size(), 48000u) << "less than a second of the tone was recorded";
    const testing::ToneMeasure measure = testing::MeasureTone(loud, 48000, 4800);
    EXPECT_NEAR(measure.frequencyHz, 1000.0, 10.0);
}

}  // namespace
}  // namespace nimbrel::e2e
