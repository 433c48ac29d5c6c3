/*
 * Turns reverse input events into XTEST requests on a private Xlib connection. Inject and
 * ReleaseAll both let the translator produce a list of actions and hand it to Perform, which sends
 * them in order and flushes once. The mutex covers translation and sending together, so the
 * translator's state and the order of the X requests stay in step when two threads call in.
 */
#include "platform/linux/xtest_reverse_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/linux/virtual_key_map.h"
#include "platform/linux/x_connect_retry.h"

namespace nimbrel {
namespace {

constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUpButton = 4;  // away from the user
constexpr unsigned kWheelDownButton = 5;

unsigned XButton(PointerButton button) {
    return button == PointerButton::kRight ? kRightButton : kLeftButton;
}

void PressKey(Display* display, std::uint16_t virtual_key, Bool pressed) {
    const uint32_t keysym = KeysymForVirtualKey(virtual_key);
    // Without a keysym the event is dropped, and the remaining actions still run.
    if (keysym == 0) {
        return;
    }
    // Looked up at every event, so that a layout change during the cast is followed.
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
        return;  // the current layout has no key for it
    }
    XTestFakeKeyEvent(display, keycode, pressed, CurrentTime);
}

}  // namespace

void XTestReverseInput::DisplayCloser::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

XTestReverseInput::XTestReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                                     const std::string& display_name)
    : translator_(PixelArea{left, top, width, height}), display_(ConnectToX([&] {
          return XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
      })) {
    if (!display_) {
        throw std::runtime_error("XOpenDisplay failed");
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) {
        // display_ is already constructed, so this throw still closes the connection through
        // DisplayCloser; the destructor and its ReleaseAll do not run.
        throw std::runtime_error("XTEST extension is missing");
    }
}

XTestReverseInput::~XTestReverseInput() {
    // Runs while display_ is still open, since members are destroyed after this body.
    ReleaseAll();
}

void XTestReverseInput::Inject(const protocol::ReverseInputEvent& event) {
    MutexLock lock(mutex_);
    Perform(translator_.Translate(event));
}

void XTestReverseInput::ReleaseAll() {
    MutexLock lock(mutex_);
    Perform(translator_.ReleaseAll());
}

void XTestReverseInput::Perform(const std::vector<InputAction>& actions) {
    Display* display = display_.get();
    for (const InputAction& action : actions) {
        switch (action.type) {
            case InputActionType::kMoveTo:
                // Rounds to the nearest pixel; a plain cast would turn 99.7 into 99 instead of
                // 100.
                XTestFakeMotionEvent(display, DefaultScreen(display),
                                     static_cast<int>(std::lround(action.x_px)),
                                     static_cast<int>(std::lround(action.y_px)), CurrentTime);
                break;
            case InputActionType::kButtonDown:
            case InputActionType::kButtonUp:
                XTestFakeButtonEvent(display, XButton(action.button),
                                     action.type == InputActionType::kButtonDown, CurrentTime);
                break;
            case InputActionType::kWheel: {
                const unsigned button =
                    action.wheel_notches > 0 ? kWheelUpButton : kWheelDownButton;
                // The sign picks the button and the magnitude the number of clicks: -3 gives three
                // press and release pairs of button 5, and 0 sends nothing.
                for (int notch = 0; notch < std::abs(action.wheel_notches); ++notch) {
                    XTestFakeButtonEvent(display, button, True, CurrentTime);
                    XTestFakeButtonEvent(display, button, False, CurrentTime);
                }
                break;
            }
            case InputActionType::kKeyDown:
            case InputActionType::kKeyUp:
                PressKey(display, action.virtual_key, action.type == InputActionType::kKeyDown);
                break;
        }
    }
    // Xlib buffers requests, so without a flush the input could wait in the client until some
    // later call.
    if (!actions.empty()) {
        XFlush(display);
    }
}

}  // namespace nimbrel
