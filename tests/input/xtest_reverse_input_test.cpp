/*
 * Injects reverse input events into a private X server and checks what an ordinary client of that
 * server receives. The fixture starts Xvfb and opens a focused window over the whole screen; a
 * test then injects through its own XTestReverseInput and reads the result back over the fixture's
 * connection. Injection and reading use different connections, so the reading helpers wait up to a
 * deadline instead of looking once. Button and key events arrive in the order of injection, which
 * lets a test prove that input was ignored: the next valid event must be the first one seen.
 */
#include "platform/linux/xtest_reverse_input.h"

// gtest before Xlib: Xlib's None and Bool macros would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/xvfb_server.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

// The server, the window and most cast areas share this size, and the expected pixels below are
// worked out from it, such as 1279 and 719 for the last column and row.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// For key events x carries the virtual key code instead of a position. The kind is stored as a
// plain byte, so a test can also pass a value that no enumerator has.
ReverseInputEvent Event(ReverseInputKind kind, uint16_t x, uint16_t y = 0, uint8_t flags = 0,
                        int16_t wheel = 0) {
    return ReverseInputEvent{static_cast<uint8_t>(kind), flags, x, y, wheel};
}

// What the test window saw, reduced to what the tests compare.
struct Seen {
    int type = 0;         // ButtonPress, ButtonRelease, KeyPress, KeyRelease
    unsigned button = 0;  // buttons
    int x = 0;            // buttons: root coordinates
    int y = 0;
    KeySym keysym = NoSymbol;  // keys: unshifted keysym of the key

    // Compares all fields, so Button and Key must leave the fields they do not use at their
    // defaults.
    bool operator==(const Seen&) const = default;
};

// Lets gtest print readable values when a comparison fails. The switch back to std::dec matters
// because std::hex stays set on the stream and would change later numbers.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{type " << seen.type << " button " << seen.button << " at " << seen.x << ","
               << seen.y << " keysym 0x" << std::hex << seen.keysym << std::dec << "}";
}

Seen Button(int type, unsigned button, int x, int y) {
    return Seen{type, button, x, y, NoSymbol};
}
Seen Key(int type, KeySym keysym) {
    return Seen{type, 0, 0, 0, keysym};
}

