// The GDI capture and the monitor list on the X server that display_tests.sh starts and
// Wine draws on: a 640 x 480 screen with a white window at (100, 80), 200 x 120, and a
// red one at (360, 240), 160 x 100. The captured pictures must show them where they are,
// in their colours, with the pointer drawn in.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "gray_window.h"
#include "platform/windows/win_gdi_capture.h"
#include "platform/windows/win_monitors.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // for a frame on a loaded machine

struct Yuv {
    int y, u, v;
    bool operator==(const Yuv&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Yuv& c) {
    return out << "Y" << c.y << " U" << c.u << " V" << c.v;
}

constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kRed{82, 90, 240};

// The pixel's luma with the chroma of its 2 x 2 block.
Yuv At(const I420Frame& frame, uint32_t x, uint32_t y) {
    const size_t luma = size_t{frame.width} * frame.height;
    const size_t chroma = size_t{y / 2} * (frame.width / 2) + x / 2;
    return {frame.data[size_t{y} * frame.width + x], frame.data[luma + chroma],
            frame.data[luma + luma / 4 + chroma]};
}

// Keeps the pictures a capture delivers and waits for them.
class FrameQueue {
  public:
    FrameCallback Callback() {
        return [this](I420Frame frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(frame));
            arrived_.notify_all();
        };
    }
    I420Frame Next() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, kPatience, [&] { return !frames_.empty(); })) {
            throw std::runtime_error("no picture arrived");
        }
        I420Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }
    bool Empty() {
        std::lock_guard lock(mutex_);
        return frames_.empty();
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<I420Frame> frames_;
};

TEST(WinMonitors, ListsTheXScreen) {
    const std::vector<MonitorEntry> monitors = EnumerateMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].index, 0u);
    EXPECT_EQ(monitors[0].device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(monitors[0].left, 0);
    EXPECT_EQ(monitors[0].top, 0);
    EXPECT_EQ(monitors[0].width, 640);
    EXPECT_EQ(monitors[0].height, 480);
    EXPECT_TRUE(monitors[0].primary);
}

TEST(WinGdiCapture, PicturesShowTheWindowsWhereTheyAre) {
    FrameQueue frames;
    WinGdiCapture capture(nullptr, {0, 30, 1'000'000, frames.Callback()});
    capture.Start();
    const I420Frame frame = frames.Next();
    capture.Stop();

    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    ASSERT_EQ(frame.data.size(), 640u * 480 * 3 / 2);
    // Away from the white window's inner child at (110, 90), to its edges.
    for (uint32_t y = 150; y < 200; y += 7) {
        for (uint32_t x = 180; x < 300; x += 7) {
            ASSERT_EQ(At(frame, x, y), kWhite) << x << "," << y;
        }
    }
    EXPECT_EQ(At(frame, 299, 199), kWhite);
    EXPECT_NE(At(frame, 300, 198).y, kWhite.y);
    EXPECT_NE(At(frame, 298, 200).y, kWhite.y);
    for (uint32_t y = 240; y < 340; y += 3) {
        for (uint32_t x = 360; x < 520; x += 3) {
            ASSERT_EQ(At(frame, x, y), kRed) << x << "," << y;
        }
    }
    EXPECT_EQ(At(frame, 519, 339), kRed);
    EXPECT_NE(At(frame, 359, 300).y, kRed.y);
    EXPECT_NE(At(frame, 520, 300).y, kRed.y);
    EXPECT_NE(At(frame, 400, 239).y, kRed.y);
    EXPECT_NE(At(frame, 400, 340).y, kRed.y);
}

TEST(WinGdiCapture, MarksTheFirstPictureAndRequestedOnesAsKeyFrames) {
    FrameQueue frames;
    WinGdiCapture capture(nullptr, {0, 60, 1'000'000, frames.Callback()});
    capture.Start();
    const I420Frame first = frames.Next();
    const I420Frame second = frames.Next();
    EXPECT_TRUE(first.keyFrame);
    EXPECT_FALSE(second.keyFrame);
    EXPECT_LT(first.pts, second.pts);

    capture.RequestKeyFrame();
    bool requestedSeen = false;
    for (int frame = 0; frame < 3 && !requestedSeen; ++frame) {
        requestedSeen = frames.Next().keyFrame;  // one picture may have been under way
    }
    EXPECT_TRUE(requestedSeen);
    EXPECT_THROW(capture.Start(), std::logic_error);
    EXPECT_EQ(ErrorOf([&] { capture.Start(); }), "capture is already running");

    // A new run starts with a key frame again.
    capture.Stop();
    while (!frames.Empty()) {
        frames.Next();
    }
    capture.Start();
    EXPECT_TRUE(frames.Next().keyFrame);
}

TEST(WinGdiCapture, AMissingDisplayEndsTheThreadWithoutPictures) {
    FrameQueue frames;
    WinGdiCapture capture(nullptr, {1, 30, 1'000'000, frames.Callback()});
    capture.Start();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (capture.running() && std::chrono::steady_clock::now() < deadline) {
        Sleep(10);  // polling the state the test waits for
    }
    EXPECT_FALSE(capture.running());
    EXPECT_TRUE(frames.Empty());
}

TEST(WinGdiCapture, DrawsThePointerAtItsHotSpot) {
    // A gray window of this process under the pointer gives it the arrow: Wine reports no
    // pointer image over windows of other X clients.
    HWND window = CreateGrayWindow(L"QuilloraPointerBackground", DefWindowProcW, 20, 260, 300, 200);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    ASSERT_TRUE(SetCursorPos(100, 300));
    CURSORINFO pointer{};
    pointer.cbSize = sizeof(pointer);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline &&
           !(GetCursorInfo(&pointer) && pointer.hCursor != nullptr)) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    ASSERT_NE(pointer.hCursor, nullptr) << "no pointer image to draw";

    FrameQueue frames;
    WinGdiCapture capture(nullptr, {0, 30, 1'000'000, frames.Callback()});
    capture.Start();
    const I420Frame frame = frames.Next();
    capture.Stop();
    DestroyWindow(window);

    const int gray = At(frame, 60, 400).y;
    // The arrow's outline starts at the hot spot and its white body lies below right.
    EXPECT_EQ(At(frame, 99, 300).y, gray);
    EXPECT_EQ(At(frame, 100, 299).y, gray);
    EXPECT_LT(At(frame, 100, 301).y, gray - 60);
    EXPECT_EQ(At(frame, 102, 306).y, kWhite.y);
}

TEST(WinGdiCapture, RefusesBadOptions) {
    const FrameCallback any = [](I420Frame) {};
    struct Case {
        GdiCaptureOptions options;
        std::string error;
    };
    const Case cases[] = {
        {{0, 0, 1'000'000, any}, "frame rate must be in [1, 60]"},
        {{0, 61, 1'000'000, any}, "frame rate must be in [1, 60]"},
        {{0, 0, 99'999, any}, "frame rate must be in [1, 60]"},  // the rate is checked first
        {{0, 30, 99'999, any}, "video bit rate is out of range"},
        {{0, 30, 50'000'001, any}, "video bit rate is out of range"},
        {{0, 30, 1'000'000, {}}, "H.264 encoding is not available on Windows yet"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { WinGdiCapture capture(nullptr, c.options); }), c.error);
    }
}

}  // namespace
}  // namespace nimbrel
