// A plain gray window with the arrow pointer, for the display tests.
#pragma once

#include <windows.h>

namespace nimbrel {

// Registers the class `className` unless it exists and shows a topmost popup window of
// it at the desktop rectangle given. Null when either fails.
inline HWND CreateGrayWindow(const wchar_t* className, WNDPROC procedure, int left, int top,
                             int width, int height) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = className;
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return nullptr;
    }
    HWND window = CreateWindowExW(WS_EX_TOPMOST, className, L"", WS_POPUP | WS_VISIBLE, left, top,
                                  width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window != nullptr) {
        UpdateWindow(window);
    }
    return window;
}

}  // namespace nimbrel
