#pragma once

#include <cstdint>
#include <string>

namespace nimbrel {

// One attached display as the backend lists it.
struct DisplayInfo {
    std::int32_t index = 0;   // position in the monitor list; the display index used everywhere
    std::string device_name;  // the output's name, UTF-8 (for example "DP-1")
    std::int32_t width = 0;   // pixels
    std::int32_t height = 0;  // pixels

    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace nimbrel
