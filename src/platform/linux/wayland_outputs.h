// The displays of a Wayland session, as the compositor announces its outputs.
#pragma once

#include <vector>

#include "sender/display_info.h"

namespace nimbrel {

// Every wl_output of the compositor at $WAYLAND_DISPLAY, in announcement order, with its
// name (from wl_output version 4, else "Display N") and the size of its current mode.
// Which one is cast is decided by the desktop portal, not by this list. Throws
// std::runtime_error "wl_display_connect failed" when there is no compositor.
std::vector<DisplayInfo> ListWaylandOutputs();

}  // namespace nimbrel
