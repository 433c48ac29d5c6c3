// The choice between fast and compatible capture, on X servers that offer different things.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/linux/cast_video_source.h"
#include "platform/x_test_screen.h"
#include "platform/xvfb_server.h"

namespace nimbrel::testing {
namespace {

// A whole line with its newline, whereas the fallback text is only a beginning: the reason for the
// fallback follows its colon.
constexpr const char* kFastLine = "[Nimbrel-Video] 快速抓屏(MIT-SHM + H.264 编码)\n";
constexpr const char* kFallbackLine = "[Nimbrel-Video] 快速抓屏不可用,退回 X11 GetImage:";

// The choice is read from the developer log, which is off unless asked for.
class DebugLogOn : public ::testing::Environment {
  public:
    void SetUp() override { SetVerboseLog(true); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest owns
// the object and deletes it.
const auto* const kDebugLogOn = ::testing::AddGlobalTestEnvironment(new DebugLogOn);

// The lines of the log that announce the choice (the encoder logs its own too).
std::string ChoiceLines(const std::string& log) {
    std::string chosen;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Both announcements contain this phrase, so one search finds either of them.
        if (line.find("快速抓屏") != std::string::npos) {
            // getline drops the newline; it is put back so that the result compares equal to the
            // constants above.
            chosen += line + "\n";
        }
    }
    return chosen;
}

TEST(CastVideoSource, PicksFastCaptureOnlyWhenTheTrialWorks) {
    struct Case {
        const char* name;
        std::vector<std::string> xvfb_arguments;
        std::uint32_t display_index;
        const char* label;
        // Empty when nothing is announced, as without MIT-SHM, where there is no choice to make.
        // For an unknown display the fallback line ends right after its colon.
        std::string log;  // the lines announcing the choice
    };
    const Case cases[] = {
        {"fast path", {}, 0, kFastCaptureLabel, kFastLine},
        {"display index not among the monitors",
         {},
         5,
         kCompatibleCaptureLabel,
         std::string(kFallbackLine) + "\n"},
        {"no MIT-SHM: compatible capture is the only path",
         {"+extension", "RANDR", "-extension", "MIT-SHM"},
         0,
         kCompatibleCaptureLabel,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, because the extensions are fixed by its arguments; it ends
        // with the loop's round.
        XvfbServer server(320, 240, c.xvfb_arguments);
        if (!server.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        NullSink sink;
        ::testing::internal::CaptureStderr();
        const CastVideoSource video = CreateCastVideoSource(&sink, c.display_index, 30, 4'000'000);
        // Fetching the text also ends the capture. It comes before the fatal check so that an
        // early return cannot leave stderr redirected.
        EXPECT_EQ(ChoiceLines(::testing::internal::GetCapturedStderr()), c.log);
        ASSERT_TRUE(video.source);
        EXPECT_EQ(video.label, c.label);
    }
}

TEST(CastVideoSource, FailedTrialIsLoggedWithItsReason) {
    XvfbServer server(320, 240);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    // The monitor added below starts at x = 200 and is 320 wide, so it would end at 520 on a
    // screen 320 wide.
    XTestScreen screen;
    // A monitor reaching past the screen's edge cannot be copied.
    ASSERT_TRUE(screen.AddMonitor("BEYOND-1", {200, 100, 320, 240}));
    NullSink sink;
    ::testing::internal::CaptureStderr();
    const CastVideoSource video = CreateCastVideoSource(&sink, 0, 60, 8'000'000);
    const std::string log = ChoiceLines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(video.label, kCompatibleCaptureLabel);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind(kFallbackLine, 0), 0u) << log;
    // The 1 stands for the newline ChoiceLines adds; anything longer means that text follows the
    // colon.
    EXPECT_GT(log.size(), std::string(kFallbackLine).size() + 1) << "the reason is missing";
}

TEST(CastVideoSource, BadRatesAreRefused) {
    XvfbServer server(320, 240);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    NullSink sink;
    ::testing::internal::CaptureStderr();
    // Each call has one bad value. The second also names a display that does not exist, which
    // elsewhere leads to the compatible capture; here the bad value must still win.
    EXPECT_THROW(CreateCastVideoSource(&sink, 0, 0, 8'000'000), std::invalid_argument);
    EXPECT_THROW(CreateCastVideoSource(&sink, 7, 30, 1), std::invalid_argument);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace nimbrel::testing
