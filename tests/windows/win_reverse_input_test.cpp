// WinReverseInput's input records, through a recording outlet: where absolute moves land
// on multi-monitor desktops, the button, wheel and key records, and what ReleaseAll lets
// go of. That Wine acts on them is shown by display_tests.sh.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/windows/win_reverse_input.h"

namespace nimbrel {
namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

// Stands in for the system: it reports a fixed virtual desktop and appends each record to the
// test's vector instead of sending it.
class RecordingOutlet final : public InputOutlet {
  public:
    RecordingOutlet(RECT screen, std::vector<INPUT>* sent) : screen_(screen), sent_(sent) {}
    RECT VirtualScreen() override { return screen_; }
    void Send(const INPUT& input) override { sent_->push_back(input); }

  private:
    RECT screen_;
    // Not owned. The vector must outlive the WinReverseInput that holds this outlet, because its
    // destructor can still send records.
    std::vector<INPUT>* sent_;
};

// With MOUSEEVENTF_VIRTUALDESK, coordinates from 0 to 65535 span the whole virtual desktop, not
// just the primary monitor.
constexpr DWORD kAbsoluteMove = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
constexpr RECT kSingleScreen{0, 0, 1920, 1080};

// Takes the arguments in the order the tests vary them; the event itself stores flags before x and
// y. Key events carry their key code in x.
ReverseInputEvent Event(ReverseInputKind kind, uint16_t x = 0, uint16_t y = 0, uint8_t flags = 0,
                        int16_t wheel = 0) {
    return {static_cast<uint8_t>(kind), flags, x, y, wheel};
}

// x and y run from 0 to 65535 across the cast monitor, dx and dy across the whole desktop. The
// cases show how one is turned into the other.
struct MoveCase {
    const char* name;
    RECT monitor;  // the cast monitor
    RECT screen;   // the virtual desktop
    uint16_t x, y;
    LONG dx, dy;
};

TEST(WinReverseInput, MovesLandOnTheCastMonitorWhereverItLies) {
    // The event picks a pixel on the monitor, whose place on the desktop is scaled by 65535 /
    // (size - 1) and rounded down. The left edge of the right-hand monitor is pixel 1920 of 3840:
    // 1920 * 65535 / 3839 gives 32776. The bottom right corner left of the primary is pixel 1279
    // of 3200, giving 26201 from 26201.7. A 1 x 1 monitor has a single pixel, 5 of 0 to 10, so the
    // 40000 has no influence and 32767.5 becomes 32767.
    const MoveCase cases[] = {
        {"right of the primary, top right corner",
         {1920, 0, 3840, 1080},
         {0, 0, 3840, 1080},
         65535,
         0,
         65535,
         0},
        {"right of the primary, top left corner",
         {1920, 0, 3840, 1080},
         {0, 0, 3840, 1080},
         0,
         0,
         32776,
         0},
        {"left of the primary", {-1280, 0, 0, 1024}, {-1280, 0, 1920, 1080}, 0, 0, 0, 0},
        {"left of the primary, bottom right corner",
         {-1280, 0, 0, 1024},
         {-1280, 0, 1920, 1080},
         65535,
         65535,
         26201,
         62133},
        {"above the primary",
         {0, -768, 1366, 0},
         {0, -768, 1920, 1080},
         65535,
         65535,
         46615,
         27214},
        {"a 1 x 1 monitor", {5, 5, 6, 6}, {0, 0, 11, 11}, 40000, 40000, 32767, 32767},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<INPUT> sent;
        // The constructor takes a position and a size, while a RECT holds edges, so the size is
        // right minus left and bottom minus top. Negative origins work the same way.
        WinReverseInput input(c.monitor.left, c.monitor.top, c.monitor.right - c.monitor.left,
                              c.monitor.bottom - c.monitor.top,
                              std::make_unique<RecordingOutlet>(c.screen, &sent));
        input.Inject(Event(ReverseInputKind::kMove, c.x, c.y));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, INPUT_MOUSE);
        EXPECT_EQ(sent[0].mi.dwFlags, kAbsoluteMove);
        EXPECT_EQ(sent[0].mi.dx, c.dx);
        EXPECT_EQ(sent[0].mi.dy, c.dy);
    }
}

