// What the receiver's window is given to show: which cast owns the screen,
// newest picture wins with one notification at a time, photos over casts, a
// lost cast's last picture held for its sender to come back.
#include "cast_display.h"

#include <gtest/gtest.h>

#include <atomic>

#include "../support/h264_stream.h"

namespace nimbrel::receiver {
namespace {

protocol::ScreenViewConfig ConfigOf(const testing::H264Stream& stream, std::uint16_t rotation) {
    protocol::ScreenViewConfig config;
    config.width = static_cast<std::uint16_t>(stream.config.width);
    config.height = static_cast<std::uint16_t>(stream.config.height);
    config.rotation_deg = rotation;
    config.sps = stream.config.sps;
    config.pps = stream.config.pps;
    return config;
}

class CastDisplayTest : public ::testing::Test {
  protected:
    CastDisplayTest() : stream_(testing::EncodeFlatStream(320, 180, 3, 3, 128)) {
        display_.SetObserver([this] { ++notifications_; });
    }

    // A cast on `connection`: its configuration and every picture of the stream.
    bool Cast(std::uint64_t connection, std::uint16_t rotation = 0) {
        if (!display_.VideoConfig(connection, ConfigOf(stream_, rotation))) {
            return false;
        }
        for (const auto& packet : stream_.packets) {
            display_.VideoFrame(connection, packet.data, packet.pts, packet.key_frame);
        }
        return true;
    }