// An Xvfb of the test's own with a window over the whole screen that has the focus and
// records button and key events.
class XTestReverseInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp and the test body does not run, but TearDown still does,
        // which is why it checks display_ for null.
        if (!xvfb_.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        // StructureNotifyMask is there for the MapNotify event that SetUp waits for; the other
        // masks select what the tests record.
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, root, 0, 0, kScreenWidth, kScreenHeight, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XEvent event;
        // Focusing a window before it is viewable is a BadMatch error, so the loop blocks until
        // the server reports the window as mapped.
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Makes the server handle the focus request before a test injects keys over another
        // connection; otherwise the first keys could miss the window.
        XSync(display_, False);
    }

    void TearDown() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    // The next button or key event, if one comes within a second.
    std::optional<Seen> NextSeen() {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Empties Xlib's own queue before polling: events already read from the socket would
            // not make it readable again. Events of other types are dropped here.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ButtonPress || event.type == ButtonRelease) {
                    return Button(event.type, event.xbutton.button, event.xbutton.x_root,
                                  event.xbutton.y_root);
                }
                if (event.type == KeyPress || event.type == KeyRelease) {
                    return Key(event.type, XLookupKeysym(&event.xkey, 0));
                }
            }
            // Sleeps until the server sends something, but at most 50 ms, so that the deadline is
            // checked again.
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            poll(&descriptor, 1, 50);
        }
        return std::nullopt;
    }

    // Stops at the first timeout and returns what it has, so a missing event fails the comparison
    // with a shorter list instead of hanging. Events beyond the count stay queued for the next
    // call.
    std::vector<Seen> NextSeen(size_t count) {
        std::vector<Seen> seen;
        while (seen.size() < count) {
            auto next = NextSeen();
            if (!next) {
                break;
            }
            seen.push_back(*next);
        }
        return seen;
    }

    // Where the pointer is once the injected moves have been processed.
    std::pair<int, int> PointerWhenAt(int expectedX, int expectedY) {
        // Asks again every 5 ms, since the injected move may not have been handled yet. On a
        // timeout the last position read is returned, so the failure message shows where the
        // pointer really was.
        std::pair<int, int> at{-1, -1};
        for (auto deadline = std::chrono::steady_clock::now() + 2s;
             std::chrono::steady_clock::now() < deadline;) {
            Window rootReturn = 0;
            Window child = 0;
            int windowX = 0;
            int windowY = 0;
            unsigned mask = 0;
            XQueryPointer(display_, DefaultRootWindow(display_), &rootReturn, &child, &at.first,
                          &at.second, &windowX, &windowY, &mask);
            if (at == std::pair{expectedX, expectedY}) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return at;
    }

    // Outlives the connection: TearDown closes display_ before the fixture's members, and with
    // them the server, are destroyed.
    testing::XvfbServer xvfb_{kScreenWidth, kScreenHeight};
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(XTestReverseInputTest, PointerLandsOnTheCastMonitorsPixels) {
    struct Case {
        const char* name;
        int32_t left, top;
        uint32_t width, height;
        uint16_t x, y;
        int expectedX, expectedY;
    };
    // Position 0 must land on the area's first pixel and 65535 on its last: with left 640 and
    // width 640 that is 640 + 640 - 1 = 1279. The lower monitor's middle is 0 + 320 across and 360
    // + 180 = 540 down. A width of 0 must behave like one pixel and stay at the left edge.
    const Case cases[] = {
        {"whole screen, top left", 0, 0, 1280, 720, 0, 0, 0, 0},
        {"whole screen, bottom right", 0, 0, 1280, 720, 65535, 65535, 1279, 719},
        {"right-hand monitor, its left column", 640, 0, 640, 720, 0, 0, 640, 0},
        {"right-hand monitor, its last column", 640, 0, 640, 720, 65535, 0, 1279, 0},
        {"lower monitor, its middle", 0, 360, 640, 360, 32768, 32768, 320, 540},
        {"one-pixel monitor", 100, 200, 0, 1, 65535, 65535, 100, 200},
    };
    for (const auto& c : cases) {
        XTestReverseInput input(c.left, c.top, c.width, c.height, xvfb_.display());
        input.Inject(Event(ReverseInputKind::kMove, c.x, c.y));
        EXPECT_EQ(PointerWhenAt(c.expectedX, c.expectedY), (std::pair{c.expectedX, c.expectedY}))
            << c.name;
    }
}

TEST_F(XTestReverseInputTest, ButtonsAndWheelArriveWhereThePointerWas) {
    XTestReverseInput input(0, 0, kScreenWidth, kScreenHeight, xvfb_.display());
    const uint16_t x = 32768;  // pixel 640
    const uint16_t y = 16384;  // pixel 180
    input.Inject(Event(ReverseInputKind::kPress, x, y, protocol::kReverseInputRightButton));
    // The event names no button, yet the expected release is of button 3: the injector has to
    // remember which button the press used.
    input.Inject(Event(ReverseInputKind::kRelease, 65535, 65535));  // released at the up position
    input.Inject(Event(ReverseInputKind::kRelease, 0, 0));          // nothing held: only a move
    input.Inject(Event(ReverseInputKind::kPress, x, y));
    input.Inject(Event(ReverseInputKind::kReleaseAlt, x, y));
    // Each wheel step is a press and a release of its own, so -2 gives two pairs of button 5 and 1
    // gives one pair of button 4.
    input.Inject(Event(ReverseInputKind::kWheel, x, y, 0, -2));  // towards the user: button 5
    input.Inject(Event(ReverseInputKind::kWheel, x, y, 0, 1));   // away: button 4

    const std::vector<Seen> expected = {
        Button(ButtonPress, 3, 640, 180), Button(ButtonRelease, 3, 1279, 719),
        Button(ButtonPress, 1, 640, 180), Button(ButtonRelease, 1, 640, 180),
        Button(ButtonPress, 5, 640, 180), Button(ButtonRelease, 5, 640, 180),
        Button(ButtonPress, 5, 640, 180), Button(ButtonRelease, 5, 640, 180),
        Button(ButtonPress, 4, 640, 180), Button(ButtonRelease, 4, 640, 180),
    };
    EXPECT_EQ(NextSeen(expected.size()), expected);
}

TEST_F(XTestReverseInputTest, VirtualKeysBecomeTheLayoutsKeys) {
    struct Case {
        uint16_t virtualKey;
        KeySym keysym;
    };
    // Letters and digits use their ASCII codes as virtual keys. The plain Shift, Control and Alt
    // codes must give the left-hand keys, while 0xA1 gives the right Shift.
    const Case cases[] = {
        {'A', XK_a},
        {'Z', XK_z},
        {'0', XK_0},
        {'9', XK_9},
        {0x0D, XK_Return},
        {0x1B, XK_Escape},
        {0x08, XK_BackSpace},
        {0x09, XK_Tab},
        {0x20, XK_space},
        {0x2E, XK_Delete},
        {0x2D, XK_Insert},
        {0x24, XK_Home},
        {0x23, XK_End},
        {0x21, XK_Prior},
        {0x22, XK_Next},
        {0x25, XK_Left},
        {0x26, XK_Up},
        {0x27, XK_Right},
        {0x28, XK_Down},
        {0x70, XK_F1},
        {0x7B, XK_F12},
        {0x10, XK_Shift_L},
        {0x11, XK_Control_L},
        {0x12, XK_Alt_L},
        {0xA1, XK_Shift_R},
        {0xAD, XF86XK_AudioMute},
        {0xAE, XF86XK_AudioLowerVolume},
        {0xAF, XF86XK_AudioRaiseVolume},
        {0xB3, XF86XK_AudioPlay},
        {0xB0, XF86XK_AudioNext},
    };
    XTestReverseInput input(0, 0, kScreenWidth, kScreenHeight, xvfb_.display());
    for (const auto& c : cases) {
        input.Inject(Event(ReverseInputKind::kKeyDown, c.virtualKey));
        // Released before the next case, so that Shift, Control or Alt is not held during later
        // keys.
        input.Inject(Event(ReverseInputKind::kKeyUp, c.virtualKey));
        EXPECT_EQ(NextSeen(2), (std::vector{Key(KeyPress, c.keysym), Key(KeyRelease, c.keysym)}))
            << "virtual key 0x" << std::hex << c.virtualKey;
    }
}

TEST_F(XTestReverseInputTest, OutOfRangeCodesAndUnknownKindsAreIgnored) {
    XTestReverseInput input(0, 0, kScreenWidth, kScreenHeight, xvfb_.display());
    input.Inject(Event(ReverseInputKind::kKeyDown, 0));
    input.Inject(Event(ReverseInputKind::kKeyDown, 255));
    // The arguments would be visible if an unknown kind were taken for a known one: 65 is the code
    // of 'A' and 3 would be three wheel steps.
    input.Inject(Event(static_cast<ReverseInputKind>(0), 65, 0, 0, 3));
    input.Inject(Event(static_cast<ReverseInputKind>(9), 65, 0, 0, 3));
    input.ReleaseAll();                                    // nothing is held
    input.Inject(Event(ReverseInputKind::kKeyDown, 'B'));  // the first thing to arrive
    // Anything injected by the calls above would have arrived first, so seeing B here shows that
    // they had no effect without waiting for silence.
    EXPECT_EQ(NextSeen(), Key(KeyPress, XK_b));
    input.Inject(Event(ReverseInputKind::kKeyUp, 'B'));
    EXPECT_EQ(NextSeen(), Key(KeyRelease, XK_b));
}

TEST_F(XTestReverseInputTest, ReleaseAllLetsGoOfTheButtonThenTheKeysInAscendingOrder) {
    XTestReverseInput input(0, 0, kScreenWidth, kScreenHeight, xvfb_.display());
    input.Inject(Event(ReverseInputKind::kKeyDown, 'A'));
    input.Inject(Event(ReverseInputKind::kKeyDown, 0x10));  // Shift, pressed after A
    input.Inject(Event(ReverseInputKind::kPress, 0, 0));
    input.Inject(Event(ReverseInputKind::kMove, 65535, 0));  // the release happens here
    EXPECT_EQ(NextSeen(3), (std::vector{Key(KeyPress, XK_a), Key(KeyPress, XK_Shift_L),
                                        Button(ButtonPress, 1, 0, 0)}));
    input.ReleaseAll();
    // Shift is 0x10 = 16 and A is 65, so Shift goes up first although it was pressed last. The
    // button is released at column 1279, where the move left the pointer, not where it was
    // pressed.
    EXPECT_EQ(NextSeen(3), (std::vector{Button(ButtonRelease, 1, 1279, 0),
                                        Key(KeyRelease, XK_Shift_L), Key(KeyRelease, XK_a)}));
    input.ReleaseAll();  // the set is empty now: nothing more
    input.Inject(Event(ReverseInputKind::kKeyDown, 'C'));
    EXPECT_EQ(NextSeen(), Key(KeyPress, XK_c));
}

// Needs no server, so it does not use the fixture. The constructor must report the failure by
// throwing, with exactly this text.
TEST(XTestReverseInput, RefusesADisplayThatIsNotThere) {
    try {
        XTestReverseInput input(0, 0, 100, 100, ":9999");
        FAIL() << "opened a display that does not exist";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "XOpenDisplay failed");
    }
}

}  // namespace
}  // namespace nimbrel
