// Casts from a real headless Wayland desktop (started by wayland_stack.sh around this
// binary) to a recording quillora-receiver, through the screen-cast portal and PipeWire.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../e2e/cast_process.h"
#include "../e2e/e2e_fixture.h"
#include "../receiver/receiver_process.h"
#include "skip_under_thread_sanitizer.h"

namespace nimbrel::wayland {
namespace {

using e2e::CastProcess;
using e2e::ReadFileBytes;
using e2e::ShellOutput;
using receiver::testing::ReceiverProcess;
using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const kSkipUnderThreadSanitizer =
    ::testing::AddGlobalTestEnvironment(new nimbrel::testing::SkipUnderThreadSanitizer);

constexpr int kWidth = 1280;  // HEADLESS-1 as the stack configures it
constexpr int kHeight = 720;
constexpr auto kLongWait = 30s;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Packed RGB rows of kWidth.
using Picture = std::string;

std::string StackDir() {
    const char* dir = std::getenv("QUILLORA_STACK_DIR");
    return dir != nullptr ? dir : "";
}

void SetBackground(const std::string& what) {
    ASSERT_EQ(std::system(("swaymsg -q output HEADLESS-1 bg " + what).c_str()), 0) << what;
}

// What the compositor shows, as grim sees it.
Picture Screenshot() {
    const std::string ppm = ShellOutput("grim -t ppm -");
    const std::string header =
        "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    if (ppm.rfind(header, 0) != 0) {
        return {};
    }
    return ppm.substr(header.size());
}

// Every picture of the recording's video, in order.
std::vector<Picture> DecodedPictures(const std::string& recording) {
    const std::string raw =
        ShellOutput("ffmpeg -v error -i '" + recording + "' -f rawvideo -pix_fmt rgb24 -");
    const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
    std::vector<Picture> pictures;
    for (std::size_t at = 0; at + size <= raw.size(); at += size) {
        pictures.push_back(raw.substr(at, size));
    }
    return pictures;
}

Rgb PixelAt(const Picture& picture, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 3;
    return {static_cast<unsigned char>(picture[at]), static_cast<unsigned char>(picture[at + 1]),
            static_cast<unsigned char>(picture[at + 2])};
}

bool Near(const Rgb& actual, const Rgb& expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance &&
           std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance;
}

std::string Describe(const Rgb& colour) {
    std::ostringstream text;
    text << "(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
    return text.str();
}

double Psnr(const Picture& a, const Picture& b) {
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int difference =
            static_cast<unsigned char>(a[i]) - static_cast<int>(static_cast<unsigned char>(b[i]));
        squared += difference * difference;
    }
    const double mse = squared / static_cast<double>(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class WaylandCastTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(StackDir().empty()) << "run inside wayland_stack.sh";
        // The sender's data folder (restore tokens, pinned receivers) is the stack's.
        setenv("QUILLORA_DEBUG", "1", 1);
        // The system sound is cast too: PipeWire's PulseAudio server with a sink that
        // plays nowhere.
        ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=quillora_null "
                              ">/dev/null && pactl set-default-sink quillora_null"),
                  0);
    }

    std::unique_ptr<ReceiverProcess> StartReceiver(const std::string& recording,
                                                   const std::string& address = "127.0.16.1") {
        return std::make_unique<ReceiverProcess>(
            address, std::vector<std::string>{"--cast-port", "48210", "--tls-port", "48211",
                                              "--control-port", "48212", "--discovery-port", "0",
                                              "--record", recording});
    }
};

std::filesystem::path TokenPath() {
    return std::filesystem::path(StackDir()) / "data" / "Quillora" / "screen_cast.token";
}

