#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/geometry.h"

namespace nimbrel {

// One interactive area of the frame just drawn. Id 0 never highlights.
struct ClickTarget {
    Rect rect;
    std::uint32_t id = 0;
    std::function<void()> action;
    std::string tooltip;  // UTF-8; usually empty
};

}  // namespace nimbrel
