// What the receiver's events turn into, the held state between them, and what ReleaseAll
// lets go of, for every injector alike.
#include "media/reverse_input_translator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace nimbrel {

// For the failure messages (found by gtest in the action's own namespace).
std::ostream& operator<<(std::ostream& out, const InputAction& action) {
    using Type = InputActionType;
    // The number is written before the switch, so a type the switch does not list still prints as
    // something that can be told apart.
    out << "{type " << static_cast<int>(action.type);
    switch (action.type) {
        case Type::kMoveTo:
            return out << " to " << action.x_px << "," << action.y_px << "}";
        case Type::kButtonDown:
        case Type::kButtonUp:
            return out << (action.button == PointerButton::kRight ? " right}" : " left}");
        case Type::kWheel:
            return out << " notches " << action.wheel_notches << "}";
        case Type::kKeyDown:
        case Type::kKeyUp:
            return out << " key " << action.virtual_key << "}";
    }
    return out << "}";
}

namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;
using Type = InputActionType;

// Takes the kind as a raw byte so that a case can send values the translator does not know, such
// as 0, 9 and 255. For key events x holds the key code instead of a position, as in
// Event(ReverseInputKind::kKeyDown, 65).
ReverseInputEvent Event(uint8_t kind, uint16_t x = 0, uint16_t y = 0, uint8_t flags = 0,
                        int16_t wheel = 0) {
    // The struct's order differs from the parameter order: flags come second here but fourth in
    // the call.
    return {kind, flags, x, y, wheel};
}
ReverseInputEvent Event(ReverseInputKind kind, uint16_t x = 0, uint16_t y = 0, uint8_t flags = 0,
                        int16_t wheel = 0) {
    return Event(static_cast<uint8_t>(kind), x, y, flags, wheel);
}

// This and the next three builders name just the fields that matter to the action's type; the rest
// take their defaults.
InputAction Move(double x_px, double y_px) {
    return {.type = Type::kMoveTo, .x_px = x_px, .y_px = y_px};
}
InputAction Button(Type type, PointerButton button) {
    return {.type = type, .button = button};
}
InputAction Wheel(int notches) {
    return {.type = Type::kWheel, .wheel_notches = notches};
}
InputAction Key(Type type, uint16_t virtual_key) {
    return {.type = type, .virtual_key = virtual_key};
}

constexpr auto kLeft = PointerButton::kLeft;
constexpr auto kRight = PointerButton::kRight;
constexpr uint8_t kRightFlag = protocol::kReverseInputRightButton;
// A 101 x 51 picture at (1000, 500): the scale's ends land on whole pixels.
constexpr PixelArea kArea{1000, 500, 101, 51};

// One script of events for one translator. The two result lists are kept apart because ReleaseAll
// reports ups that no event asked for.
struct Case {
    const char* name;
    std::vector<ReverseInputEvent> events;
    std::vector<InputAction> actions;   // of all the events, in order
    std::vector<InputAction> released;  // by ReleaseAll afterwards
};

