// Touch control through the whole chain: the receiver plays pointer and key
// events, the sender injects them into X, a window there sees them. On a
// plaintext link nothing may be injected.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fstream>
#include <thread>

#include "e2e_fixture.h"
#include "x_pointer.h"

namespace nimbrel::e2e {
namespace {

using namespace std::chrono_literals;

// A window over the whole screen that has the focus and notes what it sees.
class InputWindow {
  public:
    // A null name makes XOpenDisplay take the display from the DISPLAY environment variable.
    // Override-redirect keeps a window manager from moving or resizing the window, so it covers
    // exactly the requested area.
    InputWindow(int width, int height) : display_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
        window_ =
            XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        // The server has to map the window before it can take the focus: XSetInputFocus on a
        // window that is not viewable is a BadMatch error. Without the focus the injected keys
        // would go elsewhere. The second XSync has the focus request handled before the
        // constructor returns.
        XMapRaised(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~InputWindow() { XCloseDisplay(display_); }

    struct Seen {
        int buttons_pressed = 0;
        int press_x = -1;
        int press_y = -1;
        bool key_a_pressed = false;
        bool key_a_released = false;
    };

    // Collects events until the key was released or the time is up.
    Seen Collect(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The key release is the last event of the script, so seeing it means the click has had
        // its chance to arrive and the wait can end early. When nothing is injected, the loop runs
        // for the whole timeout.
        while (!seen_.key_a_released && std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ButtonPress && event.xbutton.button == Button1) {
                    ++seen_.buttons_pressed;
                    seen_.press_x = event.xbutton.x_root;
                    seen_.press_y = event.xbutton.y_root;
                } else if (event.type == KeyPress || event.type == KeyRelease) {
                    // Index 0 is the unshifted keysym, so the key counts as XK_a even while Shift
                    // or Caps Lock is on.
                    if (XLookupKeysym(&event.xkey, 0) == XK_a) {
                        (event.type == KeyPress ? seen_.key_a_pressed : seen_.key_a_released) =
                            true;
                    }
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return seen_;
    }

    std::pair<int, int> Pointer() { return PointerPosition(display_); }

  private:
    Display* display_;
    Window window_ = 0;
    // Kept across calls of Collect, so a second call adds to what the first one saw.
    Seen seen_;
};

// A click at a quarter across and three quarters down, then the A key.
std::string WriteInputScript(const std::string& dir) {
    const std::string path = dir + "/input.jsonl";
    // Positions are fractions of a 16-bit range: 16384 / 65536 is a quarter, 49152 / 65536 three
    // quarters. In the last two lines x holds 65, the code of 'A', instead of a position. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // receiver reads it.
    std::ofstream(path) << R"({"at_ms": 300, "kind": 2, "x": 16384, "y": 49152}
{"at_ms": 400, "kind": 1, "x": 16384, "y": 49152}
{"at_ms": 500, "kind": 3, "x": 16384, "y": 49152}
{"at_ms": 600, "kind": 7, "x": 65}
{"at_ms": 700, "kind": 8, "x": 65}
)";
    return path;
}

TEST_F(EndToEndTest, ReceiverTouchReachesTheDesktopOnlyOverTls) {
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> receiver_args;
        const char* security;
        bool injected;
    };
    const std::string script = WriteInputScript(work_dir());
    const Case cases[] = {
        {"TLS", "127.0.11.4", {"--send-input", script}, "(TLS, certificate", true},
        {"plaintext", "127.0.11.5", {"--send-input", script, "--no-tls"}, "mirroring only", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputWindow window(kScreenWidth, kScreenHeight);
        // Taken before the receiver starts, because the script's times count from that start.
        const auto pointer_before = window.Pointer();
        auto receiver = StartReceiver(c.host, c.receiver_args);
        CastProcess cast({"cast", c.host, "--no-audio"});
        const auto casting = cast.WaitForLine("status Casting: Casting to", kLongWait);
        ASSERT_TRUE(casting) << cast.Output();
        EXPECT_NE(casting->find(c.security), std::string::npos) << *casting;

        // The receiver played the whole script (0.7 s from the start) either way.
        ASSERT_TRUE(receiver->WaitForEvent("reverse_input", "\"kind\":8", kLongWait));
        // That nothing arrives can be shown only by waiting, so the plaintext case spends the full
        // 1.5 s, while the TLS case returns at the key release.
        const InputWindow::Seen seen = window.Collect(c.injected ? kLongWait : 1500ms);
        if (c.injected) {
            EXPECT_EQ(seen.buttons_pressed, 1);
            EXPECT_NEAR(seen.press_x, kScreenWidth / 4, 2);
            EXPECT_NEAR(seen.press_y, kScreenHeight * 3 / 4, 2);
            EXPECT_TRUE(seen.key_a_pressed);
            EXPECT_TRUE(seen.key_a_released);
        } else {
            EXPECT_EQ(seen.buttons_pressed, 0);
            EXPECT_FALSE(seen.key_a_pressed || seen.key_a_released);
            // The window does not select motion events, so a stray move would show only in the
            // pointer's position.
            EXPECT_EQ(window.Pointer(), pointer_before);
        }
        cast.Signal(SIGINT);
        EXPECT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
        EXPECT_TRUE(receiver->EventsNamed("violation").empty());
    }
}

}  // namespace
}  // namespace nimbrel::e2e
