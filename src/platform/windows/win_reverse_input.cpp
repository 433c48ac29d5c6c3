#include "platform/windows/win_reverse_input.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel {
namespace {

using protocol::ReverseInputEvent;
using protocol::ReverseInputKind;

constexpr double kAxisMax = 65535.0;

uint32_t AtLeastOne(uint32_t size) {
    return size < 2 ? 1 : size;
}

// Desktop pixel `pixel` on the 0..65535 scale of a virtual desktop axis.
LONG ToVirtualAxis(double pixel, LONG origin, LONG size) {
    return static_cast<LONG>((pixel - origin) * kAxisMax / (std::max<LONG>(size, 2) - 1));
}

bool IsExtendedKey(uint16_t virtualKey) {
    return (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) ||
           (virtualKey >= VK_SNAPSHOT && virtualKey <= VK_DELETE) ||
           (virtualKey >= VK_LWIN && virtualKey <= VK_APPS) || virtualKey == VK_DIVIDE ||
           virtualKey == VK_NUMLOCK || virtualKey == VK_RCONTROL || virtualKey == VK_RMENU ||
           (virtualKey >= VK_BROWSER_BACK && virtualKey <= VK_LAUNCH_APP2);
}

bool IsKeyCode(uint16_t code) {
    return code >= 1 && code <= 254;
}

}  // namespace

RECT SystemInputOutlet::VirtualScreen() {
    const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const LONG top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
            top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void SystemInputOutlet::Send(const INPUT& input) {
    INPUT copy = input;
    SendInput(1, &copy, sizeof(copy));
}

WinReverseInput::WinReverseInput(int32_t left, int32_t top, uint32_t width, uint32_t height,
                                 std::unique_ptr<InputOutlet> outlet)
    : left_(left),
      top_(top),
      width_(AtLeastOne(width)),
      height_(AtLeastOne(height)),
      outlet_(std::move(outlet)) {}

WinReverseInput::~WinReverseInput() {
    ReleaseAll();
}

void WinReverseInput::Inject(const ReverseInputEvent& event) {
    std::lock_guard lock(mutex_);
    switch (static_cast<ReverseInputKind>(event.kind)) {
        case ReverseInputKind::kPress:
            MoveTo(event.x, event.y);
            // A second press while a button is held replaces it; nothing is released.
            heldButton_ = event.right_button() ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
            MouseFlag(event.right_button() ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
            break;
        case ReverseInputKind::kMove:
        case ReverseInputKind::kHover:
            MoveTo(event.x, event.y);
            break;
        case ReverseInputKind::kRelease:
        case ReverseInputKind::kReleaseAlt:
            MoveTo(event.x, event.y);
            if (heldButton_ != 0) {
                MouseFlag(heldButton_);
                heldButton_ = 0;
            }
            break;
        case ReverseInputKind::kWheel:
            MoveTo(event.x, event.y);
            // Mouse data is a DWORD carrying a signed amount.
            MouseFlag(MOUSEEVENTF_WHEEL, static_cast<DWORD>(event.wheel_delta()));
            break;
        case ReverseInputKind::kKeyDown:
            if (IsKeyCode(event.x)) {
                Key(event.x, Press::Down);
                pressedKeys_.insert(event.x);
            }
            break;
        case ReverseInputKind::kKeyUp:
            if (IsKeyCode(event.x)) {
                Key(event.x, Press::Up);
                pressedKeys_.erase(event.x);
            }
            break;
        default:
            break;  // unknown kinds are ignored
    }
}

void WinReverseInput::ReleaseAll() {
    std::lock_guard lock(mutex_);
    if (heldButton_ != 0) {
        MouseFlag(heldButton_);  // where the pointer is; no move first
        heldButton_ = 0;
    }
    for (uint16_t key : pressedKeys_) {  // ascending
        Key(key, Press::Up);
    }
    pressedKeys_.clear();
}

void WinReverseInput::MoveTo(uint16_t x, uint16_t y) {
    const double pixelX = (width_ - 1) * (x / kAxisMax) + left_;
    const double pixelY = (height_ - 1) * (y / kAxisMax) + top_;
    const RECT screen = outlet_->VirtualScreen();
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = ToVirtualAxis(pixelX, screen.left, screen.right - screen.left);
    input.mi.dy = ToVirtualAxis(pixelY, screen.top, screen.bottom - screen.top);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    outlet_->Send(input);
}

void WinReverseInput::MouseFlag(DWORD flag, DWORD data) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.mouseData = data;
    input.mi.dwFlags = flag;
    outlet_->Send(input);
}

void WinReverseInput::Key(uint16_t virtualKey, Press press) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (press == Press::Up ? KEYEVENTF_KEYUP : 0) |
                       (IsExtendedKey(virtualKey) ? KEYEVENTF_EXTENDEDKEY : 0);
    outlet_->Send(input);
}

}  // namespace nimbrel