TEST(ReverseInputTranslator, EventsBecomeActionsAndReleaseAllLetsGoOfWhatIsHeld) {
    // With an area set, pointer events give a move first and then any button or wheel action,
    // while key events give no move. The ups here carry no button flag and release the button
    // pressed last. A second press leaves the first button down: after left then right, one up
    // releases right, and left waits for ReleaseAll. With both still down, ReleaseAll gives right,
    // then left. Held keys behave as a sorted set: 65 pressed twice goes out twice but is released
    // once, after 16.
    const Case cases[] = {
        {"left click",
         {Event(ReverseInputKind::kPress, 0, 0), Event(ReverseInputKind::kRelease, 65535, 65535)},
         {Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1100, 550),
          Button(Type::kButtonUp, kLeft)},
         {}},
        {"right press released by the other up kind",
         {Event(ReverseInputKind::kPress, 0, 0, kRightFlag),
          Event(ReverseInputKind::kReleaseAlt, 0, 0)},
         {Move(1000, 500), Button(Type::kButtonDown, kRight), Move(1000, 500),
          Button(Type::kButtonUp, kRight)},
         {}},
        {"up without a down only moves",
         {Event(ReverseInputKind::kRelease, 65535, 0)},
         {Move(1100, 500)},
         {}},
        {"a second press replaces the held button without releasing the first",
         {Event(ReverseInputKind::kPress), Event(ReverseInputKind::kPress, 0, 0, kRightFlag)},
         {Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1000, 500),
          Button(Type::kButtonDown, kRight)},
         {Button(Type::kButtonUp, kRight), Button(Type::kButtonUp, kLeft)}},
        {"the replaced button is still let go of after the up released the other",
         {Event(ReverseInputKind::kPress), Event(ReverseInputKind::kPress, 0, 0, kRightFlag),
          Event(ReverseInputKind::kRelease)},
         {Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1000, 500),
          Button(Type::kButtonDown, kRight), Move(1000, 500), Button(Type::kButtonUp, kRight)},
         {Button(Type::kButtonUp, kLeft)}},
        {"the replaced button pressed and released again is not released twice",
         {Event(ReverseInputKind::kPress), Event(ReverseInputKind::kPress, 0, 0, kRightFlag),
          Event(ReverseInputKind::kRelease), Event(ReverseInputKind::kPress),
          Event(ReverseInputKind::kRelease)},
         {Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1000, 500),
          Button(Type::kButtonDown, kRight), Move(1000, 500), Button(Type::kButtonUp, kRight),
          Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1000, 500),
          Button(Type::kButtonUp, kLeft)},
         {}},
        {"the button held across moves is released where the pointer is, without a move",
         {Event(ReverseInputKind::kPress), Event(ReverseInputKind::kMove, 65535, 65535),
          Event(ReverseInputKind::kHover, 0, 65535)},
         {Move(1000, 500), Button(Type::kButtonDown, kLeft), Move(1100, 550), Move(1000, 550)},
         {Button(Type::kButtonUp, kLeft)}},
        {"wheel both ways, and a zero turn that still moves",
         {Event(ReverseInputKind::kWheel, 0, 0, 0, -2), Event(ReverseInputKind::kWheel, 0, 0, 0, 3),
          Event(ReverseInputKind::kWheel, 0, 0, 0, 0)},
         {Move(1000, 500), Wheel(-2), Move(1000, 500), Wheel(3), Move(1000, 500), Wheel(0)},
         {}},
        {"keys held are released in ascending order, once each, the button first",
         {Event(ReverseInputKind::kKeyDown, 65), Event(ReverseInputKind::kKeyDown, 16),
          Event(ReverseInputKind::kKeyDown, 65), Event(ReverseInputKind::kKeyDown, 37),
          Event(ReverseInputKind::kKeyUp, 37), Event(ReverseInputKind::kPress)},
         {Key(Type::kKeyDown, 65), Key(Type::kKeyDown, 16), Key(Type::kKeyDown, 65),
          Key(Type::kKeyDown, 37), Key(Type::kKeyUp, 37), Move(1000, 500),
          Button(Type::kButtonDown, kLeft)},
         {Button(Type::kButtonUp, kLeft), Key(Type::kKeyUp, 16), Key(Type::kKeyUp, 65)}},
        {"a key up for a key not held still goes out",
         {Event(ReverseInputKind::kKeyUp, 13)},
         {Key(Type::kKeyUp, 13)},
         {}},
        {"key codes outside 1 to 254 and unknown kinds do nothing",
         {Event(ReverseInputKind::kKeyDown, 0), Event(ReverseInputKind::kKeyDown, 255),
          Event(ReverseInputKind::kKeyDown, 1000), Event(ReverseInputKind::kKeyUp, 0),
          Event(0, 100, 100, 0, 3), Event(9, 100, 100), Event(255, 100, 100)},
         {},
         {}},
        {"the extreme key codes are keys",
         {Event(ReverseInputKind::kKeyDown, 1), Event(ReverseInputKind::kKeyDown, 254)},
         {Key(Type::kKeyDown, 1), Key(Type::kKeyDown, 254)},
         {Key(Type::kKeyUp, 1), Key(Type::kKeyUp, 254)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held buttons and keys live in the translator, so a new one per case keeps them out of
        // the next case.
        ReverseInputTranslator translator(kArea);
        std::vector<InputAction> actions;
        for (const ReverseInputEvent& event : c.events) {
            // The number of actions varies by event: an unknown kind gives none, a valid key one,
            // and a press two, a move and a button down.
            const std::vector<InputAction> more = translator.Translate(event);
            actions.insert(actions.end(), more.begin(), more.end());
        }
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(translator.ReleaseAll(), c.released);
        // The first call must also forget what was held, or a repeated call would send the same
        // ups again.
        EXPECT_EQ(translator.ReleaseAll(), std::vector<InputAction>{}) << "released twice";
    }
}

