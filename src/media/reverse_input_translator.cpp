/*
 * Maps each receiver event to an ordered list of input actions while recording which buttons and
 * keys those actions leave down. Translate updates that record as it builds the list, and
 * ReleaseAll turns whatever is left in it into up actions and empties it. The caller must carry
 * out the returned actions, or the record no longer matches the PC.
 */
#include "media/reverse_input_translator.h"

namespace nimbrel {
namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

constexpr double kAxisMax = 65535.0;

bool IsKeyCode(std::uint16_t code) {
    return code >= 1 && code <= 254;
}

// Scales over size - 1 so that the axis maximum lands on the last pixel: with origin 100 and size
// 1920, 65535 gives 2019. Raising small sizes to 1 also keeps the unsigned subtraction from
// wrapping at 0.
double AxisToPixel(std::uint16_t value, std::int32_t origin, std::uint32_t size) {
    const std::uint32_t pixels = size < 2 ? 1 : size;
    return (pixels - 1) * (value / kAxisMax) + origin;
}

InputAction Button(InputActionType type, PointerButton button) {
    return {.type = type, .button = button};
}

InputAction Key(InputActionType type, std::uint16_t virtual_key) {
    return {.type = type, .virtual_key = virtual_key};
}

}  // namespace

ReverseInputTranslator::ReverseInputTranslator(std::optional<PixelArea> area) : area_(area) {}

void ReverseInputTranslator::SetArea(std::optional<PixelArea> area) {
    area_ = area;
}

std::vector<InputAction> ReverseInputTranslator::Translate(const ReverseInputEvent& event) {
    std::vector<InputAction> actions;
    switch (static_cast<ReverseInputKind>(event.kind)) {
        case ReverseInputKind::kPress: {
            MoveTo(event.x, event.y, actions);
            const PointerButton pressed =
                event.right_button() ? PointerButton::kRight : PointerButton::kLeft;
            // Left held, then right pressed: left moves to replaced_button_ and right becomes the
            // one the next release lets go. Pressing the held button again replaces nothing.
            if (held_button_ && *held_button_ != pressed) {
                replaced_button_ = held_button_;
            }
            held_button_ = pressed;
            actions.push_back(Button(InputActionType::kButtonDown, pressed));
            break;
        }
        case ReverseInputKind::kMove:
        case ReverseInputKind::kHover:
            MoveTo(event.x, event.y, actions);
            break;
        case ReverseInputKind::kRelease:
        case ReverseInputKind::kReleaseAlt:
            MoveTo(event.x, event.y, actions);
            if (held_button_) {
                actions.push_back(Button(InputActionType::kButtonUp, *held_button_));
                // Both can name the same button: press left, press right, release (right goes up),
                // press left again. This release lifts left, so the older record of it must go
                // too.
                if (replaced_button_ == held_button_) {
                    replaced_button_.reset();
                }
                held_button_.reset();
            }
            break;
        case ReverseInputKind::kWheel: {
            MoveTo(event.x, event.y, actions);
            actions.push_back({.type = InputActionType::kWheel, .wheel_notches = event.wheel});
            break;
        }
        case ReverseInputKind::kKeyDown:
            // Key events carry the key code in x, not a coordinate.
            if (IsKeyCode(event.x)) {
                actions.push_back(Key(InputActionType::kKeyDown, event.x));
                // Repeated downs are all sent but stored once, so ReleaseAll sends a single up for
                // the key.
                pressed_keys_.insert(event.x);
            }
            break;
        case ReverseInputKind::kKeyUp:
            if (IsKeyCode(event.x)) {
                // Sent even when no down was recorded for this key.
                actions.push_back(Key(InputActionType::kKeyUp, event.x));
                pressed_keys_.erase(event.x);
            }
            break;
        default:
            break;  // unknown kinds are ignored
    }
    return actions;
}

std::vector<InputAction> ReverseInputTranslator::ReleaseAll() {
    std::vector<InputAction> actions;
    if (held_button_) {
        actions.push_back(Button(InputActionType::kButtonUp, *held_button_));
        held_button_.reset();
    }
    if (replaced_button_) {
        actions.push_back(Button(InputActionType::kButtonUp, *replaced_button_));
        replaced_button_.reset();
    }
    for (const std::uint16_t key : pressed_keys_) {  // ascending
        actions.push_back(Key(InputActionType::kKeyUp, key));
    }
    pressed_keys_.clear();
    return actions;
}

void ReverseInputTranslator::MoveTo(std::uint16_t x, std::uint16_t y,
                                    std::vector<InputAction>& actions) const {
    // Without an area there is no pixel position to compute, so the caller's other actions apply
    // where the pointer already is.
    if (!area_) {
        return;
    }
    actions.push_back({.type = InputActionType::kMoveTo,
                       .x_px = AxisToPixel(x, area_->left, area_->width),
                       .y_px = AxisToPixel(y, area_->top, area_->height)});
}

}  // namespace nimbrel