// What each event sends after its move: {flags, mouse data} of the mouse records.
struct PointerCase {
    const char* name;
    std::vector<ReverseInputEvent> events;
    std::vector<std::pair<DWORD, LONG>> buttons;  // moves left out
    // Empty for cases that leave nothing pressed.
    std::vector<DWORD> released = {};             // by ReleaseAll afterwards
};

TEST(WinReverseInput, PointerEventsPressReleaseAndTurnTheWheel) {
    // The up events carry no button flag: the button that goes up is the one pressed last. In the
    // case with two downs, the left and then the right button go down, the up lets go of the right
    // one, and the left is still held until ReleaseAll. Wheel steps are multiplied by 120, the
    // Windows wheel unit, so -2 becomes -240.
    const PointerCase cases[] = {
        {"left click",
         {Event(ReverseInputKind::kPress, 10, 10), Event(ReverseInputKind::kRelease, 20, 20)},
         {{MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_LEFTUP, 0}}},
        {"right click, released by the other up kind",
         {Event(ReverseInputKind::kPress, 10, 10, protocol::kReverseInputRightButton),
          Event(ReverseInputKind::kReleaseAlt, 20, 20)},
         {{MOUSEEVENTF_RIGHTDOWN, 0}, {MOUSEEVENTF_RIGHTUP, 0}}},
        {"up without a down only moves", {Event(ReverseInputKind::kRelease, 20, 20)}, {}},
        {"a second down replaces the held button",
         {Event(ReverseInputKind::kPress), Event(ReverseInputKind::kPress, 0, 0, 2),
          Event(ReverseInputKind::kRelease)},
         {{MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_RIGHTDOWN, 0}, {MOUSEEVENTF_RIGHTUP, 0}},
         {MOUSEEVENTF_LEFTUP}},
        {"wheel towards the user",
         {Event(ReverseInputKind::kWheel, 0, 0, 0, -2)},
         {{MOUSEEVENTF_WHEEL, -240}}},
        {"wheel away", {Event(ReverseInputKind::kWheel, 0, 0, 0, 3)}, {{MOUSEEVENTF_WHEEL, 360}}},
        {"hover only moves", {Event(ReverseInputKind::kHover, 5, 5)}, {}},
    };
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block because the input's destructor may still write to it.
        std::vector<INPUT> sent;
        {
            WinReverseInput input(0, 0, 1920, 1080,
                                  std::make_unique<RecordingOutlet>(kSingleScreen, &sent));
            for (const ReverseInputEvent& event : c.events) {
                input.Inject(event);
            }
            // Every pointer event moves first.
            size_t moves = 0;
            std::vector<std::pair<DWORD, LONG>> buttons;
            for (const INPUT& record : sent) {
                ASSERT_EQ(record.type, INPUT_MOUSE);
                // A move and a button change are separate records, so an exact comparison of the
                // flags tells them apart.
                if (record.mi.dwFlags == kAbsoluteMove) {
                    ++moves;
                } else {
                    // mouseData is unsigned; the cast turns a backward wheel turn into a negative
                    // number again, such as -240.
                    buttons.emplace_back(record.mi.dwFlags, static_cast<LONG>(record.mi.mouseData));
                }
            }
            EXPECT_EQ(moves, c.events.size());
            EXPECT_EQ(buttons, c.buttons);
            // From here on the vector holds only what ReleaseAll sends.
            sent.clear();
            input.ReleaseAll();
            std::vector<DWORD> released;
            for (const INPUT& record : sent) {
                released.push_back(record.mi.dwFlags);
            }
            EXPECT_EQ(released, c.released) << "what is still down after the last event";
        }
    }
}

