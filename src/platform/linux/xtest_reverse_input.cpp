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

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUpButton = 4;  // away from the user
constexpr unsigned kWheelDownButton = 5;
constexpr double kAxisMax = 65535.0;

uint32_t AtLeastOne(uint32_t size) {
    return size < 2 ? 1 : size;
}

int32_t AxisToPixel(uint16_t value, int32_t origin, uint32_t size) {
    return origin + static_cast<int32_t>(std::lround((size - 1) * (value / kAxisMax)));
}

}  // namespace

void XTestReverseInput::DisplayCloser::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

XTestReverseInput::XTestReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                                     const std::string& displayName)
    : left_(left),
      top_(top),
      width_(AtLeastOne(width)),
      height_(AtLeastOne(height)),
      display_(ConnectToX(
          [&] { return XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()); })) {
    if (!display_) {
        throw std::runtime_error("XOpenDisplay failed");
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_.get(), &eventBase, &errorBase, &major, &minor)) {
        throw std::runtime_error("XTEST extension is missing");
    }
}

XTestReverseInput::~XTestReverseInput() {
    ReleaseAll();
}

void XTestReverseInput::Inject(const ReverseInputEvent& event) {
    MutexLock lock(mutex_);
    switch (static_cast<ReverseInputKind>(event.kind)) {
        case ReverseInputKind::kPress:
            MoveTo(event.x, event.y);
            // A second press while a button is held replaces it; nothing is released.
            heldButton_ = event.right_button() ? kRightButton : kLeftButton;
            Button(heldButton_, Press::Down);
            break;
        case ReverseInputKind::kMove:
        case ReverseInputKind::kHover:
            MoveTo(event.x, event.y);
            break;
        case ReverseInputKind::kRelease:
        case ReverseInputKind::kReleaseAlt:
            MoveTo(event.x, event.y);
            if (heldButton_ != 0) {
                Button(heldButton_, Press::Up);
                heldButton_ = 0;
            }
            break;
        case ReverseInputKind::kWheel: {
            MoveTo(event.x, event.y);
            const unsigned button = event.wheel > 0 ? kWheelUpButton : kWheelDownButton;
            for (int notch = 0; notch < std::abs(int{event.wheel}); ++notch) {
                Button(button, Press::Down);
                Button(button, Press::Up);
            }
            break;
        }
        case ReverseInputKind::kKeyDown:
            if (event.x >= 1 && event.x <= 254) {
                Key(event.x, Press::Down);
                pressedKeys_.insert(event.x);
            }
            break;
        case ReverseInputKind::kKeyUp:
            if (event.x >= 1 && event.x <= 254) {
                Key(event.x, Press::Up);
                pressedKeys_.erase(event.x);
            }
            break;
        default:
            return;  // unknown kinds are ignored
    }
    Flush();
}

void XTestReverseInput::ReleaseAll() {
    MutexLock lock(mutex_);
    if (heldButton_ != 0) {
        Button(heldButton_, Press::Up);  // where the pointer is; no move first
        heldButton_ = 0;
    }
    for (uint16_t key : pressedKeys_) {  // ascending
        Key(key, Press::Up);
    }
    pressedKeys_.clear();
    Flush();
}

void XTestReverseInput::MoveTo(uint16_t x, uint16_t y) {
    XTestFakeMotionEvent(display_.get(), DefaultScreen(display_.get()),
                         AxisToPixel(x, left_, width_), AxisToPixel(y, top_, height_), CurrentTime);
}

void XTestReverseInput::Button(unsigned button, Press press) {
    XTestFakeButtonEvent(display_.get(), button, press == Press::Down ? True : False, CurrentTime);
}

void XTestReverseInput::Key(uint16_t virtualKey, Press press) {
    const uint32_t keysym = KeysymForVirtualKey(virtualKey);
    if (keysym == 0) {
        return;
    }
    // Looked up at every event, so that a layout change during the cast is followed.
    const KeyCode keycode = XKeysymToKeycode(display_.get(), keysym);
    if (keycode == 0) {
        return;  // the current layout has no key for it
    }
    XTestFakeKeyEvent(display_.get(), keycode, press == Press::Down ? True : False, CurrentTime);
}

void XTestReverseInput::Flush() {
    XFlush(display_.get());
}

}  // namespace nimbrel
