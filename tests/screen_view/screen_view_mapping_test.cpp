// The Control Receiver window's input arithmetic: letterbox, picture
// coordinates, the key table, the toolbar, wheel notches and typed text.
#include "ui/screen_view_mapping.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// The smaller of the two side ratios sets the scale, and what is left over is split evenly. For
// 1280 x 720 in 1100 x 648 the ratios are 0.859375 and 0.9, so the picture is 1100 x 618.75 and
// each bar is (648 - 618.75) / 2 = 14.625 high.
TEST(FitPictureTest, ScalesUniformlyAndCentres) {
    struct Case {
        float area_width, area_height;
        std::uint32_t picture_width, picture_height;
        Rect expected;
    };
    // Rect holds left, top, right, bottom, not a width and height. The expected fractions are
    // exact in binary, so comparing floats for equality works here; a new case with a rounded
    // value could fail by its last bit.
    const Case cases[] = {
        {1100, 648, 1280, 720, {0, 14.625f, 1100, 633.375f}},  // bars above and below
        {800, 400, 400, 400, {200, 0, 600, 400}},              // bars left and right
        {640, 360, 1280, 720, {0, 0, 640, 360}},               // exact fit, scaled down
        {100, 100, 0, 720, {}},                                // no picture
        {0, 100, 640, 360, {}},                                // no area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitPicture(c.area_width, c.area_height, c.picture_width, c.picture_height),
                  c.expected)
            << c.area_width << "x" << c.area_height << " for " << c.picture_width << "x"
            << c.picture_height;
    }
}

TEST(MapToPictureTest, StrictRefusesTheLetterboxAndClampMovesToTheEdge) {
    const Rect picture{200, 0, 600, 400};  // a square picture in an 800 x 400 area
    struct Case {
        double x, y;
        std::optional<PicturePoint> strict;
        PicturePoint clamped;
    };
    // Each axis runs from 0 to 65535 with both edges belonging to the picture, so x = 600 is still
    // accepted in strict mode. The centre gives (400 - 200) / 400 * 65535 = 32767.5 and the
    // quarter point 16383.75; both drop their fraction. Clamping works on each axis alone: at
    // (199.5, 200) only x moves to the edge.
    const Case cases[] = {
        {200, 0, PicturePoint{0, 0}, {0, 0}},                    // top-left corner
        {600, 400, PicturePoint{65535, 65535}, {65535, 65535}},  // bottom-right corner
        {400, 200, PicturePoint{32767, 32767}, {32767, 32767}},  // centre, truncated
        {300, 100, PicturePoint{16383, 16383}, {16383, 16383}},  // a quarter in
        {199.5, 200, std::nullopt, {0, 32767}},                  // left bar
        {600.5, 200, std::nullopt, {65535, 32767}},              // right bar
        {400, -3, std::nullopt, {32767, 0}},                     // above the window
        {700, 450, std::nullopt, {65535, 65535}},                // over the toolbar
        {-1000, 10000, std::nullopt, {0, 65535}},                // far outside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapToPicture(picture, c.x, c.y, MapMode::kStrict), c.strict)
            << c.x << ", " << c.y;
        EXPECT_EQ(MapToPicture(picture, c.x, c.y, MapMode::kClamp), c.clamped)
            << c.x << ", " << c.y;
    }
}

TEST(MapToPictureTest, NothingWithoutAPicture) {
    for (const MapMode mode : {MapMode::kStrict, MapMode::kClamp}) {
        // The point lies on the empty rectangle's own corner, so a bounds check alone would let it
        // through. The empty size has to be refused before anything is divided by it, in clamp
        // mode too.
        EXPECT_EQ(MapToPicture(Rect{}, 0, 0, mode), std::nullopt);
        // Left and right are both 10: a height without a width is still no picture.
        EXPECT_EQ(MapToPicture(Rect{10, 10, 10, 50}, 10, 20, mode), std::nullopt);
    }
}

TEST(ViewKeyForKeyvalTest, RemoteKeysAndNothingElse) {
    struct Case {
        std::uint32_t keyval;
        std::optional<protocol::ViewKey> key;
    };
    // Keypad variants must give the same key as their main-block twins, since GDK reports them as
    // separate keyvals.
    const Case cases[] = {
        {GDK_KEY_Up, protocol::ViewKey{1, 1}},
        {GDK_KEY_Down, protocol::ViewKey{1, 2}},
        {GDK_KEY_Left, protocol::ViewKey{1, 3}},
        {GDK_KEY_Right, protocol::ViewKey{1, 4}},
        {GDK_KEY_KP_Left, protocol::ViewKey{1, 3}},
        {GDK_KEY_Return, protocol::ViewKey{1, 5}},
        {GDK_KEY_KP_Enter, protocol::ViewKey{1, 5}},
        {GDK_KEY_Escape, protocol::ViewKey{1, 6}},
        {GDK_KEY_Home, protocol::ViewKey{1, 7}},
        {GDK_KEY_BackSpace, protocol::ViewKey{6, 1}},
        {GDK_KEY_Page_Up, protocol::ViewKey{16, 1}},
        {GDK_KEY_Page_Down, protocol::ViewKey{16, 2}},
        {GDK_KEY_KP_Page_Down, protocol::ViewKey{16, 2}},
        // Left to the input method, which turns them into text or nothing.
        {GDK_KEY_a, std::nullopt},
        {GDK_KEY_space, std::nullopt},
        {GDK_KEY_Tab, std::nullopt},
        {GDK_KEY_End, std::nullopt},
        {GDK_KEY_Delete, std::nullopt},
        {GDK_KEY_F1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewKeyForKeyval(c.keyval), c.key) << std::hex << c.keyval;
    }
}

