/*
 * Turns the EnumerateMonitors entries into DisplayInfo records, keeping order, index, name and
 * size, so that a listed index also fits the capture's displayIndex.
 */
#include "platform/windows/win_display_list.h"

#include "platform/windows/win_monitors.h"

namespace nimbrel {

std::vector<DisplayInfo> ListWindowsDisplays() {
    std::vector<DisplayInfo> displays;
    for (const MonitorEntry& monitor : EnumerateMonitors()) {
        displays.push_back({static_cast<std::int32_t>(monitor.index), monitor.device_name,
                            monitor.width, monitor.height});
    }
    return displays;
}

}  // namespace nimbrel
