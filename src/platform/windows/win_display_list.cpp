#include "platform/windows/win_display_list.h"

#include <windows.h>

#include <stdexcept>

#include "platform/windows/utf16.h"

namespace nimbrel {
namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list_address) {
    auto& displays = *reinterpret_cast<std::vector<DisplayInfo>*>(list_address);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(monitor, &info)) {
        return TRUE;
    }
    const LONG width = info.rcMonitor.right - info.rcMonitor.left;
    const LONG height = info.rcMonitor.bottom - info.rcMonitor.top;
    if (width <= 0 || height <= 0) {
        return TRUE;
    }
    displays.push_back({static_cast<std::int32_t>(displays.size()), Utf16ToUtf8(info.szDevice),
                        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    return TRUE;
}

}  // namespace

std::vector<DisplayInfo> ListWindowsDisplays() {
    std::vector<DisplayInfo> displays;
    if (!::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor,
                               reinterpret_cast<LPARAM>(&displays))) {
        throw std::runtime_error("EnumDisplayMonitors failed");
    }
    return displays;
}

}  // namespace nimbrel
