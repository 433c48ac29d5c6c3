// The Windows monitor list whose positions are the display indices used everywhere.
#pragma once

#include <vector>

#include "media/monitor_entry.h"

namespace nimbrel {

// The desktop's monitors in EnumDisplayMonitors order, named by their device names
// (for example "\\.\DISPLAY1", as UTF-8), skipping those whose information cannot be
// read or whose rectangle is empty. Throws std::runtime_error "EnumDisplayMonitors failed".
std::vector<MonitorEntry> EnumerateMonitors();

}  // namespace nimbrel
