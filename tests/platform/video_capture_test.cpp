/*
 * Runs both screen captures, the pointer overlay and the BGRA to I420 conversion against known
 * screen content and known colour values. In the capture tests XTestScreen draws on an Xvfb
 * display, a capture encodes one monitor of it, and RecordingSink collects the config and packet
 * events, which the tests wait for, inspect or decode. The order is the same throughout: server
 * first, then screen content, then the capture, and the recorded pictures are decoded only after
 * Stop. Several tests rely on timing, with waits given in multiples of the frame interval. The
 * conversion and bad-rate tests start no X server.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "h264_test_decoder.h"
#include "media/codec/h264_encoder.h"
#include "platform/linux/bgra_to_i420.h"
#include "platform/linux/cursor_overlay.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_shm_capture.h"
#include "recording_sink.h"
#include "x_test_screen.h"
#include "xvfb_server.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using testing::I420Picture;
using testing::RecordingSink;
using testing::SinkEvent;
using testing::XTestScreen;
using testing::XvfbServer;

constexpr uint32_t kBalancedBitRate = 8'000'000;
const ScreenRect kLeft{0, 0, 400, 300};
const ScreenRect kRight{400, 200, 400, 300};  // index 1, not at (0, 0)

// Builds the reference for Psnr in the planar form the decoder gives. Width and height must be
// even, since each chroma plane has a quarter of the luma samples in rows of width / 2: 400 x 300
// gives 120,000 luma bytes and 30,000 in each chroma plane.
I420Picture ToI420(const std::vector<uint8_t>& bgra, int width, int height) {
    I420Picture picture{width, height, {}, {}, {}};
    picture.y.resize(static_cast<size_t>(width) * height);
    picture.u.resize(picture.y.size() / 4);
    picture.v.resize(picture.y.size() / 4);
    ConvertBgraToI420Bt601(
        bgra.data(), width * 4, width, height,
        {picture.y.data(), picture.u.data(), picture.v.data(), width, width / 2, width / 2});
    return picture;
}

// Makes a condition for RecordingSink::WaitFor. Config events do not count, so HasPackets(1) stays
// false on a lone config and turns true once an encoded picture follows it.
auto HasPackets(size_t count) {
    return [count](const std::vector<SinkEvent>& events) {
        size_t packets = 0;
        for (const SinkEvent& event : events) {
            packets += event.isConfig ? 0 : 1;
        }
        return packets >= count;
    };
}

// An 800 x 600 desktop with two monitors and a test pattern on the right one; the
// pointer rests on the left one.
class TwoMonitorDesktop : public ::testing::Test {
  protected:
    // The screen is created only after the running check, because its constructor connects to the
    // server; that is why it is held in an optional. LEFT-1 is added first, which makes RIGHT-2
    // index 1 in the captures below.
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        screen_.emplace();
        ASSERT_TRUE(screen_->AddMonitor("LEFT-1", kLeft));
        ASSERT_TRUE(screen_->AddMonitor("RIGHT-2", kRight));
        screen_->ShowPattern(kRight);
        // X leaves the pointer out of the image Grab reads, so a pointer on the captured monitor
        // could make the encoded picture differ from the reference.
        screen_->WarpPointer(10, 10);
    }

    // Compares the last decoded picture with what the monitor shows now, so the screen must not
    // have changed since the capture. With a peak of 255, 35 dB allows a root mean square error of
    // about 4.5 levels.
    void ExpectFaithfulPicture(const std::vector<SinkEvent>& events) {
        const std::vector<uint8_t> shown = screen_->Grab(kRight);
        ASSERT_EQ(shown.size(), 400u * 300u * 4u);
        const I420Picture decoded = testing::DecodeLastPicture(events);
        ASSERT_EQ(decoded.width, 400);
        EXPECT_GE(testing::Psnr(decoded, ToI420(shown, 400, 300)), 35.0);
    }

    // Declared first and so destroyed last: the screen's connection closes while the server still
    // exists.
    XvfbServer server_{800, 600};
    std::optional<XTestScreen> screen_;
    RecordingSink sink_;
};

TEST_F(TwoMonitorDesktop, FastCaptureEncodesAStillPatternFaithfully) {
    X11ShmCapture capture(&sink_, {1, 60, kBalancedBitRate});
    capture.Start();
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(1)));
    // Twelve frame intervals at 60 fps, so that packets following the first can still arrive
    // before the last picture is judged.
    std::this_thread::sleep_for(200ms);
    capture.Stop();
    const std::vector<SinkEvent> events = sink_.Events();
    ASSERT_TRUE(events[0].isConfig);
    EXPECT_EQ(events[0].config.width, 400);
    EXPECT_EQ(events[0].config.height, 300);
    // HasPackets(1) has seen a packet and events[0] is a config, so a second event exists.
    EXPECT_TRUE(events[1].packet.key_frame);
    ExpectFaithfulPicture(events);
}

TEST_F(TwoMonitorDesktop, FastCaptureSendsOnlyChangesOfItsDisplayAndKeyFramesOnRequest) {
    constexpr auto kInterval = 100ms;  // 10 fps
    X11ShmCapture capture(&sink_, {1, 10, kBalancedBitRate});
    capture.Start();
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(1)));
    // Lets packets that still belong to the first picture arrive before Clear, or they would count
    // as traffic from a static desktop.
    std::this_thread::sleep_for(3 * kInterval);

    sink_.Clear();
    std::this_thread::sleep_for(5 * kInterval);
    EXPECT_EQ(sink_.PacketCount(), 0u) << "a static desktop sends nothing";

    screen_->Fill({20, 20, 16, 16}, 0xFF0000);  // on the other monitor
    std::this_thread::sleep_for(3 * kInterval);
    EXPECT_EQ(sink_.PacketCount(), 0u) << "changes elsewhere send nothing";

    screen_->Fill({kRight.left + 50, kRight.top + 50, 16, 16}, 0x00FF00);
    // Two intervals are 200 ms here: the change may just miss one turn and must then make the
    // next.
    EXPECT_TRUE(sink_.WaitFor(2 * kInterval, HasPackets(1)))
        << "a small change is sent within two frame intervals";
    std::this_thread::sleep_for(2 * kInterval);
    ASSERT_GE(sink_.PacketCount(), 1u);
    // An ordinary change is sent as a delta picture. This also shows that the key frame further
    // down comes from the request.
    EXPECT_FALSE(sink_.Events().front().packet.key_frame);

    sink_.Clear();
    // Nothing is drawn after Clear, so the packet awaited here has only the request as its cause.
    capture.RequestKeyFrame();
    ASSERT_TRUE(sink_.WaitFor(2 * kInterval, HasPackets(1)))
        << "a key-frame request is served on a static desktop too";
    EXPECT_TRUE(sink_.Events().front().packet.key_frame);
    capture.Stop();
}

// User plus system time in seconds. RUSAGE_SELF covers all threads of the process, RUSAGE_THREAD
// only the calling one, so a thread's own share has to be read from within that thread.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(TwoMonitorDesktop, FastCaptureWaitsForTheTurnOfAPendingChangeWithoutSpinning) {
    X11ShmCapture capture(&sink_, {1, 2, kBalancedBitRate});  // a turn every 500 ms
    capture.Start();
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(1)));

    // The display changes all the time, so a change is nearly always waiting for its turn.
    std::atomic<bool> stop{false};
    // A plain double is enough: the filler writes it before it ends, and it is read only after
    // join.
    double fillerCpu = 0;
    std::thread filler([&] {
        // The step changes the colour on every pass, so each fill alters pixels. At 40 ms a pass,
        // about twelve changes fall into one 500 ms turn.
        for (uint32_t colour = 0; !stop.load(); colour += 0x010203) {
            screen_->Fill({kRight.left + 10, kRight.top + 10, 8, 8}, colour & 0xFFFFFF);
            std::this_thread::sleep_for(40ms);
        }
        fillerCpu = CpuSeconds(RUSAGE_THREAD);
    });
    // Keeps the cost of starting up and of the first picture out of the measured span.
    std::this_thread::sleep_for(200ms);
    // Takes this thread's own time out of the process total. The difference of the two readings
    // then holds the capture's work and the filler's, and the filler's is subtracted below.
    const double before = CpuSeconds(RUSAGE_SELF) - CpuSeconds(RUSAGE_THREAD);
    std::this_thread::sleep_for(1500ms);
    const double after = CpuSeconds(RUSAGE_SELF) - CpuSeconds(RUSAGE_THREAD);
    stop.store(true);
    filler.join();
    capture.Stop();
    // Three turns of a 400 x 300 picture cost far less; a loop polling for its turn costs
    // the whole 1.5 s of a core.
    EXPECT_LT(after - before - fillerCpu, 0.4) << "the capture thread spins while it waits";
    // The first packet came before the 1.7 s of waiting, which has room for three more turns of
    // 500 ms, so three packets leave one to spare.
    EXPECT_GE(sink_.PacketCount(), 3u);
}

TEST_F(TwoMonitorDesktop, CompatibleCaptureEncodesAStillPatternFaithfully) {
    X11Capture capture(&sink_, {1, 60, kBalancedBitRate});
    capture.Start();
    // Unlike the fast capture, this one keeps sending while nothing changes, so ten packets arrive
    // without any drawing.
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(10))) << "frames flow on a static desktop";
    capture.Stop();
    const std::vector<SinkEvent> events = sink_.Events();
    ASSERT_TRUE(events[0].isConfig);
    EXPECT_EQ(events[0].config.width, 400);
    EXPECT_TRUE(events[1].packet.key_frame);
    ExpectFaithfulPicture(events);

    sink_.Clear();
    capture.RequestKeyFrame();  // before Start: served by the first frame
    capture.Start();
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(1)));
    capture.Stop();
    // The same object is started again after Stop and is expected to send its config anew, which
    // puts the first picture at index 1.
    EXPECT_TRUE(sink_.Events()[1].packet.key_frame);
}

TEST_F(TwoMonitorDesktop, CompatibleCaptureDropsTheOddLastColumnAndRow) {
    // The third monitor added, hence index 2 below. 4:2:0 chroma covers blocks of 2 x 2 pixels, so
    // the coded size has to be even: 321 x 241 becomes 320 x 240.
    ASSERT_TRUE(screen_->AddMonitor("ODD-3", {100, 100, 321, 241}));
    X11Capture capture(&sink_, {2, 30, kBalancedBitRate});
    capture.Start();
    ASSERT_TRUE(sink_.WaitFor(5s, HasPackets(1)));
    capture.Stop();
    const SinkEvent config = sink_.Events().front();
    ASSERT_TRUE(config.isConfig);
    EXPECT_EQ(config.config.width, 320);
    EXPECT_EQ(config.config.height, 240);
}

TEST(FastCapture, ScreenResizeRebuildsWithTheNewCodedSizeAndAKeyFrame) {
    XvfbServer server(800, 600);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    XTestScreen screen;
    RecordingSink sink;
    // No monitor is added in this test, so index 0 is the server's own output, which covers the
    // whole screen.
    X11ShmCapture capture(&sink, {0, 30, kBalancedBitRate});
    capture.Start();
    ASSERT_TRUE(sink.WaitFor(5s, HasPackets(1)));
    ASSERT_EQ(sink.Events().front().config.width, 800);
    sink.Clear();
    ASSERT_TRUE(screen.ResizeScreen(640, 480));
    // Waits for a 640 x 480 config with a packet directly after it. A config that is still the
    // last event does not count yet, because the loop stops one short of the end; the check below
    // needs that following event.
    const bool rebuilt = sink.WaitFor(5s, [](const std::vector<SinkEvent>& events) {
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            if (events[i].isConfig && events[i].config.width == 640 &&
                events[i].config.height == 480) {
                return !events[i + 1].isConfig;
            }
        }
        return false;
    });
    capture.Stop();
    ASSERT_TRUE(rebuilt);
    const std::vector<SinkEvent> events = sink.Events();
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].isConfig && events[i].config.width == 640) {
            // A decoder set up for the new size has no earlier picture to build on, so the stream
            // must restart with a key frame.
            EXPECT_TRUE(events[i + 1].packet.key_frame);
        }
    }
}

TEST(FastCapture, ScalesALargeDisplayDownToTheCodedSize) {
    XvfbServer server(2000, 1200);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    XTestScreen screen;
    // Keeps the pointer in the corner, far from the quadrant centres sampled below.
    screen.WarpPointer(0, 0);
    struct Quadrant {
        ScreenRect area;
        uint32_t rgb;
        int luma;  // BT.601 limited range
    };
    // Limited-range luma is 16 plus a weighted share of 219. Red weighs 0.299, giving 16 + 65.5,
    // or 82; green weighs 0.587, giving about 144; white takes the full share, 235.
    const Quadrant quadrants[] = {
        {{0, 0, 1000, 600}, 0xFFFFFF, 235},
        {{1000, 0, 1000, 600}, 0x000000, 16},
        {{0, 600, 1000, 600}, 0xFF0000, 82},
        {{1000, 600, 1000, 600}, 0x00FF00, 144},
    };
    for (const Quadrant& quadrant : quadrants) {
        screen.Fill(quadrant.area, quadrant.rgb);
    }
    RecordingSink sink;
    X11ShmCapture capture(&sink, {0, 30, kBalancedBitRate});
    capture.Start();
    ASSERT_TRUE(sink.WaitFor(5s, HasPackets(1)));
    capture.Stop();
    const std::vector<SinkEvent> events = sink.Events();
    // The 1200 rows come down to 1080, a factor of 0.9, and the width keeps the aspect ratio: 2000
    // becomes 1800.
    EXPECT_EQ(events.front().config.width, 1800);
    EXPECT_EQ(events.front().config.height, 1080);
    const I420Picture decoded = testing::DecodeLastPicture(events);
    ASSERT_EQ(decoded.width, 1800);
    for (const Quadrant& quadrant : quadrants) {
        // The quadrant's centre, scaled by 0.9.
        const int x = (quadrant.area.left + quadrant.area.width / 2) * 9 / 10;
        // For the white quadrant the centre (500, 300) becomes (450, 270). Sampling there stays
        // clear of the edges, where scaling and encoding mix neighbouring colours.
        const int y = (quadrant.area.top + quadrant.area.height / 2) * 9 / 10;
        // The tolerance of 4 levels leaves room for rounding and lossy coding.
        EXPECT_NEAR(decoded.y[static_cast<size_t>(y) * 1800 + x], quadrant.luma, 4)
            << std::hex << quadrant.rgb;
    }
}

TEST(CursorOverlay, DrawsThePointerWhereItIsAndNoticesMoves) {
    XvfbServer server(320, 240);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    XTestScreen screen;
    screen.WarpPointer(150, 100);
    const XcbConnection connection;
    CursorOverlay cursor(connection);
    // The pointer at (150, 100) lies at (50, 50) within this area, the centre used in the loop
    // below.
    const ScreenRect area{100, 50, 100, 100};
    // The first call reports a change although the pointer has not moved, as there is no earlier
    // state to compare with.
    EXPECT_TRUE(cursor.Update(area));
    EXPECT_FALSE(cursor.Update(area)) << "nothing moved";

    // Starts all zero, so a pixel with a nonzero colour byte was drawn. The fourth byte is
    // ignored.
    std::vector<uint8_t> picture(100 * 100 * 4, 0);
    cursor.Draw(picture.data(), 100 * 4, area);
    int drawnNearPointer = 0;
    int drawnFarAway = 0;
    for (int row = 0; row < 100; ++row) {
        for (int column = 0; column < 100; ++column) {
            const size_t at = (static_cast<size_t>(row) * 100 + column) * 4;
            const bool drawn = picture[at] != 0 || picture[at + 1] != 0 || picture[at + 2] != 0;
            // The box reaches 31 pixels each way, because the pointer's image may extend to any
            // side of its hot spot.
            const bool near = std::abs(column - 50) < 32 && std::abs(row - 50) < 32;
            (near ? drawnNearPointer : drawnFarAway) += drawn ? 1 : 0;
        }
    }
    EXPECT_GT(drawnNearPointer, 0);
    EXPECT_EQ(drawnFarAway, 0);

    screen.WarpPointer(160, 100);
    EXPECT_TRUE(cursor.Update(area));
    // (10, 10) is outside the area, which spans x 100 to 199 and y 50 to 149. The old pointer
    // image has to disappear, so this counts as a change; the next move starts and ends outside
    // and does not.
    screen.WarpPointer(10, 10);
    EXPECT_TRUE(cursor.Update(area)) << "leaving the area changes it";
    screen.WarpPointer(20, 10);
    EXPECT_FALSE(cursor.Update(area)) << "moves elsewhere do not";
}

TEST(ConvertBgraToI420Bt601, GivesTheLimitedRangeValuesOfEachBlock) {
    struct Case {
        const char* name;
        uint32_t rgb[4];  // top-left, top-right, bottom-left, bottom-right
        uint8_t y[4];
        uint8_t u, v;
    };
    // Luma is given per pixel, chroma once per 2 x 2 block. In the last case pure green has chroma
    // of about 54 and 34 and black has 128 for both; the mean of three greens and one black is
    // about 73 and 58.
    const Case cases[] = {
        {"white", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {235, 235, 235, 235}, 128, 128},
        {"black", {0, 0, 0, 0}, {16, 16, 16, 16}, 128, 128},
        {"red", {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}, {82, 82, 82, 82}, 90, 240},
        {"three green, one black", {0x00FF00, 0x00FF00, 0x00FF00, 0}, {144, 144, 144, 16}, 73, 58},
    };
    for (const Case& c : cases) {
        // A 4 x 2 picture: the block under test, then a white block.
        std::vector<uint8_t> bgra(4 * 2 * 4, 0xFF);
        // Rows are four pixels wide, so the block's lower row starts at pixel 4.
        const int positions[4] = {0, 1, 4, 5};
        for (int k = 0; k < 4; ++k) {
            uint8_t* pixel = &bgra[positions[k] * 4];
            pixel[0] = c.rgb[k] & 0xFF;
            pixel[1] = (c.rgb[k] >> 8) & 0xFF;
            pixel[2] = (c.rgb[k] >> 16) & 0xFF;
        }
        uint8_t y[8] = {};
        uint8_t u[2] = {};
        uint8_t v[2] = {};
        // The BGRA stride is in bytes, 4 pixels of 4 bytes; the planes have strides of 4, 2 and 2.
        ConvertBgraToI420Bt601(bgra.data(), 16, 4, 2, {y, u, v, 4, 2, 2});
        EXPECT_EQ(y[0], c.y[0]) << c.name;
        EXPECT_EQ(y[1], c.y[1]) << c.name;
        EXPECT_EQ(y[4], c.y[2]) << c.name;
        EXPECT_EQ(y[5], c.y[3]) << c.name;
        EXPECT_EQ(u[0], c.u) << c.name;
        EXPECT_EQ(v[0], c.v) << c.name;
        // The white block next door must keep its own values, whatever the tested block holds.
        EXPECT_EQ(y[2], 235) << c.name;
        EXPECT_EQ(u[1], 128) << c.name;
    }
}

TEST(VideoCaptures, RefuseBadRatesAtConstruction) {
    NullSink sink;
    struct Case {
        uint32_t frameRate, bitRate;
        const char* error;
    };
    // The second case breaks both limits and expects the frame-rate error, which fixes the order
    // of the checks. No server is started here, so the rates must be refused before a display is
    // needed.
    const Case cases[] = {
        {61, 8'000'000, "frame rate must be in [1, 60]"},
        {0, 99'999, "frame rate must be in [1, 60]"},
        {60, 99'999, "video bit rate is out of range"},
    };
    for (const Case& c : cases) {
        try {
            X11ShmCapture fast(&sink, {0, c.frameRate, c.bitRate});
            ADD_FAILURE() << "fast capture accepted " << c.frameRate << " / " << c.bitRate;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        try {
            X11Capture compatible(&sink, {0, c.frameRate, c.bitRate});
            ADD_FAILURE() << "compatible capture accepted " << c.frameRate << " / " << c.bitRate;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace nimbrel
