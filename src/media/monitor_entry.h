// One display of the monitor list whose positions are the display indices used everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrel {

struct MonitorEntry {
    uint32_t index = 0;       // position in the list
    std::string device_name;  // the system's name for the monitor, e.g. "DP-1" (UTF-8)
    int32_t left = 0;         // top-left corner in desktop pixels
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
};

}  // namespace nimbrel
