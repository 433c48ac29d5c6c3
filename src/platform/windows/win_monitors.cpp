/*
 * Builds the monitor list by passing a vector through EnumDisplayMonitors to AddMonitor, which
 * appends one entry per usable monitor. The enumeration is synchronous, so the local vector is
 * complete when the call returns.
 */
#include "platform/windows/win_monitors.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/windows/utf16.h"

namespace nimbrel {
namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    auto& monitors = *reinterpret_cast<std::vector<MonitorEntry>*>(list);
    MONITORINFOEXW info{};
    // GetMonitorInfoW tells from this size that the larger structure with the device name is
    // wanted.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) {
        // TRUE moves on to the next monitor; FALSE would stop the enumeration and make
        // EnumerateMonitors throw.
        return TRUE;
    }
    const RECT& area = info.rcMonitor;
    const LONG width = area.right - area.left;
    const LONG height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        return TRUE;
    }
    // The index is the list size before the append, so skipped monitors leave no gap: if the
    // second of three is skipped, the others get 0 and 1.
    monitors.push_back({static_cast<uint32_t>(monitors.size()), Utf16ToUtf8(info.szDevice),
                        area.left, area.top, width, height,
                        (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

}  // namespace

std::vector<MonitorEntry> EnumerateMonitors() {
    std::vector<MonitorEntry> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors))) {
        throw std::runtime_error("EnumDisplayMonitors failed");
    }
    return monitors;
}

}  // namespace nimbrel