TEST(WinReverseInput, KeysCarryScanCodesAndTheExtendedFlag) {
    struct KeyCase {
        uint16_t code;
        bool extended;
    };
    // The codes are Windows virtual keys. Neighbours with different results pin down the rule:
    // right Ctrl (163) is extended and left Ctrl (162) is not, and 183 is extended while 184 is
    // not.
    const KeyCase cases[] = {{37, true},   {65, false}, {33, true},  {46, true},  {91, true},
                             {111, true},  {144, true}, {163, true}, {165, true}, {183, true},
                             {162, false}, {13, false}, {184, false}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<INPUT> sent;
        WinReverseInput input(0, 0, 1920, 1080,
                              std::make_unique<RecordingOutlet>(kSingleScreen, &sent));
        input.Inject(Event(ReverseInputKind::kKeyDown, c.code));
        input.Inject(Event(ReverseInputKind::kKeyUp, c.code));
        // One record per event: unlike pointer events, key events send no move.
        ASSERT_EQ(sent.size(), 2u);
        const DWORD extended = c.extended ? KEYEVENTF_EXTENDEDKEY : 0;
        EXPECT_EQ(sent[0].type, INPUT_KEYBOARD);
        EXPECT_EQ(sent[0].ki.wVk, c.code);
        // The scan code depends on the keyboard layout, so the expected value is looked up on the
        // running system instead of being written down.
        EXPECT_EQ(sent[0].ki.wScan, MapVirtualKeyW(c.code, MAPVK_VK_TO_VSC));
        EXPECT_EQ(sent[0].ki.dwFlags, extended);
        // The up record repeats the extended flag; without it the release would name a different
        // physical key.
        EXPECT_EQ(sent[1].ki.dwFlags, extended | KEYEVENTF_KEYUP);
    }
}

TEST(WinReverseInput, IgnoresUnknownKindsAndKeyCodes) {
    std::vector<INPUT> sent;
    WinReverseInput input(0, 0, 1920, 1080,
                          std::make_unique<RecordingOutlet>(kSingleScreen, &sent));
    // Written as raw kind, flags, x, y and wheel, because Event only takes named kinds. The
    // position is a usable one, so a stray move would show up in the vector.
    input.Inject({0, 0, 100, 100, 0});
    input.Inject({9, 0, 100, 100, 0});
    input.Inject({255, 0, 100, 100, 0});
    // Virtual-key codes run from 1 to 254, so these lie just below, just above and far beyond the
    // range.
    for (uint16_t code : {0, 255, 1000}) {
        input.Inject(Event(ReverseInputKind::kKeyDown, code));
        input.Inject(Event(ReverseInputKind::kKeyUp, code));
    }
    EXPECT_TRUE(sent.empty());
}

TEST(WinReverseInput, ReleaseAllLetsGoOfTheButtonThenTheKeysInOrder) {
    std::vector<INPUT> sent;
    // Held by pointer so that the test can choose the moment of destruction.
    auto input = std::make_unique<WinReverseInput>(
        0, 0, 1920, 1080, std::make_unique<RecordingOutlet>(kSingleScreen, &sent));
    // Pressed as 65, 16, 37, but released below as 16, 65: the order is by key code, not by time.
    // 37 is already up and must not be released twice.
    input->Inject(Event(ReverseInputKind::kKeyDown, 65));
    input->Inject(Event(ReverseInputKind::kKeyDown, 16));
    input->Inject(Event(ReverseInputKind::kKeyDown, 37));
    input->Inject(Event(ReverseInputKind::kKeyUp, 37));
    input->Inject(Event(ReverseInputKind::kPress, 100, 100, protocol::kReverseInputRightButton));
    sent.clear();

    input->ReleaseAll();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, INPUT_MOUSE);
    EXPECT_EQ(sent[0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_RIGHTUP));  // no move first
    EXPECT_EQ(sent[1].ki.wVk, 16);
    EXPECT_EQ(sent[1].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_KEYUP));
    EXPECT_EQ(sent[2].ki.wVk, 65);

    // Nothing is held any more; destruction has nothing to release either.
    sent.clear();
    // The first ReleaseAll has to forget what it released, otherwise this call or the destructor
    // would send the up records again.
    input->ReleaseAll();
    input.reset();
    EXPECT_TRUE(sent.empty());
}

TEST(WinReverseInput, DestructionReleasesWhatIsHeld) {
    std::vector<INPUT> sent;
    {
        WinReverseInput input(0, 0, 1920, 1080,
                              std::make_unique<RecordingOutlet>(kSingleScreen, &sent));
        input.Inject(Event(ReverseInputKind::kPress));
        input.Inject(Event(ReverseInputKind::kKeyDown, 17));
        // Drops the move, button and key records of the presses, so that whatever is found after
        // the block came from the destructor.
        sent.clear();
    }
    // The destructor keeps ReleaseAll's order, the button before the key.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_LEFTUP));
    EXPECT_EQ(sent[1].ki.wVk, 17);
    EXPECT_EQ(sent[1].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_KEYUP));
}

}  // namespace
}  // namespace nimbrel
