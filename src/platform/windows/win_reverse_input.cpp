/*
 * Turns reverse input events into INPUT records. Inject and ReleaseAll let the translator produce
 * a list of actions, and Perform builds a record for each and sends it through the outlet in list
 * order. Both hold one mutex over translating and sending, so the translator's state and the order
 * of sent input stay in step. The cast monitor's rectangle is fixed at construction, while the
 * virtual desktop is measured at each move.
 */
#include "platform/windows/win_reverse_input.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel {
namespace {

constexpr double kAxisMax = 65535.0;

// Desktop pixel `pixel` on the 0..65535 scale of a virtual desktop axis.
LONG ToVirtualAxis(double pixel, LONG origin, LONG size) {
    // The last pixel, not the size, maps to 65535. With origin -1920 and size 3840, pixel 0 gives
    // 1920 * 65535 / 3839, cut to 32776. Raising the size to at least 2 keeps the divisor from
    // being zero.
    return static_cast<LONG>((pixel - origin) * kAxisMax / (std::max<LONG>(size, 2) - 1));
}

bool IsExtendedKey(uint16_t virtual_key) {
    // These keys share scan codes with others, such as the arrows with the numeric keypad and
    // right Ctrl with left Ctrl; the extended flag tells them apart.
    return (virtual_key >= VK_PRIOR && virtual_key <= VK_DOWN) ||
           (virtual_key >= VK_SNAPSHOT && virtual_key <= VK_DELETE) ||
           (virtual_key >= VK_LWIN && virtual_key <= VK_APPS) || virtual_key == VK_DIVIDE ||
           virtual_key == VK_NUMLOCK || virtual_key == VK_RCONTROL || virtual_key == VK_RMENU ||
           (virtual_key >= VK_BROWSER_BACK && virtual_key <= VK_LAUNCH_APP2);
}

INPUT MouseInput(DWORD flags, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    return input;
}

// Expects a button action: whatever is not kButtonDown counts as a release, and whatever is not
// kRight as the left button.
DWORD ButtonFlag(const InputAction& action) {
    const bool right = action.button == PointerButton::kRight;
    if (action.type == InputActionType::kButtonDown) {
        return right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    }
    return right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
}

INPUT KeyInput(uint16_t virtual_key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    // The scan code only accompanies the key: without KEYEVENTF_SCANCODE the virtual key decides,
    // so a key that maps to scan code 0 is still sent.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags =
        (up ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(virtual_key) ? KEYEVENTF_EXTENDEDKEY : 0);
    return input;
}

}  // namespace

RECT SystemInputOutlet::VirtualScreen() {
    const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const LONG top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // Right and bottom lie one past the last pixel: left -1920 with width 3840 gives right 1920,
    // and Perform subtracts to get the size back.
    return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
            top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void SystemInputOutlet::Send(const INPUT& input) {
    // SendInput takes a pointer to non-const records, hence the copy.
    INPUT copy = input;
    SendInput(1, &copy, sizeof(copy));
}

WinReverseInput::WinReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                                 std::unique_ptr<InputOutlet> outlet)
    : outlet_(std::move(outlet)), translator_(PixelArea{left, top, width, height}) {}

WinReverseInput::~WinReverseInput() {
    // Runs while the outlet and translator still exist, so the releasing actions can still be
    // sent.
    ReleaseAll();
}

void WinReverseInput::Inject(const protocol::ReverseInputEvent& event) {
    std::lock_guard lock(mutex_);
    Perform(translator_.Translate(event));
}

void WinReverseInput::ReleaseAll() {
    std::lock_guard lock(mutex_);
    Perform(translator_.ReleaseAll());
}

void WinReverseInput::Perform(const std::vector<InputAction>& actions) {
    for (const InputAction& action : actions) {
        switch (action.type) {
            case InputActionType::kMoveTo: {
                // The virtual desktop is read at every move: monitors may come and go.
                const RECT screen = outlet_->VirtualScreen();
                // With MOUSEEVENTF_VIRTUALDESK the 0..65535 range spans all monitors; without it,
                // absolute coordinates would cover the primary monitor only.
                INPUT input =
                    MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE);
                input.mi.dx = ToVirtualAxis(action.x_px, screen.left, screen.right - screen.left);
                input.mi.dy = ToVirtualAxis(action.y_px, screen.top, screen.bottom - screen.top);
                outlet_->Send(input);
                break;
            }
            case InputActionType::kButtonDown:
            case InputActionType::kButtonUp:
                outlet_->Send(MouseInput(ButtonFlag(action)));
                break;
            case InputActionType::kWheel:
                // Mouse data is a DWORD carrying a signed amount.
                outlet_->Send(MouseInput(
                    MOUSEEVENTF_WHEEL,
                    static_cast<DWORD>(action.wheel_notches * protocol::kWheelDeltaPerNotch)));
                break;
            case InputActionType::kKeyDown:
            case InputActionType::kKeyUp:
                outlet_->Send(KeyInput(action.virtual_key, action.type == InputActionType::kKeyUp));
                break;
        }
    }
}

}  // namespace nimbrel