    testing::H264Stream stream_;
    CastDisplay display_{false};
    std::atomic<int> notifications_{0};
};

TEST_F(CastDisplayTest, FirstCastOwnsTheScreenAndItsNewestPictureIsShown) {
    ScreenUpdate idle = display_.Take();
    EXPECT_EQ(idle.mode, ScreenMode::kIdle);
    EXPECT_FALSE(idle.picture);

    ASSERT_TRUE(Cast(1, 90));
    // Three pictures, one notification: the window has not taken the first yet.
    EXPECT_EQ(notifications_, 1);
    ScreenUpdate update = display_.Take();
    EXPECT_EQ(update.mode, ScreenMode::kCast);
    EXPECT_TRUE(update.mode_changed);
    ASSERT_TRUE(update.picture);
    EXPECT_EQ(update.picture->width, 320u);
    EXPECT_EQ(update.picture->height, 180u);
    EXPECT_EQ(update.picture->rotation_deg, 90);
    EXPECT_EQ(update.picture->bgrx.size(), 320u * 180 * 4);
    display_.ReturnPixels(std::move(update.picture->bgrx));
    EXPECT_FALSE(display_.Take().picture) << "a picture is handed over once";

    // A second sender waits; its pictures never reach the screen.
    EXPECT_FALSE(Cast(2));
    EXPECT_FALSE(display_.Take().picture);

    // The owner stops: idle again at once, and the screen is free.
    const int before = notifications_;
    display_.Release(2, SessionEnd::kStopped);
    EXPECT_EQ(notifications_, before) << "a sender that never owned it changes nothing";
    display_.Release(1, SessionEnd::kStopped);
    EXPECT_EQ(notifications_, before + 1);
    update = display_.Take();
    EXPECT_EQ(update.mode, ScreenMode::kIdle);
    EXPECT_TRUE(update.mode_changed);
    EXPECT_TRUE(Cast(2));
    EXPECT_EQ(display_.Take().mode, ScreenMode::kCast);
}

TEST_F(CastDisplayTest, PhotoStaysUntilTheNextCastOrPhoto) {
    ASSERT_TRUE(Cast(1));
    display_.Take();
    display_.ShowPhoto("/inbox/a.jpg");
    ScreenUpdate update = display_.Take();
    EXPECT_EQ(update.mode, ScreenMode::kPhoto);
    EXPECT_TRUE(update.mode_changed);
    EXPECT_EQ(update.photo_path, "/inbox/a.jpg");

    // The cast that was running goes on underneath without showing.
    for (const auto& packet : stream_.packets) {
        display_.VideoFrame(1, packet.data, packet.pts + 1'000'000, packet.key_frame);
    }
    update = display_.Take();
    EXPECT_EQ(update.mode, ScreenMode::kPhoto);
    EXPECT_FALSE(update.picture);
    EXPECT_FALSE(update.mode_changed);

    // Its end leaves the photo; the next photo replaces it.
    display_.Release(1, SessionEnd::kStopped);
    EXPECT_EQ(display_.Take().mode, ScreenMode::kPhoto);
    display_.ShowPhoto("/inbox/b.jpg");
    update = display_.Take();
    EXPECT_TRUE(update.mode_changed);
    EXPECT_EQ(update.photo_path, "/inbox/b.jpg");

    // The next cast takes over with its first picture.
    ASSERT_TRUE(Cast(3));
    update = display_.Take();
    EXPECT_EQ(update.mode, ScreenMode::kCast);
    EXPECT_TRUE(update.mode_changed);
    EXPECT_TRUE(update.picture);
}

TEST_F(CastDisplayTest, PicturesComeAtTheSizeTheyAreShownAt) {
    // A 4:3 screen: the 16:9 picture fills its width, turned it fills its height.
    display_.SetScreenSize({640, 480});
    ASSERT_TRUE(Cast(1));
    ScreenUpdate update = display_.Take();
    ASSERT_TRUE(update.picture);
    EXPECT_EQ(update.picture->width, 640u);
    EXPECT_EQ(update.picture->height, 360u);
    EXPECT_EQ(update.picture->bgrx.size(), 640u * 360 * 4);
    display_.ReturnPixels(std::move(update.picture->bgrx));
    display_.Release(1, SessionEnd::kStopped);

    ASSERT_TRUE(Cast(2, 90));
    update = display_.Take();
    ASSERT_TRUE(update.picture);
    EXPECT_EQ(update.picture->width, 480u);
    EXPECT_EQ(update.picture->height, 270u);
}

TEST_F(CastDisplayTest, LostCastsPictureStaysUntilACastOrPhotoComesOrTheHoldEnds) {
    enum class Meanwhile { kNothing, kCastComesBack, kPhoto };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        ScreenMode after_hold;
    };
    const Case cases[] = {
        {"the hold ends: idle screen", Meanwhile::kNothing, ScreenMode::kIdle},
        {"a cast claims the screen first", Meanwhile::kCastComesBack, ScreenMode::kCast},
        {"a photo comes first", Meanwhile::kPhoto, ScreenMode::kPhoto},
    };
    std::uint64_t connection = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Cast(++connection));
        ASSERT_TRUE(display_.Take().picture);
        const int before = notifications_;
        display_.Release(connection, SessionEnd::kLost);
        EXPECT_EQ(notifications_, before + 1);
        // The window keeps what it shows: still the cast, no change of mode.
        ScreenUpdate update = display_.Take();
        EXPECT_EQ(update.mode, ScreenMode::kCast);
        EXPECT_FALSE(update.mode_changed);
        EXPECT_TRUE(update.hold_started);
        EXPECT_FALSE(display_.Take().hold_started) << "a hold is announced once";

        if (c.meanwhile == Meanwhile::kCastComesBack) {
            ASSERT_TRUE(Cast(++connection)) << "a held screen is free";
        } else if (c.meanwhile == Meanwhile::kPhoto) {
            display_.ShowPhoto("/inbox/a.jpg");
        }
        display_.Take();
        display_.EndHold();
        update = display_.Take();
        EXPECT_EQ(update.mode, c.after_hold);
        EXPECT_EQ(update.mode_changed, c.meanwhile == Meanwhile::kNothing);
        EXPECT_FALSE(update.picture);
        display_.Release(connection, SessionEnd::kStopped);
        display_.Take();
    }
}

TEST_F(CastDisplayTest, InputGoesOnlyToTheOwnersLink) {
    // Without an attached link (plaintext, or a sender that did not ask) the
    // window's input is dropped.
    ASSERT_TRUE(Cast(1));
    EXPECT_FALSE(display_.SendInput(protocol::ReverseInputEvent{1, 0, 10, 10, 0}));
}

}  // namespace
}  // namespace nimbrel::receiver
