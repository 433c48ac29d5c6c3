#pragma once

#include "base/step_error.h"

namespace nimbrel {

// Text of every operation on a transport whose socket was already closed.
inline constexpr const char* kSocketClosedText = "socket closed";

}  // namespace nimbrel
