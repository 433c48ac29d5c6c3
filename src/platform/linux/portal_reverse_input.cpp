#include "platform/linux/portal_reverse_input.h"

#include <cstdlib>

#include "platform/linux/portal_session.h"
#include "platform/linux/virtual_key_map.h"

namespace nimbrel {
namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

constexpr std::int32_t kLeftButton = 0x110;   // BTN_LEFT
constexpr std::int32_t kRightButton = 0x111;  // BTN_RIGHT
constexpr std::uint32_t kVerticalAxis = 0;
constexpr double kAxisMax = 65535.0;

double AxisToPixel(std::uint16_t value, std::int32_t size) {
    return (size - 1) * (value / kAxisMax);
}

}  // namespace

PortalReverseInput::PortalReverseInput(std::shared_ptr<PortalSession> portal)
    : portal_(std::move(portal)) {}

PortalReverseInput::~PortalReverseInput() {
    ReleaseAll();
}

void PortalReverseInput::Inject(const ReverseInputEvent& event) {
    MutexLock lock(mutex_);
    switch (static_cast<ReverseInputKind>(event.kind)) {
        case ReverseInputKind::kPress:
            MoveTo(event.x, event.y);
            // A second press while a button is held replaces it; nothing is released.
            heldButton_ = event.right_button() ? kRightButton : kLeftButton;
            portal_->NotifyPointerButton(heldButton_, true);
            break;
        case ReverseInputKind::kMove:
        case ReverseInputKind::kHover:
            MoveTo(event.x, event.y);
            break;
        case ReverseInputKind::kRelease:
        case ReverseInputKind::kReleaseAlt:
            MoveTo(event.x, event.y);
            if (heldButton_ != 0) {
                portal_->NotifyPointerButton(heldButton_, false);
                heldButton_ = 0;
            }
            break;
        case ReverseInputKind::kWheel:
            MoveTo(event.x, event.y);
            if (event.wheel != 0) {
                portal_->NotifyPointerAxisDiscrete(kVerticalAxis, -int{event.wheel});
            }
            break;
        case ReverseInputKind::kKeyDown:
            if (event.x >= 1 && event.x <= 254) {
                Key(event.x, true);
                pressedKeys_.insert(event.x);
            }
            break;
        case ReverseInputKind::kKeyUp:
            if (event.x >= 1 && event.x <= 254) {
                Key(event.x, false);
                pressedKeys_.erase(event.x);
            }
            break;
        default:
            return;  // unknown kinds are ignored
    }
}

void PortalReverseInput::ReleaseAll() {
    MutexLock lock(mutex_);
    if (heldButton_ != 0) {
        portal_->NotifyPointerButton(heldButton_, false);  // where the pointer is
        heldButton_ = 0;
    }
    for (std::uint16_t key : pressedKeys_) {  // ascending
        Key(key, false);
    }
    pressedKeys_.clear();
}

void PortalReverseInput::MoveTo(std::uint16_t x, std::uint16_t y) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    portal_->StreamSize(width, height);
    if (width <= 0 || height <= 0) {
        return;
    }
    portal_->NotifyPointerMotionAbsolute(AxisToPixel(x, width), AxisToPixel(y, height));
}

void PortalReverseInput::Key(std::uint16_t virtualKey, bool pressed) {
    const std::uint32_t keysym = KeysymForVirtualKey(virtualKey);
    if (keysym != 0) {
        portal_->NotifyKeyboardKeysym(static_cast<std::int32_t>(keysym), pressed);
    }
}

}  // namespace nimbrel