TEST(ViewToolbarTest, ButtonsSendTheirKeysAndGapsNothing) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. This is the same key that Escape sends in the table above.
    EXPECT_EQ(kViewToolbarButtons[0].key, (protocol::ViewKey{1, 6}));
    EXPECT_EQ(kViewToolbarButtons[3].key, (protocol::ViewKey{2, 2}));  // volume down
    EXPECT_EQ(kViewToolbarButtons[4].key, (protocol::ViewKey{2, 1}));  // volume up
    struct Case {
        float x, y;
        int button;
    };
    // Both edges of a button count as inside: button 0 answers at 12 and 88 across and at 10 and
    // 42 down. Buttons repeat every 84 units, so button 4 spans 12 + 4 * 84 = 348 to 424, and 425
    // already misses. A miss is -1, never a neighbouring button.
    const Case cases[] = {
        {12, 10, 0},  {88, 42, 0},   {92, 26, -1},   {96, 26, 1},  {348, 26, 4},
        {424, 26, 4}, {425, 26, -1}, {50, 9.5f, -1}, {50, 43, -1}, {6, 26, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewToolbarButtonAt(c.x, c.y), c.button) << c.x << ", " << c.y;
    }
}

TEST(WheelTest, NotchesComeOutEvery120InBothDirections) {
    struct Case {
        std::int32_t delta_per_event;
        std::vector<int> notches;  // returned by each of the events in turn
    };
    const Case cases[] = {
        {40, {0, 0, 1, 0, 0, 1}},     {-40, {0, 0, -1, 0, 0, -1}}, {120, {1, 1}}, {-360, {-3}},
        {100, {0, 1, 1, 1, 1, 1, 0}},  // leftovers 100, 80, 60, 40, 20, 0, 100
    };
    for (const Case& c : cases) {
        // A fresh accumulator for each case, as a remainder left by one would shift the notches of
        // the next.
        WheelAccumulator wheel;
        std::vector<int> got;
        // The length of the expected list also decides how many events are sent.
        for (std::size_t i = 0; i < c.notches.size(); ++i) {
            got.push_back(wheel.Add(c.delta_per_event));
        }
        EXPECT_EQ(got, c.notches) << c.delta_per_event;
    }
}

TEST(WheelTest, DirectionChangeCancelsThePendingPart) {
    WheelAccumulator wheel;
    EXPECT_EQ(wheel.Add(80), 0);
    // The opposite movement is subtracted from the pending 80 rather than replacing it. Had the 80
    // been dropped, -160 would have given a notch at once; instead the next -40 completes -120.
    EXPECT_EQ(wheel.Add(-160), 0);  // 80 - 160 = -80
    EXPECT_EQ(wheel.Add(-40), -1);
    EXPECT_EQ(wheel.pending(), 0);
}

TEST(WheelTest, ScrollDeltasBecomeStepsOf120) {
    // The sign flips on the way: GTK counts scrolling down as positive, while a positive delta
    // here means away from the user.
    EXPECT_EQ(WheelDeltaFromScroll(-1.0, false), 120);  // one notch away from the user
    EXPECT_EQ(WheelDeltaFromScroll(1.0, false), -120);
    EXPECT_EQ(WheelDeltaFromScroll(-1.0 / 3, false), 40);  // a high-resolution wheel
    // With the flag set the amount is in surface pixels, so it is divided by the pixels per notch
    // before becoming steps of 120.
    EXPECT_EQ(WheelDeltaFromScroll(-kSurfacePixelsPerNotch, true), 120);
    // Not a number: converting it to an integer is undefined in C++, so it has to be caught first
    // and count as no movement.
    EXPECT_EQ(WheelDeltaFromScroll(0.0 / 0.0, false), 0);
    // Huge amounts stop at a million, well inside the 32-bit range that the accumulator's deltas
    // use.
    EXPECT_EQ(WheelDeltaFromScroll(-1e300, false), 1'000'000);
}

TEST(ViewTextMessagesTest, OneMessagePerCharacterWithoutControls) {
    struct Case {
        std::string committed;
        std::vector<std::string> messages;
    };
    // Splitting follows UTF-8 characters, not bytes: the six bytes of the two Chinese characters
    // make two messages. Control characters are skipped and the text after them continues, but an
    // invalid byte ends the text, so the "b" after 0xFF is not sent. That literal is in two parts
    // because "b" is a hex digit and would otherwise join the escape.
    const Case cases[] = {
        {"a", {"a"}},
        {"\t", {}},
        {"\x1f", {}},
        {" ", {" "}},
        {"a\nb\r", {"a", "b"}},
        {"中文", {"中", "文"}},
        {"é😀", {"é", "😀"}},
        {"a\xff"
         "b",
         {"a"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewTextMessages(c.committed), c.messages) << c.committed;
    }
}

}  // namespace
}  // namespace nimbrel
