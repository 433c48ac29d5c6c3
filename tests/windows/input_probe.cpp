// Drives WinReverseInput over the first monitor for a test script, and shows a target
// window that records the mouse messages it receives and the keys injected. One command a line on
// standard input, one answer a line on standard output:
//   target LEFT TOP WIDTH HEIGHT   shows the target window there; "ok"
//   inject KIND FLAGS X Y WHEEL    injects the event; "ok"
//   release                        ReleaseAll; "ok"
//   events                         the messages recorded since the last call, space
//                                  separated ("none" when there are none), e.g.
//                                  "ldown@40,30 lup@40,30 wheel-240@40,30 keydown37x"
//   monitor                        the first monitor, "LEFT TOP WIDTH HEIGHT"
#include <windows.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gray_window.h"
#include "platform/windows/win_monitors.h"
#include "platform/windows/win_reverse_input.h"

namespace {

std::mutex eventsMutex;
std::string events;  // guarded by eventsMutex

void Record(const std::string& event) {
    std::lock_guard lock(eventsMutex);
    events += (events.empty() ? "" : " ") + event;
}

std::string At(LPARAM position) {
    return "@" + std::to_string(static_cast<short>(LOWORD(position))) + "," +
           std::to_string(static_cast<short>(HIWORD(position)));
}

// Keys are seen by a low-level hook, whichever window has the keyboard focus: without a
// window manager, Wine leaves the X focus alone and no window of its own may have it.
LRESULT CALLBACK KeyHook(int code, WPARAM message, LPARAM info) {
    if (code == HC_ACTION) {
        const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(info);
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        Record((up ? "keyup" : "keydown") + std::to_string(key.vkCode) +
               ((key.flags & LLKHF_EXTENDED) ? "x" : ""));
    }
    return CallNextHookEx(nullptr, code, message, info);
}

LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
            Record("ldown" + At(lParam));
            return 0;
        case WM_LBUTTONUP:
            Record("lup" + At(lParam));
            return 0;
        case WM_RBUTTONDOWN:
            Record("rdown" + At(lParam));
            return 0;
        case WM_RBUTTONUP:
            Record("rup" + At(lParam));
            return 0;
        case WM_MOUSEWHEEL: {
            // The wheel message carries screen coordinates.
            POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(window, &point);
            Record("wheel" + std::to_string(GET_WHEEL_DELTA_WPARAM(wParam)) +
                   At(MAKELPARAM(point.x, point.y)));
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The target window and its message loop, on a thread of their own that the destructor
// ends and joins.
class TargetWindow {
  public:
    TargetWindow(int left, int top, int width, int height) {
        thread_ = std::thread([this, left, top, width, height] {
            nimbrel::CreateGrayWindow(L"QuilloraInputTarget", TargetProc, left, top, width, height);
            SetWindowsHookExW(WH_KEYBOARD_LL, KeyHook, GetModuleHandleW(nullptr), 0);
            {
                std::lock_guard lock(mutex_);
                threadId_ = GetCurrentThreadId();  // its message queue exists now
            }
            shown_.notify_all();
            MSG message{};
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        std::unique_lock lock(mutex_);
        shown_.wait(lock, [&] { return threadId_ != 0; });
    }
    ~TargetWindow() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable shown_;
    DWORD threadId_ = 0;  // guarded by mutex_ until the constructor returns
    std::thread thread_;
};

}  // namespace

int main() {
    using namespace nimbrel;
    const MonitorEntry monitor = EnumerateMonitors().at(0);
    WinReverseInput input(monitor.left, monitor.top, static_cast<uint32_t>(monitor.width),
                          static_cast<uint32_t>(monitor.height));
    std::optional<TargetWindow> target;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "target") {
            int left = 0, top = 0, width = 0, height = 0;
            words >> left >> top >> width >> height;
            target.reset();
            target.emplace(left, top, width, height);
            std::cout << "ok" << std::endl;
        } else if (command == "inject") {
            int kind = 0, flags = 0, x = 0, y = 0, wheel = 0;
            words >> kind >> flags >> x >> y >> wheel;
            input.Inject({static_cast<uint8_t>(kind), static_cast<uint8_t>(flags),
                          static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                          static_cast<int16_t>(wheel)});
            std::cout << "ok" << std::endl;
        } else if (command == "release") {
            input.ReleaseAll();
            std::cout << "ok" << std::endl;
        } else if (command == "events") {
            std::lock_guard lock(eventsMutex);
            std::cout << (events.empty() ? "none" : events) << std::endl;
            events.clear();
        } else if (command == "monitor") {
            std::cout << monitor.left << ' ' << monitor.top << ' ' << monitor.width << ' '
                      << monitor.height << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