TEST(ReverseInputTranslator, PositionsScaleOntoTheArea) {
    struct MoveCase {
        const char* name;
        PixelArea area;
        uint16_t x, y;
        double x_px, y_px;
    };
    // The expected position is offset + (size - 1) * raw / 65535. For the second case that is
    // -1280 + 1279 = -1 and -768 + 1023 = 255. Dividing by 65535.0 keeps the fraction, which
    // integer division would cut to 0. A size of 0 must act like 1, since a span of -1 would put
    // the pointer at 4,6 instead of 5,7.
    const MoveCase cases[] = {
        {"top left corner", {-1280, -768, 1280, 1024}, 0, 0, -1280, -768},
        {"bottom right corner is the last pixel, not past it",
         {-1280, -768, 1280, 1024},
         65535,
         65535,
         -1,
         255},
        {"middle of a 1920 x 1080 picture",
         {1920, 0, 1920, 1080},
         32768,
         16384,
         1920 + 1919 * (32768 / 65535.0),
         1079 * (16384 / 65535.0)},
        {"a picture of no size is one pixel", {5, 7, 0, 0}, 65535, 65535, 5, 7},
        {"a picture of one pixel", {5, 7, 1, 1}, 40000, 40000, 5, 7},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReverseInputTranslator translator(c.area);
        EXPECT_EQ(translator.Translate(Event(ReverseInputKind::kMove, c.x, c.y)),
                  std::vector{Move(c.x_px, c.y_px)});
    }
}

TEST(ReverseInputTranslator, MovesWaitForTheAreaButButtonsAndKeysDoNot) {
    // Starts with no area, so a position cannot be scaled: the press goes out without its move but
    // is still remembered as held.
    ReverseInputTranslator translator;
    EXPECT_EQ(translator.Translate(Event(ReverseInputKind::kPress, 65535, 65535)),
              std::vector{Button(Type::kButtonDown, kLeft)});
    EXPECT_EQ(translator.Translate(Event(ReverseInputKind::kWheel, 0, 0, 0, 1)),
              std::vector{Wheel(1)});

    translator.SetArea(PixelArea{0, 0, 1280, 720});
    // The hold from before the area was known carries over, so the release gives both the move, to
    // 1280 - 1 and 720 - 1, and the left button up. The extra parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ(translator.Translate(Event(ReverseInputKind::kRelease, 65535, 65535)),
              (std::vector{Move(1279, 719), Button(Type::kButtonUp, kLeft)}));

    // No area differs from an area of size 0: with none a move yields nothing, while a 0 x 0
    // picture still gives one pixel to move to.
    translator.SetArea(std::nullopt);  // the stream went away
    EXPECT_EQ(translator.Translate(Event(ReverseInputKind::kMove, 10, 10)),
              std::vector<InputAction>{});
}

}  // namespace
}  // namespace nimbrel
