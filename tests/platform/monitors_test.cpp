/*
 * Lists the monitors of an Xvfb server and checks the result with and without the RandR extension.
 * In the first test XTestScreen adds monitors on the server, EnumerateMonitors reads them back,
 * and the same list then serves FindMonitor, while ProbeShmCapture gets a name alone. In the
 * second the server runs without RandR and the root window stands in as a single entry. The server
 * has to be up before anything connects, so both tests skip when it could not start.
 */
#include "platform/linux/monitors.h"

#include <gtest/gtest.h>

#include "platform/linux/x11_shm_capture.h"
#include "x_test_screen.h"
#include "xvfb_server.h"

namespace nimbrel {
namespace {

using testing::XTestScreen;
using testing::XvfbServer;

TEST(EnumerateMonitors, ListsRandrMonitorsInServerOrderWithTheirNames) {
    XvfbServer server(800, 600);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    XTestScreen screen;
    ASSERT_TRUE(screen.AddMonitor("LEFT-1", {0, 0, 400, 300}));
    ASSERT_TRUE(screen.AddMonitor("RIGHT-2", {400, 200, 400, 300}));
    // The server accepts the 0 x 0 monitor, so leaving it out is the listing's work. Four monitors
    // on the server give three entries, and their indices still run 0, 1, 2.
    ASSERT_TRUE(screen.AddMonitor("EMPTY-3", {0, 0, 0, 0}));
    const std::vector<MonitorEntry> monitors = EnumerateMonitors();
    ASSERT_EQ(monitors.size(), 3u) << "the empty monitor is left out";
    const MonitorEntry expected[] = {
        {0, "LEFT-1", 0, 0, 400, 300, false},
        {1, "RIGHT-2", 400, 200, 400, 300, false},
        {2, "screen", 0, 0, 800, 600, false},  // Xvfb's own output comes last
    };
    for (const MonitorEntry& want : expected) {
        // The index doubles as the position in the list, which the first comparison confirms.
        const MonitorEntry& got = monitors[want.index];
        EXPECT_EQ(got.index, want.index);
        EXPECT_EQ(got.device_name, want.device_name);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
    }
    ASSERT_TRUE(FindMonitor(monitors, "RIGHT-2").has_value());
    EXPECT_EQ(FindMonitor(monitors, "RIGHT-2")->index, 1u);
    // A name has to match in full: "RIGHT" does not find "RIGHT-2".
    EXPECT_FALSE(FindMonitor(monitors, "RIGHT").has_value());

    std::string error;
    EXPECT_TRUE(ProbeShmCapture("RIGHT-2", error)) << error;
    EXPECT_FALSE(ProbeShmCapture("HDMI-9", error));
    EXPECT_EQ(error, "display not found by RandR");
    EXPECT_TRUE(SupportsFastCapture());
}

TEST(EnumerateMonitors, WithoutRandrTheWholeRootIsOneMonitor) {
    XvfbServer server(640, 480, {"-extension", "RANDR"});
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const std::vector<MonitorEntry> monitors = EnumerateMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].device_name, "screen");
    EXPECT_EQ(monitors[0].width, 640);
    EXPECT_EQ(monitors[0].height, 480);
    EXPECT_TRUE(monitors[0].primary);
}

}  // namespace
}  // namespace nimbrel
