// The monitor list whose positions are the display indices used everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class XcbConnection;

struct MonitorEntry {
    uint32_t index = 0;      // position in the list
    std::string deviceName;  // the RandR monitor name, e.g. "DP-1" (UTF-8)
    int32_t left = 0;        // top-left corner in root-window pixels
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
};

// RandR monitors in server order, skipping those of zero size; the whole root window
// (named "screen") when RandR reports none. Throws "xcb_connect failed, ..." when the
// display cannot be opened and "RRGetMonitors failed, ..." when the query fails.
std::vector<MonitorEntry> EnumerateMonitors();
std::vector<MonitorEntry> EnumerateMonitors(const XcbConnection& connection);

// The first monitor with this exact name.
std::optional<MonitorEntry> FindMonitor(const std::vector<MonitorEntry>& monitors,
                                        const std::string& deviceName);

}  // namespace nimbrel
