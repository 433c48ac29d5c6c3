#pragma once

#include <vector>

#include "sender/display_info.h"

namespace nimbrel {

// The monitors of the whole desktop in the system's enumeration order, each
// with its device name (for example "\\.\DISPLAY1") in UTF-8 and the size of
// its rectangle; monitors whose information cannot be read or whose rectangle
// is empty are left out, and the index is the position in this list. Throws
// "EnumDisplayMonitors failed".
std::vector<DisplayInfo> ListWindowsDisplays();

}  // namespace nimbrel