// The whole road: the screen at the start, a change during the cast, the grant kept.
TEST_F(WaylandCastTest, CastsWhatTheCompositorShowsAndRestoresTheGrantNextTime) {
    const Rgb before{0x33, 0x66, 0xcc};
    SetBackground("'#3366cc' solid_color");
    const std::string pattern = StackDir() + "/pattern.png";
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -y '" +
                           pattern + "'")
                              .c_str()),
              0);

    const std::string recording = StackDir() + "/cast.mkv";
    auto receiver = StartReceiver(recording);
    {
        CastProcess cast({"cast", "127.0.16.1", "--duration", "5"});
        ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
        EXPECT_TRUE(cast.WaitForLine("portal capture", 0ms)) << cast.Output();
        ASSERT_TRUE(cast.WaitForLine("first frame encoded", kLongWait)) << cast.Output();
        // The compositor sends pictures when the screen changes: this one must follow.
        SetBackground("'" + pattern + "' stretch");
        ASSERT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
        EXPECT_TRUE(cast.WaitForLine("asked the person", 0ms)) << cast.Output();
    }
    const Picture shown = Screenshot();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
    ASSERT_EQ(receiver->Stop(), 0);  // finishes the recording

    EXPECT_EQ(ShellOutput("ffprobe -v error -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height -of default=nw=1 '" +
                          recording + "'"),
              "codec_name=h264\nwidth=1280\nheight=720\n");
    const std::vector<Picture> pictures = DecodedPictures(recording);
    ASSERT_GE(pictures.size(), 2u);
    const Rgb first = PixelAt(pictures.front(), kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Near(first, before, 6)) << Describe(first);
    EXPECT_GE(Psnr(pictures.back(), shown), 30.0);
    // A corner of the pattern, as the screenshot has it.
    const Rgb corner = PixelAt(pictures.back(), 40, 40);
    EXPECT_TRUE(Near(corner, PixelAt(shown, 40, 40), 12))
        << Describe(corner) << " vs " << Describe(PixelAt(shown, 40, 40));

    // The grant is kept for the next cast, readable by this user only.
    struct stat status {};
    ASSERT_EQ(stat(TokenPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string first_token = ReadFileBytes(TokenPath());
    ASSERT_FALSE(first_token.empty());

    // Another receiver (the first one's certificate is pinned to its address).
    auto second_receiver = StartReceiver(StackDir() + "/second.mkv", "127.0.16.2");
    CastProcess second({"cast", "127.0.16.2", "--duration", "1", "--no-audio"});
    ASSERT_EQ(second.Wait(kLongWait), 0) << second.Output();
    EXPECT_TRUE(second.WaitForLine("restore token offered", 0ms)) << second.Output();
    EXPECT_TRUE(second.WaitForLine("status Casting: Casting to", 0ms)) << second.Output();
    // The portal recognised the grant: it hands the same token back (an unknown one
    // would have been replaced by a fresh one).
    EXPECT_EQ(ReadFileBytes(TokenPath()), first_token);

    // A token the portal rejects costs one question, not the cast.
    std::ofstream(TokenPath(), std::ios::trunc) << "damaged\n";
    auto third_receiver = StartReceiver(StackDir() + "/third.mkv", "127.0.16.3");
    CastProcess third({"cast", "127.0.16.3", "--duration", "1", "--no-audio"});
    ASSERT_EQ(third.Wait(kLongWait), 0) << third.Output();
    EXPECT_TRUE(third.WaitForLine("status Casting: Casting to", 0ms)) << third.Output();
    const std::string replaced = ReadFileBytes(TokenPath());
    EXPECT_NE(replaced, "damaged\n");
    EXPECT_FALSE(replaced.empty());
}

// Run with --unpatched-portal: the portal backend of Debian 12 cannot start a cast on a
// desktop without a GPU. The cast must fail and say why, never fall back to X11.
TEST_F(WaylandCastTest, UnpatchedPortalFailureIsReportedClearly) {
    // An address of its own: the cast tests may run beside this one.
    auto receiver = StartReceiver(StackDir() + "/unused.mkv", "127.0.16.4");
    CastProcess cast({"cast", "127.0.16.4", "--duration", "5", "--no-audio"});
    const std::optional<int> status = cast.Wait(kLongWait);
    ASSERT_TRUE(status.has_value()) << cast.Output();
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(cast.WaitForLine(
        "Unable to start casting: the desktop could not start screen sharing (Start)", 0ms))
        << cast.Output();
    EXPECT_FALSE(cast.WaitForLine("status Casting:", 0ms)) << cast.Output();
    EXPECT_FALSE(std::filesystem::exists(TokenPath()));
}

// The desktop ends the stream (its PipeWire node goes away, as when the person stops
// sharing): the cast ends and says why instead of waiting for pictures that never come.
TEST_F(WaylandCastTest, StreamEndedByTheDesktopEndsTheCast) {
    auto receiver = StartReceiver(StackDir() + "/ended.mkv", "127.0.16.5");
    CastProcess cast({"cast", "127.0.16.5", "--duration", "120", "--no-audio"});
    ASSERT_TRUE(cast.WaitForLine("first frame encoded", kLongWait)) << cast.Output();
    const std::string output = cast.Output();
    constexpr std::string_view kNode = "PipeWire node ";
    const std::size_t at = output.find(kNode);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string node =
        output.substr(at + kNode.size(), output.find(' ', at + kNode.size()) - at - kNode.size());
    ASSERT_EQ(std::system(("pw-cli destroy " + node + " >/dev/null").c_str()), 0) << node;
    ASSERT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
    EXPECT_TRUE(cast.WaitForLine("Casting ended: screen sharing was stopped on this PC", 0ms))
        << cast.Output();
    EXPECT_TRUE(receiver->WaitForEvent("closed", "sender sent STOP")) << cast.Output();
}

}  // namespace
}  // namespace nimbrel::wayland
