// The monitor list whose positions are the display indices used everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/monitor_entry.h"

namespace nimbrel {

class XcbConnection;

// RandR monitors in server order, skipping those of zero size; the whole root window
// (named "screen") when RandR reports none. Throws "xcb_connect failed, ..." when the
// display cannot be opened and "RRGetMonitors failed, ..." when the query fails.
std::vector<MonitorEntry> EnumerateMonitors();
std::vector<MonitorEntry> EnumerateMonitors(const XcbConnection& connection);

// The first monitor with this exact name.
std::optional<MonitorEntry> FindMonitor(const std::vector<MonitorEntry>& monitors,
                                        const std::string& device_name);

}  // namespace nimbrel
