// The cast's pictures put on an X server of the test's own, inside a window
// standing in for the receiver's: in their place, turned, scaled while their
// size is stale, black around them, and nothing left of them once hidden.
#include "x11_picture_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/xvfb_server.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel::receiver {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr std::uint32_t kGrey = 0x808080;  // the parent window's background
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlack = 0;
// Where pictures are shown, inside the parent.
constexpr WindowRect kArea{20, 10, 200, 100};

// A picture red in its left half, green in its right.
ScreenPicture Halves(std::uint32_t width, std::uint32_t height, std::uint16_t rotation_deg) {
    ScreenPicture picture{width, height, rotation_deg, {}};
    picture.bgrx.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &picture.bgrx[(std::size_t{y} * width + x) * 4];
            pixel[x < width / 2 ? 2 : 1] = 0xFF;
        }
    }
    return picture;
}

// Within a few levels each way: scaling a picture up blends its edges.
bool Near(std::uint32_t rgb, std::uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((rgb >> shift) & 0xFF);
        const int b = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - b) > 4) {
            return false;
        }
    }
    return true;
}

struct Expected {
    int x = 0;  // on the screen
    int y = 0;
    std::uint32_t rgb = 0;
};

// Parameter: whether the X server offers MIT-SHM; without it pictures go
// over the socket in strips of rows.
class X11PicturePresenterTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        connection_ = std::make_unique<XcbConnection>();
        xcb_connection_t* c = connection_->get();
        parent_ = xcb_generate_id(c);
        const std::uint32_t values[] = {kGrey, 1};  // background, override-redirect
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent_, connection_->root(), 0, 0, kScreenWidth,
                          kScreenHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          connection_->screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, parent_);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        presenter_ =
            std::make_unique<X11PicturePresenter>(parent_, [](std::vector<std::uint8_t>) {});
    }

    // Whether the screen comes to show every expected colour in the area.
    bool Shows(const std::vector<Expected>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            if (Matches(expected)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        for (const Expected& e : expected) {
            if (const std::uint32_t rgb = Pixel(e.x, e.y); !Near(rgb, e.rgb)) {
                ADD_FAILURE() << "at " << e.x << "," << e.y << ": " << std::hex << rgb
                              << " instead of " << e.rgb;
            }
        }
        return false;
    }

    std::uint32_t Pixel(int x, int y) {
        xcb_connection_t* c = connection_->get();
        XcbPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(),
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4) {
            return 0xFFFFFFFF;
        }
        const std::uint8_t* p = xcb_get_image_data(image.get());
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    bool Matches(const std::vector<Expected>& expected) {
        return std::all_of(expected.begin(), expected.end(),
                           [this](const Expected& e) { return Near(Pixel(e.x, e.y), e.rgb); });
    }

    testing::XvfbServer server_{kScreenWidth, kScreenHeight,
                                GetParam() ? std::vector<std::string>{"+extension", "MIT-SHM"}
                                           : std::vector<std::string>{"-extension", "MIT-SHM"}};
    std::unique_ptr<XcbConnection> connection_;
    xcb_window_t parent_ = 0;
    std::unique_ptr<X11PicturePresenter> presenter_;
};

TEST_P(X11PicturePresenterTest, PictureIsPutInItsPlaceTurnedAndScaledWithBlackAround) {
    struct Case {
        const char* name;
        std::uint32_t width;  // of the picture, before it is turned
        std::uint32_t height;
        std::uint16_t rotation_deg;
        WindowRect shown;
        std::vector<Expected> expected;
    };
    // Points in the area. Every case: black in the bars, the parent's grey
    // outside the area.
    const std::vector<Expected> around = {{5, 50, kBlack}, {195, 50, kBlack}, {-5, 50, kGrey}};
    const Case cases[] = {
        {"upright", 100, 50, 0, {50, 25, 100, 50}, {{60, 50, kRed}, {140, 50, kGreen}}},
        {"half size, scaled up", 50, 25, 0, {50, 25, 100, 50}, {{60, 50, kRed}, {140, 50, kGreen}}},
        // Clockwise: the picture's left half goes to the top at 90°.
        {"turned 90", 100, 50, 90, {75, 0, 50, 100}, {{100, 20, kRed}, {100, 80, kGreen}}},
        {"turned 180", 100, 50, 180, {50, 25, 100, 50}, {{60, 50, kGreen}, {140, 50, kRed}}},
        {"turned 270", 100, 50, 270, {75, 0, 50, 100}, {{100, 20, kGreen}, {100, 80, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presenter_->SetLayout(kArea, c.shown);
        presenter_->Present(Halves(c.width, c.height, c.rotation_deg), c.shown);
        std::vector<Expected> expected;
        for (const std::vector<Expected>* points : {&c.expected, &around}) {
            for (const Expected& point : *points) {
                expected.push_back({kArea.x + point.x, kArea.y + point.y, point.rgb});
            }
        }
        EXPECT_TRUE(Shows(expected));
    }
}

TEST_P(X11PicturePresenterTest, HiddenLeavesNothingBehindAndAStillPictureFollowsTheArea) {
    // The picture spans 70..170 × 35..85 on the screen.
    const WindowRect shown{50, 25, 100, 50};
    presenter_->SetLayout(kArea, shown);
    presenter_->Present(Halves(100, 50, 0), shown);
    ASSERT_TRUE(Shows({{80, 60, kRed}, {160, 60, kGreen}}));

    // The cast ends: the window beneath shows again, no stale picture.
    presenter_->Hide();
    EXPECT_TRUE(Shows({{80, 60, kGrey}, {160, 60, kGrey}, {25, 60, kGrey}}));

    // The next cast's first picture.
    presenter_->Present(Halves(100, 50, 0), shown);
    EXPECT_TRUE(Shows({{80, 60, kRed}, {160, 60, kGreen}, {25, 60, kBlack}}));

    // The window grows while the cast stands still: the same picture, scaled
    // to its new place (50..250 × 50..150), with no new one from the sender.
    presenter_->SetLayout({0, 0, 300, 200}, {50, 50, 200, 100});
    EXPECT_TRUE(
        Shows({{60, 100, kRed}, {240, 100, kGreen}, {20, 100, kBlack}, {150, 170, kBlack}}));
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, X11PicturePresenterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Shm" : "Socket";
                         });

}  // namespace
}  // namespace nimbrel::receiver
