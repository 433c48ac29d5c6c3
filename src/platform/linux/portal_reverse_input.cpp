/*
 * Turns reverse input events into pointer and keyboard notifications on the portal session. Inject
 * refreshes the stream area, lets the translator turn the event into actions, and Perform sends
 * these in order. One mutex spans translating and sending, so actions from two threads do not
 * interleave; the sends do not wait for the portal, so the lock is not held for its answers.
 */
#include "platform/linux/portal_reverse_input.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/linux/portal_session.h"
#include "platform/linux/virtual_key_map.h"

namespace nimbrel {
namespace {

constexpr std::int32_t kLeftButton = 0x110;   // BTN_LEFT
constexpr std::int32_t kRightButton = 0x111;  // BTN_RIGHT
constexpr std::uint32_t kVerticalAxis = 0;

// The stream's size in logical pixels, once the stream has told it.
std::optional<PixelArea> StreamArea(const PortalSession& portal) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    portal.StreamSize(width, height);
    // Both sides must be positive before the casts to unsigned; until then there is no area to map
    // positions into.
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return PixelArea{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

PortalReverseInput::PortalReverseInput(std::shared_ptr<PortalSession> portal)
    : portal_(std::move(portal)) {}

PortalReverseInput::~PortalReverseInput() {
    ReleaseAll();
}

void PortalReverseInput::Inject(const protocol::ReverseInputEvent& event) {
    MutexLock lock(mutex_);
    // Set anew for each event, because the size may become known only after this object was made.
    translator_.SetArea(StreamArea(*portal_));
    Perform(translator_.Translate(event));
}

void PortalReverseInput::ReleaseAll() {
    MutexLock lock(mutex_);
    Perform(translator_.ReleaseAll());
}

void PortalReverseInput::Perform(const std::vector<InputAction>& actions) {
    for (const InputAction& action : actions) {
        switch (action.type) {
            case InputActionType::kMoveTo:
                portal_->NotifyPointerMotionAbsolute(action.x_px, action.y_px);
                break;
            case InputActionType::kButtonDown:
            case InputActionType::kButtonUp:
                portal_->NotifyPointerButton(
                    action.button == PointerButton::kRight ? kRightButton : kLeftButton,
                    action.type == InputActionType::kButtonDown);
                break;
            case InputActionType::kWheel:
                if (action.wheel_notches != 0) {
                    // The sign flips: one notch away from the user (+1) goes out as step -1, which
                    // is up.
                    portal_->NotifyPointerAxisDiscrete(kVerticalAxis, -action.wheel_notches);
                }
                break;
            case InputActionType::kKeyDown:
            case InputActionType::kKeyUp:
                // Keysym 0 stands for a key without a mapping; its press and its release are both
                // skipped.
                if (const std::uint32_t keysym = KeysymForVirtualKey(action.virtual_key);
                    keysym != 0) {
                    portal_->NotifyKeyboardKeysym(static_cast<std::int32_t>(keysym),
                                                  action.type == InputActionType::kKeyDown);
                }
                break;
        }
    }
}

}  // namespace nimbrel
