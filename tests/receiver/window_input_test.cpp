// The receiver window's reading of a person's input: which point of the
// sender's display a window point means, whatever the picture's rotation, and
// the key codes the sender expects; and the idle screen's short fingerprint.
#include "window_input.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "screen_info.h"

namespace nimbrel::receiver {
namespace {

TEST(SenderPoint, TurnsWindowPointsBackToTheSendersDisplay) {
    // A 200 × 100 picture shown in a 100 × 200 rect when turned by 90 or 270.
    const Rect upright{0, 0, 200, 100};
    const Rect turned{0, 0, 100, 200};
    struct Case {
        std::uint16_t rotation;
        Rect shown;
        double x, y;
        PicturePoint expected;
    };
    const Case cases[] = {
        {0, upright, 0, 0, {0, 0}},
        {0, upright, 200, 100, {65535, 65535}},
        {0, upright, 50, 75, {16383, 49151}},
        // Turned clockwise: the picture's top-left corner is at the top right.
        {90, turned, 100, 0, {0, 0}},
        {90, turned, 0, 0, {0, 65535}},
        {90, turned, 0, 200, {65535, 65535}},
        {180, upright, 200, 100, {0, 0}},
        {180, upright, 0, 0, {65535, 65535}},
        // Turned anticlockwise: the top-left corner is at the bottom left.
        {270, turned, 0, 200, {0, 0}},
        {270, turned, 100, 200, {0, 65535}},
        {270, turned, 100, 0, {65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotation << " at " << c.x << "," << c.y);
        const auto point = SenderPoint(c.shown, c.rotation, c.x, c.y, MapMode::kStrict);
        ASSERT_TRUE(point);
        EXPECT_EQ(*point, c.expected);
    }
    EXPECT_FALSE(SenderPoint(upright, 0, 201, 50, MapMode::kStrict));
    EXPECT_EQ(SenderPoint(upright, 90, 250, 50, MapMode::kClamp), (PicturePoint{32767, 0}));
}

TEST(TurnedPictureSize, QuarterTurnsSwapTheSides) {
    EXPECT_EQ(TurnedPictureSize(1920, 1080, 0).width, 1920u);
    EXPECT_EQ(TurnedPictureSize(1920, 1080, 90).width, 1080u);
    EXPECT_EQ(TurnedPictureSize(1920, 1080, 180).height, 1080u);
    EXPECT_EQ(TurnedPictureSize(1920, 1080, 270).height, 1920u);
}

TEST(VirtualKeyForKeyval, GivesTheCodesTheSenderInjects) {
    struct Case {
        std::uint32_t keyval;
        std::optional<std::uint16_t> code;
    };
    const Case cases[] = {
        {GDK_KEY_a, 0x41},       {GDK_KEY_A, 0x41},
        {GDK_KEY_z, 0x5A},       {GDK_KEY_0, 0x30},
        {GDK_KEY_9, 0x39},       {GDK_KEY_F1, 0x70},
        {GDK_KEY_F12, 0x7B},     {GDK_KEY_Return, 0x0D},
        {GDK_KEY_Escape, 0x1B},  {GDK_KEY_BackSpace, 0x08},
        {GDK_KEY_Left, 0x25},    {GDK_KEY_Page_Down, 0x22},
        {GDK_KEY_Shift_L, 0x10}, {GDK_KEY_space, 0x20},
        {GDK_KEY_Delete, 0x2E},  {GDK_KEY_eacute, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeyForKeyval(c.keyval), c.code) << gdk_keyval_name(c.keyval);
    }
}

TEST(ShortFingerprint, FirstEightCharactersInGroupsOfFour) {
    EXPECT_EQ(ShortFingerprint("Ab3_-xYz0123456789abcdefghijklmnopqrstuvwxyz"), "Ab3_ -xYz");
    EXPECT_EQ(ShortFingerprint("Ab3_-x"), "Ab3_ -x");
    EXPECT_EQ(ShortFingerprint("Ab3"), "Ab3");
    EXPECT_EQ(ShortFingerprint(""), "");
}

}  // namespace
}  // namespace nimbrel::receiver
