// Turns the receiver's touch and key events into the few input actions every platform's
// injector can carry out, and keeps the one copy of what is held down.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "protocol/reverse_input.h"

namespace nimbrel {

// The cast picture in the injector's own pixels: x = 0 of an event is column `left`,
// x = 65535 the last column. Sizes below 2 count as 1.
struct PixelArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class PointerButton : std::uint8_t { kLeft, kRight };

enum class InputActionType : std::uint8_t {
    kMoveTo,      // x_px, y_px
    kButtonDown,  // button
    kButtonUp,    // button
    kWheel,       // wheel_notches, positive away from the user (may be 0)
    kKeyDown,     // virtual_key, 1 to 254
    kKeyUp,       // virtual_key, 1 to 254
};

struct InputAction {
    InputActionType type = InputActionType::kMoveTo;
    double x_px = 0;  // absolute, within the area; fractional where the scale falls between
    double y_px = 0;
    PointerButton button = PointerButton::kLeft;
    int wheel_notches = 0;
    std::uint16_t virtual_key = 0;  // Windows virtual-key code, as receivers send them

    bool operator==(const InputAction&) const = default;
};

// Not thread-safe: each injector keeps one under its own lock and carries out the actions
// it returns, in order, under the same lock.
//
// | Event kind            | Actions                                                   |
// |-----------------------|-----------------------------------------------------------|
// | 1 press               | move, button down (right with the flag); it becomes held  |
// | 2, 5 move             | move                                                      |
// | 3, 4 release          | move, then the held button up if one is held              |
// | 6 wheel               | move, wheel by the event's notches                        |
// | 7, 8 key down / up    | key down / up for codes 1 to 254, else nothing            |
// | anything else         | nothing                                                   |
//
// A press while a button is held replaces it without releasing the first; the first stays
// down on the PC until ReleaseAll, which lets go of it too. Moves are left out while the
// area is unknown (nullopt); buttons, wheel and keys still go.
class ReverseInputTranslator {
  public:
    explicit ReverseInputTranslator(std::optional<PixelArea> area = std::nullopt);

    // For injectors whose picture size is learnt or changes during the cast.
    void SetArea(std::optional<PixelArea> area);

    std::vector<InputAction> Translate(const protocol::ReverseInputEvent& event);

    // The held button up where the pointer is (no move first), then a button it replaced
    // that is still down, then every held key up in ascending key-code order; nothing is
    // held afterwards.
    std::vector<InputAction> ReleaseAll();

  private:
    void MoveTo(std::uint16_t x, std::uint16_t y, std::vector<InputAction>& actions) const;

    std::optional<PixelArea> area_;
    std::optional<PointerButton> held_button_;      // the one the next up releases
    std::optional<PointerButton> replaced_button_;  // pressed before it, still down
    std::set<std::uint16_t> pressed_keys_;          // sent down and not yet up
};

}  // namespace nimbrel
